#include "server/search.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/system.h"

namespace {

void setPrograms(std::initializer_list<const char*> names) {
  programList = ProgramList{};
  for (const char* n : names) programList.entries[programList.count++] = n;
}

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
    ShortString<67> dir = "junk";
    ShortString<8> name = "junk";
    ShortString<4> ext = "junk";
    splitPath(c.path, dir, name, ext);
    EXPECT_EQ(dir.str(), c.dir) << c.path;
    EXPECT_EQ(name.str(), c.name) << c.path;
    EXPECT_EQ(ext.str(), c.ext) << c.path;
  }
}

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
  auto text = searchCommandLine("WAIS", String255(words));
  EXPECT_EQ(text.str(), "/C WAIS " + std::string(126 - 8, 'w'));

  // Removed characters do not count against the limit.
  std::string padded = std::string(100, '>') + std::string(118, 'k');
  EXPECT_EQ(searchCommandLine("WAIS", String255(padded)).str(), "/C WAIS " + std::string(118, 'k'));
}

// Drive C on a folder of its own, current at its root.
class ProgramListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::resetMachine();
    pc::resetDos();
    std::string pattern = (std::filesystem::temp_directory_path() / "qbsearch.XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    folder_ = buf.data();
    ASSERT_TRUE(pc::mapDrive('C', folder_));
    ASSERT_EQ(pc::setCurrentDrive(2), 0);
    pc::captureConsole(true);
    pc::clearCapturedConsole();
  }
  void TearDown() override {
    pc::captureConsole(false);
    std::filesystem::remove_all(folder_);
  }
  void writeList(const std::string& bytes) {
    std::ofstream(folder_ + "/GOPHPROG.DAT", std::ios::binary) << bytes;
  }
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (int16_t i = 0; i < programList.count; ++i) out.push_back(programList.entries[i].str());
    return out;
  }

  std::string folder_;
};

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

  writeList("ONE\r\nTWO\x1aTHREE\r\n");
  loadProgramList();
  EXPECT_EQ(entries(), (std::vector<std::string>{"ONE", "TWO"}));
}

TEST_F(ProgramListTest, MissingFileMeansSecureMode) {
  programList.entries[0] = "WAIS";
  programList.count = 1;
  loadProgramList();
  EXPECT_EQ(programList.count, 0);
  EXPECT_FALSE(isAllowedProgram("WAIS"));
  EXPECT_NE(pc::capturedConsole().find("GOPHPROG.DAT not found, secure server mode!"),
            std::string::npos)
      << pc::capturedConsole();
}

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

}  // namespace
