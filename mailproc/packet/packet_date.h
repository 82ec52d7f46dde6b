// The date text of a packed message: normally "DD Mon YY  HH:MM:SS"; also
// read are a leading weekday name ("Mon  1 Jan 01 02:34") and the numeric
// form "DD-MM-YY HH:MM:SS". The parse never fails: a text of neither form
// gives 1980-01-01 00:00:00.
#pragma once

#include <cstdint>
#include <string_view>

namespace norva {

// The shortest date text that the reader accepts as a message's date.
inline constexpr size_t kPacketDateMinLength = 15;

struct PacketDate {
  uint16_t year = 1980;  // full year, 1980 and up
  uint16_t month = 1;    // 1..12
  uint16_t day = 1;      // 1..31
  uint16_t hour = 0;     // 0..23
  uint16_t minute = 0;   // 0..59
  uint16_t second = 0;   // 0..59
};

struct PacketDateResult {
  PacketDate date;
  bool understood = false;  // false: neither form fitted (the default date)
  // The length of the text after a skipped weekday name: the reader skips a
  // control byte after a date shorter than 19 characters.
  size_t lengthAfterWeekday = 0;
};

// Reads text (without its NUL). A text whose first three characters are all
// non-digits starts with a weekday name, and its first four characters are
// skipped. Two-digit years are 1980..2079 (100..199 taken modulo 100 first),
// years 200..1979 become 1980; a month, day, hour, minute or second out of
// range becomes 1, 1, 0, 0, 0.
PacketDateResult parsePacketDate(std::string_view text);

}  // namespace norva
