/*
 * Drives the TCP driver through its numbered functions against real loopback sockets and checks
 * the codes, states and bytes that come back. Arguments too large for the registers, and the data
 * itself, pass through one shared buffer, which is filled before a call and read straight after
 * it. A connection runs from a passive open through a poll that sees the client, then reads and
 * sends, to a close that frees the handle. The activation tests work without the fixture on the
 * process's own descriptors 0, 1 and 3, so they put those back themselves. Tests of deadlines swap
 * in a local test clock and take it out again before it goes out of scope.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/net/driver_functions.h"
#include "platform/net/host_tcp.h"
#include "platform/net/net.h"
#include "platform/net/socket_driver.h"
#include "platform/system.h"
#include "platform/testing.h"
#include "tests/testing/driver_call.h"
#include "tests/testing/loopback.h"

namespace {

using qbtest::Client;
using qbtest::kBuffer;
using qbtest::waitConnected;

// Client and driver share one thread in most tests. A client's connect succeeds as soon as the
// kernel has queued it, before the driver has looked, so a test must wait for the driver to see
// the connection before it expects data.
class SocketDriverTest : public ::testing::Test {
 protected:
  // The machine is reset before the driver is installed, so that the driver goes into a fresh one.
  // A failed assertion here keeps the test body from running.
  void SetUp() override {
    pc::resetMachine();
    ASSERT_NE(pc::installSocketDriver(), pc::FarPtr{});
    port_ = qbtest::freePort();
  }
  void TearDown() override { pc::resetNetwork(); }

  // Signed arguments travel as their 16-bit pattern: a count of -512 goes out as 65024 (0xFE00),
  // and the driver's answer comes back as a signed number, so that error codes can be negative.
  int16_t call(uint16_t ax, int16_t cx = 0, int16_t bx = 0) {
    return qbtest::driverCall(ax, static_cast<uint16_t>(cx), static_cast<uint16_t>(bx));
  }

  // The block is zero but for the four address bytes, stored in the order they are written: 127
  // first for {127, 0, 0, 1}. The shared buffer is overwritten.
  void setOwnAddress(std::array<uint8_t, 4> own) {
    std::string block(pc::kParamBlockSize, '\0');
    for (int i = 0; i < 4; ++i) block[pc::kParamOwnAddress + i] = static_cast<char>(own[i]);
    qbtest::putBytes(block);
    EXPECT_EQ(call(pc::kFnSetParameters), 0);
  }

  // Overwrites the first four bytes of the shared buffer. The port survives the signed parameter:
  // 40000 becomes -25536 and call() turns it back into 40000.
  int16_t open() {
    qbtest::putBytes(std::string(4, '\0'));
    return call(pc::kFnPassiveOpen, static_cast<int16_t>(port_));
  }

  // Waits until at least `count` bytes are waiting (or the peer has gone)
  // and answers the last bytes-waiting answer.
  int16_t waitBytes(int16_t handle, int16_t count) {
    // 400 rounds of 10 ms bound the wait at about four seconds. A negative answer ends it at once,
    // since no more bytes can come; after a time-out the result is simply below `count`, so
    // callers must compare it.
    int16_t n = 0;
    for (int i = 0; i < 400; ++i) {
      n = call(pc::kFnBytesWaiting, handle);
      if (n < 0 || n >= count) break;
      usleep(10000);
    }
    return n;
  }

  // An error and an empty read both give an empty string. A test that needs the code itself calls
  // kFnRead directly.
  std::string read(int16_t handle, int16_t count) {
    int16_t got = call(pc::kFnRead, handle, count);
    return got > 0 ? qbtest::getBytes(static_cast<uint32_t>(got)) : std::string();
  }

  // A passive open that `client` has connected to and the driver has seen.
  void accept(Client& client, int16_t& handle, int receiveBuffer = 0) {
    // The open comes first, because a connect to a port without a listener is refused. A failed
    // assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as
    // well.
    handle = open();
    ASSERT_TRUE(client.connect(port_, receiveBuffer));
    ASSERT_TRUE(waitConnected(handle));
  }

  // Waits for `bytes` from the peer and reads them back.
  void readBack(int16_t handle, const std::string& bytes) {
    // The waiting count must match exactly, so surplus bytes from the peer fail here too.
    int16_t count = static_cast<int16_t>(bytes.size());
    ASSERT_EQ(waitBytes(handle, count), count);
    EXPECT_EQ(read(handle, count), bytes);
  }

  // The sign of the count carries the flush: ".\r\n" goes as 3 without it and as -3 with it. An
  // empty string therefore cannot ask for a flush, as -0 is 0.
  int16_t send(int16_t handle, const std::string& bytes, bool flush) {
    qbtest::putBytes(bytes);
    int16_t count = static_cast<int16_t>(bytes.size());
    return call(pc::kFnSend, handle, flush ? static_cast<int16_t>(-count) : count);
  }

  uint16_t port_ = 0;
};

TEST_F(SocketDriverTest, ServesOneRequestAndClosesGracefully) {
  setOwnAddress({127, 0, 0, 1});
  EXPECT_EQ(call(pc::kFnStartAttempt, 1), 1);  // not finished at the first attempt
  EXPECT_EQ(call(pc::kFnStartAttempt, 2), 0);

  int16_t handle = open();
  ASSERT_GT(handle, 0);
  // The poll answers 1 while no client is there and 0 once one is connected.
  EXPECT_EQ(call(pc::kFnPollOpen, handle), 1);
  EXPECT_EQ(call(pc::kFnState, handle), pc::kStateListening);

  Client client;
  ASSERT_TRUE(client.connect(port_));
  ASSERT_TRUE(waitConnected(handle));
  EXPECT_EQ(call(pc::kFnPollOpen, handle), 0);  // stays connected
  ASSERT_TRUE(client.send("1/docs\r\n"));
  ASSERT_NO_FATAL_FAILURE(readBack(handle, "1/docs\r\n"));
  EXPECT_EQ(call(pc::kFnBytesWaiting, handle), 0);
  EXPECT_EQ(call(pc::kFnState, handle), pc::kStateEstablished);

  // The first part is sent without a flush and the second with one; the client must still get
  // both, in order, as a single stream.
  EXPECT_EQ(send(handle, "iHello\tfake\t(NULL)\t0\r\n", false), 0);
  EXPECT_EQ(send(handle, ".\r\n", true), 0);
  client.shutdownSending();  // or the close waits for the client's end
  EXPECT_EQ(call(pc::kFnClose, handle), 0);
  EXPECT_EQ(client.receiveAll(), "iHello\tfake\t(NULL)\t0\r\n.\r\n");
  EXPECT_TRUE(client.sawClose());

  EXPECT_LT(call(pc::kFnState, handle), 0);  // the handle is free again
  EXPECT_LT(call(pc::kFnClose, handle), 0);
  EXPECT_EQ(call(pc::kFnStop), 0);
}

TEST_F(SocketDriverTest, AnyOwnAddressListensEverywhereAndReportsAHostAddress) {
  setOwnAddress({0, 0, 0, 0});
  // The 0x55 filler shows what the driver really wrote: a byte it left alone would read back as
  // 0x55, not as the zero expected below.
  std::string block(pc::kParamBlockSize, '\x55');
  qbtest::putBytes(block);
  ASSERT_EQ(call(pc::kFnReadParameters), 0);
  std::string filled = qbtest::getBytes(pc::kParamBlockSize);
  // The explicit length keeps the zero bytes; without it the string would end after \x7f.
  EXPECT_EQ(filled.substr(pc::kParamOwnAddress, 4), std::string("\x7f\0\0\x01", 4));
  EXPECT_EQ(filled[0], '\0');  // the rest is the block that was set

  int16_t handle = open();
  Client client;
  ASSERT_TRUE(client.connect(port_));
  EXPECT_TRUE(waitConnected(handle));
}

TEST_F(SocketDriverTest, ReadDeliversExactlyWhatWasAsked) {
  Client client;
  int16_t handle = 0;
  ASSERT_NO_FATAL_FAILURE(accept(client, handle));
  std::string bytes;
  // The repeating alphabet shows up most shifts: the second read has to begin at offset 512, which
  // is letter 512 % 26 = 18, an 's'.
  for (int i = 0; i < 700; ++i) bytes += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(client.send(bytes));
  ASSERT_EQ(waitBytes(handle, 700), 700);
  EXPECT_EQ(read(handle, 512), bytes.substr(0, 512));
  // 700 sent less 512 read leaves 188: a read must neither take more than was asked nor drop the
  // rest.
  EXPECT_EQ(call(pc::kFnBytesWaiting, handle), 188);
  EXPECT_EQ(read(handle, 188), bytes.substr(512));
}

TEST_F(SocketDriverTest, PeerThatClosesEndsTheReaderAtOnce) {
  Client client;
  int16_t handle = 0;
  ASSERT_NO_FATAL_FAILURE(accept(client, handle));
  ASSERT_TRUE(client.send("0x"));
  client.close();
  // What came before the close can still be read; then nothing will come.
  ASSERT_NO_FATAL_FAILURE(readBack(handle, "0x"));
  // With the buffer empty, the closing code comes instead of 0, so a reader can tell a finished
  // peer from a slow one.
  EXPECT_EQ(waitBytes(handle, 1), pc::kNetClosing);
  EXPECT_EQ(call(pc::kFnState, handle), pc::kStateCloseWait);
  EXPECT_EQ(call(pc::kFnRead, handle, 1), pc::kNetClosing);
}

TEST_F(SocketDriverTest, PeerThatResetsReadsAsClosedAndSendsFailWithoutSignal) {
  Client client;
  int16_t handle = 0;
  ASSERT_NO_FATAL_FAILURE(accept(client, handle));
  client.reset();
  // The reset arrives in its own time, so the state is polled, for about four seconds at most.
  int16_t state = 0;
  for (int i = 0; i < 400 && state != pc::kStateLastAck; ++i, usleep(10000))
    state = call(pc::kFnState, handle);
  EXPECT_EQ(state, pc::kStateLastAck);
  // Getting past these sends is part of the check: a SIGPIPE from writing to the dead connection
  // would end the whole test program.
  EXPECT_EQ(send(handle, "lost\r\n", false), pc::kNetClosing);
  EXPECT_EQ(send(handle, "lost\r\n", true), pc::kNetClosing);  // still alive
  EXPECT_LT(call(pc::kFnBytesWaiting, handle), 0);
  // A dead connection still holds its handle, which has to be closed like any other.
  EXPECT_EQ(call(pc::kFnClose, handle), 0);
}

TEST_F(SocketDriverTest, ClientWaitingInTheBacklogIsServedByTheNextOpen) {
  Client first, second;
  int16_t handle = open();
  ASSERT_TRUE(first.connect(port_));
  ASSERT_TRUE(second.connect(port_));  // the listener is kept: it queues
  ASSERT_TRUE(waitConnected(handle));
  ASSERT_TRUE(first.send("A"));
  ASSERT_NO_FATAL_FAILURE(readBack(handle, "A"));
  first.close();
  EXPECT_EQ(call(pc::kFnClose, handle), 0);

  // The second client connected before this open, so it can only come from the queue of the
  // listener that outlived the first connection. The new handle must differ, or a late call with
  // the old one would reach the wrong client.
  int16_t next = open();
  EXPECT_NE(next, handle);
  ASSERT_TRUE(waitConnected(next));
  ASSERT_TRUE(second.send("B"));
  ASSERT_NO_FATAL_FAILURE(readBack(next, "B"));
}

TEST_F(SocketDriverTest, SendThatFindsNoRoomWaitsTheReceiveTimeOutThenFailsTheConnection) {
  // Every reading of the test clock is ten seconds on: the 40-second
  // deadline runs out after a few passes of real time.
  pc::TestClock clock(pc::DosDate{2026, 12, 23}, pc::DosTime{12, 0, 0, 0});
  pc::setClock(&clock);
  Client client;
  int16_t handle = 0;
  // The client's small receive buffer and its never reading make the connection fill up quickly.
  ASSERT_NO_FATAL_FAILURE(accept(client, handle, 4096));
  std::string block(512, 'x');
  int16_t code = 0;
  // The clock begins to jump only once the connection is up, so that setting it up is not charged
  // against a deadline.
  clock.setStepPerReading(10000);
  uint64_t start = 0;
  // The limit of 200000 blocks only keeps the test from running for ever; the loop is meant to end
  // at the first code other than 0.
  for (int i = 0; i < 200000 && code == 0; ++i) {
    // Taken afresh before each send, so that in the end it marks the start of the one that failed
    // and `waited` leaves out the sends that found room.
    start = pc::monotonicMs();
    code = send(handle, block, false);
  }
  uint64_t waited = pc::monotonicMs() - start;
  pc::setClock(nullptr);
  EXPECT_EQ(code, pc::kNetNotResponding);
  // The deadline may not come early, but each reading adds ten seconds, those around the send
  // included, so the upper limit leaves room for a few beyond 40.
  EXPECT_GE(waited, 40000u);
  EXPECT_LE(waited, 70000u);
  EXPECT_EQ(call(pc::kFnState, handle), pc::kStateLastAck);
  // Later sends repeat the code that ended the connection, not the closing code a reset peer
  // gives.
  EXPECT_EQ(send(handle, "more\r\n", true), pc::kNetNotResponding);
  EXPECT_EQ(call(pc::kFnClose, handle), 0);
}

// A connection holds a few KiB unsent, not the kernel's megabytes: a
// client that reads nothing makes a send wait, and meet the deadline, as
// soon as its own buffer is full, however long the reply.
TEST_F(SocketDriverTest, AClientThatReadsNothingHoldsOnlyAFewKiB) {
  pc::TestClock clock(pc::DosDate{2026, 12, 23}, pc::DosTime{12, 0, 0, 0});
  pc::setClock(&clock);
  Client client;
  int16_t handle = 0;
  ASSERT_NO_FATAL_FAILURE(accept(client, handle, 4096));
  clock.setStepPerReading(10000);
  std::string block(512, 'x');
  int16_t code = 0;
  uint32_t taken = 0;
  // Up to 20000 blocks, about 10 MB, are offered, far more than may be taken.
  for (int i = 0; i < 20000 && code == 0; ++i) {
    code = send(handle, block, false);
    if (code == 0) taken += 512;
  }
  pc::setClock(nullptr);
  EXPECT_EQ(code, pc::kNetNotResponding);
  // 128 KiB is 256 blocks of 512, so at most 255 sends may succeed before one has to wait.
  EXPECT_LT(taken, 128u * 1024) << "bytes taken before the first wait";
}

TEST_F(SocketDriverTest, HalfClosedPeerIsCloseWaitAndStillGetsItsReply) {
  Client client;
  int16_t handle = 0;
  ASSERT_NO_FATAL_FAILURE(accept(client, handle));
  ASSERT_TRUE(client.send("0x\r\n"));
  // Ends only the client's sending direction. The driver sees the end of input, yet its reply must
  // still get through.
  client.shutdownSending();
  ASSERT_NO_FATAL_FAILURE(readBack(handle, "0x\r\n"));
  EXPECT_EQ(call(pc::kFnBytesWaiting, handle), pc::kNetClosing);
  EXPECT_EQ(call(pc::kFnState, handle), pc::kStateCloseWait);
  EXPECT_EQ(send(handle, "reply\r\n", true), 0);
  EXPECT_EQ(call(pc::kFnState, handle), pc::kStateCloseWait);
  EXPECT_EQ(call(pc::kFnClose, handle), 0);
  EXPECT_EQ(client.receiveAll(), "reply\r\n");
  EXPECT_TRUE(client.sawClose());
}

TEST_F(SocketDriverTest, CloseDrainsWhatThePeerSentBeyondItsRequest) {
  // Unread input at the close would reset the connection, and the reset
  // throws away the reply still on its way.
  Client client;
  int16_t handle = 0;
  ASSERT_NO_FATAL_FAILURE(accept(client, handle));
  ASSERT_TRUE(client.send("0x\r\n" + std::string(100000, 'j')));
  ASSERT_GE(waitBytes(handle, 4), 4);
  EXPECT_EQ(read(handle, 4), "0x\r\n");
  std::string reply;
  // 30 lines of 502 bytes make 15060, which the loop below sends as 29 blocks of 512 and a last
  // one of 212.
  for (int i = 0; i < 30; ++i) reply += std::string(500, static_cast<char>('a' + i % 26)) + "\r\n";
  for (size_t at = 0; at < reply.size(); at += 512) {
    ASSERT_EQ(send(handle, reply.substr(at, 512), false), 0);
  }
  std::string got;
  // The close waits for the client's end, so the client has to read and close on another thread.
  // `got` may be looked at only after the join.
  std::thread reader([&] {
    got = client.receiveAll();
    client.close();  // the end the drain waits for
  });
  EXPECT_EQ(call(pc::kFnClose, handle), 0);
  reader.join();
  EXPECT_EQ(got.size(), reply.size());
  // Compared inside EXPECT_TRUE so that a failure does not print both 15 KB strings.
  EXPECT_TRUE(got == reply);
}

TEST_F(SocketDriverTest, OutOfDescriptorsTheWaitingClientIsTurnedAwayAndThatIsSaidOnce) {
  int16_t handle = open();
  Client first, second;
  ASSERT_TRUE(first.connect(port_));
  ASSERT_TRUE(second.connect(port_));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // A low limit makes the table quick to fill. Only the soft limit changes, so it can be raised
  // again afterwards; both clients already have their sockets.
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  ::testing::internal::CaptureStderr();  // needs a descriptor of its own
  std::vector<int> filler;
  // Duplicates descriptor 0 until dup fails, which leaves the driver none to accept with.
  for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
  EXPECT_EQ(call(pc::kFnPollOpen, handle), 1);
  EXPECT_EQ(call(pc::kFnPollOpen, handle), 1);
  // Descriptors come back before the captured text is fetched, since reading it needs one too.
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  std::string said = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(said, "TCP driver: out of descriptors: clients are turned away\n");
  first.receiveAll(2000);
  second.receiveAll(2000);
  EXPECT_TRUE(first.sawClose()) << "a client left in the backlog waits for ever";
  EXPECT_TRUE(second.sawClose());
  Client third;  // with descriptors again, clients are served
  ASSERT_TRUE(third.connect(port_));
  EXPECT_TRUE(waitConnected(handle));
}

TEST_F(SocketDriverTest, UnknownHandlesAnswerNegative) {
  // A poll of a handle that is no open waits as long as one for a client
  // would, or a server polling it would spin; on the test clock.
  pc::TestClock clock({2026, 7, 5, 0}, {14, 3, 9, 0});
  pc::setClock(&clock);
  // 99 was never opened and -50 is below any handle, so both ends of the range check are tried.
  for (uint16_t function : {pc::kFnPollOpen, pc::kFnClose, pc::kFnBytesWaiting, pc::kFnRead,
                            pc::kFnSend, pc::kFnState}) {
    EXPECT_LT(call(function, 99, 1), 0) << "function " << function;
    EXPECT_LT(call(function, -50, 1), 0) << "function " << function;
  }
  // Six functions with two handles make twelve calls, but only the two polls may wait; the other
  // ten must add nothing.
  EXPECT_EQ(clock.totalDelayed(), 2u * pc::kNetIdleWaitMs);
  EXPECT_EQ(call(pc::kFnPassiveOpen, 0), pc::kNetNullPort);
  EXPECT_EQ(call(99), 99) << "an unknown function leaves AX alone";
  pc::setClock(nullptr);
}

// A connected pair on 127.0.0.1: the server's end in *served, the client's
// in *client.
void connectedPair(int* served, int* client) {
  // Port 0 lets the kernel choose, and getsockname tells which it took. One thread can connect and
  // then accept because the handshake completes in the listener's queue; closing the listener
  // leaves the accepted pair intact.
  int listener = qbtest::occupy(0);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  *client = qbtest::connectTo(ntohs(sa.sin_port));
  *served = accept(listener, nullptr, nullptr);
  close(listener);
}

TEST(SocketActivation, OnlyOurOwnListeningOrConnectedSocketIsTakenAndNoChildSeesTheVariables) {
  // Descriptor 3 is put aside and stands for what the service manager passes.
  int saved = dup(3);
  int listener = qbtest::occupy(qbtest::freePort());
  int served = -1, client = -1;
  connectedPair(&served, &client);
  // A client that reset before the server started has no peer any more.
  int orphan = -1, gone = -1;
  connectedPair(&orphan, &gone);
  // Lingering for zero seconds makes the close send a reset instead of an orderly end.
  linger now{1, 0};
  setsockopt(gone, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(gone);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const std::string us = std::to_string(getpid());
  // `said` is the exact text expected on standard error. Variables meant for another process are
  // passed over in silence, while a wrong count or a wrong kind of descriptor is reported.
  struct Case {
    const char* what;
    int fd3;
    std::string fds, pid;
    pc::ActivatedSocket taken;
    const char* said;
  } cases[] = {
      {"our listener", listener, "1", us, {3, false}, ""},
      {"our client", served, "1", us, {3, true}, ""},
      {"our client, reset", orphan, "1", us, {3, true}, ""},
      {"another process's", listener, "1", "1", {}, ""},
      {"two sockets",
       listener,
       "2",
       us,
       {},
       "TCP driver: the service manager passed 2 sockets, not one: none used\n"},
      {"neither",
       pipeEnds[0],
       "1",
       us,
       {},
       "TCP driver: descriptor 3 is neither a listening nor a connected TCP socket: not used\n"},
  };
  for (const Case& c : cases) {
    // Each case puts its own descriptor at 3 again, whatever the case before did with it.
    ASSERT_EQ(dup2(c.fd3, 3), 3);
    pc::setEnv("LISTEN_FDS", c.fds);
    pc::setEnv("LISTEN_PID", c.pid);
    pc::setEnv("LISTEN_FDNAMES", "x");
    ::testing::internal::CaptureStderr();
    pc::ActivatedSocket got = pc::takeActivatedSocket();
    EXPECT_EQ(got.fd, c.taken.fd) << c.what;
    EXPECT_EQ(got.client, c.taken.client) << c.what;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said) << c.what;
    // The variables must be gone after a refusal as well as after a success, or a child could take
    // them for its own.
    for (const char* name : {"LISTEN_FDS", "LISTEN_PID", "LISTEN_FDNAMES"})
      EXPECT_EQ(pc::getEnv(name), "") << c.what << ": " << name;
  }
  EXPECT_EQ(pc::takeActivatedSocket().fd, -1) << "without the variables";
  // A failed dup at the start means descriptor 3 was not open, so it is closed rather than
  // restored.
  if (saved >= 0) {
    dup2(saved, 3);
    close(saved);
  } else {
    close(3);
  }
  for (int fd : {listener, served, client, orphan, pipeEnds[0], pipeEnds[1]}) close(fd);
}

TEST(SocketActivation, ASocketOnStandardInputMovesAwayFromTheConsole) {
  // The inetd way: the socket is standard input and output, a client or,
  // for a server that stays, the listener; standard error is the
  // console's other place.
  for (bool client : {true, false}) {
    int savedIn = dup(0), savedOut = dup(1);
    int served = -1, peer = -1;
    if (client) {
      connectedPair(&served, &peer);
    } else {
      served = qbtest::occupy(0);
    }
    ASSERT_EQ(dup2(served, 0), 0);
    ASSERT_EQ(dup2(served, 1), 1);
    close(served);
    pc::ActivatedSocket got = pc::takeActivatedSocket();
    struct stat in {
    }, out{}, err{}, null{}, taken{};
    // The state is only recorded here and is judged once descriptors 0 and 1 are back, because a
    // failure message printed now would not reach the real standard output.
    fstat(0, &in);
    fstat(1, &out);
    fstat(2, &err);
    stat("/dev/null", &null);
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    close(savedIn);
    close(savedOut);

    ASSERT_GT(got.fd, 2) << client;
    EXPECT_EQ(got.client, client);
    EXPECT_EQ(in.st_rdev, null.st_rdev) << client << ": a request byte would be taken for a key";
    EXPECT_EQ(out.st_ino, err.st_ino) << client << ": console lines would reach a client";
    EXPECT_NE(fcntl(got.fd, F_GETFD) & FD_CLOEXEC, 0) << client << ": a child would inherit it";
    EXPECT_NE(fcntl(got.fd, F_GETFL) & O_NONBLOCK, 0) << client;
    fstat(got.fd, &taken);
    EXPECT_TRUE(S_ISSOCK(taken.st_mode)) << client;
    if (client) {
      ASSERT_TRUE(qbtest::sendAll(peer, "1\r\n"));
      char bytes[3] = {};
      // The descriptor does not block, so a read right after the send could find nothing; the poll
      // gives the bytes up to five seconds.
      pollfd p{got.fd, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1);
      EXPECT_EQ(read(got.fd, bytes, 3), 3);
      EXPECT_EQ(std::string(bytes, 3), "1\r\n");
      close(peer);
    }
    close(got.fd);
  }
}

TEST(SocketActivation, AHandedOverClientIsTheFirstOpenAndTheNextOneStopsTheRun) {
  pc::resetMachine();
  int served = -1, client = -1;
  connectedPair(&served, &client);
  // Sets by hand the mode that takeActivatedSocket gives a socket it takes.
  fcntl(served, F_SETFL, fcntl(served, F_GETFL) | O_NONBLOCK);
  // The hand-over comes before the install and the first open, which then answers with this client
  // instead of waiting for one.
  pc::handOverSocket({served, true});
  ASSERT_NE(pc::installSocketDriver(), pc::FarPtr{});
  qbtest::putBytes(std::string(4, '\0'));
  int16_t handle = qbtest::driverCall(pc::kFnPassiveOpen, 70);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(qbtest::driverCall(pc::kFnPollOpen, static_cast<uint16_t>(handle)), 0)
      << "the client is there from the start";
  // The stop must not show while the one client is still being served.
  EXPECT_FALSE(pc::keyPressed());
  ASSERT_TRUE(qbtest::sendAll(client, "0X\r\n"));
  ::shutdown(client, SHUT_WR);
  ASSERT_TRUE(waitConnected(handle));
  int16_t waiting = 0;
  for (int i = 0; i < 400 && waiting < 4; ++i)
    waiting = qbtest::driverCall(pc::kFnBytesWaiting, static_cast<uint16_t>(handle));
  EXPECT_EQ(waiting, 4);
  EXPECT_EQ(qbtest::driverCall(pc::kFnClose, static_cast<uint16_t>(handle)), 0);
  EXPECT_EQ(qbtest::readUntilClose(client, 5000), "");

  qbtest::putBytes(std::string(4, '\0'));
  // The second open still gets a valid handle, but its poll finds no client and the pressed key
  // tells the server to end.
  int16_t next = qbtest::driverCall(pc::kFnPassiveOpen, 70);
  ASSERT_GT(next, 0);
  EXPECT_EQ(qbtest::driverCall(pc::kFnPollOpen, static_cast<uint16_t>(next)), 1);
  EXPECT_TRUE(pc::keyPressed()) << "after its one client the run stops as at a key";
  // There is no fixture here to clean up, so the network and the machine are reset by hand for the
  // tests that follow.
  pc::resetNetwork();
  pc::resetMachine();
  close(client);
}

}  // namespace
