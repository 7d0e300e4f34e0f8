/*
 * Checks the search feature from its small parts up to a whole run. The first tests call text and
 * number functions with tables of cases: cutting out the program name, matching it against the
 * allow list, building the command line, reading the time limit, sizing the memory block. The
 * later ones call runSearch, which takes its input from the globals selector and searchWords,
 * checks the name against programList, starts the command interpreter and sends the output to the
 * client. Since these globals outlive a test, each test sets those it depends on before the call.
 */
#include "server/search.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "platform/system.h"
#include "platform/testing.h"
#include "server/server_globals.h"
#include "tests/server/server_fixture.h"
#include "tests/testing/crlf.h"
#include "tests/testing/process.h"
#include "tests/testing/temp_folder.h"

namespace {

// Fills the list directly, without GOPHPROG.DAT. The fresh ProgramList brings the count back to
// zero, so nothing stays allowed from an earlier test. There is no bounds check here: keep the
// lists well under the 32 entries that the loader stops at.
void setPrograms(std::initializer_list<const char*> names) {
  programList = ProgramList{};
  for (const char* n : names) programList.entries[programList.count++] = n;
}

// A leading blank ends the part at once, so " WAIS" gives an empty name and not WAIS.
TEST(ProgramPart, EndsAtFirstBlankOrTab) {
  struct Case {
    const char* selector;
    const char* part;
  } cases[] = {
      {"WAIS", "WAIS"},
      {"WAIS gopher server", "WAIS"},
      {"C:\\TOOLS\\WAIS.EXE -v", "C:\\TOOLS\\WAIS.EXE"},
      {"A\tB C", "A"},
      {" WAIS", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(programPart(c.selector).str(), c.part) << c.selector;
  }
}

// The extension begins at the first dot after the directory, not at the last: A.B.C splits into A
// and .B.C, which just fits the four characters.
TEST(SplitPath, DirectoryNameAndExtension) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  } cases[] = {
      {"C:\\TOOLS\\WAIS.EXE", "C:\\TOOLS\\", "WAIS", ".EXE"},
      {"C:\\WAIS", "C:\\", "WAIS", ""},
      {"C:\\WAISPLUSX", "C:\\", "WAISPLUS", ""},  // name cut to 8
      {"C:\\SEARCH\\", "C:\\SEARCH\\", "", ""},
      {"C:WAIS.BAT", "C:", "WAIS", ".BAT"},
      {"C:\\A.B\\NAME", "C:\\A.B\\", "NAME", ""},   // a dot in the directory is not the extension's
      {"C:\\X\\N.LONGER", "C:\\X\\", "N", ".LON"},  // extension cut to 4
      {"C:\\X\\A.B.C", "C:\\X\\", "A", ".B.C"},
      {"C:\\X\\.BAT", "C:\\X\\", "", ".BAT"},
      {"WAIS", "", "WAIS", ""},
  };
  for (const Case& c : cases) {
    // The outputs start as junk so that a part left unwritten shows up, such as the name and
    // extension of "C:\SEARCH\", which must come back empty.
    ShortString<67> dir = "junk";
    ShortString<8> name = "junk";
    ShortString<4> ext = "junk";
    splitPath(c.path, dir, name, ext);
    EXPECT_EQ(dir.str(), c.dir) << c.path;
    EXPECT_EQ(name.str(), c.name) << c.path;
    EXPECT_EQ(ext.str(), c.ext) << c.path;
  }
}

// The whole entry is compared, trailing text included, so the line "FIND  # x" does not allow
// FIND, and the shorter WAI does not match WAIS.
TEST(IsAllowedProgram, ExactMatchOnly) {
  setPrograms({"WAIS", "wais", "FIND  # x", "", "WAISPLUS"});
  struct Case {
    const char* name;
    bool allowed;
  } cases[] = {
      {"WAIS", true},     {"wais", true},  // compared as written; request names come in capitals
      {"Wais", false},    {"WAI", false}, {"FIND", false},
      {"WAISPLUS", true}, {"", false},  // an empty entry allows nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAllowedProgram(c.name), c.allowed) << '"' << c.name << '"';
  }
  setPrograms({});
  EXPECT_FALSE(isAllowedProgram("WAIS"));
}

// The characters <, > and | are dropped, not replaced by blanks, in the selector as well as in the
// words: "a>b|c<d >>x" becomes "abcd x". Other shell characters pass unchanged. The blank after
// the selector stays even when there are no words.
TEST(SearchCommandLine, SelectorBlankWordsWithoutRedirection) {
  struct Case {
    const char* selector;
    const char* words;
    const char* text;
  } cases[] = {
      {"WAIS", "gopher server", "/C WAIS gopher server"},
      {"C:\\TOOLS\\WAIS.EXE -v", "a b", "/C C:\\TOOLS\\WAIS.EXE -v a b"},
      {"WAIS", "", "/C WAIS "},
      {"WAIS", "a>b|c<d >>x", "/C WAIS abcd x"},
      {"WA>IS|x<y", "w", "/C WAISxy w"},
      {"WAIS", "; & && $(touch X) `touch Y` 'q' \"r\" \\",
       "/C WAIS ; & && $(touch X) `touch Y` 'q' \"r\" \\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(searchCommandLine(c.selector, c.words).str(), c.text)
        << c.selector << " / " << c.words;
  }
}

TEST(SearchCommandLine, CutTo126AfterRemoval) {
  std::string words(200, 'w');
  // The prefix "/C WAIS " takes 8 of the 126 characters, which leaves room for 118 of the 200
  // letters.
  auto text = searchCommandLine("WAIS", String255(words));
  EXPECT_EQ(text.str(), "/C WAIS " + std::string(126 - 8, 'w'));

  // Removed characters do not count against the limit.
  std::string padded = std::string(100, '>') + std::string(118, 'k');
  // Cutting before the removal would keep only 126 - 8 - 100 = 18 of the letters; all 118 survive
  // because the removal comes first.
  EXPECT_EQ(searchCommandLine("WAIS", String255(padded)).str(), "/C WAIS " + std::string(118, 'k'));
}

// Drive C on a folder of its own, current at its root.
class ProgramListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::resetMachine();
    pc::resetDos();
    ASSERT_FALSE(temp_.path().empty());
    folder_ = temp_.path();
    ASSERT_TRUE(pc::mapDrive('C', folder_));
    ASSERT_EQ(pc::setCurrentDrive(2), 0);
    pc::captureConsole(true);
    pc::clearCapturedConsole();
  }
  void TearDown() override { pc::captureConsole(false); }
  // Binary mode keeps CR, LF and the 1Ah mark as given. The temporary stream closes at the end of
  // the statement, so the bytes are in the file before loadProgramList reads it.
  void writeList(const std::string& bytes) {
    std::ofstream(folder_ + "/GOPHPROG.DAT", std::ios::binary) << bytes;
  }
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (int16_t i = 0; i < programList.count; ++i) out.push_back(programList.entries[i].str());
    return out;
  }

  qbtest::TempFolder temp_{"qbsearch"};
  std::string folder_;
};

// An empty line takes up an entry, and a last line without CR LF still counts. " LEAD" keeps its
// blank, which is why LEAD itself is refused.
TEST_F(ProgramListTest, FirstEightCharactersOfEachLineAsWritten) {
  writeList("WAIS\r\nwais\r\nWAIS  ; all words\r\nSEARCHER.BAT\r\n\r\n LEAD\r\nLAST");
  loadProgramList();
  EXPECT_EQ(entries(), (std::vector<std::string>{"WAIS", "wais", "WAIS  ; ", "SEARCHER", "",
                                                 " LEAD", "LAST"}));
  EXPECT_TRUE(isAllowedProgram("WAIS"));
  EXPECT_TRUE(isAllowedProgram("SEARCHER"));
  EXPECT_FALSE(isAllowedProgram("LEAD"));
  EXPECT_EQ(pc::capturedConsole().find("secure server mode"), std::string::npos);
}

TEST_F(ProgramListTest, StopsAfter32LinesAndAtEndOfFileMark) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "P" + std::to_string(i) + "\r\n";
  writeList(many);
  loadProgramList();
  ASSERT_EQ(programList.count, 32);
  EXPECT_EQ(programList.entries[31].str(), "P31");

  // The second load must replace the 32 entries, not add to them. The escape ends at 1a because T
  // is not a hex digit.
  writeList("ONE\r\nTWO\x1aTHREE\r\n");
  loadProgramList();
  EXPECT_EQ(entries(), (std::vector<std::string>{"ONE", "TWO"}));
}

TEST_F(ProgramListTest, MissingFileMeansSecureMode) {
  // An entry from before shows that a missing file empties the list; if it stayed, WAIS would
  // still be allowed.
  programList.entries[0] = "WAIS";
  programList.count = 1;
  loadProgramList();
  EXPECT_EQ(programList.count, 0);
  EXPECT_FALSE(isAllowedProgram("WAIS"));
  EXPECT_NE(pc::capturedConsole().find("GOPHPROG.DAT not found, secure server mode!"),
            std::string::npos)
      << pc::capturedConsole();
}

// A day at most: a longer or an unreadable setting is the default, never a
// run without end or one cut at a wrapped number.
TEST(SearchSeconds, WholeSecondsFromOneToADay) {
  // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, so a result of 30 shows that it was
  // rejected. Leading zeros are accepted, signs and blanks are not.
  struct Case {
    const char* setting;
    uint32_t seconds;
  } cases[] = {
      {"", 30},      {"1", 1},   {"45", 45},         {"86400", 86400}, {"86401", 30},
      {"99999", 30}, {"0", 30},  {"00001", 1},       {"-5", 30},       {"+5", 30},
      {" 5", 30},    {"5s", 30}, {"4294967297", 30},
  };
  for (const Case& c : cases) {
    pc::setEnv("QB_SEARCH_SECONDS", c.setting);
    EXPECT_EQ(searchSeconds(), c.seconds) << '"' << c.setting << '"';
  }
  pc::setEnv("QB_SEARCH_SECONDS", "");
}

// A paragraph is 16 bytes and the size counts from the prefix segment. Offset 17 reaches into a
// second paragraph, so the block grows from 0x1000 to 0x1002.
TEST(SetMemoryTop, BlockEndsAtTheParagraphCoveringTheAddress) {
  pc::resetDos();
  uint16_t base = pc::prefixSegment();
  struct Case {
    pc::FarPtr top;
    uint16_t paragraphs;
  } cases[] = {
      {{static_cast<uint16_t>(base + 0x1000), 0}, 0x1000},
      {{static_cast<uint16_t>(base + 0x1000), 1}, 0x1001},
      {{static_cast<uint16_t>(base + 0x1000), 16}, 0x1001},
      {{static_cast<uint16_t>(base + 0x1000), 17}, 0x1002},
      {pc::farFromLinear(0x9FFF0), static_cast<uint16_t>(0x9FFF - base)},
  };
  for (const Case& c : cases) {
    setMemoryTop(c.top);
    EXPECT_EQ(pc::memoryBlockParagraphs(), c.paragraphs)
        << std::hex << c.top.segment << ":" << c.top.offset;
  }
}

// runSearch in the process, with qbecho as WAIS in C:\GOPHER and the real
// command interpreter.
class RunSearchTest : public servertest::ServerTest {
 protected:
  // The base SetUp must come first: it creates GOPHER and maps drive C, where the copied program
  // goes. connectClient comes last and clears the recorded calls.
  void SetUp() override {
    ServerTest::SetUp();
    std::string wais = driveC / "GOPHER/WAIS.EXE";
    std::filesystem::copy_file(qbtest::binaryPath("qbecho"), wais);
    std::filesystem::permissions(wais, std::filesystem::perms::owner_all);
    pc::setEnv("COMSPEC", qbtest::binaryPath("qbshell"));
    setPrograms({"WAIS"});
    dosErrorCode = 0;
    ownAddress = IpAddress{127, 0, 0, 1};
    connectClient();
  }
  void TearDown() override {
    pc::setEnv("COMSPEC", "");
    ServerTest::TearDown();
  }
  void search(const char* program, const char* words) {
    selector = program;
    searchWords = words;
    runSearch();
  }
};

TEST_F(RunSearchTest, RunsWithMemoryAndVectorsLentAndServesTheResult) {
  search("WAIS", "gopher server");
  EXPECT_EQ(received(), qbtest::crlf({"WAIS", "gopher", "server", "."}));
  EXPECT_EQ(dosErrorCode, 0);
  // The interpreter could start only with the block shrunk to the heap's top.
  EXPECT_TRUE(pc::lastExecHadSystemVectors());
  // The vectors are lent for the run only: the child had the system's, and afterwards they are no
  // longer handed back.
  EXPECT_FALSE(pc::vectorsHandedBack());
  EXPECT_EQ(pc::memoryBlockParagraphs(), (pc::heapEnd() + 15) / 16 - pc::prefixSegment());
}

TEST_F(RunSearchTest, RefusedNameIsLoggedAndAnswered) {
  openLog();
  // Directory, extension and arguments are stripped before the check, so the log names just EVIL.
  search("C:\\TOOLS\\EVIL.EXE -v", "x");
  EXPECT_EQ(received(), qbtest::crlf({"3Execute Error", "."}));
  EXPECT_NE(logText().find("\"127.0.0.1\",\"EVIL not allowed to execute\""), std::string::npos);
}

// The host's command line ends at a NUL that the check reads past: such a
// search, and one with any control character in its program part, is
// refused before anything runs.
TEST_F(RunSearchTest, ControlCharactersAreRefusedLikeAnUnlistedName) {
  using namespace std::string_literals;
  // Strings with the s suffix keep their embedded NUL; a const char* field would end there and the
  // case would test nothing.
  struct Case {
    std::string selector;
    std::string words;
  } cases[] = {
      {"EVIL\0\\WAIS"s, "x"}, {"C:\\GOPHER\\EVIL\x01\\WAIS"s, "x"},
      {"WAIS\x1f"s, "x"},     {"C:\\GOPHER\\WAIS.EXE\x7f\x1b"s, "x"},
      {"WAIS"s, "x\0y"s},     {"WAIS x\0y"s, "z"},
  };
  for (const Case& c : cases) {
    // A connection for each case, with the earlier calls forgotten, so received() returns this
    // case's reply alone.
    connectClient();
    selector = String255(c.selector);
    searchWords = String255(c.words);
    runSearch();
    EXPECT_EQ(received(), qbtest::crlf({"3Execute Error", "."})) << c.selector;
    EXPECT_FALSE(std::filesystem::exists(driveC / "GOPHER/RESULTS.PDX")) << c.selector;
    tcpDispose(clientConnection);
  }
  // WAIS is on the list, so this line shows that the control characters caused the refusal, not
  // the name.
  EXPECT_NE(console().find("WAIS not allowed to execute"), std::string::npos);
}

TEST_F(RunSearchTest, ClientGoneAfterTheRunGetsNothing) {
  // Set after SetUp has connected, so the client is found gone only when runSearch looks at the
  // connection.
  fake->stateAnswer = kTcpLastAck;
  search("WAIS", "x");
  EXPECT_EQ(received(), "");
  EXPECT_NE(console().find("Client closed session"), std::string::npos);
}

TEST_F(RunSearchTest, InterpreterThatCannotStartLeavesTheCode) {
  // No such file exists on the drive, hence DOS error 2, file not found. The vectors must be taken
  // back on this path too.
  pc::setEnv("COMSPEC", driveC / "NOSHELL");
  search("WAIS", "x");
  EXPECT_EQ(received(), "");
  EXPECT_EQ(dosErrorCode, 2);
  EXPECT_EQ(console(), "\nDOS error #2\n");  // an empty line first
  EXPECT_FALSE(pc::vectorsHandedBack());
}

}  // namespace
