/*
 * Tests setUpExportEntry, which picks, for a linked node, the AKA to send from, the own and packet
 * addresses and the fakenet form, and warns when the node or a needed fakenet is missing. It also
 * tests addExportEntry and findExportEntry, which keep one entry per address and origin AKA up to
 * kExportEntryLimit. Each test loads the node table from the records it writes, and console.take()
 * collects the warnings that each call leaves.
 */
#include "mailproc/tables/export_entries.h"

#include <gtest/gtest.h>

#include <string>

#include "common/address.h"
#include "tests/support/tables_test.h"

namespace norva {
namespace {

using test::makeNode;
using ExportEntryTest = test::TablesTest;

NodeRecord node(const NodeAddress& address, uint8_t capability, uint8_t useAka = 0) {
  NodeRecord n = makeNode(address);
  n.capability = capability;
  n.useAka = useAka;
  return n;
}

TEST_F(ExportEntryTest, SetUpChoosesTheAkaAndTheFakenetForm) {
  // AKA 0 2:250/1 with fakenet 31000; AKA 1 2:251/1 without one; AKA 2 is
  // a point of 2:250/1; AKA 5 is undefined.
  config().akaList[0].fakeNet = 31000;
  config().akaList[1].address = {2, 251, 1, 0};
  config().akaList[2].address = {2, 250, 1, 9};
  writeNodes({
      node({2, 250, 1, 7}, kCapabilityType2Plus),
      node({2, 250, 1, 8}, kCapabilityStoneAge),
      node({2, 251, 1, 3}, kCapabilityStoneAge, 2),
      node({2, 250, 5, 0}, kCapabilityStoneAge, 3),
      node({2, 250, 6, 0}, kCapabilityType2Plus, 6),
      node({2, 251, 7, 0}, kCapabilityType2Plus),
      node({2, 252, 1, 2}, kCapabilityStoneAge),
  });
  loadNodeTable(tables());
  // Drops any text left from loading the node table, so each case sees only its own warning.
  console.take();

  struct Case {
    const char* name;
    NodeAddress address;
    uint16_t originAka;
    uint16_t aka;
    NodeAddress ownAddress;
    NodeAddress packetAddress;
    uint16_t fakenetUsed;
    std::string warning;
  };
  // For example, the Stone Age point 2:250/1.8 of the main address is packed as 2:31000/8 with
  // fakenet 31000, and a Stone Age node reached from own point AKA 2 (2:250/1.9) is sent from
  // 2:31000/9.
  const Case cases[] = {
      {"Type 2+ point keeps its address",
       {2, 250, 1, 7},
       0,
       0,
       {2, 250, 1, 0},
       {2, 250, 1, 7},
       0,
       ""},
      {"Stone Age point of the main address",
       {2, 250, 1, 8},
       0,
       0,
       {2, 250, 1, 0},
       {2, 31000, 8, 0},
       1,
       ""},
      {"Stone Age point of an AKA without fakenet",
       {2, 251, 1, 3},
       0,
       1,
       {2, 251, 1, 0},
       {2, 251, 1, 3},
       0,
       "Warning: Fakenet not defined but required for AKA 1\n"},
      {"Stone Age node seen from an own point",
       {2, 250, 5, 0},
       0,
       2,
       {2, 31000, 9, 0},
       {2, 250, 5, 0},
       0,
       ""},
      {"Use AKA undefined: the area's AKA",
       {2, 250, 6, 0},
       1,
       1,
       {2, 251, 1, 0},
       {2, 250, 6, 0},
       0,
       ""},
      {"no origin AKA: selectAka",
       {2, 251, 7, 0},
       kOriginAkaNone,
       1,
       {2, 251, 1, 0},
       {2, 251, 7, 0},
       0,
       ""},
      {"Stone Age point of another system, main AKA",
       {2, 252, 1, 2},
       0,
       0,
       {2, 250, 1, 0},
       {2, 252, 1, 2},
       0,
       "Warning: Fakenet not defined but required for the main node number\n"},
      {"unknown node",
       {2, 250, 9, 0},
       0,
       0,
       {2, 250, 1, 0},
       {2, 250, 9, 0},
       0,
       "Warning: Node 2:250/9 is not defined in the node manager\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int warnings = 0;
    const ExportEntry entry = setUpExportEntry(tables(), c.address, c.originAka, warnings);
    EXPECT_EQ(entry.address, c.address);
    EXPECT_EQ(entry.areaOriginAka, c.originAka);
    EXPECT_EQ(entry.aka, c.aka);
    EXPECT_EQ(formatAddressFull(entry.ownAddress), formatAddressFull(c.ownAddress));
    EXPECT_EQ(formatAddressFull(entry.packetAddress), formatAddressFull(c.packetAddress));
    EXPECT_EQ(entry.fakenetUsed, c.fakenetUsed);
    EXPECT_EQ(console.take(), c.warning);
    EXPECT_EQ(warnings, c.warning.empty() ? 0 : 1);
    // Only the unknown node falls back to the default node record.
    EXPECT_EQ(isDefaultNode(tables(), *entry.node), std::string(c.name) == "unknown node");
  }
}

TEST_F(ExportEntryTest, EntriesAreFoundByAddressAndOriginAkaAndStopAtTheLimit) {
  loadNodeTable(tables());
  int warnings = 0;
  for (uint16_t i = 0; i < kExportEntryLimit; ++i) {
    // Each add returns the new entry's index; origin AKAs alternate 0 and 1, so the finds below
    // show that both address and AKA must match.
    ASSERT_EQ(addExportEntry(tables(), {2, 260, i, 0}, i % 2, warnings), i);
  }
  const ExportEntry* first = &tables().exportEntries[0];
  // One past the limit returns -1 and adds nothing.
  EXPECT_EQ(addExportEntry(tables(), {2, 261, 1, 0}, 0, warnings), -1);
  EXPECT_EQ(tables().exportEntries.size(), static_cast<size_t>(kExportEntryLimit));
  EXPECT_EQ(first, &tables().exportEntries[0]);  // entries never move
  EXPECT_EQ(findExportEntry(tables(), {2, 260, 7, 0}, 1), 7);
  EXPECT_EQ(findExportEntry(tables(), {2, 260, 7, 0}, 0), -1);
  EXPECT_EQ(findExportEntry(tables(), {2, 261, 1, 0}, 0), -1);
  // Each added address that is missing from the node table warns once.
  EXPECT_EQ(warnings, kExportEntryLimit);  // none of them is in the node table
}

}  // namespace
}  // namespace norva
