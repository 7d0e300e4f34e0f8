/*
 * Serves two software interrupts over one shared set of host sockets. One handler picks a function
 * by AH and turns its Outcome into AX and carry; the other answers poll and state in AX alone, for
 * the same handles. Installation clears the state, settles the listening address and adopts any
 * handed-over socket before it hooks the vectors. Guest pointers are checked before a socket call
 * uses them.
 */
#include "platform/net/resident_program.h"

#include "platform/net/dotted_quad.h"
#include "platform/net/driver_functions.h"
#include "platform/net/host_tcp.h"
#include "platform/net/socket_driver.h"
#include "platform/system.h"

namespace pc {
namespace {

struct ResidentState {
  HostTcp tcp{"TCP resident program"};
  HostAddress bindAddress{0, 0, 0, 0};
  int16_t current = 0;  // the connection that 24h closes
};

ResidentState& resident() {
  static ResidentState state;
  return state;
}

// What a handler did: carry and AX, set by the one wrapper below.
struct Outcome {
  bool failed = false;
  int16_t value = 0;
};

Outcome failure(int32_t code) { return Outcome{true, static_cast<int16_t>(code)}; }

Outcome passiveOpen(const Registers& r) {
  uint8_t block[8];
  if (!copyFromMemory(block, linear(FarPtr{r.ds, r.si}), sizeof block)) {
    return failure(kNetOpenFailed);
  }
  // Low byte first: bytes 0x90, 0x1F give 0x1F90, port 8080.
  uint16_t port = static_cast<uint16_t>(block[6] | (block[7] << 8));
  int16_t handle = resident().tcp.listen(resident().bindAddress, port);
  if (handle < 0) return failure(handle);
  // Set only on success, so a failed open leaves the earlier connection as the one to close.
  resident().current = handle;
  return Outcome{false, handle};
}

Outcome write(const Registers& r) {
  // A count of 1000 takes 256 and answers 256; the caller must advance its pointer and call again
  // for the rest.
  uint16_t take = r.cx < kResidentWriteChunk ? r.cx : kResidentWriteChunk;
  const uint8_t* data = hostPointer(FarPtr{r.ds, r.si}, take);
  if (data == nullptr) return failure(kNetOpenFailed);
  if (int16_t code = resident().tcp.send(static_cast<int16_t>(r.bx), data, take); code != 0) {
    return failure(code);
  }
  return Outcome{false, static_cast<int16_t>(take)};
}

// Also places the count in CX.
Outcome read(Registers& r) {
  uint16_t room = r.cx < kNetMaxTransfer ? r.cx : kNetMaxTransfer;
  uint8_t* dst = hostPointer(FarPtr{r.ds, r.si}, room);
  if (dst == nullptr || room == 0) return failure(kNetOpenFailed);
  int32_t n = resident().tcp.read(static_cast<int16_t>(r.bx), dst, room);
  if (n < 0) return failure(n);
  // CX is set before the zero test, so an empty read returns CX = 0 together with carry and AX =
  // 15h; a negative code leaves CX alone.
  r.cx = static_cast<uint16_t>(n);
  if (n == 0) return failure(kResidentNothingYet);
  return Outcome{false, static_cast<int16_t>(n)};
}

Outcome closeCurrent() {
  ResidentState& s = resident();
  int16_t code = s.tcp.close(s.current);
  // Cleared even when the close fails, so a repeated close does not name the old handle.
  s.current = 0;
  if (code != 0) return failure(code);
  return Outcome{};
}

// Invalid texts, as for the library, mean every interface.
HostAddress addressFromEnvironment() {
  HostAddress a{0, 0, 0, 0};
  static_cast<void>(parseDottedQuad(getEnv("MYIP"), a));
  return a;
}

}  // namespace

void residentInterrupt(Registers& r) {
  Outcome o;
  switch (r.ah()) {
    case kResidentFnOpen:
      o = passiveOpen(r);
      break;
    case kResidentFnWrite:
      o = write(r);
      break;
    case kResidentFnRead:
      o = read(r);
      break;
    case kResidentFnClose:
      o = closeCurrent();
      break;
    default:
      return;
  }
  r.ax = static_cast<uint16_t>(o.value);
  r.carry = o.failed;
}

void residentDriverInterrupt(Registers& r) {
  int16_t handle = static_cast<int16_t>(r.cx);
  if (r.ax == kFnPollOpen) {
    r.ax = static_cast<uint16_t>(resident().tcp.poll(handle, kNetIdleWaitMs));
  } else if (r.ax == kFnState) {
    r.ax = static_cast<uint16_t>(resident().tcp.state(handle));
  }
}

FarPtr installResidentProgram(ActivatedSocket handedOver) {
  // Must precede the adoption below, because a reset closes what the program holds.
  resetResidentProgram();
  resident().bindAddress = addressFromEnvironment();
  adoptSocket(resident().tcp, handedOver);
  // A short jump over the signature; the 50h handler lies behind it.
  static const uint8_t kHandler[] = {0xEB, 0x08, 0x90, 'T', 'C', 'P', 'T', 'S', 'R', 0, 0xCF};
  // The 61h handler takes offsets 0 to 10 and the 50h handler the byte at 16, so both fit one
  // reservation.
  FarPtr entry = reserveSystemMemory(32);
  if (entry == FarPtr{}) return entry;
  // The reserved bytes lie inside the 1 MiB.
  static_cast<void>(copyToMemory(linear(entry), kHandler, sizeof kHandler));
  FarPtr driverEntry{entry.segment, static_cast<uint16_t>(entry.offset + 16)};
  pokeByte(linear(driverEntry), 0xCF);
  hookVector(kResidentVector, entry, residentInterrupt);
  hookVector(kDriverVector, driverEntry, residentDriverInterrupt);
  return entry;
}

void resetResidentProgram() {
  ResidentState& s = resident();
  s.tcp.reset();
  s.bindAddress = HostAddress{0, 0, 0, 0};
  s.current = 0;
}

}  // namespace pc
