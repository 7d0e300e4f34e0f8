/*
 * Checks busyTick, the default hooks and clockTicks on a reset machine or a test clock. busyTick
 * runs idleHook on each call tested; a non-zero argument also writes the next bar character and
 * steps the cursor back, with spinnerPhase carrying the position between calls. The hook and the
 * clock are global, so whatever a test replaces is put back at its end.
 */
#include "support/busy.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/system.h"

namespace {

int idleCalls = 0;
void countIdle() { ++idleCalls; }

class BusyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before countIdle takes its place, so that the test of the default hooks does not meet
    // the counter.
    savedHook_ = idleHook;
    pc::resetMachine();
    pc::captureConsole(true);
    spinnerPhase = 0;
    idleCalls = 0;
    idleHook = countIdle;
  }
  void TearDown() override {
    idleHook = savedHook_;
    pc::captureConsole(false);
  }

 private:
  IdleProcedure savedHook_ = nullptr;
};

TEST_F(BusyTest, ZeroRunsOnlyTheIdleHook) {
  pc::moveCursor(10, 3);
  // A phase in mid-turn: both a step and a reset to 0 would show.
  spinnerPhase = 2;
  busyTick(0);
  EXPECT_EQ(idleCalls, 1);
  EXPECT_EQ(pc::capturedConsole(), "");
  EXPECT_EQ(pc::cursorColumn(), 10);
  EXPECT_EQ(pc::cursorRow(), 3);
  EXPECT_EQ(spinnerPhase, 2);
}

// The phase runs 0, 1, 2, 3 and back to 0, one character for each step.
TEST_F(BusyTest, FourStepsTurnTheBarInOneColumn) {
  pc::moveCursor(10, 3);
  for (int i = 0; i < 4; ++i) {
    busyTick(1);
    EXPECT_EQ(pc::cursorColumn(), 10) << i;
    EXPECT_EQ(pc::cursorRow(), 3) << i;
  }
  EXPECT_EQ(pc::capturedConsole(), "|/-\\");
  EXPECT_EQ(spinnerPhase, 0);
  EXPECT_EQ(idleCalls, 4);
}

TEST_F(BusyTest, AtTheEdgesTheCursorStaysWhereTheWriteLeftIt) {
  // In the first column the step back would leave the window.
  pc::moveCursor(1, 2);
  // A negative argument turns the bar just as a positive one does.
  busyTick(-5);
  EXPECT_EQ(pc::cursorColumn(), 1);
  EXPECT_EQ(pc::cursorRow(), 2);
  EXPECT_EQ(spinnerPhase, 1);
  // In the last column the write wraps to the next row, whose first column
  // is where the step back fails.
  pc::moveCursor(80, 2);
  busyTick(1);
  EXPECT_EQ(pc::cursorColumn(), 1);
  EXPECT_EQ(pc::cursorRow(), 3);
}

TEST(BusyHooks, DefaultsAreCallableAndSilent) {
  pc::resetMachine();
  pc::captureConsole(true);
  idleHook();
  firstTextHook("ignored");
  secondTextHook(ShortString<80>(std::string(100, 'x')));
  EXPECT_EQ(pc::capturedConsole(), "");
  pc::captureConsole(false);
}

// Hundredths are scaled by 60/100 and rounded down: 1 gives 0.6, so 0; 2 gives 1.2, so 1; 99 gives
// 59. The last tick of a day is therefore 86399 * 60 + 59 = 5183999.
TEST(ClockTicks, SixtiethsOfASecondSinceMidnight) {
  const struct {
    uint8_t hour, minute, second, hundredths;
    Ticks ticks;
  } cases[] = {
      {0, 0, 0, 0, 0},  {0, 0, 0, 1, 0},      {0, 0, 0, 2, 1},        {0, 0, 0, 5, 3},
      {0, 0, 1, 0, 60}, {1, 0, 0, 0, 216000}, {12, 0, 0, 0, 2592000}, {23, 59, 59, 99, 5183999},
  };
  pc::TestClock clock(pc::DosDate{}, pc::DosTime{});
  pc::setClock(&clock);
  for (const auto& c : cases) {
    clock.set(pc::DosDate{}, pc::DosTime{c.hour, c.minute, c.second, c.hundredths});
    EXPECT_EQ(clockTicks(), c.ticks)
        << int{c.hour} << ":" << int{c.minute} << ":" << int{c.second} << "." << int{c.hundredths};
  }
  // Across midnight the count falls back to 0.
  clock.set(pc::DosDate{}, pc::DosTime{23, 59, 59, 99});
  clock.advance(10);
  EXPECT_EQ(clockTicks(), 0);
  pc::setClock(nullptr);
}

TEST(ClockTicks, FollowTheTickCountNotTheWallClock) {
  // A wall clock stepped back (summer time ending) while the tick count,
  // which only moves forward, shows noon.
  class SteppedClock : public pc::TestClock {
   public:
    SteppedClock() : TestClock(pc::DosDate{}, pc::DosTime{2, 0, 0, 0}) {}
    // Noon is 12 * 3600 * 60 = 2592000 ticks; the wall clock's two o'clock would give 432000.
    pc::DosTime tickTime() override { return pc::DosTime{12, 0, 0, 0}; }
  } clock;
  pc::setClock(&clock);
  EXPECT_EQ(clockTicks(), 2592000);
  pc::setClock(nullptr);
}

}  // namespace
