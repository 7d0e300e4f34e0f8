/*
 * Checks how written bytes gather in a connection's 512-byte send buffer and reach a fake driver
 * when it fills or is flushed. Each test starts with a fresh connection and compares what the fake
 * recorded with what sendBuffer, sendUsed and sendSpace still hold. Clearing fake->calls starts a
 * new measurement, since sendCounts() and sent() then cover only later sends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tcp/fake_driver.h"

namespace {

using tcptest::TcpTest;

class SendTest : public TcpTest {
 protected:
  void SetUp() override {
    TcpTest::SetUp();
    conn = connected();
    ASSERT_NE(conn, nullptr);
  }

  // The letters cycle, so lost or swapped bytes show; 'A' for earlier data and 'a' for later keeps
  // the two apart.
  static std::string bytes(size_t n, char first = 'a') {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 26);
    return s;
  }

  TcpConnection* conn = nullptr;
};

TEST_F(SendTest, BufferArithmetic) {
  struct Case {
    int32_t buffered;  // written (and kept) before
    int32_t written;
    std::vector<int16_t> sends;  // driver counts during the write
    int16_t usedAfter;
  };
  // A buffer that becomes exactly full goes out within the same write, so 512 leaves 0. With 450
  // held, 62 of the 100 new bytes fill it, 512 are sent and 38 stay.
  const Case cases[] = {
      {0, 0, {}, 0},       {0, 5, {}, 5},         {0, 512, {512}, 0},
      {0, 600, {512}, 88}, {450, 100, {512}, 38}, {0, 1100, {512, 512}, 76},
      {511, 1, {512}, 0},
  };
  for (const Case& c : cases) {
    std::string before = bytes(static_cast<size_t>(c.buffered), 'A');
    std::string data = bytes(static_cast<size_t>(c.written));
    tcpWrite(conn, before.data(), c.buffered);
    fake->calls.clear();
    tcpWrite(conn, data.data(), c.written);
    EXPECT_EQ(conn->result, 0);
    EXPECT_EQ(fake->sendCounts(), c.sends) << c.buffered << "+" << c.written;
    EXPECT_EQ(conn->sendUsed, c.usedAfter) << c.buffered << "+" << c.written;
    EXPECT_EQ(conn->sendSpace, 512 - c.usedAfter);
    // What was sent and what is left together are the bytes in order.
    std::string all = before + data;
    std::string left(reinterpret_cast<const char*>(conn->sendBuffer),
                     static_cast<size_t>(conn->sendUsed));
    EXPECT_EQ(fake->sent() + left, all);
    // The cases share one connection, so the rest must leave the buffer before the next case
    // counts.
    FlushBuffer(conn);
    fake->calls.clear();
  }
}

TEST_F(SendTest, LinesAndTheSignOfAFlush) {
  tcpWriteLine(conn, "abc");
  EXPECT_EQ(conn->sendUsed, 5);
  EXPECT_TRUE(fake->calls.empty());
  FlushBuffer(conn);
  // A flush passes its count negated, unlike the positive 512 of a full buffer.
  EXPECT_EQ(fake->sendCounts(), std::vector<int16_t>{-5});
  EXPECT_EQ(fake->sent(), "abc\r\n");
  EXPECT_EQ(fake->calls[0].regs.cx, 7);  // the handle

  // An empty buffer is not sent.
  fake->calls.clear();
  FlushBuffer(conn);
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_EQ(conn->result, 0);

  tcpWriteLine(conn, "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(conn->sendBuffer), 2), "\r\n");
  EXPECT_EQ(conn->sendUsed, 2);
}

TEST_F(SendTest, LongLineOverAFullishBuffer) {
  std::string before = bytes(300, 'A');
  tcpWrite(conn, before.data(), 300);
  String255 line(bytes(255));
  tcpWriteLine(conn, line);
  // Beside the 300 bytes, 212 of the 255 characters fit; the other 43 and CR LF make 45.
  EXPECT_EQ(fake->sendCounts(), std::vector<int16_t>{512});
  EXPECT_EQ(fake->sent(), before + line.str().substr(0, 212));
  EXPECT_EQ(conn->sendUsed, 45);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(conn->sendBuffer), 45),
            line.str().substr(212) + "\r\n");
}

TEST_F(SendTest, AFailedSendEndsTheWriteAndDropsTheBuffer) {
  fake->sendAnswer = -404;
  std::string data = bytes(1100);
  tcpWrite(conn, data.data(), 1100);
  EXPECT_EQ(conn->result, -404);
  // One send, not two: the first failure also ends the write for the 588 bytes still to come.
  EXPECT_EQ(fake->sendCounts().size(), 1u);
  EXPECT_EQ(conn->sendUsed, 0);
  EXPECT_EQ(conn->sendSpace, 512);

  // The terminator of a line whose characters failed is not written.
  fake->calls.clear();
  // These 500 bytes fit without a send, so the line meets the failure: 12 of its characters fill
  // the buffer, the last four are dropped.
  tcpWrite(conn, data.data(), 500);
  tcpWriteLine(conn, "0123456789abcdef");
  EXPECT_EQ(conn->result, -404);
  EXPECT_EQ(conn->sendUsed, 0);
  EXPECT_EQ(fake->sent(), data.substr(0, 500) + "0123456789ab");

  // A failed flush empties the buffer all the same.
  tcpWrite(conn, "xy", 2);
  FlushBuffer(conn);
  EXPECT_EQ(conn->result, -404);
  EXPECT_EQ(conn->sendUsed, 0);
}

TEST_F(SendTest, ResidentWritesLoopOverWhatEachCallTook) {
  useResident();
  fake->residentWriteCap = 200;
  std::string data = bytes(512);
  tcpWrite(conn, data.data(), 512);
  ASSERT_EQ(fake->resident(kResidentWrite), 3);
  std::vector<uint16_t> counts;
  std::vector<uint16_t> offsets;
  for (const tcptest::DriverCall& c : fake->calls) {
    counts.push_back(c.regs.cx);
    // Turns DS:SI into an offset within sendBuffer; it must advance by the 200 bytes taken while
    // CX counts down what is left.
    offsets.push_back(static_cast<uint16_t>(pc::linear(pc::FarPtr{c.regs.ds, c.regs.si}) -
                                            pc::linearOf(conn->sendBuffer)));
    EXPECT_EQ(c.regs.bx, 7);
    EXPECT_EQ(c.regs.dx, 0);
  }
  EXPECT_EQ(counts, (std::vector<uint16_t>{512, 312, 112}));
  EXPECT_EQ(offsets, (std::vector<uint16_t>{0, 200, 400}));
  EXPECT_EQ(fake->sent(), data);
  EXPECT_EQ(conn->result, 0);

  // A flush is the same write; its sign is dropped.
  fake->calls.clear();
  fake->residentWriteCap = 512;
  tcpWriteLine(conn, "abc");
  FlushBuffer(conn);
  ASSERT_EQ(fake->resident(kResidentWrite), 1);
  EXPECT_EQ(fake->calls[0].regs.cx, 5);

  fake->residentWriteFails = true;
  tcpWriteLine(conn, "abc");
  FlushBuffer(conn);
  EXPECT_EQ(conn->result, -50);
  EXPECT_EQ(conn->sendUsed, 0);
}

}  // namespace
