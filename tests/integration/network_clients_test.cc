// The real server with clients that half-close, reset or send more than
// their request, on both network back-ends; and the server started by a
// service manager's socket.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/server_site.h"
#include "tests/testing/crlf.h"
#include "tests/testing/loopback.h"
#include "tests/testing/process.h"

namespace {

namespace fs = std::filesystem;
using qbtest::crlf;
using servertest::kDocumentReply;
using servertest::kMenu;
using servertest::Site;

// Twenty lines of 200 characters.
std::string bigDocument() {
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::string(200, static_cast<char>('a' + i)) + "\r\n";
  return text;
}

// Reads until the server ends the stream; `clean` is false when it ended
// with a reset (which throws away what had not been read yet).
std::string readToTheEnd(int fd, bool* clean) {
  std::string got;
  *clean = false;
  for (int waited = 0; waited < 20000; waited += 50) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      continue;
    }
    *clean = n == 0;
    break;
  }
  return got;
}

class NetworkClients : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    site.root.write("GOPHER/BIG.TXT", bigDocument());
    site.root.write("GOPHER/GOPHPROG.DAT", crlf({"WAIS"}));
    fs::path wais = fs::path(site.root.path()) / "GOPHER" / "WAIS.EXE";
    fs::copy_file(qbtest::binaryPath("qbecho"), wais, fs::copy_options::overwrite_existing);
    fs::permissions(wais, fs::perms::owner_all);
    port = qbtest::freePort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(server.start(site.options({std::to_string(port)}, {{"QB_NET", GetParam()}})));
    ASSERT_TRUE(server.waitForOutput("Server started\n")) << server.out() << server.err();
  }

  Site site;
  qbtest::Process server;
  uint16_t port = 0;
};

TEST_P(NetworkClients, AClientThatHalfClosesAfterItsRequestGetsTheWholeReply) {
  const struct {
    const char* request;
    std::string reply;
  } cases[] = {
      {"7WAIS\tx\r\n", crlf({"WAIS", "x", "."})},
      {"0DOC.TXT\r\n", kDocumentReply},
      {"1\r\n", kMenu + ".\r\n"},
  };
  for (const auto& c : cases) {
    int fd = qbtest::connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(qbtest::sendAll(fd, c.request));
    ::shutdown(fd, SHUT_WR);
    bool clean = false;
    EXPECT_EQ(readToTheEnd(fd, &clean), c.reply) << c.request;
    EXPECT_TRUE(clean) << c.request;
    ::close(fd);
  }
  EXPECT_EQ(server.out().find("Client closed session"), std::string::npos) << server.out();
}

TEST_P(NetworkClients, AClientThatSendsMoreThanItsRequestStillGetsTheWholeReply) {
  // A small receive buffer keeps part of the reply queued at the server
  // until the client reads, as with a reader on a slow line.
  // The first passive open may come after the start-up lines: retry.
  int fd = -1;
  for (int tries = 0; tries < 200 && fd < 0; ++tries) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 2048;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to = qbtest::loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      fd = -1;
      ::usleep(50 * 1000);
    }
  }
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(qbtest::sendAll(fd, "0BIG.TXT\r\n" + std::string(100000, 'j')));
  // The next client is served only once the server has closed this one:
  // read this reply after that, so that a reset at the close would have
  // thrown it away.
  qbtest::Reply next = qbtest::exchange(port, "1\r\n");
  EXPECT_EQ(next.bytes, kMenu + ".\r\n");
  bool clean = false;
  std::string got = readToTheEnd(fd, &clean);
  ::close(fd);
  EXPECT_TRUE(clean) << "the reply ended with a reset";
  EXPECT_EQ(got.size(), bigDocument().size() + 3);
  EXPECT_TRUE(got == bigDocument() + ".\r\n");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, NetworkClients, ::testing::Values("packet", "resident"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

// The first program of that name on PATH, or empty.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

// The server under systemd-socket-activate listening on `port`, which
// starts it with `server`'s program, arguments and environment; `mode` adds
// the activator's options (--accept, --inetd). Empty when the activator is
// not installed.
bool activatedOptions(const qbtest::Process::Options& server, uint16_t port,
                      const std::vector<std::string>& mode, qbtest::Process::Options* o) {
  std::string activate = onPath("systemd-socket-activate");
  if (activate.empty()) return false;
  o->program = activate;
  o->args = {"-l", "127.0.0.1:" + std::to_string(port)};
  o->args.insert(o->args.end(), mode.begin(), mode.end());
  for (const auto& [name, value] : server.env) o->args.push_back("-E" + name + "=" + value);
  o->args.push_back(server.program);
  o->args.insert(o->args.end(), server.args.begin(), server.args.end());
  o->env = server.env;
  o->cwd = server.cwd;
  return true;
}

constexpr const char* kNoActivator =
    "systemd-socket-activate is missing (Debian package systemd): socket activation is not "
    "tested";

TEST(SocketActivation, TheServerServesOnTheSocketItIsHanded) {
  Site site;
  uint16_t port = qbtest::freePort();
  uint16_t ignored = qbtest::freePort();  // the command line's port is not bound
  ASSERT_NE(port, 0);
  qbtest::Process::Options o;
  if (!activatedOptions(site.options({std::to_string(ignored)}), port, {}, &o))
    GTEST_SKIP() << kNoActivator;

  qbtest::Process activated;
  ASSERT_TRUE(activated.start(o));
  // The manager starts the server at the first client, which then waits
  // in the socket's backlog until the server takes it.
  for (int i = 0; i < 2; ++i) {
    qbtest::Reply r = qbtest::exchange(port, "1\r\n");
    EXPECT_TRUE(r.closed) << activated.out() << activated.err();
    EXPECT_EQ(r.bytes, kMenu + ".\r\n") << activated.out() << activated.err();
  }
  EXPECT_NE(activated.out().find("listening at port " + std::to_string(ignored)), std::string::npos)
      << activated.out();
  EXPECT_EQ(activated.err().find("cannot listen"), std::string::npos) << activated.err();
  activated.signal(SIGTERM);
  EXPECT_EQ(activated.wait(), 0) << activated.err();
  EXPECT_TRUE(activated.out().ends_with("Server stopped\n")) << activated.out();
}

// One server per connection, as a socket with Accept=yes starts them (or
// inetd, the client on standard input and output): each
// instance serves its one client and stops in order. Instances side by side
// share the tree and the log; a wrapper gives each a search folder of its
// own as drive S, so that a search that crossed another would show.
class ServerPerConnection : public ::testing::TestWithParam<const char*> {};

std::string longDocument(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + " of the long one\r\n";
  return text;
}

TEST_P(ServerPerConnection, ClientsAreServedAtOnceEachWithItsOwnSearch) {
  constexpr int kSearches = 8;
  constexpr int kDocumentLines = 100;  // 5 s at 50 ms a line: the searches come within it
  Site site;
  site.root.write("GOPHER/LONG.TXT", longDocument(kDocumentLines));
  site.root.write("GOPHER/GOPHPROG.DAT", crlf({"WAIS"}));
  site.root.write("TMP/.keep", "");
  fs::path root(site.root.path());
  uint16_t port = qbtest::freePort();
  ASSERT_NE(port, 0);
  qbtest::Process::Options server = site.options(
      {"-c", "s=$(mktemp -d) && cp \"$0\" \"$s/WAIS.EXE\" && QB_DRIVE_S=$s exec \"$1\"",
       qbtest::binaryPath("qbecho"), qbtest::binaryPath("quillbank")},
      {{"TMPDIR", (root / "TMP").string()}, {"PATH", "/usr/bin:/bin"}}, "/bin/sh");
  qbtest::Process::Options o;
  std::vector<std::string> mode = {"--accept"};
  if (std::string(GetParam()) == "inetd") mode.push_back("--inetd");
  if (!activatedOptions(server, port, mode, &o)) GTEST_SKIP() << kNoActivator;
  qbtest::Process activated;
  ASSERT_TRUE(activated.start(o));

  int document = qbtest::connectTo(port);
  ASSERT_GE(document, 0);
  ASSERT_TRUE(qbtest::sendAll(document, "0LONG.TXT\r\n"));
  std::string first;
  for (int i = 0; i < 200 && first.find("\r\n") == std::string::npos; ++i) {
    pollfd p{document, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t n = ::recv(document, buf, sizeof buf, 0);
    if (n <= 0) break;
    first.append(buf, static_cast<size_t>(n));
  }
  ASSERT_TRUE(first.starts_with("line 0 of")) << first << activated.err();

  // Served one at a time, no search could begin before the document ends.
  std::vector<qbtest::Reply> replies(kSearches);
  std::vector<std::thread> clients;
  for (int i = 0; i < kSearches; ++i) {
    clients.emplace_back([&replies, i, port] {
      replies[i] = qbtest::exchange(port, "7S:\\WAIS\tword" + std::to_string(i) + "\r\n");
    });
  }
  for (std::thread& t : clients) t.join();
  bool closed = false;
  std::string sofar = first + qbtest::readUntilClose(document, 10, &closed);
  EXPECT_FALSE(closed) << "the document ended before the searches came back";
  for (int i = 0; i < kSearches; ++i) {
    EXPECT_EQ(replies[i].bytes, crlf({"WAIS", "word" + std::to_string(i), "."}))
        << "search " << i << activated.err();
  }
  std::string rest = qbtest::readUntilClose(document, 20000, &closed);
  ::close(document);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(sofar + rest == longDocument(kDocumentLines) + ".\r\n") << sofar + rest;

  // Each instance stops in order once its client is served.
  auto lines = [&site] {
    std::string log = site.log();
    return std::count(log.begin(), log.end(), '\n');
  };
  for (int i = 0; i < 200 && lines() < 3 * (kSearches + 1); ++i) ::usleep(50 * 1000);
  activated.signal(SIGTERM);
  activated.wait();

  // Every line of every instance, whole: its start-up, its request, its stop.
  std::string log = site.log();
  std::vector<std::string> texts;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a line without its end: " << log.substr(at);
    std::string line = log.substr(at, end - at);
    at = end + 2;
    ASSERT_EQ(line.substr(16, 1), "\"") << line;
    ASSERT_TRUE(line.ends_with("\"")) << line;
    size_t text = line.find("\",\"", 17);
    ASSERT_NE(text, std::string::npos) << line;
    texts.push_back(line.substr(text + 3, line.size() - text - 4));
  }
  auto count = [&texts](const std::string& text) {
    return std::count(texts.begin(), texts.end(), text);
  };
  EXPECT_EQ(texts.size(), 3u * (kSearches + 1)) << log;
  EXPECT_EQ(count("Server started"), kSearches + 1) << log;
  EXPECT_EQ(count("Server stopped"), kSearches + 1) << log;
  EXPECT_EQ(count("0LONG.TXT"), 1) << log;
  for (int i = 0; i < kSearches; ++i)
    EXPECT_EQ(count("7S:\\WAIS\tword" + std::to_string(i)), 1) << log;
}

INSTANTIATE_TEST_SUITE_P(Activators, ServerPerConnection, ::testing::Values("accept", "inetd"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

}  // namespace
