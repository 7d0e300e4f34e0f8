// The real server with clients that half-close, reset or send more than
// their request, on both network back-ends; and the server started by a
// service manager's socket.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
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

TEST(SocketActivation, TheServerServesOnTheSocketItIsHanded) {
  std::string activate = onPath("systemd-socket-activate");
  if (activate.empty()) {
    GTEST_SKIP() << "systemd-socket-activate is missing (Debian package systemd): "
                    "socket activation is not tested";
  }
  Site site;
  uint16_t port = qbtest::freePort();
  uint16_t ignored = qbtest::freePort();  // the command line's port is not bound
  ASSERT_NE(port, 0);
  qbtest::Process::Options server = site.options({std::to_string(ignored)});
  qbtest::Process::Options o;
  o.program = activate;
  o.args = {"-l", "127.0.0.1:" + std::to_string(port)};
  for (const auto& [name, value] : server.env) o.args.push_back("-E" + name + "=" + value);
  o.args.push_back(server.program);
  o.args.insert(o.args.end(), server.args.begin(), server.args.end());
  o.env = server.env;
  o.cwd = server.cwd;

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

}  // namespace
