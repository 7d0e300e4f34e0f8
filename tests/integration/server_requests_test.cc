// The real server program over 127.0.0.1: replies byte for byte, the event
// lines they leave, and the ways it is stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/integration/server_site.h"
#include "tests/testing/crlf.h"
#include "tests/testing/loopback.h"
#include "tests/testing/process.h"
#include "tests/testing/temp_folder.h"

namespace {

using qbtest::crlf;
using servertest::kDocumentReply;
using servertest::kMenu;
using servertest::Site;

// Each test has a tree, a port and a running server of its own, and ends the server itself to
// check its exit status.
class ServerRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    port = qbtest::freePort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(server.start(site.options({std::to_string(port)})));
    // Without this wait the first request could come before the server listens.
    ASSERT_TRUE(server.waitForOutput("Server started\n")) << server.out() << server.err();
  }

  // Sends the bytes as given, so the caller supplies the line end. The view carries its length,
  // which lets a NUL through. The server's close marks the end of a reply, so one without it
  // counts as a failure.
  std::string request(std::string_view line) {
    qbtest::Reply r = qbtest::exchange(port, line);
    EXPECT_TRUE(r.connected);
    EXPECT_TRUE(r.closed) << "the server did not close: " << line;
    return r.bytes;
  }

  // Destroyed after the server object, being declared before it, so the tree is still there while
  // the process is cleaned up.
  Site site;
  qbtest::Process server;
  uint16_t port = 0;
};

TEST_F(ServerRequests, RepliesAndTheirEventLines) {
  std::string longSelector(299, 'A');
  std::string longPath = ("C:\\GOPHER\\" + std::string(254, 'A')).substr(0, 255);
  std::string longReply = ("Server: cannot find file " + longPath).substr(0, 255);
  // A failed request can look quite different to the client: a missing folder gives an empty menu,
  // an unknown type gives no bytes at all, and the reason is found only on the console. The NUL is
  // added as a single character because a literal would end there.
  struct Case {
    std::string request;
    std::string reply;
    std::string lines;  // on the console, after the request's own
  } cases[] = {
      {"\r\n", kMenu + ".\r\n", ""},
      {"1\r\n", kMenu + ".\r\n", ""},
      {"1SUB\r\n", "iIn SUB\r\n.\r\n", ""},
      {"1NOPE\r\n", ".\r\n", "      127.0.0.1 Cannot change into directory C:\\GOPHER\\NOPE\n"},
      {"0doc.txt\r\n", kDocumentReply, ""},
      {"0SUB\\..\\DOC.TXT\tignored\r\n", kDocumentReply, ""},
      {"0MISSING.TXT\r\n", crlf({"Server: cannot find file C:\\GOPHER\\MISSING.TXT", "."}), ""},
      {"9x\r\n", "", "      127.0.0.1 Selector 9 unsupported\n"},
      {"0" + longSelector + "\r\n", crlf({longReply, "."}), ""},
      {std::string("0DOC") + '\0' + ".TXT\r\n",
       crlf({std::string("Server: cannot find file C:\\GOPHER\\DOC") + '\0' + ".TXT", "."}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request(c.request), c.reply) << c.request;
  }
  // The server is stopped before its output is examined, so that every event line has been
  // written.
  server.pressKey();
  EXPECT_EQ(server.wait(), 0);

  const std::string& out = server.out();
  for (const Case& c : cases) {
    if (c.lines.empty()) continue;
    // Takes off the CR LF, which the console line does not show.
    std::string line = c.request.substr(0, c.request.size() - 2);
    // Searching for both lines as one string also proves that the event directly follows its
    // request. Addresses are padded to 15 columns.
    EXPECT_NE(out.find("        0.0.0.0 " + line + "\n" + c.lines), std::string::npos) << line;
  }
  EXPECT_NE(out.find("        0.0.0.0 0SUB\\..\\DOC.TXT\tignored\n"), std::string::npos);
  EXPECT_EQ(out.find("TCPCheck"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("      127.0.0.1 Server stopped\n")) << out;

  // The log file holds the same events, the request lines as they came.
  std::string log = site.log();
  EXPECT_NE(log.find(",\"0.0.0.0\",\"0SUB\\..\\DOC.TXT\tignored\"\r\n"), std::string::npos);
  EXPECT_NE(log.find(",\"0.0.0.0\",\"9x\"\r\n"), std::string::npos);
  // The log shows the NUL as the two characters ^@, while the reply to the client carries the byte
  // itself.
  EXPECT_NE(log.find(",\"0.0.0.0\",\"0DOC^@.TXT\"\r\n"), std::string::npos);
  EXPECT_TRUE(log.ends_with(",\"127.0.0.1\",\"Server stopped\"\r\n")) << log;
}

TEST_F(ServerRequests, ClientsThatSendNothingDoNoHarm) {
  // One connects and closes at once; one closes its sending side only.
  int a = qbtest::connectTo(port);
  ASSERT_GE(a, 0);
  ::close(a);
  // Only the sending side is closed, so the server sees the end of input without a line, takes it
  // for an empty request and can still send the menu.
  int b = qbtest::connectTo(port);
  ASSERT_GE(b, 0);
  ::shutdown(b, SHUT_WR);
  EXPECT_EQ(qbtest::readUntilClose(b, 20000), kMenu + ".\r\n");  // the empty request
  ::close(b);

  // Shows that the server goes on after both clients.
  EXPECT_EQ(request("0DOC.TXT\r\n"), kDocumentReply);
  server.pressKey();
  EXPECT_EQ(server.wait(), 0);
}

TEST_F(ServerRequests, StopsCleanlyByKeyOrSignal) {
  EXPECT_EQ(request("\r\n"), kMenu + ".\r\n");
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
  EXPECT_TRUE(server.out().ends_with("      127.0.0.1 Server stopped\n")) << server.out();
  // Kept for the second run below, where it must be the unchanged beginning of the longer log.
  std::string log = site.log();
  EXPECT_NE(log.find(",\"0.0.0.0\",\"\"\r\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(",\"127.0.0.1\",\"Server stopped\"\r\n")) << log;

  // Once more with SIGINT; the log is appended to.
  qbtest::Process again;
  // The same port and tree are used again, which is possible because the first server has been
  // waited for.
  ASSERT_TRUE(again.start(site.options({std::to_string(port)})));
  ASSERT_TRUE(again.waitForOutput("Server started\n")) << again.out() << again.err();
  again.signal(SIGINT);
  EXPECT_EQ(again.wait(), 0);
  std::string both = site.log();
  EXPECT_EQ(both.substr(0, log.size()), log);
  EXPECT_TRUE(both.ends_with(",\"127.0.0.1\",\"Server stopped\"\r\n")) << both;
}

// Each change to a folder, made while the server runs and right after a
// request that read it, shows in the very next reply.
TEST_F(ServerRequests, FolderChangesShowAtOnce) {
  // The path on the host, for the system calls below; the tree's own write takes a path relative
  // to drive C.
  const std::string m = site.root / "GOPHER/M";
  site.root.write("GOPHER/M/A.GOP", "iA\r\n");
  site.root.write("GOPHER/M/B.TXT", "b\r\n");
  auto doc = [](const char* text) { return crlf({text, "."}); };
  const std::string missing = crlf({"Server: cannot find file C:\\GOPHER\\M\\NEW.TXT", "."});
  // The steps build on each other, so their order matters. Menu files are joined in name order:
  // renaming C.GOP to 0.GOP moves iC before iA. With the sticky bit set, A.GOP drops out of the
  // menu, and it returns when the bit is cleared. The link in the last step adds nothing.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string menu;      // the reply to 1M
    std::string document;  // the reply to 0M\NEW.TXT
  } steps[] = {
      {"before", [] {}, crlf({"iA", "."}), missing},
      {"add", [&] { site.root.write("GOPHER/M/NEW.TXT", "new\r\n"); }, crlf({"iA", "."}),
       doc("new")},
      {"add a menu", [&] { site.root.write("GOPHER/M/C.GOP", "iC\r\n"); }, crlf({"iA", "iC", "."}),
       doc("new")},
      {"rename", [&] { ASSERT_EQ(::rename((m + "/C.GOP").c_str(), (m + "/0.GOP").c_str()), 0); },
       crlf({"iC", "iA", "."}), doc("new")},
      {"remove", [&] { ASSERT_EQ(::unlink((m + "/NEW.TXT").c_str()), 0); }, crlf({"iC", "iA", "."}),
       missing},
      {"rename in",
       [&] { ASSERT_EQ(::rename((m + "/B.TXT").c_str(), (m + "/NEW.TXT").c_str()), 0); },
       crlf({"iC", "iA", "."}), doc("b")},
      {"chmod +t", [&] { ASSERT_EQ(::chmod((m + "/A.GOP").c_str(), 01644), 0); }, crlf({"iC", "."}),
       doc("b")},
      {"chmod -t", [&] { ASSERT_EQ(::chmod((m + "/A.GOP").c_str(), 0644), 0); },
       crlf({"iC", "iA", "."}), doc("b")},
      {"link", [&] { ASSERT_EQ(::symlink("../.secret", (m + "/D.GOP").c_str()), 0); },
       crlf({"iC", "iA", "."}), doc("b")},
  };
  // Has to exist before the last step. Otherwise the link would point nowhere, and its absence
  // from the menu would prove nothing.
  site.root.write("GOPHER/.secret", "isecret\r\n");
  for (const Step& s : steps) {
    s.change();
    // Menu and document are both asked for after every change, so a reply remembered from the step
    // before would show in either.
    EXPECT_EQ(request("1M\r\n"), s.menu) << s.what;
    EXPECT_EQ(request("0M\\NEW.TXT\r\n"), s.document) << s.what;
  }
  server.pressKey();
  EXPECT_EQ(server.wait(), 0);
}

TEST_F(ServerRequests, CurlGetsTheMenu) {
  if (!qbtest::fileExists("/usr/bin/curl")) GTEST_SKIP() << "curl is not installed";
  qbtest::Process curl;
  qbtest::Process::Options o;
  o.program = "/usr/bin/curl";
  // The 1 in the address is the item type, which curl does not send. The server gets an empty
  // selector and answers with the main menu.
  o.args = {"-s", "--max-time", "30", "gopher://127.0.0.1:" + std::to_string(port) + "/1"};
  ASSERT_TRUE(curl.start(o));
  EXPECT_EQ(curl.wait(40000), 0) << curl.err();
  if (curl.out().empty() && curl.err().find("Protocol") != std::string::npos) {
    GTEST_SKIP() << "this curl has no gopher support";
  }
  EXPECT_EQ(curl.out(), kMenu + ".\r\n");
  server.pressKey();
  EXPECT_EQ(server.wait(), 0);
}

}  // namespace
