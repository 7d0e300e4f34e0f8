#include "server/event_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/testing.h"
#include "server/reply.h"
#include "server/server_globals.h"
#include "server/startup.h"
#include "tests/server/server_fixture.h"

namespace {

class EventLogTest : public servertest::ServerTest {};

TEST_F(EventLogTest, ConsoleAndFileLines) {
  struct Case {
    IpAddress address;
    std::string text;
    std::string consoleLine;
    std::string fileLine;
  } cases[] = {
      {{192, 168, 1, 5},
       "Server started",
       "    192.168.1.5 Server started\n",
       "20260705,140309,\"192.168.1.5\",\"Server started\"\r\n"},
      {{0, 0, 0, 0}, "x", "        0.0.0.0 x\n", "20260705,140309,\"0.0.0.0\",\"x\"\r\n"},
      {{255, 255, 255, 255},
       "x",
       "255.255.255.255 x\n",
       "20260705,140309,\"255.255.255.255\",\"x\"\r\n"},
      {{0, 0, 0, 0}, "", "        0.0.0.0 \n", "20260705,140309,\"0.0.0.0\",\"\"\r\n"},
      // A double quote is doubled, as CSV has it; TAB and comma stay.
      {{0, 0, 0, 0},
       "0a \"quoted\"\tb,c",
       "        0.0.0.0 0a \"quoted\"\tb,c\n",
       "20260705,140309,\"0.0.0.0\",\"0a \"\"quoted\"\"\tb,c\"\r\n"},
      {{0, 0, 0, 0}, "\"", "        0.0.0.0 \"\n", "20260705,140309,\"0.0.0.0\",\"\"\"\"\r\n"},
      // Control bytes are shown as the console shows them: no line end, no
      // end-of-file mark, no terminal sequence reaches the file.
      {{0, 0, 0, 0},
       std::string("a\r\nb\x1a\x1b[2J\x7f", 10) + '\0',
       "        0.0.0.0 a^M^Jb^Z^[[2J^?^@\n",
       "20260705,140309,\"0.0.0.0\",\"a^M^Jb^Z^[[2J^?^@\"\r\n"},
      // The last control byte below the blank as much as the first.
      {{0, 0, 0, 0},
       "\x01\x1e\x1f \x1f",
       "        0.0.0.0 ^A^^^_ ^_\n",
       "20260705,140309,\"0.0.0.0\",\"^A^^^_ ^_\"\r\n"},
      // C1 controls (80h to 9Fh), alone or as the second byte of their
      // UTF-8 form, are shown as the console shows them; the bytes from A0h
      // up are kept as they are in the file.
      {{0, 0, 0, 0},
       "caf\xe9 \x9b \xc2\x9b\x80",
       "        0.0.0.0 caf\\xE9 \\x9B \\xC2\\x9B\\x80\n",
       "20260705,140309,\"0.0.0.0\",\"caf\xe9 \\x9B \xc2\\x9B\\x80\"\r\n"},
  };
  for (const Case& c : cases) {
    openLog();
    pc::clearCapturedConsole();
    logEvent(c.address, String255(std::string_view(c.text)));
    EXPECT_EQ(console(), c.consoleLine) << c.text;
    EXPECT_EQ(logText(), c.fileLine) << c.text;
    driveC.write("GOPHER/QBANKLOG.LOG", "");
  }
}

TEST_F(EventLogTest, SmallFieldsHaveLeadingZerosAndTheFileIsAppended) {
  driveC.write("GOPHER/QBANKLOG.LOG", "old line\r\n");
  clock.set(pc::DosDate{987, 1, 2, 0}, pc::DosTime{3, 4, 5, 0});
  openLog();
  logEvent({1, 2, 3, 4}, "a");
  EXPECT_EQ(logText(), "old line\r\n09870102,030405,\"1.2.3.4\",\"a\"\r\n");
}

TEST_F(EventLogTest, DateIsReadBeforeTimeAtMidnight) {
  clock.set(pc::DosDate{2026, 12, 31, 0}, pc::DosTime{23, 59, 59, 99});
  clock.setStepPerReading(20);  // the time read after the date is past midnight
  openLog();
  logEvent({0, 0, 0, 0}, "m");
  EXPECT_EQ(logText(), "20261231,000000,\"0.0.0.0\",\"m\"\r\n");
}

// A log that cannot take a line (here a file-size limit; a full disk
// alike) costs those lines and nothing else: the server goes on, says so
// once, and the first line the log takes again counts what was lost, after
// a line end for the line a failed write tore.
TEST_F(EventLogTest, AFullLogLosesLinesAndCountsThemOnceWritableAgain) {
  ownAddress = {10, 0, 0, 1};
  openLog();
  logEvent({0, 0, 0, 0}, "kept");
  const std::string kept = "20260705,140309,\"0.0.0.0\",\"kept\"\r\n";
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit limit{}, before{};
  getrlimit(RLIMIT_FSIZE, &before);
  limit = before;
  limit.rlim_cur = kept.size() + 20;  // the next line is torn after 20 bytes
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  logEvent({0, 0, 0, 0}, String255(std::string(100, 't')));
  logEvent({0, 0, 0, 0}, "also lost");
  setrlimit(RLIMIT_FSIZE, &before);
  sigaction(SIGXFSZ, &saved, nullptr);
  logEvent({0, 0, 0, 0}, "back");

  EXPECT_EQ(pc::capturedErrors(),
            "log file: File too large: log lines are lost until it can be written again\n");
  std::string torn = std::string("20260705,140309,\"0.0.0.0\",\"") + std::string(100, 't');
  EXPECT_EQ(logText(), kept + torn.substr(0, 20) + "\r\n" +
                           "20260705,140309,\"10.0.0.1\",\"2 log lines lost: File too large\"\r\n" +
                           "20260705,140309,\"0.0.0.0\",\"back\"\r\n");
  EXPECT_NE(console().find("0.0.0.0 also lost\n"), std::string::npos) << console();
}

TEST_F(EventLogTest, StateTexts) {
  connectClient();
  struct Case {
    int16_t state;
    const char* text;
  } cases[] = {
      {0, "o.k"},
      {1, "connection closed"},
      {2, "waiting for incoming connection"},
      {3, "time-wait"},
      {4, "syn received"},
      {5, "syn sent"},
      {6, "connection established"},
      {7, "fin wait 1"},
      {8, "fin wait 2"},
      {9, "closing"},
      {10, "close-wait"},
      {11, "last ack"},
      {12, "unknown TCP error: 12"},
      {-5, "unknown TCP error: -5"},
  };
  for (const Case& c : cases) {
    fake->stateAnswer = c.state;
    EXPECT_EQ(stateText(clientConnection).str(), c.text) << c.state;
  }
}

TEST_F(EventLogTest, CheckLogsOnlyWhenNotEstablishedAndAlwaysPauses) {
  connectClient();
  ownAddress = {10, 0, 0, 1};
  struct Case {
    int16_t state;
    std::string lines;
  } cases[] = {
      {6, ""},
      {1,
       "       10.0.0.1 Server TCPCheck: tcpError = 1\n"
       "       10.0.0.1 connection closed\n"},
      {-5,
       "       10.0.0.1 Server TCPCheck: tcpError = -5\n"
       "       10.0.0.1 unknown TCP error: -5\n"},
  };
  for (const Case& c : cases) {
    fake->stateAnswer = c.state;
    pc::clearCapturedConsole();
    uint64_t before = clock.totalDelayed();
    TCPCheck(clientConnection);
    EXPECT_EQ(console(), c.lines) << c.state;
    EXPECT_EQ(clock.totalDelayed() - before, 50u) << c.state;
  }
}

// A client that has gone adds two lines when its state changes, not two per
// reply line.
TEST_F(EventLogTest, CheckLogsEachStateOnceUntilItChanges) {
  connectClient();
  checkedState = kTcpEstablished;
  for (int16_t state : {6, 10, 10, 10, 11, 11}) {
    fake->stateAnswer = state;
    TCPCheck(clientConnection);
  }
  EXPECT_EQ(console(),
            "        0.0.0.0 Server TCPCheck: tcpError = 10\n"
            "        0.0.0.0 close-wait\n"
            "        0.0.0.0 Server TCPCheck: tcpError = 11\n"
            "        0.0.0.0 last ack\n");
  EXPECT_EQ(clock.totalDelayed(), 200u);  // paced until the connection failed
}

TEST_F(EventLogTest, CheckAsksForTheStateAgainForItsText) {
  connectClient();
  int answers = 0;
  fake->override[{kDriverInterrupt, kDriverState}] = [&answers](pc::Registers& r) {
    r.ax = ++answers == 1 ? 10 : 11;
  };
  TCPCheck(clientConnection);
  EXPECT_EQ(console(),
            "        0.0.0.0 Server TCPCheck: tcpError = 10\n"
            "        0.0.0.0 last ack\n");
  EXPECT_EQ(answers, 2);
}

}  // namespace
