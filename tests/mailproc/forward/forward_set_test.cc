/*
 * Tests forwardSet, which returns, for an area and a sender, how many links receive a message and
 * a map of the links. The map holds two bits per export entry, entry e at bit e*2, and the
 * sender's entries are set to kNotLinked. The area's own export map is left as it was. linkEcho
 * gives the area three links and checks the loaded entry count before each test uses it.
 */
#include "mailproc/forward/forward_set.h"

#include <gtest/gtest.h>

#include "tests/support/tables_test.h"

namespace norva {
namespace {

class ForwardSetTest : public test::TablesTest {
 protected:
  // Area 0 "ECHO" linked to 2:250/10, 2:250/20 and 2:250/30 (export
  // entries 0, 1, 2).
  void linkEcho() {
    writeNodes({test::makeNode(kTen), test::makeNode(kTwenty), test::makeNode(kThirty)});
    writeAreas({test::makeArea("ECHO", {kTen, kTwenty, kThirty})});
    load();
    ASSERT_EQ(tables().exportEntries.size(), 3u);
    // ECHO must have all three entries as exports before any sender is removed.
    ASSERT_EQ(tables().areas[0].exportCount, 3);
  }

  static constexpr NodeAddress kTen{2, 250, 10, 0};
  static constexpr NodeAddress kTwenty{2, 250, 20, 0};
  static constexpr NodeAddress kThirty{2, 250, 30, 0};
};

TEST_F(ForwardSetTest, SenderNeverGetsTheMessageBack) {
  linkEcho();
  // The sender is in zone 1, yet 2:250/20 (entry 1) still leaves the set. Map bits 2–3 are zero,
  // and entries 0 and 2 stay kLinkedBoth at shifts 0 and 4.
  ForwardSet set = forwardSet(tables(), 0, {1, 250, 20, 0});
  EXPECT_EQ(set.receivers, 2);
  EXPECT_EQ(set.map[0], (kLinkedBoth << 0) | (kLinkedBoth << 4));
  // The area's own map is unchanged.
  EXPECT_EQ(exportMapValue(tables(), 0, 1), kLinkedBoth);

  // An address not linked to the area removes nobody: all three receive.
  set = forwardSet(tables(), 0, {2, 250, 99, 0});
  EXPECT_EQ(set.receivers, 3);
}

TEST_F(ForwardSetTest, SenderLinkedUnderTwoAkasLosesBoth) {
  // The same system linked through two origin AKAs: two export entries.
  AreaRecord first = test::makeArea("A.ECHO", {kTen, kTwenty});
  AreaRecord second = test::makeArea("B.ECHO", {kTen});
  // With originAka 1 at 2:250/2, B.ECHO's link to 2:250/10 becomes a second export entry for the
  // same system, giving three entries in all.
  second.originAka = 1;
  config().akaList[1].address = {2, 250, 2, 0};
  // The edited config is copied into run() so that load() builds the tables from it.
  run().config = config();
  writeNodes({test::makeNode(kTen), test::makeNode(kTwenty)});
  writeAreas({first, second});
  load();
  ASSERT_EQ(tables().exportEntries.size(), 3u);
  // Link the second entry of 2:250/10 into the first area too.
  int other = -1;
  // The entry linked in area 1 is 2:250/10's second entry.
  for (size_t e = 0; e < 3; ++e) {
    if (exportMapValue(tables(), 1, e) != kNotLinked) other = static_cast<int>(e);
  }
  ASSERT_GE(other, 0);
  // That entry is linked into A.ECHO by hand, and exportCount is raised to match.
  setExportMapValue(tables(), 0, static_cast<size_t>(other), kLinkedBoth);
  tables().areas[0].exportCount = 3;

  // Both entries of 2:250/10 drop, leaving only 2:250/20's.
  const ForwardSet set = forwardSet(tables(), 0, kTen);
  EXPECT_EQ(set.receivers, 1);
  for (size_t e = 0; e < 3; ++e) {
    // sameSender picks out 2:250/20's entry, so the check does not depend on entry order.
    const bool isTwenty = sameSender(tables().exportEntries[e].address, kTwenty);
    EXPECT_EQ((set.map[0] >> (e * 2)) & 3, isTwenty ? kLinkedBoth : kNotLinked) << e;
  }
}

}  // namespace
}  // namespace norva
