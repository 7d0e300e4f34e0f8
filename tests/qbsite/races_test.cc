// What an attacker who can change the tree while qbsite runs gets: the
// tree is changed at the exact moment between qbsite's look and what it
// does next (its window hook), so each race is run every time, not by luck.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "tests/testing/crlf.h"
#include "tests/testing/temp_folder.h"
#include "tools/qbsite/import.h"
#include "tools/qbsite/retarget.h"
#include "tools/qbsite/testing.h"

namespace {

namespace fs = std::filesystem;

const qbsite::ImportOptions kQuietImport = {{"127.0.0.1", "70"}, {"", ""}, "", true};
using qbtest::crlf;
using qbtest::TempFolder;
using ::testing::HasSubstr;
using ::testing::Not;

// What the hook does, and at which moment and path.
struct Swap {
  std::string moment;
  std::string path;
  std::function<void()> change;
  int done = 0;
};
Swap* swap = nullptr;

void onWindow(std::string_view moment, std::string_view path) {
  if (swap == nullptr || moment != swap->moment || path != swap->path) return;
  swap->change();
  ++swap->done;
}

class RaceTest : public ::testing::Test {
 protected:
  void at(std::string moment, std::string path, std::function<void()> change) {
    swap_ = Swap{std::move(moment), std::move(path), std::move(change), 0};
    swap = &swap_;
    qbsite::setWindowHook(onWindow);
  }
  void TearDown() override {
    qbsite::setWindowHook(nullptr);
    swap = nullptr;
  }
  // Every file below `root` with its bytes, links as their targets.
  static std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      std::string rel = fs::relative(e.path(), root).generic_string();
      if (e.is_symlink()) {
        out[rel] = "-> " + fs::read_symlink(e.path()).string();
      } else if (e.is_regular_file()) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        out[rel] = s.str();
      }
    }
    return out;
  }
  Swap swap_;
};

// A link renamed over the menu between its reading and its writing is
// replaced by the new menu; the file it points at is not touched.
TEST_F(RaceTest, RetargetReplacesALinkSwappedOverTheMenu) {
  TempFolder site, outside;
  const std::string here = "\t127.0.0.1\t7070";
  site.write("INDEX.GOP", crlf({"0About\t0ABOUT.TXT" + here, "1Home\t1" + here}));
  site.write("ABOUT.TXT", crlf({"About"}));
  outside.write("PRECIOUS", "not the site's\n");
  at("retarget: menus read", "", [&] {
    fs::create_symlink(outside / "PRECIOUS", site / "LINK");
    fs::rename(site / "LINK", site / "INDEX.GOP");
  });
  ASSERT_TRUE(qbsite::openSite(site.path()));
  EXPECT_EQ(qbsite::retargetSite({"gopher.example", "70"}, true), 0);
  EXPECT_EQ(swap_.done, 1);
  EXPECT_EQ(outside.read("PRECIOUS"), "not the site's\n");
  EXPECT_FALSE(fs::is_symlink(site / "INDEX.GOP"));
  EXPECT_EQ(site.read("INDEX.GOP"),
            crlf({"0About\t0ABOUT.TXT\tgopher.example\t70", "1Home\t1\tgopher.example\t70"}));
  // Nothing half written is left beside it.
  EXPECT_EQ(snapshot(site.path()).size(), 2u);
}

// A file and a folder swapped for links to outside between the listing of
// their folder and their copy are left out; nothing outside SRC is read.
TEST_F(RaceTest, ImportLeavesOutLinksSwappedInDuringTheWalk) {
  TempFolder src, dest, outside;
  src.write("aaa.txt", "harmless\n");
  src.write("docs/note.txt", "a note\n");
  src.write("zzz.txt", "last\n");
  outside.write("passwd", "root:x:0:0:secret\n");
  outside.write("folder/secret.txt", "outside secret\n");
  at("import: folder listed", "", [&] {
    fs::remove(src / "aaa.txt");
    fs::create_symlink(outside / "passwd", src / "aaa.txt");
    fs::remove_all(src / "docs");
    fs::create_symlink(outside / "folder", src / "docs");
  });
  ::testing::internal::CaptureStderr();
  int code = qbsite::importSite(src.path(), dest / "site", kQuietImport);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(swap_.done, 1);
  EXPECT_EQ(code, 0) << err;
  EXPECT_THAT(err, HasSubstr("aaa.txt is a link: left out"));
  EXPECT_THAT(err, HasSubstr("docs is a link: left out"));
  std::map<std::string, std::string> copied = snapshot(dest / "site");
  for (const auto& [rel, bytes] : copied) {
    EXPECT_THAT(bytes, Not(HasSubstr("secret"))) << rel;
  }
  EXPECT_EQ(copied.count("ZZZ.TXT"), 1u);
  EXPECT_EQ(copied.count("AAA.TXT"), 0u);
  EXPECT_THAT(dest.read("site.IMPORT.MAP"), Not(HasSubstr("aaa.txt")));
  EXPECT_THAT(copied["INDEX.GOP"], Not(HasSubstr("docs")));
}

// A file swapped for a FIFO, or taken away, is left out too, without a
// hang and without stopping the import.
TEST_F(RaceTest, ImportLeavesOutFilesGoneOrChangedDuringTheWalk) {
  TempFolder src, dest;
  src.write("fifo.txt", "now a file\n");
  src.write("gone.txt", "soon gone\n");
  src.write("kept.txt", "kept\n");
  at("import: folder listed", "", [&] {
    fs::remove(src / "fifo.txt");
    ASSERT_EQ(::mkfifo((src / "fifo.txt").c_str(), 0644), 0);
    fs::remove(src / "gone.txt");
  });
  ::testing::internal::CaptureStderr();
  int code = qbsite::importSite(src.path(), dest / "site", kQuietImport);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0) << err;
  EXPECT_THAT(err, HasSubstr("fifo.txt is no longer a file: left out"));
  EXPECT_THAT(err, HasSubstr("gone.txt is gone: left out"));
  EXPECT_EQ(dest.read("site/KEPT.TXT"), "kept\r\n");
}

}  // namespace
