/*
 * Tests the stored message header and date helpers. encodeStoredHeader and decodeStoredHeader map
 * a StoredMessageHeader to and from a kStoredHeaderSize byte layout with text fields first and
 * little-endian 16-bit words from offset 164. parseStoredDate reads the text date forms and
 * corrects fields out of range. formatStoredDate, dosDate and dosTime write a MessageDate back
 * out.
 */
#include "common/msg_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace norva {
namespace {

TEST(StoredHeaderTest, EncodesEveryFieldAtItsOffset) {
  StoredMessageHeader header{};
  std::strcpy(header.fromUserName, "Sender");
  std::strcpy(header.toUserName, "Receiver");
  std::strcpy(header.subject, "Subject");
  std::strcpy(header.dateText, "12 Jan 94  10:20:30");
  header.timesRead = 0x0102;
  header.destNode = 0x0304;
  header.origNode = 0x0506;
  header.cost = 0x0708;
  header.origNet = 0x090A;
  header.destNet = 0x0B0C;
  header.dateWritten = 0x0D0E;
  header.timeWritten = 0x0F10;
  header.dateArrived[0] = 0x11;
  header.dateArrived[3] = 0x14;
  header.replyTo = 0x1516;
  header.attribute = 0x1718;
  header.nextReply = 0x191A;

  uint8_t bytes[kStoredHeaderSize];
  // The 0xEE filler makes any byte the encoder leaves untouched visible.
  std::memset(bytes, 0xEE, sizeof bytes);
  encodeStoredHeader(header, bytes);

  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 0), "Sender");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 36), "Receiver");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 72), "Subject");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 144), "12 Jan 94  10:20:30");
  EXPECT_EQ(bytes[71], 0);  // fields are zero-filled, not left as they were
  // Offset and low/high byte of each word. dateArrived is four bytes at 180 with only bytes 0 and
  // 3 set, so 0x11 lands at 180 and 0x14 at 183.
  const struct {
    size_t offset;
    uint8_t low, high;
  } words[] = {{164, 0x02, 0x01}, {166, 0x04, 0x03}, {168, 0x06, 0x05}, {170, 0x08, 0x07},
               {172, 0x0A, 0x09}, {174, 0x0C, 0x0B}, {176, 0x0E, 0x0D}, {178, 0x10, 0x0F},
               {180, 0x11, 0x00}, {182, 0x00, 0x14}, {184, 0x16, 0x15}, {186, 0x18, 0x17},
               {188, 0x1A, 0x19}};
  for (const auto& w : words) {
    EXPECT_EQ(bytes[w.offset], w.low) << w.offset;
    EXPECT_EQ(bytes[w.offset + 1], w.high) << w.offset;
  }
}

TEST(StoredHeaderTest, DecodeThenEncodeKeepsEveryByte) {
  uint8_t bytes[kStoredHeaderSize];
  // A pattern that differs between neighbouring bytes, so any byte dropped or moved by the round
  // trip shows in the memcmp.
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  StoredMessageHeader header = decodeStoredHeader(bytes);
  // Words are read low byte first.
  EXPECT_EQ(header.attribute, bytes[186] | (bytes[187] << 8));
  EXPECT_EQ(header.destNet, bytes[174] | (bytes[175] << 8));
  uint8_t again[kStoredHeaderSize];
  encodeStoredHeader(header, again);
  EXPECT_EQ(std::memcmp(bytes, again, sizeof bytes), 0);
}

TEST(StoredDateTest, ReadsTheFormsAndCorrectsTheFields) {
  // Two-digit years below 80 become 20xx and the rest 19xx. The numeric form takes the year as
  // written, so 94 and 2100 fall out of range and become 1980. A four-digit year in the text form
  // has 1900 added, 3894 here, and also becomes 1980. Out-of-range days and months become 1, and
  // time fields become 0. On failure every field is reset to year 1980, month 1, day 1, time 0.
  struct Case {
    const char* text;
    bool ok;
    MessageDate date;
  } cases[] = {
      // FTS-0001, with and without a weekday in front.
      {"12 Jan 94  10:20:30", true, {1994, 1, 12, 10, 20, 30}},
      {"Mon 12 Jan 94  10:20:30", true, {1994, 1, 12, 10, 20, 30}},
      {"01 Jan 86  02:34:56", true, {1986, 1, 1, 2, 34, 56}},
      {"15 jun 99  12:00:00", true, {1999, 6, 15, 12, 0, 0}},
      {"31 Dec 79  23:59:59", true, {2079, 12, 31, 23, 59, 59}},
      // SEAdog: weekday, no seconds.
      {"Mon  1 Jan 01 02:34", true, {2001, 1, 1, 2, 34, 0}},
      {"Fri 13 Sep 96 08:15", true, {1996, 9, 13, 8, 15, 0}},
      // Numeric form: the year is taken as written.
      {"12-01-2023 10:20:30", true, {2023, 1, 12, 10, 20, 30}},
      {"12-01-94 10:20:30", true, {1980, 1, 12, 10, 20, 30}},
      {"12-01-2023 10:20", true, {2023, 1, 12, 10, 20, 0}},
      // Corrections of fields out of range.
      {"32 Foo 94  25:61:61", true, {1994, 1, 1, 0, 0, 0}},
      {"00-13-2100 10:20:30", true, {1980, 1, 1, 10, 20, 30}},
      {"12 Jan 1994 10:20:30", true, {1980, 1, 12, 10, 20, 30}},  // 1994 + 1900
      {"99999 Jan 94 10:20:30", true, {1994, 1, 1, 10, 20, 30}},  // a 16-bit field wraps
      {"-5 Jan 94 -1:-1:-1", true, {1994, 1, 1, 0, 0, 0}},
      // Neither form.
      {"yesterday", false, {1980, 1, 1, 0, 0, 0}},
      {"", false, {1980, 1, 1, 0, 0, 0}},
      {"12 Jan 94", false, {1980, 1, 1, 0, 0, 0}},
      {"Mon", false, {1980, 1, 1, 0, 0, 0}},
      {"12-01", false, {1980, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Starts from nonsense values so each case shows every field parseStoredDate writes.
    MessageDate date{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(parseStoredDate(c.text, date), c.ok) << c.text;
    EXPECT_EQ(date, c.date) << c.text;
  }
}

TEST(StoredDateTest, WritesTheFtsTextAndDosWords) {
  char text[20];
  formatStoredDate({1994, 1, 12, 10, 20, 31}, text);
  EXPECT_STREQ(text, "12 Jan 94  10:20:31");
  formatStoredDate({2005, 12, 3, 4, 5, 6}, text);
  EXPECT_STREQ(text, "03 Dec 05  04:05:06");
  formatStoredDate({2005, 0, 3, 4, 5, 6}, text);  // never reads outside the month names
  EXPECT_STREQ(text, "03 Jan 05  04:05:06");

  // Years since 1980 go in bits 9 and up, the month in bits 5 to 8, and the day below. The time
  // keeps seconds halved, so 31 seconds store as 15.
  EXPECT_EQ(dosDate({1994, 1, 12, 10, 20, 31}), (14 << 9) | (1 << 5) | 12);
  EXPECT_EQ(dosTime({1994, 1, 12, 10, 20, 31}), (10 << 11) | (20 << 5) | 15);
  // 2099 is stored as 119 years since 1980.
  EXPECT_EQ(dosDate({2099, 12, 31, 0, 0, 0}), (119 << 9) | (12 << 5) | 31);

  // What is written reads back the same.
  MessageDate back;
  // A leap day and late time round-trip through the text form unchanged.
  formatStoredDate({2024, 2, 29, 23, 59, 58}, text);
  ASSERT_TRUE(parseStoredDate(text, back));
  EXPECT_EQ(back, (MessageDate{2024, 2, 29, 23, 59, 58}));
}

}  // namespace
}  // namespace norva
