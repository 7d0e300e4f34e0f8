// The program's side of the network components as the tests play it: a
// buffer in the stand-in memory for what is passed through ES:DX or DS:SI,
// and one call of interrupt 50h as the TCP library makes it.
#ifndef QUILLBANK_TESTS_TESTING_DRIVER_CALL_H_
#define QUILLBANK_TESTS_TESTING_DRIVER_CALL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/net/driver_functions.h"

namespace qbtest {

// Where the tests put what they pass to a component.
constexpr pc::FarPtr kBuffer{0x9000, 0};

inline void putBytes(std::string_view bytes, pc::FarPtr at = kBuffer) {
  // Tests, and the library through a fake driver, pass addresses inside the 1 MiB.
  static_cast<void>(
      pc::copyToMemory(pc::linear(at), bytes.data(), static_cast<uint32_t>(bytes.size())));
}

inline std::string getBytes(uint32_t count, pc::FarPtr at = kBuffer) {
  std::string bytes(count, '\0');
  static_cast<void>(pc::copyFromMemory(bytes.data(), pc::linear(at), count));  // as above
  return bytes;
}

// Function `ax` of interrupt 50h with CX, BX and ES:DX -> kBuffer; the
// answer in AX.
inline int16_t driverCall(uint16_t ax, uint16_t cx = 0, uint16_t bx = 0) {
  pc::Registers r;
  r.ax = ax;
  r.cx = cx;
  r.bx = bx;
  r.es = kBuffer.segment;
  r.dx = kBuffer.offset;
  pc::intr(0x50, r);
  return static_cast<int16_t>(r.ax);
}

// Polls `handle` until a client is there; false after a thousand polls.
inline bool waitConnected(int16_t handle) {
  for (int i = 0; i < 1000; ++i) {
    if (driverCall(pc::kFnPollOpen, static_cast<uint16_t>(handle)) == 0) return true;
  }
  return false;
}

}  // namespace qbtest

#endif  // QUILLBANK_TESTS_TESTING_DRIVER_CALL_H_
