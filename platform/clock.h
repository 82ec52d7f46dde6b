// Time of the suite: 32-bit seconds since 1970 for stored times, and local
// time where texts show a date. When TZ is not set, local time is
// universal time; with TZ set, the C library's local time.
#pragma once

#include <cstdint>

namespace norva::platform {

struct LocalTime {
  int year = 1970;  // full year
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 = Sunday
};

uint32_t nowSeconds();
LocalTime localTime(int64_t seconds);
LocalTime localNow();
// Seconds since 1970 of a local date and time (the inverse of localTime).
int64_t fromLocalTime(const LocalTime& t);
// A monotonic clock in milliseconds, for waits.
int64_t monotonicMillis();
void sleepMillis(int milliseconds);

}  // namespace norva::platform
