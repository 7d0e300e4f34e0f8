// Date, time of day with hundredths, the BIOS tick count's time of day, a
// count of milliseconds that only moves forward, and waits in milliseconds.
//
// The host's date and time of day follow its wall clock. The tick count
// runs from the host's monotonic clock, set from the time of day at start-up
// and wrapping at midnight as a PC's does, so a step of the wall clock never
// ends a wait. The host clock is used unless a test puts a TestClock in its
// place; a TestClock's waits advance its own time at once instead of
// sleeping.
#ifndef QUILLBANK_PLATFORM_CLOCK_H_
#define QUILLBANK_PLATFORM_CLOCK_H_

#include <cstdint>

namespace pc {

struct DosDate {
  uint16_t year = 1980;
  uint8_t month = 1, day = 1;
  uint8_t dayOfWeek = 2;  // 0 = Sunday
};

struct DosTime {
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DosDate date() = 0;
  virtual DosTime time() = 0;
  virtual void delay(uint32_t milliseconds) = 0;
  // Milliseconds since an arbitrary start; never runs backwards.
  virtual uint64_t elapsedMs() = 0;
  // The time of day that the tick count shows.
  virtual DosTime tickTime() { return time(); }
};

DosDate getDate();
DosTime getTime();
DosTime getTickTime();
uint64_t monotonicMs();
void delay(uint32_t milliseconds);

// A clock that moves only when told to, or by the waits made on it.
class TestClock : public Clock {
 public:
  TestClock(DosDate d, DosTime t);
  DosDate date() override;
  DosTime time() override;
  void delay(uint32_t milliseconds) override;
  // Moved by advance() and the waits, not by set().
  uint64_t elapsedMs() override;

  void set(DosDate d, DosTime t);
  void advance(uint32_t milliseconds);
  // Each reading of the time moves the clock on by this much first (0 by
  // default); lets polling loops see time pass without waiting.
  void setStepPerReading(uint32_t milliseconds) { step_ = milliseconds; }
  uint64_t totalDelayed() const { return delayed_; }

 private:
  int64_t daysSinceEpoch_ = 0;
  uint32_t msOfDay_ = 0;
  uint32_t step_ = 0;
  uint64_t delayed_ = 0;
  uint64_t elapsed_ = 0;
};

// nullptr puts the host clock back. The clock is not owned.
void setClock(Clock* clock);

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_CLOCK_H_
