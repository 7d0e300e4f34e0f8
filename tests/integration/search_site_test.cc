// The example site's search, qbfind, run by the real server on a copy of
// the site: ranked hits with their context, a hostile request taken as
// words, a changed document found at the next search, and nothing written
// anywhere but the results folder and the index.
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

TEST(ExampleSite, QbfindAnswersRankedHitsFromTheTreeAsItIs) {
  qbtest::TempFolder site, state, tmp;
  ASSERT_FALSE(site.path().empty());
  fs::copy(std::string(QB_SOURCE_DIR) + "/examples/site", site.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // Leftovers of a local run of the site must not stand in for this one's.
  fs::remove(site / "QBANKLOG.LOG");
  std::set<std::string> before = filesBelow(site.path());

  uint16_t port = qbtest::freePort();
  qbtest::Process server;
  // No index yet: the first search builds it. Drive Q: is a folder the
  // server makes in TMPDIR.
  ASSERT_TRUE(qbtest::startServing(
      server, qbtest::serverOptions(site.path(), {std::to_string(port)},
                                    {{"QB_INDEX", state / "SITE.IDX"}, {"TMPDIR", tmp.path()}})))
      << server.out() << server.err();

  auto search = [&](const std::string& words) {
    qbtest::Reply r = qbtest::exchange(port, "7Q:\\QBFIND\t" + words + "\r\n");
    EXPECT_TRUE(r.closed) << words;
    return r.bytes;
  };
  EXPECT_EQ(search("gopher SERVER"),
            crlf({"0The Gopher protocol in brief\t0DOCS\\GOPHER.TXT\t127.0.0.1\t7070",
                  "iThe Gopher protocol in brief A client connects, sends one line and reads "
                  "until the server...\t\terror.host\t1",
                  "0About Quillbank\t0DOCS\\ABOUT.TXT\t127.0.0.1\t7070",
                  "iAbout Quillbank Quillbank is a Gopher server for a small DOS machine. It "
                  "serves one client...\t\terror.host\t1",
                  "."}));
  EXPECT_EQ(search("gopher;touch PWN1 $(touch PWN2) `touch PWN3` >PWN4 \"NEAR\" -x col:y"),
            crlf({"3No document holds every search word\t\terror.host\t1", "."}));

  site.write("DOCS/NOTES/OPLOG.TXT", "Operator's log\r\n\r\nThe marmalade shipment came.\r\n");
  EXPECT_EQ(search("MARMALADE"),
            crlf({"0Operator's log\t0DOCS\\NOTES\\OPLOG.TXT\t127.0.0.1\t7070",
                  "iOperator's log The marmalade shipment came.\t\terror.host\t1", "."}));
  server.pressKey();
  EXPECT_EQ(server.wait(), 0);

  std::set<std::string> after = filesBelow(site.path());
  after.erase("QBANKLOG.LOG");
  EXPECT_EQ(after, before);
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "the server's results folder goes with it";
  for (const char* pwned : {"PWN1", "PWN2", "PWN3", "PWN4"}) EXPECT_FALSE(site.exists(pwned));
}

// Without QB_DRIVE_Q, each server, and so each process of a service that
// starts one per connection, makes a results folder of its own.
TEST(ExampleSite, EveryServerHasAResultsFolderOfItsOwn) {
  qbtest::TempFolder site, state, tmp;
  fs::copy(std::string(QB_SOURCE_DIR) + "/examples/site", site.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove(site / "QBANKLOG.LOG");
  qbtest::Process servers[2];
  uint16_t ports[2] = {qbtest::freePort(), 0};
  for (int i = 0; i < 2; ++i) {
    if (i == 1) {
      do ports[1] = qbtest::freePort();
      while (ports[1] == ports[0]);
    }
    ASSERT_TRUE(qbtest::startServing(
        servers[i],
        qbtest::serverOptions(site.path(), {std::to_string(ports[i])},
                              {{"QB_INDEX", state / "SITE.IDX"}, {"TMPDIR", tmp.path()}})))
        << servers[i].err();
  }
  std::set<std::string> folders;
  for (const auto& e : fs::directory_iterator(tmp.path())) folders.insert(e.path().string());
  EXPECT_EQ(folders.size(), 2u);
  for (uint16_t port : ports) {
    qbtest::Reply r = qbtest::exchange(port, "7Q:\\QBFIND\toperator\r\n");
    EXPECT_EQ(r.bytes.substr(0, r.bytes.find('\t')), "0Operator's log");
  }
  for (const std::string& f : folders) EXPECT_TRUE(fs::exists(f + "/RESULTS.PDX")) << f;
  for (qbtest::Process& s : servers) {
    s.pressKey();
    EXPECT_EQ(s.wait(), 0);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
