// Crash consistency of the scan: norvax is killed with SIGKILL at many
// points spread over a scan of local JAM and Hudson messages (from
// start-up to the hand-over of the outbound packets), then run again until
// it finishes. The scan runs with its own batches (each phase's messages in
// one) and with batches of four messages, so that kills fall inside a batch
// of several exports, between a commit and the marks, and between batches. Afterwards every local message has reached each of its
// downlinks once, every Hudson netmail is in the netmail directory once,
// and every message is marked sent: a full scan finds nothing more.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/jam_format.h"
#include "tests/support/scan_system.h"
#include "tests/support/toss_system.h"
#include "tests/support/jam_raw.h"
#include "tests/support/norvadump_runner.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kJamOne = 30;      // messages 0..29 in JAM.ONE (downA, downB)
constexpr int kJamTwo = 20;      // 100..119 in JAM.TWO (downA)
constexpr int kHudsonEcho = 15;  // 200..214 on the echo board (downB)
constexpr int kHudsonNet = 5;    // 300..304 netmail
constexpr int kKills = 20;  // for each batch size

void post(const test::ScanSystem& system) {
  for (int n = 0; n < kJamOne; ++n) system.postJam(system.jamOne(), n);
  for (int n = 100; n < 100 + kJamTwo; ++n) system.postJam(system.jamTwo(), n);
  std::vector<int> echo, net;
  for (int n = 200; n < 200 + kHudsonEcho; ++n) echo.push_back(n);
  for (int n = 300; n < 300 + kHudsonNet; ++n) net.push_back(n);
  system.postHudson(echo, false);
  system.postHudson(net, true);
}

std::map<std::string, int> expected(std::initializer_list<std::pair<int, int>> ranges) {
  std::map<std::string, int> ids;
  for (const auto& [first, count] : ranges) {
    for (int n = first; n < first + count; ++n) ids[test::scanMsgId(n)] = 1;
  }
  return ids;
}

std::map<std::string, int> idsIn(const std::string& dir, const std::string& extension = "") {
  std::map<std::string, int> ids;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!extension.empty() && e.path().extension() != extension) continue;
    for (const auto& [id, count] : test::msgIdsIn(e.path().string(), "\x01MSGID: 2:250/1 ")) {
      ids[id] += count;
    }
  }
  return ids;
}

// Starts a scan and kills it after delay; false when it ended first.
bool scanKilledAfter(const test::ScanSystem& system, std::chrono::microseconds delay,
                     const std::vector<std::string>& env) {
  test::RunningProgram program = test::startNorvax({"scan"}, system.sys.path(), env);
  std::this_thread::sleep_for(delay);
  const bool killed = ::kill(program.pid(), SIGKILL) == 0;
  const test::RunResult result = program.wait();
  return killed && result.exitCode == -1;
}

TEST(ScanCrashTest, KilledScansFinishWithEveryMessageSentOnce) {
  test::RunScope scope;
  const struct {
    const char* name;
    std::vector<std::string> env;
  } batches[] = {{"one batch for each phase", {}},
                 {"batches of four messages", {"NORVA_SCAN_BATCH=4"}}};
  for (const auto& batch : batches) {
    SCOPED_TRACE(batch.name);
    // How long an uninterrupted scan takes here: the shortest of three.
    Clock::duration whole = Clock::duration::max();
    for (int i = 0; i < 3; ++i) {
      test::ScanSystem system(scope.session());
      post(system);
      const auto start = Clock::now();
      const test::RunResult result = test::runNorvax({"scan"}, system.sys.path(), batch.env);
      whole = std::min(whole, Clock::now() - start);
      ASSERT_EQ(result.exitCode, 0) << result.output;
      ASSERT_EQ(idsIn(system.sys.path() + "downA"), expected({{0, kJamOne}, {100, kJamTwo}}));
    }

    int killedRuns = 0;
    for (int k = 0; killedRuns < kKills && k < 3 * kKills; ++k) {
      SCOPED_TRACE("case " + std::to_string(k));
      test::ScanSystem system(scope.session());
      post(system);
      const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
          whole * (killedRuns + 1) / (kKills + 1));
      if (scanKilledAfter(system, delay, batch.env)) {
        ++killedRuns;
      } else {
        whole = whole * 9 / 10;
      }
      // Every third case is killed a second time, during its recovery.
      if (k % 3 == 0) (void)scanKilledAfter(system, delay / 3, batch.env);

      const std::string root = system.sys.path();
      test::RunResult final = test::runNorvax({"scan"}, root, batch.env);
      ASSERT_EQ(final.exitCode, 0) << final.output;
      EXPECT_FALSE(fs::exists(root + "NORVA.JNL"));
      EXPECT_EQ(idsIn(root + "downA"), expected({{0, kJamOne}, {100, kJamTwo}}));
      EXPECT_EQ(idsIn(root + "downB"), expected({{0, kJamOne}, {200, kHudsonEcho}}));
      EXPECT_EQ(idsIn(root + "netmail", ".MSG"), expected({{300, kHudsonNet}}));
      for (const std::string& base : {system.jamOne(), system.jamTwo()}) {
        for (const auto& m : jamtest::readRawMessages(base)) {
          EXPECT_NE(m.attribute & kJamSent, 0u) << base << " message " << m.number;
        }
        const test::DumpRun dump = test::runNorvadump({base + ".jhr"});
        EXPECT_EQ(dump.exitCode, 0) << dump.err;
      }
      // Marked sent everywhere: a full scan sends nothing more.
      final = test::runNorvax({"scan", "/S"}, root);
      ASSERT_EQ(final.exitCode, 0) << final.output;
      EXPECT_THAT(final.output, ::testing::HasSubstr("No new outgoing messages"));
      EXPECT_EQ(idsIn(root + "downB"), expected({{0, kJamOne}, {200, kHudsonEcho}}));
      EXPECT_EQ(idsIn(root + "netmail", ".MSG"), expected({{300, kHudsonNet}}));
      if (HasFailure()) {
        ADD_FAILURE() << test::readFile(root + "norva.log");
        return;
      }
    }
    EXPECT_GE(killedRuns, kKills);
  }
}

}  // namespace
}  // namespace norva
