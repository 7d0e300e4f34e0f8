/*
 * Checks the date and time calls against two sources, a TestClock moved by hand and the host's own
 * clock. Some tests ask a TestClock directly; others install it with setClock, after which delay,
 * getTime, getDate and monotonicMs go through it. The installed clock is a local variable, so
 * setClock(nullptr) must run before the test returns, or later calls would use a dead object. The
 * host tests make the same call first, so they do not depend on what ran before them.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Moment {
  uint16_t year;
  uint8_t month, day, hour, minute, second, hundredths;
};

void expectAt(pc::TestClock& clock, const Moment& m, const char* what) {
  pc::DosDate d = clock.date();
  pc::DosTime t = clock.time();
  EXPECT_EQ(d.year, m.year) << what;
  EXPECT_EQ(d.month, m.month) << what;
  EXPECT_EQ(d.day, m.day) << what;
  EXPECT_EQ(t.hour, m.hour) << what;
  EXPECT_EQ(t.minute, m.minute) << what;
  EXPECT_EQ(t.second, m.second) << what;
  EXPECT_EQ(t.hundredths, m.hundredths) << what;
}

// 61010 ms is one minute, one second and one hundredth, so 10:00:00.00 becomes 10:01:01.01. The
// year 2100 has no 29 February because it divides by 100 but not by 400.
TEST(TestClock, AdvancingRollsTheDateOver) {
  const struct {
    const char* what;
    Moment start;
    uint32_t advanceMs;
    Moment end;
  } cases[] = {
      {"same day", {2026, 12, 23, 10, 0, 0, 0}, 61010, {2026, 12, 23, 10, 1, 1, 1}},
      {"midnight", {2026, 12, 23, 23, 59, 59, 99}, 10, {2026, 12, 24, 0, 0, 0, 0}},
      {"new year", {2026, 12, 31, 23, 59, 0, 0}, 120000, {2027, 1, 1, 0, 1, 0, 0}},
      {"leap day", {2024, 2, 28, 23, 0, 0, 0}, 3600000, {2024, 2, 29, 0, 0, 0, 0}},
      {"no leap day", {2100, 2, 28, 23, 0, 0, 0}, 3600000, {2100, 3, 1, 0, 0, 0, 0}},
      {"two days", {1980, 1, 1, 12, 0, 0, 0}, 2 * 86400000u, {1980, 1, 3, 12, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const Moment& s = c.start;
    pc::TestClock clock(pc::DosDate{s.year, s.month, s.day},
                        pc::DosTime{s.hour, s.minute, s.second, s.hundredths});
    clock.advance(c.advanceMs);
    expectAt(clock, c.end, c.what);
  }
}

// The dates are given without a weekday, so the clock has to work it out; 0 is Sunday.
TEST(TestClock, DayOfWeekFollowsTheDate) {
  const struct {
    pc::DosDate date;
    uint8_t dayOfWeek;
  } cases[] = {
      {{1980, 1, 1}, 2},    // Tuesday
      {{2000, 2, 29}, 2},   // Tuesday
      {{2026, 12, 23}, 3},  // Wednesday
      {{2027, 1, 3}, 0},    // Sunday
  };
  for (const auto& c : cases) {
    pc::TestClock clock(c.date, pc::DosTime{});
    // The braces turn the month into an int, as a one-byte value would print as a character.
    EXPECT_EQ(clock.date().dayOfWeek, c.dayOfWeek) << c.date.year << "-" << int{c.date.month};
  }
}

TEST(TestClock, WaitsAndReadingsMoveItsTime) {
  pc::TestClock clock(pc::DosDate{2026, 12, 23}, pc::DosTime{23, 59, 59, 0});
  pc::setClock(&clock);
  pc::delay(5);  // below a hundredth: the reading does not move yet
  EXPECT_EQ(pc::getTime().hundredths, 0);
  pc::delay(5);
  EXPECT_EQ(pc::getTime().hundredths, 1);
  pc::delay(1000);
  // 5 + 5 + 1000 ms. From 23:59:59.00 that leads to 00:00:00.01 on the next day, which the
  // following lines check.
  EXPECT_EQ(clock.totalDelayed(), 1010u);
  EXPECT_EQ(pc::getDate().day, 24);
  EXPECT_EQ(pc::getTime().hour, 0);
  EXPECT_EQ(pc::getTime().hundredths, 1);

  clock.setStepPerReading(250);
  uint8_t first = pc::getTime().hundredths;
  uint8_t second = pc::getTime().hundredths;
  // 250 ms are 25 hundredths. Adding 100 before the remainder covers a wrap into the next second:
  // 90 then 15 gives 125 % 100 = 25.
  EXPECT_EQ((second + 100 - first) % 100, 25);
  EXPECT_EQ(clock.totalDelayed(), 1010u);  // readings are not waits

  clock.set(pc::DosDate{1999, 12, 31}, pc::DosTime{1, 2, 3, 4});
  // The step must be off again before the exact readings below, as each reading would otherwise
  // move the time.
  clock.setStepPerReading(0);
  EXPECT_EQ(pc::getDate().year, 1999);
  EXPECT_EQ(pc::getTime().minute, 2);
  EXPECT_EQ(pc::getTime().hundredths, 4);
  pc::setClock(nullptr);
}

TEST(TestClock, ElapsedTimeMovesWithWaitsButNotWithASetBack) {
  pc::TestClock clock(pc::DosDate{2026, 12, 23}, pc::DosTime{12, 0, 0, 0});
  pc::setClock(&clock);
  uint64_t start = pc::monotonicMs();
  pc::delay(1500);
  clock.advance(500);
  EXPECT_EQ(pc::monotonicMs() - start, 2000u);
  // Ten hours back from noon; the elapsed count must keep its 2000 ms, so timeouts built on it are
  // not stretched.
  clock.set(pc::DosDate{2026, 12, 23}, pc::DosTime{2, 0, 0, 0});  // a wall-clock step back
  EXPECT_EQ(pc::monotonicMs() - start, 2000u);
  pc::setClock(nullptr);
}

TEST(HostClock, TheTickCountShowsTheTimeOfDayItStartedFrom) {
  pc::setClock(nullptr);
  auto msOfDay = [](pc::DosTime t) {
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.hundredths * 10;
  };
  int difference = msOfDay(pc::getTime()) - msOfDay(pc::getTickTime());
  // A gap of more than half a day means that the readings lie on two sides of midnight: 00:00:01
  // against 23:59:59 gives -86398000, and a day added makes it 2000.
  if (difference > 43200000) difference -= 86400000;  // either side of midnight
  if (difference < -43200000) difference += 86400000;
  // Apart only by a step of the wall clock since start-up, never by hours
  // of a time zone or by a monotonic count taken as a time of day.
  EXPECT_LT(std::abs(difference), 60000) << difference;
  uint64_t before = pc::monotonicMs();
  // Equal is allowed, since both readings can fall within one millisecond.
  EXPECT_GE(pc::monotonicMs(), before);
}

TEST(HostClock, GivesATimeOfDayInRange) {
  pc::setClock(nullptr);
  pc::DosDate d = pc::getDate();
  pc::DosTime t = pc::getTime();
  EXPECT_GE(d.year, 1980);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  EXPECT_LE(t.second, 59);
  EXPECT_LE(t.hundredths, 99);
  EXPECT_LE(d.dayOfWeek, 6);
}

}  // namespace
