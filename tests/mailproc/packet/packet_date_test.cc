// The date texts of packed messages: the usual and the numeric form, a
// weekday in front, two-digit and odd years, values out of range and text
// that is no date at all.
#include "mailproc/packet/packet_date.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace norva {
namespace {

std::string shown(const PacketDate& d) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return text;
}

TEST(ParsePacketDate, ReadsTheFormsAndMendsTheValues) {
  struct Case {
    const char* text;
    const char* expected;
    bool understood;
  };
  const Case cases[] = {
      {"01 Jan 86  02:34:56", "1986-01-01 02:34:56", true},
      {"Mon  1 Jan 01 02:34", "2001-01-01 02:34:00", true},
      {"15-06-99 12:00:00", "1999-06-15 12:00:00", true},
      {"garbage date xx", "1980-01-01 00:00:00", false},
      {"31 dec 79  23:59:59", "2079-12-31 23:59:59", true},  // month name in any case
      {"31 Dec 80  23:59:59", "1980-12-31 23:59:59", true},
      {"01 Feb 124 10:00:00", "2024-02-01 10:00:00", true},  // 100..199 modulo 100
      {"01 Feb 199 10:00:00", "1999-02-01 10:00:00", true},
      {"01 Feb 2024 10:00:00", "2024-02-01 10:00:00", true},
      {"01 Feb 1979 10:00:00", "1980-02-01 10:00:00", true},  // 200..1979 become 1980
      {"01 Feb 500 10:00:00", "1980-02-01 10:00:00", true},
      {"00 Xyz 24  24:60:60", "2024-01-01 00:00:00", true},  // out of range: mended
      {"32-13-24 23:59:61", "2024-01-01 23:59:00", true},
      {"01 Sep 24  -1:05:00", "2024-09-01 00:05:00", true},   // a negative hour
      {"01 Mar 24  99999:1:2", "2024-03-01 00:01:02", true},  // 16 bits of the number
      {"01 Jun 24  10:20", "2024-06-01 10:20:00", true},      // seconds may be missing
      {"01 Jun 24  10", "1980-01-01 00:00:00", false},        // the minute may not
      {"01-06-24 10:20", "2024-06-01 10:20:00", true},
      {"01 AN 24  10:20:30", "2024-01-01 10:20:30", true},  // found at position 1
      {"Tue, 01 Jun 24 10:20:30", "2024-06-01 10:20:30", true},
      {"                   ", "1980-01-01 00:00:00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PacketDateResult r = parsePacketDate(c.text);
    EXPECT_EQ(shown(r.date), c.expected);
    EXPECT_EQ(r.understood, c.understood);
  }
}

TEST(ParsePacketDate, LengthAfterTheWeekday) {
  EXPECT_EQ(parsePacketDate("Mon  1 Jan 01 02:34").lengthAfterWeekday, 15u);
  EXPECT_EQ(parsePacketDate("01 Jan 86  02:34:56").lengthAfterWeekday, 19u);
  EXPECT_EQ(parsePacketDate("1-1-86 2:34:56").lengthAfterWeekday, 14u);
}

}  // namespace
}  // namespace norva
