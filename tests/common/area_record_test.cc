/*
 * Tests the area record codec and the area file built on it. A record is a 512-byte fixed part
 * followed by 10-byte export links, as many as the configured "Max exports", so decode, encode and
 * areaRecordSize all take that count. The tests check a byte-exact round trip, the field offsets,
 * the sorted export list and the repairs done by normaliseAreaRecord. They also cover two older
 * layouts: the 830-byte record written for the old-version copy, and the 768-byte headerless
 * record of the first versions, which is converted file by file. AreaFileTest points run() at a
 * temporary directory with 100 export slots.
 */
#include "common/area_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/area_file.h"
#include "common/le.h"
#include "common/run.h"
#include "common/system_file.h"
#include "platform/faults.h"
#include "platform/names.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using Buffer = std::array<uint8_t, kAreaBufferSize>;

// A seeded mt19937, so each seed gives the same bytes on every run; only the low byte of each draw
// is kept.
Buffer randomBuffer(unsigned seed) {
  std::mt19937 gen(seed);
  Buffer bytes;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

// Reads an address stored as four little-endian 16-bit words (zone, net, node, point), 8 bytes in
// all.
NodeAddress loadAddress(const uint8_t* p) {
  return {loadLe16(p), loadLe16(p + 2), loadLe16(p + 4), loadLe16(p + 6)};
}

// Every byte of a record, reserved ones included, survives decode and
// encode, at every export-list size.
TEST(AreaRecordCodec, EveryByteSurvivesDecodeAndEncode) {
  // The seed is the slot count, so each size gets its own bytes, reserved ones included.
  for (int slots : {64, 100, 256}) {
    const Buffer stored = randomBuffer(static_cast<unsigned>(slots));
    Buffer again{};
    encodeAreaRecord(decodeAreaRecord(stored, slots), slots, again);
    // Only the first areaRecordSize(slots) bytes are compared; the buffer itself is
    // kAreaBufferSize long.
    const size_t size = areaRecordSize(slots);
    EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + size, again.begin()))
        << slots << " slots";
    // Nothing is written past the record.
    EXPECT_TRUE(std::all_of(again.begin() + size, again.end(), [](uint8_t b) { return b == 0; }))
        << slots << " slots";
  }
}

TEST(AreaRecordCodec, RecordSizeFollowsMaxExports) {
  // The 512-byte fixed part plus 10 bytes per link: 512 + 64*10 = 1152, 512 + 100*10 = 1512, 512 +
  // 256*10 = 3072.
  EXPECT_EQ(areaRecordSize(64), 1152u);
  EXPECT_EQ(areaRecordSize(100), 1512u);
  EXPECT_EQ(areaRecordSize(256), 3072u);

  // Slots past the stored list are zero in memory, whatever the buffer
  // holds behind the record.
  const Buffer stored = randomBuffer(7);
  const AreaRecord area = decodeAreaRecord(stored, 64);
  // Link 63 is the last one stored, at 512 + 63*10 = 1142.
  EXPECT_EQ(area.exports[63].address, loadAddress(stored.data() + 512 + 63 * 10));
  // Link 64 lies past a 64-slot record, so it is cleared whatever the random buffer holds there.
  EXPECT_EQ(area.exports[64], ExportLink{});
  EXPECT_EQ(area.exports[255], ExportLink{});
}

// The integers that lie at odd offsets land there, little-endian.
TEST(AreaRecordCodec, FieldsLandAtTheirStoredOffsets) {
  AreaRecord a;
  std::memcpy(a.signature, "AE", 2);
  a.writeLevel = 0x0102;
  setFieldText(a.areaName, "FIDO.GER");
  a.options = 0x8421;
  a.boardCode = 0x0FFF;
  a.board = 0x01F4;
  a.originAka = 0x0A0B;
  a.group = 0x01020304;
  a.oldAlsoSeenBy = 0xBEEF;
  a.msgs = 0x2710;
  a.readFlags2[3] = 0x77;
  a.flagsOrder = 'Y';
  a.netReplyBoard = 0x1234;
  a.altGroups[2] = 0x5566;
  setFieldText(a.qwkName, "QWKNAME12345");
  a.minAge = 0x00FA;
  a.bbsAttrib2 = 0x0040;
  a.aliases = 2;
  a.lastScanned = 0xCAFEBABE;
  a.alsoSeenBy = 0x80000001;
  a.statFlags = 0x01;
  a.reserved331[180] = 0x5A;
  a.exports[1] = {{2, 280, 5, 7}, kExportWriteOnly, 0x33};

  Buffer out{};
  encodeAreaRecord(a, 64, out);
  struct Expect {
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Integers are little-endian, so writeLevel 0x0102 is stored as 02 01. Offsets: signature 0,
  // writeLevel 2, areaName 4, options 106, boardCode 108, board 172, originAka 233 then group,
  // oldAlsoSeenBy and msgs, readFlags2 from 253, flagsOrder 283 then netReplyBoard, altGroups from
  // 291, and qwkName 298 with its terminator at 310. Further on: minAge 311, aliases 317,
  // lastScanned from 322, and reserved331 from 331, whose byte 180 is byte 511, the last fixed
  // byte. Link 1 starts at 522.
  const Expect expects[] = {
      {0, {'A', 'E', 0x02, 0x01, 'F', 'I', 'D', 'O', '.'}},
      {106, {0x21, 0x84, 0xFF, 0x0F}},
      {172, {0xF4, 0x01}},
      {233, {0x0B, 0x0A, 0x04, 0x03, 0x02, 0x01, 0xEF, 0xBE, 0x10, 0x27}},
      {256, {0x77}},
      {283, {'Y', 0x34, 0x12}},
      {295, {0x66, 0x55}},
      {298, {'Q', 'W', 'K', 'N', 'A', 'M', 'E', '1', '2', '3', '4', '5', 0}},
      {311, {0xFA, 0x00, 0x40, 0x00}},
      {317, {2}},
      {322, {0xBE, 0xBA, 0xFE, 0xCA, 0x01, 0x00, 0x00, 0x80, 0x01}},
      {511, {0x5A}},
      {522, {2, 0, 0x18, 0x01, 5, 0, 7, 0, kExportWriteOnly, 0x33}},
  };
  for (const Expect& e : expects) {
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + e.offset, out.begin() + e.offset + e.bytes.size()),
              e.bytes)
        << "offset " << e.offset;
  }
}

// Collects the address of every slot, empty ones included, so comparisons cover the whole array.
std::vector<NodeAddress> addressesOf(const AreaRecord& area) {
  std::vector<NodeAddress> list;
  for (const ExportLink& link : area.exports) list.push_back(link.address);
  return list;
}

TEST(AreaExportList, LinksGoInAtTheirSortedPlaceAndComeOutClosingTheGap) {
  AreaRecord a;
  // Each insert goes in at its place in zone, net, node, point order, so the list stays sorted
  // whatever the call order; the flags given stay with the link.
  ASSERT_TRUE(insertExportLink(a, 64, {2, 280, 5, 0}));
  ASSERT_TRUE(insertExportLink(a, 64, {1, 1, 1, 0}, kExportReadOnly));
  ASSERT_TRUE(insertExportLink(a, 64, {2, 280, 5, 1}));
  ASSERT_TRUE(insertExportLink(a, 64, {2, 280, 4, 0}));
  EXPECT_FALSE(insertExportLink(a, 64, {2, 280, 4, 0}));  // already there
  EXPECT_FALSE(insertExportLink(a, 64, {0, 280, 9, 0}));  // not an address
  const NodeAddress sorted[] = {{1, 1, 1, 0}, {2, 280, 4, 0}, {2, 280, 5, 0}, {2, 280, 5, 1}};
  ASSERT_EQ(exportCount(a), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.exports[i].address, sorted[i]) << i;
  EXPECT_EQ(a.exports[0].flags, kExportReadOnly);
  EXPECT_EQ(findExportLink(a, {2, 280, 5, 1}), 3);
  EXPECT_EQ(findExportLink(a, {2, 280, 5, 2}), -1);

  // Removing shifts the later links down and clears the freed last slot; a second removal finds
  // nothing.
  ASSERT_TRUE(removeExportLink(a, {2, 280, 4, 0}));
  EXPECT_FALSE(removeExportLink(a, {2, 280, 4, 0}));
  ASSERT_EQ(exportCount(a), 3);
  EXPECT_EQ(a.exports[1].address, (NodeAddress{2, 280, 5, 0}));
  EXPECT_EQ(a.exports[3], ExportLink{});
}

// With "Max exports" 64 a record holds 64 links; the 65th is refused.
TEST(AreaExportList, AFullListTakesNoMoreLinks) {
  // Links are inserted with falling node numbers, so each goes in at the front and moves all the
  // others; after maxExports of them the list is full.
  for (int maxExports : {64, 100}) {
    AreaRecord a;
    for (int i = 0; i < maxExports; ++i) {
      ASSERT_TRUE(
          insertExportLink(a, maxExports, {2, 280, static_cast<uint16_t>(maxExports - i), 0}));
    }
    EXPECT_FALSE(insertExportLink(a, maxExports, {1, 1, 1, 0})) << maxExports;
    EXPECT_EQ(exportCount(a), maxExports);
    EXPECT_EQ(a.exports[0].address.node, 1);
    // The slot just past the limit stays empty, so nothing is written beyond the record.
    EXPECT_EQ(a.exports[maxExports], ExportLink{});
  }
}

TEST(AreaNormalise, SortsTheListUpToItsFirstEmptyEntryAndClearsTheRest) {
  AreaRecord a;
  a.exports[0] = {{1, 2, 3, 0}, kExportReadOnly, 0};
  a.exports[1] = {{1, 1, 5, 0}, kExportLocked, 0};
  a.exports[2] = {{0, 0, 0, 0}, 0, 0};
  a.exports[3] = {{2, 2, 2, 0}, 0, 0};
  // Sorting stops at the first empty entry, index 2 here, so 2:2/2 behind it is cleared rather
  // than sorted in; true means the record changed.
  EXPECT_TRUE(normaliseAreaRecord(a));

  std::vector<NodeAddress> expected(kMaxExports);
  expected[0] = {1, 1, 5, 0};
  expected[1] = {1, 2, 3, 0};
  EXPECT_EQ(addressesOf(a), expected);
  // A link's flags move with its address.
  EXPECT_EQ(a.exports[0].flags, kExportLocked);
  EXPECT_EQ(a.exports[1].flags, kExportReadOnly);
  EXPECT_EQ(exportCount(a), 2);
}

TEST(AreaNormalise, ComparesZoneNetNodePointAsUnsignedNumbers) {
  AreaRecord a;
  a.exports[0].address = {2, 280, 5, 1};
  a.exports[1].address = {2, 280, 5, 0};
  a.exports[2].address = {2, 0x8000, 1, 0};
  a.exports[3].address = {1, 0xFFFF, 0xFFFF, 0xFFFF};
  a.exports[4].address = {2, 280, 4, 9};
  // Net 0x8000 sorts after 280; compared as a signed 16-bit number, it would come first.
  EXPECT_TRUE(normaliseAreaRecord(a));
  const NodeAddress expected[] = {{1, 0xFFFF, 0xFFFF, 0xFFFF},
                                  {2, 280, 4, 9},
                                  {2, 280, 5, 0},
                                  {2, 280, 5, 1},
                                  {2, 0x8000, 1, 0}};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.exports[i].address, expected[i]) << i;
}

// Nothing to write back at once for a sorted list, and equal addresses
// keep their order (neighbours are exchanged only when greater).
TEST(AreaNormalise, ReportsNoMoveForASortedListAndKeepsEqualAddressesInOrder) {
  AreaRecord a;
  a.exports[0] = {{1, 1, 1, 0}, kExportReadOnly, 0};
  a.exports[1] = {{1, 1, 1, 0}, kExportWriteOnly, 0};
  a.exports[2] = {{1, 1, 2, 0}, 0, 0};
  // False: no link moved, so there is nothing to write back.
  EXPECT_FALSE(normaliseAreaRecord(a));
  EXPECT_EQ(a.exports[0].flags, kExportReadOnly);
  EXPECT_EQ(a.exports[1].flags, kExportWriteOnly);
}

TEST(AreaNormalise, FlagSetsAreExchangedOnceIntoTheCurrentOrder) {
  AreaRecord a;
  a.flagsOrder = 0;
  a.readFlags[0] = 0x01;
  a.readFlags2[0] = 0x80;
  a.writeFlags[1] = 0x02;
  a.writeFlags2[1] = 0x40;
  a.sysOpFlags[3] = 0x04;
  a.sysOpFlags2[3] = 0x20;
  a.templateFlags[0] = 0x11;
  // flagsOrder 0 marks the old order: the read, write and sysop flag pairs (flags and flags2) are
  // each exchanged and flagsOrder becomes 'Y'; templateFlags has no pair and is left alone.
  normaliseAreaRecord(a);
  EXPECT_EQ(a.flagsOrder, 'Y');
  EXPECT_EQ(a.readFlags[0], 0x80);
  EXPECT_EQ(a.readFlags2[0], 0x01);
  EXPECT_EQ(a.writeFlags[1], 0x40);
  EXPECT_EQ(a.writeFlags2[1], 0x02);
  EXPECT_EQ(a.sysOpFlags[3], 0x20);
  EXPECT_EQ(a.sysOpFlags2[3], 0x04);
  EXPECT_EQ(a.templateFlags[0], 0x11);

  // The next load leaves them.
  normaliseAreaRecord(a);
  EXPECT_EQ(a.readFlags[0], 0x80);
  EXPECT_EQ(a.writeFlags[1], 0x40);
  EXPECT_EQ(a.sysOpFlags[3], 0x20);
}

TEST(AreaNormalise, GroupOriginAkaAndOtherAkas) {
  struct Case {
    uint32_t group, wantGroup;
    uint16_t originAka, wantOriginAka;
    uint32_t alsoSeenBy;
    uint16_t oldAlsoSeenBy;
    uint32_t wantAlsoSeenBy;
    uint16_t wantOldAlsoSeenBy;
  };
  // Group bits above 25 are cleared, and a group left at 0 becomes 1 (group A): 0xFC000008 keeps
  // 8, 1<<26 becomes 1, and bit 25 alone stays. originAka is capped at 32, so 33 and 0xFFFF become
  // 32. When alsoSeenBy is 0, a nonzero oldAlsoSeenBy moves into it and is cleared; when
  // alsoSeenBy is set, both stay.
  const Case cases[] = {
      // Only bit 26: nothing of the low 26 bits, so group A.
      {1u << 26, 1, 31, 31, 0, 0, 0, 0},
      {0, 1, 32, 32, 0, 0x0005, 0x0005, 0},
      {0xFC000008, 0x00000008, 33, 32, 0x00010000, 0x0003, 0x00010000, 0x0003},
      {0x02000000, 0x02000000, 0xFFFF, 32, 0, 0x8000, 0x8000, 0},
  };
  for (const Case& c : cases) {
    AreaRecord a;
    a.flagsOrder = 'Y';
    a.group = c.group;
    a.originAka = c.originAka;
    a.alsoSeenBy = c.alsoSeenBy;
    a.oldAlsoSeenBy = c.oldAlsoSeenBy;
    normaliseAreaRecord(a);
    EXPECT_EQ(a.group, c.wantGroup) << std::hex << c.group;
    EXPECT_EQ(a.originAka, c.wantOriginAka) << c.originAka;
    EXPECT_EQ(a.alsoSeenBy, c.wantAlsoSeenBy) << c.alsoSeenBy;
    EXPECT_EQ(a.oldAlsoSeenBy, c.wantOldAlsoSeenBy) << c.oldAlsoSeenBy;
  }
}

TEST(AreaNormalise, TerminatesTheTextFieldsAtTheirLastByte) {
  AreaRecord a;
  // Each field is filled to its last byte with no terminator; normalising puts a zero there, so
  // the 51-, 61- and 59-byte fields keep 50, 60 and 58 characters.
  std::memset(a.comment, 'C', sizeof a.comment);
  std::memset(a.msgBasePath, 'M', sizeof a.msgBasePath);
  std::memset(a.originLine, 'O', sizeof a.originLine);
  normaliseAreaRecord(a);
  EXPECT_EQ(fieldText(a.comment), std::string(50, 'C'));
  EXPECT_EQ(fieldText(a.msgBasePath), std::string(60, 'M'));
  EXPECT_EQ(fieldText(a.originLine), std::string(58, 'O'));
}

TEST(AreaDefaults, MissingDefaultsAreAZeroedRecordWithSecurity) {
  const AreaRecord d = defaultAreaDefaults();
  EXPECT_EQ(d.options, kAreaSecurity);
  Buffer out{};
  encodeAreaRecord(d, kMaxExports, out);
  Buffer expected{};
  // Byte 106 is the low byte of options, so kAreaSecurity is 0x0004 here, and every other byte
  // stays zero.
  expected[106] = 0x04;
  EXPECT_EQ(out, expected);
}

TEST(AreaOldVersion, RecordMovesTheTailAfterSixtyFourPlainAddresses) {
  // A random record, so every reserved byte is checked too, with chosen values for originAka,
  // flagsOrder 'Y' and alsoSeenBy.
  AreaRecord a = decodeAreaRecord(randomBuffer(11), kMaxExports);
  a.originAka = 16;
  a.flagsOrder = 'Y';
  a.alsoSeenBy = 0x00ABCDEF;
  // Seventy links, more than the 64 an old record holds; links 64..69 and the links' flag bytes
  // have no place in the old form.
  for (int i = 0; i < 70; ++i) a.exports[i] = {{2, 280, static_cast<uint16_t>(i + 1), 0}, 0x04, 9};
  Buffer current{};
  encodeAreaRecord(a, kMaxExports, current);

  std::array<uint8_t, kOldAreaRecordSize> old{};
  // An old record is 830 bytes: bytes 0..246 of the current layout, then 64 addresses of 8 bytes
  // at 247..758, then current bytes 247..317 at 759..829.
  encodeOldAreaRecord(a, old);

  // Bytes 0..246 as now, but originAka 16 becomes 0 and oldAlsoSeenBy
  // takes the low half of alsoSeenBy.
  for (size_t i = 0; i < 247; ++i) {
    // Skips originAka at 233 and oldAlsoSeenBy at 239, which are checked next.
    if (i == 233 || i == 234 || i == 239 || i == 240) continue;
    ASSERT_EQ(old[i], current[i]) << "offset " << i;
  }
  // originAka 16 is written as 0, while 15 is kept, as checked at the end.
  EXPECT_EQ(loadLe16(&old[233]), 0);
  EXPECT_EQ(loadLe16(&old[239]), 0xCDEF);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(loadAddress(&old[247 + 8 * i]), a.exports[i].address) << "link " << i;
  }
  // Then 247..317 of the current record at 759..829, with the three flag
  // pairs exchanged back and flagsOrder 0.
  for (size_t i = 247; i < 318; ++i) {
    // The three flag pairs at 249, 259 and 269 are checked below, exchanged back to the old order,
    // and flagsOrder at 283 is written as 0.
    const bool flagPair = (i >= 249 && i < 257) || (i >= 259 && i < 267) || (i >= 269 && i < 277);
    if (flagPair || i == 283) continue;
    ASSERT_EQ(old[i + 512], current[i]) << "offset " << i;
  }
  EXPECT_EQ(old[283 + 512], 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(old[249 + 512 + k], a.readFlags2[k]);
    EXPECT_EQ(old[253 + 512 + k], a.readFlags[k]);
    EXPECT_EQ(old[259 + 512 + k], a.writeFlags2[k]);
    EXPECT_EQ(old[273 + 512 + k], a.sysOpFlags[k]);
  }

  a.originAka = 15;
  encodeOldAreaRecord(a, old);
  EXPECT_EQ(loadLe16(&old[233]), 15);
}

// One 768-byte record of the first versions with a distinct value in every
// range that is carried.
std::array<uint8_t, kHeaderlessAreaRecordSize> headerlessRecord(const std::string& tag) {
  // Zeroed, so every range not filled below is 0.
  std::array<uint8_t, kHeaderlessAreaRecordSize> old{};
  auto put = [&](size_t offset, std::string_view text) {
    std::memcpy(old.data() + offset, text.data(), text.size());
  };
  put(1, "C:\\JAM\\FIDOGER");
  old[20] = 0x05;                   // templateGroups
  put(21, "\x01\x02\x03\x04");      // templateFlags
  put(25, "German echo");           // comment
  storeLe32(&old[76], 0x00000004);  // group C
  storeLe16(&old[80], 0);           // board
  storeLe16(&old[82], 3);           // originAka
  storeLe16(&old[84], 0x0006);      // alsoSeenBy, low half
  storeLe16(&old[86], 0x0102);      // raGroup
  put(88, "\x11\x12\x13");          // first 3 bytes of altGroups
  storeLe16(&old[94], kAreaActive | kAreaSecurity);
  storeLe16(&old[98], 30);       // daysOld
  storeLe16(&old[100], 500);     // msgs
  storeLe16(&old[102], 14);      // daysRcvd
  storeLe16(&old[104], 200);     // templateLevel
  storeLe16(&old[106], 10);      // readLevel
  put(108, "\x21\x22\x23\x24");  // readFlags
  storeLe16(&old[112], 20);      // bbsWriteLevel
  put(114, "\x31\x32\x33\x34");  // writeFlags
  storeLe16(&old[118], 100);     // sysOpLevel
  put(120, "\x41\x42\x43\x44");  // sysOpFlags
  old[124] = kBbsEchoInfo;       // bbsAttrib
  old[125] = kMsgKindsPublic;    // msgKinds
  storeLe16(&old[126], kBbs2Taglines);
  old[128] = kReplyNetmail;    // replyStat
  put(129, tag);               // areaName
  // Stored text longer than the 12-character field, so the conversion has to cut it.
  put(180, "QWKNAMETOOLONG");  // qwkName: at most 12 characters are taken
  storeLe16(&old[193], 18);    // minAge
  old[195] = kAreaAllGroups;
  old[196] = kAliasesAsk;
  put(197, "Origin of the first version");
  // 64 plain addresses from byte 256, 8 bytes each: 2:280/100 to 2:280/163.
  for (int i = 0; i < 64; ++i) {
    uint8_t* p = old.data() + 256 + 8 * i;
    storeLe16(p, 2);
    storeLe16(p + 2, 280);
    storeLe16(p + 4, static_cast<uint16_t>(100 + i));
    storeLe16(p + 6, 0);
  }
  return old;
}

TEST(AreaHeaderless, RecordFieldsComeFromTheirOldPlaces) {
  const AreaRecord a = convertHeaderlessAreaRecord(headerlessRecord("FIDO.GER"));
  // The converted record gets the "AE" signature and flagsOrder 0, so a later normalise exchanges
  // its flag pairs. altGroups comes from the three stored bytes read as little-endian words, 11 12
  // 13 giving 0x1211 and 0x0013. Links get flags 0, and fields the old record lacks, such as
  // writeLevel and lastTossed, are 0.
  EXPECT_EQ(std::string_view(a.signature, 2), "AE");
  EXPECT_EQ(fieldText(a.areaName), "FIDO.GER");
  EXPECT_EQ(fieldText(a.comment), "German echo");
  EXPECT_EQ(fieldText(a.msgBasePath), "C:\\JAM\\FIDOGER");
  EXPECT_EQ(fieldText(a.originLine), "Origin of the first version");
  EXPECT_EQ(fieldText(a.qwkName), "QWKNAMETOOLO");
  EXPECT_EQ(a.templateGroups, 0x05);
  EXPECT_EQ(a.templateFlags[3], 0x04);
  EXPECT_EQ(a.group, 4u);
  EXPECT_EQ(a.originAka, 3);
  EXPECT_EQ(a.alsoSeenBy, 6u);
  EXPECT_EQ(a.raGroup, 0x0102);
  EXPECT_EQ(a.altGroups[0], 0x1211);
  EXPECT_EQ(a.altGroups[1], 0x0013);
  EXPECT_EQ(a.options, kAreaActive | kAreaSecurity);
  EXPECT_EQ(a.daysOld, 30);
  EXPECT_EQ(a.msgs, 500);
  EXPECT_EQ(a.daysRcvd, 14);
  EXPECT_EQ(a.templateLevel, 200);
  EXPECT_EQ(a.readLevel, 10);
  EXPECT_EQ(a.readFlags[0], 0x21);
  EXPECT_EQ(a.bbsWriteLevel, 20);
  EXPECT_EQ(a.writeFlags[2], 0x33);
  EXPECT_EQ(a.sysOpLevel, 100);
  EXPECT_EQ(a.sysOpFlags[1], 0x42);
  EXPECT_EQ(a.bbsAttrib, kBbsEchoInfo);
  EXPECT_EQ(a.msgKinds, kMsgKindsPublic);
  EXPECT_EQ(a.bbsAttrib2, kBbs2Taglines);
  EXPECT_EQ(a.replyStat, kReplyNetmail);
  EXPECT_EQ(a.minAge, 18);
  EXPECT_EQ(a.allGroups, kAreaAllGroups);
  EXPECT_EQ(a.aliases, kAliasesAsk);
  EXPECT_EQ(a.flagsOrder, 0);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(a.exports[i].address, (NodeAddress{2, 280, static_cast<uint16_t>(100 + i), 0}));
    EXPECT_EQ(a.exports[i].flags, 0);
  }
  EXPECT_EQ(a.exports[64], ExportLink{});
  EXPECT_EQ(a.board, 0);
  EXPECT_EQ(a.writeLevel, 0);
  EXPECT_EQ(a.lastTossed, 0u);
}

class AreaFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run().systemDir = dir.path();
    run().config = test::makeConfig(dir.path());
    // 100 slots make every current record 1512 bytes.
    run().config.maxExports = 100;
  }
  // The path is joined without a separator, so dir.path() must end in one.
  std::string file(std::string_view name) const { return dir.path() + std::string(name); }
  test::RunScope runScope;
  test::TempDir dir;
};

TEST_F(AreaFileTest, HeaderlessFileIsConvertedRecordByRecord) {
  std::string old;
  for (const char* tag : {"FIDO.GER", "NET.ALL"}) {
    const auto record = headerlessRecord(tag);
    old.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  // 100 bytes, less than a 768-byte record, so only the two full records count.
  old.append(100, 'x');  // a short last record ends the list
  test::writeFile(file("NORVA.AR"), old);
  test::writeAreaDefaultsFile(dir.path(), 100, defaultAreaDefaults());

  SystemFiles files(dir.path(), run().config);
  files.setAllowConversion(true);
  // Without a header the normal open fails, which is the state the conversion is called in.
  ASSERT_FALSE(files.openSystemFile(kAreaFile));
  // Returns the number of records converted.
  ASSERT_EQ(convertHeaderlessAreaFile(files), 2);

  // The new file is open, with current records of the configured size.
  SystemFile* area = files.file(kAreaFile);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->recordCount(), 2);
  EXPECT_EQ(area->recordSize(), areaRecordSize(100));
  ASSERT_TRUE(files.readSystemRecord(kAreaFile, 1));
  const AreaRecord second = decodeAreaRecord(area->record(), 100);
  EXPECT_EQ(fieldText(second.areaName), "NET.ALL");
  // Link 63 of the second record is the last of its 64 stored addresses, node 100 + 63.
  EXPECT_EQ(second.exports[63].address, (NodeAddress{2, 280, 163, 0}));
  ASSERT_TRUE(files.closeSystemFile(kAreaFile));

  const std::vector<AreaRecord> areas = test::readAreaFile(dir.path(), 100);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(fieldText(areas[0].areaName), "FIDO.GER");
  EXPECT_EQ(std::string_view(areas[0].signature, 2), "AE");
  // The headerless file stays as NORVA.$$$; the old defaults are gone.
  EXPECT_EQ(test::readFile(file("NORVA.$$$")), old);
  EXPECT_FALSE(platform::fileExists(file("NORVA.ARD")));
}

// A write error while the new file is made puts the headerless file back
// under its own name, with the defaults untouched.
TEST_F(AreaFileTest, FailedConversionLeavesTheHeaderlessFileInPlace) {
  std::string old;
  for (const char* tag : {"FIDO.GER", "NET.ALL"}) {
    const auto record = headerlessRecord(tag);
    old.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  // With 0 the first write fails; with 50 + 1512 the 50-byte header and the first record go out
  // and the second record fails.
  for (uint64_t failAfter : {uint64_t{0}, uint64_t{50 + areaRecordSize(100)}}) {
    test::writeFile(file("norva.ar"), old);
    test::writeAreaDefaultsFile(dir.path(), 100, defaultAreaDefaults());
    platform::faults::FaultPlan plan;
    plan.writeFailPath = "/NORVA.AR";
    plan.writeFailAfterBytes = failAfter;
    platform::faults::set(plan);
    SystemFiles files(dir.path(), run().config);
    files.setAllowConversion(true);
    ASSERT_FALSE(files.openSystemFile(kAreaFile));
    EXPECT_EQ(convertHeaderlessAreaFile(files), -1) << failAfter;
    platform::faults::clear();
    // After the failure no area file is left open.
    EXPECT_EQ(files.file(kAreaFile), nullptr);
    EXPECT_EQ(test::readFile(file("norva.ar")), old) << failAfter;
    EXPECT_FALSE(platform::fileExists(file("NORVA.$$$")));
    EXPECT_TRUE(platform::fileExists(file("NORVA.ARD")));
  }
}

TEST_F(AreaFileTest, EmptyHeaderlessFileGivesAnEmptyAreaFile) {
  // 767 bytes is one short of a record, so the file holds zero records and converts to an empty
  // file rather than failing.
  test::writeFile(file("NORVA.AR"), std::string(767, '\x01'));
  SystemFiles files(dir.path(), run().config);
  files.setAllowConversion(true);
  ASSERT_FALSE(files.openSystemFile(kAreaFile));
  ASSERT_EQ(convertHeaderlessAreaFile(files), 0);
  EXPECT_EQ(files.file(kAreaFile)->recordCount(), 0);
}

// A file that failed to open but has a system-file header (here the
// defaults' data type) is not taken for a headerless one: nothing changes.
TEST_F(AreaFileTest, FileWithAHeaderIsNotConverted) {
  test::writeAreaDefaultsFile(dir.path(), 100, defaultAreaDefaults());
  // The defaults file becomes NORVA.AR and a new defaults file is written, so NORVA.AR has a
  // header whose data type is the defaults' type.
  ASSERT_TRUE(platform::renameFile(file("NORVA.ARD"), file("NORVA.AR")));
  test::writeAreaDefaultsFile(dir.path(), 100, defaultAreaDefaults());
  const std::string before = test::readFile(file("NORVA.AR"));

  SystemFiles files(dir.path(), run().config);
  files.setAllowConversion(true);
  ASSERT_FALSE(files.openSystemFile(kAreaFile));
  // A file with a header is refused with -1, and no file is renamed or removed.
  EXPECT_EQ(convertHeaderlessAreaFile(files), -1);
  EXPECT_EQ(files.file(kAreaFile), nullptr);
  EXPECT_EQ(test::readFile(file("NORVA.AR")), before);
  EXPECT_TRUE(platform::fileExists(file("NORVA.ARD")));
  EXPECT_FALSE(platform::fileExists(file("NORVA.$$$")));
}

TEST_F(AreaFileTest, OldVersionCopyHasTheOldHeaderAndRecords) {
  test::TempDir oldDir;
  // The copy goes to oldCfgPath, a directory other than the system directory.
  setFieldText(run().config.oldCfgPath, oldDir.path());
  AreaRecord first = test::makeArea("AAA", {{2, 280, 1, 0}, {2, 280, 2, 0}});
  first.originAka = 20;
  test::writeAreaFile(dir.path(), 100, {first, test::makeArea("BBB")});

  ASSERT_EQ(writeOldAreaCopy(), OldCopyResult::Written);
  const std::vector<uint8_t> copy = test::readBytes(oldDir.path() + "NORVA.AR");
  // A 50-byte header plus two 830-byte old records.
  ASSERT_EQ(copy.size(), 50u + 2 * 830);
  const char kText[32] = "Norva Area File rev. 1.1/conv\x1A";
  EXPECT_EQ(std::memcmp(copy.data(), kText, 32), 0);
  EXPECT_EQ(loadLe16(&copy[32]), 0x0100);  // revision
  EXPECT_EQ(loadLe16(&copy[34]), 0x0402);  // dataType as in the current file
  // Header size at 36, record count at 46 and record size at 48, each a little-endian 16-bit word.
  EXPECT_EQ(loadLe16(&copy[36]), 50);
  EXPECT_EQ(loadLe16(&copy[46]), 2);  // recordCount
  EXPECT_EQ(loadLe16(&copy[48]), 830);

  std::array<uint8_t, kOldAreaRecordSize> expected{};
  encodeOldAreaRecord(test::readAreaFile(dir.path(), 100)[0], expected);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), copy.begin() + 50));
  EXPECT_EQ(loadLe16(&copy[50 + 233]), 0);  // originAka 20 is beyond the old 16
  EXPECT_EQ(loadAddress(&copy[50 + 247 + 8]), (NodeAddress{2, 280, 2, 0}));
  // The second record's areaName, at offset 4 of that record.
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(&copy[50 + 830 + 4]), 3), "BBB");
}

TEST_F(AreaFileTest, OldVersionCopyIsNotWrittenIntoTheSystemDirectory) {
  test::writeAreaFile(dir.path(), 100, {test::makeArea("AAA")});
  const std::string before = test::readFile(file("NORVA.AR"));

  // Before oldCfgPath is set, nothing is written.
  EXPECT_EQ(writeOldAreaCopy(), OldCopyResult::NotSet);

  // The same directory however it is spelt: with '\' or without the final
  // separator.
  std::string dos = dir.path();
  std::replace(dos.begin(), dos.end(), '/', '\\');
  for (const std::string& same : {dir.path(), dos, dir.path().substr(0, dir.path().size() - 1)}) {
    setFieldText(run().config.oldCfgPath, same);
    EXPECT_EQ(writeOldAreaCopy(), OldCopyResult::SameDirectory) << same;
  }
  EXPECT_EQ(test::readFile(file("NORVA.AR")), before);

  // A directory that does not exist makes the write fail.
  setFieldText(run().config.oldCfgPath, dir.path() + "missing/");
  EXPECT_EQ(writeOldAreaCopy(), OldCopyResult::Failed);
}

TEST_F(AreaFileTest, SupportWritesRecordsOfTheConfiguredSize) {
  for (int maxExports : {64, 100, 256}) {
    std::vector<NodeAddress> links;
    for (int i = 0; i < maxExports; ++i) links.push_back({1, 1, static_cast<uint16_t>(i + 1), 0});
    test::writeAreaFile(dir.path(), maxExports, {test::makeArea("FULL", links)});
    const std::vector<uint8_t> bytes = test::readBytes(file("NORVA.AR"));
    // The file is the 50-byte header plus one record, and the header's record size at 48 matches
    // areaRecordSize.
    ASSERT_EQ(bytes.size(), 50 + areaRecordSize(maxExports)) << maxExports;
    EXPECT_EQ(loadLe16(&bytes[48]), areaRecordSize(maxExports));
    const AreaRecord back = test::readAreaFile(dir.path(), maxExports)[0];
    // A list filled to maxExports comes back whole, its last link being node maxExports.
    EXPECT_EQ(exportCount(back), maxExports);
    EXPECT_EQ(back.exports[maxExports - 1].address.node, maxExports);
  }
}

}  // namespace
}  // namespace norva
