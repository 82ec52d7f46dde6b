#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/areamgr_fixture.h"

namespace norva {
namespace {

using test::MgrSystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(NorvaxAreaMgr, ConnectsAndAnswersWithTheStatusReport) {
  MgrSystem system;
  system.request(1, MgrSystem::kNodeA, "secret", "+BETA\rgamma\r-ALPHA\rNOSUCH\r---\r");
  const test::RunResult r = test::runNorvax({"mgr"}, system.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<test::StoredAnswer> answers = system.messages();
  ASSERT_EQ(answers.size(), 1u) << r.output;
  const test::StoredAnswer& report = answers[0];
  EXPECT_EQ(report.subject, "Norva AreaMgr status report");
  EXPECT_EQ(report.from, "Norva AreaMgr");
  EXPECT_EQ(report.body(),
            "Norva AreaMgr status report for 2:250/10 on 2:250/1\r"
            "\rResult of requested mutations:\r"
            "- ALPHA ................................... not active\r"
            "- BETA .................................... added\r"
            "- GAMMA ................................... added\r"
            "- NOSUCH .................................. not available from uplink\r"
            "\rYou are connected to 2 areas.\r"
            "Node status : ACTIVE\r"
            "Notify      : OFF\r"
            "Compression : None\r"
            "- available :\r"
            "\rUse %HELP in a message to NORVA for more information.\r\r");
  EXPECT_THAT(report.text, HasSubstr("\x01REPLY: 2:250/10 1234abcd\r"));
  EXPECT_EQ(report.to, "SysOp Name");
  EXPECT_EQ(report.destNode, 10);
  const std::vector<AreaRecord> areas = system.readAreas();
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(findExportLink(areas[1], MgrSystem::kNodeA), 0);
  EXPECT_EQ(findExportLink(areas[2], MgrSystem::kNodeA), 0);
  EXPECT_EQ(findExportLink(areas[0], MgrSystem::kNodeA), -1);
}

}  // namespace
}  // namespace norva
