/*
 * Tests the byte layouts of the Hudson header, info record and index entry, each encoded and
 * decoded through the format functions, with offsets checked against little-endian loads. It also
 * covers length-prefixed texts, the mapping between FTS and network attributes, parsing of posting
 * dates and times, tail dates built from two-digit years, and the subject tail with its check
 * word.
 */
#include "msgbase/hudson_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "common/crc32.h"
#include "common/le.h"
#include "common/message_record.h"
#include "platform/clock.h"

namespace norva {
namespace {

TEST(HudsonFormatTest, HeaderFieldsSitAtTheirOffsets) {
  HudsonHeader h{};
  h.number = 0x01020304;
  h.replyTo = 0x11121314;
  h.seeAlso = 0x21222324;
  h.timesRead = 0x3132;
  h.firstText = 0x41424344;
  h.textCount = 0x5152;
  h.destNet = 0x0611;
  h.destNode = 0x0612;
  h.origNet = 0x0613;
  h.origNode = 0x0614;
  h.destZone = 0x71;
  h.origZone = 0x72;
  h.cost = 0x0815;
  h.attribute = 0x0049;
  h.netAttribute = 0x0083;
  h.board = 0x01F4;
  setPostingTime(h, 7, 5);
  setPostingDate(h, 12, 31, 2099);
  setPascalText(h.receiver, "Bert Receiver", 35);
  setPascalText(h.sender, "Anna Sender", 35);
  setPascalText(h.subject, "Subject", 72);
  // The tail's four words land at offsets 182 to 197, inside the subject field's last bytes.
  setSubjectTail(h, {0xA1A2A3A4, 0xB1B2B3B4, 0xC1C2C3C4, 0xD1D2D3D4});

  uint8_t b[kHudsonHeaderSize];
  encodeHudsonHeader(h, b);
  EXPECT_EQ(loadLe32(b + 0), 0x01020304u);
  EXPECT_EQ(loadLe32(b + 4), 0x11121314u);
  EXPECT_EQ(loadLe32(b + 8), 0x21222324u);
  EXPECT_EQ(loadLe16(b + 12), 0x3132);
  EXPECT_EQ(loadLe32(b + 14), 0x41424344u);
  EXPECT_EQ(loadLe16(b + 18), 0x5152);
  EXPECT_EQ(loadLe16(b + 20), 0x0611);
  EXPECT_EQ(loadLe16(b + 26), 0x0614);
  EXPECT_EQ(b[28], 0x71);
  EXPECT_EQ(b[29], 0x72);
  EXPECT_EQ(loadLe16(b + 30), 0x0815);
  EXPECT_EQ(loadLe16(b + 32), 0x0049);
  EXPECT_EQ(loadLe16(b + 34), 0x0083);
  // Board 0x01F4 reads back as 500.
  EXPECT_EQ(loadLe16(b + 36), 500);
  // The time is a length byte of 5 and a zero-padded HH:MM text.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 38), 6),
            "\x05"
            "07:05");
  // The year 2099 is kept as its last two digits.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 44), 9),
            "\x08"
            "12-31-99");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 53), 14),
            "\x0D"
            "Bert Receiver");
  EXPECT_EQ(b[53 + 14], 0) << "the rest of a name field is zero";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 89), 12),
            "\x0B"
            "Anna Sender");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 125), 8),
            "\x07"
            "Subject");
  EXPECT_EQ(loadLe32(b + 182), 0xA1A2A3A4u);
  EXPECT_EQ(loadLe32(b + 194), 0xD1D2D3D4u);

  const HudsonHeader back = decodeHudsonHeader(b);
  uint8_t again[kHudsonHeaderSize];
  encodeHudsonHeader(back, again);
  // Decoding and re-encoding must reproduce every byte.
  EXPECT_EQ(std::memcmp(b, again, sizeof b), 0);
}

TEST(HudsonFormatTest, InfoRecordAndIndexEntryLayout) {
  HudsonInfo info{};
  info.lowest = 7;
  info.highest = 0x00ABCDEF;
  info.total = 9;
  info.active[0] = 3;
  info.active[499] = 0x1234;
  HudsonInfoBytes b;
  encodeHudsonInfo(info, b);
  EXPECT_EQ(loadLe32(&b[4]), 0x00ABCDEFu);
  EXPECT_EQ(loadLe16(&b[12]), 3);
  // active[499] sits at 12 + 2 * 499 = 1010.
  EXPECT_EQ(loadLe16(&b[1010]), 0x1234);
  EXPECT_EQ(decodeHudsonInfo(b), info);
  // A cut record reads as zeros beyond its end.
  const HudsonInfo cut = decodeHudsonInfo(std::span<const uint8_t>(b.data(), 6));
  EXPECT_EQ(cut.lowest, 7u);
  EXPECT_EQ(cut.highest, 0x0000CDEFu);
  EXPECT_EQ(cut.total, 0u);

  uint8_t e[kHudsonIndexSize];
  encodeHudsonIndex({kDeletedMessageNumber, 90}, e);
  // An index entry is a four-byte number followed by a two-byte board: 90 is 5A 00.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e), 6), std::string("\xFF\xFF\xFF\xFF\x5A\x00", 6));
  EXPECT_EQ(decodeHudsonIndex(e), (HudsonIndexEntry{kDeletedMessageNumber, 90}));
}

TEST(HudsonFormatTest, LengthPrefixedTexts) {
  uint8_t field[36];
  // A text longer than the limit is cut to it, and the length byte is 35.
  setPascalText(field, std::string(50, 'x'), 35);
  EXPECT_EQ(field[0], 35);
  EXPECT_EQ(pascalText(field), std::string(35, 'x'));
  setPascalText(field, "Abc", 2);
  EXPECT_EQ(pascalText(field), "Ab");
  // Bytes after the stored text are zeroed.
  EXPECT_EQ(field[3], 0);
  // A damaged length byte never reads past the field.
  field[0] = 200;
  // The length is clamped to the 35 characters the 36-byte field holds.
  EXPECT_EQ(pascalText(field).size(), 35u);

  uint8_t deleted[kHudsonReceiverSize];
  setDeletedReceiver(deleted);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(deleted), 13),
            std::string("\x0B* Deleted *\0", 13));
}

TEST(HudsonFormatTest, NetworkAttributesMapBothWays) {
  struct Case {
    uint16_t fts;
    uint16_t network;
  };
  const Case cases[] = {
      {kAttrKillSent, 0x01},     {kAttrFileAttached, 0x04},
      {kAttrCrash, 0x08},        {kAttrReturnReceiptRequest, 0x10},
      {kAttrAuditRequest, 0x20}, {kAttrIsReturnReceipt, 0x40},
      {kAttrFileRequest, 0x80},
  };
  uint16_t allFts = 0, allNetwork = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(networkAttributesOf(c.fts), c.network) << c.fts;
    EXPECT_EQ(ftsAttributesOf(c.network), c.fts) << c.network;
    allFts |= c.fts;
    allNetwork |= c.network;
  }
  // Private, sent and local add nothing to the network attributes.
  EXPECT_EQ(networkAttributesOf(allFts | kAttrPrivate | kAttrSent | kAttrLocal), allNetwork);
  // "sent" has no FTS-0001 counterpart in this mapping.
  EXPECT_EQ(ftsAttributesOf(0x02), 0);
}

TEST(HudsonFormatTest, PostingDateAndTimeTexts) {
  struct Case {
    std::string text;
    bool ok;
    int a, b, c;
  };
  const Case dates[] = {
      {"09-08-01", true, 9, 8, 1},   {"9/8/1", true, 9, 8, 1},   {"12-31-99", true, 12, 31, 99},
      {"-1-05-80", true, -1, 5, 80}, {"09-08", false, 0, 0, 0},  {"", false, 0, 0, 0},
      {"ab-cd-ef", false, 0, 0, 0},  {"09-08-", false, 0, 0, 0},
  };
  for (const Case& c : dates) {
    int m = 0, d = 0, y = 0;
    EXPECT_EQ(parsePostingDate(c.text, m, d, y), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ((std::array{m, d, y}), (std::array{c.a, c.b, c.c})) << c.text;
    }
  }
  int h = 0, m = 0;
  EXPECT_TRUE(parsePostingTime("23:59", h, m));
  EXPECT_EQ(h * 100 + m, 2359);
  EXPECT_FALSE(parsePostingTime("23", h, m));

  HudsonHeader header{};
  // 123:07 has six characters; the last five, 23:07, are kept.
  setPostingTime(header, 123, 7);  // kept to its five characters
  EXPECT_EQ(pascalText(header.time), "23:07");
}

TEST(HudsonFormatTest, TailDateFollowsTheTwoDigitYearRules) {
  const auto at = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    platform::LocalTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    return static_cast<uint32_t>(platform::fromLocalTime(t));
  };
  const uint32_t epoch1980 = at(1980, 1, 1);
  struct Case {
    int y, mo, d, h, mi, s;
    uint32_t expected;
  };
  const Case cases[] = {
      {1, 9, 8, 7, 6, 5, at(2001, 9, 8, 7, 6, 5)},
      {79, 1, 1, 0, 0, 0, at(2079, 1, 1)},
      {80, 1, 1, 0, 0, 0, at(1980, 1, 1)},
      {99, 12, 31, 23, 59, 59, at(1999, 12, 31, 23, 59, 59)},
      {2024, 2, 29, 12, 0, 0, at(2024, 2, 29, 12)},
      {100, 5, 5, 0, 0, 0, epoch1980},
      {1979, 5, 5, 0, 0, 0, epoch1980},
      {2100, 5, 5, 0, 0, 0, epoch1980},
      {2001, 13, 5, 0, 0, 0, epoch1980},
      {2001, 5, 0, 0, 0, 0, epoch1980},
      {2001, 5, 5, 24, 0, 0, at(2001, 5, 5)},
      {2001, 5, 5, 10, 60, 0, at(2001, 5, 5)},
      {2001, 5, 5, 10, 10, 60, at(2001, 5, 5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tailMessageDate(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expected)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
  }
}

TEST(HudsonFormatTest, SubjectTailHashesTheSubjectWithoutReplyPrefix) {
  const SubjectTail tail = makeSubjectTail("Re: Meeting 42", 111, 222);
  // The CRC skips the reply prefix and is computed over upper case, so Meeting 42 and MEETING hash
  // alike.
  EXPECT_EQ(tail.subjectCrc, crcUpperSkipping("Meeting 42"));
  EXPECT_EQ(tail.subjectCrc, makeSubjectTail("MEETING", 0, 0).subjectCrc)
      << "blanks, digits and case do not count";
  // The check word ties the CRC, the message date and the run start together with a constant, so
  // changing any one breaks it.
  EXPECT_EQ(tail.check, tail.subjectCrc ^ 111u ^ 222u ^ kSubjectTailCheck);

  HudsonHeader h{};
  setPascalText(h.subject, "Re: Meeting 42", 72);
  setSubjectTail(h, tail);
  EXPECT_EQ(subjectTailOf(h), tail);
  EXPECT_TRUE(hasValidSubjectTail(h));
  // Subject byte 60 lies in the tail, which starts at subject character 57 (offset 182).
  h.subject[60] ^= 1;  // inside the tail
  EXPECT_FALSE(hasValidSubjectTail(h));
  // A 57-character subject overwrites the first byte where the tail would start.
  setPascalText(h.subject, std::string(57, 's'), 72);
  EXPECT_FALSE(hasValidSubjectTail(h)) << "a subject of 57 characters has no tail";
}

}  // namespace
}  // namespace norva
