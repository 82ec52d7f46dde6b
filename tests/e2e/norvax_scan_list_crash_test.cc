// Crash consistency of the scan while readers post: norvax scan is killed
// at successive exact points (NORVA_FAULTS killat:N, on entering its N-th
// write, rename, removal or sync) while a reader keeps writing JAM messages
// with their lines in ECHOMAIL.JAM, the way an outside writer does it (open,
// append, close). Every third case is killed a second time at an early
// point of the next run (its recovery). Then plain scans run until one
// finishes. Afterwards every message has reached each of its downlinks
// exactly once, no list or work file of the scan is left, and a full scan
// finds nothing more. The sweep runs with the scan's own batches and, point
// by point, with batches of three messages: a kill at each change inside a
// batch of several exports and between a batch's commit and its marks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mailproc/session/mail_session.h"
#include "msgbase/jam_base.h"
#include "tests/support/scan_system.h"
#include "tests/support/toss_system.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

namespace fs = std::filesystem;

constexpr int kJamOne = 8;   // messages 0..7 in JAM.ONE (downA, downB)
constexpr int kJamTwo = 6;   // 100..105 in JAM.TWO (downA)
constexpr int kDuring = 12;  // posted while the scan runs: 200.. (even: JAM.ONE, odd: JAM.TWO)
constexpr int kMaxPoint = 2000;

std::map<std::string, int> idsIn(const std::string& dir) {
  std::map<std::string, int> ids;
  for (const auto& e : fs::directory_iterator(dir)) {
    for (const auto& [id, count] : test::msgIdsIn(e.path().string(), "\x01MSGID: 2:250/1 ")) {
      ids[id] += count;
    }
  }
  return ids;
}

// The scan killed at its point-th change of a file while a reader posts
// kDuring messages; true when it was killed.
bool scanKilledWhilePosting(MailSession& session, const test::ScanSystem& system, int point,
                            std::vector<std::string> env) {
  env.push_back("NORVA_FAULTS=killat:" + std::to_string(point));
  test::RunningProgram program = test::startNorvax({"scan"}, system.sys.path(), env);
  // The posts begin once the scan is at its lists (or was killed before)
  // and are spread over the run; how they fall does not change what is
  // checked.
  (void)program.waitForOutput("Scanning JAM message bases");
  for (int n = 200; n < 200 + kDuring; ++n) {
    system.postJam(n % 2 == 0 ? system.jamOne() : system.jamTwo(), n);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  closeJamBase(session.jam);
  return program.wait().exitCode == -1;
}

TEST(ScanListCrashTest, KilledScansWhileReadersPostSendEveryMessageOnce) {
  test::RunScope scope;
  std::map<std::string, int> downA, downB;
  for (int n = 0; n < kJamOne; ++n) downA[test::scanMsgId(n)] = downB[test::scanMsgId(n)] = 1;
  for (int n = 100; n < 100 + kJamTwo; ++n) downA[test::scanMsgId(n)] = 1;
  for (int n = 200; n < 200 + kDuring; ++n) {
    downA[test::scanMsgId(n)] = 1;
    if (n % 2 == 0) downB[test::scanMsgId(n)] = 1;
  }

  const struct {
    const char* name;
    std::vector<std::string> env;
    int stepDivisor;  // the points one by one at first, then in steps of point / this
  } sweeps[] = {{"the scan's own batches", {}, 6},
                {"batches of three messages", {"NORVA_SCAN_BATCH=3"}, 0}};
  for (const auto& sweep : sweeps) {
    SCOPED_TRACE(sweep.name);
    // Until a run ends before its point (about 45 runs up to 1000 in
    // growing steps).
    int killed = 0;
    for (int point = 1, k = 0; point <= kMaxPoint;
         point += sweep.stepDivisor > 0 ? std::max(1, point / sweep.stepDivisor) : 1, ++k) {
      SCOPED_TRACE("kill point " + std::to_string(point));
      test::ScanSystem system(scope.session());
      for (int n = 0; n < kJamOne; ++n) system.postJam(system.jamOne(), n);
      for (int n = 100; n < 100 + kJamTwo; ++n) system.postJam(system.jamTwo(), n);
      const std::string root = system.sys.path();
      const bool wasKilled = scanKilledWhilePosting(scope.session(), system, point, sweep.env);
      if (wasKilled) ++killed;
      // Every third case dies again early in the next run.
      if (k % 3 == 0) {
        std::vector<std::string> env = sweep.env;
        env.push_back("NORVA_FAULTS=killat:" + std::to_string(k % 7 + 1));
        (void)test::runNorvax({"scan"}, root, env);
      }
      test::RunResult final = test::runNorvax({"scan"}, root, sweep.env);
      ASSERT_EQ(final.exitCode, 0) << final.output;
      EXPECT_FALSE(fs::exists(root + "NORVA.JNL"));
      EXPECT_EQ(idsIn(root + "downA"), downA);
      EXPECT_EQ(idsIn(root + "downB"), downB);
      for (const auto& e : fs::directory_iterator(root + "msgbase")) {
        EXPECT_FALSE(e.path().filename().string().starts_with("ECHOMAIL.JAM")) << e.path();
      }
      final = test::runNorvax({"scan", "/S"}, root);
      ASSERT_EQ(final.exitCode, 0) << final.output;
      EXPECT_THAT(final.output, ::testing::HasSubstr("No new outgoing messages"));
      EXPECT_EQ(idsIn(root + "downA"), downA);
      if (HasFailure()) {
        ADD_FAILURE() << test::readFile(root + "norva.log");
        return;
      }
      if (!wasKilled) break;  // the run ended before the point: the sweep is through
    }
    EXPECT_GE(killed, 20);
  }
}

}  // namespace
}  // namespace norva
