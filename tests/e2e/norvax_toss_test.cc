// End-to-end toss: the real norvax tosses packets and bundles from the
// inbound directory into JAM and Hudson areas, forwards echomail to two
// downlinks, stores netmail, puts unknown areas on the bad board and into
// Norva.BDE, and deletes each packet only once it is done. A second toss
// of the same packets finds only duplicates; a full disk in the middle of
// a packet keeps the packet, and the next run finishes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mailproc/dupes/dupe_table.h"
#include "tests/support/toss_system.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using test::jamCount;

std::map<std::string, int> msgIdsIn(const std::string& dir) {
  return test::msgIdsIn(dir, "\x01MSGID: 2:250/10 ");
}

class TossTest : public ::testing::Test, public test::TossSystem {
 protected:
  std::string packet(int first, int count, const std::string& onlyArea = "") const {
    return TossSystem::packet(first, count, onlyArea);
  }
  std::vector<std::string> inboundFiles() const { return files("inbound"); }
};

TEST_F(TossTest, TossesForwardsAndStoresEveryMessageOnce) {
  drop("00000001.PKT", packet(0, 20));
  drop("00000002.PKT", packet(20, 20));
  const test::RunResult result = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("Tossing messages..."));
  EXPECT_TRUE(inboundFiles().empty());
  EXPECT_FALSE(fs::exists(sys.file("NORVA.JNL")));

  // 40 messages: 10 per area.
  EXPECT_EQ(jamCount(jamOne()), 10u);
  EXPECT_EQ(jamCount(jamTwo()), 10u);
  const std::string log = test::readFile(sys.file("norva.log"));
  EXPECT_THAT(log, HasSubstr("echo: 40, dup: 0, bad: 0"));

  // Anna gets JAM.ONE, JAM.TWO and PASS.THRU; Bert JAM.ONE, HUDSON.ECHO
  // and PASS.THRU: 30 each, each once.
  for (const char* dir : {"downA", "downB"}) {
    const std::map<std::string, int> ids = msgIdsIn(sys.path() + dir);
    EXPECT_EQ(ids.size(), 30u) << dir;
    for (const auto& [id, count] : ids) EXPECT_EQ(count, 1) << dir << " " << id;
  }

  // The same packets again: only duplicates, nothing stored or forwarded.
  drop("00000003.PKT", packet(0, 20));
  drop("00000004.PKT", packet(20, 20));
  const test::RunResult again = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_TRUE(inboundFiles().empty());
  EXPECT_EQ(jamCount(jamOne()), 10u);
  EXPECT_EQ(jamCount(jamTwo()), 10u);
  EXPECT_THAT(test::readFile(sys.file("norva.log")), HasSubstr("echo: 0, dup: 40, bad: 0"));
  for (const char* dir : {"downA", "downB"}) {
    EXPECT_EQ(msgIdsIn(sys.path() + dir).size(), 30u) << dir;
  }
}

TEST_F(TossTest, UnknownAreaGoesToBadBoardAndNewAreas) {
  drop("00000001.PKT", packet(0, 3, "NEW.AREA"));
  const test::RunResult result = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("Unknown area: NEW.AREA"));
  const std::string bde = test::readFile(sys.file("Norva.BDE"));
  ASSERT_EQ(bde.size(), 61u);
  EXPECT_EQ(bde.substr(0, 9), std::string("NEW.AREA\0", 9));
  EXPECT_THAT(test::readFile(sys.file("norva.log")), HasSubstr("echo: 0, dup: 0, bad: 3"));
}

TEST_F(TossTest, BadBoardRetossMovesMessagesOfANewArea) {
  drop("00000001.PKT", packet(0, 3, "LATE.AREA"));
  ASSERT_EQ(test::runNorvax({"toss"}, sys.path()).exitCode, 0);
  // The sysop adds the area; "toss /b" moves its messages out of the bad
  // board into the new JAM base and forwards them.
  const std::string late = sys.path() + "msgbase/late";
  test::writeAreaFile(
      sys.path(), sys.config.maxExports,
      {test::makeArea("JAM.ONE", {test::kTossUplink}, 0, jamOne()),
       test::makeArea("LATE.AREA", {test::kTossUplink, test::kTossDownA}, 0, late)});
  const test::RunResult retoss = test::runNorvax({"t", "/b"}, sys.path());
  ASSERT_EQ(retoss.exitCode, 0) << retoss.output;
  EXPECT_THAT(retoss.output, HasSubstr("Tossing messages from bad message board..."));
  EXPECT_THAT(retoss.output, HasSubstr("Moving message #3 to JAM area LATE.AREA"));
  EXPECT_EQ(jamCount(late), 3u);
  EXPECT_EQ(msgIdsIn(sys.path() + "downA").size(), 3u);
  // A second retoss finds nothing left on the bad board.
  const test::RunResult again = test::runNorvax({"toss", "/B"}, sys.path());
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_THAT(again.output, Not(HasSubstr("Moving message")));
  EXPECT_EQ(jamCount(late), 3u);
}

TEST_F(TossTest, FullDiskInThePacketKeepsItAndTheNextRunFinishesIt) {
  drop("00000001.PKT", packet(0, 8));
  drop("00000002.PKT", packet(8, 8));
  // The JAM text file runs out of space a few messages into the toss.
  const test::RunResult full =
      test::runNorvax({"toss"}, sys.path(), {"NORVA_FAULTS=enospc:one.jdt:100"});
  EXPECT_EQ(full.exitCode, 1) << full.output;
  EXPECT_THAT(test::readFile(sys.file("norva.log")), HasSubstr("JAM echo write error"));
  EXPECT_FALSE(inboundFiles().empty());

  const test::RunResult next = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(next.exitCode, 0) << next.output;
  EXPECT_TRUE(inboundFiles().empty());
  EXPECT_EQ(jamCount(jamOne()), 4u);
  EXPECT_EQ(jamCount(jamTwo()), 4u);
  EXPECT_THAT(test::readFile(sys.file("norva.log")), HasSubstr("dup: 0, bad: 0"));
  for (const char* dir : {"downA", "downB"}) {
    const std::map<std::string, int> ids = msgIdsIn(sys.path() + dir);
    EXPECT_EQ(ids.size(), 12u) << dir;
    for (const auto& [id, count] : ids) EXPECT_EQ(count, 1) << dir << " " << id;
  }
}

// NORVA.DUP cannot be saved at the end: the run says so and ends with an
// errorlevel, and it keeps the journal, which holds NORVA.DUP's committed
// image. The next run's recovery writes it, so the messages of the failed
// run are known as duplicates when they come again.
TEST_F(TossTest, UnsavedDupeFileKeepsTheJournalAndTheNextRunWritesIt) {
  drop("00000001.PKT", packet(0, 8));
  ASSERT_EQ(test::runNorvax({"toss"}, sys.path()).exitCode, 0);
  const std::string before = test::readFile(sys.file("NORVA.DUP"));

  drop("00000002.PKT", packet(8, 8));
  const test::RunResult failed =
      test::runNorvax({"toss"}, sys.path(), {"NORVA_FAULTS=writefail:NORVA.DUP"});
  EXPECT_NE(failed.exitCode, 0) << failed.output;
  EXPECT_THAT(failed.output, HasSubstr("Can't write to dupfile."));
  EXPECT_THAT(test::readFile(sys.file("norva.log")),
              HasSubstr("Cannot write " + sys.file("NORVA.DUP") + ": Input/output error"));
  EXPECT_TRUE(inboundFiles().empty()) << "the packet was tossed and committed";
  EXPECT_TRUE(fs::exists(sys.file("NORVA.JNL")));
  EXPECT_EQ(test::readFile(sys.file("NORVA.DUP")), before);

  drop("00000003.PKT", packet(8, 8));
  const test::RunResult next = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(next.exitCode, 0) << next.output;
  EXPECT_FALSE(fs::exists(sys.file("NORVA.JNL")));
  EXPECT_TRUE(inboundFiles().empty());
  const std::string log = test::readFile(sys.file("norva.log"));
  EXPECT_THAT(log, HasSubstr(sys.file("NORVA.DUP") + " rewritten"));
  EXPECT_THAT(log, HasSubstr("echo: 0, dup: 8, bad: 0"));
  EXPECT_EQ(jamCount(jamOne()), 4u);
  EXPECT_EQ(jamCount(jamTwo()), 4u);
  for (const char* dir : {"downA", "downB"}) {
    const std::map<std::string, int> ids = msgIdsIn(sys.path() + dir);
    EXPECT_EQ(ids.size(), 12u) << dir;
    for (const auto& [id, count] : ids) EXPECT_EQ(count, 1) << dir << " " << id;
  }
}

// NORVA.DUX, the checks beside NORVA.DUP, goes with it: written at the end
// of every toss, and when it cannot be written the run fails as for
// NORVA.DUP and the kept journal, which holds its committed image too,
// has the next run write it. The same feed tossed again is all duplicates
// and nothing of it is stored again.
TEST_F(TossTest, UnsavedCheckFileKeepsTheJournalAndTheNextRunWritesIt) {
  drop("00000001.PKT", packet(0, 8));
  ASSERT_EQ(test::runNorvax({"toss"}, sys.path()).exitCode, 0);
  ASSERT_EQ(fs::file_size(sys.file("NORVA.DUX")), kDupeCheckFileSize);
  const std::string before = test::readFile(sys.file("NORVA.DUX"));

  drop("00000002.PKT", packet(8, 8));
  const test::RunResult failed =
      test::runNorvax({"toss"}, sys.path(), {"NORVA_FAULTS=writefail:NORVA.DUX"});
  EXPECT_EQ(failed.exitCode, 1) << failed.output;
  EXPECT_THAT(test::readFile(sys.file("norva.log")),
              HasSubstr("Cannot write " + sys.file("NORVA.DUX") + ": Input/output error"));
  EXPECT_TRUE(fs::exists(sys.file("NORVA.JNL")));
  EXPECT_EQ(test::readFile(sys.file("NORVA.DUX")), before);
  const size_t one = jamCount(jamOne());
  const size_t two = jamCount(jamTwo());

  drop("00000003.PKT", packet(0, 16));
  const test::RunResult next = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(next.exitCode, 0) << next.output;
  EXPECT_FALSE(fs::exists(sys.file("NORVA.JNL")));
  const std::string log = test::readFile(sys.file("norva.log"));
  EXPECT_THAT(log, HasSubstr(sys.file("NORVA.DUX") + " rewritten"));
  EXPECT_THAT(log, HasSubstr("echo: 0, dup: 16, bad: 0"));
  EXPECT_NE(test::readFile(sys.file("NORVA.DUX")), before);
  EXPECT_EQ(jamCount(jamOne()), one);
  EXPECT_EQ(jamCount(jamTwo()), two);
}

// A toss killed at every write, rename, removal and sync in turn
// (NORVA_FAULTS=killat:N), then run again: NORVA.DUP and NORVA.DUX, written
// and recovered together, never take a message of the re-tossed packets
// for a duplicate and never let one through twice: every message reaches
// downA exactly once.
TEST_F(TossTest, KilledAtEveryStepTheDupeFilesDropNothing) {
  drop("00000001.PKT", packet(0, 8));
  ASSERT_EQ(test::runNorvax({"toss"}, sys.path()).exitCode, 0);
  test::TempDir saved;
  fs::copy(sys.path(), saved.path(), fs::copy_options::recursive);
  const auto restore = [&] {
    for (const auto& entry : fs::directory_iterator(sys.path())) fs::remove_all(entry.path());
    fs::copy(saved.path(), sys.path(), fs::copy_options::recursive);
  };
  int killed = 0;
  bool ranThrough = false;
  for (int n = 1; n <= 400 && !ranThrough && !HasFailure(); ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    restore();
    drop("00000002.PKT", packet(8, 8));
    drop("00000003.PKT", packet(16, 8));
    const test::RunResult r = test::runNorvax(
        {"toss"}, sys.path(), {"NORVA_COMMIT_BYTES=0", "NORVA_FAULTS=killat:" + std::to_string(n)});
    if (r.exitCode == 0) {
      ranThrough = true;
    } else {
      ASSERT_EQ(r.exitCode, -1) << r.output;
      ++killed;
      const test::RunResult next = test::runNorvax({"toss"}, sys.path());
      ASSERT_EQ(next.exitCode, 0) << next.output;
    }
    EXPECT_TRUE(inboundFiles().empty());
    const std::map<std::string, int> ids = msgIdsIn(sys.path() + "downA");
    for (int m = 0; m < 24; ++m) {
      if (m % 4 == 0) continue;  // HUDSON.ECHO: not linked to downA
      const auto found = ids.find(std::to_string(10000000 + m));
      EXPECT_EQ(found == ids.end() ? 0 : found->second, 1) << "message " << m;
    }
    EXPECT_EQ(fs::file_size(sys.file("NORVA.DUX")), kDupeCheckFileSize);
  }
  EXPECT_TRUE(ranThrough);
  EXPECT_GE(killed, 20);
}

// The same with reply chains to update and no Hudson update left pending
// (no sharing: no ".FMG" twins): the run ends with errorlevel 1, and the
// JAM base is not rebuilt while the journal that describes it stays (a
// rebuild rewrites the base whole).
TEST_F(TossTest, UnsavedDupeFileEndsWithErrorlevelOneAndLeavesTheJamBaseAlone) {
  sys.config.mbOptions = kMbUpdateReplyChains;
  sys.save();
  // A link to the header file as it is: a rebuild puts new files in place,
  // an append writes to the same one.
  const auto keepLink = [this] {
    fs::remove(sys.file("held.jhr"));
    fs::create_hard_link(jamOne() + ".jhr", sys.file("held.jhr"));
  };
  const auto sameFile = [this] { return fs::equivalent(jamOne() + ".jhr", sys.file("held.jhr")); };
  drop("00000001.PKT", packet(0, 4, "JAM.ONE"));
  ASSERT_EQ(test::runNorvax({"toss"}, sys.path()).exitCode, 0);
  keepLink();
  drop("00000002.PKT", packet(4, 4, "JAM.ONE"));
  ASSERT_EQ(test::runNorvax({"toss"}, sys.path()).exitCode, 0);
  ASSERT_FALSE(sameFile()) << "a normal toss rebuilds the reply chains";

  keepLink();
  drop("00000003.PKT", packet(8, 4, "JAM.ONE"));
  const test::RunResult failed =
      test::runNorvax({"toss"}, sys.path(), {"NORVA_FAULTS=writefail:NORVA.DUP"});
  EXPECT_EQ(failed.exitCode, 1) << failed.output;
  EXPECT_TRUE(fs::exists(sys.file("NORVA.JNL")));
  EXPECT_TRUE(sameFile()) << "rebuilt under a kept journal";
  EXPECT_EQ(jamCount(jamOne()), 12u);

  drop("00000004.PKT", packet(8, 8, "JAM.ONE"));
  const test::RunResult next = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(next.exitCode, 0) << next.output;
  EXPECT_FALSE(fs::exists(sys.file("NORVA.JNL")));
  EXPECT_THAT(test::readFile(sys.file("norva.log")), HasSubstr("echo: 4, dup: 4, bad: 0"));
  EXPECT_EQ(jamCount(jamOne()), 16u);
  EXPECT_FALSE(sameFile()) << "the next normal toss rebuilds";
}

TEST_F(TossTest, DorarGivesTheForwardedPacketsProductCode63) {
  drop("00000001.PKT", packet(0, 4));
  for (const bool dorar : {true, false}) {
    SCOPED_TRACE(dorar ? "DORAR set" : "DORAR unset");
    fs::remove_all(sys.path() + "downA");
    fs::create_directories(sys.path() + "downA");
    if (!dorar) drop("00000002.PKT", packet(4, 4));
    const test::RunResult result = test::runNorvax(
        {"toss"}, sys.path(), dorar ? std::vector<std::string>{"DORAR=1"} : std::vector<std::string>{});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    int packets = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sys.path() + "downA")) {
      const std::string bytes = test::readFile(entry.path().string());
      if (bytes.size() < 58) continue;
      ++packets;
      EXPECT_EQ(static_cast<uint8_t>(bytes[24]), dorar ? 0x3F : 0xFE) << entry.path();
    }
    EXPECT_GT(packets, 0);
  }
}

}  // namespace
}  // namespace norva
