// End-to-end: the reply-chain rebuild at the end of a toss meets what a
// rebuild killed during its swap left behind. The next toss settles the
// swap before it writes to the base, so that its messages are not lost to
// stale new files put in place afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/toss_system.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class RebuildTossTest : public ::testing::Test, public test::TossSystem {};

TEST_F(RebuildTossTest, TossAfterASwapCutShortKeepsEveryMessageOnce) {
  sys.config.mbOptions = kMbUpdateReplyChains;
  sys.save();
  drop("00000001.PKT", packet(0, 4, "JAM.ONE"));
  ASSERT_EQ(test::runNorvax({"toss"}, sys.path()).exitCode, 0);
  ASSERT_EQ(test::jamCount(jamOne()), 4u);

  // A rebuild killed after it renamed the new ".jhr": the marker, the new
  // ".jhr" in place, the other new files still under their "$" names.
  const std::string base = jamOne();
  for (const char* extension : {"dt", "dx", "lr"}) {
    fs::copy_file(base + ".j" + extension, base + ".$" + extension);
  }
  test::writeFile(base + ".!hr", "");

  drop("00000002.PKT", packet(4, 4, "JAM.ONE"));
  const test::RunResult result = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_THAT(test::readFile(sys.file("norva.log")),
              HasSubstr("Recovering from an interrupted run: the rebuilt files of JAM base " +
                        base + " were put in place"));

  // Both packets' messages, each once.
  EXPECT_EQ(test::jamCount(base), 8u);
  const std::map<std::string, int> ids = test::msgIdsIn(base + ".jhr", "2:250/10 ");
  EXPECT_EQ(ids.size(), 8u);
  for (const auto& [id, count] : ids) EXPECT_EQ(count, 1) << id;
  for (const auto& entry : fs::directory_iterator(sys.path() + "msgbase")) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find_first_of("$!"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace norva
