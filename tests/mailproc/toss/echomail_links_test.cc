/*
 * Tests how echomail senders are checked against an area's export links. checkSender matches the
 * packet origin to an export entry and returns both a verdict and the entry it matched.
 * findSenderEntry only locates that entry. securityViolationKludge and insertBadMessageKludges
 * build the NORVA lines that are added to a rejected message. Each case reloads the tables through
 * setUp, so that link values changed with setExportMapValue do not carry over into the next case.
 */
#include "mailproc/toss/echomail_links.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/text_lines.h"
#include "tests/support/tables_test.h"
#include "tests/support/message_builder.h"

namespace norva {
namespace {

// Area 0 "ECHO" is linked to 2:250/10, 2:250/20 and 2:250/30 (in this order,
// export entries 0, 1, 2); the test sets their link values and levels.
class TossEchomailTest : public test::TablesTest {
 protected:
  // Rewrites the node and area files and reloads them, so a fresh table replaces the previous
  // case's. Only 2:250/10 gets nodeWriteLevel; the other two links keep the makeNode default.
  void setUp(uint16_t areaOptions, uint16_t areaWriteLevel, uint16_t nodeWriteLevel) {
    AreaRecord area = test::makeArea("ECHO", {kTen, kTwenty, kThirty});
    area.options |= areaOptions;
    area.writeLevel = areaWriteLevel;
    NodeRecord ten = test::makeNode(kTen);
    ten.writeLevel = nodeWriteLevel;
    writeNodes({ten, test::makeNode(kTwenty), test::makeNode(kThirty)});
    writeAreas({area});
    load();
    ASSERT_EQ(tables().exportEntries.size(), 3u);
    ASSERT_EQ(tables().areas[0].exportCount, 3);
  }

  static constexpr NodeAddress kTen{2, 250, 10, 0};
  static constexpr NodeAddress kTwenty{2, 250, 20, 0};
  static constexpr NodeAddress kThirty{2, 250, 30, 0};
};

TEST_F(TossEchomailTest, SenderCheck) {
  struct Case {
    const char* name;
    uint8_t link;  // link value of 2:250/10
    uint16_t areaOptions;
    uint16_t areaLevel;
    uint16_t nodeLevel;
    NodeAddress origin;
    SenderCheck::Kind kind;
    int sendEntry;
  };
  // Net, node and point must match while the zone is ignored, so 1:250/10 still finds entry 0. A
  // read-only link never counts as a sender entry, and only the area's "Security" option turns a
  // failed match into kNotConnected. A write-level check applies even without the security option:
  // level 4 fails against 5, while 5 against 5 passes.
  const Case cases[] = {
      {"linked both ways", kLinkedBoth, kAreaSecurity, 0, 0, kTen, SenderCheck::kAllowed, 0},
      {"write only", kLinkedWriteOnly, kAreaSecurity, 0, 0, kTen, SenderCheck::kAllowed, 0},
      {"zone not compared",
       kLinkedBoth,
       kAreaSecurity,
       0,
       0,
       {1, 250, 10, 0},
       SenderCheck::kAllowed,
       0},
      {"read only, security", kLinkedReadOnly, kAreaSecurity, 0, 0, kTen,
       SenderCheck::kNotConnected, -1},
      {"read only, no security", kLinkedReadOnly, 0, 0, 0, kTen, SenderCheck::kAllowed, -1},
      {"unlinked, security",
       kLinkedBoth,
       kAreaSecurity,
       0,
       0,
       {2, 250, 99, 0},
       SenderCheck::kNotConnected,
       -1},
      {"point of a link",
       kLinkedBoth,
       kAreaSecurity,
       0,
       0,
       {2, 250, 10, 1},
       SenderCheck::kNotConnected,
       -1},
      {"unlinked, no security", kLinkedBoth, 0, 0, 0, {2, 250, 99, 0}, SenderCheck::kAllowed, -1},
      {"level below", kLinkedBoth, 0, 5, 4, kTen, SenderCheck::kNoWriteAccess, 0},
      {"level equal", kLinkedBoth, 0, 5, 5, kTen, SenderCheck::kAllowed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUp(c.areaOptions, c.areaLevel, c.nodeLevel);
    // This is applied after loading, so it overrides whatever link value the loader gave entry 0.
    setExportMapValue(tables(), 0, 0, c.link);
    const SenderCheck check = checkSender(session(), 0, c.origin);
    EXPECT_EQ(check.kind, c.kind);
    EXPECT_EQ(check.sendEntry, c.sendEntry);
  }
}

TEST_F(TossEchomailTest, ViolationKludges) {
  // Area level 5 against node level 4 gives kNoWriteAccess, even though the zone-1 origin still
  // matches entry 0.
  setUp(kAreaSecurity, 5, 4);
  SenderCheck check = checkSender(session(), 0, {1, 250, 10, 0});
  ASSERT_EQ(check.kind, SenderCheck::kNoWriteAccess);
  // The entry's address, not the packet's origin.
  EXPECT_EQ(securityViolationKludge(session(), check, {1, 250, 10, 0}),
            "\x01NORVA BAD: 2:250/10 has no write access to area\r");
  // With no matching entry, the kludge quotes the origin it was given.
  check = checkSender(session(), 0, {2, 250, 99, 0});
  EXPECT_EQ(securityViolationKludge(session(), check, {2, 250, 99, 0}),
            "\x01NORVA BAD: 2:250/99 is not connected to this area\r");
}

// Unlike checkSender, this lookup accepts a read-only link, and it also ignores the zone (3:250/30
// finds entry 2). Only kNotLinked hides an entry.
TEST_F(TossEchomailTest, SenderEntryTakesAnyLinkValue) {
  setUp(0, 0, 0);
  setExportMapValue(tables(), 0, 1, kLinkedReadOnly);
  EXPECT_EQ(findSenderEntry(session(), 0, {2, 250, 20, 0}), 1);
  EXPECT_EQ(findSenderEntry(session(), 0, {3, 250, 30, 0}), 2);
  EXPECT_EQ(findSenderEntry(session(), 0, {2, 250, 99, 0}), -1);
  setExportMapValue(tables(), 0, 2, kNotLinked);
  EXPECT_EQ(findSenderEntry(session(), 0, kThirty), -1);
}

TEST(TossMessageText, BadMessageGetsSourceThenDestination) {
  auto message = test::messageRecord({.text = "AREA:X\rBody\r"});
  // Both lines go directly after the AREA line, source before destination, and the body follows
  // them unchanged.
  insertBadMessageKludges(*message, {2, 250, 10, 0}, {2, 250, 1, 0});
  EXPECT_EQ(textView(message->text),
            "AREA:X\r\x01NORVA SRC: 2:250/10\r\x01NORVA DEST: 2:250/1\rBody\r");
}

}  // namespace
}  // namespace norva
