/*
 * Follows a connection record through its life: created and linked into connectionList, opened by
 * a listen and its polls, flushed and closed by a disconnect, then unlinked and freed. The fixture
 * supplies a clean machine and a scripted driver whose answers are set before a call and whose
 * recorded calls are read after it. driverKind decides whether a call goes to the loaded driver or
 * the resident program, so tests that need an open record get it from connected() first and switch
 * with useResident() afterwards. Heap size, list and trace text are checked alongside the calls.
 */
#include <gtest/gtest.h>

#include "platform/heap.h"
#include "support/error_text.h"
#include "tests/tcp/fake_driver.h"

namespace {

using tcptest::TcpTest;

class ConnectionTest : public TcpTest {};

TEST_F(ConnectionTest, NewRecordsEnterAtTheHeadAndLeaveFromAnywhere) {
  TcpConnection* older = nullptr;
  TcpConnection* newer = nullptr;
  tcpNew(older);
  tcpNew(newer);
  ASSERT_NE(older, nullptr);
  ASSERT_NE(newer, nullptr);
  EXPECT_EQ(connectionList, newer);
  EXPECT_EQ(newer->next, older);
  EXPECT_EQ(older->next, nullptr);
  EXPECT_EQ(older->sendSpace, 512);
  EXPECT_EQ(older->sendUsed, 0);
  EXPECT_EQ(older->recvCount, 0);
  EXPECT_EQ(older->handle, 0);
  EXPECT_FALSE(older->connected);
  EXPECT_EQ(older->waitHook, nullptr);
  EXPECT_FALSE(older->abortFlag);
  EXPECT_TRUE(pc::isInMemory(older->sendBuffer, 512));
  EXPECT_TRUE(pc::isInMemory(older->recvBuffer, 512));

  // The older record is the tail, so its removal has to cut newer->next. The caller's pointer is
  // cleared as well, which keeps a freed record from being used again.
  tcpDispose(older);
  EXPECT_EQ(older, nullptr);
  EXPECT_EQ(connectionList, newer);
  EXPECT_EQ(newer->next, nullptr);

  TcpConnection* third = nullptr;
  tcpNew(third);
  tcpDispose(third);  // the head this time
  EXPECT_EQ(connectionList, newer);
  tcpDispose(newer);
  EXPECT_EQ(connectionList, nullptr);
}

TEST_F(ConnectionTest, UnlinkOfARecordNotListedChangesNothing) {
  TcpConnection* a = nullptr;
  TcpConnection* b = nullptr;
  tcpNew(a);
  tcpNew(b);
  TcpConnection stray{};
  // A record outside the list matches no link, and a null one has nothing to match, so the order
  // b, a must survive both calls.
  UnlinkConnection(&stray);
  UnlinkConnection(nullptr);
  EXPECT_EQ(connectionList, b);
  EXPECT_EQ(b->next, a);
}

TEST_F(ConnectionTest, ShortMemoryAtEachAllocationLeavesNothingBehind) {
  // Room for: nothing; the record only; the record and one buffer.
  struct Case {
    uint32_t heap;
    const char* what;
  };
  // Rounds the record size up to a multiple of 8: 50 would become 56, and 56 would stay 56.
  const uint32_t record = (sizeof(TcpConnection) + 7) & ~7u;
  // Each heap is exactly as large as the blocks up to and including the named one, yet that last
  // allocation is expected to fail: an exact fit is not enough. The success case below has 8 bytes
  // more than the record and its two 512-byte buffers.
  for (Case c : {Case{record, "record"}, Case{record + 512, "send buffer"},
                 Case{record + 1024, "receive buffer"}}) {
    pc::resetHeap(c.heap);
    // The pointer starts out non-null, so a null afterwards proves that tcpNew wrote it on the
    // failing path.
    TcpConnection sentinel{};
    TcpConnection* conn = &sentinel;
    tcpNew(conn);
    EXPECT_EQ(conn, nullptr) << c.what;
    EXPECT_EQ(connectionList, nullptr) << c.what;
    // Blocks obtained before the failing one have been given back, or the free count would be
    // lower.
    EXPECT_EQ(pc::freeBytes(), c.heap) << c.what;
  }
  // With a little more than each need it succeeds.
  pc::resetHeap(record + 1032);
  TcpConnection* conn = nullptr;
  tcpNew(conn);
  EXPECT_NE(conn, nullptr);
}

TEST_F(ConnectionTest, DisposeFreesEverythingAndClosesAConnectedRecord) {
  // Measured before the record exists, so the final comparison covers the record and both of its
  // buffers.
  uint32_t before = pc::freeBytes();
  TcpConnection* conn = connected();
  ASSERT_NE(conn, nullptr);
  tcpDispose(conn);
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(fake->loaded(kDriverClose), 1);
  EXPECT_EQ(pc::freeBytes(), before);
}

TEST_F(ConnectionTest, LoadedListenOpensWithACopyOfTheAddressAndWaitsOnRequest) {
  TcpConnection* conn = nullptr;
  tcpNew(conn);
  // Two answers of 1 keep the wait going and the 0 ends it, which makes three polls.
  fake->pollAnswers = {1, 1, 0};
  tcpListen(conn, 7070, IpAddress{192, 168, 1, 2}, true);
  ASSERT_EQ(fake->loaded(kDriverPassiveOpen), 1);
  const tcptest::DriverCall& open = fake->calls[0];
  EXPECT_EQ(open.regs.cx, 7070);
  // The four address bytes arrive in written order, 192 as C0 and 168 as A8.
  EXPECT_EQ(open.bytes, std::string("\xC0\xA8\x01\x02", 4));
  EXPECT_EQ(conn->handle, 7);
  EXPECT_EQ(fake->loaded(kDriverPollOpen), 3);
  EXPECT_TRUE(conn->connected);
  EXPECT_EQ(conn->result, 0);

  // A failed open stays in the handle only.
  fake->handle = -50;
  // Without the wait nothing is polled, so a caller has to look at the handle to notice the
  // failure; result stays 0.
  tcpListen(conn, 7070, IpAddress{}, false);
  EXPECT_EQ(conn->handle, -50);
  EXPECT_EQ(conn->result, 0);
}

TEST_F(ConnectionTest, ResidentListenFillsTheOpenBlockAndNeverPolls) {
  useResident();
  TcpConnection* conn = nullptr;
  tcpNew(conn);
  // The two bytes of this port differ, so the block shows their order.
  tcpListen(conn, 0x1234, IpAddress{1, 2, 3, 4}, true);
  ASSERT_EQ(fake->resident(kResidentPassiveOpen), 1);
  const tcptest::DriverCall& open = fake->calls[0];
  EXPECT_EQ(open.regs.ax, 0x1300);
  EXPECT_EQ(open.regs.bx, 0xFFFF);
  EXPECT_EQ(open.regs.dx, 4);
  // The block holds the address, two zero bytes and the port with its low byte first. The length 8
  // must be given, because a plain C string would end at the first zero.
  EXPECT_EQ(open.bytes, std::string("\x01\x02\x03\x04\x00\x00\x34\x12", 8));
  EXPECT_EQ(fake->loaded(kDriverPollOpen), 0);
  EXPECT_EQ(conn->handle, 7);
  EXPECT_EQ(conn->result, 0);

  fake->residentOpenFails = true;
  tcpListen(conn, 70, IpAddress{}, false);
  // Here a set carry puts -1 in both handle and result, whatever AX held, unlike the loaded
  // driver's failed open.
  EXPECT_EQ(conn->handle, -1);
  EXPECT_EQ(conn->result, -1);
}

TEST_F(ConnectionTest, AbortFlagMarksTheResultButTheListenWaitEndsOnlyOnThePoll) {
  TcpConnection* conn = nullptr;
  tcpNew(conn);
  conn->abortFlag = true;
  tcpCheckAbort(conn);
  EXPECT_EQ(conn->result, -9999);

  // Static, so that a lambda without captures can reach it; the assignment below restarts the
  // count if the test runs again in one process.
  static int hookRuns = 0;
  hookRuns = 0;
  conn->waitHook = [] { ++hookRuns; };
  // The abort flag is up from the start, yet all four answers are used and the hook runs once per
  // poll. The result still reports the abort when the wait is over.
  fake->pollAnswers = {1, 1, 1, 0};
  tcpListen(conn, 70, IpAddress{}, true);
  EXPECT_EQ(fake->loaded(kDriverPollOpen), 4);
  EXPECT_EQ(hookRuns, 4);
  EXPECT_EQ(conn->result, -9999);
}

TEST_F(ConnectionTest, PollSetsConnectedForGoodAndPassesOtherAnswersOn) {
  TcpConnection* conn = nullptr;
  tcpNew(conn);
  // An arbitrary mark: neither the poll nor the state query may overwrite result.
  conn->result = 33;
  int16_t status = 0;
  struct Case {
    int16_t answer;
    bool connected;
  };
  // The order matters: connected turns true at the answer 0, and the 1 and -50 after it must not
  // clear it.
  for (Case c : {Case{1, false}, Case{-50, false}, Case{0, true}, Case{1, true}, Case{-50, true}}) {
    fake->pollAnswers = {c.answer};
    tcpPollConnected(conn, status);
    EXPECT_EQ(status, c.answer);
    EXPECT_EQ(conn->connected, c.connected) << c.answer;
  }
  TcpState state = 0;
  fake->stateAnswer = 11;
  tcpGetState(conn, state);
  EXPECT_EQ(state, 11);
  EXPECT_EQ(conn->result, 33);

  // Both go to the loaded interface with the resident program too.
  useResident();
  // The call log has not been cleared, so the two state calls counted below are the earlier one
  // and this one.
  tcpGetState(conn, state);
  tcpPollConnected(conn, status);
  EXPECT_EQ(fake->loaded(kDriverState), 2);
  EXPECT_EQ(fake->calls.back().regs.cx, conn->handle);
}

TEST_F(ConnectionTest, DisconnectFlushesClosesAndClearsConnectedEvenOnFailure) {
  struct Case {
    bool resident;
    bool closeFails;
    ErrorCode expected;
  };
  for (Case c : {Case{false, false, 0}, Case{false, true, -51}, Case{true, false, 0},
                 Case{true, true, -51}}) {
    // An earlier round may have left the resident program selected; connected() needs the loaded
    // driver for its open and poll.
    driverKind = 0x60;
    TcpConnection* conn = connected();
    if (c.resident) useResident();
    // The fake uses closeAnswer for both interfaces: as the loaded driver's answer, and as AX when
    // the resident close fails with carry.
    fake->closeAnswer = c.closeFails ? -51 : 0;
    fake->residentCloseFails = c.closeFails;
    tcpWrite(conn, "abc", 3);
    tcpDisconnect(conn);
    EXPECT_EQ(conn->result, c.expected) << c.resident << c.closeFails;
    EXPECT_FALSE(conn->connected);
    EXPECT_EQ(fake->sent(), "abc");
    EXPECT_EQ(c.resident ? fake->resident(kResidentClose) : fake->loaded(kDriverClose), 1);
    fake->calls.clear();
    tcpDisconnect(conn);  // already disconnected: no call, result 0
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(conn->result, 0);
    tcpDispose(conn);
  }
}

TEST_F(ConnectionTest, NullRecordsReachNoDriver) {
  TcpConnection* none = nullptr;
  // The outputs checked below start with values other than the expected ones, so a function that
  // returned without writing them would be noticed.
  int16_t status = 1;
  TcpState state = 6;
  char c = 0;
  int32_t n = 5;
  String255 line = "x";
  tcpDispose(none);
  tcpDisconnect(none);
  tcpListen(none, 70, IpAddress{}, true);
  tcpCheckAbort(none);
  tcpPollConnected(none, status);
  tcpGetState(none, state);
  tcpWrite(none, "a", 1);
  tcpWriteLine(none, "a");
  FlushBuffer(none);
  tcpAvailable(none, n);
  tcpReadChar(none, c);
  tcpReadBlock(none, &c, 1, 1, '?', n);
  tcpReadLine(none, line);
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_NE(status, 1);  // a poll loop on it ends
  EXPECT_EQ(c, '?');
  EXPECT_EQ(n, 0);
  EXPECT_EQ(line, "");
}

TEST_F(ConnectionTest, TraceOfDisposeAndDisconnect) {
  startTrace(true);
  TcpConnection* none = nullptr;
  tcpDispose(none);
  TcpConnection* conn = nullptr;
  tcpNew(conn);
  tcpDisconnect(conn);
  EXPECT_EQ(traced(),
            "tcpDispose: nil pointer error.\r\n"
            "complete.\r\n"
            "tcpNew: OK\r\n"
            "tcpDisconnect: (already disconnected) OK.\r\n");

  // The record is opened before tracing starts again, which keeps the lines of tcpNew and the
  // listen out of the expected text.
  conn = connected();
  startTrace(true);
  tcpWrite(conn, "abc", 3);
  tcpDisconnect(conn);
  EXPECT_EQ(traced(), "tcpDisconnect: [FlushBuffer:  OK] OK.\r\n");

  conn = connected();
  startTrace(true);
  fake->closeAnswer = -51;
  tcpDispose(conn);
  String255 text;
  // The message is fetched from the library, so the test fixes where it appears in the trace but
  // not its wording.
  tcpErrorText(-51, text);
  EXPECT_EQ(traced(),
            "tcpDispose: ..\r\n"
            "     ..tcpDisconnect: error = -51\r\n"
            ".\r\n"
            "  " +
                text.str() +
                "\r\n"
                "..tcpDispose complete.\r\n");
}

TEST_F(ConnectionTest, ShortMemoryIsTraced) {
  startTrace(true);
  pc::resetHeap(16);
  TcpConnection* conn = nullptr;
  tcpNew(conn);
  EXPECT_EQ(traced(), "tcpNew: memory error.\r\n");
}

}  // namespace
