// Starting and stopping the driver's stack, and the library's own start-up
// step and exit hook.
#include "platform/system.h"
#include "support/busy.h"
#include "tcp/tcp.h"
#include "tcp/tcp_internal.h"
#include "tcp/trace.h"

// Starts and stops the driver's stack and keeps the state the library shares. tcpInit needs
// `driverReady`, which tcpLoadDriver sets, and tcpUninit closes and frees the listed connections
// before it stops the driver. The exit hook installed by tcpLibraryStartup does the same at
// program end if the stack is still up. With the resident back-end, setting parameters, starting
// and stopping make no driver call.
TcpParamBlock paramBlock{};
bool stackInitialised = false;
int16_t receiveTimeout = 40;

namespace {

constexpr int16_t kStartAttempts = 50;
constexpr int16_t kDefaultReceiveTimeout = 40;

// The driver's copy is made from this one.
TcpParamBlock ownParamBlock{};
pc::ExitProcedure previousExitProc = nullptr;

ErrorCode waitForStart() {
  ErrorCode code = 0;
  int16_t attempt = 0;
  do {
    ++attempt;
    busyTick(0);
    code = driverStartAttempt(attempt);
    // A positive code means not finished yet. After the 50th such answer a library error takes its
    // place and ends the loop.
    if (attempt >= kStartAttempts && code > 0) code = kTcpStartNotFinished;
  } while (code > 0);
  if (code == -1) return kTcpStartFailed1;
  if (code == -2) return kTcpStartFailed2;
  return code;
}

bool ownAddressUnset() {
  for (uint8_t b : paramBlock.ownAddress) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace

void tcpSetPB(TcpParamBlock pb) {
  // `paramBlock` is not changed here, and it is the one whose address tcpInit tests.
  ownParamBlock = pb;
  tcpTraceText("tcpSetPB: ");
  ErrorCode result = residentBackEnd() ? 0 : driverSetParameters(ownParamBlock);
  tcpTraceResult(result);
  tcpTraceEndLine();
}

void tcpInit(ErrorCode& code) {
  spinnerPhase = 0;
  tcpTraceText("tcpInit: ");
  if (stackInitialised) {
    code = 0;
    tcpTraceText("(already initted)");
  } else if (!driverReady) {
    code = kTcpNoDriver;
  } else {
    code = residentBackEnd() ? 0 : waitForStart();
    // Set by the start alone: if the query below fails, `code` reports it, but the stack still
    // counts as running and tcpUninit will stop it.
    stackInitialised = code == 0;
    if (stackInitialised && !residentBackEnd() && ownAddressUnset()) {
      tcpTraceText(" (tcpGetPB) ");
      code = driverGetParameters(paramBlock);
    }
  }
  tcpTraceResult(code);
  tcpTraceEndLine();
  tcpTraceError(code);
}

void tcpUninit(ErrorCode& code) {
  tcpTraceText("tcpUninit: ");
  code = 0;
  if (!stackInitialised) {
    tcpTraceText(" OKAY (already uninitted).");
  } else {
    while (connectionList != nullptr) {
      // New records go in at the head, so the oldest is at the end.
      TcpConnection* oldest = connectionList;
      while (oldest->next != nullptr) oldest = oldest->next;
      tcpTraceText("..");
      tcpTraceEndLine();
      if (oldest->connected) {
        tcpTraceText("     ..");
        // Clears `connected`, so tcpDispose does not close a second time.
        tcpDisconnect(oldest);
      }
      tcpTraceText("     ..");
      // Unlinks the record, which lets the loop end. Only this local pointer becomes null;
      // pointers kept elsewhere must not be used afterwards.
      tcpDispose(oldest);
      tcpTraceText("..tcpUninit");
    }
    // Comes after the loop because the closes still need the running driver.
    code = residentBackEnd() ? 0 : driverStop();
    tcpTraceResult(code);
    tcpTraceEndLine();
    stackInitialised = false;
  }
  tcpTraceEndLine();
}

void tcpLibraryStartup() {
  receiveTimeout = kDefaultReceiveTimeout;
  traceEnabled = false;
  stackInitialised = false;
  // Installed once: remembering itself would make the chain loop.
  if (pc::exitProc != tcpExitHook) {
    previousExitProc = pc::exitProc;
    pc::exitProc = tcpExitHook;
  }
}

void tcpExitHook() {
  if (stackInitialised) {
    ErrorCode ignored = 0;
    tcpUninit(ignored);
  }
  // Puts back the hook that was found at start-up, so the exit chain can go on.
  pc::exitProc = previousExitProc;
}

void tcpResetLibrary() {
  // The records lived in a heap that the test has reset; only forget them.
  connectionList = nullptr;
  // Null matches whatever connection was peeked last.
  ForgetPeek(nullptr);
  paramBlock = TcpParamBlock{};
  ownParamBlock = TcpParamBlock{};
  driverKind = 0;
  driverReady = false;
  driverImageBlock = nullptr;
  stackInitialised = false;
  receiveTimeout = kDefaultReceiveTimeout;
  traceFile = nullptr;
  traceEnabled = false;
  previousExitProc = nullptr;
}
