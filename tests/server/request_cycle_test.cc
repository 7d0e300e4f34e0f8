#include "server/request_cycle.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "platform/testing.h"
#include "server/dos_paths.h"
#include "server/reply.h"
#include "server/server_globals.h"
#include "server/startup.h"
#include "support/error_text.h"
#include "tests/server/server_fixture.h"
#include "tests/testing/crlf.h"

namespace {

using servertest::Halted;
using servertest::stopCode;

TEST(ParseRequest, SplitsTypeSelectorAndWords) {
  std::string longLine = "1" + std::string(254, 's');
  struct Case {
    std::string line;
    char type;
    std::string selector;
    std::string words;
  } cases[] = {
      {"", '1', "", ""},
      {"1", '1', "", ""},
      {"0", '0', "", ""},
      {"1SUB\tx", '1', "SUB", "x"},
      {"7WAIS a b\tone\ttwo", '7', "WAIS a b", "one\ttwo"},
      {"1X\t", '1', "X", ""},
      // A TAB first, and "/" alone, are what clients send for the start menu.
      {"\t$", '1', "", "$"},
      {"\t", '1', "", ""},
      {"/", '1', "", ""},
      {"/x", '/', "x", ""},
      {"9\t\tW", '9', "", "\tW"},
      {longLine, '1', std::string(254, 's'), ""},
  };
  for (const Case& c : cases) {
    requestLine = std::string_view(c.line);
    selector = "old";
    searchWords = "old";
    parseRequest();
    EXPECT_EQ(itemType, c.type) << c.line;
    EXPECT_EQ(selector.str(), c.selector) << c.line;
    EXPECT_EQ(searchWords.str(), c.words) << c.line;
  }
}

class RequestCycleTest : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ownAddress = {10, 0, 0, 1};
    listenPort = 7070;
  }
};

TEST_F(RequestCycleTest, ReplyLineIsWrittenThenChecked) {
  connectClient();
  sendReplyLine("abc");
  EXPECT_EQ(fake->loaded(kDriverState), 1);
  EXPECT_EQ(clock.totalDelayed(), 50u);
  EXPECT_EQ(received(), "abc\r\n");
}

TEST_F(RequestCycleTest, WaitForClientPollsUntilOpen) {
  tcpNew(clientConnection);
  tcpListen(clientConnection, listenPort, listenAddress, false);
  fake->pollAnswers = {1, 1};
  EXPECT_FALSE(waitForClient());
  EXPECT_FALSE(waitForClient());
  EXPECT_TRUE(waitForClient());
  EXPECT_EQ(fake->loaded(kDriverPollOpen), 3);
}

TEST_F(RequestCycleTest, KeyStopsTheServerOnlyInTheWait) {
  driveC.write("GOPHER/DOC.TXT", qbtest::crlf({"one", "two"}));
  fake->incoming = "0doc.txt\r\n";
  // The key comes while the reply is sent; the reply is not cut.
  fake->override[{kDriverInterrupt, kDriverState}] = [](pc::Registers& r) {
    pc::injectKey();
    r.ax = 6;
  };
  serveOneRequest();
  EXPECT_EQ(fake->sent(), qbtest::crlf({"one", "two", "."}));
  tcpNew(clientConnection);
  EXPECT_THROW(waitForClient(), Halted);
}

// The loaded driver's wait ends at the stop at once; the resident
// program's after its retries. Either way the half-read line is not served.
TEST_F(RequestCycleTest, StopSignalInTheRequestWaitStopsAndTheLineIsNotServed) {
  driveC.write("GOPHER/INDEX.GOP", "iHello\r\n");
  for (bool resident : {false, true}) {
    fake->calls.clear();
    pc::resetConsole();
    pc::clearCapturedConsole();
    driverKind = resident ? 1 : 0x60;
    fake->incoming = "1";  // half a request, and then nothing
    int asked = 0;
    fake->override[{kDriverInterrupt, kDriverBytesWaiting}] = [this, &asked](pc::Registers& r) {
      if (++asked == 2) pc::injectStopSignal();
      r.ax = static_cast<uint16_t>(fake->incoming.size());
    };
    fake->override[{kResidentInterrupt, kResidentRead}] = [](pc::Registers& r) {
      pc::injectStopSignal();
      r.carry = true;
      r.setAl(kResidentNothingYet);
    };
    EXPECT_EQ(stopCode([] { serveOneRequest(); }), kExitStopped) << resident;
    EXPECT_EQ(fake->sent(), "") << resident;
    EXPECT_EQ(console(), "") << resident;  // the half-read line is not logged
    if (!resident) {
      EXPECT_LE(asked, 3);
    }
    tcpDispose(clientConnection);
  }
}

TEST_F(RequestCycleTest, AStopSignalLetsTheReplyFinishAndASecondEndsIt) {
  driveC.write("GOPHER/DOC.TXT", qbtest::crlf({"1", "2", "3", "4", "5"}));
  struct Case {
    int secondAtLine;  // 0: no second signal
    std::string reply;
    int code;  // of the request (-1: it ended normally)
  } cases[] = {
      {0, qbtest::crlf({"1", "2", "3", "4", "5", "."}), -1},
      {3, qbtest::crlf({"1", "2", "3"}), kExitStopped},
  };
  for (const Case& c : cases) {
    pc::resetConsole();
    fake->calls.clear();
    fake->incoming = "0DOC.TXT\r\n";
    int line = 0;
    fake->override[{kDriverInterrupt, kDriverState}] = [&line, &c](pc::Registers& r) {
      ++line;
      if (line == 1 || line == c.secondAtLine) pc::injectStopSignal();
      r.ax = 6;
    };
    EXPECT_EQ(stopCode([] { serveOneRequest(); }), c.code) << c.secondAtLine;
    if (clientConnection != nullptr) FlushBuffer(clientConnection);  // the shutdown's part
    EXPECT_EQ(fake->sent(), c.reply) << c.secondAtLine;
    if (c.code < 0) {
      tcpNew(clientConnection);
      EXPECT_EQ(stopCode([] { waitForClient(); }), kExitStopped);  // at the next wait
    }
  }
}

TEST_F(RequestCycleTest, FailedListenIsLoggedAndStopsTheServer) {
  fake->handle = -50;
  EXPECT_EQ(stopCode([] { serveOneRequest(); }), kExitNetwork);
  EXPECT_EQ(console(), "       10.0.0.1 Open failed\n");
  EXPECT_EQ(pc::capturedErrors(), "cannot listen at port 7070: Open failed\n");
  EXPECT_EQ(fake->loaded(kDriverPollOpen), 0);  // no wait for a client that cannot come
}

// A reset client: once a send has failed on a connection in "last ack",
// the rest of the reply is neither sent nor paced, and logged once.
TEST_F(RequestCycleTest, FailedConnectionGetsNothingMore) {
  std::string line(200, 'x');
  driveC.write("GOPHER/DOC.TXT", qbtest::crlf({line, line, line, line, line, line, line, line}));
  fake->incoming = "0DOC.TXT\r\n";
  fake->stateAnswer = kTcpLastAck;
  fake->sendAnswer = -51;
  serveOneRequest();
  // The first line finds the connection failed: no further line is put in
  // the buffer or paced; only the closing flush reaches the driver. The
  // request still costs one pause, so that clients which reset at once
  // cannot flood the log with these lines.
  EXPECT_EQ(fake->loaded(kDriverSend), 1);
  EXPECT_EQ(clock.totalDelayed(), 50u);
  EXPECT_EQ(console(),
            "        0.0.0.0 0DOC.TXT\n"
            "       10.0.0.1 Server TCPCheck: tcpError = 11\n"
            "       10.0.0.1 last ack\n");
}

TEST_F(RequestCycleTest, OneRequestFromListenToClose) {
  driveC.write("GOPHER/INDEX.GOP", "iHello\r\n");
  // Every request costs at least a reply line's pause, one without a reply
  // too, so that a flood of them cannot fill the log at the network's pace.
  struct Case {
    std::string request;
    std::string reply;
    std::string log;
    uint32_t pausedMs;
  } cases[] = {
      {"\r\n", "iHello\r\n.\r\n", "        0.0.0.0 \n", 100},
      {"1\r\n", "iHello\r\n.\r\n", "        0.0.0.0 1\n", 100},
      {"9x\ty\r\n", "",
       "        0.0.0.0 9x\ty\n"
       "       10.0.0.1 Selector 9 unsupported\n",
       50},
      {"9" + std::string(254, 'x') + "\r\n", "",
       "        0.0.0.0 9" + std::string(254, 'x') + "\n" +
           "       10.0.0.1 Selector 9 unsupported\n",
       50},
      {"0nope\r\n", qbtest::crlf({"Server: cannot find file C:\\GOPHER\\NOPE", "."}),
       "        0.0.0.0 0nope\n", 100},
      {"", "iHello\r\n.\r\n", "        0.0.0.0 \n", 100},  // nothing came: the empty request
  };
  for (const Case& c : cases) {
    fake->calls.clear();
    fake->incoming = c.request;
    fake->waitingWhenEmpty = -1;  // the peer has gone once its bytes are read
    pc::clearCapturedConsole();
    uint64_t pausedBefore = clock.totalDelayed();
    serveOneRequest();
    EXPECT_EQ(fake->sent(), c.reply) << c.request;
    EXPECT_EQ(console(), c.log) << c.request;
    EXPECT_EQ(clock.totalDelayed() - pausedBefore, c.pausedMs) << c.request;
    EXPECT_EQ(fake->loaded(kDriverPassiveOpen), 1);
    EXPECT_EQ(fake->loaded(kDriverClose), 1);
    EXPECT_EQ(clientConnection, nullptr);
    EXPECT_EQ(connectionList, nullptr);
  }
  ASSERT_FALSE(fake->calls.empty());
}

TEST_F(RequestCycleTest, StartDirectoryIsCurrentAgainAfterEveryRequest) {
  driveD.write("DATA/D.GOP", "dmenu\r\n");
  fake->incoming = "1D:\\DATA\r\n";
  serveOneRequest();
  EXPECT_EQ(fake->sent(), "dmenu\r\n.\r\n");
  EXPECT_EQ(pc::currentDrive(), 2);
  EXPECT_EQ(expandPath("").str(), "C:\\GOPHER\\");
  EXPECT_EQ(expandPath("D:X").str(), "D:\\DATA\\X");  // D keeps its directory

  startDirectory = "C:\\GONE";
  fake->incoming = "1\r\n";
  EXPECT_EQ(stopCode([] { serveOneRequest(); }), kExitFiles);
  EXPECT_EQ(pc::capturedErrors(), "the start directory C:\\GONE cannot be made current\n");
}

TEST_F(RequestCycleTest, NoMemoryForAConnectionStopsWithoutCallingTheLibrary) {
  while (pc::largestFreeBlock() > 64)
    static_cast<void>(
        pc::allocate(pc::largestFreeBlock() > 4096 ? 4096 : 64));  // kept: the heap is to stay full
  EXPECT_EQ(stopCode([] { serveOneRequest(); }), kExitMemory);
  EXPECT_EQ(console(), "       10.0.0.1 not enough memory\n");
  EXPECT_TRUE(fake->calls.empty());
}

}  // namespace
