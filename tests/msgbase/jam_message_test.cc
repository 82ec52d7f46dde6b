/*
 * Tests that check how a message's control lines become JAM subfields and how they come back.
 * `buildWith` runs a builder into a zeroed area of `kJamSubfieldAreaLimit` bytes, parses that area
 * again with `JamSubfieldReader`, and keeps the header, the raw area and what is left of the text.
 * The builder tests compare the subfield order, the CRC fields against a bit-by-bit reference, the
 * 1023-character and 8192-byte limits, and whether `buildJamSubfields` and
 * `buildJamSubfieldsByLines` agree on random texts. The `readJamSubfields` tests check that names,
 * addresses and control lines return to their places around the body, and that damaged or
 * oversized subfields leave no trace.
 */
#include "msgbase/jam_message.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/text_lines.h"
#include "tests/support/jam_raw.h"

namespace norva {
namespace {

using jamtest::RawSubfield;

// The standard CRC-32 of the lower-cased bytes without its final
// inversion, bit by bit: the JAM CRC fields.
uint32_t referenceJamCrc(std::string_view text) {
  // The register starts at all ones and is returned without the final XOR, so an empty text yields
  // 0xFFFFFFFF.
  uint32_t crc = 0xFFFFFFFF;
  for (char c : text) {
    uint8_t byte = static_cast<uint8_t>(c);
    // Only ASCII A–Z are folded; bytes above 127 pass unchanged, so the result does not depend on
    // a locale.
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<uint8_t>(byte + 32);
    crc ^= byte;
    // Right-shifting form with the reflected polynomial 0xEDB88320, one bit per step, eight steps
    // per byte.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return crc;
}

// Everything one build produces, kept by value so that two builds can be compared after their
// areas are gone.
struct Built {
  JamMessageHeader header;
  std::vector<RawSubfield> subfields;
  std::string area;  // the raw subfield area
  std::string text;  // what is left of the text
};

template <typename Build>
Built buildWith(MessageRecord& message, Build build) {
  // Zeroed so that bytes past `writer.length()` are never read as data; the writer cannot go
  // beyond this size.
  std::array<uint8_t, kJamSubfieldAreaLimit> area{};
  JamSubfieldWriter writer(area);
  Built out;
  out.header = newJamMessageHeader();
  build(message, out.header, writer);
  // Only the first `writer.length()` bytes were written; copying them lets two areas be compared
  // byte for byte.
  out.area.assign(reinterpret_cast<const char*>(area.data()), writer.length());
  JamSubfieldReader reader(std::span<const uint8_t>(area.data(), writer.length()));
  JamSubfield subfield;
  while (reader.next(subfield)) out.subfields.push_back({subfield.id, std::string(subfield.data)});
  // The builder removes the control lines from `message.text` in place, so this is the body that
  // remains.
  out.text = std::string(textView(message.text));
  return out;
}

Built build(MessageRecord& message) { return buildWith(message, buildJamSubfields); }

TEST(BuildJamSubfields, TossedMessageInIdentifierOrder) {
  auto message = test::messageRecord({.text = "\001FLAGS IMM\r"
                                              "\x01MSGID: 2:250/30.1 5f3a9c01\r"
                                              "\x01REPLY: 2:250/10 0badcafe\r"
                                              "\x01PID: crashwrite 1.7\r"
                                              "\x01TZUTC: 0100\r"
                                              "Hello All\r"
                                              "--- crashwrite\r"
                                              " * Origin: Peer origin node (2:250/30)\r"
                                              "SEEN-BY: 250/1 10 20\r"
                                              "SEEN-BY: 251/5\r"
                                              "\x01PATH: 250/30 10\r"});
  // The sender, receiver and subject subfields come from the record's own fields, not from the
  // text.
  const Built built = build(*message);
  // The names come first, then MSGID, REPLY, the subject, PID, SEEN-BY, PATH and FLAGS, and other
  // control lines last; the tear line and origin stay in the text.
  const std::vector<RawSubfield> expected = {
      {kJamSenderName, "Anna Sender"},
      {kJamReceiverName, "Bert Receiver"},
      {kJamMsgId, "2:250/30.1 5f3a9c01"},
      {kJamReplyId, "2:250/10 0badcafe"},
      {kJamSubject, "Hello"},
      {kJamPid, "crashwrite 1.7"},
      {kJamSeenBy, "250/1 10 20"},
      {kJamSeenBy, "251/5"},
      {kJamPath, "250/30 10"},
      {kJamFlags, "IMM"},
      {kJamKludge, "TZUTC: 0100"},
  };
  EXPECT_EQ(built.subfields, expected);
  EXPECT_EQ(built.text, "Hello All\r--- crashwrite\r * Origin: Peer origin node (2:250/30)\r");
  EXPECT_EQ(built.header.subfieldLength, built.area.size());
  EXPECT_EQ(built.header.msgIdCrc, referenceJamCrc("2:250/30.1 5f3a9c01"));
  EXPECT_EQ(built.header.replyCrc, referenceJamCrc("2:250/10 0badcafe"));
  // The XOR with all ones undoes zlib's final inversion, so the stored field matches the reference
  // form.
  EXPECT_EQ(built.header.msgIdCrc, 0xFEAFEE5Fu ^ 0xFFFFFFFF) << "zlib crc32, not inverted";
}

TEST(BuildJamSubfields, CrcFieldsAreLowerCase) {
  auto upper = test::messageRecord({.text = "\x01MSGID: 2:250/1 ABCDEF01\r"});
  auto lower = test::messageRecord({.text = "\x01MSGID: 2:250/1 abcdef01\r"});
  const Built a = build(*upper);
  const Built b = build(*lower);
  EXPECT_EQ(a.header.msgIdCrc, b.header.msgIdCrc);
  // Index 2 because the two names occupy 0 and 1; the CRC is case-blind but the data keeps its
  // case.
  EXPECT_EQ(a.subfields[2], (RawSubfield{kJamMsgId, "2:250/1 ABCDEF01"}));  // data as written
}

TEST(BuildJamSubfields, WithoutMsgIdOrReplyTheCrcsAreFFFFFFFF) {
  auto message = test::messageRecord({.text = "Just a body\r"});
  const Built built = build(*message);
  EXPECT_EQ(built.header.msgIdCrc, 0xFFFFFFFFu);
  EXPECT_EQ(built.header.replyCrc, 0xFFFFFFFFu);
  // Three subfields: sender, receiver and subject.
  EXPECT_EQ(built.subfields.size(), 3u);  // names and subject only
  EXPECT_EQ(built.text, "Just a body\r");
}

TEST(BuildJamSubfields, SecondMsgIdBecomesAnOtherControlLine) {
  auto message = test::messageRecord(
      {.text = "\x01MSGID: 2:250/1 00000001\r\x01MSGID: 2:250/1 00000002\rBody\r"});
  const Built built = build(*message);
  // Names at 0 and 1, the first MSGID at 2, the subject at 3, and the repeated MSGID as a plain
  // control line at 4; only the first one feeds the CRC.
  ASSERT_EQ(built.subfields.size(), 5u);
  EXPECT_EQ(built.subfields[2], (RawSubfield{kJamMsgId, "2:250/1 00000001"}));
  EXPECT_EQ(built.subfields[4], (RawSubfield{kJamKludge, "MSGID: 2:250/1 00000002"}));
  EXPECT_EQ(built.header.msgIdCrc, referenceJamCrc("2:250/1 00000001"));
  EXPECT_EQ(built.text, "Body\r");
}

TEST(BuildJamSubfields, LinesWithLinefeedsAndWithoutAnEnd) {
  // A kludge line ends at CR or LF; it leaves with its CR and one LF.
  auto message = test::messageRecord(
      {.text = "\x01PID: X 1\r\nBody\n\x01TZUTC: 0000\n\rTail\r\001CHRS: CP437 2"});
  // Traced: the PID line takes its CR and the LF after it; the TZUTC line ends at its LF, so the
  // CR after that LF stays in the body; the CHRS line has no end and still becomes a subfield.
  const Built built = build(*message);
  const std::vector<RawSubfield> expected = {
      {kJamSenderName, "Anna Sender"}, {kJamReceiverName, "Bert Receiver"},
      {kJamSubject, "Hello"},          {kJamPid, "X 1"},
      {kJamKludge, "TZUTC: 0000"},     {kJamKludge, "CHRS: CP437 2"},
  };
  EXPECT_EQ(built.subfields, expected);
  EXPECT_EQ(built.text, "Body\n\rTail\r");
}

TEST(BuildJamSubfields, ValueIsCutAt1023Characters) {
  const std::string value(1500, 'v');
  auto message = test::messageRecord({.text = "\x01X-LONG " + value + "\rBody\r"});
  const Built built = build(*message);
  ASSERT_EQ(built.subfields.size(), 4u);
  // "X-LONG " is 7 characters, so 1016 'v's remain to make 1023; the whole line still leaves the
  // text.
  EXPECT_EQ(built.subfields[3].data, "X-LONG " + std::string(1023 - 7, 'v'));
  EXPECT_EQ(built.text, "Body\r");
}

TEST(BuildJamSubfields, SubfieldAreaStopsBelow8192Bytes) {
  // Names and subject take 53 bytes, each SEEN-BY line 8 + 200: 39 lines
  // fit (8165 bytes), the 40th would pass 8192 and is lost; the PATH line
  // after it still fits.
  std::string text = "Body\r";
  for (int i = 0; i < 40; ++i) {
    std::string entries = std::to_string(1000 + i);
    // Each value is padded to exactly 200 bytes, so each SEEN-BY subfield takes 208 bytes with its
    // 8-byte head.
    entries.resize(200, ' ');
    text += "SEEN-BY: " + entries + "\r";
  }
  text += "\x01PATH: 250/1\r";
  auto message = test::messageRecord({.text = text});
  const Built built = build(*message);
  size_t seenBys = 0;
  for (const RawSubfield& s : built.subfields) seenBys += s.id == kJamSeenBy;
  EXPECT_EQ(seenBys, 39u);
  // Positions 0–2 hold the names and subject, so the 39th SEEN-BY sits at 41 and carries i = 38.
  EXPECT_EQ(built.subfields[3 + 38].data.substr(0, 4), "1038");
  EXPECT_EQ(built.subfields.back(), (RawSubfield{kJamPath, "250/1"}));
  // 53 + 8112 + 13 (PATH head and "250/1") = 8178 bytes.
  EXPECT_EQ(built.header.subfieldLength, 53u + 39 * 208 + 8 + 5);
  EXPECT_LT(built.header.subfieldLength, 8192u);
  EXPECT_EQ(built.text, "Body\r");  // every line has left the text
}

// Texts made of random control lines, body lines and line ends: the one-walk
// form and the line-by-line form agree on subfields, CRCs and text.
TEST(BuildJamSubfields, OneWalkAgreesWithTakingLinesOneByOne) {
  const std::vector<std::string> starts = {"\x01MSGID: 2:250/1 1234",
                                           "\x01REPLY: 2:1/2 abcd",
                                           "\x01PID: P 1",
                                           "\x01PATH: 250/1 2",
                                           "\001FLAGS DIR",
                                           "\001FLAGS",
                                           "SEEN-BY: 250/1",
                                           "SEEN-BY:",
                                           "\x01INTL 2:1/2 2:1/3",
                                           "\x01",
                                           "Body text",
                                           "",
                                           " * Origin: x (2:250/1)",
                                           "\x01MSGID:",
                                           "seen-by: 1/2",
                                           "\x01PATH:1/2",
                                           std::string(1100, 'w'),
                                           "\x01" + std::string(1100, 'k')};
  // Most texts end their lines in CR alone (the one-walk form); every
  // fourth has linefeeds too (the line-by-line form).
  const std::vector<std::string> crEnds = {"\r", "\r\r", "\x8D\r", "\x8D"};
  const std::vector<std::string> lfEnds = {"\r", "\r\n", "\n", "\r\r\n", "\n\r", "\x8D"};
  // Fixed seed, so a failing round can be reproduced from the round number the assertion prints.
  std::mt19937 random(12345);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // The last ten rounds use 690–699 lines so that the area limit is reached.
    const int lines = round < 390 ? static_cast<int>(random() % 20) : 300 + round;
    for (int i = 0; i < lines; ++i) {
      text += starts[random() % starts.size()];
      // Rounds 3, 7, 11, … draw from the linefeed ends.
      const auto& ends = round % 4 == 3 ? lfEnds : crEnds;
      // The last line sometimes gets no end, which exercises the unterminated tail.
      if (i + 1 < lines || random() % 2) text += ends[random() % ends.size()];
    }
    // Two records are needed because each builder rewrites its text in place.
    auto a = test::messageRecord({.text = text});
    auto b = test::messageRecord({.text = text});
    const Built walk = buildWith(*a, buildJamSubfields);
    const Built byLines = buildWith(*b, buildJamSubfieldsByLines);
    ASSERT_TRUE(walk.area == byLines.area) << "round " << round;
    ASSERT_TRUE(walk.text == byLines.text) << "round " << round;
    ASSERT_EQ(walk.header.msgIdCrc, byLines.header.msgIdCrc) << "round " << round;
    ASSERT_EQ(walk.header.replyCrc, byLines.header.replyCrc) << "round " << round;
    ASSERT_EQ(walk.header.subfieldLength, byLines.header.subfieldLength) << "round " << round;
  }
}

// A subfield area built from (id, data) pairs, with a raw length for the
// damaged cases.
std::vector<uint8_t> areaOf(const std::vector<std::pair<uint16_t, std::string>>& subfields) {
  std::vector<uint8_t> area;
  for (const auto& [id, data] : subfields) {
    // Each head is the id (LE16), a zero reserved word (LE16) and the data length (LE32), followed
    // by the data.
    uint8_t head[8];
    storeLe16(head, id);
    storeLe16(head + 2, 0);
    storeLe32(head + 4, static_cast<uint32_t>(data.size()));
    area.insert(area.end(), head, head + 8);
    area.insert(area.end(), data.begin(), data.end());
  }
  return area;
}

TEST(ReadJamSubfields, ControlLinesComeBackAroundTheBody) {
  auto message = test::messageRecord(
      {.text = "\x01INTL 2:250/1 2:250/7\r\001FMPT 3\r\x01TOPT 4\r\001FLAGS DIR\r"
               "\x01PID: P 1\r\x01REPLY: 2:250/7 1\r\x01MSGID: 2:250/7 2\r"
               "Body line\r"
               "SEEN-BY: 250/1 7\r\x01PATH: 250/7\r"});
  std::array<uint8_t, kJamSubfieldAreaLimit> area{};
  JamSubfieldWriter writer(area);
  JamMessageHeader header = newJamMessageHeader();
  buildJamSubfields(*message, header, writer);
  EXPECT_EQ(textView(message->text), "Body line\r");

  auto back = test::messageRecord(
      {.from = "", .to = "", .subject = "", .text = std::string(textView(message->text))});
  readJamSubfields(std::span<const uint8_t>(area.data(), writer.length()), *back);
  // TOPT, FMPT and INTL come back first, in that order and not in the input's order; the other
  // control lines come before the body, and SEEN-BY and PATH after it.
  EXPECT_EQ(textView(back->text),
            "\x01TOPT 4\r\001FMPT 3\r\x01INTL 2:250/1 2:250/7\r\001FLAGS DIR\r"
            "\x01PID: P 1\r\x01REPLY: 2:250/7 1\r\x01MSGID: 2:250/7 2\r"
            "Body line\r"
            "SEEN-BY: 250/1 7\r\x01PATH: 250/7\r");
  EXPECT_EQ(fieldText(back->fromUserName), "Anna Sender");
  EXPECT_EQ(fieldText(back->toUserName), "Bert Receiver");
  EXPECT_EQ(fieldText(back->subject), "Hello");
}

TEST(ReadJamSubfields, AddressesNamesAndDamagedSubfields) {
  const std::string longName(50, 'n');
  std::vector<uint8_t> area = areaOf({
      {kJamOriginAddress, "2:250/7.1"},
      {kJamDestinationAddress, "3:5/6"},
      {kJamSenderName, longName},
      {kJamSubject, std::string("Sub\0ject", 8)},
      {kJamKludge, std::string(1024, 'k')},  // 1024 bytes or more: passed over
      {kJamKludge, "TZUTC: 0000"},
      {999, "unknown"},
  });
  // A last subfield that claims more bytes than the area has.
  const std::vector<uint8_t> beyond = areaOf({{kJamReceiverName, "Never"}});
  // All but the last byte, so the length claims one byte more than the area holds; the receiver
  // name stays "Kept".
  area.insert(area.end(), beyond.begin(), beyond.end() - 1);

  auto message = test::messageRecord({.from = "", .to = "Kept", .subject = "", .text = "Body\r"});
  message->destination = {9, 9, 9, 9};
  readJamSubfields(area, *message);
  EXPECT_EQ(message->origin, (NodeAddress{2, 250, 7, 1}));
  // Zone, net and node come from "3:5/6"; the point keeps its old 9.
  EXPECT_EQ(message->destination, (NodeAddress{3, 5, 6, 9}));  // the point was not given
  // The 50-character name is cut to 35.
  EXPECT_EQ(fieldText(message->fromUserName), std::string(35, 'n'));
  // The subject stops at the embedded NUL.
  EXPECT_EQ(fieldText(message->subject), "Sub");
  EXPECT_EQ(fieldText(message->toUserName), "Kept");
  // Only TZUTC is added: the 1024-byte control line and the unknown id 999 are passed over.
  EXPECT_EQ(textView(message->text), "\x01TZUTC: 0000\rBody\r");
}

TEST(ReadJamSubfields, LinesThatDoNotFitAreDropped) {
  auto message = test::messageRecord({.text = ""});
  // The body leaves 20 bytes of the buffer unused.
  std::memset(message->text, 'b', kMessageTextSize - 20);
  message->text[kMessageTextSize - 20] = '\0';
  readJamSubfields(areaOf({{kJamMsgId, std::string(100, 'm')}, {kJamPid, "P"}}), *message);
  const std::string_view text = textView(message->text);
  // The MSGID line would need 109 bytes (1 + 7 + 100 + 1), so it is dropped; the 8-byte PID line
  // fits and goes in front of the body.
  EXPECT_EQ(text.size(), kMessageTextSize - 20 + 8);  // only "\x01PID: P\r" fitted
  EXPECT_TRUE(text.starts_with("\x01PID: P\rbbb"));
}

}  // namespace
}  // namespace norva
