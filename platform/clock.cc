/*
 * Converts between stored seconds since 1970 and broken-down dates, reading TZ on every call:
 * without it the conversions use gmtime_r and timegm, so local time is universal time, and with it
 * localtime_r and mktime. It also gives a monotonic millisecond clock and a sleep that resumes
 * after signals.
 */
#include "platform/clock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace norva::platform {
namespace {

// Local time is universal time unless TZ is set.
bool timeZoneSet() { return std::getenv("TZ") != nullptr; }

LocalTime fromTm(const std::tm& tm) {
  LocalTime t;
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted into the LocalTime ranges:
  // tm_year 124 and tm_mon 0 give year 2024, month 1.
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.weekday = tm.tm_wday;
  return t;
}

}  // namespace

uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

LocalTime localTime(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (timeZoneSet()) {
    ::tzset();  // localtime_r alone may keep a zone read before TZ changed
    ::localtime_r(&t, &tm);
  } else {
    ::gmtime_r(&t, &tm);
  }
  return fromTm(tm);
}

LocalTime localNow() { return localTime(static_cast<int64_t>(std::time(nullptr))); }

int64_t fromLocalTime(const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // Without TZ the fields are read as universal time, matching the gmtime_r branch of localTime.
  if (!timeZoneSet()) return static_cast<int64_t>(::timegm(&tm));
  tm.tm_isdst = -1;  // let the C library decide daylight saving time
  return static_cast<int64_t>(std::mktime(&tm));
}

int64_t monotonicMillis() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole seconds times 1000 plus the nanoseconds cut down to milliseconds: 5 s and 250000000 ns
  // give 5250.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMillis(int milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec wait;
  wait.tv_sec = milliseconds / 1000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
  struct timespec rest;
  while (::nanosleep(&wait, &rest) != 0 && errno == EINTR) wait = rest;
}

}  // namespace norva::platform
