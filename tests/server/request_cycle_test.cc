#include "server/request_cycle.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "platform/testing.h"
#include "server/documents.h"
#include "server/server_globals.h"
#include "tests/server/server_fixture.h"

namespace {

using servertest::Halted;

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
      {"\tW", '\t', "W", ""},  // a TAB first is the type; the scan starts after it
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
  driveC.write("GOPHER/DOC.TXT", harness::crlf({"one", "two"}));
  fake->incoming = "0doc.txt\r\n";
  // The key comes while the reply is sent; the reply is not cut.
  fake->override[{kDriverInterrupt, kDriverState}] = [](pc::Registers& r) {
    pc::injectKey();
    r.ax = 6;
  };
  serveOneRequest();
  EXPECT_EQ(fake->sent(), harness::crlf({"one", "two", "."}));
  tcpNew(clientConnection);
  EXPECT_THROW(waitForClient(), Halted);
}

TEST_F(RequestCycleTest, OneRequestFromListenToClose) {
  driveC.write("GOPHER/INDEX.GOP", "iHello\r\n");
  struct Case {
    std::string request;
    std::string reply;
    std::string log;
  } cases[] = {
      {"\r\n", "iHello\r\n.\r\n", "        0.0.0.0 \n"},
      {"1\r\n", "iHello\r\n.\r\n", "        0.0.0.0 1\n"},
      {"9x\ty\r\n", "",
       "        0.0.0.0 9x\ty\n"
       "       10.0.0.1 Selector 9 unsupported\n"},
      {"0nope\r\n", harness::crlf({"Server: cannot find file C:\\GOPHER\\NOPE", "."}),
       "        0.0.0.0 0nope\n"},
      {"", "iHello\r\n.\r\n", "        0.0.0.0 \n"},  // nothing came: the empty request
  };
  for (const Case& c : cases) {
    fake->calls.clear();
    fake->incoming = c.request;
    fake->waitingWhenEmpty = -1;  // the peer has gone once its bytes are read
    pc::clearCapturedConsole();
    serveOneRequest();
    EXPECT_EQ(fake->sent(), c.reply) << c.request;
    EXPECT_EQ(console(), c.log) << c.request;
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
  EXPECT_THROW(serveOneRequest(), Halted);
}

TEST_F(RequestCycleTest, NoMemoryForAConnectionStopsWithoutCallingTheLibrary) {
  while (pc::largestFreeBlock() > 64)
    static_cast<void>(
        pc::allocate(pc::largestFreeBlock() > 4096 ? 4096 : 64));  // kept: the heap is to stay full
  EXPECT_THROW(serveOneRequest(), Halted);
  EXPECT_EQ(console(), "       10.0.0.1 not enough memory\n");
  EXPECT_TRUE(fake->calls.empty());
}

}  // namespace
