// What a search program may leave behind and what it is given: the real
// server on 127.0.0.1 runs small shell scripts through the real command
// interpreter. Nothing a program starts outlives its run, only the file it
// wrote in this run is served, and it inherits no descriptor but its
// standard three, however the server was started.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/testing/crlf.h"
#include "tests/testing/loopback.h"
#include "tests/testing/process.h"
#include "tests/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qbtest::crlf;

// Drive C is a temporary folder; the server starts in C:\GOPHER, its
// programs live in C:\SEARCH.
class SearchProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.makeDir("GOPHER");
    dir_.write("GOPHER/GOPHPROG.DAT", crlf({"LEAVE", "LATE", "CANNED", "LINKED", "FDS"}));
  }

  // A search program: a shell script in C:\SEARCH.
  void script(const std::string& name, const std::string& body) {
    dir_.write("SEARCH/" + name, "#!/bin/sh\n" + body);
    fs::permissions(dir_ / ("SEARCH/" + name), fs::perms::owner_all);
  }

  qbtest::Process::Options options(std::vector<std::pair<std::string, std::string>> env = {}) {
    port_ = qbtest::freePort();
    qbtest::Process::Options o;
    o.program = qbtest::binaryPath("quillbank");
    o.args = {std::to_string(port_)};
    o.env = {{"QB_DRIVE_C", dir_.path()}, {"MYIP", "127.0.0.1"}};
    for (auto& kv : env) o.env.push_back(kv);
    o.cwd = dir_ / "GOPHER";
    return o;
  }

  void start(const qbtest::Process::Options& o) {
    server_ = std::make_unique<qbtest::Process>();  // one per run: a Process starts once
    ASSERT_TRUE(server_->start(o));
    ASSERT_TRUE(server_->waitForOutput("Server started")) << server_->out() << server_->err();
  }

  std::string ask(const std::string& request, uint16_t port = 0) {
    qbtest::Reply r = qbtest::exchange(port != 0 ? port : port_, request + "\r\n");
    EXPECT_TRUE(r.connected && r.closed) << request;
    return r.bytes;
  }

  // Whether the process whose number the program wrote to `file` still
  // exists (a zombie left unreaped counts).
  bool stillThere(const std::string& file) {
    std::string pid = dir_.read("SEARCH/" + file);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
    EXPECT_FALSE(pid.empty()) << file;
    return !pid.empty() && fs::exists("/proc/" + pid);
  }

  qbtest::TempFolder dir_;
  std::unique_ptr<qbtest::Process> server_;
  uint16_t port_ = 0;
};

// A program that leaves a process behind, even one in a session of its own
// that its process group does not reach, has it ended with its run: after
// a normal end and at the time limit. At the limit the half-written answer
// is not served either.
TEST_F(SearchProgramTest, NothingAProgramStartsOutlivesItsRun) {
  script("LEAVE.BAT",
         "setsid -f sh -c 'echo $$ > LEAVE.PID; exec sleep 120'\n"
         "while [ ! -s LEAVE.PID ]; do sleep 0.05; done\n"
         "printf 'done\\r\\n' > RESULTS.PDX\n");
  script("LATE.BAT",
         "setsid -f sh -c 'echo $$ > LATE.PID; exec sleep 120'\n"
         "while [ ! -s LATE.PID ]; do sleep 0.05; done\n"
         "printf 'half\\r\\n' > RESULTS.PDX\n"
         "exec sleep 60\n");
  start(options({{"QB_SEARCH_SECONDS", "2"}}));
  EXPECT_EQ(ask("7C:\\SEARCH\\LEAVE\tx"), crlf({"done", "."}));
  EXPECT_FALSE(stillThere("LEAVE.PID"));
  EXPECT_EQ(ask("7C:\\SEARCH\\LATE\tx"),
            crlf({"Server: cannot find file C:\\SEARCH\\RESULTS.PDX", "."}));
  EXPECT_NE(server_->out().find("Search program stopped after 2 s"), std::string::npos)
      << server_->out();
  EXPECT_FALSE(stillThere("LATE.PID"));
  server_->signal(SIGTERM);
  EXPECT_EQ(server_->wait(), 0);
}

// What the run wrote is told by what no program can set back: a copy that
// keeps the original's times is served every time; a link to another
// folder's answer, or to the log, is not this folder's answer.
TEST_F(SearchProgramTest, OnlyTheFileThisRunWroteIsServed) {
  dir_.write("SEARCH/CANNED.TXT", crlf({"canned"}));
  dir_.write("OTHER/RESULTS.PDX", crlf({"another client's results"}));
  script("CANNED.BAT", "cp -p CANNED.TXT RESULTS.PDX\n");
  script("LINKED.BAT", "ln -sf \"../$1\" RESULTS.PDX\n");
  start(options());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask("7C:\\SEARCH\\CANNED\tx"), crlf({"canned", "."})) << i;
  const std::string missing = crlf({"Server: cannot find file C:\\SEARCH\\RESULTS.PDX", "."});
  EXPECT_EQ(ask("7C:\\SEARCH\\LINKED\tOTHER/RESULTS.PDX"), missing);
  EXPECT_EQ(ask("7C:\\SEARCH\\LINKED\tGOPHER/QBANKLOG.LOG"), missing);
  EXPECT_EQ(ask("0C:\\OTHER\\RESULTS.PDX"),
            crlf({"Server: cannot find file C:\\OTHER\\RESULTS.PDX", "."}));
  server_->signal(SIGTERM);
  EXPECT_EQ(server_->wait(), 0);
}

// Descriptor 3 as a service manager, a careless wrapper or a mistake can
// leave it: a search program sees none of them, used or not. (qbecho as
// FDS lists what it has.)
TEST_F(SearchProgramTest, ProgramsInheritOnlyTheStandardDescriptors) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is missing";
  fs::create_directories(dir_ / "SEARCH");
  fs::copy_file(qbtest::binaryPath("qbecho"), dir_ / "SEARCH/FDS.EXE");
  dir_.write("HANDED.TXT", "a file left open\n");
  // Puts the descriptor of `kind` on 3 (and 4 for "two"), sets LISTEN_FDS
  // and LISTEN_PID as the case has them, and becomes the server.
  const std::string wrapper = R"(
import os, socket, sys
kind, adopted, handed = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def listening(port=0):
    s = socket.socket()
    s.bind(("127.0.0.1", port))
    s.listen(4)
    return s
keep = []
if kind == "file":
    fd = os.open(handed, os.O_RDONLY)
elif kind == "udp":
    keep.append(socket.socket(socket.AF_INET, socket.SOCK_DGRAM)); fd = keep[-1].fileno()
elif kind == "client":
    # One connected client (inetd style), whose request is already sent; its
    # peer end stays open in the server, which keeps it from children.
    server = listening()
    peer = socket.create_connection(server.getsockname())
    accepted, _ = server.accept()
    peer.sendall(b"7C:\\SEARCH\\FDS\tx\r\n")
    os.set_inheritable(peer.fileno(), True)
    keep += [server, peer, accepted]; fd = accepted.fileno()
else:
    keep.append(listening(adopted if kind == "adopted" else 0)); fd = keep[-1].fileno()
if fd != 3:
    os.dup2(fd, 3)
os.set_inheritable(3, True)
count, pid = "1", str(os.getpid())
if kind == "two":
    keep.append(listening()); os.dup2(keep[-1].fileno(), 4); os.set_inheritable(4, True)
    count = "2"
if kind == "otherpid":
    pid = "1"
if kind != "none":
    os.environ["LISTEN_FDS"], os.environ["LISTEN_PID"] = count, pid
os.execv(sys.argv[4], sys.argv[4:])
)";
  for (std::string kind : {"none", "file", "udp", "otherpid", "two", "adopted", "client"}) {
    SCOPED_TRACE(kind);
    uint16_t adopted = qbtest::freePort();
    qbtest::Process::Options o = options();
    o.args.insert(o.args.begin(),
                  {"-c", wrapper, kind, std::to_string(adopted), dir_ / "HANDED.TXT", o.program});
    o.program = "/usr/bin/python3";
    start(o);
    std::string reply;
    if (kind == "client") {
      // The server serves its one client and ends; the reply is the file.
      EXPECT_EQ(server_->wait(), 0) << server_->err();
      reply = dir_.read("SEARCH/RESULTS.PDX");
    } else {
      reply = ask("7C:\\SEARCH\\FDS\tx", kind == "adopted" ? adopted : 0);
    }
    // "3 -> /path": every descriptor past the standard three is the
    // program's own file, kept open for an interpreter to read a script.
    std::map<std::string, std::string> fds;
    for (size_t at = 0; (at = reply.find(" -> ", at)) != std::string::npos; at += 4) {
      size_t lineStart = reply.rfind('\n', at) + 1;
      fds[reply.substr(lineStart, at - lineStart)] =
          reply.substr(at + 4, reply.find('\r', at) - at - 4);
    }
    EXPECT_EQ(fds["0"], "/dev/null") << reply << server_->err();
    for (const auto& [fd, target] : fds) {
      if (fd != "0" && fd != "1" && fd != "2") {
        EXPECT_TRUE(target.ends_with("/SEARCH/FDS.EXE")) << fd << " -> " << target;
      }
    }
    if (kind != "client") {
      server_->signal(SIGTERM);
      EXPECT_EQ(server_->wait(), 0) << server_->err();
    }
  }
}

}  // namespace
