// Date, time of day with hundredths, the BIOS tick count's time of day, a
// count of milliseconds that only moves forward, and waits in milliseconds.
//
// The host's date and time of day follow its wall clock. The tick count
// runs from the host's monotonic clock, set from the time of day at start-up
// and wrapping at midnight as a PC's does, so a step of the wall clock never
// ends a wait. The host clock is used unless a test puts a clock of its own in
// place (TestClock and setClock in platform/testing.h); a test clock's
// waits advance its own time at once instead of sleeping.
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

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_CLOCK_H_
