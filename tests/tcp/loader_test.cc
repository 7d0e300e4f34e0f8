/*
 * Tests how a driver is found and brought into memory. A scan of the interrupt vectors for a
 * signature decides driverKind; the resident program is then ready at once, while a loaded driver
 * needs an image, read from its own file or from inside the program file, placed in a heap block
 * and entered. The fixture gives each test an empty directory as drive C and registers an image
 * kind that counts entries instead of running code. Library state and the trailer buffer outlive a
 * single load, so tests that load repeatedly reset them between rounds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/heap.h"
#include "platform/testing.h"
#include "support/locator.h"
#include "tests/tcp/fake_driver.h"

namespace {

namespace fs = std::filesystem;
using tcptest::TcpTest;

constexpr std::string_view kMagic = "QBFAKE";

// Puts `signature` at offset 3 of a handler that `vector` points to.
void plantSignature(uint8_t vector, std::string_view signature) {
  // The signature starts 3 bytes in, so up to 29 of these 32 bytes are free for it.
  pc::FarPtr handler = pc::reserveSystemMemory(32);
  static_cast<void>(pc::copyToMemory(pc::linear(handler) + 3, signature.data(),
                                     static_cast<uint32_t>(signature.size())));  // inside the 1 MiB
  pc::writeVector(vector, handler);
}

class LoaderTest : public TcpTest {
 protected:
  void SetUp() override {
    // The base comes first because it resets the machine and marks the driver ready. The two
    // assignments below undo the latter, since a ready driver makes tcpLoadDriver return without
    // searching.
    TcpTest::SetUp();
    driverKind = 0;
    driverReady = false;
    // The process id keeps test processes that run side by side out of each other's directory.
    root_ = fs::temp_directory_path() / ("qb-tcp-loader-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    pc::resetDos();
    ASSERT_TRUE(pc::mapDrive('C', root_.string()));
    // Drives count from 0 for A, so 2 is C, and a bare file name resolves inside the test
    // directory.
    ASSERT_EQ(pc::setCurrentDrive(2), pc::kDosOk);
    pc::setFileMode(0);
    pc::setProgramPath((root_ / "QUILLBNK.EXE").string());
    // The buffer is global; a trailer left by an earlier test could point the loader at an image
    // that is not there.
    trailerBuffer = ProgramTrailer{};
    entered_ = 0;
    // An image is recognised by the magic at its entry point, so entering anything else, or the
    // right image at the wrong place, does not count.
    pc::registerImageKind(
        pc::ImageKind{"test image",
                      [](pc::FarPtr entry) {
                        std::string head(kMagic.size(), '\0');
                        // A short read leaves zeros: not the magic.
                        static_cast<void>(pc::copyFromMemory(head.data(), pc::linear(entry),
                                                             static_cast<uint32_t>(head.size())));
                        return head == kMagic;
                      },
                      [](pc::FarPtr entry) {
                        ++entered_;
                        enteredAt_ = entry;
                      }});
  }

  void TearDown() override {
    pc::setProgramPath("");
    pc::resetDos();
    trailerBuffer = ProgramTrailer{};
    // With an error code the removal does not throw, so the base tear-down still runs.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    TcpTest::TearDown();
  }

  // Builds an image of exactly the given size: the magic, then letters repeating every 23 bytes,
  // so that a piece copied to the wrong place shows up in a comparison.
  static std::string image(size_t size) {
    std::string bytes(kMagic);
    while (bytes.size() < size) bytes.push_back(static_cast<char>('a' + bytes.size() % 23));
    bytes.resize(size);
    return bytes;
  }

  void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(root_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // The program file: `body`, then a trailer with one entry for the image.
  void writeProgram(const std::string& body, int32_t offset, int32_t length) {
    ProgramTrailer trailer{};
    buildProgramTrailer(trailerEntry("DODERI.DVR", offset, length), trailerEntry("", -1, 0),
                        trailer);
    writeFile("QUILLBNK.EXE",
              body + std::string(reinterpret_cast<const char*>(&trailer), sizeof trailer));
  }

  // Plants a loaded driver's signature so that the search succeeds and the image decides the
  // outcome. The code starts at -7, a value none of the tests expects, to expose a call that
  // leaves it unset.
  int16_t load() {
    plantSignature(0x60, "PKT DRVR");
    int16_t code = -7;
    tcpLoadDriver("DODERI.DVR", code);
    return code;
  }

  // Static because the registered callbacks capture nothing; SetUp sets the count back to 0 for
  // each test.
  static inline int entered_ = 0;
  static inline pc::FarPtr enteredAt_{};
  fs::path root_;
};

TEST_F(LoaderTest, VectorScan) {
  struct Planted {
    uint8_t vector;
    const char* signature;
  };
  struct Case {
    std::vector<Planted> planted;
    uint8_t kind;
  };
  // The resident program wins even from a higher vector, and among loaded drivers the lowest
  // vector wins. Vectors 5F and 80 lie just outside the range searched, 7F is its last, and a
  // signature in lower case or one letter short does not match.
  const Case cases[] = {
      {{{0x60, "PKT DRVR"}, {0x7F, "TCPTSR"}}, 1},
      {{{0x62, "PKT DRVR"}, {0x65, "PKT DRVR"}}, 0x62},
      {{{0x5F, "TCPTSR"}, {0x80, "PKT DRVR"}}, 0},
      {{{0x70, "tcptsr"}, {0x71, "PKT DRV"}}, 0},
      {{{0x7F, "PKT DRVR"}}, 0x7F},
      {{}, 0},
  };
  for (const Case& c : cases) {
    // Clears the vectors planted by the previous case, which would otherwise be found again.
    pc::resetMemory();
    for (const Planted& p : c.planted) plantSignature(p.vector, p.signature);
    EXPECT_EQ(tcpFindDriver(), c.kind) << int{c.kind};
  }
  // The signature counts only at offset 3.
  pc::resetMemory();
  pc::FarPtr handler = pc::reserveSystemMemory(32);
  static_cast<void>(pc::copyToMemory(pc::linear(handler), "PKT DRVR", 8));  // inside the 1 MiB
  pc::writeVector(0x60, handler);
  EXPECT_EQ(tcpFindDriver(), 0);
}

TEST_F(LoaderTest, TheResidentProgramNeedsNoMemoryAndNoFile) {
  plantSignature(0x61, "TCPTSR");
  uint32_t before = pc::freeBytes();
  int16_t code = -7;
  tcpLoadDriver("DODERI.DVR", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(driverKind, 1);
  EXPECT_TRUE(driverReady);
  EXPECT_EQ(pc::freeBytes(), before);
  EXPECT_EQ(driverImageBlock, nullptr);
}

TEST_F(LoaderTest, NothingFound) {
  int16_t code = -7;
  // The fake hooks its interrupts but carries no signature, so the search comes back empty.
  tcpLoadDriver("DODERI.DVR", code);
  EXPECT_EQ(code, 4);
  EXPECT_FALSE(driverReady);
}

TEST_F(LoaderTest, ASeparateImageIsReadAtOffset100hOfTheNextParagraphAndEntered) {
  const std::string bytes = image(3000);
  writeFile("DODERI.DVR", bytes);
  EXPECT_EQ(load(), 0);
  EXPECT_TRUE(driverReady);
  EXPECT_EQ(driverKind, 0x60);
  ASSERT_NE(driverImageBlock, nullptr);
  EXPECT_EQ(entered_, 1);
  EXPECT_EQ(enteredAt_.offset, 0x100);
  uint32_t start = pc::linearOf(driverImageBlock);
  uint32_t segmentStart = uint32_t{enteredAt_.segment} * 16;
  // The image segment begins at the first paragraph after the block's start. A block at 20008h
  // gives 20010h, and one at 20000h also gives 20010h, never its own start.
  EXPECT_GE(segmentStart, start + 1);
  EXPECT_LE(segmentStart, start + 16);
  EXPECT_EQ(segmentStart % 16, 0u);
  std::string placed(bytes.size(), '\0');
  static_cast<void>(pc::copyFromMemory(placed.data(), pc::linear(enteredAt_),
                                       static_cast<uint32_t>(placed.size())));  // inside the 1 MiB
  EXPECT_EQ(placed, bytes);

  // Once usable, a further call neither searches nor loads.
  pc::resetMemory();
  // The wiped memory holds no signature any more, so a new search would answer 4 instead of 0.
  int16_t code = -7;
  tcpLoadDriver("DODERI.DVR", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(driverKind, 0x60);
  EXPECT_EQ(entered_, 1);
}

TEST_F(LoaderTest, AnEmbeddedImageIsReadFromItsOffset) {
  const std::string bytes = image(500);
  // Filler on both sides shows that the entry's offset and length are used: reading from 0 would
  // bring in P.
  writeProgram(std::string(40, 'P') + bytes + std::string(10, 'Q'), 40, 500);
  EXPECT_EQ(load(), 0);
  std::string placed(bytes.size(), '\0');
  static_cast<void>(
      pc::copyFromMemory(placed.data(), pc::linear(enteredAt_), 500));  // inside the 1 MiB
  EXPECT_EQ(placed, bytes);
}

TEST_F(LoaderTest, FailuresKeepNoBlockAndLeaveTheDriverUnready) {
  struct Case {
    const char* what;
    uint32_t heap;     // 0: the default
    int32_t fileSize;  // -1: no image file
    int16_t code;
  };
  // A heap of exactly the block size still counts as too small, and 70,000 bytes exceed the 65,535
  // that 16 bits can hold.
  const Case cases[] = {
      {"largest block too small", kDriverImageBlockSize, 3000, 1},
      {"no image", 0, -1, 3},
      {"longer than 16 bits", 0, 70000, 2},
  };
  for (const Case& c : cases) {
    pc::resetHeap(c.heap == 0 ? pc::kDefaultHeapSize : c.heap);
    driverReady = false;
    entered_ = 0;
    trailerBuffer = ProgramTrailer{};
    std::error_code ignored;
    fs::remove(root_ / "DODERI.DVR", ignored);
    if (c.fileSize >= 0) writeFile("DODERI.DVR", image(static_cast<size_t>(c.fileSize)));
    uint32_t before = pc::freeBytes();
    EXPECT_EQ(load(), c.code) << c.what;
    EXPECT_FALSE(driverReady) << c.what;
    EXPECT_EQ(driverImageBlock, nullptr) << c.what;
    EXPECT_EQ(pc::freeBytes(), before) << c.what;
    EXPECT_EQ(entered_, 0) << c.what;
    // The search had succeeded, so the kind stays known although no image was loaded.
    EXPECT_EQ(driverKind, 0x60) << c.what;
  }
}

TEST_F(LoaderTest, AShortEmbeddedImageIsAReadError) {
  // The entry promises 1000 bytes, but just 100 bytes of image were written before the trailer.
  writeProgram(std::string(40, 'P') + image(100), 40, 1000);
  EXPECT_EQ(load(), 2);
  EXPECT_EQ(entered_, 0);
}

TEST_F(LoaderTest, AnImageMustFitBetweenItsPlaceAndTheBlocksEnd) {
  // A block on a paragraph puts the image 16 + 256 bytes in; one 8 bytes
  // past a paragraph (after an 8-byte block) puts it 8 + 256 bytes in.
  struct Case {
    uint32_t before;  // bytes allocated first
    uint32_t size;
    bool fits;
  };
  // The largest image that fits: 16 bytes go to reaching the next paragraph and 256 to the offset
  // 100h.
  const uint32_t onParagraph = kDriverImageBlockSize - 16 - 256;
  const uint32_t offParagraph = kDriverImageBlockSize - 8 - 256;
  const Case cases[] = {
      {0, onParagraph, true},  {0, onParagraph + 1, false},  {0, onParagraph + 200, false},
      {8, offParagraph, true}, {8, offParagraph + 1, false},
  };
  for (const Case& c : cases) {
    pc::resetHeap();
    // Zeroes the memory, on which the check past the block's end relies.
    pc::resetMemory();
    if (c.before > 0) {
      ASSERT_NE(pc::allocate(c.before), nullptr);
    }
    const uint32_t blockEnd = pc::kHeapStart + c.before + kDriverImageBlockSize;
    driverReady = false;
    entered_ = 0;
    trailerBuffer = ProgramTrailer{};
    writeFile("DODERI.DVR", image(c.size));
    EXPECT_EQ(load(), c.fits ? 0 : 2) << c.size;
    EXPECT_EQ(entered_, c.fits ? 1 : 0) << c.size;
    if (c.fits) {
      // The largest image ends exactly at the block's end, with no byte to spare.
      EXPECT_EQ(pc::linear(enteredAt_) + c.size, blockEnd) << c.size;
    }
    for (uint32_t a = blockEnd; a < blockEnd + 256; ++a) {
      ASSERT_EQ(pc::peekByte(a), 0) << c.size << " wrote at " << a;
    }
  }
}

TEST_F(LoaderTest, ASecondLoadStopsAStartedStack) {
  plantSignature(0x61, "TCPTSR");
  int16_t code = -7;
  tcpLoadDriver("DODERI.DVR", code);
  // Loading through the resident signature needed no image file; the switch comes after it.
  driverKind = 0x60;  // so the stop reaches the fake
  ErrorCode init = 0;
  tcpInit(init);
  ASSERT_TRUE(stackInitialised);
  // The failed stop is reported, yet the stack counts as stopped. That is why the last load below
  // answers 0 without a second stop.
  fake->stopAnswer = -51;
  tcpLoadDriver("DODERI.DVR", code);
  EXPECT_EQ(code, -51);
  EXPECT_FALSE(stackInitialised);
  EXPECT_EQ(fake->loaded(kDriverStop), 1);
  tcpLoadDriver("DODERI.DVR", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fake->loaded(kDriverStop), 1);
}

}  // namespace
