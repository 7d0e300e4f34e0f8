// Software interrupts and far calls of the stand-in PC.
//
// A component (a driver, a resident program, a test's fake) attaches a
// handler to an address in memory and points a vector there. intr() follows
// the vector table like a real CPU: whatever handler is attached at the
// address the vector holds answers; an address with none returns with the
// registers unchanged. Nothing of the host runs for an address that no
// component claimed.
#ifndef QUILLBANK_PLATFORM_CPU_H_
#define QUILLBANK_PLATFORM_CPU_H_

#include <cstdint>
#include <functional>
#include <string>

#include "platform/memory.h"

namespace pc {

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
  bool carry = false;

  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax & 0xFF); }
  void setAh(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void setAl(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
};

using InterruptHandler = std::function<void(Registers&)>;

// Makes `handler` answer interrupts whose vector points at `entry`.
// Replaces a handler attached there before.
void attachHandler(FarPtr entry, InterruptHandler handler);
void detachHandler(FarPtr entry);
// attachHandler, then points `vector` at `entry`.
void hookVector(uint8_t vector, FarPtr entry, InterruptHandler handler);

// INT n.
void intr(uint8_t vector, Registers& regs);

// A kind of code image the machine can enter. `recognise` looks at the bytes
// at the entry address; the first kind that claims them is entered.
struct ImageKind {
  std::string name;
  std::function<bool(FarPtr entry)> recognise;
  std::function<void(FarPtr entry)> enter;
};
void registerImageKind(ImageKind kind);

// CALL FAR entry. Bytes that no image kind recognises are not run: the
// machine says so on the console and the program ends (exit code 3).
void farCall(FarPtr entry);

// Forgets every handler and image kind (tests).
void resetCpu();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_CPU_H_
