// Search requests end to end: the real server on 127.0.0.1 runs copies of
// qbecho (which writes its name and arguments into RESULTS.PDX) through the
// real command interpreter.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/testing/crlf.h"
#include "tests/testing/loopback.h"
#include "tests/testing/process.h"
#include "tests/testing/server.h"
#include "tests/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qbtest::crlf;

// Drive C is a temporary folder; the server starts in C:\GOPHER.
class SearchTest : public ::testing::Test {
 protected:
  // The server is not started here, because each test first picks its own program list,
  // environment and start folder and then calls start(). A fatal failure in this method keeps the
  // test body from running.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    dir_.makeDir("GOPHER");
    // All of these are the same program under different names and in different folders, so the
    // name in the first line of a reply tells which copy ran. The EVIL copies are the ones that
    // must not run; each sits where a misread selector would lead.
    for (const char* copy : {"GOPHER/WAIS.EXE", "GOPHER/WAISPLUS.EXE", "GOPHER/SLOW.EXE",
                             "GOPHER/EVIL.EXE", "TOOLS/WAIS.EXE", "EMPTY/NORES.EXE", "EVIL.EXE",
                             "WAIS.X/EVIL.EXE", "WAISEVIL.EXE", "EVIL"}) {
      installEcho(copy);
    }
  }

  // Makes the parent folders too, which is how TOOLS, EMPTY and WAIS.X come to exist. A second
  // copy to the same place replaces the first.
  void installEcho(const std::string& rel) {
    fs::path to = fs::path(dir_.path()) / rel;
    fs::create_directories(to.parent_path());
    fs::copy_file(qbtest::binaryPath("qbecho"), to, fs::copy_options::overwrite_existing);
    // Replaces the mode that came with the copy, so the file can be executed whatever the mode of
    // the source.
    fs::permissions(to, fs::perms::owner_all);
  }

  // Starts the server in `startDir` with `programList` as its GOPHPROG.DAT
  // (none when null).
  void start(const char* programList,
             std::vector<std::pair<std::string, std::string>> extraEnv = {},
             const std::string& startDir = "GOPHER") {
    // The list has to be in place before the start, since the server has already reported a
    // missing one by the time startServing returns.
    if (programList != nullptr) dir_.write(startDir + "/GOPHPROG.DAT", programList);
    port_ = qbtest::freePort();
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(qbtest::startServing(
        server_,
        qbtest::serverOptions(dir_.path(), {std::to_string(port_)}, extraEnv, dir_ / startDir)))
        << server_.out() << server_.err();
  }

  // Adds the line end and reads until the server closes. The check on connected and closed is what
  // lets a test expect an empty reply: without it, a failed connection would look the same.
  std::string ask(const std::string& request) {
    qbtest::Reply r = qbtest::exchange(port_, request + "\r\n");
    EXPECT_TRUE(r.connected && r.closed) << request;
    return r.bytes;
  }

  int stop() {
    server_.pressKey();
    return server_.wait();
  }

  // Every file below drive C, as paths relative to it.
  std::set<std::string> files() const {
    // Folders are left out, so a new folder alone does not count as a change. The set gives two
    // snapshots the same order, whatever order the folder is read in.
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir_.path()).string());
    }
    return out;
  }

  // Declared before server_ and therefore destroyed after it, so the folder outlives the process
  // object that works in it.
  qbtest::TempFolder dir_;
  qbtest::Process server_;
  uint16_t port_ = 0;
};

const std::string kExecuteError = crlf({"3Execute Error", "."});

TEST_F(SearchTest, SecureModeRefusesEveryProgram) {
  start(nullptr);
  EXPECT_NE(server_.out().find("GOPHPROG.DAT not found, secure server mode!"), std::string::npos);
  // The second and third requests have an empty program name, and the last names a program that
  // does exist outside the start folder.
  for (const char* request : {"7WAIS\tgopher", "7\tgopher", "7", "7C:\\TOOLS\\WAIS.EXE"}) {
    EXPECT_EQ(ask(request), kExecuteError) << request;
  }
  EXPECT_NE(server_.out().find("WAIS not allowed to execute"), std::string::npos);
  // With an empty name, the space after the address and the space before "not" stand side by side.
  EXPECT_NE(server_.out().find("127.0.0.1  not allowed to execute"), std::string::npos)
      << "the empty name";
  // No results file shows that the refusal came before any program ran.
  EXPECT_FALSE(dir_.exists("GOPHER/RESULTS.PDX"));
  EXPECT_EQ(stop(), 0);
}

TEST_F(SearchTest, AllowedProgramsRunInTheirDirectory) {
  // A name may be listed twice and in either case. The last line is not cut at the semicolon, so
  // it does not allow FIND, and the request for FIND below is refused.
  start(crlf({"wais", "WAIS", "WAISPLUS", "NORES", "FIND  ; a comment"}).c_str());
  // Left by an earlier run: a program that writes nothing must not serve
  // it, and no search erases it, not even one whose program is elsewhere.
  dir_.write("EMPTY/RESULTS.PDX", crlf({"an earlier client's results"}));
  dir_.write("DOCS/RESULTS.PDX", crlf({"the operator's own file"}));
  // WAISPLUSX is cut to eight characters and runs WAISPLUS. The signs >, | and < are dropped from
  // the words, so a>b|c<d arrives as abcd. Of 200 letters 118 remain: WAIS, a space and 118
  // letters make 123 characters. A selector ending in a backslash has an empty name and is
  // refused.
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {"7WAIS\tgopher server", crlf({"WAIS", "gopher", "server", "."})},
      {"7wais\tgopher server", crlf({"WAIS", "gopher", "server", "."})},
      {"7C:\\TOOLS\\WAIS.EXE -v\tgopher server", crlf({"WAIS", "-v", "gopher", "server", "."})},
      {"7WAISPLUSX\ta", crlf({"WAISPLUS", "a", "."})},
      {"7WAIS\ta>b|c<d >>e", crlf({"WAIS", "abcd", "e", "."})},
      {"7WAIS\t" + std::string(200, 'w'), crlf({"WAIS", std::string(118, 'w'), "."})},
      {"7C:\\EMPTY\\NORES\tx", crlf({"Server: cannot find file C:\\EMPTY\\RESULTS.PDX", "."})},
      {"7C:\\DOCS\\WAIS\tx", crlf({"Server: cannot find file C:\\DOCS\\RESULTS.PDX", "."})},
      {"7C:\\TOOLS\\\tq", kExecuteError},
      {"7FIND\tq", kExecuteError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ask(c.request), c.reply) << c.request;
  }
  // The file lies in the program's own folder, not in the start folder, and has no closing dot:
  // the server adds that line to the reply.
  EXPECT_EQ(dir_.read("TOOLS/RESULTS.PDX"), crlf({"WAIS", "-v", "gopher", "server"}));
  EXPECT_EQ(dir_.read("EMPTY/RESULTS.PDX"), crlf({"an earlier client's results"}));
  EXPECT_EQ(dir_.read("DOCS/RESULTS.PDX"), crlf({"the operator's own file"}));
  EXPECT_NE(server_.out().find("127.0.0.1  not allowed to execute"), std::string::npos);
  EXPECT_NE(server_.out().find("FIND not allowed to execute"), std::string::npos);
  EXPECT_EQ(server_.out().find("ChDir when Exec"), std::string::npos);
  EXPECT_EQ(stop(), 0);
}

TEST_F(SearchTest, MissingDirectoryIsLoggedAndTheRunStillHappens) {
  start(crlf({"WAIS"}).c_str());
  // WAIS passes the name check, but its folder does not exist. The results are still looked for in
  // the folder named in the request, not in the one the server is in.
  EXPECT_EQ(ask("7C:\\NODIR\\WAIS\tx"),
            crlf({"Server: cannot find file C:\\NODIR\\RESULTS.PDX", "."}));
  EXPECT_NE(server_.out().find("ChDir when Exec"), std::string::npos);
  EXPECT_EQ(stop(), 0);
}

TEST_F(SearchTest, WordsAndSelectorsCannotChangeWhichProgramRuns) {
  start(crlf({"WAIS"}).c_str());
  // Taken after the start, so that the program list is part of both snapshots.
  std::set<std::string> before = files();
  const std::string words =
      "x;touch INJ1 && touch INJ2 & touch INJ3 $(touch INJ4) `touch INJ5` "
      "|touch INJ6 >INJ7 <INJ8 ;EVIL 'q' \"r\" \\ * ?";
  // Every word arrives as typed except for the dropped |, > and <. Quotes stay, and * and ? are
  // not expanded to file names.
  EXPECT_EQ(ask("7WAIS\t" + words),
            crlf({"WAIS", "x;touch", "INJ1",  "&&",     "touch", "INJ2",  "&",    "touch",
                  "INJ3", "$(touch", "INJ4)", "`touch", "INJ5`", "touch", "INJ6", "INJ7",
                  "INJ8", ";EVIL",   "'q'",   "\"r\"",  "\\",    "*",     "?",    "."}));
  std::string dotDots;
  for (int i = 0; i < 6; ++i) dotDots += "GOPHER\\..\\";
  for (const std::string& request : std::vector<std::string>{
           "7WAIS;EVIL\tx", "7EVIL WAIS\tx", "7WAIS&EVIL\tx", "7$(EVIL)\\WAIS\tx",
           "7C:\\WAIS.X/EVIL\tx", "7C:\\EVIL\x0b\\WAIS\tx", "7C:\\EVIL\x0c\\WAIS\tx",
           "7|EVIL \\WAIS\tx", "7>EVIL\\WAIS\tx", "7EVIL:\\WAIS\tx", "7C:EVIL.EXE\\WAIS\tx",
           "7EVIL.EXE:WAIS\tx", "7C:\\EVIL.EXE:WAIS\tx", "7C:\\EVIL.EXE\\..\\WAIS\tx",
           "7\\\\EVIL\\WAIS\tx", "7C:\\EVIL\\X\\WAIS\\.|.\\..\tx", "7C:\\EVIL\\X\\WAIS\\.>.\\..\tx",
           "7C:\\" + dotDots + "WAISEVIL\tx"}) {
    // The reply is not compared; what counts is that no new file turns up below. The call still
    // checks that the server answered and closed.
    ask(request);
  }
  // A NUL or other control character ends the host's command line where
  // the check reads on: EVIL<NUL>\WAIS is checked as WAIS and would start EVIL.
  using namespace std::string_literals;
  // The s suffix keeps the full length of each literal. As plain C strings they would end at the
  // NUL, and the part behind it would never be sent.
  for (const std::string& request :
       {"7EVIL\0\\WAIS\tx"s, "7C:\\EVIL.EXE\0\\WAIS\tx"s, "7C:\\GOPHER\\EVIL\0\\WAIS\tx"s,
        "7EVIL\x01\\WAIS\tx"s, "7EVIL\x1f\\WAIS\tx"s, "7WAIS\tx\0EVIL"s}) {
    EXPECT_EQ(ask(request), kExecuteError) << request;
  }
  std::set<std::string> after = files();
  after.erase("GOPHER/QBANKLOG.LOG");
  after.erase("GOPHER/RESULTS.PDX");
  before.erase("GOPHER/QBANKLOG.LOG");
  EXPECT_EQ(after, before) << "a file appeared";
  EXPECT_EQ(stop(), 0);
}

// The name is checked on the program path cut to 67 characters; the
// interpreter gets the selector whole.
TEST_F(SearchTest, NameBeyondTheCutIsNotTheNameChecked) {
  const std::string deep = "AAAAAAAA/AAAAAAAA/AAAAAAAA/AAAAAAAA/AAAAAAAA/AAAAAAAA/BBBBB";
  installEcho(deep + "/WAISEVIL.EXE");  // the 67 cut of its path ends in WAIS
  start(crlf({"WAIS"}).c_str(), {}, deep);
  // The server runs in the deep folder, so this bare name and the full path below mean the same
  // program. WAIS is on the list, yet neither may pass as WAIS.
  EXPECT_EQ(ask("7WAISEVIL\tx"), kExecuteError);
  EXPECT_EQ(
      ask("7C:\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\BBBBB\\WAISEVIL\tx"),
      kExecuteError);
  EXPECT_FALSE(dir_.exists(deep + "/EVIL.RAN"));
  // A path that fits runs, however it is spelt.
  EXPECT_EQ(
      ask("7C:\\AAAAAAAA\\..\\GOPHER\\..\\GOPHER\\..\\GOPHER\\..\\GOPHER\\..\\GOPHER\\WAIS\tx"),
      crlf({"WAIS", "x", "."}));
  EXPECT_EQ(stop(), 0);
}

TEST_F(SearchTest, InterpreterThatCannotStart) {
  // COMSPEC names a file that is never created, so the program is allowed but its interpreter
  // cannot be started.
  start(crlf({"WAIS"}).c_str(), {{"COMSPEC", dir_ / "NOSHELL"}});
  EXPECT_EQ(ask("7WAIS\tx"), "");
  // The message may come later than the closed connection, so it is waited for before the exact
  // text around it is checked.
  EXPECT_TRUE(server_.waitForOutput("DOS error #2")) << server_.out();
  EXPECT_NE(server_.out().find("\n\nDOS error #2\n"), std::string::npos) << server_.out();
  EXPECT_FALSE(dir_.exists("GOPHER/RESULTS.PDX"));
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(server_.out().find("Exit with Dos Error:2"), std::string::npos) << server_.out();
  // The error goes to the console only; the log does not get it.
  EXPECT_EQ(dir_.read("GOPHER/QBANKLOG.LOG").find("DOS error"), std::string::npos);
}

// Processes still running from the program file `rel` below drive C.
int runningCopies(const qbtest::TempFolder& dir, const std::string& rel) {
  // The links in /proc hold resolved paths. If the temporary folder were reached through a
  // symbolic link, an unresolved path would match nothing and the count would be 0 even with a
  // copy running.
  std::string wanted = fs::weakly_canonical(fs::path(dir.path()) / rel).string();
  int count = 0;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    // Entries that are not processes, have just ended or belong to another user give an error here
    // and are skipped instead of throwing.
    fs::path exe = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && exe.string() == wanted) ++count;
  }
  return count;
}

TEST_F(SearchTest, ProgramThatDoesNotEndIsStoppedAfterTheTimeLimit) {
  start(crlf({"SLOW", "WAIS"}).c_str(), {{"QB_SEARCH_SECONDS", "1"}});
  EXPECT_EQ(ask("7SLOW\tx"), crlf({"Server: cannot find file C:\\GOPHER\\RESULTS.PDX", "."}));
  EXPECT_NE(server_.out().find("Search program stopped after 1 s"), std::string::npos)
      << server_.out();
  // The program runs through the interpreter, so ending the interpreter alone could leave it
  // behind.
  EXPECT_EQ(runningCopies(dir_, "GOPHER/SLOW.EXE"), 0);
  EXPECT_EQ(ask("7WAIS\tnext"), crlf({"WAIS", "next", "."}));
  EXPECT_EQ(stop(), 0);
}

TEST_F(SearchTest, StopSignalDuringARunEndsItAndThenTheServer) {
  start(crlf({"SLOW"}).c_str());
  int fd = qbtest::connectTo(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(qbtest::sendAll(fd, "7SLOW\tx\r\n"));
  // Waits up to 15 s (300 times 50 ms) for the file that shows the program is running. A signal
  // sent earlier could reach a server that is still idle. ask() would not do here, as it returns
  // only after the reply.
  for (int i = 0; i < 300 && !dir_.exists("GOPHER/RUNNING"); ++i) ::usleep(50 * 1000);
  ASSERT_TRUE(dir_.exists("GOPHER/RUNNING"));
  server_.signal(SIGTERM);
  EXPECT_EQ(server_.wait(), 0);  // the program waits 60 s unless it is ended
  EXPECT_EQ(runningCopies(dir_, "GOPHER/SLOW.EXE"), 0);
  EXPECT_NE(server_.out().find("Server stopped"), std::string::npos) << server_.out();
  ::close(fd);
}

TEST_F(SearchTest, ClientThatResetsDuringTheRunGetsNothing) {
  start(crlf({"SLOW", "WAIS"}).c_str());
  int fd = qbtest::connectTo(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(qbtest::sendAll(fd, "7SLOW\tx\r\n"));
  for (int i = 0; i < 300 && !dir_.exists("GOPHER/RUNNING"); ++i) ::usleep(50 * 1000);
  ASSERT_TRUE(dir_.exists("GOPHER/RUNNING"));
  // Lingering for zero seconds makes close reset the connection instead of ending it in the normal
  // way.
  linger abortive{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  ::close(fd);
  // Written only after the reset, so the client is already gone when this file appears.
  dir_.write("GOPHER/GO", "");
  EXPECT_TRUE(server_.waitForOutput("Client closed session")) << server_.out();
  // The next client gets its own result and nothing of the run before.
  EXPECT_EQ(ask("7WAIS\tnext"), crlf({"WAIS", "next", "."}));
  EXPECT_EQ(stop(), 0);
}

}  // namespace
