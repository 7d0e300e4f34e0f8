// The stand-in PC's real-mode memory: one 1 MiB byte array addressed by
// segment:offset, with the interrupt vector table in its first 1 KiB.
//
// Everything a driver reads or writes through ES:DX or DS:SI lives here, so
// both sides of an interrupt see the same bytes. Accesses outside the 1 MiB
// are refused (reads give 0, writes are dropped); no access aborts. The
// array takes host memory only for the pages that have been written.
#ifndef QUILLBANK_PLATFORM_MEMORY_H_
#define QUILLBANK_PLATFORM_MEMORY_H_

#include <cstddef>
#include <cstdint>

namespace pc {

constexpr uint32_t kMemorySize = 1u << 20;

// Where the machine keeps things. The program's DOS memory block begins at
// its prefix; the heap lies inside that block; resident components keep
// their handler bytes in the system area above 640 KiB.
constexpr uint16_t kProgramPrefixSegment = 0x0800;
constexpr uint32_t kHeapStart = 0x10000;
constexpr uint32_t kConventionalEnd = 0xA0000;
constexpr uint32_t kSystemAreaStart = 0xC0000;
constexpr uint32_t kSystemAreaEnd = 0xF0000;

struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  friend bool operator==(const FarPtr&, const FarPtr&) = default;
};

inline uint32_t linear(FarPtr p) { return (uint32_t{p.segment} << 4) + p.offset; }
// The canonical far pointer of a linear address (offset below 16).
inline FarPtr farFromLinear(uint32_t a) {
  return FarPtr{static_cast<uint16_t>(a >> 4), static_cast<uint16_t>(a & 15)};
}

// Host view of the array. Null when [address, address + size) does not lie
// inside the 1 MiB.
uint8_t* hostPointer(uint32_t address, uint32_t size = 1);
inline uint8_t* hostPointer(FarPtr p, uint32_t size = 1) { return hostPointer(linear(p), size); }
// The linear address of a host pointer into the array; REQUIRES: it is one.
uint32_t linearOf(const void* host);
inline FarPtr farOf(const void* host) { return farFromLinear(linearOf(host)); }
bool isInMemory(const void* host, size_t size = 1);

uint8_t peekByte(uint32_t address);
uint16_t peekWord(uint32_t address);  // little-endian
void pokeByte(uint32_t address, uint8_t value);
void pokeWord(uint32_t address, uint16_t value);
// Copies whole ranges or nothing; false when a range leaves the 1 MiB.
bool copyToMemory(uint32_t address, const void* src, uint32_t size);
bool copyFromMemory(void* dst, uint32_t address, uint32_t size);

FarPtr readVector(uint8_t vector);
void writeVector(uint8_t vector, FarPtr target);

// Bytes of the system area for a component's handler (its signature and
// whatever it wants to keep there). Paragraph aligned. Returns {0,0} when
// the area is full.
FarPtr reserveSystemMemory(uint32_t size);

// Clears the memory, the vector table and the system area, and gives the
// written pages back to the host.
void resetMemory();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_MEMORY_H_
