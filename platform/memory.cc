#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "platform/diagnostic.h"

namespace pc {
namespace {

// Anonymous pages read as zero and cost nothing until written: the program
// uses some tens of KiB of its megabyte.
uint8_t* mapZeroPages() {
  void* p = mmap(nullptr, kMemorySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    diagnostic("machine", "the host has no room for the PC's memory");
    std::exit(1);
  }
  return static_cast<uint8_t*>(p);
}

bool mapped = false;

uint8_t* memoryArray() {
  static uint8_t* const bytes = [] {
    mapped = true;
    return mapZeroPages();
  }();
  return bytes;
}

uint32_t systemAreaNext = kSystemAreaStart;

}  // namespace

uint8_t* hostPointer(uint32_t address, uint32_t size) {
  if (address > kMemorySize || size > kMemorySize - address) return nullptr;
  return memoryArray() + address;
}

uint32_t linearOf(const void* host) {
  return static_cast<uint32_t>(static_cast<const uint8_t*>(host) - memoryArray());
}

bool isInMemory(const void* host, size_t size) {
  auto p = reinterpret_cast<uintptr_t>(host);
  auto base = reinterpret_cast<uintptr_t>(memoryArray());
  return p >= base && size <= kMemorySize && p - base <= kMemorySize - size;
}

uint8_t peekByte(uint32_t address) {
  const uint8_t* p = hostPointer(address, 1);
  return p ? *p : 0;
}

uint16_t peekWord(uint32_t address) {
  return static_cast<uint16_t>(peekByte(address) | (peekByte(address + 1) << 8));
}

void pokeByte(uint32_t address, uint8_t value) {
  if (uint8_t* p = hostPointer(address, 1)) *p = value;
}

void pokeWord(uint32_t address, uint16_t value) {
  pokeByte(address, static_cast<uint8_t>(value & 0xFF));
  pokeByte(address + 1, static_cast<uint8_t>(value >> 8));
}

bool copyToMemory(uint32_t address, const void* src, uint32_t size) {
  uint8_t* p = hostPointer(address, size);
  if (p == nullptr) return false;
  if (size > 0) std::memmove(p, src, size);
  return true;
}

bool copyFromMemory(void* dst, uint32_t address, uint32_t size) {
  const uint8_t* p = hostPointer(address, size);
  if (p == nullptr) return false;
  if (size > 0) std::memmove(dst, p, size);
  return true;
}

FarPtr readVector(uint8_t vector) {
  uint32_t a = uint32_t{vector} * 4;
  return FarPtr{peekWord(a + 2), peekWord(a)};
}

void writeVector(uint8_t vector, FarPtr target) {
  uint32_t a = uint32_t{vector} * 4;
  pokeWord(a, target.offset);
  pokeWord(a + 2, target.segment);
}

FarPtr reserveSystemMemory(uint32_t size) {
  // An empty reservation takes a paragraph too, so each has its own address;
  // it must pass the same room check, or the area's end is overrun.
  uint32_t rounded = size == 0 ? 16 : (size + 15) & ~15u;
  if (rounded < size || rounded > kSystemAreaEnd - systemAreaNext) return FarPtr{};
  FarPtr p = farFromLinear(systemAreaNext);
  systemAreaNext += rounded;
  return p;
}

void resetMemory() {
  systemAreaNext = kSystemAreaStart;
  // A mapping made just now is all zero pages already: at boot nothing
  // needs dropping.
  if (!mapped) {
    static_cast<void>(memoryArray());
    return;
  }
  // Dropping the pages gives fresh zero pages on the next touch, and hands
  // back whatever a test or an earlier run had written.
  if (madvise(memoryArray(), kMemorySize, MADV_DONTNEED) != 0) {
    std::memset(memoryArray(), 0, kMemorySize);
  }
}

}  // namespace pc
