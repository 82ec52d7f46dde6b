/*
 * Checks the JAM encoders and decoders against fixed byte layouts: the header info block, the
 * message header, the index record, the subfield area, and the conversion between local time and
 * JAM seconds. Encode tests compare whole arrays, so a stray or missing byte anywhere fails.
 * Decode tests fill the bytes with a pattern so that every field's offset is distinct, then encode
 * the decoded value back to prove that no byte, reserved ones included, is lost. Time tests run a
 * table of dates both ways, a daily round trip over four years, and out-of-range input.
 */
#include "msgbase/jam_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/le.h"

namespace norva {
namespace {

TEST(JamHeaderInfo, NewBlockBytes) {
  JamHeaderInfoBytes bytes;
  // Prefilling with 0xAA proves the encoder writes every byte of the block, including the reserved
  // zeros, not only the named fields.
  bytes.fill(0xAA);
  encodeJamHeaderInfo(newJamHeaderInfo(), bytes);
  std::array<uint8_t, kJamHeaderInfoSize> expected{};
  expected[0] = 'J';
  expected[1] = 'A';
  expected[2] = 'M';
  expected[16] = expected[17] = expected[18] = expected[19] = 0xFF;  // no password
  expected[20] = 1;                                                  // base number
  EXPECT_EQ(bytes, expected);
}

TEST(JamHeaderInfo, FieldOffsetsAndReservedBytesSurvive) {
  JamHeaderInfoBytes bytes{};
  // i * 7 + 3 gives neighbouring bytes different values, so a field read at a wrong offset or in
  // the wrong byte order gets a value that loadLe32 at the right offset would not give.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  const JamHeaderInfo info = decodeJamHeaderInfo(bytes);
  EXPECT_EQ(info.dateCreated, loadLe32(&bytes[4]));
  EXPECT_EQ(info.modCounter, loadLe32(&bytes[8]));
  EXPECT_EQ(info.activeMsgs, loadLe32(&bytes[12]));
  EXPECT_EQ(info.passwordCrc, loadLe32(&bytes[16]));
  EXPECT_EQ(info.baseMsgNum, loadLe32(&bytes[20]));
  JamHeaderInfoBytes again{};
  encodeJamHeaderInfo(info, again);
  // Encoding into a zeroed array and getting the pattern back means the decoded info carries the
  // reserved bytes too, not just the five named fields.
  EXPECT_EQ(again, bytes);
}

TEST(JamMessageHeader, EveryFieldAtItsOffset) {
  std::array<uint8_t, kJamMessageHeaderSize> bytes{};
  // Each byte is distinct within the header, so every field checked below can only match if it is
  // read from its own offset.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x11 + i);
  const JamMessageHeader h = decodeJamMessageHeader(bytes);
  EXPECT_EQ(h.revision, loadLe16(&bytes[4]));
  EXPECT_EQ(h.reserved, loadLe16(&bytes[6]));
  const struct {
    uint32_t value;
    size_t offset;
  } fields[] = {{h.subfieldLength, 8}, {h.timesRead, 12},     {h.msgIdCrc, 16},
                {h.replyCrc, 20},      {h.replyTo, 24},       {h.firstReply, 28},
                {h.nextReply, 32},     {h.dateWritten, 36},   {h.dateReceived, 40},
                {h.dateProcessed, 44}, {h.messageNumber, 48}, {h.attribute, 52},
                {h.attribute2, 56},    {h.textOffset, 60},    {h.textLength, 64},
                {h.passwordCrc, 68},   {h.cost, 72}};
  for (const auto& field : fields) {
    EXPECT_EQ(field.value, loadLe32(&bytes[field.offset])) << "offset " << field.offset;
  }
  std::array<uint8_t, kJamMessageHeaderSize> again{};
  encodeJamMessageHeader(h, again);
  EXPECT_EQ(again, bytes);
}

TEST(JamMessageHeader, NewHeaderBytes) {
  std::array<uint8_t, kJamMessageHeaderSize> bytes{};
  encodeJamMessageHeader(newJamMessageHeader(), bytes);
  std::array<uint8_t, kJamMessageHeaderSize> expected{};
  std::memcpy(expected.data(), "JAM\0", 4);
  expected[4] = 1;                      // revision
  for (size_t offset : {16, 20, 68}) {  // MSGID, REPLY and password CRC
    storeLe32(&expected[offset], 0xFFFFFFFF);
  }
  EXPECT_EQ(bytes, expected);
}

TEST(JamIndexRecord, Bytes) {
  std::array<uint8_t, kJamIndexRecordSize> bytes{};
  // 0x400 is 1024, the offset of the first message header, right after the header info block.
  encodeJamIndexRecord({0x11223344, 0x00000400}, bytes);
  const std::array<uint8_t, 8> expected = {0x44, 0x33, 0x22, 0x11, 0x00, 0x04, 0x00, 0x00};
  EXPECT_EQ(bytes, expected);
  const JamIndexRecord back = decodeJamIndexRecord(bytes);
  EXPECT_EQ(back.receiverCrc, 0x11223344u);
  EXPECT_EQ(back.headerOffset, 0x400u);
}

TEST(JamSubfields, WriterLaysOutHeadAndData) {
  std::array<uint8_t, kJamSubfieldAreaLimit> area{};
  JamSubfieldWriter writer(area);
  ASSERT_TRUE(writer.add(kJamSenderName, "Anna"));
  ASSERT_TRUE(writer.add(kJamSeenBy, ""));
  // 20 bytes: each head is 8 bytes (16-bit id, 16 reserved bits, 32-bit length), so "Anna" takes 8
  // + 4 = 12, and the empty SEEN-BY takes only its head, 8.
  ASSERT_EQ(writer.length(), 20u);
  const std::vector<uint8_t> expected = {2,   0,   0,    0,    4, 0, 0, 0, 'A', 'n',
                                         'n', 'a', 0xD1, 0x07, 0, 0, 0, 0, 0,   0};
  EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 20), expected);
}

TEST(JamSubfields, AreaStaysBelow8192Bytes) {
  std::array<uint8_t, kJamSubfieldAreaLimit> area{};
  JamSubfieldWriter writer(area);
  // 8184 data bytes plus the 8-byte head total exactly 8192, which is refused; the area must stay
  // strictly below that, and a refused add leaves the length unchanged.
  const std::string tooBig(8192 - 8, 'x');
  EXPECT_FALSE(writer.add(kJamKludge, tooBig));  // would make exactly 8192
  EXPECT_EQ(writer.length(), 0u);
  const std::string largest(8192 - 8 - 1, 'x');
  EXPECT_TRUE(writer.add(kJamKludge, largest));
  EXPECT_EQ(writer.length(), 8191u);
  // At 8191, even an empty subfield's head would reach 8199.
  EXPECT_FALSE(writer.add(kJamKludge, ""));  // 8 more bytes no longer fit
  EXPECT_EQ(writer.length(), 8191u);
}

TEST(JamSubfields, ReaderStopsAtTheEndOfTheArea) {
  struct Case {
    const char* name;
    std::vector<uint8_t> area;
    std::vector<std::pair<uint16_t, std::string>> expected;  // within the area
    // A subfield whose data runs past the area's end is still yielded, with withinArea false, so
    // reported can exceed the number of entries in expected.
    size_t reported;                                         // subfields reported at all
  };
  const std::vector<Case> cases = {
      {"two subfields",
       {4, 0, 0, 0, 1, 0, 0, 0, 'a', 6, 0, 0, 0, 2, 0, 0, 0, 'b', 'c'},
       {{4, "a"}, {6, "bc"}},
       2},
      {"a head of exactly 8 bytes at the end is not read", {4, 0, 0, 0, 0, 0, 0, 0}, {}, 0},
      {"a head cut short after an empty subfield", {4, 0, 0, 0, 0, 0, 0, 0, 6, 0}, {{4, ""}}, 1},
      {"data beyond the area", {4, 0, 0, 0, 11, 0, 0, 0, 'a', 'b', 6, 0, 0, 0, 0, 0, 0, 0}, {}, 1},
      {"a length with a high word",
       {4, 0, 0, 0, 1, 0, 1, 0, 'a', 6, 0, 0, 0, 0, 0, 0, 0, 0},
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JamSubfieldReader reader(c.area);
    JamSubfield subfield;
    std::vector<std::pair<uint16_t, std::string>> within;
    size_t reported = 0;
    while (reader.next(subfield)) {
      ++reported;
      if (subfield.withinArea) within.emplace_back(subfield.id, std::string(subfield.data));
    }
    EXPECT_EQ(within, c.expected);
    EXPECT_EQ(reported, c.reported);
  }
}

// The weekday is only checked on the way back from fromJamTime; toJamTime is expected to give the
// same seconds whatever weekday is passed.
platform::LocalTime date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int weekday = 0) {
  platform::LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.weekday = weekday;
  return t;
}

// Weekday 0 is Sunday: 1970-01-01 was a Thursday (4). Worked row: 1972-02-29 is 365 + 365 + 31 +
// 28 = 789 days in, and 789 × 86400 = 68169600.
TEST(JamTime, ConversionTable) {
  struct Case {
    platform::LocalTime time;  // with its weekday
    uint32_t jam;
  };
  const Case cases[] = {
      {date(1970, 1, 1, 0, 0, 0, 4), 0},
      {date(1970, 12, 31, 23, 59, 59, 4), 31535999},
      {date(1972, 2, 29, 0, 0, 0, 2), 68169600},
      {date(1972, 3, 1, 0, 0, 0, 3), 68256000},
      {date(1994, 1, 12, 10, 20, 30, 3), 758370030},
      {date(2000, 2, 29, 12, 0, 0, 2), 951825600},
      {date(2000, 3, 1, 0, 0, 0, 3), 951868800},
      {date(2001, 9, 9, 1, 46, 40, 0), 1000000000},
      {date(2038, 1, 19, 3, 14, 8, 2), 2147483648u},
      // Every fourth year is a leap year here, 2100 too: one day later than
      // the calendar from March 2100 on.
      {date(2100, 2, 29, 0, 0, 0, 1), 4107542400u},
      {date(2100, 3, 1, 0, 0, 0, 2), 4107628800u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.time.year << "-" << c.time.month << "-" << c.time.day);
    EXPECT_EQ(toJamTime(c.time), c.jam);
    const platform::LocalTime back = fromJamTime(c.jam);
    EXPECT_EQ(back.year, c.time.year);
    EXPECT_EQ(back.month, c.time.month);
    EXPECT_EQ(back.day, c.time.day);
    EXPECT_EQ(back.hour, c.time.hour);
    EXPECT_EQ(back.minute, c.time.minute);
    EXPECT_EQ(back.second, c.time.second);
    EXPECT_EQ(back.weekday, c.time.weekday);
  }
}

TEST(JamTime, EveryDayOfFourYearsRoundTrips) {
  uint32_t expected = toJamTime(date(2023, 1, 1));
  // 4 × 366 days from 2023-01-01 span the 2024 leap day; each step adds 86400 seconds and needs
  // fromJamTime then toJamTime to give back the same value.
  for (int day = 0; day < 4 * 366; ++day, expected += 86400) {
    const platform::LocalTime t = fromJamTime(expected);
    ASSERT_EQ(toJamTime(t), expected) << t.year << "-" << t.month << "-" << t.day;
  }
}

TEST(JamTime, DatesOutsideTheTable) {
  // A month outside 1..12 is taken as January.
  EXPECT_EQ(toJamTime(date(2001, 0, 5)), toJamTime(date(2001, 1, 5)));
  EXPECT_EQ(toJamTime(date(2001, 13, 5)), toJamTime(date(2001, 1, 5)));
  // Before 1970 the seconds are negative and wrap to 32 bits as stored.
  EXPECT_EQ(toJamTime(date(1969, 12, 31, 23, 59, 59)), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace norva
