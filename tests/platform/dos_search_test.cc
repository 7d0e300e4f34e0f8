#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_names.h"
#include "tests/platform/fixtures/dos_fixture.h"

namespace {

class DosSearch : public DosTree {
 protected:
  void SetUp() override {
    DosTree::SetUp();
    put("c/menu/b.gop", "b");
    put("c/menu/A.GOP", "a");
    put("c/menu/ro.gop", "ro");
    put("c/menu/hidden.gop", "h");
    put("c/menu/sys.gop", "s");
    put("c/menu/long_name.gop", "not 8.3");
    put("c/menu/note.txt", "other pattern");
    dir("c/menu/sub.gop");
    mode("c/menu/ro.gop", 0444);
    mode("c/menu/hidden.gop", 0200);
    mode("c/menu/sys.gop", 01644);
  }

  std::vector<std::string> all(const std::string& pattern, uint8_t attributes) {
    std::vector<std::string> names;
    pc::SearchRec rec;
    int16_t rc = pc::findFirst(pattern, attributes, rec);
    for (int guard = 0; rc == 0 && guard < 100; ++guard) {
      names.push_back(rec.name);
      rc = pc::findNext(rec);
    }
    EXPECT_EQ(rc, pc::kDosNoMoreFiles) << pattern;
    EXPECT_EQ(pc::findNext(rec), pc::kDosNoMoreFiles);
    return names;
  }

  // The host directory's own order, as DOS names.
  std::vector<std::string> hostOrder(const std::string& rel) {
    std::vector<std::string> names;
    DIR* d = opendir(host(rel).c_str());
    while (dirent* e = readdir(d)) names.push_back(pc::dosfs::dosNameOf(e->d_name));
    closedir(d);
    return names;
  }
};

TEST_F(DosSearch, ArchiveFindsOrdinaryFilesInHostOrder) {
  std::vector<std::string> expected;
  for (const std::string& n : hostOrder("c/menu")) {
    if (n == "A.GOP" || n == "B.GOP" || n == "RO.GOP") expected.push_back(n);
  }
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(all("MENU\\*.GOP", pc::kAttrArchive), expected);
}

TEST_F(DosSearch, HiddenSystemAndDirectoriesOnlyWhenAsked) {
  struct Case {
    uint8_t attributes;
    std::set<std::string> names;
  } cases[] = {
      {0, {"A.GOP", "B.GOP", "RO.GOP"}},
      {pc::kAttrHidden, {"A.GOP", "B.GOP", "RO.GOP", "HIDDEN.GOP"}},
      {pc::kAttrSystem, {"A.GOP", "B.GOP", "RO.GOP", "SYS.GOP"}},
      {pc::kAttrDirectory, {"A.GOP", "B.GOP", "RO.GOP", "SUB.GOP"}},
      {pc::kAttrHidden | pc::kAttrSystem | pc::kAttrDirectory,
       {"A.GOP", "B.GOP", "RO.GOP", "HIDDEN.GOP", "SYS.GOP", "SUB.GOP"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found = all("\\MENU\\*.GOP", c.attributes);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), c.names) << int(c.attributes);
  }
}

TEST_F(DosSearch, EntriesCarryAttributesAndSize) {
  ASSERT_EQ(pc::changeDir("MENU"), 0);
  pc::SearchRec rec;
  ASSERT_EQ(pc::findFirst("RO.GOP", pc::kAttrArchive, rec), 0);
  EXPECT_EQ(rec.name, "RO.GOP");
  EXPECT_EQ(rec.attr, pc::kAttrArchive | pc::kAttrReadOnly);
  EXPECT_EQ(rec.size, 2);
  ASSERT_EQ(pc::findFirst("*.*", pc::kAttrDirectory, rec), 0);
  EXPECT_EQ(all("SUB.GOP", pc::kAttrDirectory), std::vector<std::string>{"SUB.GOP"});
  EXPECT_EQ(all("NOTE.*", 0), std::vector<std::string>{"NOTE.TXT"});
}

TEST_F(DosSearch, MissingDirectoryAndNoMatch) {
  pc::SearchRec rec;
  EXPECT_EQ(pc::findFirst("NOWHERE\\*.GOP", pc::kAttrArchive, rec), pc::kDosPathNotFound);
  EXPECT_EQ(pc::findFirst("MENU\\*.XYZ", pc::kAttrArchive, rec), pc::kDosNoMoreFiles);
  EXPECT_EQ(pc::findFirst("Q:*.GOP", pc::kAttrArchive, rec), pc::kDosInvalidDrive);
  EXPECT_EQ(pc::findFirst("..\\..\\*.*", pc::kAttrDirectory, rec), 0);  // the root's
  EXPECT_EQ(rec.name, "MENU");
  ASSERT_EQ(pc::changeDir("MENU\\SUB.GOP"), 0);
  for (const char* nothing : {"", "C:", "\\MENU\\", "..", "."}) {
    EXPECT_EQ(pc::findFirst(nothing, 0xFF, rec), pc::kDosNoMoreFiles) << nothing;
  }
}

}  // namespace
