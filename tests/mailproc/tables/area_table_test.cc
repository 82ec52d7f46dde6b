/*
 * Tests how the area table is loaded from NORVA.AR and the node file. It covers export entries and
 * the per-area export map built from link flags, SEEN-BY AKA masks, the clamps on copied fields,
 * shared origin lines, lookups by tag and former tag, and warnings for links that can't be used.
 * It also covers the user and netmail-board helpers, and the fatal errors that end the run, which
 * are run in a death-test child. One test checks that TableBuilder, which fills tables in memory,
 * yields the same tables as loading the same records from files.
 */
#include "mailproc/tables/area_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/le.h"
#include "mailproc/tables/area_lookup.h"
#include "tests/support/table_builder.h"
#include "tests/support/tables_test.h"

namespace norva {
namespace {

using test::makeArea;
using test::makeNode;
using ::testing::HasSubstr;
using AreaTableTest = test::TablesTest;

// Addresses of the export entries in table order, used to compare which links made an entry.
std::vector<NodeAddress> entryAddresses(const MailTables& tables) {
  std::vector<NodeAddress> addresses;
  for (const ExportEntry& entry : tables.exportEntries) addresses.push_back(entry.address);
  return addresses;
}

TEST_F(AreaTableTest, ExportMapFollowsTheLinkFlags) {
  AreaRecord area = makeArea("FLAGS", {{2, 250, 2, 0},
                                       {2, 250, 3, 0},
                                       {2, 250, 4, 0},
                                       {2, 250, 5, 0},
                                       {2, 250, 6, 0},
                                       {2, 250, 7, 0}});
  area.exports[1].flags = kExportReadOnly;
  area.exports[2].flags = kExportWriteOnly;
  area.exports[3].flags = kExportLocked;
  area.exports[4].flags = kExportReadOnly | kExportWriteOnly;
  area.exports[5].flags = kExportLocked | kExportReadOnly;
  writeAreas({area});
  load();

  // A locked link makes no entry; one with both directions barred makes an
  // entry but no link.
  const std::vector<NodeAddress> expected = {
      {2, 250, 2, 0}, {2, 250, 3, 0}, {2, 250, 4, 0}, {2, 250, 6, 0}};
  // The locked 2:250/5 and 2:250/7 made no entry, so map column 3 is the entry of 2:250/6, whose
  // both directions are barred.
  EXPECT_EQ(entryAddresses(tables()), expected);
  const MailTables& t = tables();
  EXPECT_EQ(exportMapValue(t, 0, 0), kLinkedBoth);
  EXPECT_EQ(exportMapValue(t, 0, 1), kLinkedReadOnly);
  EXPECT_EQ(exportMapValue(t, 0, 2), kLinkedWriteOnly);
  EXPECT_EQ(exportMapValue(t, 0, 3), kNotLinked);
  // exportCount counts only the three columns that are actually linked, not the four entries.
  EXPECT_EQ(t.areas[0].exportCount, 3);
  EXPECT_EQ(t.exportMaps.size(), kExportMapSize);
}

TEST_F(AreaTableTest, OneEntryPerSystemAndOriginAka) {
  config().akaList[1].address = {1, 100, 5, 0};
  NodeAddress shared{2, 250, 2, 0};
  AreaRecord a = makeArea("A", {shared, {2, 250, 3, 0}});
  AreaRecord b = makeArea("B", {shared});
  b.originAka = 1;
  AreaRecord c = makeArea("C", {{2, 250, 3, 0}, shared});
  writeAreas({a, b, c});
  load();

  const std::vector<ExportEntry>& entries = tables().exportEntries;
  // A makes entries 0 and 1; B's shared link under origin AKA 1 can't reuse entry 0 and makes
  // entry 2; C adds nothing.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].address, shared);
  EXPECT_EQ(entries[0].areaOriginAka, 0);
  // The own address follows the area's origin AKA: the main address 2:250/1 for AKA 0, and the
  // address set above for AKA 1.
  EXPECT_EQ(entries[0].ownAddress, (NodeAddress{2, 250, 1, 0}));
  EXPECT_EQ(entries[2].address, shared);
  EXPECT_EQ(entries[2].areaOriginAka, 1);
  EXPECT_EQ(entries[2].aka, 1);
  EXPECT_EQ(entries[2].ownAddress, (NodeAddress{1, 100, 5, 0}));
  // Area C reuses the entries that area A made.
  EXPECT_EQ(exportMapValue(tables(), 2, 0), kLinkedBoth);
  EXPECT_EQ(exportMapValue(tables(), 2, 1), kLinkedBoth);
  EXPECT_EQ(exportMapValue(tables(), 2, 2), kNotLinked);
  EXPECT_EQ(exportMapValue(tables(), 1, 2), kLinkedBoth);
  EXPECT_EQ(exportMapValue(tables(), 1, 0), kNotLinked);
}

TEST_F(AreaTableTest, SeenByAkasAddTheUseAkaOfNodesThatReceive) {
  NodeRecord both = makeNode({2, 250, 2, 0});
  both.useAka = 3;  // AKA 2, even though it is not defined
  NodeRecord writeOnly = makeNode({2, 250, 3, 0});
  writeOnly.useAka = 5;
  NodeRecord readOnly = makeNode({2, 250, 4, 0});
  readOnly.useAka = 32;
  NodeRecord outOfRange = makeNode({2, 250, 5, 0});
  outOfRange.useAka = 33;
  writeNodes({both, writeOnly, readOnly, outOfRange});
  AreaRecord area =
      makeArea("SEEN", {{2, 250, 2, 0}, {2, 250, 3, 0}, {2, 250, 4, 0}, {2, 250, 5, 0}});
  area.exports[1].flags = kExportWriteOnly;
  area.exports[2].flags = kExportReadOnly;
  area.alsoSeenBy = 0x00000010;
  writeAreas({area});
  load();
  // 0x80000014 is bits 2, 4 and 31: useAka counts from 1, so useAka 3 sets bit 2 and useAka 32
  // sets bit 31, alsoSeenBy 0x10 gives bit 4, and useAka 33 lies past the 32 bits and adds
  // nothing.
  EXPECT_EQ(tables().areas[0].seenByAkas, 0x80000014u);
}

TEST_F(AreaTableTest, AreaEntryTakesTheRecordWithItsClamps) {
  AreaRecord jam = makeArea("JAM.AREA", {}, 0, "/bases/jamarea");
  jam.writeLevel = 77;
  jam.options = kAreaActive | kAreaRunTimeMark | kAreaUseSeenBy;
  setFieldText(jam.originLine, "Same origin");
  AreaRecord hudson = makeArea("HUDSON", {}, 501);
  setFieldText(hudson.originLine, "Same origin");
  AreaRecord last = makeArea("LAST", {}, 499);
  setFieldText(last.originLine, "Other origin");
  setFieldText(last.comment, "^old.Tag");
  writeAreas({jam, hudson, last});
  // These records give no warning text.
  EXPECT_EQ(load(), "");

  const MailTables& t = tables();
  ASSERT_EQ(t.areas.size(), 3u);
  EXPECT_EQ(fieldText(t.areas[0].tag), "JAM.AREA");
  EXPECT_EQ(fieldText(t.areas[0].jamPath), "/bases/jamarea");
  EXPECT_EQ(t.areas[0].writeLevel, 77);
  EXPECT_EQ(t.areas[0].options, kAreaActive | kAreaUseSeenBy);  // the run-time mark is cleared
  EXPECT_EQ(t.areas[0].tagCrc, crcUpper("JAM.AREA"));
  // A board above 500 is clamped to 500, while 499 is kept.
  EXPECT_EQ(t.areas[1].board, 500);
  EXPECT_EQ(t.areas[2].board, 499);
  EXPECT_EQ(fieldText(t.areas[0].aliasTag), "");
  // A comment starting with ^ gives the former tag, upper-cased and without the ^; an area without
  // one has an empty alias.
  EXPECT_EQ(fieldText(t.areas[2].aliasTag), "OLD.TAG");
  // Equal origin lines are stored once.
  EXPECT_EQ(t.originLines.size(), 2u);
  EXPECT_EQ(t.areas[0].originLine, t.areas[1].originLine);
  EXPECT_EQ(areaOriginLine(t, t.areas[1]), "Same origin");
  EXPECT_EQ(areaOriginLine(t, t.areas[2]), "Other origin");
}

TEST_F(AreaTableTest, FindsAreasByTagAndFormerTagInAnyCase) {
  AreaRecord renamed = makeArea("NEW.NAME");
  setFieldText(renamed.comment, "^Old.Name");
  writeAreas({makeArea("ALPHA"), makeArea("BETA"), makeArea("GAMMA"), makeArea("GAMMA_X"), renamed,
              makeArea("Z"), makeArea("Z_LAST")});
  load();
  struct Case {
    const char* tag;
    int byTag;
    int byAlias;
  };
  // Tags that are prefixes of others (GAMMA, Z) and near misses (ALP, ALPHAS) show that matching
  // is on the whole tag. A former tag is found only by findAreaByAlias, and a current tag only by
  // findAreaByTag.
  const Case cases[] = {
      {"ALPHA", 0, kAreaNotFound},
      {"alpha", 0, kAreaNotFound},
      {"Beta", 1, kAreaNotFound},
      {"gamma", 2, kAreaNotFound},
      {"gamma_x", 3, kAreaNotFound},
      {"z_Last", 6, kAreaNotFound},
      {"z", 5, kAreaNotFound},
      {"ALP", kAreaNotFound, kAreaNotFound},
      {"ALPHAS", kAreaNotFound, kAreaNotFound},
      {"DELTA", kAreaNotFound, kAreaNotFound},
      {"", kAreaNotFound, kAreaNotFound},
      {"old.name", kAreaNotFound, 4},
      {"OLD.NAME", kAreaNotFound, 4},
      {"new.name", 4, kAreaNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(findAreaByTag(tables(), c.tag), c.byTag);
    EXPECT_EQ(findAreaByAlias(tables(), c.tag), c.byAlias);
  }
}

TEST_F(AreaTableTest, EightThousandAreasLoad) {
  std::vector<AreaRecord> areas;
  for (int i = 0; i < 8000; ++i) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "AREA%05d", i);
    areas.push_back(makeArea(tag));
  }
  writeAreas(areas);
  load();
  EXPECT_EQ(tables().areas.size(), 8000u);
  // Lookups at both ends and in the middle of 8000 areas, one of them in lower case; all the areas
  // have the same origin line, which is stored once.
  EXPECT_EQ(findAreaByTag(tables(), "area07999"), 7999);
  EXPECT_EQ(findAreaByTag(tables(), "AREA00000"), 0);
  EXPECT_EQ(findAreaByTag(tables(), "AREA04321"), 4321);
  EXPECT_EQ(tables().originLines.size(), 1u);
}

TEST_F(AreaTableTest, LinksToOwnAkasAndUnknownNodesAreWarnings) {
  config().akaList[3].address = {2, 250, 1, 9};
  writeNodes({makeNode({2, 250, 2, 0})});
  writeAreas({makeArea("LOCAL.LINK", {{2, 250, 1, 0}, {2, 250, 1, 9}, {2, 250, 2, 0}}),
              makeArea("UNKNOWN", {{2, 250, 2, 0}, {2, 250, 8, 0}})});
  const std::string out = load();
  // Each link to an own AKA warns and makes no entry; an unknown node warns but still gets an
  // entry; the warnings end with an empty line.
  EXPECT_EQ(out,
            "Warning: Can't forward area LOCAL.LINK to a local AKA\n"
            "Warning: Can't forward area LOCAL.LINK to a local AKA\n"
            "Warning: Node 2:250/8 is not defined in the node manager\n"
            "\n");
  const std::vector<NodeAddress> expected = {{2, 250, 2, 0}, {2, 250, 8, 0}};
  EXPECT_EQ(entryAddresses(tables()), expected);
  EXPECT_EQ(tables().areas[0].exportCount, 1);
}

TEST_F(AreaTableTest, UsersAndNetmailBoards) {
  setFieldText(config().users[2].name, "John Doe");
  config().akaList[1].address = {2, 250, 1, 5};
  config().akaList[2].address = {1, 100, 5, 0};
  config().netmailBoard[0] = 10;
  config().netmailBoard[1] = 0;
  config().netmailBoard[2] = 12;
  config().netmailBoard[7] = 20;  // an undefined AKA

  // User names match only whole, in any case.
  EXPECT_TRUE(isListedUser("john doe"));
  EXPECT_TRUE(isListedUser("JOHN DOE"));
  EXPECT_FALSE(isListedUser("John"));
  EXPECT_FALSE(isListedUser(""));  // the empty user entries do not count

  // netmailBoard[i] belongs to AKA i, and a board of 0 means none, so 2:250/1.5 (AKA 1) gives -1.
  EXPECT_EQ(netmailBoardOfAka({2, 250, 1, 0}), 10);
  EXPECT_EQ(netmailBoardOfAka({2, 250, 1, 5}), -1);  // board 0
  EXPECT_EQ(netmailBoardOfAka({1, 100, 5, 0}), 12);
  EXPECT_EQ(netmailBoardOfAka({0, 250, 1, 0}), -1);  // all four parts count
  EXPECT_EQ(netmailBoardOfAka({0, 0, 0, 0}), -1);    // never an undefined AKA

  // A board counts as a netmail board even when its AKA is undefined, as board 20 shows.
  EXPECT_TRUE(isNetmailBoard(12));
  EXPECT_TRUE(isNetmailBoard(20));
  EXPECT_FALSE(isNetmailBoard(11));
  EXPECT_FALSE(isNetmailBoard(0));  // 0 is no board
}

// The errors that end the run: run in a child whose console is stderr.
// The tables a test builds in memory are those the files load into: the
// same entries, export maps, SEEN-BY AKAs, origin lines and warnings.
TEST_F(AreaTableTest, TablesFilledFromRecordsAreTheTablesTheFilesLoad) {
  config().akaList[1].address = {1, 100, 5, 0};
  config().akaList[0].fakeNet = 31000;
  // The records mix capabilities, link flags, a Hudson board, a former tag, an origin AKA, a JAM
  // path, a link to an own AKA and an unknown link, so each field the builder fills has a case
  // where it could differ.
  NodeRecord stoneAge = makeNode({2, 250, 1, 7});
  stoneAge.capability = kCapabilityStoneAge;
  NodeRecord usesAka1 = makeNode({1, 100, 9, 0});
  usesAka1.useAka = 2;
  setFieldText(usesAka1.password, "SECRET");
  const std::vector<NodeRecord> nodes = {stoneAge, usesAka1, makeNode({2, 250, 3, 0})};
  AreaRecord flags = makeArea("FLAGS", {{2, 250, 1, 7}, {1, 100, 9, 0}, {2, 250, 3, 0}}, 7);
  flags.exports[1].flags = kExportReadOnly;
  flags.exports[2].flags = kExportWriteOnly;
  AreaRecord renamed = makeArea("NEW.TAG", {{2, 250, 3, 0}, {2, 250, 4, 0}}, 0, "/jam/new");
  setFieldText(renamed.comment, "^old.tag");
  renamed.originAka = 1;
  setFieldText(renamed.originLine, "Somewhere else");
  AreaRecord own = makeArea("OWN", {{2, 250, 1, 0}, {1, 100, 9, 0}});
  own.alsoSeenBy = 0x4;
  own.board = 700;
  const std::vector<AreaRecord> areas = {flags, renamed, own, makeArea("PASS")};

  writeNodes(nodes);
  writeAreas(areas);
  const std::string loadedText = load();
  const MailTables& loaded = tables();
  test::TableBuilder builder;
  for (const NodeRecord& n : nodes) builder.node(n);
  for (const AreaRecord& a : areas) builder.area(a);
  MailTables built;
  builder.fill(built);
  // The console now holds what the builder wrote, which must be the same warnings that loading
  // gave.
  EXPECT_EQ(console.take(), loadedText);
  EXPECT_THAT(loadedText, HasSubstr("Can't forward area OWN to a local AKA"));
  EXPECT_THAT(loadedText, HasSubstr("2:250/4 is not defined"));

  ASSERT_EQ(built.nodes.size(), loaded.nodes.size());
  ASSERT_EQ(built.areas.size(), loaded.areas.size());
  for (size_t i = 0; i < built.areas.size(); ++i) {
    const AreaEntry& b = built.areas[i];
    const AreaEntry& l = loaded.areas[i];
    SCOPED_TRACE(l.tag);
    EXPECT_STREQ(b.tag, l.tag);
    EXPECT_STREQ(b.aliasTag, l.aliasTag);
    EXPECT_STREQ(b.jamPath, l.jamPath);
    EXPECT_EQ(b.board, l.board);
    EXPECT_EQ(b.writeLevel, l.writeLevel);
    EXPECT_EQ(b.originAka, l.originAka);
    EXPECT_EQ(b.seenByAkas, l.seenByAkas);
    EXPECT_EQ(b.options, l.options);
    EXPECT_EQ(areaOriginLine(built, b), areaOriginLine(loaded, l));
    EXPECT_EQ(b.tagCrc, l.tagCrc);
    EXPECT_EQ(b.exportCount, l.exportCount);
  }
  EXPECT_EQ(built.exportMaps, loaded.exportMaps);
  ASSERT_EQ(built.exportEntries.size(), loaded.exportEntries.size());
  for (size_t i = 0; i < built.exportEntries.size(); ++i) {
    const ExportEntry& b = built.exportEntries[i];
    const ExportEntry& l = loaded.exportEntries[i];
    SCOPED_TRACE(formatAddress(l.address));
    EXPECT_EQ(b.address, l.address);
    EXPECT_EQ(b.ownAddress, l.ownAddress);
    EXPECT_EQ(b.packetAddress, l.packetAddress);
    EXPECT_EQ(b.aka, l.aka);
    EXPECT_EQ(b.areaOriginAka, l.areaOriginAka);
    EXPECT_EQ(b.fakenetUsed, l.fakenetUsed);
    // Built and loaded entries point into different node tables, so nodes are compared by whether
    // they are the default node and by password.
    EXPECT_EQ(isDefaultNode(built, *b.node), isDefaultNode(loaded, *l.node));
    EXPECT_STREQ(b.node->password, l.node->password);
  }
}

class AreaTableExitTest : public AreaTableTest {
 protected:
  // Runs load() in a death-test child with stdout pointed at stderr, so the console text can be
  // matched against the pattern; the parent's tables are not touched.
  void expectExit(int code, const std::string& pattern) {
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          load();
        },
        ::testing::ExitedWithCode(code), pattern);
  }
};

// An empty tag ends the run with code 4 even after a valid area.
TEST_F(AreaTableExitTest, AnEmptyTagEndsTheRun) {
  writeAreas({makeArea("FIRST"), makeArea("")});
  expectExit(4, "One or more area tags are not defined\\. Please run Halden\\.");
}

TEST_F(AreaTableExitTest, UndefinedOriginAkasAreAllReportedThenTheRunEnds) {
  AreaRecord one = makeArea("ONE");
  one.originAka = 5;
  AreaRecord two = makeArea("TWO");
  two.originAka = 40;
  writeAreas({one, makeArea("OK"), two});
  // Every undefined origin AKA is reported before the run ends, and the out-of-range 40 is printed
  // as 32.
  expectExit(4,
             "ERROR: Origin address of area ONE \\(AKA 5\\) is not defined\n"
             "ERROR: Origin address of area TWO \\(AKA 32\\) is not defined\n"
             "One or more origin addresses are not defined\n");
}

// With maxExports at 256, four areas of 256 distinct links fill exactly 1024 entries and still
// load; one more link in a fifth area passes the limit.
TEST_F(AreaTableExitTest, MoreThan1024ExportEntriesEndTheRun) {
  config().maxExports = 256;
  std::vector<AreaRecord> areas;
  uint16_t node = 1000;
  for (int a = 0; a < 4; ++a) {
    std::vector<NodeAddress> links;
    for (int k = 0; k < 256; ++k) links.push_back({2, 251, node++, 0});
    areas.push_back(makeArea(std::string("AREA") + char('A' + a), links));
  }
  writeAreas(areas);
  load();
  EXPECT_EQ(tables().exportEntries.size(), 1024u);

  areas.push_back(makeArea("AREAE", {{2, 251, 999, 0}}));
  writeAreas(areas);
  expectExit(4, "Can't send mail to more than 1024 nodes in one run\n");
}

// A file that does not read as an area file ends the run with code 1 rather than 4.
TEST_F(AreaTableExitTest, AnAreaFileThatDoesNotOpenEndsTheRunWithErrorlevel1) {
  test::writeFile(sys.file("NORVA.AR"), "garbage, not an area file");
  expectExit(1, "Bad or missing NORVA.AR");
}

}  // namespace
}  // namespace norva
