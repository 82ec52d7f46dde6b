/*
 * Tests collectSeenByLinks, which lists an area's linked export entries except the one passed as
 * the sender, with the address each link gets in packets. It also tests seenByArea, which gathers
 * an area's SEEN-BY settings. One set of tables holds a point with a fakenet, a write-only link,
 * an origin AKA and extra SEEN-BY AKAs.
 */
#include "mailproc/forward/seenby_links.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/tables_test.h"

namespace norva {
namespace {

using test::makeArea;
using test::makeNode;
using SeenByLinksTest = test::TablesTest;

TEST_F(SeenByLinksTest, TheLinkedEntriesButTheSender) {
  config().mailOptions |= kMailNoPointInPath;
  config().akaList[1].address = {1, 100, 5, 0};
  NodeRecord stoneAge = makeNode({2, 250, 1, 4});
  stoneAge.capability = kCapabilityStoneAge;
  // The stone-age point 2:250/1.4 is addressed through fakenet 31000, giving 2:31000/4.0.
  config().akaList[0].fakeNet = 31000;
  writeNodes(
      {stoneAge, makeNode({2, 250, 2, 0}), makeNode({2, 250, 3, 0}), makeNode({2, 250, 6, 0})});
  AreaRecord other = makeArea("OTHER", {{2, 250, 6, 0}});
  AreaRecord area = makeArea("AREA", {{2, 250, 1, 4}, {2, 250, 2, 0}, {2, 250, 3, 0}});
  area.exports[2].flags = kExportWriteOnly;
  area.originAka = 1;
  area.options |= kAreaUseSeenBy;
  area.alsoSeenBy = 0x4;
  writeAreas({area, other});
  load();

  std::vector<SeenByLink> links;
  std::vector<uint16_t> entries;
  // Passing 1 as the sender leaves out entry 1 (2:250/2). Entry 2 is kept although its link is
  // write-only.
  collectSeenByLinks(tables(), 0, 1, links, entries);
  EXPECT_EQ(entries, (std::vector<uint16_t>{0, 2}));
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].packetAddress, (NodeAddress{2, 31000, 4, 0}));
  EXPECT_TRUE(links[0].fakenetUsed);
  EXPECT_EQ(links[1].packetAddress, (NodeAddress{2, 250, 3, 0}));
  EXPECT_FALSE(links[1].fakenetUsed);
  // With -1 no entry is left out; OTHER's one link is export entry 3.
  collectSeenByLinks(tables(), 1, -1, links, entries);
  EXPECT_EQ(entries, (std::vector<uint16_t>{3}));

  const SeenByArea seenBy = seenByArea(tables(), 0);
  EXPECT_EQ(seenBy.originAka, 1);
  EXPECT_EQ(seenBy.seenByAkas, 0x4u);
  EXPECT_TRUE(seenBy.useSeenBy);
  // noPointInPath follows kMailNoPointInPath from mailOptions; useSeenBy follows the area's
  // kAreaUseSeenBy.
  EXPECT_TRUE(seenBy.noPointInPath);
  EXPECT_FALSE(seenByArea(tables(), 1).useSeenBy);
}

}  // namespace
}  // namespace norva
