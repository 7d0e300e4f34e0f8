/*
 * Checks the emulated one-megabyte machine: raw memory access, interrupt vectors, the system area,
 * interrupt handlers and far calls. Vectors are ordinary bytes at the bottom of memory, so a plain
 * poke changes where intr() goes, and the handler is looked up by the address found there.
 * Handlers, vectors and reservations are state of the whole process, which is why the fixture
 * resets the machine before and after each test.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/system.h"

namespace {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { pc::resetMachine(); }
  // The far-call test installs a throwing halt handler and captures the console; both are undone
  // here so that they cannot leak into later tests, even when an assertion ends the test early.
  void TearDown() override {
    pc::setHaltHandler(nullptr);
    pc::captureConsole(false);
    pc::resetMachine();
  }
};

TEST_F(MachineTest, VectorsAreOffsetThenSegmentInTheFirstKiB) {
  pc::writeVector(0x61, pc::FarPtr{0xC123, 0x0456});
  // Vector 61h lies at 0x61 * 4 = 0x184: the offset at 0x184, the segment at 0x186, each with its
  // low byte first.
  EXPECT_EQ(pc::peekWord(0x61 * 4), 0x0456);
  EXPECT_EQ(pc::peekWord(0x61 * 4 + 2), 0xC123);
  EXPECT_EQ(pc::peekByte(0x61 * 4), 0x56);
  EXPECT_EQ(pc::readVector(0x61), (pc::FarPtr{0xC123, 0x0456}));
  pc::pokeWord(0x7F * 4, 0x1234);
  pc::pokeWord(0x7F * 4 + 2, 0xABCD);
  EXPECT_EQ(pc::readVector(0x7F), (pc::FarPtr{0xABCD, 0x1234}));
  EXPECT_EQ(pc::readVector(0x60), (pc::FarPtr{0, 0}));
}

TEST_F(MachineTest, AccessesOutsideTheMegabyteAreRefused) {
  EXPECT_NE(pc::hostPointer(pc::kMemorySize - 4, 4), nullptr);
  EXPECT_EQ(pc::hostPointer(pc::kMemorySize - 4, 5), nullptr);
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, so a bounds check on the plain sum would let this
  // through.
  EXPECT_EQ(pc::hostPointer(0xFFFFFFFFu, 2), nullptr);
  pc::pokeByte(pc::kMemorySize, 7);
  EXPECT_EQ(pc::peekByte(pc::kMemorySize), 0);
  // A word that straddles the end keeps its half inside.
  pc::pokeWord(pc::kMemorySize - 1, 0x2211);
  EXPECT_EQ(pc::peekByte(pc::kMemorySize - 1), 0x11);

  const char bytes[8] = "ABCDEFG";
  EXPECT_FALSE(pc::copyToMemory(pc::kMemorySize - 4, bytes, 8));
  EXPECT_EQ(pc::peekByte(pc::kMemorySize - 4), 0);  // all or nothing
  ASSERT_TRUE(pc::copyToMemory(0x20000, bytes, 8));
  char back[8] = {};
  EXPECT_TRUE(pc::copyFromMemory(back, 0x20000, 8));
  EXPECT_STREQ(back, "ABCDEFG");
  EXPECT_FALSE(pc::copyFromMemory(back, pc::kMemorySize, 1));

  uint8_t* p = pc::hostPointer(pc::FarPtr{0x2000, 0x0003});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 'D');
  EXPECT_EQ(pc::linearOf(p), 0x20003u);
  // Many segment:offset pairs name 0x20003; the one expected back has an offset below 16.
  EXPECT_EQ(pc::farOf(p), (pc::FarPtr{0x2000, 0x0003}));
  EXPECT_TRUE(pc::isInMemory(p, 8));
  EXPECT_FALSE(pc::isInMemory(bytes));
}

TEST_F(MachineTest, SystemAreaIsHandedOutInParagraphsUntilFull) {
  pc::FarPtr a = pc::reserveSystemMemory(20);
  pc::FarPtr b = pc::reserveSystemMemory(1);
  EXPECT_EQ(pc::linear(a), pc::kSystemAreaStart);
  // 20 bytes round up to two paragraphs, so the next block starts 32 bytes further on.
  EXPECT_EQ(pc::linear(b), pc::kSystemAreaStart + 32);
  // The size of the whole area no longer fits, since a and b already hold part of it.
  EXPECT_EQ(pc::reserveSystemMemory(pc::kSystemAreaEnd - pc::kSystemAreaStart), (pc::FarPtr{0, 0}));
  // Rounding this size up to a paragraph would wrap to 0 in 32 bits; it must be refused, not taken
  // for an empty request.
  EXPECT_EQ(pc::reserveSystemMemory(0xFFFFFFFFu), (pc::FarPtr{0, 0}));
  pc::resetMemory();
  EXPECT_EQ(pc::linear(pc::reserveSystemMemory(16)), pc::kSystemAreaStart);
}

TEST_F(MachineTest, ResetGivesZeroBytesEverywhereAgain) {
  // The first byte, one inside a page, the last one: each page is dropped.
  for (uint32_t a : {0u, 0x12345u, pc::kMemorySize - 1}) pc::pokeByte(a, 0xA5);
  pc::writeVector(0x50, pc::FarPtr{0x1234, 0x5678});
  pc::resetMemory();
  for (uint32_t a : {0u, 0x12345u, pc::kMemorySize - 1}) EXPECT_EQ(pc::peekByte(a), 0) << a;
  EXPECT_EQ(pc::readVector(0x50), (pc::FarPtr{0, 0}));
  pc::pokeByte(0x12345, 7);  // the pages are still there to write
  EXPECT_EQ(pc::peekByte(0x12345), 7);
}

TEST_F(MachineTest, AFullSystemAreaRefusesEvenAnEmptyReservation) {
  // One request for the exact size of the area succeeds and leaves no address to hand out, not
  // even for zero bytes.
  ASSERT_NE(pc::reserveSystemMemory(pc::kSystemAreaEnd - pc::kSystemAreaStart), (pc::FarPtr{0, 0}));
  EXPECT_EQ(pc::reserveSystemMemory(0), (pc::FarPtr{0, 0}));
  EXPECT_EQ(pc::reserveSystemMemory(16), (pc::FarPtr{0, 0}));
}

TEST_F(MachineTest, AnUnhookedVectorLeavesTheRegistersAlone) {
  pc::Registers regs;
  regs.ax = 0x1234;
  regs.bx = 1;
  regs.cx = 2;
  regs.dx = 3;
  regs.si = 4;
  regs.di = 5;
  regs.ds = 6;
  regs.es = 7;
  regs.carry = true;
  // A vector that points at an address with no handler, and the null vector.
  pc::writeVector(0x50, pc::FarPtr{0xC000, 0x0010});
  // 0x61 was not written since the reset, so it is the null vector of the pair.
  for (uint8_t vector : {uint8_t{0x50}, uint8_t{0x61}}) {
    pc::Registers copy = regs;
    pc::intr(vector, copy);
    EXPECT_EQ(copy.ax, 0x1234);
    EXPECT_EQ(copy.bx, 1);
    EXPECT_EQ(copy.es, 7);
    EXPECT_TRUE(copy.carry);
  }
}

TEST_F(MachineTest, TheHandlerAtTheVectorsAddressAnswers) {
  pc::FarPtr entry{0xC000, 0x0020};
  pc::hookVector(0x61, entry, [](pc::Registers& r) {
    r.setAh(0x00);
    r.setAl(0x2A);
    r.carry = false;
  });
  pc::Registers regs;
  regs.ax = 0xFFFF;
  regs.carry = true;
  pc::intr(0x61, regs);
  EXPECT_EQ(regs.ax, 0x002A);
  EXPECT_FALSE(regs.carry);

  // attachHandler alone answers only once a vector points there; any
  // segment:offset alias of the same byte will do.
  int calls = 0;
  pc::attachHandler(pc::FarPtr{0xC100, 0x0000}, [&calls](pc::Registers& r) {
    ++calls;
    r.dx = 0xBEEF;
  });
  pc::Registers other;
  pc::intr(0x62, other);
  EXPECT_EQ(calls, 0);
  // 0xC0FF0 + 0x10 is 0xC1000, the same byte as C100:0000, so the handler attached under the other
  // spelling answers.
  pc::writeVector(0x62, pc::FarPtr{0xC0FF, 0x0010});
  pc::intr(0x62, other);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(other.dx, 0xBEEF);

  // Pointing a vector away or detaching silences it.
  pc::writeVector(0x61, pc::FarPtr{0xC000, 0x0030});
  regs.ax = 0x1111;
  pc::intr(0x61, regs);
  EXPECT_EQ(regs.ax, 0x1111);
  pc::detachHandler(pc::FarPtr{0xC100, 0x0000});
  // Cleared so that a handler still attached would show itself by writing 0xBEEF again.
  other.dx = 0;
  pc::intr(0x62, other);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(other.dx, 0);
}

TEST_F(MachineTest, AHandlerMayReplaceItselfWhileItRuns) {
  pc::FarPtr entry{0xC000, 0x0040};
  std::string trace;
  pc::hookVector(0x50, entry, [&trace, entry](pc::Registers&) {
    trace += "old ";
    // Hooking the same entry replaces the handler that is still running. Its captures are used
    // again on the next line, so the running function must outlive its own replacement; the new
    // one answers from the next interrupt on.
    pc::hookVector(0x50, entry, [&trace](pc::Registers&) { trace += "new "; });
    trace += "still-old ";
  });
  pc::Registers regs;
  pc::intr(0x50, regs);
  pc::intr(0x50, regs);
  EXPECT_EQ(trace, "old still-old new ");
}

struct Halted {
  int code;
};
// Throwing is how the test gets control back from a halt; the exit code travels in the exception.
void throwOnHalt(int code) { throw Halted{code}; }

TEST_F(MachineTest, FarCallEntersARecognisedImageAndRefusesOtherBytes) {
  const uint8_t signature[4] = {'T', 'E', 'S', 'T'};
  pc::FarPtr image{0x3000, 0x0000};
  ASSERT_TRUE(pc::copyToMemory(pc::linear(image), signature, 4));
  int entered = 0;
  // An image kind pairs a test of the bytes at an address with the action for entering them;
  // farCall must run the action only where the test says yes.
  pc::registerImageKind(pc::ImageKind{"test image",
                                      [](pc::FarPtr at) {
                                        const uint8_t* p = pc::hostPointer(at, 4);
                                        return p != nullptr && std::memcmp(p, "TEST", 4) == 0;
                                      },
                                      [&entered](pc::FarPtr) { ++entered; }});
  pc::farCall(image);
  EXPECT_EQ(entered, 1);

  pc::captureConsole(true);
  pc::setHaltHandler(throwOnHalt);
  try {
    pc::farCall(pc::FarPtr{0x3000, 0x0001});  // "EST": not an image
    FAIL() << "farCall returned";
  } catch (const Halted& h) {
    EXPECT_EQ(h.code, 3);
  }
  EXPECT_EQ(entered, 1);
  // The message left on the console must name the refused address.
  EXPECT_NE(pc::capturedConsole().find("3000:0001"), std::string::npos) << pc::capturedConsole();
}

}  // namespace
