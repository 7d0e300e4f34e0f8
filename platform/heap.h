// The program's heap: a region of the stand-in memory inside the program's
// DOS block, with allocate, release-with-size and largest-free-block.
//
// Blocks are 8-byte aligned and rounded up to 8 bytes. Nothing here aborts:
// a request that does not fit gives nullptr, and a release that does not
// match an allocated block is ignored.
#ifndef QUILLBANK_PLATFORM_HEAP_H_
#define QUILLBANK_PLATFORM_HEAP_H_

#include <cstdint>

#include "platform/memory.h"

namespace pc {

constexpr uint32_t kDefaultHeapSize = 550 * 1024;
// The most the region between kHeapStart and 640 KiB can hold.
constexpr uint32_t kMaxHeapSize = kConventionalEnd - kHeapStart;

// Empties the heap and gives it `size` bytes (cut to kMaxHeapSize).
// Boot uses QB_HEAP_KB when it is set, otherwise kDefaultHeapSize.
void resetHeap(uint32_t size = kDefaultHeapSize);

// A block of at least `size` bytes inside the stand-in memory, or nullptr
// when no free block is that large.
[[nodiscard]] void* allocate(uint32_t size);
// Releases a block that allocate() gave with the same size.
void release(void* block, uint32_t size);
// Size in bytes of the largest block allocate() could give now.
uint32_t largestFreeBlock();
// Total of all free bytes.
uint32_t freeBytes();

// Linear address just above the highest byte in use (the heap's top) and the
// end of the heap region.
uint32_t heapTop();
uint32_t heapEnd();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_HEAP_H_
