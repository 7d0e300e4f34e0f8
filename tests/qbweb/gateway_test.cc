// qbweb as a program: against the real server on a copy of the example
// site, against a Gopher server that is down, silent or misbehaving, and in
// a headless browser.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/qbweb/http_client.h"
#include "tests/testing/crlf.h"
#include "tests/testing/loopback.h"
#include "tests/testing/process.h"
#include "tests/testing/server.h"
#include "tests/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Starts qbweb on a free port for the Gopher server on `gopher_port`.
bool startGateway(qbtest::Process& gateway, uint16_t* port, uint16_t gopher_port,
                  std::vector<std::string> more = {}) {
  *port = qbtest::freePort();
  qbtest::Process::Options o;
  o.program = qbtest::binaryPath("qbweb");
  o.args = {"--listen", "127.0.0.1:" + std::to_string(*port), "--gopher",
            "127.0.0.1:" + std::to_string(gopher_port)};
  o.args.insert(o.args.end(), more.begin(), more.end());
  // True only once qbweb has printed its address line, so a request sent right after a true result
  // finds the port open. A program that doesn't start and one that never prints the line both give
  // false.
  return gateway.start(o) && gateway.waitForOutput("qbweb: http://");
}

// GET of `target` exactly as written.
qbtest::HttpReply get(uint16_t port, const std::string& target) {
  return qbtest::httpGet(port, target);
}

// Read as binary, so CR LF pairs survive the rewrite of the menus in SetUp. A file that can't be
// opened gives an empty string, not an error.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The example site on a free port, with the site's port in its menus and in
// the search's results pointing there too, and the gateway in front of it.
class GatewaySite : public ::testing::Test {
 protected:
  // The order matters: the site is copied and its port written into the menus before the server
  // starts, and the server is serving before the gateway is put in front of it.
  void SetUp() override {
    ASSERT_FALSE(site_.path().empty());
    fs::copy(std::string(QB_SOURCE_DIR) + "/examples/site", site_.path(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Dropped from the copy in case the example folder holds one; fs::remove takes an absent file
    // as no error.
    fs::remove(site_ / "QBANKLOG.LOG");
    // Picked before the server runs, because the menu files have to name the port first and the
    // server is then told to use the same one.
    gopher_port_ = qbtest::freePort();
    for (auto& e : fs::recursive_directory_iterator(site_.path())) {
      std::string name = e.path().filename().string();
      if (!e.is_regular_file() || !name.ends_with(".GOP")) continue;
      std::string text = readFile(e.path());
      // One match is replaced per pass, and the text may change length: with port 40123 the four
      // bytes 7070 become five.
      for (size_t at; (at = text.find("7070")) != std::string::npos;) {
        text.replace(at, 4, std::to_string(gopher_port_));
      }
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // well before the server reads it. Truncating is harmless to `text`, which was read whole
      // above.
      std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << text;
    }
    // The second line is a lone dot, the mark that ends a Gopher reply. As part of a document it
    // has to reach the page without cutting the text off there.
    site_.write("DOCS/MARKUP.TXT",
                qbtest::crlf({"<script>alert(1)</script>", ".", "the end & more"}));
    // Code page 437 bytes: C9 CD CD BB is ╔══╗, C8 BC is ╚╝ and 82 is é. C8 BC is also valid
    // UTF-8, for U+023C, so a guess made line by line would get the second row's corners wrong.
    site_.write("DOCS/BOX.TXT", qbtest::crlf({"\xc9\xcd\xcd\xbb", "\xc8\xbc caf\x82"}));

    // QB_INDEX points into a folder of its own, which keeps the index out of the site being
    // served.
    ASSERT_TRUE(qbtest::startServing(
        server_, qbtest::serverOptions(site_.path(), {std::to_string(gopher_port_)},
                                       {{"QB_INDEX", state_ / "SITE.IDX"}})))
        << server_.out() << server_.err();
    ASSERT_TRUE(startGateway(gateway_, &port_, gopher_port_)) << gateway_.err();
  }
  void TearDown() override {
    if (HasFatalFailure()) return;  // the processes are killed with their records
    // The gateway goes first, while its server is still up. It has to turn SIGTERM into a normal
    // exit with code 0; the server is ended by a key press instead.
    gateway_.signal(SIGTERM);
    EXPECT_EQ(gateway_.wait(), 0) << gateway_.err();
    server_.pressKey();
    EXPECT_EQ(server_.wait(), 0);
  }

  // The folders are declared before the processes and so destroyed after them: neither program is
  // left running on a folder that is already gone.
  qbtest::TempFolder site_;
  qbtest::TempFolder state_;
  uint16_t gopher_port_ = 0;
  uint16_t port_ = 0;
  qbtest::Process server_;
  qbtest::Process gateway_;
};

TEST_F(GatewaySite, StartMenuLinksEveryItemThroughTheGateway) {
  qbtest::HttpReply r = get(port_, "/");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  // Chunked because the page is sent as the server's lines come in, before its length is known.
  EXPECT_EQ(r.header("transfer-encoding"), "chunked");
  // In a link, `s` is the selector, percent-encoded (a backslash is %5C), and `t` the title of the
  // menu line. `u` is the menu the link stands in, empty for the start menu. The separators are
  // written &amp; because they sit in an HTML attribute.
  EXPECT_THAT(r.body,
              HasSubstr("<a href=\"/doc?s=0DOCS%5CABOUT.TXT&amp;t=About%20Quillbank&amp;u=\">"
                        "About Quillbank</a>"));
  EXPECT_THAT(r.body, HasSubstr("<a href=\"/menu?s=1DOCS&amp;t=Documents&amp;u=\">Documents</a>"));
  // A search item becomes a form field. Its selector is not percent-encoded here, since the
  // browser does that when it submits the form.
  EXPECT_THAT(r.body, HasSubstr("name=\"s\" value=\"7Q:\\QBFIND\""));
  // The closing tags come last, so finding them shows that the page was not cut short.
  EXPECT_THAT(r.body, HasSubstr("</body></html>"));
}

TEST_F(GatewaySite, DocumentsShowTheirTextEscaped) {
  qbtest::HttpReply about = get(port_, "/doc?s=0DOCS%5CABOUT.TXT");
  ASSERT_TRUE(about.ok);
  EXPECT_EQ(about.status, 200);
  EXPECT_THAT(about.body, HasSubstr("<pre>About Quillbank\n"));

  qbtest::HttpReply markup = get(port_, "/doc?s=0DOCS%5CMARKUP.TXT");
  ASSERT_TRUE(markup.ok);
  EXPECT_THAT(
      markup.body,
      HasSubstr("<pre>&lt;script&gt;alert(1)&lt;/script&gt;\n.\nthe end &amp; more\n</pre>"));
  // Looks at the whole page, so an unescaped copy outside the <pre> would be caught too.
  EXPECT_THAT(markup.body, Not(HasSubstr("<script>")));

  // DOS box drawing comes out whole, though "╚╝" alone would pass for UTF-8.
  qbtest::HttpReply box = get(port_, "/doc?s=0DOCS%5CBOX.TXT");
  ASSERT_TRUE(box.ok);
  EXPECT_THAT(box.body, HasSubstr("<pre>╔══╗\n╚╝ café\n</pre>"));
}

// A page takes its title from `t` and its way up from `u` and `ut`, the selector and title of the
// menu above. Its own links hand these on one level down: the Documents page, asked for with
// s=1DOCS, gives its children u=1DOCS and ut=Documents. Spaces may arrive as %20 or as +.
TEST_F(GatewaySite, PagesAreNamedByTheirMenuLinesAndLeadUp) {
  struct Case {
    const char* target;
    // Each of these strings has to be in the page; their order is not checked.
    std::vector<std::string> has;
  } cases[] = {
      // Followed from the start menu.
      {"/menu?s=1DOCS&t=Documents&u=",
       {"<title>Documents</title>", "<a href=\"/\" rel=\"up\">Up</a>",
        "<a href=\"/menu?s=1DOCS%5CNOTES&amp;t=Notes%20from%20the%20operator&amp;u=1DOCS&amp;"
        "ut=Documents\">"}},
      // One menu further down.
      {"/menu?s=1DOCS%5CNOTES&t=Notes+from+the+operator&u=1DOCS&ut=Documents",
       {"<title>Notes from the operator</title>",
        "<a href=\"/menu?s=1DOCS&amp;t=Documents\" rel=\"up\">Up: Documents</a>"}},
      // Typed in: the way up is the folder's menu.
      {"/doc?s=0DOCS%5CABOUT.TXT", {"<a href=\"/menu?s=1DOCS\" rel=\"up\">Up</a>"}},
      // A search's results keep the box, the words in it, and the menu it is in.
      {"/search?s=7Q%3A%5CQBFIND&t=Search+the+documents&u=1DOCS&ut=Documents&q=operator",
       {"<title>Search the documents: operator</title>", "rel=\"up\">Up: Documents</a>",
        "aria-label=\"Search the documents\" value=\"operator\">", "Operator&#39;s log</a>"}},
  };
  for (const Case& c : cases) {
    qbtest::HttpReply r = get(port_, c.target);
    ASSERT_TRUE(r.ok) << c.target;
    EXPECT_EQ(r.status, 200) << c.target;
    for (const std::string& has : c.has) EXPECT_THAT(r.body, HasSubstr(has)) << c.target;
  }
}

TEST_F(GatewaySite, HeadIsAnsweredAsGetWithoutABody) {
  for (const char* target : {"/", "/doc?s=0DOCS%5CABOUT.TXT", "/doc?s=0DOCS%5CNONE.TXT",
                             "/search?s=7Q%3A%5CQBFIND", "/elsewhere"}) {
    qbtest::HttpReply got = get(port_, target);
    qbtest::HttpReply head = qbtest::HttpExchange().run(port_, "HEAD", target);
    ASSERT_TRUE(got.ok && head.ok) << target;
    // Compared with what GET gave, not with fixed numbers, so the found and the missing pages in
    // the list go through the same checks.
    EXPECT_EQ(head.status, got.status) << target;
    EXPECT_EQ(head.header("content-type"), got.header("content-type")) << target;
    EXPECT_EQ(head.body, "") << target;
  }
}

TEST_F(GatewaySite, SearchResultsAreMenus) {
  qbtest::HttpReply r = get(port_, "/search?s=7Q%3A%5CQBFIND&q=operator");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  // The apostrophe is encoded twice over, each time for its place: %27 inside the URL, &#39; in
  // the text of the link.
  EXPECT_THAT(r.body, HasSubstr("<a href=\"/doc?s=0DOCS%5CNOTES%5COPLOG.TXT&amp;"
                                "t=Operator%27s%20log&amp;u=\">"
                                "Operator&#39;s log</a>"));

  // The query decodes to <nowhere>, which no document holds. The server's message then comes out
  // as a line of the page, in a div instead of a link.
  qbtest::HttpReply none = get(port_, "/search?s=7Q%3A%5CQBFIND&q=%3Cnowhere%3E");
  ASSERT_TRUE(none.ok);
  EXPECT_THAT(none.body, HasSubstr("<div class=\"e\">No document holds every search word</div>"));
}

// The last case decodes to a selector with CR LF inside. Sent on, it would end the request line
// early and start a second one, so the gateway answers 400.
TEST_F(GatewaySite, MissingPagesAndOtherMethodsAreRefused) {
  struct Case {
    const char* target;
    int status;
    const char* text;
  } cases[] = {
      {"/doc?s=0DOCS%5CNONE.TXT", 404, "There is no such page on this site."},
      {"/menu?s=1NOWHERE", 404, "There is no such page on this site."},
      {"/elsewhere", 404, "There is no such page on this site."},
      {"/doc?s=0A%0D%0A1OTHER", 400, "line end"},
  };
  for (const Case& c : cases) {
    qbtest::HttpReply r = get(port_, c.target);
    ASSERT_TRUE(r.ok) << c.target;
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_THAT(r.body, HasSubstr(c.text)) << c.target;
  }
  // Not there is one page, whatever is missing.
  EXPECT_EQ(get(port_, "/doc?s=0DOCS%5CNONE.TXT").body, get(port_, "/menu?s=1NOWHERE").body);
  qbtest::HttpReply post = qbtest::HttpExchange().run(port_, "POST", "/", "x");
  ASSERT_TRUE(post.ok);
  EXPECT_EQ(post.status, 405);
  // A 405 reply has to name the methods that are allowed.
  EXPECT_EQ(post.header("allow"), "GET, HEAD");
}

TEST_F(GatewaySite, HeadlessBrowserFindsTheMenuLinks) {
  std::string chromium;
  // When both paths exist, the later one is used.
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (qbtest::fileExists(p)) chromium = p;
  }
  if (chromium.empty()) {
    GTEST_SKIP() << "chromium is not installed (Debian package chromium): browser test skipped";
  }
  // A fresh profile, also given as HOME below, keeps the run apart from the user's own browser
  // settings. Declared before the browser, it outlives it.
  qbtest::TempFolder profile;
  qbtest::Process browser;
  qbtest::Process::Options o;
  o.program = chromium;
  o.args = {"--headless",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--user-data-dir=" + profile.path(),
            "--dump-dom",
            "http://127.0.0.1:" + std::to_string(port_) + "/"};
  // Chromium refuses to start as root unless its sandbox is turned off.
  if (::geteuid() == 0) o.args.insert(o.args.begin(), "--no-sandbox");
  o.env = {{"HOME", profile.path()}};
  ASSERT_TRUE(browser.start(o));
  EXPECT_EQ(browser.wait(90000), 0) << browser.err();
  // --dump-dom prints the document after the browser has parsed it, so this checks the links as a
  // browser understands them, not the bytes that were sent.
  EXPECT_THAT(browser.out(), HasSubstr("<a href=\"/menu?s=1DOCS&amp;t=Documents&amp;u=\">"
                                       "Documents</a>"));
  EXPECT_THAT(browser.out(), HasSubstr("<a href=\"/doc?s=0DOCS%5CABOUT.TXT&amp;t=About"));
  EXPECT_THAT(browser.out(), HasSubstr("<h1>Start menu</h1>"));
}

// A Gopher server of the test's own: it accepts one client, keeps the
// request line and plays `script` on the connection.
class FakeGopher {
 public:
  // Binds to port 0, so the kernel picks a free port and getsockname reads it back; on failure
  // port() stays 0. Because the socket listens from here on, a client can connect even when
  // serve() is never called: it is taken into the backlog and hears nothing.
  FakeGopher() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~FakeGopher() {
    // Joined before the socket is closed, as the thread still uses it. A script's captured
    // references must therefore outlive this object: declare them before it.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  uint16_t port() const { return port_; }

  // Call it once per object: assigning to a thread that is still joinable ends the program. The
  // script runs on the new thread, and the connection is closed when it returns.
  void serve(std::function<void(int client)> script) {
    thread_ = std::thread([this, script] {
      pollfd p{fd_, POLLIN, 0};
      // The waits are bounded at 30 seconds, so the join in the destructor can't hang for good
      // when no client comes.
      if (::poll(&p, 1, 30000) != 1) return;
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      // The request line may arrive in pieces, so it is gathered up to its LF. A time-out counts
      // as 0 bytes and ends the loop like a closed connection; the script is played either way.
      while (request_.find('\n') == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        char b[256];
        ssize_t n = ::poll(&c, 1, 30000) == 1 ? ::recv(client, b, sizeof b, 0) : 0;
        if (n <= 0) break;
        request_.append(b, static_cast<size_t>(n));
      }
      script(client);
      ::close(client);
    });
  }
  // The request line as received; read it after the exchange.
  std::string request() {
    // The join waits for the script to end and also makes the read of `request_` free of a race,
    // as no lock guards it.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
};

void say(int fd, std::string_view bytes) { qbtest::sendAll(fd, bytes); }

// The decoded `s` is sent whole, its first digit included, and a search adds a tab and its words:
// two+words%26more goes out as "two words&more". The start page sends an empty line.
TEST(Gateway, SendsTheRequestLineAsTheServerExpectsIt) {
  struct Case {
    const char* target;
    const char* request;
  } cases[] = {
      {"/", "\r\n"},
      {"/menu?s=1DOCS", "1DOCS\r\n"},
      {"/doc?s=0C%3A%5CDOCS%5CA%20B.TXT", "0C:\\DOCS\\A B.TXT\r\n"},
      {"/search?s=7C%3A%5CFIND&q=two+words%26more", "7C:\\FIND\ttwo words&more\r\n"},
  };
  for (const Case& c : cases) {
    // A new server and gateway for each case, because the fake one takes a single client.
    FakeGopher fake;
    fake.serve([](int fd) { say(fd, "iA line\t\th\t1\r\n.\r\n"); });
    qbtest::Process gateway;
    uint16_t port = 0;
    ASSERT_TRUE(startGateway(gateway, &port, fake.port()));
    qbtest::HttpReply r = get(port, c.target);
    ASSERT_TRUE(r.ok) << c.target;
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(fake.request(), c.request) << c.target;
  }
}

TEST(Gateway, StreamsTheLinesAsTheyArrive) {
  // Before the fake server, whose thread reads them until it is joined.
  std::atomic<bool> seen{false};
  std::atomic<bool> streamed{false};
  FakeGopher fake;
  fake.serve([&](int fd) {
    say(fd, "the first line\r\n");
    // The rest only follows once the browser has the first line; a gateway
    // that held the page back would make this wait run out.
    for (int i = 0; i < 300 && !seen; ++i) ::usleep(100 * 1000);
    // Records why the wait ended: true when the line reached the browser in time, false when the
    // 300 steps of 100 ms, some 30 seconds, ran out.
    streamed = seen.load();
    say(fd, "the last line\r\n.\r\n");
  });
  qbtest::Process gateway;
  uint16_t port = 0;
  ASSERT_TRUE(startGateway(gateway, &port, fake.port()));
  std::string body;
  qbtest::HttpReply r =
      qbtest::HttpExchange().run(port, "GET", "/doc?s=0X", {}, 60000, [&](std::string_view piece) {
        // The phrase may be split between two pieces, so the search is over all that has come so
        // far.
        body.append(piece);
        if (body.find("the first line") != std::string::npos) seen = true;
      });
  ASSERT_TRUE(r.ok);
  // Called for its join alone: `streamed` is final once the script has ended.
  fake.request();
  EXPECT_TRUE(streamed);
  EXPECT_THAT(body, HasSubstr("the first line\nthe last line\n</pre>"));
}

TEST(Gateway, StoppingEndsAPageThatIsWaitingForTheServer) {
  // Declared before the fake server, whose destructor waits for the thread that reads it.
  std::atomic<bool> released{false};
  FakeGopher fake;
  fake.serve([&](int fd) {
    say(fd, "the first line\r\n");
    for (int i = 0; i < 300 && !released; ++i) ::usleep(100 * 1000);
  });
  qbtest::Process gateway;
  uint16_t port = 0;
  ASSERT_TRUE(startGateway(gateway, &port, fake.port()));
  std::atomic<bool> seen{false};
  std::string body;
  // The exchange blocks until the page ends, so it gets a thread of its own and this one is free
  // to send the signal.
  std::thread reader([&] {
    qbtest::HttpExchange().run(port, "GET", "/doc?s=0X", {}, 60000, [&](std::string_view piece) {
      body.append(piece);
      if (body.find("the first line") != std::string::npos) seen = true;
    });
  });
  // The signal has to fall in the middle of a page, so it waits until the first line has come
  // through.
  for (int i = 0; i < 300 && !seen; ++i) ::usleep(100 * 1000);
  // The server stays silent for longer than the wait below allows; the
  // gateway must not sit out its 30-second time-out.
  gateway.signal(SIGTERM);
  // EXPECT and not ASSERT: returning here would destroy `reader` while it is joinable, which ends
  // the program.
  EXPECT_EQ(gateway.wait(10000), 0);
  // Only after the join may `body` be read here; `released` then lets the script go without
  // sitting out its 30 seconds.
  reader.join();
  released = true;
  EXPECT_TRUE(seen);
  EXPECT_THAT(body, HasSubstr("the first line\n</pre>\n<p class=\"note\">The gateway is stopping"));
}

TEST(Gateway, ADownOrSilentServerGetsAnErrorPageInBoundedTime) {
  // Down: nothing listens on the port.
  qbtest::Process gateway;
  uint16_t port = 0;
  ASSERT_TRUE(startGateway(gateway, &port, qbtest::freePort()));
  qbtest::HttpReply down = get(port, "/");
  ASSERT_TRUE(down.ok);
  EXPECT_EQ(down.status, 502);
  EXPECT_THAT(down.body, HasSubstr("cannot reach its Gopher server"));

  // Silent: the connection is taken but never answered.
  FakeGopher silent;
  qbtest::Process slow_gateway;
  // serve() is never called on `silent`: the kernel completes the connection and nobody answers.
  // That gives 504 after the one second set here, while a refused connection gives 502.
  ASSERT_TRUE(startGateway(slow_gateway, &port, silent.port(), {"--timeout", "1"}));
  qbtest::HttpReply slow = get(port, "/");
  ASSERT_TRUE(slow.ok);
  EXPECT_EQ(slow.status, 504);
  EXPECT_THAT(slow.body, HasSubstr("did not answer within 1 seconds"));

  // Gone: the connection closes without a byte.
  FakeGopher mute;
  // The script does nothing, so the connection closes as soon as the request line has been read.
  mute.serve([](int) {});
  qbtest::Process mute_gateway;
  ASSERT_TRUE(startGateway(mute_gateway, &port, mute.port()));
  qbtest::HttpReply none = get(port, "/menu?s=9X");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.status, 502);
  EXPECT_THAT(none.body, HasSubstr("without a reply"));
}

// In the first case the line of a's takes 32 bytes with its CR LF, so the limit of 100 falls
// inside the b's, and that unfinished line is left out. In the second the closing dot never comes.
// Both pages keep status 200 and are closed properly after the note.
TEST(Gateway, ALongOrCutReplyEndsWithANote) {
  struct Case {
    std::vector<std::string> args;
    std::string reply;
    const char* note;
    const char* lacks;
  } cases[] = {
      {{"--max-reply", "100"},
       std::string(30, 'a') + "\r\n" + std::string(200, 'b') + "\r\n.\r\n",
       "The reply is longer than 100 bytes",
       "bbb"},
      {{}, "iA line\t\th\t1\r\n", "closed the connection before the end", ""},
  };
  for (const Case& c : cases) {
    FakeGopher fake;
    fake.serve([&c](int fd) { say(fd, c.reply); });
    qbtest::Process gateway;
    uint16_t port = 0;
    ASSERT_TRUE(startGateway(gateway, &port, fake.port(), c.args));
    qbtest::HttpReply r = get(port, "/menu?s=1X");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr(c.note));
    EXPECT_THAT(r.body, HasSubstr("</body></html>"));
    // An empty string is found in any text, so the check would fail for a case that has nothing to
    // rule out.
    if (*c.lacks != '\0') {
      EXPECT_THAT(r.body, Not(HasSubstr(c.lacks)));
    }
  }
}

// Half a request head, sent from `address`; the socket, or -1.
int slowClient(uint16_t port, uint32_t address) {
  // Binding to an address of the caller's choice with port 0 makes the gateway see different
  // clients from one machine. The head breaks off inside a header name, so the request stays
  // incomplete. The caller closes the socket.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from = qbtest::loopback(0, address);
  sockaddr_in to = qbtest::loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      !qbtest::sendAll(fd, "GET / HTTP/1.1\r\nHo")) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the peer has closed `fd`: a read gives its end at once.
bool closedByPeer(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  char b[256];
  // 0 is an orderly close and -1 a reset, and both count. Bytes that were waiting are consumed and
  // give false, as does a time-out.
  return ::poll(&p, 1, waitMs) == 1 && ::recv(fd, b, sizeof b, MSG_DONTWAIT) <= 0;
}

TEST(Gateway, SlowClientsCostNoServiceAndTheirHeadsHaveADeadline) {
  FakeGopher fake;
  fake.serve([](int fd) { say(fd, "iServed\t\th\t1\r\n.\r\n"); });
  qbtest::Process gateway;
  uint16_t port = 0;
  ASSERT_TRUE(startGateway(gateway, &port, fake.port()));
  // More than any pool of threads a machine would give, from several
  // addresses, each below the limit of one address.
  std::vector<int> slow;
  for (uint32_t i = 0; i < 60; ++i) {
    int fd = slowClient(port, INADDR_LOOPBACK + 2 + i % 4);
    ASSERT_GE(fd, 0) << i;
    slow.push_back(fd);
  }
  // Asked while all sixty still hold their half-sent heads.
  qbtest::HttpReply r = qbtest::httpGet(port, "/", 20000);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr("Served"));

  // A head sent a byte a second is never silent for long, yet it is closed.
  bool closed = false;
  for (int second = 0; second < 30 && !closed; ++second) {
    // The wait for a close doubles as the pause between bytes. A failed send also means the
    // gateway has hung up.
    closed = !qbtest::sendAll(slow[0], "s") || closedByPeer(slow[0], 1000);
  }
  EXPECT_TRUE(closed);
  for (int fd : slow) ::close(fd);
}

TEST(Gateway, OneAddressIsHeldToItsLimit) {
  FakeGopher fake;
  fake.serve([](int fd) { say(fd, "iServed\t\th\t1\r\n.\r\n"); });
  qbtest::Process gateway;
  uint16_t port = 0;
  ASSERT_TRUE(startGateway(gateway, &port, fake.port(), {"--max-per-client", "2"}));
  int held[2] = {slowClient(port, INADDR_LOOPBACK + 2), slowClient(port, INADDR_LOOPBACK + 2)};
  ASSERT_GE(held[0], 0);
  ASSERT_GE(held[1], 0);
  // The same address once more is turned away; another is served.
  int third = slowClient(port, INADDR_LOOPBACK + 2);
  // The refusal may show while connecting or sending, which gives -1, or as a close soon
  // afterwards.
  EXPECT_TRUE(third < 0 || closedByPeer(third, 10000));
  // From 127.0.0.4. The held clients never finish a request, so the fake server's single turn is
  // still free for this one.
  qbtest::HttpReply r = qbtest::HttpExchange(INADDR_LOOPBACK + 3).run(port, "GET", "/");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  for (int fd : {held[0], held[1], third}) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace
