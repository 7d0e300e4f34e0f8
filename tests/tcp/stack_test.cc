/*
 * Checks how the TCP stack is started, configured and stopped, through the driver calls a fake
 * records and the globals the library keeps. tcpInit and tcpUninit both act on stackInitialised,
 * so tests set it by hand to repeat a start or to pretend one happened. driverReady, paramBlock
 * and connectionList are shared in the same way and decide which driver calls follow.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/busy.h"
#include "support/error_text.h"
#include "tests/tcp/fake_driver.h"

namespace {

using tcptest::TcpTest;

class StackTest : public TcpTest {
 protected:
  void SetUp() override {
    TcpTest::SetUp();
    // An all-zero own address would make tcpInit ask the driver for one and add a call to the
    // record.
    paramBlock.ownAddress = IpAddress{10, 0, 0, 1};
  }

  std::vector<uint16_t> startAttempts() const {
    std::vector<uint16_t> numbers;
    for (const tcptest::DriverCall& c : fake->calls) {
      if (c.vector == kDriverInterrupt && c.function == kDriverStart) numbers.push_back(c.regs.cx);
    }
    return numbers;
  }
};

TEST_F(StackTest, StartAttempts) {
  struct Case {
    // Given out one by one; after the last, each start gets `otherwise`.
    std::deque<int16_t> answers;
    int16_t otherwise;
    size_t attempts;
    ErrorCode code;
  };
  // A positive answer leads to another attempt, up to 50, and then to -900. Zero is success, so 1,
  // 1, 0 takes three attempts. A negative answer stops at once: -1 and -2 become -901 and -902,
  // while -403 comes through unchanged.
  const Case cases[] = {
      {{}, 1, 50, -900},     {{1, 1, 0}, 0, 3, 0}, {{-1}, 0, 1, -901},
      {{5, -2}, 0, 2, -902}, {{-403}, 0, 1, -403}, {{}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    stackInitialised = false;
    fake->calls.clear();
    fake->startAnswers = c.answers;
    fake->startDefault = c.otherwise;
    // Not 0 beforehand, so the reset shows even when the first attempt settles it.
    spinnerPhase = 3;
    ErrorCode code = 99;
    tcpInit(code);
    EXPECT_EQ(code, c.code) << c.attempts;
    EXPECT_EQ(stackInitialised, c.code == 0);
    std::vector<uint16_t> expected;
    for (uint16_t i = 1; i <= c.attempts; ++i) expected.push_back(i);
    EXPECT_EQ(startAttempts(), expected);
    EXPECT_EQ(spinnerPhase, 0);
  }
}

TEST_F(StackTest, InitNeedsADriverAndStartsOnce) {
  ErrorCode code = 0;
  driverReady = false;
  tcpInit(code);
  EXPECT_EQ(code, -101);
  EXPECT_FALSE(stackInitialised);
  driverReady = true;
  tcpInit(code);
  tcpInit(code);
  EXPECT_EQ(code, 0);
  // The count covers all three calls: neither the one without a driver nor the repeat on a started
  // stack adds a start.
  EXPECT_EQ(fake->loaded(kDriverStart), 1);
}

TEST_F(StackTest, AnUnsetOwnAddressIsAskedOfTheDriverAfterTheStart) {
  paramBlock.ownAddress = IpAddress{0, 0, 0, 0};
  ErrorCode code = 0;
  tcpInit(code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fake->loaded(kDriverGetParameters), 1);
  EXPECT_EQ(paramBlock.ownAddress, (IpAddress{10, 0, 0, 9}));

  // Its failure is the result, but the stack stays started.
  stackInitialised = false;
  paramBlock.ownAddress = IpAddress{0, 0, 0, 0};
  // Only this function is replaced, so the start itself still succeeds; -500 travels as its 16-bit
  // pattern in AX.
  fake->override[{kDriverInterrupt, kDriverGetParameters}] = [](pc::Registers& r) {
    r.ax = static_cast<uint16_t>(-500);
  };
  tcpInit(code);
  EXPECT_EQ(code, -500);
  EXPECT_TRUE(stackInitialised);

  // Any byte set: no question.
  fake->calls.clear();
  stackInitialised = false;
  paramBlock.ownAddress = IpAddress{0, 0, 0, 1};
  tcpInit(code);
  EXPECT_EQ(fake->loaded(kDriverGetParameters), 0);
}

TEST_F(StackTest, TheDriverGetsACopyOfTheParameterBlockByteForByte) {
  TcpParamBlock pb{};
  pb.firstText = "";
  pb.ownAddress = IpAddress{127, 0, 0, 1};
  pb.subnetMask = IpAddress{255, 255, 255, 0};
  const uint16_t words[6] = {10, 10, 512, 512, 1, 512};
  std::memcpy(pb.words, words, sizeof words);
  tcpSetPB(pb);
  ASSERT_EQ(fake->loaded(kDriverSetParameters), 1);
  const std::string& got = fake->calls[0].bytes;
  ASSERT_EQ(got.size(), 102u);
  EXPECT_EQ(got[0], 0);
  // The addresses fill bytes 82 to 89 in written order; the words follow from 90, low byte first
  // (512 is 00 02), so 82 + 8 + 12 = 102. The explicit lengths keep zero bytes from ending the
  // literals.
  EXPECT_EQ(got.substr(82, 8), std::string("\x7F\x00\x00\x01\xFF\xFF\xFF\x00", 8));
  EXPECT_EQ(got.substr(90, 12),
            std::string("\x0A\x00\x0A\x00\x00\x02\x00\x02\x01\x00\x00\x02", 12));
  EXPECT_TRUE(pc::isInMemory(
      pc::hostPointer(pc::FarPtr{fake->calls[0].regs.es, fake->calls[0].regs.dx}, 102)));
}

TEST_F(StackTest, TheResidentProgramGetsNoStackCalls) {
  useResident();
  // With the driver this address would cause a question; here even that call must be absent.
  paramBlock.ownAddress = IpAddress{0, 0, 0, 0};
  tcpSetPB(paramBlock);
  ErrorCode code = 99;
  tcpInit(code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(stackInitialised);
  tcpUninit(code);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(stackInitialised);
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(StackTest, UninitClosesAndDisposesOldestFirstThenStops) {
  ErrorCode code = 0;
  tcpInit(code);
  std::vector<TcpConnection*> made;
  for (int16_t h : {21, 22, 23}) {
    fake->handle = h;
    TcpConnection* conn = connected();
    made.push_back(conn);
  }
  made[1]->connected = false;  // the middle one was closed already
  fake->calls.clear();
  fake->stopAnswer = -51;
  tcpUninit(code);
  std::vector<std::pair<uint16_t, uint16_t>> seen;  // function, CX
  for (const tcptest::DriverCall& c : fake->calls) seen.push_back({c.function, c.regs.cx});
  // Handle 22 gets no close call but still leaves the list. The stop comes last, and its -51 is
  // the result although the stack then counts as stopped.
  EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, uint16_t>>{
                      {kDriverClose, 21}, {kDriverClose, 23}, {kDriverStop, 0}}));
  EXPECT_EQ(connectionList, nullptr);
  EXPECT_EQ(code, -51);
  EXPECT_FALSE(stackInitialised);

  // Not started: nothing is called and the list is left alone.
  fake->calls.clear();
  TcpConnection* conn = connected();
  tcpUninit(code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_EQ(connectionList, conn);
}

void previousProcedure() { pc::exitCode = 42; }

TEST_F(StackTest, TheExitHookStopsAStartedStackAndHandsOn) {
  // Must be in place before the startup, which remembers it as the procedure to hand on to.
  pc::exitProc = previousProcedure;
  receiveTimeout = 5;
  traceEnabled = true;
  stackInitialised = true;
  tcpLibraryStartup();
  tcpLibraryStartup();  // twice must not make the chain loop
  EXPECT_EQ(receiveTimeout, 40);
  EXPECT_FALSE(traceEnabled);
  EXPECT_FALSE(stackInitialised);
  EXPECT_EQ(pc::exitProc, tcpExitHook);

  struct Case {
    bool started;
    int stops;
  };
  for (Case c : {Case{true, 1}, Case{false, 0}}) {
    fake->calls.clear();
    stackInitialised = c.started;
    pc::exitProc = tcpExitHook;
    // What the machine does at the end: clear, then run.
    pc::ExitProcedure run = pc::exitProc;
    pc::exitProc = nullptr;
    run();
    EXPECT_EQ(fake->loaded(kDriverStop), c.stops);
    EXPECT_FALSE(stackInitialised);
    // Had the second startup saved tcpExitHook as its own predecessor, the hook would turn up here
    // again.
    EXPECT_EQ(pc::exitProc, previousProcedure);
  }
}

TEST_F(StackTest, TraceOfInit) {
  ErrorCode code = 0;
  startTrace(true);
  tcpInit(code);
  EXPECT_EQ(traced(), "tcpInit:  OK\r\n");

  String255 text;
  tcpErrorText(-101, text);
  for (bool enabled : {true, false}) {
    stackInitialised = false;
    driverReady = false;
    startTrace(enabled);
    tcpInit(code);
    std::string errorLine = "  " + text.str() + "\r\n";
    // The error text comes out in both cases; the trace switch only adds the line with the code
    // and a blank line before it.
    EXPECT_EQ(traced(), enabled ? "tcpInit:  error = -101\r\n\r\n" + errorLine : errorLine);
  }
}

TEST_F(StackTest, NoTraceFileNoOutputAndNoFailure) {
  // Switch on but no file: nothing to write to, and nothing breaks.
  traceEnabled = true;
  ErrorCode code = 0;
  driverReady = false;
  tcpInit(code);
  EXPECT_EQ(code, -101);
  startTrace(true);
  // Code 0 is no error, so nothing is written although tracing is now on.
  tcpTraceError(0);
  EXPECT_EQ(traced(), "");
}

}  // namespace
