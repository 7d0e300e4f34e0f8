// The example site's search program, run by the real server on a copy of
// the site.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/testing/crlf.h"
#include "tests/testing/loopback.h"
#include "tests/testing/process.h"
#include "tests/testing/server.h"
#include "tests/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qbtest::crlf;

std::set<std::string> filesBelow(const std::string& root) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
  }
  return out;
}

TEST(ExampleSite, FindListsTheDocumentsHoldingEveryWord) {
  qbtest::TempFolder site;
  ASSERT_FALSE(site.path().empty());
  fs::copy(std::string(QB_SOURCE_DIR) + "/examples/site", site.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::permissions(site / "SEARCH/FIND.BAT", fs::perms::owner_all);
  // Leftovers of a local run of the site must not stand in for this one's.
  fs::remove(site / "QBANKLOG.LOG");
  fs::remove(site / "SEARCH/RESULTS.PDX");
  std::set<std::string> before = filesBelow(site.path());

  uint16_t port = qbtest::freePort();
  qbtest::Process server;
  ASSERT_TRUE(
      qbtest::startServing(server, qbtest::serverOptions(site.path(), {std::to_string(port)})))
      << server.out() << server.err();

  struct Case {
    const char* words;
    std::string reply;
  } cases[] = {
      {"gopher SERVER",
       crlf({"0About Quillbank\t0C:\\DOCS\\ABOUT.TXT\t127.0.0.1\t7070",
             "0The Gopher protocol in brief\t0C:\\DOCS\\GOPHER.TXT\t127.0.0.1\t7070", "."})},
      {"operator", crlf({"0Operator's log\t0C:\\DOCS\\NOTES\\OPLOG.TXT\t127.0.0.1\t7070", "."})},
      {"gopher;touch PWN1 $(touch PWN2) `touch PWN3` >PWN4",
       crlf({"3No document holds every search word\t\terror.host\t1", "."})},
  };
  for (const Case& c : cases) {
    qbtest::Reply r =
        qbtest::exchange(port, std::string("7C:\\SEARCH\\FIND.BAT\t") + c.words + "\r\n");
    EXPECT_TRUE(r.closed) << c.words;
    EXPECT_EQ(r.bytes, c.reply) << c.words;
  }
  server.pressKey();
  EXPECT_EQ(server.wait(), 0);

  std::set<std::string> after = filesBelow(site.path());
  after.erase("QBANKLOG.LOG");
  after.erase("SEARCH/RESULTS.PDX");
  EXPECT_EQ(after, before);
}

}  // namespace
