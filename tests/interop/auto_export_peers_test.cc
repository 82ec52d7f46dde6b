// The jamnntpd groups file that Norva writes from its area file is read by
// a real jamnntpd: every JAM area is served as a newsgroup with its
// messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/auto_export.h"
#include "common/run.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/jam_base.h"
#include "tests/support/message_builder.h"
#include "tests/support/nntp.h"
#include "tests/support/peers.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"
#include "tests/support/temp_dir.h"

namespace norva {
namespace {

// Three JAM areas with 2, 3 and 1 messages and one area without a base path are turned into a
// groups text, which is given to a live jamnntpd. Its GROUP replies then show which areas it
// serves and with how many articles.
TEST(AutoExportPeers, JamnntpdServesEveryJamAreaOfTheGroupsFile) {
  if (!test::havePeer("jamnntpd")) GTEST_SKIP() << "jamnntpd is not installed";
  test::RunScope scope;
  test::TempDir dir;
  setFieldText(run().config.bbsPath, dir.path());
  std::vector<AreaRecord> areas;
  const std::vector<std::pair<std::string, int>> jamAreas = {
      {"NORVA.ONE", 2}, {"NORVA.TWO", 3}, {"NORVA.LOCAL", 1}};
  for (const auto& [tag, count] : jamAreas) {
    // The base path is the temporary directory plus the tag, the same path writeJamMessage writes
    // to, so jamnntpd finds the messages there.
    AreaRecord area = test::makeArea(tag, {}, 0, dir.path() + tag);
    if (tag == "NORVA.LOCAL") area.options |= kAreaLocal;
    areas.push_back(area);
    for (int i = 0; i < count; ++i) {
      auto message = test::messageRecord(
          {.subject = tag + " " + std::to_string(i), .text = "Hello\r", .origin = {2, 250, 1, 0}});
      ASSERT_TRUE(writeJamMessage(scope.session().jam, dir.path() + tag, *message, true));
    }
  }
  // The session's JAM handle is closed once every message is written, before jamnntpd opens the
  // same files.
  closeJamBase(scope.session().jam);
  areas.push_back(test::makeArea("HUDSON.AREA", {}, 7));  // not JAM: not served

  Config config = test::makeConfig(dir.path());
  std::vector<std::string> skipped;
  const std::string groups = jamnntpdGroupsText(config, areas, skipped);
  // The Hudson area is left out of the groups text without being reported as skipped.
  ASSERT_TRUE(skipped.empty());
  test::JamNntpd server(dir.path(), groups);
  ASSERT_GT(server.port(), 0) << "jamnntpd did not start";
  test::NntpClient nntp(test::connectTo(server.port()));
  ASSERT_THAT(nntp.readLine(), ::testing::StartsWith("20"));
  // The number after 211 is the article count, so 2 and 3 show that every written message is
  // served.
  EXPECT_THAT(nntp.command("GROUP NORVA.ONE"), ::testing::StartsWith("211 2 "));
  EXPECT_THAT(nntp.command("GROUP NORVA.TWO"), ::testing::StartsWith("211 3 "));
  // The local area answers only under its plain tag: the "$" form is refused with 411.
  EXPECT_THAT(nntp.command("GROUP $NORVA.LOCAL"), ::testing::StartsWith("411"));
  EXPECT_THAT(nntp.command("GROUP NORVA.LOCAL"), ::testing::StartsWith("211 1 "));
  EXPECT_THAT(nntp.command("GROUP HUDSON.AREA"), ::testing::StartsWith("411"));
  // Matching "rror" catches both "Error" and "error" in the server log.
  EXPECT_THAT(server.log(), ::testing::Not(::testing::HasSubstr("rror")));
}

}  // namespace
}  // namespace norva
