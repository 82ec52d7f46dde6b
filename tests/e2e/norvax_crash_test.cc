// Crash consistency of the toss: norvax is killed with SIGKILL at many
// points spread over a toss of several packets (the kill times cover the
// whole run, from start-up to the hand-over of the outbound packets), then
// run again until it finishes. Afterwards every message is stored once,
// each downlink has received each of its messages once, no run reported a
// duplicate (every message of the feed is new), and the JAM bases read
// back without damage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/toss_system.h"
#include "tests/support/norvadump_runner.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPackets = 6;
constexpr int kPerPacket = 40;
constexpr int kMessages = kPackets * kPerPacket;
constexpr int kKills = 50;

// Every run makes each packet durable on its own, so that kills land
// between commits too.
const std::vector<std::string> kEnv = {"NORVA_COMMIT_BYTES=0"};

void dropFeed(const test::TossSystem& system) {
  for (int p = 0; p < kPackets; ++p) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X.PKT", 0x100 + p);
    system.drop(name, test::TossSystem::packet(p * kPerPacket, kPerPacket, "", 6));
  }
}

// Starts a toss and kills it after delay; false when it ended first.
bool tossKilledAfter(const test::TossSystem& system, std::chrono::microseconds delay) {
  test::RunningProgram program = test::startNorvax({"toss"}, system.sys.path(), kEnv);
  std::this_thread::sleep_for(delay);
  const bool killed = ::kill(program.pid(), SIGKILL) == 0;
  const test::RunResult result = program.wait();
  return killed && result.exitCode == -1;
}

// The "dup: N" counts of every finished run in the log.
std::vector<int> loggedDuplicates(const std::string& log) {
  std::vector<int> counts;
  static const std::regex kDup("dup: ([0-9]+)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kDup); it != std::sregex_iterator();
       ++it) {
    counts.push_back(std::stoi((*it)[1]));
  }
  return counts;
}

void expectEachOnce(const std::map<std::string, int>& ids, size_t expected,
                    const std::string& where) {
  EXPECT_EQ(ids.size(), expected) << where;
  for (const auto& [id, count] : ids) EXPECT_EQ(count, 1) << where << ": MSGID " << id;
}

TEST(TossCrashTest, KilledTossesFinishWithEveryMessageOnce) {
  // How long an uninterrupted toss of the feed takes here: the shortest of
  // three runs (the first one also warms the caches).
  Clock::duration whole = Clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    test::TossSystem system;
    dropFeed(system);
    const auto start = Clock::now();
    const test::RunResult result = test::runNorvax({"toss"}, system.sys.path(), kEnv);
    whole = std::min(whole, Clock::now() - start);
    ASSERT_EQ(result.exitCode, 0) << result.output;
  }

  // Cases go on until kKills first runs were really cut short (a run that
  // ends before its kill time counts for nothing and makes the later kill
  // times shorter: the machine may have become faster).
  int killedRuns = 0;
  for (int k = 0; killedRuns < kKills && k < 3 * kKills; ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    test::TossSystem system;
    dropFeed(system);
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
        whole * (killedRuns + 1) / (kKills + 1));
    if (tossKilledAfter(system, delay)) {
      ++killedRuns;
    } else {
      whole = whole * 9 / 10;
    }
    // Every third case is killed a second time, during its recovery.
    if (k % 3 == 0) (void)tossKilledAfter(system, delay / 3);

    const test::RunResult final = test::runNorvax({"toss"}, system.sys.path(), kEnv);
    ASSERT_EQ(final.exitCode, 0) << final.output;
    EXPECT_TRUE(system.files("inbound").empty());
    EXPECT_FALSE(fs::exists(system.sys.file("NORVA.JNL")));
    for (const std::string& name : system.files("outbound")) {
      ADD_FAILURE() << "left in the outbound directory: " << name << "\n"
                    << test::readFile(system.sys.file("norva.log"));
    }

    const std::string log = test::readFile(system.sys.file("norva.log"));
    for (int dupes : loggedDuplicates(log)) EXPECT_EQ(dupes, 0) << log;

    // Stored once: each JAM base holds its quarter of the feed.
    expectEachOnce(test::msgIdsIn(system.jamOne() + ".jhr", "2:250/10 "), kMessages / 4, "JAM.ONE");
    expectEachOnce(test::msgIdsIn(system.jamTwo() + ".jhr", "2:250/10 "), kMessages / 4, "JAM.TWO");
    EXPECT_EQ(test::jamCount(system.jamOne()), size_t{kMessages / 4});
    EXPECT_EQ(test::jamCount(system.jamTwo()), size_t{kMessages / 4});
    // Forwarded once: three of the four areas go to each downlink.
    const std::string msgid = "\x01MSGID: 2:250/10 ";
    expectEachOnce(test::msgIdsIn(system.sys.path() + "downA", msgid), kMessages * 3 / 4, "downA");
    expectEachOnce(test::msgIdsIn(system.sys.path() + "downB", msgid), kMessages * 3 / 4, "downB");

    for (const std::string& base : {system.jamOne(), system.jamTwo()}) {
      const test::DumpRun dump = test::runNorvadump({base + ".jhr"});
      EXPECT_EQ(dump.exitCode, 0) << dump.err;
    }
    if (HasFailure()) break;
  }
  // The kill times must really have cut runs short.
  EXPECT_GE(killedRuns, kKills);
}

}  // namespace
}  // namespace norva
