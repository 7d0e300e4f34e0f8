// A file replaced by a new version written beside it: the version read is
// what the permissions come from, and the name gets the new file whatever
// stands there by then.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "tests/platform/fixtures/dos_fixture.h"

namespace {

namespace fs = std::filesystem;

class DosReplace : public DosTree {
 protected:
  // Opens `path` for reading and replaces it with `bytes`; the result of
  // the step that failed, or of the commit.
  int16_t replace(const std::string& path, const std::string& bytes) {
    pc::setFileMode(0);
    pc::ByteFile f;
    int16_t rc = pc::openFile(f, path);
    if (rc != pc::kDosOk) return rc;
    pc::FileReplacement r;
    rc = pc::beginReplacement(r, path, f);
    if (rc == pc::kDosOk) {
      EXPECT_EQ(pc::writeText(r.file, bytes), pc::kDosOk);
      rc = pc::commitReplacement(r);
    }
    EXPECT_EQ(pc::closeFile(f), pc::kDosOk);
    return rc;
  }
  size_t entries(const std::string& rel) const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(host(rel))) ++n;
    return n;
  }
};

TEST_F(DosReplace, NewVersionKeepsThePermissionsAndLeavesNothingBeside) {
  put("c/menu.gop", "old\r\n");
  mode("c/menu.gop", 0640);
  EXPECT_EQ(replace("C:\\MENU.GOP", "new\r\n"), pc::kDosOk);
  EXPECT_EQ(get("c/menu.gop"), "new\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(host("c/menu.gop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries("c"), 1u);
}

TEST_F(DosReplace, ALinkSwappedInIsReplacedNotFollowed) {
  put("c/menu.gop", "old\r\n");
  put("outside.txt", "theirs\n");
  pc::setFileMode(0);
  pc::ByteFile f;
  ASSERT_EQ(pc::openFile(f, "C:\\MENU.GOP"), pc::kDosOk);
  fs::create_symlink(host("outside.txt"), host("c/link"));
  fs::rename(host("c/link"), host("c/menu.gop"));
  pc::FileReplacement r;
  ASSERT_EQ(pc::beginReplacement(r, "C:\\MENU.GOP", f), pc::kDosOk);
  ASSERT_EQ(pc::writeText(r.file, "new\r\n"), pc::kDosOk);
  EXPECT_EQ(pc::commitReplacement(r), pc::kDosOk);
  EXPECT_EQ(pc::closeFile(f), pc::kDosOk);
  EXPECT_EQ(get("outside.txt"), "theirs\n");
  EXPECT_FALSE(fs::is_symlink(host("c/menu.gop")));
  EXPECT_EQ(get("c/menu.gop"), "new\r\n");
}

TEST_F(DosReplace, ReadOnlyFilesAndAbandonedVersionsChangeNothing) {
  put("c/menu.gop", "old\r\n");
  mode("c/menu.gop", 0444);
  EXPECT_EQ(replace("C:\\MENU.GOP", "new\r\n"), pc::kDosAccessDenied);
  mode("c/menu.gop", 0644);
  pc::setFileMode(0);
  pc::ByteFile f;
  ASSERT_EQ(pc::openFile(f, "C:\\MENU.GOP"), pc::kDosOk);
  pc::FileReplacement r;
  ASSERT_EQ(pc::beginReplacement(r, "C:\\MENU.GOP", f), pc::kDosOk);
  ASSERT_EQ(pc::writeText(r.file, "half"), pc::kDosOk);
  pc::abandonReplacement(r);
  EXPECT_EQ(pc::closeFile(f), pc::kDosOk);
  EXPECT_EQ(get("c/menu.gop"), "old\r\n");
  EXPECT_EQ(entries("c"), 1u);
}

}  // namespace
