// The real server's log file: where it is, that no client can read it, and
// what a log that cannot be written does to the server.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/integration/server_site.h"
#include "tests/testing/crlf.h"
#include "tests/testing/loopback.h"
#include "tests/testing/process.h"
#include "tests/testing/temp_folder.h"

namespace {

using servertest::Site;

std::string missing(const std::string& path) {
  return qbtest::crlf({"Server: cannot find file " + path, "."});
}

// The log holds every client's requests; whatever path names it, a request
// for it gets the reply of a missing file.
TEST(ServerLog, TheLogIsNeverServed) {
  struct Case {
    std::string setting;  // QBANKLOG; empty: the default in the start directory
    std::vector<std::string> requests;
    std::vector<std::string> paths;
  } cases[] = {
      {"",
       {"0QBANKLOG.LOG", "0c:\\gopher\\qbanklog.log", "0SUB\\..\\QBANKLOG.LOG"},
       {"C:\\GOPHER\\QBANKLOG.LOG", "C:\\GOPHER\\QBANKLOG.LOG", "C:\\GOPHER\\QBANKLOG.LOG"}},
      {"L:\\SERVER.LOG",
       {"0L:\\SERVER.LOG", "0L:\\server.log"},
       {"L:\\SERVER.LOG", "L:\\SERVER.LOG"}},
  };
  for (const Case& c : cases) {
    Site site;
    qbtest::TempFolder logs;
    uint16_t port = qbtest::freePort();
    qbtest::Process p;
    auto options = site.options({std::to_string(port)});
    if (!c.setting.empty()) {
      options.env.push_back({"QBANKLOG", c.setting});
      options.env.push_back({"QB_DRIVE_L", logs.path()});
    }
    ASSERT_TRUE(p.start(options));
    ASSERT_TRUE(p.waitForOutput("Server started\n")) << p.out() << p.err();
    for (size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(qbtest::exchange(port, c.requests[i] + "\r\n").bytes, missing(c.paths[i]))
          << c.requests[i];
    }
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    std::string log = c.setting.empty() ? site.log() : logs.read("SERVER.LOG");
    EXPECT_NE(log.find(",\"0.0.0.0\",\"" + c.requests[0] + "\"\r\n"), std::string::npos) << log;
    EXPECT_EQ(site.root.exists("GOPHER/QBANKLOG.LOG"), c.setting.empty());
  }
}

// Nor through a menu: a menu file that is a link to the log or to a search
// result adds nothing to the menu; a result file is no document either.
TEST(ServerLog, NoMenuOrDocumentLeadsToTheLogOrAResult) {
  Site site;
  site.root.write("SEARCH/RESULTS.PDX", qbtest::crlf({"another client's results"}));
  site.root.write("GOPHER/M/OWN.GOP", qbtest::crlf({"iown"}));
  std::filesystem::create_symlink("../QBANKLOG.LOG", site.root / "GOPHER/M/INDEX.GOP");
  std::filesystem::create_symlink("../../SEARCH/RESULTS.PDX", site.root / "GOPHER/M/R.GOP");
  std::filesystem::create_symlink("../SEARCH/RESULTS.PDX", site.root / "GOPHER/RES.TXT");
  uint16_t port = qbtest::freePort();
  qbtest::Process p;
  ASSERT_TRUE(p.start(site.options({std::to_string(port)})));
  ASSERT_TRUE(p.waitForOutput("Server started\n")) << p.out() << p.err();
  EXPECT_EQ(qbtest::exchange(port, "1M\r\n").bytes, qbtest::crlf({"iown", "."}));
  EXPECT_NE(p.out().find("Cannot open file C:\\GOPHER\\M\\INDEX.GOP"), std::string::npos);
  EXPECT_EQ(qbtest::exchange(port, "0C:\\SEARCH\\RESULTS.PDX\r\n").bytes,
            missing("C:\\SEARCH\\RESULTS.PDX"));
  EXPECT_EQ(qbtest::exchange(port, "0RES.TXT\r\n").bytes, missing("C:\\GOPHER\\RES.TXT"));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

// A log that cannot take another line (here a file-size limit; a full disk
// alike) costs those lines, not the service: the server serves on, says so
// once, and once the log has room again its first line counts the loss.
TEST(ServerLog, AFullLogLosesLinesButNotTheService) {
  Site site;
  uint16_t port = qbtest::freePort();
  qbtest::Process p;
  auto options = site.options({std::to_string(port)});
  // A few KiB: the start lines fit, and a few requests.
  options.args.insert(options.args.begin(),
                      {"-c", "ulimit -f 2 && trap '' XFSZ && exec \"$0\" \"$@\"", options.program});
  options.program = "/bin/sh";
  ASSERT_TRUE(p.start(options));
  ASSERT_TRUE(p.waitForOutput("Server started\n")) << p.out() << p.err();
  std::string request = "9" + std::string(200, 'x') + "\r\n";
  for (int i = 0; i < 40 && p.err().find("log lines are lost") == std::string::npos; ++i) {
    qbtest::exchange(port, request, 5000);
  }
  const std::string said =
      "log file: File too large: log lines are lost until it can be written again\n";
  EXPECT_NE(p.err().find(said), std::string::npos) << p.err();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(qbtest::exchange(port, "1\r\n").bytes, servertest::kMenu + ".\r\n");
  }
  EXPECT_EQ(p.err().find(said), p.err().rfind(said)) << "said once: " << p.err();

  std::filesystem::resize_file(site.root / "GOPHER/QBANKLOG.LOG", 0);  // room again
  EXPECT_EQ(qbtest::exchange(port, "1\r\n").bytes, servertest::kMenu + ".\r\n");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
  std::string log = site.log();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(log, m,
                       std::regex("\\d{8},\\d{6},\"127\\.0\\.0\\.1\",\"(\\d+) log lines lost: "
                                  "File too large\"\r\n\\d{8},\\d{6},\"0\\.0\\.0\\.0\",\"1\"\r\n"
                                  "\\d{8},\\d{6},\"127\\.0\\.0\\.1\",\"Server stopped\"\r\n")))
      << log;
  EXPECT_GE(std::stoi(m[1]), 4) << "the line that did not fit and three requests for the menu";
}

}  // namespace
