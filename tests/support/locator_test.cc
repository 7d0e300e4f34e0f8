/*
 * Checks how locateEmbeddedFile finds a file: by an entry in the trailer at the end of the program
 * file, else as a separate file in the requested directory and then the current one. The global
 * trailerBuffer carries state between calls. An empty signature means no trailer has been read,
 * the program's own signature means one is kept, and "EXTERNAL" means a separate file was found
 * and the program file is no longer asked. Cases that need a fresh search therefore clear the
 * buffer first.
 */
#include "support/locator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos.h"

namespace {

// Texts are stored as a length byte and a field of fixed width, numbers with the low byte first:
// 20000 is 0x4E20 and becomes 20 4E 00 00. A name is cut to 12 characters, which turns
// A-NAME-TOO-LONG into A-NAME-TOO-L with length 0x0C. In all that makes 11 + 21 + 21 = 53 bytes.
TEST(ProgramTrailer, BytesLieAtTheirOffsets) {
  ProgramTrailer trailer;
  // Filled with a value not expected anywhere, so that a byte buildProgramTrailer leaves unwritten
  // shows, the padding after a short name included.
  std::memset(&trailer, 0xEE, sizeof trailer);
  buildProgramTrailer(trailerEntry("DODERI.DVR", 20000, 9000),
                      trailerEntry("A-NAME-TOO-LONG", -1, 0x01020304), trailer);

  std::string expected;
  expected += '\x0a';
  expected += "Z.Q.V.N..W";
  expected += '\x0a';
  // The explicit length keeps the two zero bytes, at which a plain literal would end.
  expected += std::string("DODERI.DVR\0\0", 12);
  expected += std::string("\x20\x4e\0\0", 4);  // 20000
  expected += std::string("\x28\x23\0\0", 4);  // 9000
  expected += '\x0c';
  expected += "A-NAME-TOO-L";
  expected += "\xff\xff\xff\xff";
  expected += "\x04\x03\x02\x01";
  ASSERT_EQ(expected.size(), kTrailerSize);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&trailer), sizeof trailer), expected);

  EXPECT_EQ(trailerNumber(trailer.entries[0].offset), 20000);
  EXPECT_EQ(trailerNumber(trailer.entries[1].offset), -1);
  EXPECT_EQ(trailerNumber(trailer.entries[1].length), 0x01020304);
}

namespace fs = std::filesystem;

// Bytes that differ from place to place, so that a read from the wrong
// offset or the wrong file shows.
std::string pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  // Seed 1 gives b, i, p and so on. Seeds count modulo 26, so 99 and 21 give the same bytes; files
  // that a test must tell apart need seeds that differ in that respect.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return bytes;
}

// What one call of locate found. A miss has offset -1 and length 0; bytes stays empty unless the
// file is open, the offset is not negative and the length is above 0.
struct Located {
  int32_t offset = 0;
  int32_t length = 0;
  bool open = false;
  std::string bytes;  // the wanted bytes, read from the open file
};

// An entry to be written into a trailer. An empty name with offset -1 and length 0 fills a slot
// that is not used.
struct Embedded {
  const char* name;
  int32_t offset;
  int32_t length;
};

class LocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process number and the test's name keep runs at the same time out of each other's
    // directories.
    root_ =
        fs::temp_directory_path() / ("qb-locator-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "WORK");
    fs::create_directories(root_ / "NET");
    fs::create_directories(root_ / "BIN");
    pc::resetDos();
    ASSERT_TRUE(pc::mapDrive('C', root_.string()));
    // DOS counts drives from 0 for A, so 2 is C.
    ASSERT_EQ(pc::setCurrentDrive(2), pc::kDosOk);
    ASSERT_EQ(pc::changeDir("C:\\WORK"), pc::kDosOk);
    pc::setFileMode(0);
    pc::setProgramPath((root_ / "BIN" / "QUILLBNK.EXE").string());
    trailerBuffer = ProgramTrailer{};
  }
  void TearDown() override {
    // The drive is unmapped before the directory behind it is deleted.
    pc::resetDos();
    trailerBuffer = ProgramTrailer{};
    std::error_code ignored;
    // With an error code given, a failed removal does not throw out of TearDown.
    fs::remove_all(root_, ignored);
  }

  void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT leaves only this helper: the calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(out.good()) << path;
  }

  // A program file of `bodySize` bytes with the pattern of each entry at its
  // offset (where it fits), followed by a trailer naming the two entries.
  void writeProgram(const fs::path& path, size_t bodySize, Embedded first, Embedded second) {
    std::string body = pattern(bodySize, 99);
    for (const Embedded& e : {first, second}) {
      // An entry outside the body, such as one at offset -5, still gets its place in the trailer;
      // only its bytes are left out.
      if (e.offset >= 0 && static_cast<size_t>(e.offset) + e.length <= bodySize) {
        // The entry's offset is the seed, so a test can expect pattern(length, offset) for what it
        // reads back.
        body.replace(static_cast<size_t>(e.offset), static_cast<size_t>(e.length),
                     pattern(static_cast<size_t>(e.length), e.offset));
      }
    }
    ProgramTrailer trailer;
    buildProgramTrailer(trailerEntry(first.name, first.offset, first.length),
                        trailerEntry(second.name, second.offset, second.length), trailer);
    // The trailer has to be the last thing in the file. Offsets count from the start of the file,
    // so appending it moves no entry.
    body.append(reinterpret_cast<const char*>(&trailer), sizeof trailer);
    writeFile(path, body);
  }
  void writeProgram(Embedded first, Embedded second = {"", -1, 0}) {
    writeProgram(programFile(), 30000, first, second);
  }

  fs::path programFile() const { return root_ / "BIN" / "QUILLBNK.EXE"; }
  fs::path work() const { return root_ / "WORK"; }
  fs::path net() const { return root_ / "NET"; }

  // Runs one search and reads the wanted bytes through the file it was given back, which proves
  // that offset and open file belong together. The file is closed again before returning, so that
  // a later call or a deletion meets no open one.
  Located locate(const std::string& name) {
    pc::ByteFile file;
    Located found;
    locateEmbeddedFile(file, String255(name), found.offset, found.length);
    int32_t size = 0;
    // Asking for the size serves as the test for an open file: it fails when the search opened
    // none.
    found.open = pc::fileSize(file, size) == pc::kDosOk;
    if (found.open && found.offset >= 0 && found.length > 0) {
      std::string bytes(static_cast<size_t>(found.length), '\0');
      uint32_t got = 0;
      EXPECT_EQ(pc::seekFile(file, found.offset), pc::kDosOk);
      EXPECT_EQ(pc::readFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), got),
                pc::kDosOk);
      // After a short read the string shrinks, so the comparison fails on the length instead of on
      // padding zeros.
      bytes.resize(got);
      found.bytes = bytes;
    }
    if (found.open) {
      EXPECT_EQ(pc::closeFile(file), pc::kDosOk);
    }
    return found;
  }

  static std::string signature() {
    // The signature has no end mark; its length is kept beside it.
    return std::string(trailerBuffer.signature, trailerBuffer.signatureLength);
  }

  fs::path root_;
};

TEST_F(LocatorTest, WithoutATrailerTheFileComesFromTheCurrentDirectory) {
  const struct {
    const char* what;
    std::string program;
  } cases[] = {
      {"zero bytes at the end", std::string(200, '\0')},
      {"shorter than a trailer", std::string(20, 'X')},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    // Without this the "EXTERNAL" left by the first case would keep the later program files from
    // being looked at.
    trailerBuffer = ProgramTrailer{};
    writeFile(programFile(), c.program);
    writeFile(work() / "DODERI.DVR", pattern(1500, 1));
    Located found = locate("DODERI.DVR");
    EXPECT_EQ(found.offset, 0) << c.what;
    EXPECT_EQ(found.length, 1500) << c.what;
    EXPECT_TRUE(found.open) << c.what;
    EXPECT_EQ(found.bytes, pattern(1500, 1)) << c.what;
    EXPECT_EQ(signature(), "EXTERNAL") << c.what;
  }
}

// A file of 20 bytes cannot hold the 53 of a trailer, so the buffer stays empty. That is what
// makes the next call look at the program file again and find the entry.
TEST_F(LocatorTest, UnreadTrailerIsReadOnceTheProgramFileHasOne) {
  writeFile(programFile(), std::string(20, 'X'));
  EXPECT_LT(locate("DODERI.DVR").offset, 0);
  EXPECT_EQ(trailerBuffer.signatureLength, 0);  // nothing was read from a short file

  writeProgram({"DODERI.DVR", 20000, 9000});
  Located found = locate("DODERI.DVR");
  EXPECT_EQ(found.offset, 20000);
  EXPECT_EQ(signature(), "Z.Q.V.N..W");
}

// The request loses its drive and directory and is put in upper case before it is compared, so
// C:\NET\doderi.dvr finds DODERI.DVR. The separate file in the current directory has another
// length and pattern and would show if it were taken.
TEST_F(LocatorTest, EmbeddedEntryIsFoundWhateverTheRequestsCase) {
  writeProgram({"DODERI.DVR", 20000, 9000});
  writeFile(work() / "DODERI.DVR", pattern(10, 2));  // never preferred
  for (const char* name :
       {"DODERI.DVR", "doderi.dvr", "DoDeRi.dVr", "C:\\NET\\doderi.dvr", "c:doderi.dvr"}) {
    Located found = locate(name);
    EXPECT_EQ(found.offset, 20000) << name;
    EXPECT_EQ(found.length, 9000) << name;
    EXPECT_TRUE(found.open) << name;
    EXPECT_EQ(found.bytes, pattern(9000, 20000)) << name;
  }
  EXPECT_EQ(signature(), "Z.Q.V.N..W");
}

// Only the request is put in upper case, so an entry stored in lower case is never matched. The
// first entry with the name decides: with offset -5 it gives back -5 and 77 without an open file,
// and the good second entry is not tried.
TEST_F(LocatorTest, EntriesAreComparedExactlyAndInOrder) {
  const struct {
    const char* what;
    Embedded first, second;
    int32_t offset, length;
  } cases[] = {
      {"lower-case entry", {"doderi.dvr", 100, 50}, {"", -1, 0}, -1, 0},
      {"same name twice", {"DODERI.DVR", 100, 50}, {"DODERI.DVR", 200, 60}, 100, 50},
      {"second entry", {"OTHER.DAT", 100, 50}, {"DODERI.DVR", 200, 60}, 200, 60},
      {"prefix only", {"DODERI.DV", 100, 50}, {"DODERI.DVRX", 200, 60}, -1, 0},
      {"negative offset", {"DODERI.DVR", -5, 77}, {"DODERI.DVR", 200, 60}, -5, 77},
      {"empty slots", {"", -1, 0}, {"", 0, 10}, -1, 0},
  };
  for (const auto& c : cases) {
    trailerBuffer = ProgramTrailer{};
    writeProgram(c.first, c.second);
    Located found = locate("doderi.dvr");
    EXPECT_EQ(found.offset, c.offset) << c.what;
    EXPECT_EQ(found.length, c.length) << c.what;
    EXPECT_EQ(found.open, c.offset >= 0) << c.what;
    if (c.offset >= 0) {
      EXPECT_EQ(found.bytes, pattern(static_cast<size_t>(c.length), c.offset)) << c.what;
    }
  }
}

TEST_F(LocatorTest, ASeparateFileIsTriedInItsDirectoryThenInTheCurrentOne) {
  // The two separate files differ in length and seed, 300 and 10 against 400 and 20, so the bytes
  // tell which was opened. When neither exists the program's trailer stays in the buffer, since
  // only a hit changes the signature to "EXTERNAL".
  const struct {
    const char* what;
    bool inNet, inWork;
    int seed;  // of the file expected, 0 for none
  } cases[] = {
      {"only in the directory", true, false, 10},
      {"in both", true, true, 10},
      {"only in the current directory", false, true, 20},
      {"nowhere", false, false, 0},
  };
  for (const auto& c : cases) {
    trailerBuffer = ProgramTrailer{};
    writeProgram({"OTHER.DAT", 100, 50});
    // Both files may remain from the case before.
    fs::remove(net() / "DODERI.DVR");
    fs::remove(work() / "DODERI.DVR");
    if (c.inNet) writeFile(net() / "DODERI.DVR", pattern(300, 10));
    if (c.inWork) writeFile(work() / "DODERI.DVR", pattern(400, 20));
    Located found = locate("c:\\net\\doderi.dvr");
    if (c.seed == 0) {
      EXPECT_EQ(found.offset, -1) << c.what;
      EXPECT_EQ(found.length, 0) << c.what;
      EXPECT_FALSE(found.open) << c.what;
      EXPECT_EQ(signature(), "Z.Q.V.N..W") << c.what;
    } else {
      EXPECT_EQ(found.offset, 0) << c.what;
      EXPECT_EQ(found.bytes, pattern(c.seed == 10 ? 300 : 400, c.seed)) << c.what;
      EXPECT_EQ(signature(), "EXTERNAL") << c.what;
    }
  }
}

TEST_F(LocatorTest, TheNameIsSplitAndCut) {
  // The directory goes first, so the dot in SUB.DIR does not count. The name is then split at its
  // first dot into at most 8 characters and an extension of at most 4 with the dot: a.b.cd becomes
  // A and .B.C, which together give A.B.C.
  const struct {
    const char* request;
    const char* entry;  // the lookup name the request must give
  } cases[] = {
      {"DODERIXYZAB.DVR", "DODERIXY.DVR"}, {"a.b.cd", "A.B.C"}, {"name.longext", "NAME.LON"},
      {"C:\\NET\\SUB.DIR\\file", "FILE"},  {"x:y", "Y"},
  };
  for (const auto& c : cases) {
    trailerBuffer = ProgramTrailer{};
    writeProgram({c.entry, 1000, 10});
    EXPECT_EQ(locate(c.request).offset, 1000) << c.request;
  }
  // Opened as a separate file under the cut name as well.
  trailerBuffer = ProgramTrailer{};
  writeProgram({"OTHER.DAT", 100, 50});
  writeFile(work() / "DODERIXY.DVR", pattern(30, 3));
  Located found = locate("doderixyzab.dvr");
  EXPECT_EQ(found.offset, 0);
  EXPECT_EQ(found.bytes, pattern(30, 3));
}

TEST_F(LocatorTest, AfterASeparateFileTheProgramFileIsNoLongerConsulted) {
  writeProgram({"DODERI.DVR", 20000, 9000});
  writeFile(work() / "OTHER.DAT", pattern(5, 4));
  EXPECT_EQ(locate("OTHER.DAT").offset, 0);
  EXPECT_EQ(signature(), "EXTERNAL");

  // The entry is still in the program file, but the search no longer looks there, so it misses
  // until a separate file exists.
  Located missed = locate("DODERI.DVR");
  EXPECT_EQ(missed.offset, -1);
  EXPECT_FALSE(missed.open);
  writeFile(work() / "DODERI.DVR", pattern(60, 5));
  Located separate = locate("DODERI.DVR");
  EXPECT_EQ(separate.offset, 0);
  EXPECT_EQ(separate.bytes, pattern(60, 5));
  EXPECT_EQ(signature(), "EXTERNAL");
}

TEST_F(LocatorTest, BelowVersionThreeTheProgramIsMaildeskExeInTheCurrentDirectory) {
  // Three program files with the same entry at 100, 200 and 300: the offset alone tells which was
  // read, and 300, in the root, must not turn up. DOS hands a program its own path only from
  // version 3 on, hence the fixed name below that.
  writeProgram({"DODERI.DVR", 100, 10});
  writeProgram(work() / "MAILDESK.EXE", 3000, {"DODERI.DVR", 200, 10}, {"", -1, 0});
  writeProgram(root_ / "MAILDESK.EXE", 3000, {"DODERI.DVR", 300, 10}, {"", -1, 0});
  const struct {
    uint8_t major;
    int32_t offset;
  } cases[] = {{2, 200}, {3, 100}, {5, 100}};
  for (const auto& c : cases) {
    trailerBuffer = ProgramTrailer{};
    pc::setDosVersion(c.major, 10);
    EXPECT_EQ(locate("DODERI.DVR").offset, c.offset) << int{c.major};
  }

  // Without MAILDESK.EXE only separate files are found.
  pc::setDosVersion(2, 10);
  fs::remove(work() / "MAILDESK.EXE");
  trailerBuffer = ProgramTrailer{};
  EXPECT_EQ(locate("DODERI.DVR").offset, -1);
  // No program file was there to read, so the buffer stays empty and a separate file can still be
  // found.
  EXPECT_EQ(trailerBuffer.signatureLength, 0);
  writeFile(work() / "DODERI.DVR", pattern(70, 6));
  EXPECT_EQ(locate("DODERI.DVR").bytes, pattern(70, 6));
}

TEST_F(LocatorTest, AHitNeedsTheProgramFileOpenNow) {
  writeProgram({"DODERI.DVR", 20000, 9000});
  EXPECT_EQ(locate("MISSING.DAT").offset, -1);
  EXPECT_EQ(signature(), "Z.Q.V.N..W");  // read, and kept

  // The kept trailer names the entry, but its bytes are in the file that is now gone. The hit is
  // dropped and the search goes on to separate files, where it first finds nothing.
  fs::remove(programFile());
  Located found = locate("DODERI.DVR");
  EXPECT_EQ(found.offset, -1);
  EXPECT_EQ(found.length, 0);
  EXPECT_FALSE(found.open);

  writeFile(work() / "DODERI.DVR", pattern(80, 7));
  found = locate("DODERI.DVR");
  EXPECT_EQ(found.offset, 0);
  EXPECT_EQ(found.bytes, pattern(80, 7));
}

}  // namespace
