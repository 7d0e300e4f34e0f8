#include "server/search.h"

#include <gtest/gtest.h>

#include <string>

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
      {"C:\\A.B\\NAME", "C:\\A.B\\", "NAME", ""},  // a dot in the directory is not the extension's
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
      {"WAIS", true},    {"wais", true},   // compared as written; request names come in capitals
      {"Wais", false},   {"WAI", false},   {"FIND", false},
      {"WAISPLUS", true}, {"", false},     // an empty entry allows nothing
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
      {"WAIS", "; & && $(touch X) `touch Y` 'q' \"r\" \\", "/C WAIS ; & && $(touch X) `touch Y` 'q' \"r\" \\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(searchCommandLine(c.selector, c.words).str(), c.text) << c.selector << " / " << c.words;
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

}  // namespace
