/*
 * Answers the calls of one interrupt: the function in AX selects a case, and its result goes back
 * into AX in one place. The sockets, the copied parameter block and a socket awaiting adoption
 * live in one static state. A socket has to be handed over before installation, which adopts it;
 * parameters have to be set before a passive open, which takes its listening address from them.
 */
#include "platform/net/socket_driver.h"

#include <array>
#include <cstring>

#include "platform/net/host_tcp.h"

namespace pc {
namespace {

struct DriverState {
  HostTcp tcp{"TCP driver"};
  std::array<uint8_t, kParamBlockSize> params{};
  ActivatedSocket handedOver;  // the service manager's socket, until installed
};

DriverState& driver() {
  static DriverState state;
  return state;
}

// Narrows through 16 signed bits, so -51 reaches the caller as 0xFFCD.
uint16_t word(int32_t value) { return static_cast<uint16_t>(static_cast<int16_t>(value)); }

int16_t signedOf(uint16_t value) { return static_cast<int16_t>(value); }

HostAddress ownAddress() {
  HostAddress a;
  std::memcpy(a.data(), driver().params.data() + kParamOwnAddress, 4);
  return a;
}

int16_t readParameters(Registers& r) {
  std::array<uint8_t, kParamBlockSize> block = driver().params;
  if (ownAddress() == HostAddress{0, 0, 0, 0}) {
    const HostAddress loopback{127, 0, 0, 1};
    std::memcpy(block.data() + kParamOwnAddress, loopback.data(), 4);
  }
  return copyToMemory(linear(FarPtr{r.es, r.dx}), block.data(), kParamBlockSize) ? 0
                                                                                 : kNetOpenFailed;
}

int16_t readBytes(Registers& r) {
  uint16_t wanted = r.bx;
  // An oversized request is answered with 0, like an empty one, and reads nothing.
  if (wanted == 0 || wanted > kNetMaxTransfer) return 0;
  uint8_t* dst = hostPointer(FarPtr{r.es, r.dx}, wanted);
  if (dst == nullptr) return kNetOpenFailed;
  return static_cast<int16_t>(driver().tcp.read(signedOf(r.cx), dst, wanted));
}

int16_t sendBytes(Registers& r) {
  // Widened first so that -32768 can be negated; BX = 0xFF9C reads as -100 and sends 100 bytes.
  int32_t count = signedOf(r.bx);
  if (count < 0) count = -count;  // the sign only marks a flush
  if (count == 0) return 0;
  const uint8_t* data = hostPointer(FarPtr{r.es, r.dx}, static_cast<uint32_t>(count));
  if (data == nullptr) return kNetOpenFailed;
  return driver().tcp.send(signedOf(r.cx), data, static_cast<uint32_t>(count));
}

}  // namespace

void socketDriverInterrupt(Registers& r) {
  DriverState& d = driver();
  int32_t answer;
  switch (r.ax) {
    case kFnSetParameters:
      answer = copyFromMemory(d.params.data(), linear(FarPtr{r.es, r.dx}), kParamBlockSize)
                   ? 0
                   : kNetOpenFailed;
      break;
    case kFnStartAttempt:
      answer = r.cx <= 1 ? 1 : 0;
      break;
    case kFnStop:
      d.tcp.closeAll();
      answer = 0;
      break;
    case kFnPollOpen:
      answer = d.tcp.poll(signedOf(r.cx), kNetIdleWaitMs);
      break;
    case kFnClose:
      answer = d.tcp.close(signedOf(r.cx));
      break;
    case kFnBytesWaiting: {
      int32_t count = d.tcp.waiting(signedOf(r.cx), kNetPollWaitMs);
      // Without the cap, 40000 waiting bytes would read as -25536, like a failure code; real
      // negative codes pass unchanged.
      answer = count > INT16_MAX ? INT16_MAX : count;
      break;
    }
    case kFnRead:
      answer = readBytes(r);
      break;
    case kFnSend:
      answer = sendBytes(r);
      break;
    case kFnPassiveOpen:
      answer = d.tcp.listen(ownAddress(), r.cx);
      break;
    case kFnState:
      answer = d.tcp.state(signedOf(r.cx));
      break;
    case kFnReadParameters:
      answer = readParameters(r);
      break;
    default:
      return;
  }
  r.ax = word(answer);
}

FarPtr installSocketDriver(FarPtr entry) {
  resetSocketDriver();
  DriverState& d = driver();
  adoptSocket(d.tcp, d.handedOver);
  // Cleared so that a later installation does not adopt the same socket again.
  d.handedOver = ActivatedSocket{};
  if (entry == FarPtr{}) entry = reserveSystemMemory(16);
  if (entry == FarPtr{}) return entry;
  hookVector(kDriverVector, entry, socketDriverInterrupt);
  return entry;
}

// Leaves handedOver alone: installation resets first and would otherwise lose the socket it is
// about to adopt.
void resetSocketDriver() {
  DriverState& d = driver();
  d.tcp.reset();
  d.params.fill(0);
}

void handOverSocket(ActivatedSocket socket) { driver().handedOver = socket; }

}  // namespace pc
