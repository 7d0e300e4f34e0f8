/*
 * Checks how DOS-style searches by pattern and attribute mask see a small tree built on the host.
 * The fixture fills c/menu with names in both cases, files of different modes, a subdirectory and
 * a name DOS cannot hold; all() then drains a search into a list for comparison. The current
 * directory is shared state that changeDir moves, so the same entries are reached by relative
 * pattern, by rooted pattern, or by bare name after a change of directory.
 */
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
    // Two bytes, the size that EntriesCarryAttributesAndSize expects of RO.GOP.
    put("c/menu/ro.gop", "ro");
    put("c/menu/sys.gop", "s");
    // The stem has nine characters, one more than a DOS name allows, so the entry must be missing
    // from every expected list.
    put("c/menu/long_name.gop", "not 8.3");
    put("c/menu/note.txt", "other pattern");
    dir("c/menu/sub.gop");
    mode("c/menu/ro.gop", 0444);
    // The sticky bit (01000) on top of 0644 stands for the system attribute: SYS.GOP is expected
    // only when the mask has kAttrSystem.
    mode("c/menu/sys.gop", 01644);
  }

  std::vector<std::string> all(const std::string& pattern, uint8_t attributes) {
    std::vector<std::string> names;
    pc::SearchRec rec;
    int16_t rc = pc::findFirst(pattern, attributes, rec);
    // A search that never ends is cut off after 100 entries; rc is then still 0 and the check
    // after the loop fails.
    for (int guard = 0; rc == 0 && guard < 100; ++guard) {
      names.push_back(rec.name);
      rc = pc::findNext(rec);
    }
    EXPECT_EQ(rc, pc::kDosNoMoreFiles) << pattern;
    EXPECT_EQ(pc::findNext(rec), pc::kDosNoMoreFiles);
    return names;
  }
};

// The host keeps no creation order, so a listing comes in DOS-name order.
TEST_F(DosSearch, ArchiveFindsOrdinaryFilesInNameOrder) {
  EXPECT_EQ(all("MENU\\*.GOP", pc::kAttrArchive),
            (std::vector<std::string>{"A.GOP", "B.GOP", "RO.GOP"}));
}

TEST_F(DosSearch, SystemAndDirectoriesOnlyWhenAsked) {
  struct Case {
    uint8_t attributes;
    std::set<std::string> names;
  } cases[] = {
      {0, {"A.GOP", "B.GOP", "RO.GOP"}},
      {pc::kAttrHidden, {"A.GOP", "B.GOP", "RO.GOP"}},
      {pc::kAttrSystem, {"A.GOP", "B.GOP", "RO.GOP", "SYS.GOP"}},
      {pc::kAttrDirectory, {"A.GOP", "B.GOP", "RO.GOP", "SUB.GOP"}},
      {pc::kAttrHidden | pc::kAttrSystem | pc::kAttrDirectory,
       {"A.GOP", "B.GOP", "RO.GOP", "SYS.GOP", "SUB.GOP"}},
  };
  for (const Case& c : cases) {
    // Compared as sets because only membership matters here; the order has its own test above.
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
  // The current directory is now the empty SUB.GOP, and the mask 0xFF asks for every attribute, so
  // an empty result can only come from the pattern.
  for (const char* nothing : {"", "C:", "\\MENU\\", "..", "."}) {
    EXPECT_EQ(pc::findFirst(nothing, 0xFF, rec), pc::kDosNoMoreFiles) << nothing;
  }
}

// What the server's user cannot read does not exist for it, whatever the
// search asks for: a menu lists it nowhere and no service opens it.
TEST_F(DosSearch, UnreadableEntriesDoNotExist) {
  put("c/menu/locked.gop", "l");
  // Write permission only: the entry is there on the host, but its owner cannot read it.
  mode("c/menu/locked.gop", 0200);
  put("c/shut/in.gop", "i");
  // The directory may be entered but not listed by its owner, and changeDir must still treat it as
  // missing.
  mode("c/shut", 0311);
  // Permission bits do not hold root back, so the checks run as an ordinary user. They are folded
  // into one bool, and after the first failure the && skips the remaining pc calls on those lines.
  EXPECT_TRUE(asOrdinaryUser([this] {
    bool ok = all("MENU\\*.GOP", 0xFF) ==
              std::vector<std::string>{"A.GOP", "B.GOP", "RO.GOP", "SUB.GOP", "SYS.GOP"};
    pc::TextFile text;
    ok = ok && pc::openText(text, "MENU\\LOCKED.GOP") == pc::kDosFileNotFound;
    pc::setFileMode(1);
    pc::ByteFile bytes;
    ok = ok && pc::openFile(bytes, "MENU\\LOCKED.GOP") == pc::kDosFileNotFound;
    pc::SearchRec rec;
    ok = ok && pc::findFirst("*.*", 0xFF, rec) == 0 && rec.name == "MENU" &&
         pc::findNext(rec) == pc::kDosNoMoreFiles;
    ok = ok && pc::changeDir("SHUT") == pc::kDosPathNotFound;
    return ok;
  }));
}

}  // namespace
