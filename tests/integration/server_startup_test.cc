// The real server program's start-up and its stops before serving.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/integration/harness.h"
#include "tests/integration/server_site.h"

namespace {

using servertest::kMenu;
using servertest::Site;

// Kept as a plain pointer, so one side of a + has to be a std::string: the tests wrap it, or add a
// string to it first.
constexpr const char* kBanner = "Quillbank vers 1.12\n";

// Runs the program to its end (a key is pressed once it has started, in
// case it gets that far); the exit code.
int runToEnd(harness::Process& p, const harness::Process::Options& o) {
  // -2 stands for a program that did not start, and no test here expects it as an exit code.
  if (!p.start(o)) return -2;
  // Only the key depends on this wait. A program that stops before serving gets no key, and its
  // exit code is collected all the same.
  if (p.waitForOutput("Server started\n", 15000)) p.pressKey();
  return p.wait(30000);
}

// The log file's lines without their date and time; anything that is not
// such a line shows as "?".
std::vector<std::string> logEvents(const std::string& log) {
  // True for an empty view as well, so the caller has to check the line's length first.
  auto digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::vector<std::string> events;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find("\r\n", at);
    if (end == std::string::npos) {
      // A last line without its CR LF becomes one "?", so a log that was cut short fails the
      // comparison.
      events.push_back("?");
      break;
    }
    std::string_view line(log.data() + at, end - at);
    // The size test comes first because it keeps the fixed positions in range: 16 characters of
    // stamp and commas, then at least two quotes. For 12345678,123456,"a","b" the event kept is
    // "a","b", quotes included.
    bool stamped = line.size() >= 18 && digits(line.substr(0, 8)) && line[8] == ',' &&
                   digits(line.substr(9, 6)) && line[15] == ',' && line[16] == '"' &&
                   line.back() == '"';
    events.push_back(stamped ? std::string(line.substr(16)) : "?");
    // Steps over the CR LF. A log that ends with one leaves the loop here without an extra event,
    // and an empty log gives an empty list.
    at = end + 2;
  }
  return events;
}

TEST(ServerStartup, WithoutMyIpItStopsAtOnce) {
  Site site;
  harness::Process p;
  EXPECT_EQ(runToEnd(p, site.options({}, {{"MYIP", ""}})), 4);
  EXPECT_EQ(p.out(), std::string(kBanner) +
                         "        0.0.0.0 no environment var MYIP, stopped!\n"
                         "        0.0.0.0 Server stopped\n");
  EXPECT_EQ(logEvents(site.log()),
            (std::vector<std::string>{R"("0.0.0.0","no environment var MYIP, stopped!")",
                                      R"("0.0.0.0","Server stopped")"}));
}

TEST(ServerStartup, NormalStartLinesInTheirOrder) {
  Site site;
  uint16_t port = harness::freePort();
  harness::Process p;
  EXPECT_EQ(runToEnd(p, site.options({std::to_string(port)}, {{"NETMASK", ""}})), 0);
  std::string p1 = "      127.0.0.1 ";
  EXPECT_EQ(p.out(), kBanner + p1 + "environment NETMASK missing, set to default\n" + p1 +
                         "GOPHPROG.DAT not found, secure server mode!\n" + p1 +
                         "listening at port " + std::to_string(port) + "\n" +
                         "My Internet address:127.0.0.1\n" + p1 + "Server started\n" + p1 +
                         "Server stopped\n");
  // One event fewer than the console has lines after the banner: "My Internet address" is shown on
  // the console only.
  EXPECT_EQ(logEvents(site.log()),
            (std::vector<std::string>{
                R"("127.0.0.1","environment NETMASK missing, set to default")",
                R"("127.0.0.1","GOPHPROG.DAT not found, secure server mode!")",
                R"("127.0.0.1","listening at port )" + std::to_string(port) + "\"",
                R"("127.0.0.1","Server started")", R"("127.0.0.1","Server stopped")"}));
}

// The port is the low 16 bits of the argument, logged as typed.
TEST(ServerStartup, PortArgumentsThatGiveAFreePort) {
  Site site;
  uint16_t port = harness::freePort();
  char hex[8];
  std::snprintf(hex, sizeof hex, "$%X", port);
  // Four spellings of one port. For 40000 they are 40000, $9C40, 105536 (40000 + 65536) and -25536
  // (40000 - 65536).
  std::vector<std::string> forms = {std::to_string(port), hex, std::to_string(port + 65536),
                                    "-" + std::to_string(65536 - port)};
  for (const std::string& form : forms) {
    harness::Process p;
    ASSERT_TRUE(p.start(site.options({form})));
    ASSERT_TRUE(p.waitForOutput("Server started\n")) << p.out() << p.err();
    EXPECT_NE(p.out().find("      127.0.0.1 listening at port " + form + "\n"), std::string::npos)
        << p.out();
    // An empty request line is answered with the menu and a closing dot. Getting it at `port`
    // proves that the server listens there, whatever number it logged.
    harness::Reply r = harness::exchange(port, "\r\n");
    EXPECT_EQ(r.bytes, kMenu + ".\r\n") << form;
    p.pressKey();
    // The program must have ended before the next round, which listens at the same port again.
    EXPECT_EQ(p.wait(), 0) << form;
  }
}

// Ports that may be privileged or taken: the log line, then a clean stop by
// key, or the failed listen's stop (status 5) when the driver could not
// listen there.
TEST(ServerStartup, OtherPortArguments) {
  Site site;
  // $50 is 80, 70000 leaves 4464 in its low 16 bits, and -1 leaves 65535. Letters, two arguments,
  // or a letter O in place of a zero give no port line, yet the server is still expected to start.
  struct Case {
    std::vector<std::string> args;
    std::string logged;  // empty: no port line
  } cases[] = {
      {{"81"}, "81"}, {{"$50"}, "$50"},   {{"70000"}, "70000"}, {{"-1"}, "-1"},
      {{"abc"}, ""},  {{"81", "82"}, ""}, {{"8O"}, ""},
  };
  for (const Case& c : cases) {
    harness::Process p;
    int code = runToEnd(p, site.options(c.args));
    if (code == 5) {
      EXPECT_NE(p.out().find("      127.0.0.1 Open failed\n"), std::string::npos) << p.out();
    } else {
      EXPECT_EQ(code, 0) << c.logged << p.out();
    }
    // Searched without a number, so that a port line with an unexpected port also counts as one.
    bool hasLine = p.out().find("listening at port ") != std::string::npos;
    if (c.logged.empty()) {
      EXPECT_FALSE(hasLine) << p.out();
    } else {
      EXPECT_NE(p.out().find("      127.0.0.1 listening at port " + c.logged + "\n"),
                std::string::npos)
          << p.out();
    }
    // Checked for both outcomes: a run that ends with 5 must have shown this line too.
    EXPECT_NE(p.out().find("Server started\n"), std::string::npos) << p.out();
    EXPECT_TRUE(p.out().ends_with("      127.0.0.1 Server stopped\n")) << p.out();
  }
}

TEST(ServerStartup, NoPacketDriverIsLoggedAfterAPause) {
  Site site;
  harness::Process p;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(runToEnd(p, site.options({}, {{"QB_NET", "none"}})), 5);
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(p.out(), std::string(kBanner) +
                         "        0.0.0.0 No packet driver found\n"
                         "        0.0.0.0 Server stopped\n");
  // The time covers the whole run, start and exit included, so only a lower limit is checked.
  EXPECT_GE(took, std::chrono::milliseconds(2000));
  EXPECT_EQ(logEvents(site.log()),
            (std::vector<std::string>{R"("0.0.0.0","No packet driver found")",
                                      R"("0.0.0.0","Server stopped")"}));
}

// A copy of the program without the image behind it, and no image file.
TEST(ServerStartup, MissingDriverImage) {
  Site site;
  std::string bytes;
  std::FILE* f = std::fopen(harness::binaryPath("quillbank").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::fclose(f);
  // Without this check the subtraction below could wrap around for a very short file.
  ASSERT_GT(bytes.size(), 53u);
  std::string trailer = bytes.substr(bytes.size() - 53);
  // The marker is looked for from the trailer's second byte. When it is absent, nothing is cut and
  // the copy keeps all its bytes.
  if (trailer.compare(1, 10, "Z.Q.V.N..W") == 0) {
    auto number = [&trailer](size_t at) {
      uint32_t v = 0;
      // Reads four bytes, lowest first, by starting at the highest: 10 27 00 00 in hex gives
      // 0x2710, or 10000. The cast keeps bytes above 0x7F from being sign-extended into the upper
      // bits.
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(trailer[at + i]);
      return v;
    };
    uint32_t imageStart = number(11 + 13);
    // Makes sure that the resize can only shorten the copy; a larger value would pad it with zero
    // bytes.
    ASSERT_LT(imageStart, bytes.size());
    bytes.resize(imageStart);
  }
  // A new folder that gets the program copy and nothing else, so no image file lies beside it.
  harness::TempDir bin;
  bin.write("QUILLBNK", bytes);
  // The copy is written as plain data and needs the execute bit before it can be started.
  ASSERT_EQ(::chmod((bin / "QUILLBNK").c_str(), 0755), 0);

  harness::Process p;
  EXPECT_EQ(runToEnd(p, site.options({}, {}, bin / "QUILLBNK")), 5);
  EXPECT_EQ(p.out(), std::string(kBanner) +
                         "        0.0.0.0 Cannot open file\n"
                         "        0.0.0.0 Server stopped\n")
      << p.err();
}

TEST(ServerStartup, ResidentProgramServesARequest) {
  Site site;
  uint16_t port = harness::freePort();
  harness::Process p;
  // Only QB_NET differs from an ordinary start with a port; the document reply and the stop by key
  // must be the same as with the default.
  ASSERT_TRUE(p.start(site.options({std::to_string(port)}, {{"QB_NET", "resident"}})));
  ASSERT_TRUE(p.waitForOutput("Server started\n")) << p.out() << p.err();
  harness::Reply r = harness::exchange(port, "0DOC.TXT\r\n");
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, servertest::kDocumentReply);
  p.pressKey();
  EXPECT_EQ(p.wait(), 0);
  EXPECT_TRUE(p.out().ends_with("      127.0.0.1 Server stopped\n")) << p.out();
}

}  // namespace
