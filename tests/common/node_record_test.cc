/*
 * Tests the fixed-size node record codec and the node-file helpers built on it. The codec tests
 * check that decoding then encoding gives back every stored byte, that each field lands at its
 * offset in little-endian order, that normalising cuts text fields at their last byte, and how
 * useAka maps to an AKA index. The fixture tests point the run's system directory and config at a
 * temporary directory before calling the file helpers, which find NORVA.NOD through run(). They
 * then read a headerless file of 128-byte records and write the 96-byte old-layout copy behind its
 * 50-byte header.
 */
#include "common/node_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/node_file.h"
#include "common/run.h"
#include "common/system_file.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using Bytes = std::array<uint8_t, kNodeRecordSize>;

// Each seed gives the same bytes on every run; the low 8 bits of each 32-bit draw become one byte
// of the record.
Bytes randomBytes(unsigned seed) {
  std::mt19937 gen(seed);
  Bytes bytes;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

// Decoding must keep every byte, reserved ones included, or re-encoding could not reproduce the
// stored record; three seeds vary the bit patterns.
TEST(NodeRecordCodec, EveryByteSurvivesDecodeAndEncode) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const Bytes stored = randomBytes(seed);
    Bytes again{};
    // `again` starts zeroed, so a byte the encoder skipped would show as a mismatch unless the
    // random byte happened to be zero.
    encodeNodeRecord(decodeNodeRecord(stored), again);
    ASSERT_EQ(again, stored) << "seed " << seed;
  }
}

TEST(NodeRecordCodec, FieldsLandAtTheirStoredOffsets) {
  NodeRecord n;
  std::memcpy(n.signature, "NO", 2);
  n.writeLevel = 0x7FFF;
  // The four 16-bit parts are stored in this order, so 2:280/5.7 appears from offset 4 as 02 00 18
  // 01 05 00 07 00.
  n.node = {2, 280, 5, 7};
  n.viaNode = {2, 280, 1, 0};
  n.capability = kCapabilityType2Plus;
  n.options = kNodeNotify | kNodeActive;
  n.archiver = kArcNone;
  n.groups = 0x02000001;
  n.outStatus = kOutStatusCrashDirect;
  setFieldText(n.packetPwd, "SECRET");
  n.useAka = 32;
  n.lastMsgRcvdDate = 0x11223344;
  n.passiveDays = 0x270F;
  n.passiveSize = 0x0102;
  n.lastBclDate = 0xA1B2C3D4;
  n.autoBclDays = 999;
  n.referenceDate = 0x01020304;
  setFieldText(n.email, "sysop@example.org");
  // reserved245 starts at offset 245, so index 10 lands at 255, the last run checked below.
  n.reserved245[10] = 0xEE;

  Bytes out{};
  encodeNodeRecord(n, out);
  struct Expect {
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Each entry checks only a run of bytes from its offset; bytes between runs are not checked.
  // Values are little-endian: writeLevel 0x7FFF is FF 7F at offset 2, lastMsgRcvdDate 0x11223344
  // is 44 33 22 11 at 96, and autoBclDays 999 (0x03E7) is E7 03 at 169.
  const Expect expects[] = {
      {0, {'N', 'O', 0xFF, 0x7F, 2, 0, 0x18, 0x01, 5, 0, 7, 0, 2, 0, 0x18, 0x01, 1, 0, 0, 0}},
      {20, {1, 0, 0x10, 0x80, 0xFF, 0, 0x01, 0, 0, 0x02, kOutStatusCrashDirect}},
      {86, {'S', 'E', 'C', 'R', 'E', 'T', 0, 0, 0, 32, 0x44, 0x33, 0x22, 0x11}},
      {161, {0x0F, 0x27, 0x02, 0x01, 0xD4, 0xC3, 0xB2, 0xA1, 0xE7, 0x03, 4, 3, 2, 1}},
      {192, {'s', 'y', 's', 'o', 'p', '@'}},
      {255, {0xEE}},
  };
  // Comparing as vectors makes a failure print both byte runs.
  for (const Expect& e : expects) {
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + e.offset, out.begin() + e.offset + e.bytes.size()),
              e.bytes)
        << "offset " << e.offset;
  }
}

// Readers force a NUL at 67, 84 and 94: a packet password of 9 bytes is
// read as its first 8.
TEST(NodeRecordRead, TextFieldsAreTerminatedAtTheirLastByte) {
  Bytes stored{};
  // 36 letters run through offset 67, so only the forced NUL there cuts sysOpName to 35 instead of
  // letting it run into the next field.
  std::memset(&stored[32], 'S', 36);
  std::memset(&stored[68], 'P', 17);
  std::memset(&stored[86], 'K', 9);
  stored[95] = 3;  // useAka follows the packet password
  NodeRecord n = decodeNodeRecord(stored);
  // Decoding alone keeps the bytes unchanged, as the round-trip test shows, so normalising is the
  // step that writes the NULs and must come before reading text.
  normaliseNodeRecord(n);
  EXPECT_EQ(fieldText(n.sysOpName), std::string(35, 'S'));
  EXPECT_EQ(fieldText(n.password), std::string(16, 'P'));
  EXPECT_EQ(fieldText(n.packetPwd), "KKKKKKKK");
  EXPECT_EQ(n.useAka, 3);
}

// The stored value is 1-based: 1 to 32 map to indexes 0 to 31, for example 16 gives 15, while 0
// and anything above 32 give -1.
TEST(NodeRecordRead, UseAkaAboveThirtyTwoIsAuto) {
  const std::pair<uint8_t, int> cases[] = {{0, -1},  {1, 0},   {16, 15},
                                           {32, 31}, {33, -1}, {255, -1}};
  for (const auto& [useAka, index] : cases) {
    NodeRecord n;
    n.useAka = useAka;
    EXPECT_EQ(nodeUseAkaIndex(n), index) << int(useAka);
  }
}

// Only options, capability and archiver are set; the address and groups stay zero.
TEST(NodeRecordNew, NewNodeIsActiveType2PlusWithTheDefaultArchiver) {
  const NodeRecord n = newNodeRecord(kArcARJ);
  EXPECT_EQ(n.options, kNodeActive);
  EXPECT_EQ(n.capability, kCapabilityType2Plus);
  EXPECT_EQ(n.archiver, kArcARJ);
  EXPECT_EQ(n.node, NodeAddress{});
  EXPECT_EQ(n.groups, 0u);
}

// A random base record makes the comparison cover arbitrary field content; only byte 95, useAka,
// is allowed to differ.
TEST(NodeRecordOldVersion, FirstNinetySixBytesWithUseAkaBelowSixteen) {
  NodeRecord n = decodeNodeRecord(randomBytes(5));
  n.useAka = 16;
  Bytes current{};
  encodeNodeRecord(n, current);
  std::array<uint8_t, kOldNodeRecordSize> old{};
  encodeOldNodeRecord(n, old);
  // The first 95 bytes match the current encoding; byte 95 takes useAka only below 16, so 16 is
  // written as 0 and 15 as 15.
  EXPECT_TRUE(std::equal(old.begin(), old.begin() + 95, current.begin()));
  EXPECT_EQ(old[95], 0);

  n.useAka = 15;
  encodeOldNodeRecord(n, old);
  EXPECT_EQ(old[95], 15);
}

// Members are constructed in declaration order, so runScope exists before dir and is destroyed
// after it; file() appends the name to dir.path() with no separator added.
class NodeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run().systemDir = dir.path();
    run().config = test::makeConfig(dir.path());
  }
  std::string file(std::string_view name) const { return dir.path() + std::string(name); }
  test::RunScope runScope;
  test::TempDir dir;
};

// Builds `count` headerless records filled with 0xA5 except the first eight bytes, which hold zone
// 2, net 280, node i+1 and point i%3 as little-endian 16-bit values; record 2 is 2:280/3.2.
std::string headerlessNodes(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    std::array<uint8_t, kHeaderlessNodeRecordSize> old;
    old.fill(0xA5);  // the old fields beyond the address are not carried
    storeLe16(&old[0], 2);
    storeLe16(&old[2], 280);
    storeLe16(&old[4], static_cast<uint16_t>(i + 1));
    storeLe16(&old[6], static_cast<uint16_t>(i % 3));
    bytes.append(reinterpret_cast<const char*>(old.data()), old.size());
  }
  return bytes;
}

// Three records followed by 127 zero bytes, one short of a fourth record, so the trailing partial
// record gives no node.
TEST_F(NodeFileTest, HeaderlessFileGivesOneNodePerRecord) {
  test::writeFile(file("NORVA.NOD"), headerlessNodes(3) + std::string(127, '\0'));
  std::vector<NodeRecord> nodes;
  ASSERT_EQ(readHeaderlessNodeFile(nodes), HeaderlessNodeResult::Read);
  ASSERT_EQ(nodes.size(), 3u);
  // The expected record is the default one with only the signature and address set, so the encoded
  // comparison proves that none of the 0xA5 filler reaches any field.
  NodeRecord expected;
  std::memcpy(expected.signature, "NO", 2);
  expected.node = {2, 280, 3, 2};
  Bytes want{}, got{};
  encodeNodeRecord(expected, want);
  encodeNodeRecord(nodes[2], got);
  EXPECT_EQ(got, want);
  EXPECT_EQ(nodes[0].node, (NodeAddress{2, 280, 1, 0}));
  // The file itself is left for the node manager's save.
  EXPECT_EQ(test::readFile(file("NORVA.NOD")).size(), 3u * 128 + 127);
}

// Exactly kMaxNodes records are accepted; one more gives TooMany.
TEST_F(NodeFileTest, HeaderlessFileBeyondTheNodeLimitGivesNoNodes) {
  std::vector<NodeRecord> nodes;
  test::writeFile(file("NORVA.NOD"), headerlessNodes(kMaxNodes));
  ASSERT_EQ(readHeaderlessNodeFile(nodes), HeaderlessNodeResult::Read);
  EXPECT_EQ(nodes.size(), static_cast<size_t>(kMaxNodes));

  test::writeFile(file("NORVA.NOD"), headerlessNodes(kMaxNodes + 1));
  EXPECT_EQ(readHeaderlessNodeFile(nodes), HeaderlessNodeResult::TooMany);
  // `nodes` still held kMaxNodes entries from the first read, so its emptiness shows the reader
  // clears the output on refusal rather than truncating it.
  EXPECT_TRUE(nodes.empty());
}

// A node file that the module refuses (here: 341 records) still has its
// header; it is never read as 128-byte headerless records.
TEST_F(NodeFileTest, NodeFileWithAHeaderIsNotReadAsHeaderless) {
  std::vector<NodeRecord> many;
  for (int i = 0; i < 341; ++i)
    many.push_back(test::makeNode({2, 280, static_cast<uint16_t>(i + 1), 0}));
  test::writeNodeFile(dir.path(), many);
  SystemFile refused;
  ASSERT_FALSE(refused.open(kNodeFile, dir.path(), 64, true));

  std::vector<NodeRecord> nodes;
  // The file keeps its header, so the reader reports NotHeaderless instead of cutting it into
  // 128-byte records.
  EXPECT_EQ(readHeaderlessNodeFile(nodes), HeaderlessNodeResult::NotHeaderless);
  EXPECT_TRUE(nodes.empty());
}

TEST_F(NodeFileTest, MissingHeaderlessFileCannotBeOpened) {
  std::vector<NodeRecord> nodes;
  // SetUp leaves the temporary directory without NORVA.NOD.
  EXPECT_EQ(readHeaderlessNodeFile(nodes), HeaderlessNodeResult::CannotOpen);
}

// The copy holds one 96-byte record per node in the vector, two here, even though the opened
// header counts one; its header takes the creation time from the opened header, the count at
// offset 46 and the record size at 48.
TEST_F(NodeFileTest, OldVersionCopyCountsTheNodesItHolds) {
  test::TempDir oldDir;
  setFieldText(run().config.oldCfgPath, oldDir.path());
  test::writeNodeFile(dir.path(), {test::makeNode({2, 280, 1, 0})});
  SystemFile nodeFile;
  ASSERT_TRUE(nodeFile.open(kNodeFile, dir.path(), 64, true));
  const SystemFileHeader asOpened = nodeFile.header();
  const uint32_t created = asOpened.created;  // the header is packed: read by value
  ASSERT_EQ(asOpened.recordCount, 1);

  NodeRecord second = test::makeNode({2, 280, 2, 0});
  second.useAka = 20;
  const std::vector<NodeRecord> nodes = {test::makeNode({2, 280, 1, 0}), second};
  ASSERT_EQ(writeOldNodeCopy(asOpened, nodes), OldCopyResult::Written);

  const std::vector<uint8_t> copy = test::readBytes(oldDir.path() + "NORVA.NOD");
  ASSERT_EQ(copy.size(), 50u + 2 * 96);
  const char kText[32] = "Norva Node File rev. 1.1/conv\x1A";
  EXPECT_EQ(std::memcmp(copy.data(), kText, 32), 0);
  EXPECT_EQ(loadLe16(&copy[32]), 0x0100);
  EXPECT_EQ(loadLe16(&copy[34]), 0x0202);
  EXPECT_EQ(loadLe32(&copy[38]), created);
  EXPECT_EQ(loadLe16(&copy[46]), 2);
  EXPECT_EQ(loadLe16(&copy[48]), 96);
  // Offset 154 is byte 8 of the second record, where the node number sits after zone and net.
  EXPECT_EQ(loadLe16(&copy[50 + 96 + 8]), 2);  // node number of the second record
  EXPECT_EQ(copy[50 + 96 + 95], 0);            // useAka 20 is beyond the old 16

  // With oldCfgPath naming the system directory itself, the copy is refused with SameDirectory
  // instead of being written.
  setFieldText(run().config.oldCfgPath, dir.path());
  EXPECT_EQ(writeOldNodeCopy(asOpened, nodes), OldCopyResult::SameDirectory);
}

}  // namespace
}  // namespace norva
