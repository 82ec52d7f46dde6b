/*
 * Tests loading the node table and looking up node records in it. The cases write records through
 * the shared table fixture, load them with loadNodeTable, and then query findNode. An address with
 * no match yields a default record, whose fields are built from the configuration rather than the
 * file. A load that fails must end the process with exit code 2.
 */
#include "mailproc/tables/node_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "common/address.h"
#include "common/le.h"
#include "tests/support/tables_test.h"

namespace norva {
namespace {

using test::makeNode;
using NodeTableTest = test::TablesTest;

TEST_F(NodeTableTest, FindNodeComparesTheZoneOnlyWhenOneIsGiven) {
  // The records cover several lookups: a zone-0 record, two records that differ only in zone (zone
  // 2 is written before zone 1), and a point under node 3.
  writeNodes({makeNode({0, 280, 1, 0}, kArcZIP, "Zoneless"),
              makeNode({2, 280, 2, 0}, kArcZIP, "Two"), makeNode({1, 280, 2, 0}, kArcZIP, "One"),
              makeNode({2, 280, 3, 4}, kArcZIP, "Point")});
  // Set before loading so that the default record's archiver, checked further down, can only come
  // from this value.
  config().defaultArc = kArcARJ;
  loadNodeTable(tables());

  struct Case {
    NodeAddress lookup;
    const char* sysOp;  // nullptr: the default record
  };
  const Case cases[] = {
      {{2, 280, 1, 0}, nullptr},                              // the file's zone 0 is not a wildcard
      {{0, 280, 1, 0}, "Zoneless"}, {{0, 280, 2, 0}, "Two"},  // the first of the two zones
      {{1, 280, 2, 0}, "One"},      {{3, 280, 2, 0}, nullptr},
      {{2, 280, 3, 0}, nullptr},  // the point counts
      {{0, 280, 3, 4}, "Point"},    {{2, 280, 3, 4}, "Point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(formatAddressFull(c.lookup));
    const NodeRecord& found = findNode(tables(), c.lookup);
    if (c.sysOp == nullptr) {
      EXPECT_TRUE(isDefaultNode(tables(), found));
    } else {
      EXPECT_FALSE(isDefaultNode(tables(), found));
      EXPECT_EQ(fieldText(found.sysOpName), c.sysOp);
    }
  }

  // No record matches 9:9/9.9, so this is the default record: it has a zero address and an empty
  // SysOp name.
  const NodeRecord& fallback = findNode(tables(), {9, 9, 9, 9});
  EXPECT_EQ(fallback.capability, kCapabilityType2Plus);
  EXPECT_EQ(fallback.options, kNodeActive);
  EXPECT_EQ(fallback.archiver, kArcARJ);
  EXPECT_EQ(fallback.node, NodeAddress{});
  EXPECT_EQ(fallback.useAka, 0);
  EXPECT_EQ(fieldText(fallback.sysOpName), "");
}

TEST_F(NodeTableTest, TextsAreCutToTheirFields) {
  NodeRecord full = makeNode({2, 250, 2, 0});
  // Filling every byte, with no terminator, checks that loading stops each text at its field's
  // length instead of reading into the next field.
  std::memset(full.sysOpName, 'S', sizeof full.sysOpName);
  std::memset(full.password, 'P', sizeof full.password);
  std::memset(full.packetPwd, 'K', sizeof full.packetPwd);
  writeNodes({full});
  loadNodeTable(tables());
  ASSERT_EQ(tables().nodes.size(), 1u);
  const NodeRecord& node = tables().nodes[0];
  EXPECT_EQ(fieldText(node.sysOpName), std::string(35, 'S'));
  EXPECT_EQ(fieldText(node.password), std::string(16, 'P'));
  EXPECT_EQ(fieldText(node.packetPwd), std::string(8, 'K'));
}

TEST_F(NodeTableTest, AFileThatDoesNotOpenEndsTheRunWithErrorlevel2) {
  std::vector<NodeRecord> nodes;
  // Writes 341 records to the table file, which the loader is expected to reject.
  for (uint16_t i = 1; i <= 341; ++i) nodes.push_back(makeNode({2, 250, i, 0}));
  writeNodes(nodes);
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        loadNodeTable(tables());
      },
      ::testing::ExitedWithCode(2), "Bad or missing NORVA.NOD");
}

}  // namespace
}  // namespace norva
