#include "platform/heap.h"

#include <algorithm>
#include <map>

namespace pc {
namespace {

constexpr uint32_t kGranule = 8;

struct HeapState {
  uint32_t end = kHeapStart + kDefaultHeapSize;
  std::map<uint32_t, uint32_t> free{{kHeapStart, kDefaultHeapSize}};  // start -> size
  std::map<uint32_t, uint32_t> used;                                  // start -> size
};

HeapState& heap() {
  static HeapState state;
  return state;
}

// A request for 0 bytes still takes 8, and 13 becomes 16. The result 0 marks a size too large to
// round, and it matches no used block.
uint32_t rounded(uint32_t size) {
  if (size == 0) return kGranule;
  if (size > UINT32_MAX - kGranule) return 0;
  return (size + kGranule - 1) & ~(kGranule - 1);
}

}  // namespace

void resetHeap(uint32_t size) {
  size = std::min(size, kMaxHeapSize) & ~(kGranule - 1);
  HeapState& h = heap();
  h.used.clear();
  h.free.clear();
  h.end = kHeapStart + size;
  if (size > 0) h.free[kHeapStart] = size;
}

void* allocate(uint32_t size) {
  uint32_t need = rounded(size);
  if (need == 0) return nullptr;
  HeapState& h = heap();
  // First fit from the bottom, as a DOS-era heap manager would.
  for (auto it = h.free.begin(); it != h.free.end(); ++it) {
    if (it->second < need) continue;
    uint32_t start = it->first;
    uint32_t left = it->second - need;
    h.free.erase(it);
    if (left > 0) h.free[start + need] = left;
    h.used[start] = need;
    return hostPointer(start, need);
  }
  return nullptr;
}

void release(void* block, uint32_t size) {
  if (block == nullptr || !isInMemory(block)) return;
  HeapState& h = heap();
  uint32_t start = linearOf(block);
  auto used = h.used.find(start);
  if (used == h.used.end() || used->second != rounded(size)) return;
  uint32_t length = used->second;
  h.used.erase(used);

  auto next = h.free.lower_bound(start);
  if (next != h.free.end() && start + length == next->first) {
    length += next->second;
    next = h.free.erase(next);
  }
  // After the join above, next is the free range beyond the block, so the one before it is the
  // lower neighbour. Extending that one in place keeps its key.
  if (next != h.free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      prev->second += length;
      return;
    }
  }
  h.free[start] = length;
}

uint32_t largestFreeBlock() {
  uint32_t best = 0;
  for (const auto& [start, size] : heap().free) best = std::max(best, size);
  return best;
}

uint32_t freeBytes() {
  uint32_t total = 0;
  for (const auto& [start, size] : heap().free) total += size;
  return total;
}

uint32_t heapTop() {
  const HeapState& h = heap();
  if (h.used.empty()) return kHeapStart;
  auto last = std::prev(h.used.end());
  return last->first + last->second;
}

uint32_t heapEnd() { return heap().end; }

}  // namespace pc
