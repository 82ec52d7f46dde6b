// Duplicate detection: the signature rules, the round-robin table with its
// commit point, NORVA.DUP (rotation, short and damaged files), and the run
// functions with their save on an errorlevel exit.
#include "mailproc/dupes/dupes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/crc32.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "mailproc/dupes/dupe_signature.h"
#include "mailproc/dupes/dupe_table.h"
#include "tests/support/message_builder.h"
#include "mailproc/session/mail_session.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

// The messages of these tests are from "Ingrid Halvorsen" to "All", subject
// "Nodelist", dated 7 Mar 2024 09:05:30, unless a case says otherwise.
constexpr test::MessageDate kDate{2024, 3, 7, 9, 5, 30};

constexpr uint32_t kTag = 0x5A5A0F0F;

// The header fields that a case changes.
struct Header {
  const char* from = "Ingrid Halvorsen";
  const char* to = "All";
  const char* subject = "Nodelist";
  uint16_t minute = kDate.minute;
  uint16_t second = kDate.second;
};

// One message of a pair: its text, header and area tag.
struct Side {
  const char* text;
  Header header{};
  const char* tag = "NORVA.ECHO";
  bool ignoreMsgid = false;
};

// The record of a side's message.
std::unique_ptr<MessageRecord> recordOf(const Side& side) {
  const Header& h = side.header;
  return test::messageRecord(
      {.from = h.from,
       .to = h.to,
       .subject = h.subject,
       .text = side.text,
       .date = {kDate.year, kDate.month, kDate.day, kDate.hour, h.minute, h.second}});
}

uint32_t signatureOf(const Side& side) {
  return messageSignature(*recordOf(side), crcUpper(side.tag), side.ignoreMsgid);
}

// Which inputs the signature takes: pairs of messages that must have the
// same signature (an input that is not used, or letter case where the
// comparison ignores it) or different ones (an input that is used).
TEST(MessageSignature, UsesTheInputsOfItsRules) {
  struct Case {
    const char* name;
    Side a;
    Side b;
    bool same;
  };
  const Header otherSubject{.subject = "Nodediff"};
  const Header otherFirstLetter{.subject = "Modelist"};
  const Header otherFrom{.from = "Ingrid Halvorsen Jr"};
  const Header otherMinute{.minute = 6};
  const Header otherSecond{.second = 59};
  const char* kMsgid = "AREA:X\r\x01MSGID: 2:250/1 1a2b3c4d\rHello\r";
  const Case cases[] = {
      {"MSGID: the body is not used",
       {kMsgid},
       {"AREA:X\r\x01MSGID: 2:250/1 1a2b3c4d\rBye\r"},
       true},
      {"MSGID: the serial is used",
       {kMsgid},
       {"AREA:X\r\x01MSGID: 2:250/1 1a2b3c4e\rHello\r"},
       false},
      {"MSGID: the address is used",
       {kMsgid},
       {"AREA:X\r\x01MSGID: 2:250/2 1a2b3c4d\rHello\r"},
       false},
      {"MSGID: the area is used", {kMsgid}, {kMsgid, {}, "NORVA.ECH0"}, false},
      {"MSGID: the area tag's letter case is not", {kMsgid}, {kMsgid, {}, "norva.echo"}, true},
      {"MSGID: only the subject's first byte is used", {kMsgid}, {kMsgid, otherSubject}, true},
      {"MSGID: the subject's first byte is used", {kMsgid}, {kMsgid, otherFirstLetter}, false},
      {"MSGID: only the from-name's first byte is used", {kMsgid}, {kMsgid, otherFrom}, true},
      {"MSGID: the date is not used", {kMsgid}, {kMsgid, otherMinute}, true},
      {"serial digits in either letter case",
       {"\x01MSGID: 2:250/1.5 ABCDEF01\r"},
       {"\x01MSGID: 2:250/1.5 abcdef01\r"},
       true},
      {"address in either letter case",
       {"\x01MSGID: 2:250/1@FIDONET 1\r"},
       {"\x01MSGID: 2:250/1@fidonet 1\r"},
       true},
      {"a domain is part of the address",
       {"\x01MSGID: 2:250/1@fidonet 00000001\r"},
       {"\x01MSGID: 2:250/1 00000001\r"},
       false},
      {"a serial longer than 8 digits keeps the last 8",
       {"\x01MSGID: 2:250/1 123456789a\r"},
       {"\x01MSGID: 2:250/1 3456789A\r"},
       true},
      {"leading zeros of the serial do not count",
       {"\x01MSGID: 2:250/1 00000001\r"},
       {"\x01MSGID: 2:250/1 1\r"},
       true},
      {"text right after the serial is used",
       {"\x01MSGID: 2:250/1 1234abcdXyz 9\r"},
       {"\x01MSGID: 2:250/1 1234abcdXyz 8\r"},
       false},
      {"text right after the serial in either letter case",
       {"\x01MSGID: 2:250/1 1234abcdXyz 9\r"},
       {"\x01MSGID: 2:250/1 1234abcdXYZ 9\r"},
       true},
      {"a blank after the serial ends it",
       {"\x01MSGID: 2:250/1 1234abcd xyz\r"},
       {"\x01MSGID: 2:250/1 1234abcd abc\r"},
       true},
      {"address without serial: the header is used",
       {"\x01MSGID: 2:250/1\r"},
       {"\x01MSGID: 2:250/1\r", otherSubject},
       false},
      {"address without serial: the seconds are not",
       {"\x01MSGID: 2:250/1\r"},
       {"\x01MSGID: 2:250/1\r", otherSecond},
       true},
      {"a MSGID that is not an address: the whole text",
       {"\x01MSGID: <abc@example.org> 1234\r"},
       {"\x01MSGID: <abc@example.org> 1235\r"},
       false},
      {"a MSGID that is not an address: not the header",
       {"\x01MSGID: <abc@example.org> 1234\r"},
       {"\x01MSGID: <abc@example.org> 1234\r", otherFirstLetter},
       true},
      {"two numbers are not an address",
       {"\x01MSGID: 250/1 beef\r"},
       {"\x01MSGID: 250/1 beef\r", otherFirstLetter},
       true},
      {"no MSGID: the origin address is used",
       {"Hi\r * Origin: My (old) BBS (2:250/1)\r"},
       {"Hi\r * Origin: My (old) BBS (2:250/2)\r"},
       false},
      {"no MSGID: only the last parenthesis",
       {"Hi\r * Origin: My (old) BBS (2:250/1)\r"},
       {"Hi\r * Origin: My (new) BBS (2:250/1)\r"},
       true},
      {"no MSGID: the header is used beside the origin",
       {"Hi\r * Origin: X (2:250/1)\r"},
       {"Hi\r * Origin: X (2:250/1)\r", otherSubject},
       false},
      {"no MSGID: the last origin line is the message's, a quoted one is not",
       {"Hi\r * Origin: Quoted (2:250/7)\rMore\r * Origin: Mine (2:250/1)\rSEEN-BY: 250/1\r"},
       {"Bye\r * Origin: Mine (2:250/1)\r"},
       true},
      {"no MSGID: a quoted origin line is not the message's",
       {"Hi\r * Origin: Quoted (2:250/7)\rMore\r * Origin: Mine (2:250/1)\r"},
       {"Hi\r * Origin: Quoted (2:250/7)\r"},
       false},
      {"an origin without parenthesis is no address",
       {"Hi\r * Origin: Somewhere 2:250/1\r"},
       {"Other\r"},
       true},
      {"neither MSGID nor origin: names, subject, minute",
       {"Just text\r"},
       {"Just text\r", otherMinute},
       false},
      {"neither MSGID nor origin: the body is not used", {"Just text\r"}, {"Other text\r"}, true},
      {"Ignore MSGID: the MSGID is not used",
       {"\x01MSGID: 2:250/1 1a2b3c4d\r * Origin: X (2:250/9)\r", {}, "NORVA.ECHO", true},
       {"\x01MSGID: 2:250/1 00000001\r * Origin: X (2:250/9)\r", {}, "NORVA.ECHO", true},
       true},
      {"Ignore MSGID: the header is",
       {"\x01MSGID: 2:250/1 1a2b3c4d\r", {}, "NORVA.ECHO", true},
       {"\x01MSGID: 2:250/1 1a2b3c4d\r", otherSubject, "NORVA.ECHO", true},
       false},
      {"a MSGID not at a line start is not one", {"See \x01MSGID: 2:250/1 1\r"}, {"Other\r"}, true},
      {"a loop: the message back with more SEEN-BY and PATH",
       {"AREA:X\r\x01MSGID: 2:250/1 1a2b3c4d\rHi\r * Origin: A (2:250/1)\rSEEN-BY: 250/1\r"
        "\x01PATH: 250/1\r"},
       {"AREA:X\r\x01MSGID: 2:250/1 1a2b3c4d\rHi\r * Origin: A (2:250/1)\rSEEN-BY: 250/1 7 9\r"
        "\x01PATH: 250/1 7 9\r"},
       true},
  };
  // The check takes the same inputs: a message that is the same has the
  // same check (a real duplicate is still caught), another has another.
  const auto keyOf = [](const Side& side) {
    return messageDupeKey(*recordOf(side), crcUpper(side.tag), side.ignoreMsgid);
  };
  for (const Case& c : cases) {
    if (c.same) {
      EXPECT_EQ(signatureOf(c.a), signatureOf(c.b)) << c.name;
      EXPECT_EQ(keyOf(c.a).check, keyOf(c.b).check) << c.name;
    } else {
      EXPECT_NE(signatureOf(c.a), signatureOf(c.b)) << c.name;
      EXPECT_NE(keyOf(c.a).check, keyOf(c.b).check) << c.name;
    }
    EXPECT_EQ(keyOf(c.a).signature, signatureOf(c.a)) << c.name;
  }
}

// Distinct messages whose parts cancelled out when the signature was put
// together by XOR of CRC-32s (which are linear) and of the serial with the
// first letters: each pair must get two signatures, and the second of a
// pair is not a duplicate of the first.
TEST(MessageSignature, DistinctMessagesOfSimilarShapeStayApart) {
  struct Case {
    const char* name;
    Side a;
    Side b;
  };
  const Header anna{.from = "Anna", .to = "Bert"};
  const Header bert{.from = "Bert", .to = "Anna"};
  const Header subjectA{.subject = "A question"};
  const Header subjectB{.subject = "B question"};
  const Case cases[] = {
      {"points of one node, tags differing in the last character",
       {"\x01MSGID: 2:250/1.1 00000042\r", {}, "FIDO.TEST1"},
       {"\x01MSGID: 2:250/1.2 00000042\r", {}, "FIDO.TEST2"}},
      {"points of one node, tags differing in the last letter, any serial",
       {"\x01MSGID: 2:250/1.11 63a1f000\r", {}, "NET.CHAT.A"},
       {"\x01MSGID: 2:250/1.12 63a1f000\r", {}, "NET.CHAT.B"}},
      {"nodes of one net, tags differing in the same position",
       {"\x01MSGID: 2:250/17 1\r", {}, "AREA7"},
       {"\x01MSGID: 2:250/14 1\r", {}, "AREA4"}},
      {"counting-up serials with subjects of other first letters",
       {"\x01MSGID: 2:250/1 00000100\r", subjectA},
       {"\x01MSGID: 2:250/1 00000200\r", subjectB}},
      {"no MSGID: origins of points, tags differing in the last character",
       {"Hi\r * Origin: Point (2:250/1.1)\r", {}, "FIDO.TEST1"},
       {"Hi\r * Origin: Point (2:250/1.2)\r", {}, "FIDO.TEST2"}},
      {"neither MSGID nor origin: from- and to-name swapped", {"Hi\r", anna}, {"Hi\r", bert}},
  };
  for (const Case& c : cases) {
    EXPECT_NE(signatureOf(c.a), signatureOf(c.b)) << c.name;
    auto table = std::make_unique<DupeTable>();
    EXPECT_FALSE(table->checkAndInsert(signatureOf(c.a))) << c.name;
    EXPECT_FALSE(table->checkAndInsert(signatureOf(c.b))) << c.name;
  }
}

// Signatures are stored in NORVA.DUP: messages with one origin line (or
// none) keep the values they had before the origin line was searched for
// from the end of the text.
TEST(MessageSignature, StoredValuesStay) {
  struct Case {
    const char* name;
    const char* text;
    uint32_t signature;
  };
  const Case cases[] = {
      {"MSGID", "AREA:X\r\x01MSGID: 2:250/1 1a2b3c4d\rHello\r * Origin: X (2:250/1)\r", 0x4ac47951},
      {"origin, then SEEN-BY and PATH",
       "AREA:X\rHello\r--- \r * Origin: My BBS (2:250/1)\rSEEN-BY: 250/1 2\r\x01PATH: 250/1\r",
       0x1c1d58cd},
      {"origin as the last line without CR", "Hello\r * Origin: My BBS (2:250/1.5)", 0xc84d02bc},
      {"neither MSGID nor origin", "Hello\r", 0x94116fef},
      {"only control lines", "SEEN-BY: 250/1\r\x01PATH: 250/1\r", 0x94116fef},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signatureOf({c.text}), c.signature) << c.name;
  }
}

// Text that moves from one field into the next makes another signature.
TEST(MessageSignature, FieldBoundariesCount) {
  const Header fromAb{.from = "AB", .to = "C"};
  const Header fromA{.from = "A", .to = "BC"};
  EXPECT_NE(signatureOf({"Hi\r", fromAb}), signatureOf({"Hi\r", fromA}));
  const Header subjectOne{.to = "All", .subject = "1"};
  const Header toAll1{.to = "All1", .subject = ""};
  EXPECT_NE(signatureOf({"Hi\r", subjectOne}), signatureOf({"Hi\r", toAll1}));
  EXPECT_NE(signatureOf({"\x01MSGID: 2:250/1 1234abcdXyz\r"}),
            signatureOf({"\x01MSGID: 2:250/1 1234abcd\r * Origin: (Xyz)\r"}));
}

TEST(MessageSignature, HeaderPartIgnoresSecondsAndLetterCase) {
  const auto base = recordOf({"Text\r"});
  const uint32_t signature = messageSignature(*base, kTag, false);

  auto other = recordOf({"Text\r"});
  other->second = 59;
  std::strcpy(other->fromUserName, "INGRID HALVORSEN");
  EXPECT_EQ(messageSignature(*other, kTag, false), signature);

  other->minute = 6;
  EXPECT_NE(messageSignature(*other, kTag, false), signature);
  EXPECT_NE(messageSignature(*base, kTag ^ 1, false), signature) << "another area";
}

TEST(MessageSignature, ZeroIsNeverASignature) {
  EXPECT_NE(foldSignature(0), 0u);
  EXPECT_NE(foldSignature(0x1234567812345678), 0u) << "halves that cancel out";
  EXPECT_EQ(foldSignature(0x0000000100000000), 1u);
  EXPECT_EQ(foldSignature(0x00000000FFFF0000), 0xFFFF0000u);
}

// Signatures of a table, slot by slot.
std::vector<uint32_t> slots(const DupeTable& table) {
  std::vector<uint32_t> all(kDupeSlots);
  for (size_t i = 0; i < kDupeSlots; ++i) all[i] = table.slot(i);
  return all;
}

// A NORVA.DUP holding the given signatures, oldest first, padded in front
// with empty slots to 16384 (as the program writes it).
std::vector<uint8_t> dupeFile(const std::vector<uint32_t>& signatures) {
  std::vector<uint8_t> file(kDupeFileSize);
  const size_t first = kDupeSlots - signatures.size();
  for (size_t i = 0; i < signatures.size(); ++i) {
    storeLe16(&file[2 * (first + i)], static_cast<uint16_t>(signatures[i] >> 16));
    storeLe16(&file[2 * kDupeSlots + 2 * (first + i)], static_cast<uint16_t>(signatures[i]));
  }
  return file;
}

// A table filled with the signatures 1..16384 and committed.
std::unique_ptr<DupeTable> fullTable() {
  auto table = std::make_unique<DupeTable>();
  for (uint32_t i = 1; i <= kDupeSlots; ++i) table->insert(i * 0x10001u);
  table->commit();
  return table;
}

TEST(DupeTable, FindsBothHalvesAnywhereAndNeverZero) {
  auto table = std::make_unique<DupeTable>();
  EXPECT_FALSE(table->checkAndInsert(0x12345678));
  EXPECT_TRUE(table->checkAndInsert(0x12345678));
  EXPECT_FALSE(table->contains(0x99995678)) << "low half alone is no match";
  EXPECT_FALSE(table->contains(0x12340000));
  EXPECT_FALSE(table->contains(0)) << "empty slots are not signatures";
  EXPECT_FALSE(table->checkAndInsert(0));
  EXPECT_EQ(table->insertIndex(), 1u) << "a zero signature is not stored";

  // The last slot of the last scan block, and a low half repeated in many
  // slots before the right one.
  auto full = fullTable();
  EXPECT_TRUE(full->contains(kDupeSlots * 0x10001u));
  for (size_t i = 0; i < 100; ++i) full->insert(0xAAAA0000u + 0x77);
  full->insert(0xBBBB0077);
  EXPECT_TRUE(full->contains(0xBBBB0077));
  EXPECT_FALSE(full->contains(0xCCCC0077));
}

TEST(DupeTable, FullTableReplacesTheOldestFirstAcrossSaveAndLoad) {
  const auto full = fullTable();
  std::vector<uint8_t> file = full->encode();
  // Next run: the table starts inserting at slot 0, over the oldest.
  auto table = std::make_unique<DupeTable>();
  DupeTable::decode(file, *table);
  EXPECT_EQ(slots(*table), slots(*full));
  EXPECT_FALSE(table->checkAndInsert(0xAAAA0001));
  EXPECT_FALSE(table->checkAndInsert(0xAAAA0002));
  table->commit();
  EXPECT_FALSE(table->contains(1 * 0x10001u));
  EXPECT_FALSE(table->contains(2 * 0x10001u));
  EXPECT_TRUE(table->contains(3 * 0x10001u));

  // Saved oldest first: 3..16384, then the two new ones.
  file = table->encode();
  std::vector<uint32_t> expected;
  for (uint32_t i = 3; i <= kDupeSlots; ++i) expected.push_back(i * 0x10001u);
  expected.push_back(0xAAAA0001);
  expected.push_back(0xAAAA0002);
  EXPECT_EQ(file, dupeFile(expected));

  // The run after that replaces 3 first.
  DupeTable::decode(file, *table);
  table->insert(0xBBBB0001);
  EXPECT_FALSE(table->contains(3 * 0x10001u));
  EXPECT_TRUE(table->contains(4 * 0x10001u));
  EXPECT_TRUE(table->contains(0xAAAA0001));
}

TEST(DupeTable, ShortAndDamagedFilesLoadWhatTheyHold) {
  auto table = std::make_unique<DupeTable>();
  // Three signatures in 12 bytes: high halves, then low halves.
  const std::vector<uint8_t> shortFile = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00,
                                          0x11, 0x00, 0x22, 0x00, 0x33, 0x00};
  DupeTable::decode(shortFile, *table);
  EXPECT_EQ(table->signatureCount(), 3u);
  EXPECT_EQ(table->slot(kDupeSlots - 3), 0x00010011u);
  EXPECT_EQ(table->slot(kDupeSlots - 1), 0x00030033u);
  // The empty slots in front are filled first; the file is then full-size.
  table->insert(0x00040044);
  table->commit();
  EXPECT_EQ(table->encode(), dupeFile({0x00010011, 0x00020022, 0x00030033, 0x00040044}));

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    size_t count;
  };
  std::vector<uint8_t> withOddByte = dupeFile({0x00010002});
  withOddByte.push_back(0xFF);
  std::vector<uint8_t> doubleSize(2 * kDupeFileSize);
  storeLe16(&doubleSize[0], 0x0005);                   // oldest high half
  storeLe16(&doubleSize[2 * 2 * kDupeSlots], 0x0006);  // its low half at 2n
  storeLe16(&doubleSize[kDupeFileSize - 2], 0x0007);   // beyond the first 16384
  const Case cases[] = {
      {"empty", {}, 0},
      {"three bytes", {1, 2, 3}, 0},
      {"a trailing odd byte", withOddByte, 1},
      {"twice the size keeps the first 16384", doubleSize, 1},
  };
  for (const Case& c : cases) {
    DupeTable::decode(c.file, *table);
    EXPECT_EQ(table->signatureCount(), c.count) << c.name;
    EXPECT_EQ(table->insertIndex(), 0u) << c.name;
  }
  EXPECT_TRUE(table->contains(0x00050006));
}

// A slot with a check matches only the same signature with the same check;
// one without (a NORVA.DUP slot that NORVA.DUX does not vouch for) matches
// on the signature alone, as before; so does a look-up without a check.
TEST(DupeTable, ChecksTellApartWhatSignaturesCannot) {
  auto table = std::make_unique<DupeTable>();
  EXPECT_FALSE(table->checkAndInsert(0x12345678, 0xAAAA0001));
  EXPECT_TRUE(table->checkAndInsert(0x12345678, 0xAAAA0001)) << "the real duplicate";
  EXPECT_FALSE(table->checkAndInsert(0x12345678, 0xBBBB0002)) << "the same signature by chance";
  EXPECT_EQ(table->insertIndex(), 2u) << "stored beside the first";
  EXPECT_TRUE(table->checkAndInsert(0x12345678, 0xBBBB0002));
  EXPECT_TRUE(table->contains(0x12345678)) << "a look-up without a check";

  EXPECT_FALSE(table->checkAndInsert(0x0BAD0BAD));  // no check known
  EXPECT_TRUE(table->checkAndInsert(0x0BAD0BAD, 0xCCCC0003)) << "the signature alone decides";
  EXPECT_EQ(table->checkedCount(), 2u);

  // Rolled back and overwritten slots lose their checks with their signatures.
  table->commit();
  table->insert(0x77777777, 0xDDDD0004);
  table->rollBack();
  EXPECT_EQ(table->check(3), 0u);
  EXPECT_FALSE(table->contains(0x77777777));
}

// Makes the CRCs of a NORVA.DUX image whose bytes a case changed right
// again.
void sealChecks(std::vector<uint8_t>& side) {
  uint8_t* header = side.data();
  storeLe32(header + offsetof(DupeCheckHeader, recordsCrc),
            dupeFileCrc({header + sizeof(DupeCheckHeader), side.size() - sizeof(DupeCheckHeader)}));
  storeLe32(header + offsetof(DupeCheckHeader, headerCrc),
            dupeFileCrc({header, offsetof(DupeCheckHeader, headerCrc)}));
}

// What NORVA.DUX vouches for after a load: everything when it was written
// with NORVA.DUP; the slots whose signatures it holds once when NORVA.DUP
// was written without it (another program, an older run, a crash between
// the two files); nothing when it is missing or damaged.
TEST(DupeTable, SideFileVouchesOnlyForTheSlotsItKnows) {
  auto written = std::make_unique<DupeTable>();
  for (uint32_t i = 1; i <= kDupeSlots; ++i) written->insert(i * 0x10001u, i * 0x3001u);
  written->commit();
  const std::vector<uint8_t> dup = written->encode();
  const std::vector<uint8_t> side = written->encodeChecks();
  ASSERT_EQ(side.size(), kDupeCheckFileSize);
  EXPECT_EQ(std::string(side.begin(), side.begin() + 8), "NORVADUX");
  EXPECT_EQ(loadLe32(&side[offsetof(DupeCheckHeader, dupeFileCrc)]), dupeFileCrc(dup));

  // NORVA.DUP as an older run leaves it: loaded, two signatures replace the
  // oldest, saved rotated. Another run: a signature written twice.
  auto older = std::make_unique<DupeTable>();
  DupeTable::decode(dup, *older);
  older->insert(0xAAAA0001);
  older->insert(0xAAAA0002);
  older->commit();
  const std::vector<uint8_t> olderDup = older->encode();
  std::vector<uint8_t> twice = side;
  storeLe32(&twice[sizeof(DupeCheckHeader) + 8 * 5], 7 * 0x10001u);  // slot 5 names slot 6's
  sealChecks(twice);
  std::vector<uint8_t> flipped = side;
  flipped[sizeof(DupeCheckHeader) + 100] ^= 1;
  std::vector<uint8_t> newerVersion = side;
  storeLe16(&newerVersion[offsetof(DupeCheckHeader, version)], 2);
  sealChecks(newerVersion);

  struct Case {
    const char* name;
    const std::vector<uint8_t>& dupe;
    std::vector<uint8_t> side;
    size_t vouched;
  };
  const Case cases[] = {
      {"written together", dup, side, kDupeSlots},
      {"NORVA.DUP rewritten by an older run", olderDup, side, kDupeSlots - 2},
      // By signature: not the two new ones, not the one no record names, not
      // the one that two records name.
      {"a signature in two records", olderDup, twice, kDupeSlots - 4},
      {"missing", dup, {}, 0},
      {"cut short", dup, {side.begin(), side.end() - 8}, 0},
      {"a flipped bit", dup, flipped, 0},
      {"another version", dup, newerVersion, 0},
  };
  for (const Case& c : cases) {
    auto table = std::make_unique<DupeTable>();
    DupeTable::decode(c.dupe, *table);
    EXPECT_EQ(DupeTable::decodeChecks(c.side, c.dupe, *table), c.vouched) << c.name;
    EXPECT_EQ(table->checkedCount(), c.vouched) << c.name;
    for (size_t i = 0; i < kDupeSlots; ++i) {
      const uint32_t signature = table->slot(i);
      if (table->check(i) != 0) {
        ASSERT_EQ(table->check(i), signature / 0x10001u * 0x3001u) << c.name << " slot " << i;
      }
    }
    // A slot without a check still finds its message by the signature.
    EXPECT_TRUE(table->contains(10 * 0x10001u, 10 * 0x3001u)) << c.name;
    EXPECT_EQ(table->contains(10 * 0x10001u, 0x5EC0AD), c.vouched == 0) << c.name;
  }
}

TEST(DupeTable, RollBackEmptiesOnlyTheUncommittedSlots) {
  struct Case {
    const char* name;
    size_t committed;    // insertions before the commit
    size_t uncommitted;  // insertions after it
    size_t remaining;    // committed signatures not overwritten
  };
  const Case cases[] = {
      {"within the table", 10, 5, 10},
      {"wrapping past the end", kDupeSlots - 3, 5, kDupeSlots - 5},
      {"ending exactly at the end", kDupeSlots - 3, 3, kDupeSlots - 3},
      {"a whole table round", 7, kDupeSlots, 0},
      {"more than a round", 7, kDupeSlots + 20, 0},
  };
  for (const Case& c : cases) {
    auto table = std::make_unique<DupeTable>();
    for (size_t i = 0; i < c.committed; ++i) table->insert(0x10000u + i);
    table->commit();
    for (size_t i = 0; i < c.uncommitted; ++i) table->insert(0xF0000000u + i);
    table->rollBack();
    for (size_t i = 0; i < c.uncommitted; ++i) {
      ASSERT_FALSE(table->contains(0xF0000000u + i)) << c.name << " " << i;
    }
    EXPECT_EQ(table->signatureCount(), c.remaining) << c.name;
    if (c.remaining > 0) {
      EXPECT_TRUE(table->contains(0x10000u + c.committed - 1)) << c.name;
    }
    EXPECT_EQ(table->insertIndex(), table->committedIndex()) << c.name;
  }
}

// The index against the plain scan of every slot: after each step of a
// case, every signature the case used (and some it never used) is found
// exactly when a slot holds it.
struct IndexStep {
  enum Op { kInsert, kCommit, kRollBack, kDecode } op;
  size_t count = 0;     // kInsert: insertions; kDecode: signatures in the file
  uint32_t first = 0;   // the signatures first + (i % distinct) * kStride
  size_t distinct = 1;  // fewer than count: the same signature in several slots
};
constexpr uint32_t kStride = 0x00010003;

uint32_t stepSignature(const IndexStep& step, size_t i) {
  return step.first + static_cast<uint32_t>(i % step.distinct) * kStride;
}

// What the scan of all slots finds.
bool scanFinds(const DupeTable& table, uint32_t signature) {
  if (signature == 0) return false;
  for (size_t i = 0; i < kDupeSlots; ++i) {
    if (table.slot(i) == signature) return true;
  }
  return false;
}

// Compares contains with the scan for every probe. The scan's answers come
// from one pass over the slots.
void expectSameAsScan(const DupeTable& table, std::vector<uint32_t> probes,
                      const std::string& where) {
  std::vector<uint32_t> held = slots(table);
  std::sort(held.begin(), held.end());
  std::sort(probes.begin(), probes.end());
  probes.erase(std::unique(probes.begin(), probes.end()), probes.end());
  size_t wrong = 0;
  for (uint32_t probe : probes) {
    const bool scan = probe != 0 && std::binary_search(held.begin(), held.end(), probe);
    if (table.contains(probe) != scan && ++wrong <= 3) {
      ADD_FAILURE() << where << ": signature " << std::hex << probe << " is "
                    << (scan ? "in a slot but not found" : "found but in no slot");
    }
  }
  EXPECT_EQ(wrong, 0u) << where;
}

TEST(DupeTable, IndexFindsWhatTheScanFinds) {
  using S = IndexStep;
  struct Case {
    const char* name;
    std::vector<IndexStep> steps;
  };
  const Case cases[] = {
      {"a signature in several slots stays until its last slot is overwritten",
       {{S::kInsert, kDupeSlots + 100, 0x11110001, 7},
        {S::kInsert, kDupeSlots - 3, 0x22220001, kDupeSlots},
        {S::kInsert, 1, 0x33330001},
        {S::kInsert, 1, 0x33330002},
        {S::kInsert, 1, 0x33330003}}},
      {"zero over filled slots empties them",
       {{S::kInsert, 40, 0x44440001, 40}, {S::kCommit}, {S::kInsert, 20, 0, 1}}},
      {"insertions wrapping the end more than once",
       {{S::kInsert, 3 * kDupeSlots + 17, 0x55550001, kDupeSlots + 5}}},
      {"roll-back within the table and across its end",
       {{S::kInsert, kDupeSlots - 10, 0x66660001, 500},
        {S::kCommit},
        {S::kInsert, 25, 0x77770001, 25},
        {S::kRollBack},
        {S::kInsert, 25, 0x66660001, 600},
        {S::kRollBack}}},
      {"roll-back of a whole round and of more",
       {{S::kInsert, 100, 0x88880001, 100},
        {S::kCommit},
        {S::kInsert, kDupeSlots, 0x99990001, kDupeSlots},
        {S::kRollBack},
        {S::kInsert, 100, 0x88880001, 100},
        {S::kCommit},
        {S::kInsert, kDupeSlots + 300, 0xAAAA0001, 50},
        {S::kRollBack},
        {S::kInsert, 10, 0x88880001, 100}}},
      {"a loaded file with repeats and empty slots, then overwritten",
       {{S::kInsert, 500, 0xBBBB0001, 500},
        {S::kDecode, 9000, 0xCCCC0001, 300},
        {S::kInsert, kDupeSlots - 9000 + 200, 0xDDDD0001, kDupeSlots},
        {S::kDecode, 0},
        {S::kInsert, 5, 0xEEEE0001, 5}}},
  };
  for (const Case& c : cases) {
    auto table = std::make_unique<DupeTable>();
    std::vector<uint32_t> probes = {0, 0xFFFFFFFF, 0x12345678};
    for (size_t n = 0; n < c.steps.size(); ++n) {
      const IndexStep& step = c.steps[n];
      switch (step.op) {
        case S::kInsert:
          for (size_t i = 0; i < step.count; ++i) table->insert(stepSignature(step, i));
          break;
        case S::kCommit:
          table->commit();
          break;
        case S::kRollBack:
          table->rollBack();
          break;
        case S::kDecode: {
          std::vector<uint32_t> file;
          for (size_t i = 0; i < step.count; ++i) {
            file.push_back(i % 7 == 3 ? 0 : stepSignature(step, i));
          }
          DupeTable::decode(dupeFile(file), *table);
          break;
        }
      }
      for (size_t i = 0; i < std::min(step.count, step.distinct); ++i) {
        probes.push_back(stepSignature(step, i));
      }
      expectSameAsScan(*table, probes, std::string(c.name) + ", step " + std::to_string(n));
    }
  }
}

// Many signatures in few buckets' worth of values, inserted, committed and
// rolled back at random: the chains stay right through every change.
TEST(DupeTable, IndexStaysRightThroughRandomChanges) {
  auto table = std::make_unique<DupeTable>();
  std::mt19937 random(20);
  std::vector<uint32_t> pool(40000);
  for (uint32_t& signature : pool) signature = random() % 5 == 0 ? 0 : random();
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 6000; ++i) {
      const uint32_t signature = pool[random() % pool.size()];
      if (i % 50 == 0) {
        const bool known = scanFinds(*table, signature);
        EXPECT_EQ(table->checkAndInsert(signature), known) << "round " << round << ", check " << i;
      } else if (random() % 2 == 0) {
        table->insert(signature);
      } else {
        (void)table->checkAndInsert(signature);
      }
    }
    if (round % 3 == 2) {
      table->rollBack();
    } else {
      table->commit();
    }
    expectSameAsScan(*table, pool, "round " + std::to_string(round));
  }
}

// The run functions against a system directory.
class DupeBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norva::Run& r = run();
    r.config.mailOptions = kMailDupeDetection;
    r.systemDir = dir.path();
    consoleInit();
  }
  std::string dupePath() const { return dir.path() + "NORVA.DUP"; }
  DupeBase& dupes() { return runScope.session().dupes; }

  test::RunScope runScope;
  test::TempDir dir;
  const uint32_t echo = crcUpper("NORVA.ECHO");
  const std::unique_ptr<MessageRecord> first = recordOf({"\x01MSGID: 2:250/1 00000001\rOne\r"});
  const std::unique_ptr<MessageRecord> second = recordOf({"\x01MSGID: 2:250/1 00000002\rTwo\r"});
};

TEST_F(DupeBaseTest, SameRunFindsItAtOnceOtherAreasDoNot) {
  loadDupeBase(dupes());
  EXPECT_FALSE(isDuplicate(dupes(), *first, echo));
  EXPECT_TRUE(isDuplicate(dupes(), *first, echo)) << "before the packet is committed";
  EXPECT_FALSE(isDuplicate(dupes(), *first, crcUpper("OTHER.ECHO")));
  EXPECT_FALSE(isDuplicate(dupes(), *second, echo));
}

TEST_F(DupeBaseTest, OnlyCommittedSignaturesAreSaved) {
  EXPECT_FALSE(std::filesystem::exists(dupePath()));
  loadDupeBase(dupes());
  EXPECT_FALSE(isDuplicate(dupes(), *first, echo));
  commitDupes(dupes());
  EXPECT_FALSE(isDuplicate(dupes(), *second, echo));  // its packet never finishes
  EXPECT_TRUE(saveDupeBase(dupes()));
  EXPECT_EQ(dupes().table, nullptr);
  EXPECT_EQ(std::filesystem::file_size(dupePath()), kDupeFileSize);

  loadDupeBase(dupes());
  EXPECT_TRUE(isDuplicate(dupes(), *first, echo));
  EXPECT_FALSE(isDuplicate(dupes(), *second, echo)) << "rolled back: not a duplicate the next time";
  EXPECT_TRUE(isDuplicate(dupes(), *second, echo));
  rollBackDupes(dupes());
  EXPECT_FALSE(isDuplicate(dupes(), *second, echo)) << "taken back explicitly";
}

TEST_F(DupeBaseTest, OffMeansNoTableAndNoFile) {
  run().config.mailOptions = kMailIgnoreMsgid;
  loadDupeBase(dupes());
  EXPECT_EQ(dupes().table, nullptr);
  EXPECT_FALSE(isDuplicate(dupes(), *first, echo));
  EXPECT_FALSE(isDuplicate(dupes(), *first, echo));
  commitDupes(dupes());
  EXPECT_TRUE(saveDupeBase(dupes())) << "nothing to save is no failure";
  EXPECT_FALSE(std::filesystem::exists(dupePath()));
}

// The save fails visibly: the console text, a log line that names the file
// and the reason, and a result that lets the toss keep its journal.
TEST_F(DupeBaseTest, UnwritableFileKeepsTheOldOneAndSaysWhy) {
  const std::vector<uint8_t> old = dupeFile({0x00010002});
  test::writeFile(dupePath(), std::string(old.begin(), old.end()));
  ASSERT_EQ(chmod(dupePath().c_str(), 0444), 0);
  loadDupeBase(dupes());
  EXPECT_FALSE(isDuplicate(dupes(), *first, echo));
  commitDupes(dupes());
  std::string console;
  {
    test::StdoutCapture capture;
    consoleInit();  // plain lines into the capture
    EXPECT_FALSE(saveDupeBase(dupes()));
    console = capture.take();
  }
  EXPECT_THAT(console, ::testing::StartsWith("Can't write to dupfile.\n"));
  EXPECT_THAT(console, ::testing::HasSubstr("Cannot write " + dupePath() + ": Permission denied"));
  EXPECT_EQ(dupes().table, nullptr);
  EXPECT_EQ(test::readBytes(dupePath()), old);
}

TEST_F(DupeBaseTest, UnreadableFileIsAnEmptyMemory) {
  std::filesystem::create_directory(dupePath());  // a directory of that name
  loadDupeBase(dupes());
  ASSERT_NE(dupes().table, nullptr);
  EXPECT_EQ(dupes().table->signatureCount(), 0u);
}

TEST_F(DupeBaseTest, FileNameIsFoundIgnoringCase) {
  test::writeFile(dir.path() + "norva.dup", "");
  loadDupeBase(dupes());
  EXPECT_FALSE(isDuplicate(dupes(), *first, echo));
  commitDupes(dupes());
  EXPECT_TRUE(saveDupeBase(dupes()));
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "norva.dup"), kDupeFileSize);
  EXPECT_FALSE(std::filesystem::exists(dupePath()));
}

// Two distinct messages whose signatures are the same by chance (found by
// trying MSGID serials; about 80,000 tries are expected).
struct ChancePair {
  std::unique_ptr<MessageRecord> first;
  std::unique_ptr<MessageRecord> second;
};
ChancePair chancePair(uint32_t tagCrc) {
  auto message = recordOf({"\x01MSGID: 2:250/1 00000000\rHi\r"});
  const auto setSerial = [](MessageRecord& m, uint32_t serial) {
    std::snprintf(m.text, sizeof m.text, "\x01MSGID: 2:250/1 %08x\rHi\r", serial);
  };
  std::unordered_map<uint32_t, uint32_t> seen;
  for (uint32_t serial = 0; serial < 2000000; ++serial) {
    setSerial(*message, serial);
    const DupeKey key = messageDupeKey(*message, tagCrc, false);
    const auto [at, added] = seen.emplace(key.signature, serial);
    if (added) continue;
    ChancePair pair{recordOf({""}), recordOf({""})};
    setSerial(*pair.first, at->second);
    setSerial(*pair.second, serial);
    return pair;
  }
  return {};
}

// The chance that a 32-bit signature cannot rule out: the second message
// is not a duplicate of the first, in the same run and across save and
// load, and each is still a duplicate of itself. Without NORVA.DUX (an
// older run's file) the signature alone decides, as it always did.
TEST_F(DupeBaseTest, SameSignatureByChanceIsNoDuplicate) {
  const ChancePair pair = chancePair(echo);
  ASSERT_NE(pair.first, nullptr) << "no two serials share a signature";
  const DupeKey a = messageDupeKey(*pair.first, echo, false);
  const DupeKey b = messageDupeKey(*pair.second, echo, false);
  ASSERT_EQ(a.signature, b.signature);
  ASSERT_NE(a.check, b.check);

  loadDupeBase(dupes());
  EXPECT_FALSE(isDuplicate(dupes(), *pair.first, echo));
  EXPECT_FALSE(isDuplicate(dupes(), *pair.second, echo)) << "in the same run";
  commitDupes(dupes());
  EXPECT_TRUE(saveDupeBase(dupes()));
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "NORVA.DUX"), kDupeCheckFileSize);

  loadDupeBase(dupes());
  EXPECT_TRUE(isDuplicate(dupes(), *pair.first, echo));
  EXPECT_TRUE(isDuplicate(dupes(), *pair.second, echo));
  rollBackDupes(dupes());
  EXPECT_TRUE(saveDupeBase(dupes()));

  // Only the first is known, by a NORVA.DUP without its side file.
  std::filesystem::remove(dupePath());
  loadDupeBase(dupes());
  EXPECT_FALSE(isDuplicate(dupes(), *pair.first, echo));
  commitDupes(dupes());
  EXPECT_TRUE(saveDupeBase(dupes()));
  loadDupeBase(dupes());
  EXPECT_FALSE(isDuplicate(dupes(), *pair.second, echo)) << "NORVA.DUX vouches for the slot";
  rollBackDupes(dupes());
  EXPECT_TRUE(saveDupeBase(dupes()));
  std::filesystem::remove(dir.path() + "NORVA.DUX");
  loadDupeBase(dupes());
  EXPECT_TRUE(isDuplicate(dupes(), *pair.second, echo)) << "no side file: the signature alone";
}

// NORVA.DUX that cannot be written fails the save as NORVA.DUP does, after
// NORVA.DUP is written: the journal that the toss then keeps holds both.
TEST_F(DupeBaseTest, UnwritableSideFileFailsTheSave) {
  loadDupeBase(dupes());
  EXPECT_FALSE(isDuplicate(dupes(), *first, echo));
  commitDupes(dupes());
  EXPECT_TRUE(saveDupeBase(dupes()));
  const std::vector<uint8_t> oldSide = test::readBytes(dir.path() + "NORVA.DUX");
  ASSERT_EQ(chmod((dir.path() + "NORVA.DUX").c_str(), 0444), 0);
  loadDupeBase(dupes());
  EXPECT_FALSE(isDuplicate(dupes(), *second, echo));
  commitDupes(dupes());
  std::string console;
  {
    test::StdoutCapture capture;
    consoleInit();
    EXPECT_FALSE(saveDupeBase(dupes()));
    console = capture.take();
  }
  EXPECT_THAT(console,
              ::testing::HasSubstr("Cannot write " + dir.path() + "NORVA.DUX: Permission denied"));
  EXPECT_EQ(test::readBytes(dir.path() + "NORVA.DUX"), oldSide);
  loadDupeBase(dupes());
  EXPECT_TRUE(isDuplicate(dupes(), *first, echo));
  EXPECT_TRUE(isDuplicate(dupes(), *second, echo))
      << "NORVA.DUP has it; the stale side file falls back";
}

using DupeBaseDeathTest = DupeBaseTest;

TEST_F(DupeBaseDeathTest, ErrorlevelExitSavesTheCommittedSignatures) {
  EXPECT_EXIT(
      {
        loadDupeBase(dupes());
        (void)isDuplicate(dupes(), *first, echo);
        commitDupes(dupes());
        (void)isDuplicate(dupes(), *second, echo);  // in the packet that was cut short
        logWriteAndEnd("Control-break pressed", kLogAlways, 3);
      },
      ::testing::ExitedWithCode(3), "");
  loadDupeBase(dupes());
  EXPECT_TRUE(isDuplicate(dupes(), *first, echo));
  EXPECT_FALSE(isDuplicate(dupes(), *second, echo));
}

}  // namespace
}  // namespace norva
