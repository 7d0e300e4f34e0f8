#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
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

class SocketDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::resetMachine();
    ASSERT_NE(pc::installSocketDriver(), pc::FarPtr{});
    port_ = qbtest::freePort();
  }
  void TearDown() override { pc::resetNetwork(); }

  int16_t call(uint16_t ax, int16_t cx = 0, int16_t bx = 0) {
    return qbtest::driverCall(ax, static_cast<uint16_t>(cx), static_cast<uint16_t>(bx));
  }

  void setOwnAddress(std::array<uint8_t, 4> own) {
    std::string block(pc::kParamBlockSize, '\0');
    for (int i = 0; i < 4; ++i) block[pc::kParamOwnAddress + i] = static_cast<char>(own[i]);
    qbtest::putBytes(block);
    EXPECT_EQ(call(pc::kFnSetParameters), 0);
  }

  int16_t open() {
    qbtest::putBytes(std::string(4, '\0'));
    return call(pc::kFnPassiveOpen, static_cast<int16_t>(port_));
  }

  // Waits until at least `count` bytes are waiting (or the peer has gone)
  // and answers the last bytes-waiting answer.
  int16_t waitBytes(int16_t handle, int16_t count) {
    int16_t n = 0;
    for (int i = 0; i < 400; ++i) {
      n = call(pc::kFnBytesWaiting, handle);
      if (n < 0 || n >= count) break;
      usleep(10000);
    }
    return n;
  }

  std::string read(int16_t handle, int16_t count) {
    int16_t got = call(pc::kFnRead, handle, count);
    return got > 0 ? qbtest::getBytes(static_cast<uint32_t>(got)) : std::string();
  }

  // A passive open that `client` has connected to and the driver has seen.
  void accept(Client& client, int16_t& handle, int receiveBuffer = 0) {
    handle = open();
    ASSERT_TRUE(client.connect(port_, receiveBuffer));
    ASSERT_TRUE(waitConnected(handle));
  }

  // Waits for `bytes` from the peer and reads them back.
  void readBack(int16_t handle, const std::string& bytes) {
    int16_t count = static_cast<int16_t>(bytes.size());
    ASSERT_EQ(waitBytes(handle, count), count);
    EXPECT_EQ(read(handle, count), bytes);
  }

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
  std::string block(pc::kParamBlockSize, '\x55');
  qbtest::putBytes(block);
  ASSERT_EQ(call(pc::kFnReadParameters), 0);
  std::string filled = qbtest::getBytes(pc::kParamBlockSize);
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
  for (int i = 0; i < 700; ++i) bytes += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(client.send(bytes));
  ASSERT_EQ(waitBytes(handle, 700), 700);
  EXPECT_EQ(read(handle, 512), bytes.substr(0, 512));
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
  EXPECT_EQ(waitBytes(handle, 1), pc::kNetClosing);
  EXPECT_EQ(call(pc::kFnState, handle), pc::kStateCloseWait);
  EXPECT_EQ(call(pc::kFnRead, handle, 1), pc::kNetClosing);
}

TEST_F(SocketDriverTest, PeerThatResetsReadsAsClosedAndSendsFailWithoutSignal) {
  Client client;
  int16_t handle = 0;
  ASSERT_NO_FATAL_FAILURE(accept(client, handle));
  client.reset();
  int16_t state = 0;
  for (int i = 0; i < 400 && state != pc::kStateLastAck; ++i, usleep(10000))
    state = call(pc::kFnState, handle);
  EXPECT_EQ(state, pc::kStateLastAck);
  EXPECT_EQ(send(handle, "lost\r\n", false), pc::kNetClosing);
  EXPECT_EQ(send(handle, "lost\r\n", true), pc::kNetClosing);  // still alive
  EXPECT_LT(call(pc::kFnBytesWaiting, handle), 0);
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
  ASSERT_NO_FATAL_FAILURE(accept(client, handle, 4096));
  std::string block(512, 'x');
  int16_t code = 0;
  clock.setStepPerReading(10000);
  uint64_t start = 0;
  for (int i = 0; i < 200000 && code == 0; ++i) {
    start = pc::monotonicMs();
    code = send(handle, block, false);
  }
  uint64_t waited = pc::monotonicMs() - start;
  pc::setClock(nullptr);
  EXPECT_EQ(code, pc::kNetNotResponding);
  EXPECT_GE(waited, 40000u);
  EXPECT_LE(waited, 70000u);
  EXPECT_EQ(call(pc::kFnState, handle), pc::kStateLastAck);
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
  for (int i = 0; i < 20000 && code == 0; ++i) {
    code = send(handle, block, false);
    if (code == 0) taken += 512;
  }
  pc::setClock(nullptr);
  EXPECT_EQ(code, pc::kNetNotResponding);
  EXPECT_LT(taken, 128u * 1024) << "bytes taken before the first wait";
}

TEST_F(SocketDriverTest, HalfClosedPeerIsCloseWaitAndStillGetsItsReply) {
  Client client;
  int16_t handle = 0;
  ASSERT_NO_FATAL_FAILURE(accept(client, handle));
  ASSERT_TRUE(client.send("0x\r\n"));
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
  for (int i = 0; i < 30; ++i) reply += std::string(500, static_cast<char>('a' + i % 26)) + "\r\n";
  for (size_t at = 0; at < reply.size(); at += 512) {
    ASSERT_EQ(send(handle, reply.substr(at, 512), false), 0);
  }
  std::string got;
  std::thread reader([&] {
    got = client.receiveAll();
    client.close();  // the end the drain waits for
  });
  EXPECT_EQ(call(pc::kFnClose, handle), 0);
  reader.join();
  EXPECT_EQ(got.size(), reply.size());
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
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  ::testing::internal::CaptureStderr();  // needs a descriptor of its own
  std::vector<int> filler;
  for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
  EXPECT_EQ(call(pc::kFnPollOpen, handle), 1);
  EXPECT_EQ(call(pc::kFnPollOpen, handle), 1);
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
  for (uint16_t function : {pc::kFnPollOpen, pc::kFnClose, pc::kFnBytesWaiting, pc::kFnRead,
                            pc::kFnSend, pc::kFnState}) {
    EXPECT_LT(call(function, 99, 1), 0) << "function " << function;
    EXPECT_LT(call(function, -50, 1), 0) << "function " << function;
  }
  EXPECT_EQ(call(pc::kFnPassiveOpen, 0), pc::kNetNullPort);
  EXPECT_EQ(call(99), 99) << "an unknown function leaves AX alone";
}

TEST(SocketActivation, OnlyOurOwnListeningSocketIsTakenAndNoChildSeesTheVariables) {
  // Descriptor 3 is put aside and stands for what the service manager passes.
  int saved = dup(3);
  int listener = qbtest::occupy(qbtest::freePort());
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const std::string us = std::to_string(getpid());
  struct Case {
    const char* what;
    int fd3;
    std::string fds, pid;
    int taken;
    const char* said;
  } cases[] = {
      {"ours", listener, "1", us, 3, ""},
      {"another process's", listener, "1", "1", -1, ""},
      {"two sockets", listener, "2", us, -1,
       "TCP driver: the service manager passed 2 sockets, not one: none used\n"},
      {"not a listener", pipeEnds[0], "1", us, -1,
       "TCP driver: descriptor 3 is not a listening TCP socket: not used\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(dup2(c.fd3, 3), 3);
    pc::setEnv("LISTEN_FDS", c.fds);
    pc::setEnv("LISTEN_PID", c.pid);
    pc::setEnv("LISTEN_FDNAMES", "x");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pc::takeActivatedListener(), c.taken) << c.what;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said) << c.what;
    for (const char* name : {"LISTEN_FDS", "LISTEN_PID", "LISTEN_FDNAMES"})
      EXPECT_EQ(pc::getEnv(name), "") << c.what << ": " << name;
  }
  EXPECT_EQ(pc::takeActivatedListener(), -1) << "without the variables";
  if (saved >= 0) {
    dup2(saved, 3);
    close(saved);
  } else {
    close(3);
  }
  for (int fd : {listener, pipeEnds[0], pipeEnds[1]}) close(fd);
}

struct RefusedOpen {
  const char* what;
  std::array<uint8_t, 4> own;
  bool occupy;
  const char* cause;
};

void PrintTo(const RefusedOpen& c, std::ostream* os) { *os << c.what; }

class SocketDriverRefusal : public SocketDriverTest,
                            public ::testing::WithParamInterface<RefusedOpen> {};

TEST_P(SocketDriverRefusal, IsSaidOnceAndAnsweredWithACode) {
  const RefusedOpen& c = GetParam();
  int taken = c.occupy ? qbtest::occupy(port_) : -1;
  setOwnAddress(c.own);
  ::testing::internal::CaptureStderr();
  int16_t handle = open();
  int16_t again = open();
  std::string said = ::testing::internal::GetCapturedStderr();
  if (taken >= 0) close(taken);

  EXPECT_EQ(handle, pc::kNetOpenFailed);
  EXPECT_EQ(again, pc::kNetOpenFailed);
  EXPECT_LT(call(pc::kFnPollOpen, handle), 0);
  std::string where = c.own[0] == 0 ? "" : "192.0.2.1 ";
  EXPECT_EQ(said, "TCP driver: cannot listen on " + where + "port " + std::to_string(port_) + ": " +
                      c.cause + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SocketDriverRefusal,
    ::testing::Values(RefusedOpen{"taken", {0, 0, 0, 0}, true, "address already in use"},
                      RefusedOpen{
                          "foreign", {192, 0, 2, 1}, false, "the address is not one of this host"}),
    [](const ::testing::TestParamInfo<RefusedOpen>& p) { return std::string(p.param.what); });

}  // namespace
