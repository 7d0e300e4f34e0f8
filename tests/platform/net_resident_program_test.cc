/*
 * Drives the resident TCP program on interrupt 61h against real loopback connections. open()
 * passes the port in a block in the shared buffer and gets a handle back in AX; call() and the
 * helpers above it then read, write and close, while driver() asks for the connection state over
 * the separate driver interrupt. Carry marks a call that gave no result, and AL tells "nothing
 * yet" from a real failure. Since peers act asynchronously, the tests poll with a bound before
 * they judge a state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/cpu.h"
#include "platform/net/driver_functions.h"
#include "platform/net/host_tcp.h"
#include "platform/net/net.h"
#include "platform/net/resident_program.h"
#include "platform/system.h"
#include "platform/testing.h"
#include "tests/testing/driver_call.h"
#include "tests/testing/loopback.h"

namespace {

using qbtest::Client;
using qbtest::kBuffer;
using qbtest::waitConnected;

constexpr pc::FarPtr kOpenBlock{0x9100, 0};

class ResidentProgramTest : public ::testing::Test {
 protected:
  // MYIP is emptied before the program is installed, so the tests start out listening on every
  // interface. The installation must follow the reset, which clears the vectors.
  void SetUp() override {
    pc::resetMachine();
    pc::setEnv("MYIP", "");
    entry_ = pc::installResidentProgram();
    ASSERT_NE(entry_, pc::FarPtr{});
    port_ = qbtest::freePort();
  }
  void TearDown() override { pc::resetNetwork(); }

  // DS:SI points at the shared buffer: bytes to write must be put there before the call, and bytes
  // read are found there after it, with their count in CX.
  pc::Registers call(uint8_t function, int16_t bx = 0, uint16_t cx = 0) {
    pc::Registers r;
    r.setAh(function);
    r.bx = static_cast<uint16_t>(bx);
    r.cx = cx;
    r.ds = kBuffer.segment;
    r.si = kBuffer.offset;
    r.es = kOpenBlock.segment;
    r.di = kOpenBlock.offset;
    pc::intr(0x61, r);
    return r;
  }

  int16_t driver(uint16_t function, int16_t handle) {
    return qbtest::driverCall(function, static_cast<uint16_t>(handle));
  }

  pc::Registers open() {
    std::string block(8, '\0');
    // The port sits at offset 6 of the block, low byte first: 8080, or 0x1F90, is stored as 90h
    // 1Fh.
    block[6] = static_cast<char>(port_ & 0xFF);
    block[7] = static_cast<char>(port_ >> 8);
    qbtest::putBytes(block);
    pc::Registers r;
    r.ax = 0x1300;
    r.bx = 0xFFFF;
    r.dx = 4;
    r.ds = kBuffer.segment;
    r.si = kBuffer.offset;
    pc::intr(0x61, r);
    return r;
  }

  // Reads as the library does: retries while nothing has come, bounded.
  pc::Registers readSoon(int16_t handle) {
    pc::Registers r;
    // At most 400 tries 10 ms apart, about four seconds; if nothing comes, the last "nothing yet"
    // answer is returned for the caller to judge.
    for (int i = 0; i < 400; ++i, usleep(10000)) {
      r = call(pc::kResidentFnRead, handle, 512);
      if (!r.carry || r.al() != pc::kResidentNothingYet) break;
    }
    return r;
  }

  // Writes as the library does: again for the rest, until all is taken.
  bool writeAll(int16_t handle, const std::string& bytes, int* calls) {
    size_t done = 0;
    *calls = 0;
    // AX may report fewer bytes than were offered. The limit of 100 calls ends the loop if writes
    // succeed but take nothing, and the result is then false.
    while (done < bytes.size() && *calls < 100) {
      qbtest::putBytes(bytes.substr(done));
      pc::Registers r =
          call(pc::kResidentFnWrite, handle, static_cast<uint16_t>(bytes.size() - done));
      ++*calls;
      if (r.carry) return false;
      done += r.ax;
    }
    return done == bytes.size();
  }

  pc::FarPtr entry_;
  uint16_t port_ = 0;
};

TEST_F(ResidentProgramTest, IsFoundBySignatureOnItsVector) {
  EXPECT_EQ(pc::readVector(0x61), entry_);
  std::string signature(6, '\0');
  static_cast<void>(
      pc::copyFromMemory(signature.data(), pc::linear(entry_) + 3, 6));  // inside the 1 MiB
  EXPECT_EQ(signature, "TCPTSR");
}

TEST_F(ResidentProgramTest, ServesOneRequestAndClosesTheCurrentConnection) {
  pc::Registers opened = open();
  ASSERT_FALSE(opened.carry);
  int16_t handle = static_cast<int16_t>(opened.ax);
  ASSERT_GT(handle, 0);
  // The handle polls as 1 while it listens and no client has come yet.
  EXPECT_EQ(driver(pc::kFnPollOpen, handle), 1);

  Client client;
  ASSERT_TRUE(client.connect(port_));
  ASSERT_TRUE(waitConnected(handle));
  pc::Registers early = call(pc::kResidentFnRead, handle, 512);
  EXPECT_TRUE(early.carry);
  EXPECT_EQ(early.al(), pc::kResidentNothingYet);

  ASSERT_TRUE(client.send("1\r\n"));
  pc::Registers got = readSoon(handle);
  ASSERT_FALSE(got.carry);
  EXPECT_EQ(qbtest::getBytes(got.cx), "1\r\n");
  EXPECT_EQ(driver(pc::kFnState, handle), pc::kStateEstablished);

  std::string reply(600, 'r');
  int calls = 0;
  ASSERT_TRUE(writeAll(handle, reply, &calls));
  EXPECT_EQ(calls, 3);       // 256 + 256 + 88
  client.shutdownSending();  // or the close waits for the client's end
  // No handle is given, BX stays 0, and the current connection is the one that closes.
  pc::Registers closed = call(pc::kResidentFnClose);
  EXPECT_FALSE(closed.carry);
  EXPECT_EQ(client.receiveAll(), reply);
  EXPECT_TRUE(client.sawClose());
  EXPECT_TRUE(call(pc::kResidentFnClose).carry) << "nothing is left to close";
}

TEST_F(ResidentProgramTest, PeerThatClosesEndsTheReadWithAFailure) {
  int16_t handle = static_cast<int16_t>(open().ax);
  Client client;
  ASSERT_TRUE(client.connect(port_));
  ASSERT_TRUE(waitConnected(handle));
  client.close();
  pc::Registers r = readSoon(handle);
  EXPECT_TRUE(r.carry);
  EXPECT_NE(r.al(), pc::kResidentNothingYet);
  // The peer has closed its side while this side is still open, which is TCP's close-wait.
  EXPECT_EQ(driver(pc::kFnState, handle), pc::kStateCloseWait);
}

TEST_F(ResidentProgramTest, PeerThatResetsMakesWritesFailWithoutSignal) {
  int16_t handle = static_cast<int16_t>(open().ax);
  Client client;
  ASSERT_TRUE(client.connect(port_));
  ASSERT_TRUE(waitConnected(handle));
  client.reset();
  int16_t state = 0;
  // The reset arrives asynchronously, so the state is polled until it shows as last-ack.
  for (int i = 0; i < 400 && state != pc::kStateLastAck; ++i, usleep(10000))
    state = driver(pc::kFnState, handle);
  EXPECT_EQ(state, pc::kStateLastAck);
  int calls = 0;
  // Writing to a broken socket raises SIGPIPE by default, which would end the whole test process.
  // Both the first write and a repeated one must come back as plain failures.
  EXPECT_FALSE(writeAll(handle, "lost\r\n", &calls));
  EXPECT_FALSE(writeAll(handle, "lost\r\n", &calls));
}

TEST_F(ResidentProgramTest, TakenPortIsSaidOnceAndFailsTheOpen) {
  int taken = qbtest::occupy(port_);
  ::testing::internal::CaptureStderr();
  // The port stays occupied during both opens. The exact comparison below proves that the second
  // one failed without repeating the message.
  pc::Registers first = open();
  pc::Registers second = open();
  std::string said = ::testing::internal::GetCapturedStderr();
  close(taken);
  EXPECT_TRUE(first.carry);
  EXPECT_TRUE(second.carry);
  EXPECT_EQ(said, "TCP resident program: cannot listen on port " + std::to_string(port_) +
                      ": address already in use\n");
}

TEST_F(ResidentProgramTest, ListensOnMyIpReadAsTheLibraryReadsIt) {
  // 127.0.0.2 is this host too: a listener on every interface answers
  // there, one on 127.0.0.1 does not.
  struct Case {
    // A leading blank, a plus sign, extra zeros, hexadecimal ($7F is 127) and trailing text still
    // read as 127.0.0.1. Three parts, a host name, or 256, which does not fit a byte, fall back to
    // every interface.
    const char* myIp;
    bool everyInterface;
  } cases[] = {
      {"127.0.0.1", false},
      {" 127.0.0.1", false},
      {"127.0.0.01", false},
      {"+127.0.0.1", false},
      {"$7F.0.0.1", false},
      {"127.000.000.0001x", false},
      {"", true},
      {"0.0.0.0", true},
      {"127.0.0", true},
      {"localhost", true},
      {"127.0.0.256", true},
  };
  for (const Case& c : cases) {
    pc::setEnv("MYIP", c.myIp);
    pc::installResidentProgram();
    port_ = qbtest::freePort();
    pc::Registers opened = open();
    ASSERT_FALSE(opened.carry) << c.myIp;
    Client here, other;
    EXPECT_TRUE(here.connect(port_)) << c.myIp;
    EXPECT_EQ(other.connect(port_, 0, INADDR_LOOPBACK + 1), c.everyInterface) << c.myIp;
    here.close();
    other.close();
    // Ends this round's listener before the next address is tried.
    pc::resetResidentProgram();
  }

  // This address is reserved for documentation, so no interface here should have it: the open must
  // fail and name the address.
  pc::setEnv("MYIP", "192.0.2.1");
  pc::installResidentProgram();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(open().carry);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("192.0.2.1 port"), std::string::npos);
  // TearDown does not touch MYIP, so it is emptied here.
  pc::setEnv("MYIP", "");
}

TEST_F(ResidentProgramTest, AnswersOnlyPollAndStateOnTheDriverInterrupt) {
  for (uint16_t function : {pc::kFnSetParameters, pc::kFnStartAttempt, pc::kFnStop,
                            pc::kFnBytesWaiting, pc::kFnPassiveOpen, pc::kFnReadParameters}) {
    // The function number coming back unchanged means that nobody answered.
    EXPECT_EQ(driver(function, 1), function) << "function " << function;
  }
  // Handle 42 was never opened; the state call does answer, with a negative result.
  EXPECT_LT(driver(pc::kFnState, 42), 0);
}

}  // namespace
