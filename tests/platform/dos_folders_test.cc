// Kept folder views: read once while a folder is unchanged, read again at
// once after any change, however soon it follows the last.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/testing.h"
#include "tests/platform/fixtures/dos_fixture.h"

namespace {

class DosFolders : public DosTree {
 protected:
  void TearDown() override {
    pc::useFolderWatches(true);
    DosTree::TearDown();
  }
  // The names findFirst reports for a pattern, in order.
  static std::string listed(const std::string& pattern) {
    std::string names;
    pc::SearchRec rec;
    for (int16_t rc = pc::findFirst(pattern, pc::kAttrArchive, rec); rc == 0;
         rc = pc::findNext(rec)) {
      names += rec.name + " ";
    }
    return names;
  }
  void everyChangeIsSeenAtOnce();
  static bool opens(const std::string& path) {
    pc::TextFile text;
    if (pc::openText(text, path) != 0) return false;
    EXPECT_EQ(pc::closeText(text), 0);
    return true;
  }
};

TEST_F(DosFolders, AnUnchangedFolderIsReadOnce) {
  for (int i = 0; i < 50; ++i) put("c/BIG/F" + std::to_string(i) + ".TXT", "x");
  put("c/BIG/INDEX.GOP", "menu");
  put("c/BIG/small.txt", "s");
  // A name written in capitals on the host is found without reading its
  // folder; any other needs the folder's names.
  uint64_t unread = pc::folderReads();
  EXPECT_TRUE(opens("BIG\\F7.TXT"));
  EXPECT_EQ(pc::folderReads(), unread);
  EXPECT_TRUE(opens("BIG\\SMALL.TXT"));
  EXPECT_EQ(pc::folderReads(), unread + 1);

  ASSERT_EQ(listed("BIG\\*.GOP"), "INDEX.GOP ");
  uint64_t before = pc::folderReads();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(listed("BIG\\*.GOP"), "INDEX.GOP ");
    EXPECT_TRUE(opens("BIG\\F" + std::to_string(i) + ".TXT"));
  }
  EXPECT_EQ(pc::folderReads(), before);

  put("c/BIG/MORE.GOP", "menu");
  EXPECT_EQ(listed("BIG\\*.GOP"), "INDEX.GOP MORE.GOP ");
  EXPECT_EQ(pc::folderReads(), before + 1);  // only the folder that changed
}

// Each change comes right after the last lookup, within one timestamp tick
// where the host's clock is coarse.
void DosFolders::everyChangeIsSeenAtOnce() {
  put("c/m/A.GOP", "a");
  put("c/m/B.TXT", "b");
  dir("c/m/sub");
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* all;  // listed by M\*.*
  } steps[] = {
      {"add", [&] { put("c/m/C.GOP", "c"); }, "A.GOP B.TXT C.GOP "},
      {"remove", [&] { ASSERT_EQ(unlink(host("c/m/A.GOP").c_str()), 0); }, "B.TXT C.GOP "},
      {"rename",
       [&] { ASSERT_EQ(rename(host("c/m/B.TXT").c_str(), host("c/m/0.TXT").c_str()), 0); },
       "0.TXT C.GOP "},
      {"case variant", [&] { put("c/m/c.gop", "small"); }, "0.TXT C.GOP "},
      {"capitals go", [&] { ASSERT_EQ(unlink(host("c/m/C.GOP").c_str()), 0); }, "0.TXT C.GOP "},
      {"system", [&] { mode("c/m/c.gop", 01644); }, "0.TXT "},
      {"ordinary again", [&] { mode("c/m/c.gop", 0644); }, "0.TXT C.GOP "},
      {"into a folder",
       [&] { ASSERT_EQ(rename(host("c/m/0.TXT").c_str(), host("c/m/sub/0.TXT").c_str()), 0); },
       "C.GOP "},
      {"link in", [&] { ASSERT_EQ(symlink("sub/0.TXT", host("c/m/L.TXT").c_str()), 0); },
       "C.GOP L.TXT "},
      {"folder replaced",
       [&] {
         ASSERT_EQ(rename(host("c/m").c_str(), host("c/old").c_str()), 0);
         put("c/m/NEW.TXT", "new");
       },
       "NEW.TXT "},
  };
  ASSERT_EQ(listed("M\\*.*"), "A.GOP B.TXT ");
  for (const Step& s : steps) {
    s.change();
    // A child after fork looks too; the parent must still see every change.
    pid_t child = fork();
    if (child == 0) _exit(listed("M\\*.*").empty() ? 1 : 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0) << s.what;
    EXPECT_EQ(listed("M\\*.*"), s.all) << s.what;
  }
  EXPECT_TRUE(opens("M\\NEW.TXT"));
  EXPECT_TRUE(opens("OLD\\L.TXT"));
  EXPECT_FALSE(opens("M\\L.TXT"));
}

TEST_F(DosFolders, EveryChangeIsSeenAtOnce) { everyChangeIsSeenAtOnce(); }

// Where no watch can be set, a folder changed within the last seconds is
// read on every lookup, so that a change in the same tick is not missed.
TEST_F(DosFolders, WithoutWatchesARecentFolderIsReadEachTime) {
  pc::useFolderWatches(false);
  put("c/new/A.TXT", "a");
  ASSERT_EQ(listed("NEW\\*.*"), "A.TXT ");
  uint64_t before = pc::folderReads();
  EXPECT_EQ(listed("NEW\\*.*"), "A.TXT ");
  EXPECT_GT(pc::folderReads(), before);
  everyChangeIsSeenAtOnce();
}

}  // namespace
