/*
 * Tests the receiving side: how the 512-byte buffer is filled, how lines and blocks are taken from
 * it, and how a wait ends. A read uses buffered bytes first, and an empty buffer starts a wait
 * that polls the driver until bytes, a failure, the deadline or an abort ends it. Time comes from
 * a test clock that stands still unless a test moves it or lets it step at every reading, so waits
 * run out without real delay. Tests that replace the poll raise abortFlag after too many polls, so
 * a wait that misses its deadline cannot hang.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/testing.h"
#include "tests/tcp/fake_driver.h"

namespace {

using tcptest::TcpTest;
using tcptest::timeAtTicks;

class ReceiveTest : public TcpTest {
 protected:
  void SetUp() override {
    TcpTest::SetUp();
    // The clock is a member of this fixture; the base tear-down detaches it before it is
    // destroyed.
    pc::setClock(&clock);
    conn = connected();
    ASSERT_NE(conn, nullptr);
  }

  // What a reader would get next: the buffer's unread bytes, then the peer's.
  std::string unread() const {
    // The length is passed explicitly because received bytes need not end with a NUL.
    return std::string(reinterpret_cast<const char*>(conn->recvBuffer) + conn->recvPos,
                       conn->recvCount) +
           fake->incoming;
  }

  // Makes every clock reading one second later than the one before, so
  // that receive waits run out after some 40 readings.
  void letTimePass() { clock.setStepPerReading(1000); }

  pc::TestClock clock{pc::DosDate{2026, 12, 23, 3}, pc::DosTime{12, 0, 0, 0}};
  TcpConnection* conn = nullptr;
};

TEST_F(ReceiveTest, AFillTakesAtMostABufferInOneRead) {
  // 700 bytes wait, but the read asks for 512 and one is taken at once, leaving 511. After those
  // the next fill asks for the remaining 188 and leaves 187.
  fake->incoming = std::string(700, 'x');
  char c = 0;
  tcpReadChar(conn, c);
  EXPECT_EQ(c, 'x');
  ASSERT_EQ(fake->loaded(kDriverRead), 1);
  EXPECT_EQ(fake->calls.back().regs.bx, 512);
  EXPECT_EQ(conn->recvCount, 511);

  // Buffered bytes come without any driver call.
  fake->calls.clear();
  for (int i = 0; i < 511; ++i) tcpReadChar(conn, c);
  EXPECT_TRUE(fake->calls.empty());
  tcpReadChar(conn, c);
  EXPECT_EQ(fake->loaded(kDriverRead), 1);
  EXPECT_EQ(fake->calls.back().regs.bx, 188);
  EXPECT_EQ(conn->recvCount, 187);
  EXPECT_EQ(conn->result, 0);
}

TEST_F(ReceiveTest, LineEndings) {
  letTimePass();
  struct Case {
    std::string input;
    std::string line;
    ErrorCode result;
    std::string left;
  };
  // A line holds 255 characters: the 45 b's must be read and dropped up to the line end, not left
  // for the next line.
  const std::string long300 = std::string(255, 'a') + std::string(45, 'b');
  // After a CR the reader looks for the LF and drops what comes before it. With wxyz four
  // characters go and the LF is left unread; with a single w the LF is still taken. If no LF
  // arrives the wait runs out with -1, but the text already read is kept.
  const Case cases[] = {
      {"abc\r\nNEXT", "abc", 0, "NEXT"},
      {"abc\nNEXT", "abc", 0, "NEXT"},
      {"\r\nNEXT", "", 0, "NEXT"},
      {"abc\r", "abc", -1, ""},
      {"abc\rwxyz\nNEXT", "abc", 0, "\nNEXT"},
      {"abc\rw\nNEXT", "abc", 0, "NEXT"},
      {long300 + "\r\nNEXT", std::string(255, 'a'), 0, "NEXT"},
      {"ab", "ab", -1, ""},
  };
  for (const Case& c : cases) {
    // Drops what the previous case left buffered, such as NEXT, so that this case starts with its
    // own input.
    conn->recvCount = 0;
    fake->incoming = c.input;
    String255 line = "old";
    tcpReadLine(conn, line);
    EXPECT_EQ(line.str(), c.line) << c.input;
    EXPECT_EQ(conn->result, c.result) << c.input;
    EXPECT_EQ(unread(), c.left) << c.input;
  }
}

TEST_F(ReceiveTest, TheDeadlineIsPassedOnlyWhenTheClockReadsLater) {
  // Start at 1,000 ticks; 40 seconds give a deadline of 3,400.
  struct Case {
    std::vector<int32_t> readings;  // the clock at each poll
    int16_t waitingAtLast;          // bytes found by the last poll
    ErrorCode result;
  };
  const Case cases[] = {
      {{2000, 3400, 3401}, 0, -1},
      {{3400, 3400}, 5, 0},
      {{3401}, 5, -1},  // found by the late pass: not read
  };
  for (const Case& c : cases) {
    clock.set(pc::DosDate{2026, 12, 23, 3}, timeAtTicks(1000));
    size_t polls = 0;
    fake->calls.clear();
    fake->override[{kDriverInterrupt, kDriverBytesWaiting}] = [&](pc::Registers& r) {
      // Polls beyond the list repeat its last reading instead of running off the end.
      size_t i = polls < c.readings.size() ? polls : c.readings.size() - 1;
      // The clock moves during the poll, so the check that follows in the same pass already sees
      // the new time. A reading of 3400 equals the deadline and still passes; 3401 is late, even
      // with 5 bytes waiting.
      clock.set(pc::DosDate{2026, 12, 23, 3}, timeAtTicks(c.readings[i]));
      ++polls;
      r.ax = polls == c.readings.size() ? static_cast<uint16_t>(c.waitingAtLast) : 0;
      if (polls > 10) conn->abortFlag = true;  // the test must end
    };
    fake->incoming = "hello";
    char ch = 0;
    tcpReadChar(conn, ch);
    EXPECT_EQ(polls, c.readings.size()) << c.readings.back();
    EXPECT_EQ(conn->result, c.result) << c.readings.back();
    EXPECT_EQ(fake->loaded(kDriverRead), c.result == 0 ? 1 : 0);
    EXPECT_EQ(ch, c.result == 0 ? 'h' : '?');
    // After a successful case four bytes of hello are still buffered, and the next case would take
    // one without polling.
    conn->recvCount = 0;
  }
}

TEST_F(ReceiveTest, AWaitPastMidnightStillEndsAfterTheTimeOut) {
  // Ten seconds before midnight, so the time of day drops to zero during the wait. A deadline that
  // ignored this would lie beyond any later reading.
  clock.set(pc::DosDate{2026, 12, 23, 3}, pc::DosTime{23, 59, 50, 0});
  letTimePass();
  int polls = 0;
  fake->override[{kDriverInterrupt, kDriverBytesWaiting}] = [&](pc::Registers& r) {
    r.ax = 0;
    if (++polls > 100) conn->abortFlag = true;  // the test must end
  };
  char c = 0;
  tcpReadChar(conn, c);
  EXPECT_EQ(conn->result, -1);
  // With one second per reading and about one reading per pass, 40 seconds come to roughly 40
  // polls.
  EXPECT_GE(polls, 39);
  EXPECT_LE(polls, 42);
}

TEST_F(ReceiveTest, TheWholeRequestLineHasOneTimeOut) {
  // Each refill alone would finish in time; the line as a whole may not.
  letTimePass();
  // In the first case a byte comes every 20 seconds, well within 40, so a deadline renewed at each
  // refill would not be reached. In the second there is data at every poll but no line end.
  struct Case {
    const char* what;
    int pollsPerChunk;  // a second passes at every clock reading
    size_t chunk;
  } cases[] = {{"one byte every 20 s", 20, 1}, {"an endless line", 1, 512}};
  for (const Case& c : cases) {
    int polls = 0;
    fake->override[{kDriverInterrupt, kDriverBytesWaiting}] = [&](pc::Registers& r) {
      if (++polls % c.pollsPerChunk == 0) fake->incoming = std::string(c.chunk, 'x');
      r.ax = static_cast<uint16_t>(fake->incoming.size());
      if (polls > 1000) conn->abortFlag = true;  // the test must end
    };
    conn->recvCount = 0;
    String255 line;
    tcpReadLine(conn, line);
    EXPECT_EQ(conn->result, -1) << c.what;
    EXPECT_LE(polls, 45) << c.what;
    EXPECT_GT(line.length(), 0u) << c.what << ": what came is kept";
  }
}

TEST_F(ReceiveTest, APeekTakesNothingAndItsWaitCountsTowardTheLine) {
  fake->incoming = "1DOCS\r\n";
  char c = 0;
  tcpPeekChar(conn, c);
  // The second peek must return the same character, and the line read afterwards must still begin
  // with it.
  tcpPeekChar(conn, c);
  EXPECT_EQ(c, '1');
  String255 line;
  tcpReadLine(conn, line);
  EXPECT_EQ(line, "1DOCS");

  // The first byte comes after 30 s and the rest never: the line gives up
  // 40 s after the peek began, not 40 s after the first byte.
  letTimePass();
  // The peek uses up 30 of the 40 seconds, so the line read has about 10 left. A fresh deadline
  // would bring the total to some 70 polls, far above the limit of 45.
  int polls = 0;
  fake->override[{kDriverInterrupt, kDriverBytesWaiting}] = [&](pc::Registers& r) {
    if (++polls == 30) fake->incoming = "x";
    r.ax = static_cast<uint16_t>(fake->incoming.size());
    if (polls > 1000) conn->abortFlag = true;  // the test must end
  };
  tcpPeekChar(conn, c);
  EXPECT_EQ(c, 'x');
  tcpReadLine(conn, line);
  EXPECT_EQ(conn->result, -1);
  EXPECT_EQ(line, "x");
  EXPECT_LE(polls, 45);
}

TEST_F(ReceiveTest, LaterChecksOfAPassOverrideEarlierOnes) {
  letTimePass();
  struct Case {
    bool late;
    bool aborted;
    ErrorCode result;
  };
  // In rising order of precedence: the driver's own failure, the time-out, the abort. Where
  // several hold in one pass, the later check replaces the result.
  for (Case c : {Case{false, false, -51}, Case{true, false, -1}, Case{true, true, -9999},
                 Case{false, true, -9999}}) {
    static int hookRuns;
    hookRuns = 0;
    conn->waitHook = [] { ++hookRuns; };
    conn->abortFlag = c.aborted;
    // A negative time-out puts the deadline before the start, so the very first pass is late.
    receiveTimeout = c.late ? -1 : 40;
    fake->waitingWhenEmpty = -51;
    char ch = 0;
    tcpReadChar(conn, ch);
    EXPECT_EQ(conn->result, c.result) << c.late << c.aborted;
    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(ch, '?');
    EXPECT_EQ(conn->recvCount, 0);
  }
}

TEST_F(ReceiveTest, AFailedFillLeavesNothingToTakeAsReceived) {
  // The driver delivers one byte fewer than it announced.
  fake->incoming = "abcdef";
  // Six bytes are announced and five delivered. The mismatch fails the read, and the five are
  // discarded rather than handed out as good data.
  fake->readShortBy = 1;
  char c = 0;
  tcpReadChar(conn, c);
  EXPECT_EQ(conn->result, -1);
  EXPECT_EQ(c, '?');
  EXPECT_EQ(conn->recvCount, 0);
  fake->readShortBy = 0;
  fake->incoming = "z";
  tcpReadChar(conn, c);
  EXPECT_EQ(c, 'z');

  // The resident program fails a read outright.
  useResident();
  // Carry with an AL other than kResidentNothingYet is a failure, not a reason to wait.
  fake->residentReadFailure = 0x20;
  tcpReadChar(conn, c);
  EXPECT_EQ(conn->result, -1);
  EXPECT_EQ(conn->recvCount, 0);
  fake->residentReadFailure = 0;
  fake->incoming = "y";
  tcpReadChar(conn, c);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(conn->result, 0);
}

TEST_F(ReceiveTest, DriverFailuresReachTheResult) {
  fake->incoming = "abc";
  fake->override[{kDriverInterrupt, kDriverRead}] = [](pc::Registers& r) {
    r.ax = static_cast<uint16_t>(-403);
  };
  char c = 0;
  tcpReadChar(conn, c);
  EXPECT_EQ(conn->result, -403);
  EXPECT_EQ(conn->recvCount, 0);

  // tcpAvailable adds what waits to what is buffered, or reports the failure.
  fake->override.clear();
  // The overridden read took nothing from incoming, so abc is still there. This fill buffers it
  // and takes the a, which leaves the 2 in the sum below.
  tcpReadChar(conn, c);
  fake->incoming = "defg";
  int32_t n = 0;
  tcpAvailable(conn, n);
  EXPECT_EQ(n, 2 + 4);
  fake->incoming.clear();
  fake->waitingWhenEmpty = -51;
  tcpAvailable(conn, n);
  // On failure the count falls back to what is buffered, which can still be read.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(conn->result, -51);
}

TEST_F(ReceiveTest, AFailedFlushBeforeAReadReadsNothing) {
  fake->incoming = "abc";
  fake->sendAnswer = -404;
  // The three bytes stay in the send buffer until the read flushes them. The flush fails, so the
  // driver is not even asked for waiting bytes, and the single count of -3 shows that the send was
  // not repeated.
  tcpWrite(conn, "out", 3);
  char c = 0;
  tcpReadChar(conn, c);
  EXPECT_EQ(c, '?');
  EXPECT_EQ(conn->result, -404);
  EXPECT_EQ(fake->loaded(kDriverBytesWaiting), 0);
  EXPECT_EQ(fake->sendCounts(), std::vector<int16_t>{-3});
}

TEST_F(ReceiveTest, BlocksInExactAndDelimiterMode) {
  letTimePass();
  struct Case {
    std::string input;
    int32_t maximum;
    int32_t exact;
    char delimiter;
    std::string stored;
    int32_t bytesRead;
    std::string left;
  };
  // An exact count above 0 ignores the delimiter and reports 0 bytes if it cannot be met, although
  // the part that came is stored. With 0 the read ends at the maximum or at the delimiter, which
  // is consumed but neither stored nor counted.
  const Case cases[] = {
      {"abcd", 10, 3, '?', "abc", 3, "d"},
      {"a", 10, 3, '?', "a", 0, ""},  // the second read runs out of time
      {"ab,c", 10, 0, ',', "ab", 2, "c"},
      {"abcdef", 3, 0, ',', "abc", 3, "def"},
      {",x", 10, 0, ',', "", 0, "x"},
  };
  for (const Case& c : cases) {
    conn->recvCount = 0;
    fake->incoming = c.input;
    // Zeroed, so the stored text ends at a NUL whether or not the reader writes one.
    char dest[16] = {};
    int32_t n = -1;
    tcpReadBlock(conn, dest, c.maximum, c.exact, c.delimiter, n);
    EXPECT_EQ(std::string(dest), c.stored) << c.input;
    EXPECT_EQ(n, c.bytesRead) << c.input;
    EXPECT_EQ(unread(), c.left) << c.input;
  }
}

TEST_F(ReceiveTest, TheResidentReadRetriesEveryTenthOfASecond) {
  useResident();
  // Nothing ever arrives: 302 reads and 301 pauses.
  char c = 0;
  tcpReadChar(conn, c);
  EXPECT_EQ(conn->result, -1);
  EXPECT_EQ(fake->resident(kResidentRead), 302);
  // The 301 pauses of 100 ms make 30,100 ms; the last read is not followed by a pause.
  EXPECT_EQ(clock.totalDelayed(), 30100u);
  const tcptest::DriverCall& read = fake->calls.back();
  EXPECT_EQ(read.regs.cx, 512);
  EXPECT_EQ(read.regs.dx, 0x40);
  EXPECT_EQ(read.regs.bx, 7);
  EXPECT_EQ(pc::linear(pc::FarPtr{read.regs.ds, read.regs.si}), pc::linearOf(conn->recvBuffer));
  EXPECT_EQ(pc::linear(pc::FarPtr{read.regs.es, read.regs.di}),
            pc::linear(kDriverDataArea) + kOpenBlockAt);

  // Bytes that arrive after three empty reads end the wait.
  fake->calls.clear();
  // The first three reads say that nothing has come yet, and the fourth stores one byte and
  // reports the count in CX. That byte is taken at once, so the buffer ends up empty.
  int reads = 0;
  fake->override[{kResidentInterrupt, kResidentRead}] = [&](pc::Registers& r) {
    if (++reads < 4) {
      r.carry = true;
      r.setAl(kResidentNothingYet);
      return;
    }
    pc::pokeByte(pc::linear(pc::FarPtr{r.ds, r.si}), 'k');
    r.carry = false;
    r.cx = 1;
  };
  tcpReadChar(conn, c);
  EXPECT_EQ(c, 'k');
  EXPECT_EQ(reads, 4);
  EXPECT_EQ(conn->result, 0);
  EXPECT_EQ(conn->recvCount, 0);
}

}  // namespace
