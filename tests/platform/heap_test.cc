/*
 * Checks the allocator that hands out blocks inside the machine's own memory, on a heap cut to
 * 4096 bytes so that exhaustion and merging show in exact numbers. The caller gives the size again
 * on release, and the free-space queries reveal whether a call changed anything. TearDown brings
 * back the default heap.
 */
#include "platform/heap.h"

#include <gtest/gtest.h>

#include "platform/memory.h"

namespace {

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override { pc::resetHeap(4096); }
  void TearDown() override { pc::resetHeap(); }
};

TEST_F(HeapTest, BlocksLieInMemoryAndExhaustionGivesNull) {
  void* a = pc::allocate(1000);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(pc::isInMemory(a, 1000));
  EXPECT_EQ(pc::linearOf(a) % 8, 0u);
  EXPECT_EQ(pc::largestFreeBlock(), 4096u - 1000);
  EXPECT_EQ(pc::allocate(4096), nullptr);
  EXPECT_EQ(pc::largestFreeBlock(), 4096u - 1000);  // a failed request changes nothing
}

TEST_F(HeapTest, ReleaseCoalescesNeighbours) {
  void* a = pc::allocate(1024);
  void* b = pc::allocate(1024);
  void* c = pc::allocate(1024);
  ASSERT_TRUE(a && b && c);
  pc::release(a, 1024);
  pc::release(c, 1024);
  // Two holes of 1024 and the 1024 above c merge: 1024 and 2048.
  EXPECT_EQ(pc::largestFreeBlock(), 2048u);
  // b touches the hole below and the one above, so all three become one and the heap top falls
  // back to its start.
  pc::release(b, 1024);
  EXPECT_EQ(pc::largestFreeBlock(), 4096u);
  EXPECT_EQ(pc::heapTop(), pc::kHeapStart);
}

TEST_F(HeapTest, MismatchedReleaseIsIgnored) {
  void* a = pc::allocate(64);
  int host = 0;
  pc::release(&host, 4);  // not in the machine
  pc::release(a, 128);    // wrong size
  pc::release(nullptr, 64);
  EXPECT_EQ(pc::freeBytes(), 4096u - 64);
  EXPECT_EQ(pc::heapTop(), pc::kHeapStart + 64);
}

}  // namespace
