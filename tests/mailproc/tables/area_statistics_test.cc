/*
 * Tests saveAreaStatistics, which writes the tossed and scanned stamps back into NORVA.AR after a
 * run. The first test loads three records, marks only the middle one as having committed mail, and
 * checks three things: only that record's stamp fields change, how they change depends on the
 * command kind, and the in-memory area and origin-line tables are emptied. The second test
 * rewrites the file after loading, to show that records are matched by exact tag, not by position
 * or case.
 */
#include "mailproc/tables/area_statistics.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/le.h"
#include "tests/support/tables_test.h"

namespace norva {
namespace {

using test::makeArea;
using AreaStatisticsTest = test::TablesTest;

// A start time unlike every stamp the records hold, so a changed field stands out.
constexpr uint32_t kStart = 0x12345678;

TEST_F(AreaStatisticsTest, StampsTheAreasThatReceivedMailByCommandKind) {
  struct Case {
    const char* name;
    CommandKind kind;
    uint32_t lastTossed;
    uint32_t lastScanned;
    uint8_t statFlags;
  };
  // Toss sets lastTossed to the start time and bit 0x01 of statFlags, scan sets lastScanned, and
  // any other command kind leaves the record as it was.
  const Case cases[] = {
      {"toss", kCommandToss, kStart, 11, 0x81},
      {"scan", kCommandScan, 10, kStart, 0x80},
      {"import", kCommandOther, 10, 11, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AreaRecord received = makeArea("RECEIVED", {{2, 250, 2, 0}});
    received.lastTossed = 10;
    received.lastScanned = 11;
    received.statFlags = 0x80;
    AreaRecord quiet = received;
    setFieldText(quiet.areaName, "QUIET");
    AreaRecord counted = received;  // counted, but not committed
    setFieldText(counted.areaName, "UNCOMMITTED");
    writeAreas({quiet, received, counted});
    const std::vector<uint8_t> before = test::readBytes(sys.file("NORVA.AR"));
    load();
    // Only tossedCommitted counts as received mail; tossed alone, on the third record, leaves its
    // stamps unchanged.
    tables().areas[1].tossedCommitted = 3;
    tables().areas[2].tossed = 4;
    run().log.startTime = kStart;

    saveAreaStatistics(tables(), c.kind);

    EXPECT_TRUE(tables().areas.empty());
    EXPECT_TRUE(tables().originLines.empty());
    const std::vector<AreaRecord> after = test::readAreaFile(sys.path(), config().maxExports);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].lastTossed, c.lastTossed);
    EXPECT_EQ(after[1].lastScanned, c.lastScanned);
    EXPECT_EQ(after[1].statFlags, c.statFlags);
    // Nothing else of the file changes.
    AreaRecord expected = received;
    expected.lastTossed = c.lastTossed;
    expected.lastScanned = c.lastScanned;
    expected.statFlags = c.statFlags;
    std::vector<uint8_t> bytes = before;
    // The expected file is the old bytes with record 1 re-encoded: a 50-byte header comes first,
    // then records of areaRecordSize bytes each, so record 1 starts at 50 plus one record size.
    encodeAreaRecord(expected, config().maxExports,
                     std::span<uint8_t>(bytes).subspan(50 + areaRecordSize(config().maxExports)));
    const std::vector<uint8_t> now = test::readBytes(sys.file("NORVA.AR"));
    ASSERT_EQ(now.size(), bytes.size());
    // The header's update time may change; the records may not.
    EXPECT_TRUE(std::equal(now.begin() + 50, now.end(), bytes.begin() + 50));
  }
}

TEST_F(AreaStatisticsTest, RecordsAreMatchedByTheirExactTag) {
  writeAreas({makeArea("ALPHA"), makeArea("BETA")});
  load();
  tables().areas[0].tossedCommitted = 1;
  // The file changed under the table: another order and a tag in another case.
  writeAreas({makeArea("BETA"), makeArea("alpha"), makeArea("ALPHA")});
  run().log.startTime = kStart;
  saveAreaStatistics(tables(), kCommandToss);
  const std::vector<AreaRecord> after = test::readAreaFile(sys.path(), config().maxExports);
  EXPECT_EQ(after[0].lastTossed, 0u);
  EXPECT_EQ(after[1].lastTossed, 0u);
  EXPECT_EQ(after[2].lastTossed, kStart);
}

}  // namespace
}  // namespace norva
