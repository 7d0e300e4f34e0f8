// How the real server program ends: the stops asked for by signal, with the
// reply and the log left whole; the failures that stop it, each with its
// exit status and one line on standard error; the options that answer
// without serving; and the standard descriptors and terminal it is given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/integration/server_site.h"
#include "tests/testing/loopback.h"
#include "tests/testing/process.h"
#include "tests/testing/temp_folder.h"

namespace {

using servertest::kMenu;
using servertest::Site;

// A site whose DOC.TXT has `lines` lines: a reply that takes lines * 50 ms.
std::string longDocument(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

bool startAndWait(qbtest::Process& p, const qbtest::Process::Options& o) {
  return p.start(o) && p.waitForOutput("Server started\n");
}

// Reads until at least one byte has come (or 10 s have passed).
std::string firstBytes(int fd) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.empty() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(ServerStops, HangupStopsCleanlyAndTheIgnoredSignalsChangeNothing) {
  Site site;
  uint16_t port = qbtest::freePort();
  qbtest::Process p;
  ASSERT_TRUE(startAndWait(p, site.options({std::to_string(port)}))) << p.out() << p.err();
  for (int sig : {SIGUSR2, SIGALRM, SIGPIPE}) {
    p.signal(sig);
    EXPECT_EQ(qbtest::exchange(port, "\r\n").bytes, kMenu + ".\r\n") << sig;
  }
  p.signal(SIGHUP);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_TRUE(site.log().ends_with(",\"127.0.0.1\",\"Server stopped\"\r\n")) << site.log();
  // Run as root (as the tests may be), the server says it should not be.
  bool warned = p.err().find("running as root:") != std::string::npos;
  EXPECT_EQ(warned, ::geteuid() == 0) << p.err();
}

// A client that sends half a line and then nothing holds no stop: the
// half-read request is not served and not logged.
TEST(ServerStops, StopWhileARequestLineIsAwaitedTakesEffectAtOnce) {
  Site site;
  uint16_t port = qbtest::freePort();
  qbtest::Process p;
  ASSERT_TRUE(startAndWait(p, site.options({std::to_string(port)}))) << p.out() << p.err();
  int fd = qbtest::connectTo(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(qbtest::sendAll(fd, "0DOC"));
  ::sleep(1);  // the server is in its 40-second wait for the line end
  auto begin = std::chrono::steady_clock::now();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(15000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
  ::close(fd);
  EXPECT_EQ(site.log().find("\"0DOC\""), std::string::npos) << site.log();
  EXPECT_TRUE(site.log().ends_with(",\"127.0.0.1\",\"Server stopped\"\r\n")) << site.log();
}

TEST(ServerStops, OneStopSignalLetsTheReplyFinishASecondEndsIt) {
  struct Case {
    int lines;
    int signals;
    bool whole;
  } cases[] = {{40, 1, true}, {400, 2, false}};
  for (const Case& c : cases) {
    Site site;
    site.root.write("GOPHER/DOC.TXT", longDocument(c.lines));
    uint16_t port = qbtest::freePort();
    qbtest::Process p;
    ASSERT_TRUE(startAndWait(p, site.options({std::to_string(port)}))) << p.out() << p.err();
    int fd = qbtest::connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(qbtest::sendAll(fd, "0DOC.TXT\r\n"));
    std::string reply = firstBytes(fd);
    ASSERT_FALSE(reply.empty());
    for (int i = 0; i < c.signals; ++i) {
      if (i > 0) ::sleep(1);
      p.signal(SIGTERM);
    }
    bool closed = false;
    reply += qbtest::readUntilClose(fd, 30000, &closed);
    ::close(fd);
    EXPECT_TRUE(closed) << c.signals;
    EXPECT_EQ(p.wait(15000), 0) << c.signals;
    std::string whole = longDocument(c.lines) + ".\r\n";
    if (c.whole) {
      EXPECT_EQ(reply, whole);
    } else {
      EXPECT_LT(reply.size(), whole.size());
      EXPECT_EQ(whole.substr(0, reply.size()), reply);
    }
    EXPECT_TRUE(site.log().ends_with(",\"127.0.0.1\",\"Server stopped\"\r\n")) << site.log();
  }
}

// A listen that cannot work stops the server, so that a service manager
// sees the failure instead of a healthy server that never serves.
TEST(ServerStops, FailedListenAndPortZeroStopWithTheirStatus) {
  Site site;
  uint16_t taken = qbtest::freePort();
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in a = qbtest::loopback(taken);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);

  struct Case {
    std::string arg;
    int code;
    std::string logged;  // the last event before "Server stopped"
    std::string reason;  // the server's line on standard error
  } cases[] = {
      {std::to_string(taken), 5, "Open failed",
       "cannot listen at port " + std::to_string(taken) + ": Open failed\n"},
      {"65536", 4, "Cannot listen at port 0", "the port argument 65536 gives port 0\n"},
  };
  for (const Case& c : cases) {
    qbtest::Process p;
    ASSERT_TRUE(p.start(site.options({c.arg})));
    EXPECT_EQ(p.wait(15000), c.code) << c.arg;
    EXPECT_TRUE(p.out().ends_with("      127.0.0.1 " + c.logged +
                                  "\n"
                                  "      127.0.0.1 Server stopped\n"))
        << p.out();
    EXPECT_TRUE(p.err().ends_with(c.reason)) << p.err();
  }
  ::close(holder);
}

TEST(ServerStops, HelpAndVersionAnswerWithoutServing) {
  Site site;
  qbtest::Process help;
  ASSERT_TRUE(help.start(site.options({"--help"}, {{"MYIP", ""}})));
  EXPECT_EQ(help.wait(), 0);
  for (const char* word : {"PORT", "MYIP", "NETMASK", "COMSPEC", "QBANKLOG", "QB_DRIVE_C", "QB_NET",
                           "QB_HEAP_KB", "--version"}) {
    EXPECT_NE(help.out().find(word), std::string::npos) << word << "\n" << help.out();
  }
  qbtest::Process version;
  ASSERT_TRUE(version.start(site.options({"--version"})));
  EXPECT_EQ(version.wait(), 0);
  EXPECT_EQ(version.out(), "Quillbank vers 1.12\n");
  EXPECT_FALSE(site.root.exists("GOPHER/QBANKLOG.LOG"));  // neither started a server
}

// Started with standard input, output and error closed (as some
// supervisors do), the server must not let the log take their numbers: the
// console's lines would land in the log, and the log would be read as keys.
TEST(ServerStops, ClosedStandardDescriptorsAreNotTakenByTheLog) {
  for (const char* closing : {">&- 2>&-", "<&- >&- 2>&-"}) {
    Site site;
    uint16_t port = qbtest::freePort();
    qbtest::Process p;
    qbtest::Process::Options o = site.options({std::to_string(port)});
    o.args.insert(o.args.begin(), {"-c", std::string("exec \"$0\" \"$@\" ") + closing, o.program});
    o.program = "/bin/sh";
    ASSERT_TRUE(p.start(o));
    EXPECT_EQ(qbtest::exchange(port, "\r\n").bytes, kMenu + ".\r\n") << closing;
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << closing;
    std::string log = site.log();
    EXPECT_EQ(log.find("My Internet address"), std::string::npos) << closing << "\n" << log;
    EXPECT_EQ(log.find(" Server started"), std::string::npos) << closing << "\n" << log;
    EXPECT_TRUE(log.ends_with(",\"127.0.0.1\",\"Server stopped\"\r\n")) << closing << "\n" << log;
  }
}

// The server on a terminal of its own, as from an interactive shell: a
// session whose leader holds the terminal and runs the server in a process
// group of its own, in the background or brought to the foreground.
class TerminalRun {
 public:
  ~TerminalRun() {
    if (server_ > 0) ::kill(server_, SIGKILL);
    if (leader_ > 0) ::waitpid(leader_, nullptr, 0);
    if (master_ >= 0) ::close(master_);
  }

  bool start(const qbtest::Process::Options& o, bool foreground) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    std::string slave = ::ptsname(master_);
    int report[2];
    if (::pipe(report) != 0) return false;
    std::vector<std::string> envText;
    for (const auto& kv : o.env) envText.push_back(kv.first + "=" + kv.second);
    std::vector<char*> argv, envp;
    std::string program = o.program;
    std::vector<std::string> args = o.args;
    argv.push_back(program.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    leader_ = ::fork();
    if (leader_ < 0) return false;
    if (leader_ == 0) {
      ::close(report[0]);
      ::setsid();
      int tty = ::open(slave.c_str(), O_RDWR);  // the session's terminal
      if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(120);
      pid_t server = ::fork();
      if (server == 0) {
        ::setpgid(0, 0);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(tty, fd);
        if (tty > 2) ::close(tty);
        ::close(report[1]);
        if (::chdir(o.cwd.c_str()) != 0) ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
      }
      ::setpgid(server, server);
      if (foreground) {
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(tty, server);
      }
      (void)!::write(report[1], &server, sizeof server);
      ::close(report[1]);
      int status = 0;
      ::waitpid(server, &status, 0);
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
    }
    ::close(report[1]);
    bool got = ::read(report[0], &server_, sizeof server_) == sizeof server_;
    ::close(report[0]);
    return got;
  }

  void type(char c) { (void)!::write(master_, &c, 1); }
  void signal(int sig) { ::kill(server_, sig); }

  // The server's exit code (through its session leader), or -1 when it
  // has not ended within `timeoutMs` (it is then killed).
  int wait(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      drain();
      int status = 0;
      if (::waitpid(leader_, &status, WNOHANG) == leader_) {
        leader_ = -1;
        server_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(20 * 1000);
    }
    return -1;
  }

  // What the server wrote on the terminal, read so far.
  const std::string& output() {
    drain();
    return output_;
  }

  bool waitForOutput(std::string_view text, int timeoutMs = 15000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      ::usleep(20 * 1000);
    }
    return true;
  }

 private:
  void drain() {
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
      char buf[1024];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(buf, static_cast<size_t>(n));
    }
  }

  int master_ = -1;
  pid_t leader_ = -1;
  pid_t server_ = -1;
  std::string output_;
};

// In the background the server serves, leaves the terminal alone and
// stops by signal; in the foreground a key stops it.
TEST(ServerStops, OnATerminalKeysCountOnlyInTheForeground) {
  if (!qbtest::fileExists("/dev/ptmx")) GTEST_SKIP() << "no pseudo-terminals on this machine";
  for (bool foreground : {false, true}) {
    Site site;
    uint16_t port = qbtest::freePort();
    TerminalRun run;
    ASSERT_TRUE(run.start(site.options({std::to_string(port)}), foreground));
    ASSERT_TRUE(run.waitForOutput("Server started")) << foreground << "\n" << run.output();
    run.type('q');  // in the background: typed at the shell, not for the server
    if (!foreground) {
      EXPECT_EQ(qbtest::exchange(port, "\r\n", 10000).bytes, kMenu + ".\r\n");
      run.signal(SIGTERM);
    }
    EXPECT_EQ(run.wait(15000), 0) << foreground << "\n" << run.output();
    EXPECT_TRUE(site.log().ends_with(",\"127.0.0.1\",\"Server stopped\"\r\n")) << foreground << "\n"
                                                                               << site.log();
  }
}

}  // namespace
