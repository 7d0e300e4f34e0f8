/*
 * Carries out each driver request by filling registers, raising a software interrupt and turning
 * the registers that come back into a signed result or a ResidentAnswer. call50 and call61 do this
 * for the two back-ends. Data buffers are passed where they lie, after inMemory has checked their
 * whole length; small blocks are first copied into fixed slots, since a caller's own variable may
 * lie where no far address reaches. The open block's slot must stay untouched after
 * residentPassiveOpen, because residentRead passes it again.
 */
#include "tcp/driver_interface.h"

#include <bit>

#include "platform/cpu.h"

// On a big-endian host port 80 would be stored as 00h 50h, and the driver would read 5000h.
static_assert(std::endian::native == std::endian::little,
              "the parameter and open blocks are copied byte for byte");

namespace {

// The slots end at 102, 112 and 116, so none overlaps the next and they fit in the 256 bytes.
static_assert(kParamBlockCopyAt + sizeof(TcpParamBlock) <= kOpenBlockAt);
static_assert(kOpenBlockAt + sizeof(ResidentOpenBlock) <= kRemoteAddressCopyAt);
static_assert(kRemoteAddressCopyAt + sizeof(IpAddress) <= kDriverDataSize);

pc::FarPtr slot(uint16_t offset) {
  return pc::FarPtr{kDriverDataArea.segment,
                    static_cast<uint16_t>(kDriverDataArea.offset + offset)};
}

int16_t call50(uint16_t function, pc::Registers& regs) {
  regs.ax = function;
  pc::intr(kDriverInterrupt, regs);
  // AX of FFFFh becomes -1, so callers can test for errors by sign.
  return static_cast<int16_t>(regs.ax);
}

int16_t call50(uint16_t function, uint16_t cx) {
  pc::Registers regs;
  regs.cx = cx;
  return call50(function, regs);
}

void pointEsDx(pc::Registers& regs, pc::FarPtr p) {
  regs.es = p.segment;
  regs.dx = p.offset;
}

void pointDsSi(pc::Registers& regs, pc::FarPtr p) {
  regs.ds = p.segment;
  regs.si = p.offset;
}

bool inMemory(const void* buffer, int16_t count) {
  // The sign only marks a flush: -300 means 300 bytes to check. The 32-bit type leaves room for
  // -32768 to become 32768.
  uint32_t size = static_cast<uint32_t>(count < 0 ? -int32_t{count} : count);
  // An empty buffer still needs a valid address, so one byte is checked.
  return buffer != nullptr && pc::isInMemory(buffer, size == 0 ? 1 : size);
}

ResidentAnswer call61(uint8_t function, pc::Registers& regs) {
  regs.setAh(function);
  // A handler that leaves carry alone then counts as successful.
  regs.carry = false;
  pc::intr(kResidentInterrupt, regs);
  return ResidentAnswer{regs.carry, static_cast<int16_t>(regs.ax)};
}

}  // namespace

int16_t driverSetParameters(const TcpParamBlock& block) {
  // The slots lie in the driver data area, inside the 1 MiB: copies to and
  // from them cannot fail.
  static_cast<void>(pc::copyToMemory(pc::linear(slot(kParamBlockCopyAt)), &block, sizeof block));
  pc::Registers regs;
  pointEsDx(regs, slot(kParamBlockCopyAt));
  return call50(kDriverSetParameters, regs);
}

int16_t driverStartAttempt(int16_t attempt) {
  return call50(kDriverStart, static_cast<uint16_t>(attempt));
}

int16_t driverStop() { return call50(kDriverStop, 0); }

int16_t driverPollOpen(int16_t handle) {
  return call50(kDriverPollOpen, static_cast<uint16_t>(handle));
}

int16_t driverClose(int16_t handle) { return call50(kDriverClose, static_cast<uint16_t>(handle)); }

int16_t driverBytesWaiting(int16_t handle) {
  return call50(kDriverBytesWaiting, static_cast<uint16_t>(handle));
}

int16_t driverReadBytes(int16_t handle, void* buffer, int16_t count) {
  if (!inMemory(buffer, count)) return kDriverBadBuffer;
  pc::Registers regs;
  pointEsDx(regs, pc::farOf(buffer));
  regs.bx = static_cast<uint16_t>(count);
  regs.cx = static_cast<uint16_t>(handle);
  return call50(kDriverRead, regs);
}

int16_t driverSend(int16_t handle, const void* data, int16_t count) {
  if (!inMemory(data, count)) return kDriverBadBuffer;
  pc::Registers regs;
  pointEsDx(regs, pc::farOf(data));
  // The sign goes through to the driver: a flush of 5 bytes puts FFFBh in BX.
  regs.bx = static_cast<uint16_t>(count);
  regs.cx = static_cast<uint16_t>(handle);
  return call50(kDriverSend, regs);
}

int16_t driverPassiveOpen(IpAddress remote, uint16_t port) {
  static_cast<void>(  // a slot: cannot fail
      pc::copyToMemory(pc::linear(slot(kRemoteAddressCopyAt)), remote.data(), remote.size()));
  pc::Registers regs;
  pointEsDx(regs, slot(kRemoteAddressCopyAt));
  regs.cx = port;
  return call50(kDriverPassiveOpen, regs);
}

int16_t driverState(int16_t handle) { return call50(kDriverState, static_cast<uint16_t>(handle)); }

int16_t driverGetParameters(TcpParamBlock& block) {
  uint32_t at = pc::linear(slot(kParamBlockCopyAt));
  // Copied in first, so bytes the driver does not write come back unchanged.
  static_cast<void>(pc::copyToMemory(at, &block, sizeof block));  // a slot: cannot fail
  pc::Registers regs;
  pointEsDx(regs, slot(kParamBlockCopyAt));
  int16_t answer = call50(kDriverGetParameters, regs);
  static_cast<void>(pc::copyFromMemory(&block, at, sizeof block));  // as above
  return answer;
}

ResidentAnswer residentPassiveOpen(IpAddress remote, uint16_t port) {
  ResidentOpenBlock open;
  open.remote = remote;
  open.zero = 0;
  open.localPort = port;
  static_cast<void>(  // a slot: cannot fail
      pc::copyToMemory(pc::linear(slot(kOpenBlockAt)), &open, sizeof open));
  pc::Registers regs;
  regs.ax = 0x1300;
  regs.bx = 0xFFFF;
  regs.dx = 4;
  pointDsSi(regs, slot(kOpenBlockAt));
  ResidentAnswer answer = call61(kResidentPassiveOpen, regs);
  // AX of a failed call could be positive and pass for a handle in tcpListen.
  if (answer.failed) answer.value = -1;
  return answer;
}

ResidentAnswer residentWrite(int16_t handle, const void* data, int16_t count) {
  if (!inMemory(data, count)) return ResidentAnswer{true, kDriverBadBuffer};
  pc::Registers regs;
  regs.bx = static_cast<uint16_t>(handle);
  pointDsSi(regs, pc::farOf(data));
  regs.cx = static_cast<uint16_t>(count);
  regs.dx = 0;
  return call61(kResidentWrite, regs);
}

ResidentAnswer residentRead(int16_t handle, void* buffer, int16_t count) {
  if (!inMemory(buffer, count)) return ResidentAnswer{true, kDriverBadBuffer};
  pc::Registers regs;
  regs.bx = static_cast<uint16_t>(handle);
  pointDsSi(regs, pc::farOf(buffer));
  regs.cx = static_cast<uint16_t>(count);
  regs.es = slot(kOpenBlockAt).segment;
  regs.di = slot(kOpenBlockAt).offset;
  regs.dx = 0x40;
  ResidentAnswer answer = call61(kResidentRead, regs);
  // On success CX holds the number of bytes placed. On failure only AL counts: AX of 0215h gives
  // 15h, which ResidentRead takes as nothing arrived yet.
  answer.value = answer.failed ? static_cast<int16_t>(regs.al()) : static_cast<int16_t>(regs.cx);
  return answer;
}

ResidentAnswer residentClose() {
  pc::Registers regs;
  ResidentAnswer answer = call61(kResidentClose, regs);
  // A successful close may leave anything in AX; callers get a plain 0.
  if (!answer.failed) answer.value = 0;
  return answer;
}
