// The clock's state and calendar, for the test clock in the test library;
// private to platform/.
#ifndef QUILLBANK_PLATFORM_CLOCK_INTERNAL_H_
#define QUILLBANK_PLATFORM_CLOCK_INTERNAL_H_

#include <cstdint>

#include "platform/clock.h"

namespace pc::internal {

constexpr uint32_t kMsPerDay = 24u * 60 * 60 * 1000;

// The clock that getDate and the others read, and the host's own.
extern Clock* currentClock;
extern Clock* const theHostClock;

// Milliseconds since midnight, as a time of day with hundredths.
DosTime timeOfDay(uint32_t ms);
// Days from 1970-01-01 for a civil date, and back (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
DosDate civilFromDays(int64_t z);

}  // namespace pc::internal

#endif  // QUILLBANK_PLATFORM_CLOCK_INTERNAL_H_
