// End-to-end: the outputs of an inbound packet become final together or
// not at all. A failure in one output (MSGINFO, a sync of the group commit,
// the deletion of the tossed packet) must never leave another output final
// for a packet that the next run tosses again: every message is stored
// once and forwarded once after the next run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "msgbase/hudson_format.h"
#include "tests/support/toss_system.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class CommitTest : public ::testing::Test, public test::TossSystem {
 protected:
  std::map<std::string, int> forwarded(const char* dir) const {
    return test::msgIdsIn(sys.path() + dir, "\x01MSGID: 2:250/10 ");
  }

  // Every message of packets 0..count-1 reached each downlink exactly once
  // (Anna gets JAM.ONE, JAM.TWO, PASS.THRU; Bert JAM.ONE, HUDSON.ECHO,
  // PASS.THRU: three of every four).
  void expectForwardedOnce(int count) const {
    for (const char* dir : {"downA", "downB"}) {
      const std::map<std::string, int> ids = forwarded(dir);
      EXPECT_EQ(ids.size(), static_cast<size_t>(count * 3 / 4)) << dir;
      for (const auto& [id, n] : ids) EXPECT_EQ(n, 1) << dir << " " << id;
    }
  }

  size_t hudsonHeaders(const char* name) const {
    std::error_code error;
    const auto size = fs::file_size(sys.path() + "msgbase/" + name, error);
    return error ? 0 : static_cast<size_t>(size / kHudsonHeaderSize);
  }

  std::vector<std::string> inbound() const { return files("inbound"); }

  void useHudsonSharing() {
    sys.config.mbOptions |= kMbSharing;
    sys.save();
  }
};

// MSGINFO cannot be written when the first packet commits: the packet is
// rolled back, so its forwarded messages must be taken back with it.
class FailedHudsonCommitTest : public CommitTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedHudsonCommitTest, TakesBackTheForwardedMessages) {
  if (GetParam()) useHudsonSharing();
  drop("00000001.PKT", packet(0, 8));
  drop("00000002.PKT", packet(8, 8));
  const test::RunResult failed =
      test::runNorvax({"toss"}, sys.path(), {"NORVA_FAULTS=writefail:MSGINFO"});
  EXPECT_EQ(failed.exitCode, 1) << failed.output;
  EXPECT_FALSE(inbound().empty());

  const test::RunResult next = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(next.exitCode, 0) << next.output;
  EXPECT_TRUE(inbound().empty());
  expectForwardedOnce(16);
  EXPECT_EQ(hudsonHeaders("MSGHDR.DAT"), 4u);
  EXPECT_EQ(test::jamCount(jamOne()), 4u);
}

INSTANTIATE_TEST_SUITE_P(DirectAndTwins, FailedHudsonCommitTest, ::testing::Bool());

// A sync fails at the group commit: nothing the run tossed is durable, its
// packets stay, and the Hudson twins must not be merged into the real base
// (the re-toss stores those messages again).
TEST_F(CommitTest, FailedGroupCommitMergesNothing) {
  useHudsonSharing();
  drop("00000001.PKT", packet(0, 8));
  drop("00000002.PKT", packet(8, 8));
  const test::RunResult failed =
      test::runNorvax({"toss"}, sys.path(), {"NORVA_FAULTS=syncfail:one.jdt"});
  EXPECT_NE(failed.exitCode, 0) << failed.output;
  EXPECT_EQ(inbound().size(), 2u);
  EXPECT_EQ(hudsonHeaders("MSGHDR.DAT"), 0u);
  EXPECT_TRUE(fs::exists(sys.file("NORVA.JNL")));

  const test::RunResult next = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(next.exitCode, 0) << next.output;
  EXPECT_TRUE(inbound().empty());
  EXPECT_EQ(hudsonHeaders("MSGHDR.DAT"), 4u);
  EXPECT_FALSE(fs::exists(sys.path() + "msgbase/MSGHDR.FMG"));
  EXPECT_EQ(test::jamCount(jamOne()), 4u);
  expectForwardedOnce(16);
}

// With "Quick toss" the counts reach MSGINFO only at the close of the
// Hudson base, after the last group commit: they are synced there, before
// the journal goes. A sync that fails ends the run with errorlevel 1 and
// keeps the journal (a power loss must not leave the counts behind the
// committed messages with nothing to repair them); the next run recovers,
// and every message is stored and counted once. Without sharing the toss
// writes MSGINFO.DAT, with it MSGINFO.FMG.
class QuickTossCloseTest : public CommitTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QuickTossCloseTest, MsgInfoWrittenAtTheCloseIsSyncedBeforeTheJournalGoes) {
  const bool twins = GetParam();
  sys.config.mbOptions = static_cast<uint16_t>(twins ? sys.config.mbOptions | kMbSharing
                                                     : sys.config.mbOptions & ~kMbSharing);
  sys.config.mbOptions |= kMbQuickToss;
  sys.save();
  const std::string info = twins ? "MSGINFO.FMG" : "MSGINFO.DAT";
  drop("00000001.PKT", packet(0, 8));
  drop("00000002.PKT", packet(8, 8));
  const test::RunResult failed =
      test::runNorvax({"toss"}, sys.path(), {"NORVA_FAULTS=syncfail:" + info});
  EXPECT_EQ(failed.exitCode, 1) << failed.output;
  EXPECT_TRUE(fs::exists(sys.file("NORVA.JNL")));
  EXPECT_THAT(test::readFile(sys.file("norva.log")), HasSubstr(info + ": Input/output error"));

  const test::RunResult next = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(next.exitCode, 0) << next.output;
  EXPECT_FALSE(fs::exists(sys.file("NORVA.JNL")));
  EXPECT_TRUE(inbound().empty());
  EXPECT_EQ(hudsonHeaders("MSGHDR.DAT"), 4u);
  const std::string counts = test::readFile(sys.path() + "msgbase/MSGINFO.DAT");
  ASSERT_EQ(counts.size(), kHudsonInfoSize);
  EXPECT_EQ(loadLe32(reinterpret_cast<const uint8_t*>(counts.data()) + 8), 4u);
  EXPECT_EQ(test::jamCount(jamOne()), 4u);
  expectForwardedOnce(16);
}

INSTANTIATE_TEST_SUITE_P(DirectAndTwins, QuickTossCloseTest, ::testing::Bool());

// A tossed packet that cannot be deleted is made read-only, so that no
// later toss takes it again; the run says why and ends with errorlevel 1.
TEST_F(CommitTest, TossedPacketThatCannotBeDeletedIsNeverTossedAgain) {
  drop("00000001.PKT", packet(0, 8));
  drop("00000002.PKT", packet(8, 8));
  const test::RunResult first =
      test::runNorvax({"toss"}, sys.path(), {"NORVA_FAULTS=removefail:00000001"});
  EXPECT_EQ(first.exitCode, 1) << first.output;
  const std::string log = test::readFile(sys.file("norva.log"));
  EXPECT_THAT(log, HasSubstr("Cannot delete tossed packet"));
  EXPECT_THAT(log, HasSubstr("00000001.PKT (Permission denied): made read-only"));
  ASSERT_EQ(inbound(), std::vector<std::string>{"00000001.PKT"});
  EXPECT_FALSE(fs::exists(sys.file("NORVA.JNL")));

  for (int run = 0; run < 2; ++run) {
    const test::RunResult again = test::runNorvax({"toss"}, sys.path());
    ASSERT_EQ(again.exitCode, 0) << again.output;
  }
  EXPECT_EQ(test::jamCount(jamOne()), 4u);
  expectForwardedOnce(16);
  EXPECT_THAT(test::readFile(sys.file("norva.log")), HasSubstr("echo: 0, dup: 0, bad: 0"));
}

}  // namespace
}  // namespace norva
