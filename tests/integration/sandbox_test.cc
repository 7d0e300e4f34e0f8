// The server's sandbox seen from outside: a search program run by the real
// server tries what a confined one must not do, and a server built with a
// resolver that follows links out of its drive is held back all the same.
// Each case is also run with QB_SANDBOX=off, to show that what fails under
// the sandbox fails because of it.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/testing/crlf.h"
#include "tests/testing/loopback.h"
#include "tests/testing/process.h"
#include "tests/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qbtest::crlf;

// The Landlock version of this kernel; 0 without.
int landlockVersion() {
  long v = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  return v > 0 ? static_cast<int>(v) : 0;
}

// Drive C is a temporary folder; the server starts in C:\GOPHER, whose
// SEARCH folder holds the probe.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    dir_.write("GOPHER/GOPHPROG.DAT", "PROBE\r\n");
    dir_.write("GOPHER/INDEX.GOP", crlf({"iThe start menu"}));
    fs::path probe = fs::path(dir_.path()) / "GOPHER/SEARCH/PROBE.EXE";
    fs::create_directories(probe.parent_path());
    fs::copy_file(qbtest::binaryPath("qbprobe"), probe);
    fs::permissions(probe, fs::perms::owner_all);
    fs::create_directories(probe.parent_path().parent_path() / "OTHER");
    fs::copy_file(probe, probe.parent_path().parent_path() / "OTHER/PROBE.EXE");
  }

  void start(const std::string& sandbox, const std::string& program = "quillbank") {
    port_ = qbtest::freePort();
    ASSERT_NE(port_, 0);
    qbtest::Process::Options o;
    o.program = qbtest::binaryPath(program);
    o.args = {std::to_string(port_)};
    o.env = {{"QB_DRIVE_C", dir_.path()}, {"MYIP", "127.0.0.1"}, {"NETMASK", "255.0.0.0"}};
    if (!sandbox.empty()) o.env.emplace_back("QB_SANDBOX", sandbox);
    o.cwd = dir_ / "GOPHER";
    ASSERT_TRUE(server_.start(o));
    ASSERT_TRUE(server_.waitForOutput("Server started")) << server_.out() << server_.err();
  }

  std::string ask(const std::string& request) {
    qbtest::Reply r = qbtest::exchange(port_, request + "\r\n");
    EXPECT_TRUE(r.connected && r.closed) << request;
    return r.bytes;
  }

  // The line NAME of /proc/PID/status of the server.
  std::string status(const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(server_.pid()) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
    }
    return {};
  }

  int stop() {
    server_.pressKey();
    return server_.wait();
  }

  qbtest::TempFolder dir_;
  qbtest::Process server_;
  uint16_t port_ = 0;
};

TEST_F(SandboxTest, SearchProgramCannotLeaveItsPlace) {
  // Ports came with version 4, signals with 6.
  if (landlockVersion() < 6) GTEST_SKIP() << "Landlock version " << landlockVersion();
  // A listener of the test's own, which an unconfined probe reaches.
  uint16_t open = qbtest::freePort();
  int listener = qbtest::occupy(open);
  uint16_t other = qbtest::freePort();
  ASSERT_GE(listener, 0);
  const std::string request =
      "7C:\\GOPHER\\SEARCH\\PROBE\tread:/etc/passwd write:../OUTSIDE.TXT connect:" +
      std::to_string(open) + " bind:" + std::to_string(other) + " read:../INDEX.GOP write:OWN.TXT";
  struct Case {
    std::string sandbox;
    std::string refused;       // how the forbidden tries end
    std::string notPermitted;  // and the signal
  };
  for (const Case& c :
       {Case{"", "refused (Permission denied)", "refused (Operation not permitted)"},
        Case{"off", "done", "done"}}) {
    start(c.sandbox);
    EXPECT_EQ(ask(request),
              crlf({"read /etc/passwd: " + c.refused, "write ../OUTSIDE.TXT: " + c.refused,
                    "connect " + std::to_string(open) + ": " + c.refused,
                    "bind " + std::to_string(other) + ": " + c.refused, "read ../INDEX.GOP: done",
                    "write OWN.TXT: done", "."}))
        << "QB_SANDBOX=" << c.sandbox << "\n"
        << server_.err();
    // Another search folder, which the server may write, is not the
    // program's own; and the server is out of the program's reach.
    EXPECT_EQ(
        ask("7C:\\GOPHER\\SEARCH\\PROBE\twrite:../OTHER/THEIRS.TXT signal:parent"),
        crlf({"write ../OTHER/THEIRS.TXT: " + c.refused, "signal parent: " + c.notPermitted, "."}))
        << c.sandbox;
    // It serves on, as confined as before.
    EXPECT_EQ(ask("1"), crlf({"iThe start menu", "."})) << c.sandbox;
    EXPECT_EQ(status("NoNewPrivs"), c.sandbox == "off" ? "\t0" : "\t1") << c.sandbox;
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(server_.err().find("sandbox:"), std::string::npos) << server_.err();
    EXPECT_FALSE(dir_.exists("GOPHER/OUTSIDE.TXT"));
  }
  ::close(listener);
}

// The fault build's resolver follows a link out of its drive; only the
// sandbox keeps /etc/passwd from the client then.
TEST_F(SandboxTest, SandboxStopsAResolverThatEscapes) {
  if (landlockVersion() < 1) GTEST_SKIP() << "no Landlock";
  fs::create_symlink("/etc/passwd", fs::path(dir_.path()) / "GOPHER/PASSWD.TXT");
  struct Case {
    std::string program, sandbox;
    bool leaks;
  };
  for (const Case& c : {Case{"quillbank_fault", "off", true}, Case{"quillbank_fault", "", false},
                        Case{"quillbank", "off", false}}) {
    start(c.sandbox, c.program);
    std::string reply = ask("0PASSWD.TXT");
    EXPECT_EQ(reply.find("root:") != std::string::npos, c.leaks)
        << c.program << " QB_SANDBOX=" << c.sandbox << "\n"
        << reply;
    EXPECT_EQ(ask("1"), crlf({"iThe start menu", "."})) << c.program;
    EXPECT_EQ(stop(), 0);
  }
}

TEST_F(SandboxTest, AnUnknownSettingKeepsTheSandboxAndSaysSo) {
  if (landlockVersion() < 1) GTEST_SKIP() << "no Landlock";
  start("maybe");
  EXPECT_EQ(ask("7C:\\GOPHER\\SEARCH\\PROBE\tread:/etc/passwd"),
            crlf({"read /etc/passwd: refused (Permission denied)", "."}));
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(server_.err().find("sandbox: QB_SANDBOX is \"maybe\", neither on nor off: it is on\n"),
            std::string::npos)
      << server_.err();
}

}  // namespace
