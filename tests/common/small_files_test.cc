// Norva.PCK and Norva.BDE.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/bad_echo_file.h"
#include "common/le.h"
#include "common/pack_manager_file.h"
#include "common/run.h"
#include "platform/names.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

// SetUp points the run's system directory at the temporary one; runScope is constructed before dir
// and destroyed after it.
class SmallFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { run().systemDir = dir.path(); }
  std::string file(std::string_view name) const { return dir.path() + std::string(name); }
  test::RunScope runScope;
  test::TempDir dir;
};

// Lines of 64 bytes, zero-filled, as the setup program writes them.
std::string packBytes(const std::vector<std::string>& lines, size_t size) {
  // Line i is copied over the zeros at offset i*64, so a line longer than 64 bytes would run into
  // the next slot.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < lines.size(); ++i) bytes.replace(i * 64, lines[i].size(), lines[i]);
  return bytes;
}

using PackFile = SmallFilesTest;

// setLine put text in first; a missing file still leaves no lines and every byte zero.
TEST_F(PackFile, MissingFileIsAnEmptyList) {
  PackLines lines;
  lines.setLine(0, "left over");
  EXPECT_EQ(readPackFile(lines), PackFileState::Missing);
  EXPECT_EQ(lines.count(), 0);
  EXPECT_EQ(lines.bytes, (std::array<uint8_t, kPackFileSize>{}));
}

TEST_F(PackFile, WrittenLinesAreReadBack) {
  PackLines lines;
  lines.setLine(0, "VIA 2:280/1 2:* EXCEPT 2:280/5");
  lines.setLine(1, "HOST 1:*");
  ASSERT_TRUE(writePackFile(lines));
  // Lines sit in 64-byte slots of an 8192-byte file and are numbered from 0, so line(2) is the
  // first unused slot.
  EXPECT_EQ(test::readFile(file("Norva.PCK")),
            packBytes({"VIA 2:280/1 2:* EXCEPT 2:280/5", "HOST 1:*"}, 8192));

  PackLines back;
  EXPECT_EQ(readPackFile(back), PackFileState::Complete);
  EXPECT_EQ(back.count(), 2);
  EXPECT_EQ(back.line(1), "HOST 1:*");
  EXPECT_EQ(back.line(2), "");
}

// A file of 4096 bytes is an older version's (64 lines), read without a
// complaint from the setup program; shorter ones are reported, with their
// lines kept as far as they were read.
TEST_F(PackFile, ShortFilesKeepWhatWasRead) {
  struct Case {
    size_t size;
    PackFileState state;
  };
  const Case cases[] = {{4096, PackFileState::Old},
                        {8191, PackFileState::Old},
                        {4000, PackFileState::Short},
                        {0, PackFileState::Short},
                        {9000, PackFileState::Complete}};
  for (const Case& c : cases) {
    // At least 128 bytes are built so both lines exist, then the string is cut, or zero-padded for
    // 9000, to the case's size; two lines count whenever both 64-byte slots are present.
    std::string bytes =
        packBytes({"VIA 2:280/1 2:*", "VIA 1:1/1 1:*"}, std::max<size_t>(c.size, 128));
    bytes.resize(c.size);
    test::writeFile(file("Norva.PCK"), bytes);
    PackLines lines;
    EXPECT_EQ(readPackFile(lines), c.state) << c.size;
    EXPECT_EQ(lines.count(), c.size >= 128 ? 2 : 0) << c.size;
  }
}

TEST_F(PackFile, TheFirstEmptyLineEndsTheListAndLinesHoldSixtyThreeCharacters) {
  std::string bytes = packBytes({"A", "", "C"}, 8192);
  // Slot 3 comes after the empty slot 1, so it is outside the count but still readable, cut to 63
  // characters.
  bytes.replace(3 * 64, 64, std::string(64, 'X'));  // a line without its NUL
  test::writeFile(file("Norva.PCK"), bytes);
  PackLines lines;
  ASSERT_EQ(readPackFile(lines), PackFileState::Complete);
  EXPECT_EQ(lines.count(), 1);
  EXPECT_EQ(lines.line(3), std::string(63, 'X'));

  lines.setLine(127, std::string(70, 'Y'));
  EXPECT_EQ(lines.line(127), std::string(63, 'Y'));
  // Index 8191 is the last byte of slot 127 and of the file; setLine writes the NUL there after
  // cutting 70 characters to 63.
  EXPECT_EQ(lines.bytes[127 * 64 + 63], 0);
}

// A 61-byte record: the tag in 51 bytes, the origin address, the AKA index.
std::string badEcho(const std::string& tag, NodeAddress origin, uint16_t aka) {
  // Zero-initialised, so a tag shorter than 51 bytes is NUL-padded; the address parts and the AKA
  // follow as little-endian 16-bit values at 51 to 60.
  std::array<uint8_t, kBadEchoRecordSize> r{};
  std::copy(tag.begin(), tag.end(), r.begin());
  storeLe16(&r[51], origin.zone);
  storeLe16(&r[53], origin.net);
  storeLe16(&r[55], origin.node);
  storeLe16(&r[57], origin.point);
  storeLe16(&r[59], aka);
  return std::string(reinterpret_cast<const char*>(r.data()), r.size());
}

using BadEchoFile = SmallFilesTest;

TEST_F(BadEchoFile, RecordsAreReadFromTheirOffsets) {
  test::writeFile(file("Norva.BDE"), badEcho("FIDO.GER", {2, 280, 5, 1}, 3) +
                                         badEcho("NET.ALL", {1, 1, 1, 0}, 0x0102));
  std::vector<BadEchoRecord> records;
  ASSERT_TRUE(readBadEchoFile(BadEchoCount::WholeRecords, records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(fieldText(records[0].tag), "FIDO.GER");
  EXPECT_EQ(records[0].origin, (NodeAddress{2, 280, 5, 1}));
  EXPECT_EQ(records[0].aka, 3);
  EXPECT_EQ(fieldText(records[1].tag), "NET.ALL");
  EXPECT_EQ(records[1].aka, 0x0102);

  // Written back, the file is the same bytes.
  const std::string before = test::readFile(file("Norva.BDE"));
  ASSERT_TRUE(writeBadEchoFile(records));
  EXPECT_EQ(test::readFile(file("Norva.BDE")), before);
}

// The mail processor counts whole records; the setup program and AddNew
// count (bytes + 1) / 61, so a last record short of one byte still counts.
// Either way no more than 50 records are taken.
TEST_F(BadEchoFile, RecordCountFollowsTheReader) {
  struct Case {
    size_t size;
    size_t whole, roundUp;
  };
  // Round-up counts (bytes + 1) / 61: 60 gives 1 where whole records give 0, 121 gives 2 against
  // 1, 3049 gives 50 against 49, and every count stops at 50.
  const Case cases[] = {{0, 0, 0},      {60, 0, 1},        {61, 1, 1},           {122, 2, 2},
                        {121, 1, 2},    {120, 1, 1},       {3049, 49, 50},       {3050, 50, 50},
                        {3051, 50, 50}, {61 * 51, 50, 50}, {61 * 60 + 5, 50, 50}};
  std::string many;
  for (int i = 0; i < 60; ++i) many += badEcho("AREA" + std::to_string(i), {2, 280, 1, 0}, 1);
  // 60 records plus 61 more bytes, so every case size is cut from real data.
  many += std::string(61, 'z');
  for (const Case& c : cases) {
    test::writeFile(file("Norva.BDE"), many.substr(0, c.size));
    std::vector<BadEchoRecord> records;
    ASSERT_TRUE(readBadEchoFile(BadEchoCount::WholeRecords, records));
    EXPECT_EQ(records.size(), c.whole) << c.size;
    // The same vector is read into again, and its size matches the round-up count, so a read
    // replaces the records rather than adding to them.
    ASSERT_TRUE(readBadEchoFile(BadEchoCount::RoundUp, records));
    EXPECT_EQ(records.size(), c.roundUp) << c.size;
  }

  // The partial record's missing last byte (the AKA's high byte) reads as 0.
  test::writeFile(file("Norva.BDE"), badEcho("PART", {2, 280, 9, 0}, 0x0304).substr(0, 60));
  std::vector<BadEchoRecord> records;
  ASSERT_TRUE(readBadEchoFile(BadEchoCount::RoundUp, records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(fieldText(records[0].tag), "PART");
  // 0x0304 has lost its high byte, leaving 0x0004.
  EXPECT_EQ(records[0].aka, 0x0004);
}

TEST_F(BadEchoFile, MissingFileMeansNoNewAreas) {
  // The vector starts with one record, so its emptiness shows a missing file clears it; removing
  // the missing file still returns true.
  std::vector<BadEchoRecord> records(1);
  EXPECT_FALSE(readBadEchoFile(BadEchoCount::RoundUp, records));
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(removeBadEchoFile());
}

TEST_F(BadEchoFile, TagWithoutItsNulIsCutToFiftyCharacters) {
  // All 51 tag bytes are non-NUL, so the tag is read as its first 50.
  test::writeFile(file("Norva.BDE"), std::string(51, 'T') + std::string(10, '\0'));
  std::vector<BadEchoRecord> records;
  ASSERT_TRUE(readBadEchoFile(BadEchoCount::WholeRecords, records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(fieldText(records[0].tag), std::string(50, 'T'));
}

TEST_F(BadEchoFile, AddKeepsOneRecordPerTagAndAtMostFifty) {
  std::vector<BadEchoRecord> records;
  // Tags compare without regard to case, and the first record keeps its origin; a tag is cut to 50
  // characters before comparing, so the 50 'l' with a tail matches the cut 60 'L' tag.
  EXPECT_TRUE(addBadEcho(records, "Fido.Ger", {2, 280, 5, 0}, 1));
  EXPECT_FALSE(addBadEcho(records, "FIDO.GER", {2, 280, 6, 0}, 2));
  EXPECT_TRUE(addBadEcho(records, std::string(60, 'L'), {2, 280, 6, 0}, 2));
  EXPECT_FALSE(addBadEcho(records, std::string(50, 'l') + "other tail", {2, 280, 6, 0}, 2));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(fieldText(records[0].tag), "Fido.Ger");
  EXPECT_EQ(records[0].origin, (NodeAddress{2, 280, 5, 0}));
  EXPECT_EQ(fieldText(records[1].tag), std::string(50, 'L'));

  // Adding stops at 50 records, and a further tag is refused; the written file is 50 * 61 = 3050
  // bytes.
  for (int i = 0; i < 60; ++i) (void)addBadEcho(records, "AREA" + std::to_string(i), {}, 0);
  EXPECT_EQ(records.size(), 50u);
  EXPECT_FALSE(addBadEcho(records, "ONE.MORE", {}, 0));

  ASSERT_TRUE(writeBadEchoFile(records));
  EXPECT_EQ(test::readFile(file("Norva.BDE")).size(), 50u * 61);
  EXPECT_TRUE(removeBadEchoFile());
  EXPECT_FALSE(platform::fileExists(file("Norva.BDE")));
}

}  // namespace
}  // namespace norva
