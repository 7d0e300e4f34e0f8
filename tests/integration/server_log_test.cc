// The real server's log file: where it is, that no client can read it, and
// what a log that cannot be written does to the server.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/integration/harness.h"
#include "tests/integration/server_site.h"

namespace {

using servertest::Site;

std::string missing(const std::string& path) {
  return harness::crlf({"Server: cannot find file " + path, "."});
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
    harness::TempDir logs;
    uint16_t port = harness::freePort();
    harness::Process p;
    auto options = site.options({std::to_string(port)});
    if (!c.setting.empty()) {
      options.env.push_back({"QBANKLOG", c.setting});
      options.env.push_back({"QB_DRIVE_L", logs.path()});
    }
    ASSERT_TRUE(p.start(options));
    ASSERT_TRUE(p.waitForOutput("Server started\n")) << p.out() << p.err();
    for (size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(harness::exchange(port, c.requests[i] + "\r\n").bytes, missing(c.paths[i]))
          << c.requests[i];
    }
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    std::string log = c.setting.empty() ? site.log() : logs.read("SERVER.LOG");
    EXPECT_NE(log.find(",\"0.0.0.0\",\"" + c.requests[0] + "\"\r\n"), std::string::npos) << log;
    EXPECT_EQ(site.root.exists("GOPHER/QBANKLOG.LOG"), c.setting.empty());
  }
}

// A log that cannot take another line (here a file-size limit; a full disk
// alike) stops the server with status 1 and the host's reason.
TEST(ServerLog, ALogThatCannotBeWrittenStopsTheServer) {
  Site site;
  uint16_t port = harness::freePort();
  harness::Process p;
  auto options = site.options({std::to_string(port)});
  // A few KiB: the start lines fit, and a few requests.
  options.args.insert(options.args.begin(),
                      {"-c", "ulimit -f 2 && trap '' XFSZ && exec \"$0\" \"$@\"", options.program});
  options.program = "/bin/sh";
  ASSERT_TRUE(p.start(options));
  ASSERT_TRUE(p.waitForOutput("Server started\n")) << p.out() << p.err();
  std::string request = "9" + std::string(200, 'x') + "\r\n";
  for (int i = 0; i < 20 && p.out().find("Server stopped") == std::string::npos; ++i) {
    harness::exchange(port, request, 5000);
  }
  EXPECT_EQ(p.wait(), 1);
  EXPECT_TRUE(p.err().ends_with("log file: File too large\n")) << p.err();
  EXPECT_TRUE(p.out().ends_with(" Server stopped\n")) << p.out();
}

}  // namespace
