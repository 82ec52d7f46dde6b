/*
 * Checks the texts the area manager sends a downlink: the grouped LIST of available areas, the
 * lists of connected and unlinked areas, and the list of areas that uplinks offer. Each test
 * builds area records with the shared area() helper, a node in groups A and B, and a config that
 * describes group A only. It then compares whole AnswerPage subjects and texts, with "\r" ending
 * every line. The expected texts fix the column widths, the one-letter marks, the closing
 * explanations and count, where pages split, and how entries from an uplink's file are cleaned.
 */
#include "mailproc/areamgr/listings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/le.h"
#include "tests/support/area_links.h"

namespace norva {
namespace {

using namespace areamgrtest;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// kNode is the downlink under test; kBefore and kAfter are other links whose addresses sort below
// and above it.
constexpr NodeAddress kNode{2, 250, 9, 0};
constexpr NodeAddress kBefore{2, 250, 5, 0};
constexpr NodeAddress kAfter{2, 250, 20, 0};

// Flags of an active area without kFix: the node cannot connect or disconnect such an area itself,
// which the LIST shows as "+" when linked and "-" when not.
constexpr uint16_t kNoFix = kAreaActive;

// A node of groups A and B; every kind of link and area the listings tell
// apart, in an area file order that is not the group order.
std::vector<AreaRecord> fixtureAreas() {
  // Not listed for the node: LOCAL.ONLY (local), PASSIVE (not active), OTHER.GROUP (group C,
  // unlinked). FOREIGN.LINKED is outside the node's groups but linked, so it appears under group
  // C. Tags of 27 and 29 characters overflow the 26-wide tag column, and two descriptions are
  // empty.
  return {
      area("ZED.CHAT", kGroupB, kFix, "Zed chat", {{kNode}}),
      area("ALPHA", kGroupA, kFix, "Alpha talk", {{kBefore}, {kAfter}}),
      area("BETA.RO", kGroupA, kFix, "Read only here",
           {{kBefore}, {kNode, kExportReadOnly}, {kAfter}}),
      area("GAMMA.WO", kGroupA, kNoFix, "Write only here", {{kNode, kExportWriteOnly}}),
      area("DELTA.LOCK", kGroupB, kFix, "Locked out", {{kBefore}, {kNode, kExportLocked}}),
      area("EPS.FIXED", kGroupA, kNoFix, "Fixed link", {{kNode}, {kAfter}}),
      area("LOCAL.ONLY", kGroupA, kFix | kAreaLocal, "Local", {{kNode}}),
      area("PASSIVE", kGroupA, kAreaAreaFix, "Off", {{kNode}}),
      area("OTHER.GROUP", kGroupC, kFix, "Not for you"),
      area("FOREIGN.LINKED", kGroupC, kFix, "Linked outside groups", {{kNode}}),
      area("A.VERY.LONG.AREA.TAG.NAME.X", kGroupA, kNoFix, "Long and linked", {{kNode}}),
      area("NOFIX", kGroupA, kNoFix, ""),
      area("UNLINKED.VERY.LONG.AREA.TAG.Z", kGroupB, kFix, "Far away"),
      area("MULTI", kGroupA | kGroupB, kFix, "Two groups"),
      area("A.LONG.TAG.WITHOUT.COMMENT.X", kGroupA, kFix, ""),
  };
}

// Only the node address, its groups and the sysop name are set; everything else keeps NodeRecord's
// defaults.
NodeRecord fixtureNode() {
  NodeRecord node;
  node.node = kNode;
  node.groups = kGroupA | kGroupB;
  setFieldText(node.sysOpName, "Downlink Sysop");
  return node;
}

// Only groupDescr[0] is set, so group A is headed "General echoes" while groups B and C fall back
// to "Group B" and "Group C".
Config fixtureConfig() {
  Config config{};
  setFieldText(config.groupDescr[0], "General echoes");
  return config;
}

// Areas come in group order, and each keeps its file order within a group. MULTI, in groups A and
// B, is listed once, under A. The tag is padded to 26 columns after a mark and a space. A
// 27-character tag with a description pushes the description to the next line at column 28, while
// a 28-character tag with no description is followed by two spaces. The count of 7 of 12 includes
// DELTA.LOCK: its locked link counts as connected but shows no mark, because the area has AreaFix.
TEST(AreaListTest, GroupOrderMarksExplanationsAndCount) {
  std::vector<AreaRecord> areas = fixtureAreas();
  std::vector<AnswerPage> pages = buildAreaList(fixtureNode(), fixtureConfig(), areas);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].subject, "Available areas");
  EXPECT_EQ(pages[0].text,
            "Available areas for 2:250/9:\r"
            "\r"
            "General echoes\r"
            "\r"
            "  ALPHA                     Alpha talk\r"
            "R BETA.RO                   Read only here\r"
            "W GAMMA.WO                  Write only here\r"
            "+ EPS.FIXED                 Fixed link\r"
            "+ A.VERY.LONG.AREA.TAG.NAME.X\r"
            "                            Long and linked\r"
            "- NOFIX                     \r"
            "  MULTI                     Two groups\r"
            "  A.LONG.TAG.WITHOUT.COMMENT.X  \r"
            "\r"
            "Group B\r"
            "\r"
            "* ZED.CHAT                  Zed chat\r"
            "  DELTA.LOCK                Locked out\r"
            "  UNLINKED.VERY.LONG.AREA.TAG.Z\r"
            "                            Far away\r"
            "\r"
            "Group C\r"
            "\r"
            "* FOREIGN.LINKED            Linked outside groups\r"
            "\r"
            "* indicates that you are connected to this area.\r"
            "+ indicates that you are connected, but cannot disconnect this area yourself.\r"
            "- indicates that you are not connected and cannot connect this area yourself.\r"
            "R indicates that you are read-only connected and cannot disconnect this area "
            "yourself.\r"
            "W indicates that you are write-only connected and cannot connect this area "
            "yourself.\r"
            "You are connected to 7 of 12 available areas.\r");
}

// Only the explanations of the marks shown, and the singular for one area.
TEST(AreaListTest, ExplanationsOnlyForMarksUsed) {
  // name labels the case, and closing is the exact tail each single-area list must end with: the
  // explanation lines and the count line.
  struct Case {
    const char* name;
    AreaRecord area;
    std::string closing;
  };
  // With one area the count line uses the singular "area". A locked link in an area without
  // AreaFix is counted as connected, yet it is marked "-". When a link carries both flags, the
  // write-only mark W is shown.
  const Case cases[] = {
      {"not connected, AreaFix: no explanation", area("ONE", kGroupA, kFix, "c"),
       "\rYou are connected to 0 of 1 available area.\r"},
      {"connected", area("ONE", kGroupA, kFix, "c", {{kNode}}),
       "\r* indicates that you are connected to this area.\r"
       "You are connected to 1 of 1 available area.\r"},
      {"locked without AreaFix", area("ONE", kGroupA, kNoFix, "c", {{kNode, kExportLocked}}),
       "\r- indicates that you are not connected and cannot connect this area yourself.\r"
       "You are connected to 1 of 1 available area.\r"},
      {"write-only wins over read-only",
       area("ONE", kGroupA, kFix, "c", {{kNode, kExportReadOnly | kExportWriteOnly}}),
       "\rW indicates that you are write-only connected and cannot connect this area "
       "yourself.\rYou are connected to 1 of 1 available area.\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AreaRecord> areas{c.area};
    std::vector<AnswerPage> pages = buildAreaList(fixtureNode(), fixtureConfig(), areas);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_GE(pages[0].text.size(), c.closing.size());
    // Only the tail is compared, so the header and the area line do not matter here.
    EXPECT_EQ(pages[0].text.substr(pages[0].text.size() - c.closing.size()), c.closing);
  }
}

// A long LIST goes on in the next message: the group titles do not count,
// the closing texts come at the end of the last message only.
TEST(AreaListTest, ContinuedListKeepsGroupsAndClosing) {
  // 129 group A areas fill more than one page. The single linked group B area makes the closing
  // show a "*" explanation and 1 of 130.
  std::vector<AreaRecord> areas;
  for (int i = 0; i < 129; ++i) {
    areas.push_back(area(("A." + std::to_string(1000 + i)).c_str(), kGroupA, kFix, "c"));
  }
  areas.push_back(area("B.ONE", kGroupB, kFix, "c", {{kNode}}));
  std::vector<AnswerPage> pages = buildAreaList(fixtureNode(), fixtureConfig(), areas);
  // Page one holds 128 area lines, A.1000 to A.1127; the blank lines and the group title do not
  // count toward that limit. A.1128 and the whole of group B go to page two, which alone carries
  // the explanations and the count.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].subject, "Available areas (continued)");
  EXPECT_TRUE(
      pages[0].text.ends_with("  A.1127                    c\r"
                              "\r*** Listing is continued in the next message ***\r"));
  EXPECT_EQ(pages[1].text,
            "*** Following list is a continuation of the previous message ***\r\r"
            "  A.1128                    c\r"
            "\r"
            "Group B\r"
            "\r"
            "* B.ONE                     c\r"
            "\r"
            "* indicates that you are connected to this area.\r"
            "You are connected to 1 of 130 available areas.\r");
}

// A group C area the node is not linked to and a local area are not available, so the body becomes
// one message with no count or explanation lines.
TEST(AreaListTest, NoAreaAvailable) {
  std::vector<AreaRecord> areas{area("OTHER", kGroupC, kFix, "x"),
                                area("LOCAL", kGroupA, kFix | kAreaLocal, "x", {{kNode}})};
  std::vector<AnswerPage> pages = buildAreaList(fixtureNode(), fixtureConfig(), areas);
  EXPECT_THAT(pages, ElementsAre(AnswerPage{"Available areas",
                                            "Available areas for 2:250/9:\r"
                                            "\r=== There are no areas available to you ===\r"}));
}

// Linked areas are listed in file order, across all groups, including FOREIGN.LINKED. A locked
// link (DELTA.LOCK), a local area and a passive area are left out. There is no mark column, so
// tags are padded to 26 and the description starts at column 26. A read-only or write-only link
// gets an extra line at that column.
TEST(ConnectedListTest, FileOrderAccessLinesAndNoLockedLink) {
  std::vector<AreaRecord> areas = fixtureAreas();
  std::vector<AnswerPage> pages = buildConnectedList(fixtureNode(), areas);
  EXPECT_THAT(pages, ElementsAre(AnswerPage{"Active areas for 2:250/9",
                                            "You are active for the following areas:\r"
                                            "\r"
                                            "ZED.CHAT                  Zed chat\r"
                                            "BETA.RO                   Read only here\r"
                                            "                          The area is ReadOnly\r"
                                            "GAMMA.WO                  Write only here\r"
                                            "                          The area is WriteOnly\r"
                                            "EPS.FIXED                 Fixed link\r"
                                            "FOREIGN.LINKED            Linked outside groups\r"
                                            "A.VERY.LONG.AREA.TAG.NAME.X\r"
                                            "                          Long and linked\r"}));
}

// Only unlinked areas that have AreaFix and belong to one of the node's groups are listed: NOFIX
// lacks AreaFix, OTHER.GROUP is in group C, and DELTA.LOCK is linked.
TEST(UnlinkedListTest, AreaFixAreasOfTheNodesGroupsOnly) {
  std::vector<AreaRecord> areas = fixtureAreas();
  std::vector<AnswerPage> pages = buildUnlinkedList(fixtureNode(), areas);
  EXPECT_THAT(pages, ElementsAre(AnswerPage{"Unlinked areas for 2:250/9",
                                            "You are not active for the following areas:\r"
                                            "\r"
                                            "ALPHA                     Alpha talk\r"
                                            "UNLINKED.VERY.LONG.AREA.TAG.Z\r"
                                            "                          Far away\r"
                                            "MULTI                     Two groups\r"
                                            "A.LONG.TAG.WITHOUT.COMMENT.X  \r"}));
}

// An area whose only link to the node is locked gives an empty connected list. An area the node is
// linked to gives an empty unlinked list. Each list then ends in a sentence saying why it is
// empty.
TEST(ConnectedListTest, EmptyListsSayWhy) {
  std::vector<AreaRecord> none{area("LOCK", kGroupA, kFix, "x", {{kNode, kExportLocked}})};
  EXPECT_THAT(buildConnectedList(fixtureNode(), none),
              ElementsAre(AnswerPage{"Active areas for 2:250/9",
                                     "You are active for the following areas:\r\r"
                                     "\r--- You are not active for any areas ---\r"}));
  std::vector<AreaRecord> all{area("ONE", kGroupA, kFix, "x", {{kNode}})};
  EXPECT_THAT(buildUnlinkedList(fixtureNode(), all),
              ElementsAre(AnswerPage{"Unlinked areas for 2:250/9",
                                     "You are not active for the following areas:\r\r"
                                     "\r--- You are active for all areas ---\r"}));
}

// Uplink 0 shares no group with the node, so its offer stays hidden. Uplink 3 shares group B. Its
// "alpha" matches the known area ALPHA despite the case difference and is dropped. Long tags
// follow the same layout as the LIST.
TEST(UplinkAreaListTest, OffersOfUplinksSharingAGroupWithoutKnownTags) {
  Config config = fixtureConfig();
  config.uplinks[0].address = {2, 250, 100, 0};
  config.uplinks[0].groups = kGroupC;  // no group of the node
  config.uplinks[3].address = {2, 250, 103, 0};
  config.uplinks[3].groups = kGroupB;
  std::vector<AreaRecord> areas = fixtureAreas();
  std::vector<UplinkOffer> offers{
      {0, {{"HIDDEN", "Offered to group C only"}}},
      {3,
       {{"alpha", "Known here, other case"},
        {"NEW.ECHO", "A new echo"},
        {"NEW.BUT.WITH.A.VERY.LONG.TAG", "Long"},
        {"NEW.BUT.WITH.A.VERY.LONG.TAG.NODESC", ""}}},
  };
  std::vector<AnswerPage> pages = buildUplinkAreaList(fixtureNode(), config, areas, offers);
  EXPECT_THAT(pages, ElementsAre(AnswerPage{"Areas available from uplinks",
                                            "Available areas from uplinks for 2:250/9:\r\r"
                                            "  NEW.ECHO                  A new echo\r"
                                            "  NEW.BUT.WITH.A.VERY.LONG.TAG\r"
                                            "                            Long\r"
                                            "  NEW.BUT.WITH.A.VERY.LONG.TAG.NODESC  \r"}));

  // Nothing new to offer: no message at all.
  offers[1].areas = {{"zed.chat", "known"}};
  // When every offered tag is already a known area, the result is an empty vector rather than a
  // page.
  EXPECT_THAT(buildUplinkAreaList(fixtureNode(), config, areas, offers), IsEmpty());
}

// The uplink's list is another system's file: its entries cannot make a
// line wider than the listing or a line the budget does not count.
TEST(UplinkAreaListTest, HostileEntriesKeepTheListingsForm) {
  // No areas are known here ({}), so every entry that passes the checks is offered. Entries with a
  // 51-character tag, a carriage return in the tag or an empty tag are dropped whole. A
  // 50-character tag fills its own line, and its 200-character description is cut to 50 characters
  // on the next line at column 28. Control characters in a description become spaces.
  Config config = fixtureConfig();
  config.uplinks[0].address = {2, 250, 100, 0};
  config.uplinks[0].groups = kGroupA;
  const std::string tag50(50, 'T');
  std::vector<UplinkOffer> offers{{0,
                                   {{tag50 + "X", "tag too long"},
                                    {"TWO\rLINES", "control character in the tag"},
                                    {"", "empty tag"},
                                    {tag50, std::string(200, 'd')},
                                    {"CTRL", "a\rb\001c\177"}}}};
  std::vector<AnswerPage> pages = buildUplinkAreaList(fixtureNode(), config, {}, offers);
  EXPECT_THAT(
      pages, ElementsAre(AnswerPage{"Areas available from uplinks",
                                    "Available areas from uplinks for 2:250/9:\r\r"
                                    "  " +
                                        tag50 + "\r" + std::string(28, ' ') + std::string(50, 'd') +
                                        "\r"
                                        "  CTRL                      a b c \r"}));
}

}  // namespace
}  // namespace norva
