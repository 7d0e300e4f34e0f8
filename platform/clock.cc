/*
 * Answers every question about date, time and waiting through one replaceable clock pointer, which
 * starts at the host's clock. That clock reads the wall clock for date and time of day, but
 * measures elapsed time and the tick time from the monotonic clock, anchored once at construction.
 * Calendar helpers convert between day numbers and civil dates by integer arithmetic alone.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <cerrno>
#include <ctime>

#include "platform/clock_internal.h"

namespace pc {
namespace internal {

// Milliseconds since midnight, as a time of day with hundredths.
DosTime timeOfDay(uint32_t ms) {
  // For example, 3,723,450 ms gives 1 h, 2 min, 3 s and 45 hundredths.
  return DosTime{static_cast<uint8_t>(ms / 3600000), static_cast<uint8_t>(ms / 60000 % 60),
                 static_cast<uint8_t>(ms / 1000 % 60), static_cast<uint8_t>(ms / 10 % 100)};
}

}  // namespace internal

namespace {

using internal::kMsPerDay;
using internal::timeOfDay;

int64_t hostMonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

class HostClock : public Clock {
 public:
  HostClock() : startMs_(hostMonotonicMs()) {
    long micros = 0;
    std::tm tm = nowLocal(&micros);
    // A leap second, 60, counts as 59, so the sum stays below one day.
    startOfDayMs_ = ((uint32_t(tm.tm_hour) * 60 + uint32_t(tm.tm_min)) * 60 +
                     uint32_t(tm.tm_sec > 59 ? 59 : tm.tm_sec)) *
                        1000 +
                    static_cast<uint32_t>(micros / 1000);
  }
  DosDate date() override {
    std::tm tm = nowLocal(nullptr);
    return DosDate{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
                   static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_wday)};
  }
  DosTime time() override {
    long micros = 0;
    std::tm tm = nowLocal(&micros);
    return DosTime{static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min),
                   static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec),
                   static_cast<uint8_t>(micros / 10000)};
  }
  void delay(uint32_t milliseconds) override {
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep leaves the unslept rest in ts, so a signal interrupts the wait without shortening
    // or restarting it.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  uint64_t elapsedMs() override { return static_cast<uint64_t>(hostMonotonicMs() - startMs_); }
  DosTime tickTime() override {
    // Started at 23:59:50 (86,390,000 ms), 15 s later the sum is 86,405,000, which wraps to 5,000:
    // 00:00:05.
    return timeOfDay(static_cast<uint32_t>((startOfDayMs_ + elapsedMs()) % kMsPerDay));
  }

 private:
  static std::tm nowLocal(long* micros) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    if (micros != nullptr) *micros = tv.tv_usec;
    return tm;
  }

  int64_t startMs_;
  uint64_t startOfDayMs_ = 0;
};

HostClock hostClock;
// A reference to the pointer, not a copy, so a clock put in later is seen by the functions below.
Clock*& current = internal::currentClock;

}  // namespace

namespace internal {

Clock* currentClock = &hostClock;
Clock* const theHostClock = &hostClock;

// Days from 1970-01-01 for a civil date, and back (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before. 1970-01-01 becomes year 1969, era 4, day 135,080 of the era, and 584,388 +
  // 135,080 - 719,468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

DosDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On an era's last day, 146,096, the final term
  // makes the result 399 rather than 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // The remainder is negative before 1970, hence the added 7: day -1 gives 10 % 7 = 3, a
  // Wednesday.
  const int64_t weekday = ((z - 719468) % 7 + 7 + 4) % 7;  // 1970-01-01 was a Thursday
  return DosDate{static_cast<uint16_t>(y + (m <= 2)), static_cast<uint8_t>(m),
                 static_cast<uint8_t>(d), static_cast<uint8_t>(weekday)};
}

}  // namespace internal

DosDate getDate() { return current->date(); }
DosTime getTime() { return current->time(); }
DosTime getTickTime() { return current->tickTime(); }
uint64_t monotonicMs() { return current->elapsedMs(); }
void delay(uint32_t milliseconds) { current->delay(milliseconds); }

}  // namespace pc
