/*
 * Checks the server's optional request kinds at three levels: the parser that turns a list of
 * names into a bit set, the page made for an address, and whole requests served through the fake
 * driver. The request tests depend on the global enabledExtensions, which the fixture clears
 * before and after each test. A test sets the bits it wants, then calls serve(), which runs one
 * request cycle and returns what the client was sent, leaving the console text to be compared.
 */
#include "server/extensions.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "server/request_cycle.h"
#include "server/server_globals.h"
#include "server/startup.h"
#include "server/url_page.h"
#include "tests/server/server_fixture.h"
#include "tests/testing/crlf.h"

namespace {

using servertest::stopCode;

TEST(ParseExtensions, NamesAndLists) {
  struct Case {
    const char* list;
    bool known;
    uint8_t set;
  } cases[] = {
      {"", true, 0},
      {"files", true, kExtensionFiles},
      {" url , robots ", true, kExtensionUrl | kExtensionRobots},
      {"all", true, kExtensionsAll},
      {"files,,", true, kExtensionFiles},
      {"files,tls", false, 0x80},
      {"Files", false, 0x80},
  };
  for (const Case& c : cases) {
    // 80h marks a set the parser has not written. The empty list must overwrite it with 0, while
    // "files,tls" must leave it alone: one bad name discards the good one before it.
    uint8_t set = 0x80;
    String255 unknown;
    EXPECT_EQ(parseExtensions(c.list, &set, &unknown), c.known) << c.list;
    EXPECT_EQ(set, c.set) << c.list;
  }
  uint8_t set = 0;
  String255 unknown;
  EXPECT_FALSE(parseExtensions("url, gophers ,all", &set, &unknown));
  EXPECT_EQ(unknown, "gophers");
}

TEST(UrlPage, OnlyPlainWebAndGopherAddressesAreLinked) {
  struct Case {
    const char* address;
    bool linked;
  } cases[] = {
      {"http://example.org/", true},
      {"HTTPS://example.org/a", true},
      {"gopher://h/1x", true},
      {"gophers://h/", true},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"http://", false},
      {"http://a b", false},
      {"http://a\x01"
       "b",
       false},
      {"file:///etc/passwd", false},
  };
  for (const Case& c : cases) {
    std::string page = urlPage(c.address);
    EXPECT_EQ(page.find("<a href=") != std::string::npos, c.linked) << c.address;
    EXPECT_EQ(page.find("http-equiv=\"refresh\"") != std::string::npos, c.linked) << c.address;
  }
  // With no blank or control byte this address is linked, so only escaping keeps its quote from
  // ending the href. The & is escaped once: &quot; does not become &amp;quot;.
  std::string page = urlPage("http://h/?a=1&b=\"><script>'");
  EXPECT_NE(page.find("href=\"http://h/?a=1&amp;b=&quot;&gt;&lt;script&gt;&#39;\""),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<script"), std::string::npos) << page;
}

class ExtensionsTest : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ownAddress = {10, 0, 0, 1};
    listenPort = 7070;
    enabledExtensions = 0;
    driveC.write("GOPHER/INDEX.GOP", "iHello\r\n");
    driveC.write("GOPHER/ROBOTS.TXT", "User-agent: *\r\nDisallow: 7\r\n");
    // As 7919 is odd, any 256 bytes in a row hold each byte value once (the first are 0, 239,
    // 222). A reply that changed line ends or stopped at 26 would differ from the image.
    for (int i = 0; i < 3000; ++i) image += static_cast<char>((i * 7919) % 256);  // CR, LF, 26
    driveC.write("GOPHER/PIC.GIF", image);
  }
  void TearDown() override {
    // The set is a global that outlives the fixture, so it must not reach the next test.
    enabledExtensions = 0;
    ServerTest::TearDown();
  }

  // Serves one request; what the client got, and the console's lines.
  std::string serve(const std::string& request) {
    fake->calls.clear();
    fake->incoming = request;
    fake->waitingWhenEmpty = -1;
    pc::clearCapturedConsole();
    serveOneRequest();
    return fake->sent();
  }

  std::string image;
};

// Both files asked for exist on the drive, so the refusal comes from the extensions being off. It
// names just the first character of the request.
TEST_F(ExtensionsTest, OffTheServerAnswersAsEver) {
  struct Case {
    std::string request;
    std::string log;
  } cases[] = {
      {"gPIC.GIF\r\n", "       10.0.0.1 Selector g unsupported\n"},
      {"robots.txt\r\n", "       10.0.0.1 Selector r unsupported\n"},
      {"hURL:http://a/\r\n", "       10.0.0.1 Selector h unsupported\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serve(c.request), "") << c.request;
    EXPECT_EQ(console(),
              "        0.0.0.0 " + c.request.substr(0, c.request.size() - 2) + "\n" + c.log)
        << c.request;
  }
}

TEST_F(ExtensionsTest, EachExtensionAnswersItsRequests) {
  enabledExtensions = kExtensionsAll;
  std::string robots = qbtest::crlf({"User-agent: *", "Disallow: 7", "."});
  struct Case {
    std::string request;
    std::string reply;  // "*" for a page, checked apart
    std::string log;    // after the request's own line
  } cases[] = {
      {"gPIC.GIF\r\n", image, ""},
      {"9C:\\GOPHER\\pic.gif\tx\r\n", image, ""},
      {"9NONE.ZIP\r\n", "", "       10.0.0.1 Cannot open file C:\\GOPHER\\NONE.ZIP\n"},
      {"9QBANKLOG.LOG\r\n", "", "       10.0.0.1 Cannot open file C:\\GOPHER\\QBANKLOG.LOG\n"},
      {"robots.txt\r\n", robots, ""},
      {"caps.txt\r\n", "", "       10.0.0.1 Selector c unsupported\n"},
      {"URL:http://a/\r\n", "*", ""},
      {"hURL:http://a/\r\n", "*", ""},
      {"0ROBOTS.TXT\r\n", robots, ""},
      {"1\r\n", "iHello\r\n.\r\n", ""},
      {"3x\r\n", "", "       10.0.0.1 Selector 3 unsupported\n"},
  };
  // With the log open, the request for QBANKLOG.LOG names the server's own log, and it must be
  // refused with the same line as the missing NONE.ZIP.
  openLog();
  for (const Case& c : cases) {
    std::string got = serve(c.request);
    if (c.reply == "*") {
      EXPECT_TRUE(got.starts_with("<!DOCTYPE html>")) << c.request;
      EXPECT_NE(got.find("href=\"http://a/\""), std::string::npos) << c.request;
    } else {
      EXPECT_EQ(got, c.reply) << c.request;
    }
    std::string line = c.request.substr(0, c.request.size() - 2);
    EXPECT_EQ(console(), "        0.0.0.0 " + line + "\n" + c.log) << c.request;
  }
  // Eight lines of documents and menus are paced; each of the eight
  // requests without a reply line (raw bytes, or nothing) costs one pause.
  EXPECT_EQ(clock.totalDelayed(), (8 + 8) * 50u);
}

TEST_F(ExtensionsTest, AFileStopsAtTheBlockWhereTheConnectionFails) {
  enabledExtensions = kExtensionFiles;
  int sends = 0;
  fake->override[{kDriverInterrupt, kDriverSend}] = [&](pc::Registers& r) {
    ++sends;
    r.ax = 0;
    // The state changes during the second send, so the check after that block is the one that logs
    // 11 and ends the file.
    if (sends == 2) fake->stateAnswer = kTcpLastAck;
  };
  serve("IPIC.GIF\r\n");
  EXPECT_EQ(sends, 2);  // the closing flush sends nothing: its buffer was empty
  EXPECT_EQ(console(),
            "        0.0.0.0 IPIC.GIF\n"
            "       10.0.0.1 Server TCPCheck: tcpError = 11\n"
            "       10.0.0.1 last ack\n");
}

// Runs with no extension enabled: the form depends on the $ after the TAB, and a + still gets the
// plain menu.
TEST_F(ExtensionsTest, TheGopherPlusStartRequestGetsTheGopherPlusForm) {
  EXPECT_EQ(serve("\t$\r\n"), "+-1\r\n+INFO: iHello\r\n.\r\n");
  EXPECT_EQ(serve("\t\r\n"), "iHello\r\n.\r\n");
  EXPECT_EQ(serve("\t+\r\n"), "iHello\r\n.\r\n");
}

TEST_F(ExtensionsTest, ATlsHelloIsClosedWithoutWaitingForALine) {
  std::string hello = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03";
  EXPECT_EQ(serve(hello), "");
  // No request line comes before the refusal, because the bytes hold no line end.
  EXPECT_EQ(console(), "       10.0.0.1 TLS handshake refused\n");
  EXPECT_EQ(fake->loaded(kDriverClose), 1);
  EXPECT_EQ(clock.totalDelayed(), 50u);  // a flood of hellos is paced like any request
}

TEST_F(ExtensionsTest, AnUnknownExtensionStopsTheStart) {
  pc::setEnv("QB_EXTENSIONS", "files,gophers");
  EXPECT_EQ(stopCode([] { loadExtensions(); }), kExitConfiguration);
  // An empty list is valid, so a later load does not meet the unknown name.
  pc::setEnv("QB_EXTENSIONS", "");
  EXPECT_EQ(pc::capturedErrors(),
            "QB_EXTENSIONS: no extension \"gophers\" (there are files, url, robots and all)\n");
}

}  // namespace
