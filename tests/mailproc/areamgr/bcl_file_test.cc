/*
 * Tests the BCL codec: header and entry encoding, the reader's open, next and error sequence, the
 * choice of areas a node may see, the automatic BCL due check, the file names and the file
 * loading. Expected bytes are built by the put helpers without the encoder. The header is 350
 * bytes: the signature, a program name at offset 4, the origin text at 35, created at 86 and flags
 * at 90. Each entry is a 16-bit length, two 32-bit words, a zero-ended tag, a zero-ended
 * description and one last zero byte. A reader is opened on the whole byte vector and next is
 * called until it returns false; error() is empty only if the list ended cleanly.
 */
#include "mailproc/areamgr/bcl_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace norva {
namespace {

using Bytes = std::vector<uint8_t>;

// Lays out bytes by hand, apart from the codec under test.
void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// Little-endian, low byte first. The offsets test relies on this: created 0x01020304 puts 0x04 at
// offset 86 and 0x01 at offset 89.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}

// The origin field spans offsets 35 to 85, which is 51 bytes. An origin of exactly 51 characters
// fills it with no zero byte, and the bad-header test relies on that.
Bytes handHeader(std::string_view origin, uint32_t created = 0x5F3E1A2B) {
  Bytes b;
  put(b, std::string_view("BCL\0", 4));
  put(b, "NORVA");
  b.resize(35, 0);
  put(b, origin);
  b.resize(86, 0);
  put32(b, created);
  put32(b, 1);
  b.resize(350, 0);
  return b;
}

// The length counts the whole entry, its own two bytes included. For OTHER with an empty
// description it is 10 + 6 + 1 + 1 = 18. flags 8 is the plain echomail value, and 11 adds private
// (2) and write restricted (1).
void handEntry(Bytes& b, std::string_view tag, std::string_view description, uint32_t flags = 8) {
  put16(b, static_cast<uint16_t>(10 + tag.size() + 1 + description.size() + 1 + 1));
  put32(b, flags);
  put32(b, 0);
  put(b, tag);
  b.push_back(0);
  put(b, description);
  b.push_back(0);
  b.push_back(0);
}

// memcpy copies the characters without a zero byte, so tag and comment must fit the record's
// arrays.
AreaRecord area(std::string_view tag, std::string_view comment, uint16_t options = kAreaActive,
                uint32_t group = 1, uint16_t writeLevel = 0) {
  AreaRecord a;
  std::memcpy(a.areaName, tag.data(), tag.size());
  std::memcpy(a.comment, comment.data(), comment.size());
  a.options = options;
  a.group = group;
  a.writeLevel = writeLevel;
  return a;
}

// What one full read yields: whether open succeeded, the areas next returned, the error text at
// the end and the count of skipped tags.
struct ReadResult {
  bool opened = false;
  std::vector<BclArea> areas;
  std::string error;
  uint32_t skipped = 0;
};

// Drives the reader as callers do. The error and the skip count are read only after the loop, so
// they describe how the list ended.
ReadResult readAll(const Bytes& file) {
  ReadResult r;
  BclReader reader;
  r.opened = reader.open(file);
  if (!r.opened) {
    r.error = reader.error();
    return r;
  }
  BclArea a;
  while (reader.next(a)) r.areas.push_back(a);
  r.error = reader.error();
  r.skipped = reader.skippedTags();
  return r;
}

TEST(BclFileTest, WritesTheHeaderAndEntriesByteForByte) {
  const NodeAddress origin{2, 280, 1, 5};
  const BclArea echo{"ECHO", "Test", kBclEntryEchomail};
  // echomail | private | write restricted encodes as 11, which matches the hand entry below.
  const BclArea other{"OTHER", "", kBclEntryEchomail | kBclEntryPrivate | kBclEntryWriteRestricted};
  const std::vector<BclArea> areas{echo, other};
  // The origin is written as the text 2:280/1.5, point included.
  const Bytes written = encodeBcl(makeBclHeader(origin, 0x5F3E1A2B), areas);

  Bytes expected = handHeader("2:280/1.5");
  handEntry(expected, "ECHO", "Test");
  handEntry(expected, "OTHER", "", 11);
  EXPECT_EQ(written, expected);
  // The entry for ECHO with the comment Test is 10 + 5 + 5 + 1 bytes.
  EXPECT_EQ(written[350], 21);
  // The high byte of the 21 is zero.
  EXPECT_EQ(written[351], 0);
}

TEST(BclFileTest, HeaderFieldsLieAtTheirOffsets) {
  BclHeader h = makeBclHeader(NodeAddress{1, 2, 3, 0}, 0x01020304);
  // reserved[255] lands at offset 349, the header's last byte, so reserved runs from offset 94,
  // right after flags.
  h.reserved[255] = 0xEE;  // carried unchanged
  Bytes out(kBclHeaderSize);
  encodeBclHeader(h, std::span<uint8_t, kBclHeaderSize>(out.data(), kBclHeaderSize));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[35]), 5), "1:2/3");
  // A zero point prints as 1:2/3, followed by a zero byte.
  EXPECT_EQ(out[40], 0);
  EXPECT_EQ(out[86], 0x04);
  EXPECT_EQ(out[89], 0x01);
  EXPECT_EQ(out[90], 1);
  EXPECT_EQ(out[349], 0xEE);
  const BclHeader back =
      decodeBclHeader(std::span<const uint8_t, kBclHeaderSize>(out.data(), kBclHeaderSize));
  EXPECT_EQ(back.created, 0x01020304u);
  EXPECT_EQ(back.flags, 1u);
  // Comparing the whole struct shows that a round trip keeps every byte, reserved included.
  EXPECT_EQ(std::memcmp(&back, &h, sizeof(h)), 0);
}

TEST(BclFileTest, ChoosesTheAreasANodeMaySee) {
  NodeRecord node;
  // Groups are bit masks tested against node.groups: bit 0 is A, bit 2 is C, and so Z is bit 25.
  node.groups = 0x5;  // A and C
  node.writeLevel = 10;
  // Expected: inactive, local and other-group areas are left out, and so is HIGHBIT, whose group
  // is bit 26. Private adds flag 2. A write level above the node's 10 adds flag 1; an equal level
  // adds nothing.
  const std::vector<AreaRecord> areas{
      area("SHOWN", "plain"),
      area("PASSIVE", "not active", 0),
      area("LOCAL", "local", kAreaActive | kAreaLocal),
      area("GROUPB", "other group", kAreaActive, 0x2),
      area("GROUPC", "group C", kAreaActive, 0x4),
      area("HIGHBIT", "beyond Z", kAreaActive, 0x04000000),
      area("PRIV", "private", kAreaActive | kAreaPrivate),
      area("LEVEL", "write level above", kAreaActive, 1, 11),
      area("EQUAL", "write level equal", kAreaActive, 1, 10),
  };
  std::vector<std::string> tags;
  std::vector<uint32_t> flags;
  for (const BclArea& a : bclAreasForNode(areas, node)) {
    tags.push_back(a.tag);
    flags.push_back(a.flags);
  }
  // Gives the node HIGHBIT's group bit, to show that the area still stays out.
  node.groups |= 0x04000000;
  EXPECT_THAT(tags, ::testing::ElementsAre("SHOWN", "GROUPC", "PRIV", "LEVEL", "EQUAL"));
  EXPECT_THAT(flags, ::testing::ElementsAre(8u, 8u, 10u, 9u, 8u));
  EXPECT_EQ(bclAreasForNode(areas, node).size(), 5u) << "groups beyond Z never count";
}

TEST(BclFileTest, ReadsBackWhatItWrites) {
  const std::vector<BclArea> areas{
      {"ECHO", "Test", 8}, {"EMPTY.DESC", "", 10}, {"X", std::string(50, 'd'), 9}};
  const Bytes file = encodeBcl(makeBclHeader(NodeAddress{21, 1, 100, 0}, 7), areas);
  const ReadResult r = readAll(file);
  ASSERT_TRUE(r.opened) << r.error;
  EXPECT_EQ(r.areas, areas);
  EXPECT_EQ(r.error, "");
  BclReader reader;
  ASSERT_TRUE(reader.open(file));
  EXPECT_EQ(reader.origin(), (NodeAddress{21, 1, 100, 0}));
  EXPECT_EQ(reader.header().created, 7u);
}

TEST(BclFileTest, AnEntryTooLongForItsLengthIsCutToFit) {
  // A 70000-character description cannot fit a 16-bit length. The encoder cuts the entry to 0xFFFF
  // bytes, and NEXT follows directly after it.
  const std::vector<BclArea> areas{{"ECHO", std::string(70000, 'd'), 8}, {"NEXT", "n", 8}};
  const Bytes file = encodeBcl(makeBclHeader(NodeAddress{2, 1, 1, 0}, 0), areas);
  // 350 for the header, 65535 for the cut entry and 18 for NEXT (10 + 5 + 2 + 1).
  ASSERT_EQ(file.size(), 350u + 0xFFFF + 10 + 5 + 2 + 1);
  EXPECT_EQ(file[350], 0xFF);
  EXPECT_EQ(file[351], 0xFF);
  EXPECT_EQ(file[350 + 0xFFFF - 1], 0);
  // The cut entry still ends with the description's zero byte and the last zero byte.
  EXPECT_EQ(file[350 + 0xFFFF - 2], 0);
  const ReadResult r = readAll(file);
  ASSERT_EQ(r.areas.size(), 2u) << r.error;
  EXPECT_EQ(r.areas[0].description, std::string(kMaxBclDescriptionLength, 'd'));
  EXPECT_EQ(r.areas[1].tag, "NEXT");
}

TEST(BclFileTest, ReadsAnEntryWithoutTheLastZeroByte) {
  // Other programs end the entry after the description.
  Bytes file = handHeader("2:280/1");
  // 18 = 10 + "ECHO\0" (5) + "ab\0" (3), with no last zero byte. The reader must step to NEXT by
  // the length.
  put16(file, 10 + 5 + 3);
  put32(file, 8);
  put32(file, 0);
  put(file, std::string_view("ECHO\0ab\0", 8));
  handEntry(file, "NEXT", "n");
  const ReadResult r = readAll(file);
  ASSERT_EQ(r.areas.size(), 2u) << r.error;
  EXPECT_EQ(r.areas[0].description, "ab");
  EXPECT_EQ(r.areas[1].tag, "NEXT");
}

TEST(BclFileTest, EveryTruncationIsRefusedOrEndsAtAnEntry) {
  Bytes file = handHeader("2:280/1");
  // Holds the offsets where the file may end cleanly: after the header and after each entry.
  std::vector<size_t> boundaries{file.size()};
  handEntry(file, "ECHO", "Test");
  boundaries.push_back(file.size());
  handEntry(file, "SECOND", "Another area");
  boundaries.push_back(file.size());
  handEntry(file, "THIRD", "");
  boundaries.push_back(file.size());
  // For each cut length n: below 350 bytes open fails. Otherwise the error is empty only at a
  // boundary, and the areas read are the entries that end at or before n.
  for (size_t n = 0; n < file.size(); ++n) {
    // An exact-size copy: a read past its end is a read past the file.
    const Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(n));
    const ReadResult r = readAll(cut);
    if (n < 350) {
      EXPECT_FALSE(r.opened) << n;
      EXPECT_THAT(r.error, ::testing::HasSubstr("header is")) << n;
      continue;
    }
    ASSERT_TRUE(r.opened) << n;
    const bool atBoundary = std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end();
    EXPECT_EQ(r.error.empty(), atBoundary) << n << ": " << r.error;
    // Counts the entry ends at or before n. A cut inside SECOND gives 1.
    size_t whole = 0;
    while (whole + 1 < boundaries.size() && boundaries[whole + 1] <= n) ++whole;
    EXPECT_EQ(r.areas.size(), whole) << n;
  }
}

TEST(BclFileTest, RefusesABadHeader) {
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  Bytes badSignature = handHeader("2:280/1");
  // Byte 3 is the signature's zero byte.
  badSignature[3] = 'X';
  Bytes lowerSignature = handHeader("2:280/1");
  // The signature check is case-sensitive.
  lowerSignature[0] = 'b';
  Bytes endlessOrigin = handHeader(std::string(51, '9'));  // no zero byte in the field
  const std::vector<Case> cases{
      {"empty", {}, "header is 0 bytes"},
      {"signature", badSignature, "no BCL signature"},
      {"lower-case signature", lowerSignature, "no BCL signature"},
      {"two numbers", handHeader("2:280"), "origin is no address"},
      {"no address", handHeader("FIDONET"), "origin is no address"},
      {"empty origin", handHeader(""), "origin is no address"},
      {"endless origin", endlessOrigin, "origin is no address"},
  };
  for (const Case& c : cases) {
    const ReadResult r = readAll(c.file);
    EXPECT_FALSE(r.opened) << c.name;
    EXPECT_THAT(r.error, ::testing::HasSubstr(c.reason)) << c.name;
  }
  // A domain suffix after the address is accepted.
  EXPECT_TRUE(readAll(handHeader("2:280/1@fidonet")).opened);
}

TEST(BclFileTest, StopsAtADamagedEntry) {
  struct Case {
    const char* name;
    Bytes entry;
    const char* reason;
  };
  // Builds only the 10-byte entry head: length, flags 8 and a zero word.
  const auto head = [](uint16_t length) {
    Bytes b;
    put16(b, length);
    put32(b, 8);
    put32(b, 0);
    return b;
  };
  // The smallest entry is the head plus the zero bytes ending the tag and the description, so 0
  // and 11 are both expected to be too short.
  Bytes zero = head(0);
  Bytes eleven = head(11);
  eleven.push_back(0);
  // The length is longer than the bytes that follow.
  Bytes pastEnd = head(400);
  put(pastEnd, std::string_view("ECHO\0x\0\0", 8));
  // Length 14 covers only ECHO, so no zero byte ends the tag inside the entry.
  Bytes noTagEnd = head(14);
  put(noTagEnd, "ECHO");
  // Length 16 covers "ECHO\0ab", so the description has no zero byte.
  Bytes noDescEnd = head(16);
  put(noDescEnd, std::string_view("ECHO\0ab", 6));
  // Only 6 of the 10 head bytes.
  Bytes cutHead;
  put16(cutHead, 20);
  put32(cutHead, 8);
  const std::vector<Case> cases{
      {"zero length", zero, "length 0 is too short"},
      {"length 11", eleven, "length 11 is too short"},
      {"past the end", pastEnd, "runs past the end"},
      {"tag not ended", noTagEnd, "not ended"},
      {"description not ended", noDescEnd, "not ended"},
      {"head cut", cutHead, "head cut"},
  };
  for (const Case& c : cases) {
    Bytes file = handHeader("2:280/1");
    handEntry(file, "GOOD", "first");
    file.insert(file.end(), c.entry.begin(), c.entry.end());
    const ReadResult r = readAll(file);
    ASSERT_TRUE(r.opened) << c.name;
    ASSERT_EQ(r.areas.size(), 1u) << c.name;
    EXPECT_THAT(r.error, ::testing::HasSubstr(c.reason)) << c.name;
    // 372 = 350 + 22, the length of the GOOD entry (10 + 5 + 6 + 1). The error names the offset
    // where the bad entry starts.
    EXPECT_THAT(r.error, ::testing::HasSubstr("offset 372")) << c.name;
  }
}

TEST(BclFileTest, SkipsTagsThatCannotNameAnArea) {
  Bytes file = handHeader("2:280/1");
  // Refused tags are: empty, path characters, control bytes, a leading '-' or '%', and more than
  // 50 characters. Each one is counted in skippedTags and sets no error.
  const std::vector<std::string> bad{"",
                                     "../ETC",
                                     "A/B",
                                     "A\\B",
                                     std::string("CTRL\x01", 5),
                                     "-MINUS",
                                     "%LIST",
                                     std::string(51, 'L')};
  for (const std::string& tag : bad) handEntry(file, tag, "bad");
  // 50 characters is the longest tag kept.
  handEntry(file, std::string(50, 'L'), "longest");
  // A control byte, DEL and CR in a description come back as '?'.
  handEntry(file, "GOOD",
            std::string("a\x01\x7F"
                        "b\r",
                        5));
  // A description longer than kMaxBclDescriptionLength is cut to that length, not refused.
  handEntry(file, "LONGDESC", std::string(300, 'x'));
  const ReadResult r = readAll(file);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.skipped, bad.size());
  ASSERT_EQ(r.areas.size(), 3u);
  EXPECT_EQ(r.areas[0].tag, std::string(50, 'L'));
  EXPECT_EQ(r.areas[1].description, "a??b?");
  EXPECT_EQ(r.areas[2].description.size(), kMaxBclDescriptionLength);
}

TEST(BclFileTest, ManyEntriesReadInOnePass) {
  std::vector<BclArea> areas;
  // A list of 20000 entries must come back whole from one open and one next loop.
  for (int i = 0; i < 20000; ++i) areas.push_back({"AREA" + std::to_string(i), "d", 8});
  const ReadResult r = readAll(encodeBcl(makeBclHeader(NodeAddress{2, 1, 1, 0}, 0), areas));
  EXPECT_EQ(r.areas.size(), areas.size());
}

TEST(BclFileTest, AutomaticBclIsDueAfterItsDays) {
  constexpr uint32_t kRun = 1'000'000'000;
  constexpr uint32_t kDay = 86400;
  struct Case {
    uint16_t days;
    uint32_t lastBcl;
    bool due;
  };
  // Never sent counts as due only because the run time is more than days * kDay. For 65535 days
  // that is 5,662,224,000 seconds, more than 1,000,000,000, so it is not due.
  const std::vector<Case> cases{
      {0, 0, false},                     // off, however old
      {7, 0, true},                      // never sent
      {7, kRun - 7 * kDay, true},        // exactly 7 days
      {7, kRun - 7 * kDay + 1, false},   // a second short
      {7, kRun + kDay, false},           // sent "after" the run's start
      {49711, kRun - 31 * kDay, false},  // days beyond 32-bit seconds
      {65535, 0, false},                 // 179 years have not passed
  };
  for (const Case& c : cases) {
    NodeRecord node;
    node.autoBclDays = c.days;
    node.lastBclDate = c.lastBcl;
    EXPECT_EQ(autoBclDue(node, kRun), c.due) << c.days << " " << c.lastBcl;
  }
}

TEST(BclFileTest, FileNamesCarryTheSerial) {
  // The serial is written as eight upper-case hex digits with leading zeros; work files end in
  // .$$$ and received lists in .BCL.
  EXPECT_EQ(bclWorkFileName(0x1A2B), "00001A2B.$$$");
  EXPECT_EQ(receivedBclFileName(0xFFFFFFFF), "FFFFFFFF.BCL");
}

TEST(BclFileTest, LoadsAFileAndRefusesAnOversizedOne) {
  test::TempDir dir;
  const Bytes file = encodeBcl(makeBclHeader(NodeAddress{2, 1, 1, 0}, 0), {});
  dir.write("0000ABCD.BCL", std::string(file.begin(), file.end()));
  // Written in upper case and opened in lower case: the file must be found regardless of case.
  const AreaListFile loaded = loadAreaListFile(dir / "0000abcd.bcl");
  ASSERT_EQ(loaded.result, AreaListLoad::kLoaded) << loaded.error.text();
  EXPECT_EQ(loaded.bytes, file);

  dir.write("HUGE.BCL", "");
  // One byte over kMaxBclFileSize gives kRefused, with bytes empty and an error naming both sizes.
  std::filesystem::resize_file(dir / "HUGE.BCL", kMaxBclFileSize + 1);
  const AreaListFile huge = loadAreaListFile(dir / "HUGE.BCL");
  EXPECT_EQ(huge.result, AreaListLoad::kRefused);
  EXPECT_EQ(huge.error.text(), dir / "HUGE.BCL" + ": " + std::to_string(kMaxBclFileSize + 1) +
                                   " bytes, more than " + std::to_string(kMaxBclFileSize));
  EXPECT_TRUE(huge.bytes.empty());

  const AreaListFile missing = loadAreaListFile(dir / "MISSING.BCL");
  // A missing file is reported as kMissing, which is distinct from kRefused.
  EXPECT_EQ(missing.result, AreaListLoad::kMissing);
  EXPECT_EQ(missing.error.text(), dir / "MISSING.BCL" + ": cannot open: file not found");
  EXPECT_TRUE(missing.bytes.empty());
}

}  // namespace
}  // namespace norva
