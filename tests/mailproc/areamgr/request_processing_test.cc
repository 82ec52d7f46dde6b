/*
 * Tests the area manager's request path. readAreaMgrRequest parses a message into entries and
 * commands, processAreaMgrEntries applies them to the area records and the node, and
 * buildStatusReport turns the result into reply pages and log lines. The process() helper runs the
 * first two steps as the robot does: it hands the reader the file's tags sorted without regard to
 * ASCII case, and it records each tag passed to the uplink lookup. Further tests cover
 * rescanCountFor, findUplinkForArea and UplinkAreaFinder, reading uplink area files through an
 * in-memory loader or a temporary directory, and the commands that change the node record.
 */
#include "mailproc/areamgr/request_processing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/le.h"
#include "mailproc/areamgr/uplink_area_list.h"
#include "platform/ascii_case.h"
#include "tests/support/area_links.h"
#include "tests/support/temp_dir.h"

namespace norva {
namespace {

using namespace areamgrtest;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// kLow and kHigh sort below and above kNode, so export lists show where the node's link is
// inserted. kOwn is the system address printed in the report header.
constexpr NodeAddress kNode{2, 250, 9, 0};
constexpr NodeAddress kLow{2, 250, 5, 0};
constexpr NodeAddress kHigh{2, 250, 20, 0};
constexpr NodeAddress kOwn{2, 250, 1, 0};
// Each switch the tests rely on. Cases clear single bits to see a command refused or ignored.
constexpr uint16_t kAllSwitches = kMgrAllowPlusAll | kMgrAllowActive | kMgrAllowAutoBcl |
                                  kMgrAllowPassword | kMgrAllowPktPwd | kMgrAllowNotify |
                                  kMgrAllowCompression;

// Export addresses of a record in stored order, up to exportCount, for comparing whole export
// lists.
std::vector<NodeAddress> links(const AreaRecord& record) {
  std::vector<NodeAddress> out;
  for (int i = 0; i < exportCount(record); ++i) out.push_back(record.exports[i].address);
  return out;
}

// An active node that may rescan, in groups A and B, compressing with ARJ. Its AreaMgr password is
// the one process() gives the reader.
NodeRecord downlink(uint16_t options = kNodeActive | kNodeAllowRescan) {
  NodeRecord node;
  node.node = kNode;
  node.groups = kGroupA | kGroupB;
  node.options = options;
  node.archiver = kArcARJ;
  setFieldText(node.password, "SECRET");
  return node;
}

// Compression commands exist only for ZIP, ARJ and RAR. RAR sits in arc16Ext at its offset from
// kArcUC2. Any other method therefore has no command, which the settings tests use to see
// compression refused.
std::unique_ptr<Config> makeConfig(uint16_t mgrOptions = kAllSwitches) {
  auto config = std::make_unique<Config>();
  *config = Config{};
  config->mgrOptions = mgrOptions;
  setFieldText(config->arc16[kArcZIP].command, "C:\\UTIL\\PKZIP.EXE -a");
  setFieldText(config->arc16[kArcARJ].command, "ARJ.EXE a -e");
  setFieldText(config->arc16Ext[kArcRAR - kArcUC2].command, "/usr/bin/rar a");
  return config;
}

// Reads the text as the robot would and processes it.
struct Processed {
  // The parsed request is kept so tests can look at what the reader produced before processing.
  AreaMgrRequest request;
  AreaMgrProcessResult result;
  std::vector<std::string> lookups;  // tags the uplink lookup was asked for
};

// maxExports limits the export list of each area. offered maps a tag to the uplink index that will
// answer for it. The findUplink callback records every tag it is asked for and answers only tags
// found in offered, always with the description "From the list". Its second parameter is not used.
Processed process(std::string_view text, std::span<const AreaRecord> areas, const NodeRecord& node,
                  const Config& config, int maxExports = kMaxExports,
                  std::map<std::string, int> offered = {}) {
  std::vector<std::string> tags;
  for (const AreaRecord& record : areas) tags.emplace_back(fieldText(record.areaName));
  // The reader receives the file's tags sorted by a comparison that ignores ASCII case, matching
  // the order the robot hands over.
  std::sort(tags.begin(), tags.end(), [](const std::string& a, const std::string& b) {
    return platform::compareIgnoringAsciiCase(a, b) < 0;
  });
  std::vector<std::string_view> views(tags.begin(), tags.end());
  Processed run;
  run.request = readAreaMgrRequest("SECRET", text, AreaMgrReadContext{config.mgrOptions, views});
  AreaMgrProcessContext context;
  context.config = &config;
  context.maxExports = maxExports;
  // The lambda captures run and offered by reference; this is sound because processAreaMgrEntries
  // runs before process() returns.
  context.findUplink = [&](std::string_view tag, std::vector<std::string>&) {
    run.lookups.emplace_back(tag);
    UplinkMatch match;
    auto it = offered.find(std::string(tag));
    if (it != offered.end()) {
      match.uplink = it->second;
      match.description = "From the list";
    }
    return match;
  };
  run.result = processAreaMgrEntries(run.request, node, areas, context);
  return run;
}

// Returns the first entry whose tag matches exactly, or nullptr. Callers dereference the result
// where the entry must exist.
const AreaRequestEntry* entryFor(const AreaMgrProcessResult& result, std::string_view tag) {
  for (const AreaRequestEntry& entry : result.entries) {
    if (entry.tag == tag) return &entry;
  }
  return nullptr;
}

// One area, one request line: the status and the export list afterwards.
struct EntryCase {
  const char* name;
  AreaRecord area;
  std::string line;
  std::string_view status;
  // The status reads " removed" or " added" with the leading space that areaRequestStatusText
  // gives.
  std::vector<NodeAddress> linksAfter;  // the list as written back; empty = unchanged
};

// The area under test sits at index 1, between AAA and ZZZ, so changes[0].index shows which record
// was rewritten. A connect inserts by address: 2:250/5, 2:250/9, 2:250/20. A locked link reads as
// already active, yet it can be removed. Read-only and write-only links cannot be dropped by the
// node.
TEST(AreaMgrProcessingTest, ConnectAndDisconnectAgainstOneArea) {
  const std::vector<EntryCase> cases = {
      {"connect inserts in address order",
       area("ECHO", kGroupA, kFix, {{kLow}, {kHigh}}),
       "ECHO",
       " added",
       {kLow, kNode, kHigh}},
      {"connect before every link",
       area("ECHO", kGroupA, kFix, {{kHigh}}),
       "+ECHO",
       " added",
       {kNode, kHigh}},
      {"connect into an empty list", area("ECHO", kGroupB, kFix), "ECHO", " added", {kNode}},
      {"connect when linked",
       area("ECHO", kGroupA, kFix, {{kNode}}),
       "ECHO",
       " already active",
       {}},
      {"connect when locked",
       area("ECHO", kGroupA, kFix, {{kNode, kExportLocked}}),
       "ECHO",
       " already active",
       {}},
      {"connect outside the groups", area("ECHO", kGroupC, kFix), "ECHO", " not found", {}},
      {"connect to a passive area", area("ECHO", kGroupA, kAreaAreaFix), "ECHO", " not found", {}},
      {"connect to a local area",
       area("ECHO", kGroupA, kFix | kAreaLocal),
       "ECHO",
       " not found",
       {}},
      {"connect without AreaFix", area("ECHO", kGroupA, kAreaActive), "ECHO", " not allowed", {}},
      {"disconnect removes, the rest moves up",
       area("ECHO", kGroupA, kFix, {{kLow}, {kNode}, {kHigh}}),
       "-ECHO",
       " removed",
       {kLow, kHigh}},
      {"disconnect a locked link",
       area("ECHO", kGroupA, kFix, {{kNode, kExportLocked}}),
       "-ECHO",
       " removed",
       {}},
      {"disconnect read-only",
       area("ECHO", kGroupA, kFix, {{kLow}, {kNode, kExportReadOnly}}),
       "-ECHO",
       " not allowed",
       {}},
      {"disconnect write-only",
       area("ECHO", kGroupA, kFix, {{kNode, kExportWriteOnly}}),
       "-ECHO",
       " not allowed",
       {}},
      {"disconnect when not linked",
       area("ECHO", kGroupA, kFix, {{kLow}}),
       "-ECHO",
       " not active",
       {}},
      {"disconnect outside the groups", area("ECHO", kGroupC, kFix), "-ECHO", " not found", {}},
      {"disconnect without AreaFix",
       area("ECHO", kGroupA, kAreaActive, {{kNode}}),
       "-ECHO",
       " not allowed",
       {}},
      {"later line wins", area("ECHO", kGroupA, kFix, {{kNode}}), "ECHO\r-ECHO", " removed", {}},
  };
  auto config = makeConfig();
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AreaRecord> areas = {area("AAA", kGroupA, kFix), c.area,
                                     area("ZZZ", kGroupA, kFix)};
    Processed run = process(c.line, areas, downlink(), *config);
    ASSERT_EQ(run.result.entries.size(), 1u);
    EXPECT_EQ(areaRequestStatusText(run.result.entries[0].status), c.status);
    // Removing the only link writes back an empty list, which linksAfter cannot tell apart from
    // "no change"; this flag separates the two.
    const bool removedLast = std::string_view(c.status) == " removed" && c.linksAfter.empty();
    if (c.linksAfter.empty() && !removedLast) {
      EXPECT_THAT(run.result.changes, IsEmpty());
      continue;
    }
    ASSERT_EQ(run.result.changes.size(), 1u);
    EXPECT_EQ(run.result.changes[0].index, 1u);
    EXPECT_EQ(links(run.result.changes[0].record), c.linksAfter);
    // Every tag named here exists in the file, so the uplink lookup must never run.
    EXPECT_THAT(run.lookups, IsEmpty());
  }
}

// An area outside the node's groups gets the same answer as a missing one. A disconnect of an
// unknown tag is not looked up either.
TEST(AreaMgrProcessingTest, NotFoundReadsTheSameForForeignAndMissingAreas) {
  auto config = makeConfig();
  std::vector<AreaRecord> areas = {area("HIDDEN", kGroupC, kFix)};
  Processed run = process("HIDDEN\r-NOSUCH", areas, downlink(), *config);
  ASSERT_EQ(run.result.entries.size(), 2u);
  EXPECT_EQ(areaRequestStatusText(entryFor(run.result, "HIDDEN")->status), " not found");
  EXPECT_EQ(areaRequestStatusText(entryFor(run.result, "NOSUCH")->status), " not found");
  // An area of the file is never asked of an uplink, whatever its groups.
  EXPECT_THAT(run.lookups, IsEmpty());
}

// With maxExports 3, FULL already has three links: it is refused and logged, and left unchanged.
// ROOM, at index 1, gets the node between its two links. Only ROOM counts toward connected.
TEST(AreaMgrProcessingTest, FullExportListRefusesWithoutGrowingOrDropping) {
  auto config = makeConfig();
  const NodeAddress third{2, 250, 30, 0};
  std::vector<AreaRecord> areas = {area("FULL", kGroupA, kFix, {{kLow}, {kHigh}, {third}}),
                                   area("ROOM", kGroupA, kFix, {{kLow}, {kHigh}})};
  Processed run = process("FULL\rROOM", areas, downlink(), *config, 3);
  EXPECT_EQ(areaRequestStatusText(entryFor(run.result, "FULL")->status),
            " not allowed (area full)");
  EXPECT_EQ(entryFor(run.result, "ROOM")->status, AreaRequestStatus::kAdded);
  ASSERT_EQ(run.result.changes.size(), 1u);
  EXPECT_EQ(run.result.changes[0].index, 1u);
  EXPECT_EQ(links(run.result.changes[0].record), (std::vector<NodeAddress>{kLow, kNode, kHigh}));
  EXPECT_THAT(run.result.log,
              ElementsAre("AreaMgr: export list of FULL is full (3 links), 2:250/9 not added"));
  EXPECT_EQ(run.result.connected, 1u);
}

// An "=" line asks for a rescan only and never changes the export list. A read-only link may
// rescan but a write-only link may not. The node needs kNodeAllowRescan, and local areas refuse
// the rescan.
TEST(AreaMgrProcessingTest, RescanOnlyEntries) {
  struct Case {
    const char* name;
    AreaRecord area;
    uint16_t nodeOptions;
    AreaRequestStatus status;
  };
  const uint16_t rescanner = kNodeActive | kNodeAllowRescan;
  const std::vector<Case> cases = {
      {"linked and allowed", area("ECHO", kGroupA, kFix, {{kNode}}), rescanner,
       AreaRequestStatus::kRescanRequested},
      {"read-only link may rescan", area("ECHO", kGroupA, kFix, {{kNode, kExportReadOnly}}),
       rescanner, AreaRequestStatus::kRescanRequested},
      {"write-only link", area("ECHO", kGroupA, kFix, {{kNode, kExportWriteOnly}}), rescanner,
       AreaRequestStatus::kRescanNotAllowed},
      {"node without Allow rescan", area("ECHO", kGroupA, kFix, {{kNode}}), kNodeActive,
       AreaRequestStatus::kRescanNotAllowed},
      {"not linked", area("ECHO", kGroupA, kFix, {{kLow}}), rescanner,
       AreaRequestStatus::kRescanNotAllowed},
      {"linked to a local area", area("ECHO", kGroupA, kFix | kAreaLocal, {{kNode}}), rescanner,
       AreaRequestStatus::kRescanNotAllowed},
  };
  auto config = makeConfig();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AreaRecord> areas = {c.area};
    Processed run = process("=ECHO", areas, downlink(c.nodeOptions), *config);
    ASSERT_EQ(run.result.entries.size(), 1u);
    EXPECT_EQ(run.result.entries[0].status, c.status);
    EXPECT_THAT(run.result.changes, IsEmpty());
  }
  // An area that is not here: the entry stays a rescan request, no uplink is asked.
  std::vector<AreaRecord> none;
  // For a tag not in the file the entry keeps its requested status and no uplink is asked.
  Processed run = process("=ELSEWHERE", none, downlink(), *config);
  EXPECT_EQ(run.result.entries[0].status, AreaRequestStatus::kRescanRequested);
  EXPECT_THAT(run.lookups, IsEmpty());
}

// The count a rescan sends: the entry's own, the RESCAN command's, "Def.
// rescan size", all; "Def. rescan size" caps every count asked for.
TEST(RescanCountTest, OwnCountThenCommandThenDefaultCappedByTheDefault) {
  constexpr int32_t kNone = kRescanCountNone;
  constexpr uint32_t kAll = std::numeric_limits<uint32_t>::max();
  struct Case {
    const char* name;
    int32_t entry;
    int32_t command;
    uint16_t defaultRescan;
    uint32_t sent;
  } cases[] = {
      {"nothing asked, no default: all", kNone, kNone, 0, kAll},
      {"nothing asked: the default", kNone, kNone, 25, 25},
      {"the command's count", kNone, 40, 0, 40},
      {"the entry's count before the command's", 7, 40, 0, 7},
      {"the command's count within the default", kNone, 10, 25, 10},
      {"the command's count capped by the default", kNone, 500, 25, 25},
      {"the entry's count capped by the default", 9999, 3, 100, 100},
      {"a count of 0 sends nothing", 0, 40, 25, 0},
      {"the command's 0 sends nothing", kNone, 0, 25, 0},
      {"the largest count without a default", 65535, kNone, 0, 65535},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rescanCountFor(c.entry, c.command, c.defaultRescan), c.sent) << c.name;
  }
}

// A node of groups A and B; areas of every kind +ALL and -ALL tell apart.
std::vector<AreaRecord> allFixture() {
  return {
      area("B.LINKED", kGroupB, kFix, {{kNode}}),
      area("A.FREE", kGroupA, kFix, {{kHigh}}),
      area("A.READONLY", kGroupA, kFix, {{kNode, kExportReadOnly}}),
      area("A.NOFIX", kGroupA, kAreaActive, {{kNode}}),
      area("A.LOCAL", kGroupA, kFix | kAreaLocal),
      area("A.PASSIVE", kGroupA, kAreaAreaFix),
      area("C.FOREIGN", kGroupC, kFix),
      area("A.LINKED", kGroupA, kFix, {{kLow}, {kNode}}),
  };
}

// %+ALL makes an entry for each active, non-local AreaFix area of the node's groups, in group
// order and then tag order. Each entry takes the command's rescan count of 20. Only A.FREE, at
// index 1, is changed. The count of 5 also includes A.NOFIX, which is linked but has no AreaFix.
TEST(AreaMgrProcessingTest, PlusAllConnectsEveryAreaOfTheGroupsInGroupOrder) {
  auto config = makeConfig();
  std::vector<AreaRecord> areas = allFixture();
  Processed run = process("%+ALL/R=20", areas, downlink(), *config);
  std::vector<std::pair<std::string, std::string_view>> statuses;
  for (const AreaRequestEntry& entry : run.result.entries) {
    statuses.emplace_back(entry.tag, areaRequestStatusText(entry.status));
    EXPECT_TRUE(entry.rescan);
    EXPECT_EQ(entry.rescanCount, 20);
  }
  EXPECT_THAT(statuses,
              ElementsAre(std::pair<std::string, std::string_view>{"A.FREE", " added"},
                          std::pair<std::string, std::string_view>{"A.LINKED", " already active"},
                          std::pair<std::string, std::string_view>{"A.READONLY", " already active"},
                          std::pair<std::string, std::string_view>{"B.LINKED", " already active"}));
  ASSERT_EQ(run.result.changes.size(), 1u);
  EXPECT_EQ(run.result.changes[0].index, 1u);
  // B.LINKED, A.FREE, A.READONLY, A.NOFIX (linked without AreaFix), A.LINKED.
  EXPECT_EQ(run.result.connected, 5u);
}

TEST(AreaMgrProcessingTest, MinusAllAndTheSwitchOfPlusAll) {
  auto config = makeConfig();
  std::vector<AreaRecord> areas = allFixture();
  // %-ALL covers the same areas. A.FREE is not linked, and the read-only link of A.READONLY cannot
  // be dropped.
  Processed run = process("%-ALL", areas, downlink(), *config);
  std::vector<std::pair<std::string, std::string_view>> statuses;
  for (const AreaRequestEntry& entry : run.result.entries) {
    statuses.emplace_back(entry.tag, areaRequestStatusText(entry.status));
  }
  EXPECT_THAT(statuses,
              ElementsAre(std::pair<std::string, std::string_view>{"A.FREE", " not active"},
                          std::pair<std::string, std::string_view>{"A.LINKED", " removed"},
                          std::pair<std::string, std::string_view>{"A.READONLY", " not allowed"},
                          std::pair<std::string, std::string_view>{"B.LINKED", " removed"}));
  // Written in group order: A.LINKED (group A) before B.LINKED (group B),
  // though the file holds B.LINKED first.
  ASSERT_EQ(run.result.changes.size(), 2u);
  EXPECT_EQ(run.result.changes[0].index, 7u);
  EXPECT_EQ(run.result.changes[1].index, 0u);
  EXPECT_EQ(run.result.connected, 2u);  // A.READONLY and A.NOFIX

  // With the %+ALL switch cleared, the command adds no entries.
  auto closed = makeConfig(kAllSwitches & ~kMgrAllowPlusAll);
  Processed refused = process("%+ALL", areas, downlink(), *closed);
  EXPECT_THAT(refused.result.entries, IsEmpty());
  EXPECT_THAT(refused.result.changes, IsEmpty());
}

TEST(AreaMgrProcessingTest, AllCommandsOverrideTheLinesOfTheirAreas) {
  auto config = makeConfig();
  // Tags long enough to live outside the string object.
  std::vector<AreaRecord> areas = {
      area("GROUP.A.LONG.TAG.NUMBER.ONE", kGroupA, kFix, {{kNode}}),
      area("GROUP.A.LONG.TAG.NUMBER.TWO", kGroupA, kFix),
      area("GROUP.A.LONG.TAG.NUMBER.ZZZ", kGroupA, kFix, {{kNode}}),
  };
  // A later %+ALL or %-ALL replaces the earlier single lines for the same areas. After %-ALL, all
  // three entries are disconnects; TWO, which was never linked, reads as not active.
  Processed run =
      process("-GROUP.A.LONG.TAG.NUMBER.ONE\r=GROUP.A.LONG.TAG.NUMBER.TWO\r%+ALL\r%-ALL", areas,
              downlink(), *config);
  ASSERT_EQ(run.result.entries.size(), 3u);
  for (const AreaRequestEntry& entry : run.result.entries) {
    SCOPED_TRACE(entry.tag);
    EXPECT_EQ(entry.kind, AreaRequestKind::kDisconnect);
  }
  EXPECT_EQ(entryFor(run.result, "GROUP.A.LONG.TAG.NUMBER.ONE")->status,
            AreaRequestStatus::kRemoved);
  EXPECT_EQ(entryFor(run.result, "GROUP.A.LONG.TAG.NUMBER.TWO")->status,
            AreaRequestStatus::kNotActive);
  EXPECT_EQ(entryFor(run.result, "GROUP.A.LONG.TAG.NUMBER.ZZZ")->status,
            AreaRequestStatus::kRemoved);
  EXPECT_EQ(run.result.connected, 0u);
}

TEST(AreaMgrProcessingTest, WhatTheReadingDroppedIsLogged) {
  auto config = makeConfig();
  std::vector<AreaRecord> none;
  // A bad command is logged upper-cased and cut to ten characters, "%BOGUS COM". "+%ODD" and "A/B"
  // are tags that cannot name an area; they are only counted in one summary line.
  Processed run = process("%BOGUS command line\r+%ODD\rA/B\r%listx", none, downlink(), *config);
  EXPECT_THAT(run.result.log, ElementsAre("Bad command: \"%BOGUS COM\"", "Bad command: \"%LISTX\"",
                                          "AreaMgr: 2 tag(s) that cannot name an area ignored"));
}

TEST(AreaMgrProcessingTest, PlusAllStopsAtAFullRequestList) {
  auto config = makeConfig();
  std::vector<AreaRecord> areas;
  // Zero-padded tags make tag order match index order. Three areas more than kMaxAreaRequests
  // shows how many are dropped.
  for (size_t i = 0; i < kMaxAreaRequests + 3; ++i) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "AREA.%05zu", i);
    areas.push_back(area(tag, kGroupA, kFix));
  }
  Processed run = process("%+ALL", areas, downlink(), *config);
  EXPECT_EQ(run.result.entries.size(), kMaxAreaRequests);
  EXPECT_EQ(run.result.changes.size(), kMaxAreaRequests);
  EXPECT_THAT(run.result.log,
              ElementsAre("AreaMgr: request list full, 3 area(s) of %+ALL left out"));
  // Even when the list is cut, the entries kept are in tag order, ignoring case.
  EXPECT_TRUE(std::is_sorted(run.result.entries.begin(), run.result.entries.end(),
                             [](const AreaRequestEntry& a, const AreaRequestEntry& b) {
                               return platform::compareIgnoringAsciiCase(a.tag, b.tag) < 0;
                             }));
}

TEST(AreaMgrProcessingTest, ConnectingAThousandOfFiveThousandAreas) {
  auto config = makeConfig();
  std::vector<AreaRecord> areas;
  std::string text;
  // Tags run from ECHO.4999 down to ECHO.0000, so file order is the reverse of tag order. Groups
  // alternate A and B, both of them the node's. Every fifth area is requested, 1000 in all. Each
  // change index is a multiple of 5, which shows the index is the record's place in the file
  // rather than its place in the request.
  for (int i = 0; i < 5000; ++i) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "ECHO.%04d", 4999 - i);
    areas.push_back(area(tag, i % 2 == 0 ? kGroupA : kGroupB, kFix, {{kLow}, {kHigh}}));
    if (i % 5 == 0) text += std::string(tag) + "\r";
  }
  Processed run = process(text, areas, downlink(), *config);
  ASSERT_EQ(run.result.entries.size(), 1000u);
  EXPECT_EQ(run.result.changes.size(), 1000u);
  EXPECT_EQ(run.result.connected, 1000u);
  for (const AreaRecordChange& change : run.result.changes) {
    EXPECT_EQ(change.index % 5, 0u);
    EXPECT_EQ(links(change.record), (std::vector<NodeAddress>{kLow, kNode, kHigh}));
  }
}

TEST(AreaMgrProcessingTest, AreasNotHereGoToTheUplinkThatOffersThem) {
  auto config = makeConfig();
  std::vector<AreaRecord> areas = {area("HERE", kGroupA, kFix)};
  // NEW.ONE and NEW.TWO are offered by uplink 3 and are collected into one forward, in request
  // order, carrying the lookup's description. NOWHERE is looked up but not offered. The disconnect
  // -GONE and the file area HERE are never looked up.
  Processed run = process("NEW.ONE\rNEW.TWO\rNOWHERE\r-GONE\rHERE", areas, downlink(), *config,
                          kMaxExports, {{"NEW.ONE", 3}, {"NEW.TWO", 3}});
  EXPECT_EQ(areaRequestStatusText(entryFor(run.result, "NEW.ONE")->status), " requested");
  EXPECT_EQ(entryFor(run.result, "NEW.ONE")->uplink, 3);
  EXPECT_EQ(areaRequestStatusText(entryFor(run.result, "NOWHERE")->status),
            " not available from uplink");
  EXPECT_EQ(areaRequestStatusText(entryFor(run.result, "GONE")->status), " not found");
  EXPECT_THAT(run.lookups, ElementsAre("NEW.ONE", "NEW.TWO", "NOWHERE"));
  ASSERT_EQ(run.result.forwards.size(), 1u);
  EXPECT_EQ(run.result.forwards[0].uplink, 3);
  ASSERT_EQ(run.result.forwards[0].areas.size(), 2u);
  EXPECT_EQ(run.result.forwards[0].areas[0].tag, "NEW.ONE");
  EXPECT_EQ(run.result.forwards[0].areas[0].description, "From the list");
  EXPECT_EQ(run.result.forwards[0].areas[1].tag, "NEW.TWO");
}

TEST(AreaMgrProcessingTest, TheStandInForTooManyUnknownTagsIsNeverForwarded) {
  auto config = makeConfig();
  std::string text;
  // One tag more than kMaxUnknownAreaTags. The expectations below show an entry under
  // kUnknownAreaTag in the result. Even though offered lists that tag, it is never looked up or
  // forwarded.
  for (size_t i = 0; i <= kMaxUnknownAreaTags; ++i) text += "UNKNOWN." + std::to_string(i) + "\r";
  std::vector<AreaRecord> none;
  Processed run =
      process(text, none, downlink(), *config, kMaxExports, {{std::string(kUnknownAreaTag), 0}});
  const AreaRequestEntry* standIn = entryFor(run.result, kUnknownAreaTag);
  ASSERT_NE(standIn, nullptr);
  EXPECT_EQ(standIn->status, AreaRequestStatus::kNotAvailableUplink);
  EXPECT_EQ(std::count(run.lookups.begin(), run.lookups.end(), std::string(kUnknownAreaTag)), 0);
  EXPECT_THAT(run.result.forwards, IsEmpty());
}

// Uplinks and their areas files held in memory; the loader counts its reads.
struct UplinkFixture {
  // files and failures are keyed by full path, "/sys/" plus the file name. A path in failures
  // returns its load result with the error text "<path>: refused". reads records each path asked
  // for, in order.
  std::unique_ptr<Config> config = makeConfig();
  std::map<std::string, std::vector<uint8_t>> files;  // by path
  std::map<std::string, AreaListLoad> failures;
  std::vector<std::string> reads;

  // Returns the record so a caller can set further fields, such as options.
  UplinkRecord& uplink(int index, NodeAddress address, const char* fileName, uint8_t fileType,
                       uint32_t groups = kGroupA) {
    UplinkRecord& record = config->uplinks[index];
    record.address = address;
    setFieldText(record.fileName, fileName);
    record.fileType = fileType;
    record.groups = groups;
    return record;
  }
  void file(const std::string& name, std::string_view text) {
    files["/sys/" + name] = std::vector<uint8_t>(text.begin(), text.end());
  }
  AreaListLoader loader() {
    // The loader captures this, so the fixture must outlive every loader it hands out.
    return [this](const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
      reads.push_back(path);
      auto failure = failures.find(path);
      if (failure != failures.end()) {
        error = path + ": refused";
        return failure->second;
      }
      auto it = files.find(path);
      if (it == files.end()) return AreaListLoad::kMissing;
      bytes = it->second;
      return AreaListLoad::kLoaded;
    };
  }
};

TEST(FindUplinkForAreaTest, OrderSkipsAndFileTypes) {
  UplinkFixture f;
  f.config->uplinks[0].originAka = 40;  // bad: skipped and logged
  f.config->uplinks[0].address = {2, 1, 1, 0};
  f.uplink(1, {2, 1, 2, 0}, "OTHER.LST", kUplinkFileRandom, kGroupC);  // no shared group
  f.uplink(2, {2, 1, 3, 0}, "MISSING.LST", kUplinkFileRandom);
  f.uplink(3, {2, 1, 4, 0}, "RANDOM.LST", kUplinkFileRandom);
  f.uplink(4, {2, 1, 5, 0}, "NAMES.LST", kUplinkFileNameDescription);
  f.uplink(5, {2, 1, 6, 0}, "UPLINK.BCL", kUplinkFileBcl);
  f.file("OTHER.LST", "ONLY.OTHER");
  f.file("RANDOM.LST", "Areas: R.ONE  r.two\n");
  f.file("NAMES.LST", "N.ONE   The first one\nR.ONE other\n");
  std::vector<BclArea> bcl = {{"B.ONE", "Bcl described", kBclEntryEchomail}};
  const std::vector<uint8_t> bclBytes = encodeBcl(makeBclHeader({2, 1, 6, 0}, 0), bcl);
  f.files["/sys/UPLINK.BCL"] = bclBytes;

  struct Case {
    const char* tag;
    int uplink;
    const char* description;
  };
  const std::vector<Case> cases = {
      {"R.ONE", 3, ""},
      {"R.TWO", 3, ""},
      {"N.ONE", 4, "The first one"},
      {"B.ONE", 5, "Bcl described"},
      {"ONLY.OTHER", -1, ""},
      {"NOWHERE", -1, ""},
      {"b.one", -1, ""},
  };
  const NodeRecord node = downlink(kNodeActive | kNodeForwardRequests);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::vector<std::string> log;
    UplinkMatch match = findUplinkForArea(c.tag, node, *f.config, "/sys/", f.loader(), log);
    EXPECT_EQ(match.uplink, c.uplink);
    EXPECT_EQ(match.description, c.description);
    // Both log lines come on every call, even when an earlier uplink would answer, because uplinks
    // 0 to 2 are checked first.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "Bad origin AKA defined for Uplink #1");
    EXPECT_EQ(log[1], "Uplink areas file MISSING.LST not found in NORVA system dir");
  }
  // Without "Forw.requests" no uplink is asked at all.
  f.reads.clear();
  std::vector<std::string> log;
  EXPECT_EQ(findUplinkForArea("R.ONE", downlink(), *f.config, "/sys/", f.loader(), log).uplink, -1);
  EXPECT_THAT(log, IsEmpty());
  EXPECT_THAT(f.reads, IsEmpty());
}

TEST(FindUplinkForAreaTest, UnconditionalRefusedFilesAndOneReadPerRequest) {
  UplinkFixture f;
  // A refused BCL file logs its error. Uplink 1 is unconditional with no file name and answers any
  // tag. Uplink 2 is never reached.
  f.uplink(0, {2, 1, 1, 0}, "BROKEN.BCL", kUplinkFileBcl);
  f.uplink(1, {2, 1, 2, 0}, "", kUplinkFileRandom).options = kUplinkUnconditional;
  f.uplink(2, {2, 1, 3, 0}, "LATE.LST", kUplinkFileRandom);
  f.file("LATE.LST", "ANY");
  f.failures["/sys/BROKEN.BCL"] = AreaListLoad::kRefused;
  const NodeRecord node = downlink(kNodeActive | kNodeForwardRequests);
  // One finder serves both lookups. It reads BROKEN.BCL once, yet logs the refusal again on each
  // call.
  UplinkAreaFinder finder(*f.config, "/sys/", f.loader());
  std::vector<std::string> log;
  EXPECT_EQ(finder("ANY", node, log).uplink, 1);
  EXPECT_EQ(finder("OTHER", node, log).uplink, 1);
  EXPECT_THAT(log, ElementsAre("/sys/BROKEN.BCL: refused", "/sys/BROKEN.BCL: refused"));
  EXPECT_THAT(f.reads, ElementsAre("/sys/BROKEN.BCL"));
}

// The real file loader reads from the temporary directory, and a missing file gives the same log
// line as in-memory loading.
TEST(FindUplinkForAreaTest, ReadsTheAreasFilesOfTheSystemDirectory) {
  test::TempDir dir;
  dir.write("UPLINK.NA", "FILE.AREA  Read from disk\n");
  auto config = makeConfig();
  UplinkRecord& present = config->uplinks[1];
  present.address = {2, 1, 2, 0};
  setFieldText(present.fileName, "UPLINK.NA");
  present.fileType = kUplinkFileNameDescription;
  present.groups = kGroupA;
  UplinkRecord& missing = config->uplinks[0];
  missing = present;
  setFieldText(missing.fileName, "NONE.NA");
  std::vector<std::string> log;
  UplinkMatch match = findUplinkForArea("FILE.AREA", downlink(kNodeActive | kNodeForwardRequests),
                                        *config, dir.path(), fileAreaListLoader(), log);
  EXPECT_EQ(match.uplink, 1);
  EXPECT_EQ(match.description, "Read from disk");
  EXPECT_THAT(log, ElementsAre("Uplink areas file NONE.NA not found in NORVA system dir"));
}

TEST(AreaMgrSettingsTest, CommandsChangeTheNodeRecord) {
  struct Case {
    const char* name;
    std::string text;
    uint16_t mgrOptions;
    std::function<void(const AreaMgrSettingsResult&)> check;
  };
  // A new AreaMgr password under five characters is ignored, and an accepted one is stored
  // upper-cased. The packet password here is upper-cased with no such length check. %PASSIVE keeps
  // the reference date, while %ACTIVE on a node that is already active reports kUnchanged and
  // clears it to 0. A compression method needs a configured command, except kArcCustom.
  const std::vector<Case> cases = {
      {"short password ignored", "%PWD abc", kAllSwitches,
       [](const AreaMgrSettingsResult& s) {
         EXPECT_TRUE(s.passwordAsked);
         EXPECT_FALSE(s.passwordAccepted);
         EXPECT_EQ(fieldText(s.node.password), "SECRET");
         EXPECT_FALSE(s.nodeChanged);
       }},
      {"password accepted upper-cased", "%PWD abcde", kAllSwitches,
       [](const AreaMgrSettingsResult& s) {
         EXPECT_TRUE(s.passwordAccepted);
         EXPECT_EQ(fieldText(s.node.password), "ABCDE");
         EXPECT_TRUE(s.nodeChanged);
       }},
      {"password switch off", "%PASSWORD abcdef", kAllSwitches & ~kMgrAllowPassword,
       [](const AreaMgrSettingsResult& s) {
         EXPECT_FALSE(s.passwordAsked);
         EXPECT_EQ(fieldText(s.node.password), "SECRET");
       }},
      {"packet password", "%PKTPWD pk1", kAllSwitches,
       [](const AreaMgrSettingsResult& s) {
         EXPECT_TRUE(s.packetPasswordAsked);
         EXPECT_EQ(fieldText(s.node.packetPwd), "PK1");
       }},
      {"auto BCL", "%AUTOBCL 14", kAllSwitches,
       [](const AreaMgrSettingsResult& s) {
         EXPECT_TRUE(s.autoBclAsked);
         EXPECT_EQ(s.node.autoBclDays, 14);
       }},
      {"passive", "%PASSIVE", kAllSwitches,
       [](const AreaMgrSettingsResult& s) {
         EXPECT_EQ(s.node.options & kNodeActive, 0);
         EXPECT_EQ(s.active, SettingOutcome::kNew);
         EXPECT_EQ(s.node.referenceDate, 1234u);
       }},
      {"active again clears the reference date", "%ACTIVE", kAllSwitches,
       [](const AreaMgrSettingsResult& s) {
         EXPECT_NE(s.node.options & kNodeActive, 0);
         EXPECT_EQ(s.active, SettingOutcome::kUnchanged);
         EXPECT_EQ(s.node.referenceDate, 0u);
       }},
      {"notify on", "%NOTIFY ON", kAllSwitches,
       [](const AreaMgrSettingsResult& s) {
         EXPECT_NE(s.node.options & kNodeNotify, 0);
         EXPECT_EQ(s.notify, SettingOutcome::kNew);
       }},
      {"compression configured", "%COMPRESS ZIP", kAllSwitches,
       [](const AreaMgrSettingsResult& s) {
         EXPECT_EQ(s.node.archiver, kArcZIP);
         EXPECT_EQ(s.compression, SettingOutcome::kNew);
       }},
      {"compression as it was", "%COMPRESSION ARJ", kAllSwitches,
       [](const AreaMgrSettingsResult& s) {
         EXPECT_EQ(s.node.archiver, kArcARJ);
         EXPECT_EQ(s.compression, SettingOutcome::kUnchanged);
       }},
      {"compression without a command", "%COMPRESS LZH", kAllSwitches,
       [](const AreaMgrSettingsResult& s) {
         EXPECT_EQ(s.node.archiver, kArcARJ);
         EXPECT_EQ(s.compression, SettingOutcome::kRefused);
       }},
      {"compression unknown", "%COMPRESS XYZ", kAllSwitches,
       [](const AreaMgrSettingsResult& s) {
         EXPECT_EQ(s.node.archiver, kArcARJ);
         EXPECT_EQ(s.compression, SettingOutcome::kRefused);
       }},
      {"custom method needs no command", "%COMPRESS CUS", kAllSwitches,
       [](const AreaMgrSettingsResult& s) {
         EXPECT_EQ(s.node.archiver, kArcCustom);
         EXPECT_EQ(s.compression, SettingOutcome::kNew);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = makeConfig(c.mgrOptions);
    NodeRecord node = downlink();
    // A non-zero reference date lets the cases see whether it is kept or cleared.
    node.referenceDate = 1234;
    std::vector<AreaRecord> none;
    Processed run = process(c.text, none, node, *config);
    c.check(run.result.settings);
  }
}

// A "-zip" in the text read as the subject applies only when kMgrAllowCompression is set. A
// %COMPRESS line in the body comes later and replaces it.
TEST(AreaMgrSettingsTest, SubjectMethodNeedsTheCompressionSwitchAndYieldsToTheText) {
  struct Case {
    const char* name;
    uint16_t mgrOptions;
    const char* text;
    uint8_t archiver;
  };
  const std::vector<Case> cases = {
      {"allowed", kAllSwitches, "", kArcZIP},
      {"switch off", kAllSwitches & ~kMgrAllowCompression, "", kArcARJ},
      {"a command in the text comes later", kAllSwitches, "%COMPRESS RAR", kArcRAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = makeConfig(c.mgrOptions);
    AreaMgrRequest request =
        readAreaMgrRequest("secret -zip", c.text, AreaMgrReadContext{c.mgrOptions, {}});
    AreaMgrProcessContext context;
    context.config = config.get();
    // The context sets only the config; with no areas there is nothing to connect or look up.
    AreaMgrProcessResult result = processAreaMgrEntries(request, downlink(), {}, context);
    EXPECT_EQ(result.settings.node.archiver, c.archiver);
  }
}

TEST(StatusReportTest, GoldenReportAndItsLogLines) {
  auto config = makeConfig();
  std::vector<AreaRecord> areas = {
      area("ALPHA", kGroupA, kFix, {{kHigh}}),
      area("BETA", kGroupA, kFix, {{kNode, kExportReadOnly}}),
      area("A.TAG.OF.FORTY.FIVE.CHARACTERS.FOR.THE.CUT.X", kGroupA, kFix, {{kNode}}),
  };
  // GAMMA is neither in the file nor offered, so it is not available from an uplink. BETA's
  // read-only link cannot be dropped. The 45-character tag is linked, so the connected count is 3.
  // "%AUTOBCL 0" prints as OFF.
  Processed run =
      process("ALPHA\r-BETA\rGAMMA\r%PWD abc\r%PKTPWD new\r%AUTOBCL 0\r%COMPRESS ZIP\r%NOTIFY ON",
              areas, downlink(), *config);
  const NodeAddress requester{2, 250, 77, 0};
  // The footer view spans 15 bytes, including a NUL and "tail". Only the text before the NUL
  // reaches the report, as the expected text shows.
  StatusReport report = buildStatusReport(
      run.result, *config,
      StatusReportContext{kOwn, &requester, std::string_view("Be nice.\r\0tail", 15)});
  ASSERT_EQ(report.pages.size(), 1u);
  EXPECT_EQ(report.pages[0].subject, "Norva AreaMgr status report");
  EXPECT_EQ(report.pages[0].text,
            "Norva AreaMgr status report for 2:250/9 on 2:250/1\r"
            "Remote maintenance performed by 2:250/77\r"
            "\r"
            "Result of requested mutations:\r"
            "- ALPHA ................................... added\r"
            "- BETA .................................... not allowed\r"
            "- GAMMA ................................... not available from uplink\r"
            "\r"
            "You are connected to 3 areas.\r"
            "Node status : ACTIVE\r"
            "Notify      : ON (new setting)\r"
            "Compression : PKZIP.EXE (new setting)\r"
            "- available : ZIP ARJ RAR\r"
            "AreaMgr pwd : new password ignored (should be at least 5 characters long)\r"
            "Packet pwd  : new password accepted\r"
            "Auto BCL    : OFF\r"
            "\r"
            "Use %HELP in a message to NORVA for more information.\r"
            "\r"
            "Be nice.\r");
  // The log repeats the entry and setting lines, without the header, the connected count, the "-
  // available" line or the footer.
  EXPECT_THAT(
      report.log,
      ElementsAre("- ALPHA ................................... added",
                  "- BETA .................................... not allowed",
                  "- GAMMA ................................... not available from uplink",
                  "Node status : ACTIVE", "Notify      : ON (new setting)",
                  "Compression : PKZIP.EXE (new setting)",
                  "AreaMgr pwd : new password ignored (should be at least 5 characters long)",
                  "Packet pwd  : new password accepted", "Auto BCL    : OFF"));
}

TEST(StatusReportTest, LineVariants) {
  struct Case {
    const char* name;
    std::string text;
    uint16_t mgrOptions;
    uint8_t archiver;
    std::vector<std::string> wanted;  // each a part of the text
    std::vector<std::string> unwanted;
  };
  // With mgrOptions 0 only the compression lines remain, and archiver value 77 prints as UNKNOWN.
  // The RAR command "/usr/bin/rar a" prints as "rar", its program name without the directory. A
  // tag too long for the dotted column is cut, and the status follows after two spaces.
  const std::vector<Case> cases = {
      {"no entries, no areas",
       "%QUERY",
       0,
       kArcNone,
       {"\rYou are not connected to any areas.\r",
        "Compression : None\r- available : ZIP ARJ RAR\r"},
       {"Result of requested mutations", "Node status", "Notify", "AreaMgr pwd"}},
      {"one area",
       "ONE",
       kAllSwitches,
       kArcRAR,
       {"\rYou are connected to 1 area.\r", "Compression : rar\r", "Notify      : OFF\r",
        "Node status : ACTIVE\r"},
       {}},
      {"passive and refused compression",
       "%PASSIVE\r%COMPRESS LZH",
       kAllSwitches,
       77,
       {"Node status : PASSIVE (new setting)\r",
        "Compression : UNKNOWN (requested program unknown or not available)\r"},
       {}},
      {"accepted password and auto BCL days",
       "%PWD longer1\r%AUTOBCL 7",
       kAllSwitches,
       kArcZIP,
       {"AreaMgr pwd : new password accepted\r", "Auto BCL    : 7 days\r"},
       {}},
      {"long tag cut at column 43",
       "A.TAG.OF.FORTY.FIVE.CHARACTERS.FOR.THE.CUT.X",
       0,
       kArcZIP,
       {"- A.TAG.OF.FORTY.FIVE.CHARACTERS.FOR.THE.C  not available from uplink\r"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = makeConfig(c.mgrOptions);
    NodeRecord node = downlink();
    node.archiver = c.archiver;
    std::vector<AreaRecord> areas = {area("ONE", kGroupA, kFix)};
    Processed run = process(c.text, areas, node, *config);
    StatusReport report =
        buildStatusReport(run.result, *config, StatusReportContext{kOwn, nullptr, {}});
    ASSERT_EQ(report.pages.size(), 1u);
    for (const std::string& part : c.wanted) {
      EXPECT_NE(report.pages[0].text.find(part), std::string::npos) << part;
    }
    for (const std::string& part : c.unwanted) {
      EXPECT_EQ(report.pages[0].text.find(part), std::string::npos) << part;
    }
    EXPECT_TRUE(report.pages[0].text.ends_with(
        "\rUse %HELP in a message to NORVA for more information.\r\r"));
  }
}

// With all switches off, the only setting line is compression. Each of the 130 group C tags is not
// found. Page one holds 128 entry lines, UP.1000 to UP.1127. Page two has its own subject and the
// continuation header, and the log gets one line per entry plus the compression line.
TEST(StatusReportTest, ContinuesEvery128EntryLines) {
  auto config = makeConfig(0);
  std::string text;
  std::vector<AreaRecord> foreign;
  for (int i = 0; i < 130; ++i) {
    const std::string tag = "UP." + std::to_string(1000 + i);
    text += tag + "\r";
    foreign.push_back(area(tag, kGroupC, kFix));
  }
  Processed run = process(text, foreign, downlink(), *config);
  StatusReport report =
      buildStatusReport(run.result, *config, StatusReportContext{kOwn, nullptr, {}});
  ASSERT_EQ(report.pages.size(), 2u);
  EXPECT_TRUE(
      report.pages[0].text.ends_with("- UP.1127 ................................. not found\r"
                                     "\r*** Listing is continued in the next message ***\r"));
  EXPECT_EQ(report.pages[1].subject, "Norva AreaMgr confirmation report for 2:250/9 (continued)");
  EXPECT_TRUE(report.pages[1].text.starts_with(
      "*** Following list is a continuation of the previous message ***\r\r"
      "- UP.1128 ................................. not found\r"));
  EXPECT_EQ(report.log.size(), 131u);  // 130 entries and the compression line
}

}  // namespace
}  // namespace norva
