// Crash consistency of Import: norvax import is killed with SIGKILL at many
// points spread over an import of many netmails (from start-up to the last
// deletion), then run again until it finishes. Afterwards every netmail is
// in the Hudson netmail board exactly once and no *.MSG file of them is
// left: the imported message and the deletion of its file agree.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/import_system.h"
#include "tests/support/norvadump_runner.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kNetmails = 60;
constexpr int kKills = 36;

// A commit per message, a commit every few messages, one commit at the end.
std::vector<std::string> environmentOf(int k) {
  switch (k % 3) {
    case 0:
      return {"NORVA_COMMIT_BYTES=0"};
    case 1:
      return {"NORVA_COMMIT_BYTES=3000"};
    default:
      return {};
  }
}

bool importKilledAfter(const test::ImportSystem& system, std::chrono::microseconds delay,
                       const std::vector<std::string>& env) {
  test::RunningProgram program = test::startNorvax({"import"}, system.sys.path(), env);
  std::this_thread::sleep_for(delay);
  const bool killed = ::kill(program.pid(), SIGKILL) == 0;
  const test::RunResult result = program.wait();
  return killed && result.exitCode == -1;
}

TEST(ImportCrashTest, KilledImportsFinishWithEveryNetmailOnce) {
  // How long an uninterrupted import takes here, per kind of commit.
  Clock::duration whole[3] = {Clock::duration::max(), Clock::duration::max(),
                              Clock::duration::max()};
  for (int i = 0; i < 6; ++i) {
    test::ImportSystem system(i % 2 == 0);
    system.drop(1, kNetmails);
    const auto start = Clock::now();
    const test::RunResult result = test::runNorvax({"import"}, system.sys.path(), environmentOf(i));
    whole[i % 3] = std::min(whole[i % 3], Clock::now() - start);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_EQ(system.imported().size(), size_t{kNetmails});
  }

  // Cases go on until kKills first runs were really cut short.
  int killedRuns = 0;
  for (int k = 0; killedRuns < kKills && k < 3 * kKills; ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    const bool sharing = k % 2 == 0;
    test::ImportSystem system(sharing);
    system.drop(1, kNetmails);
    const std::vector<std::string> env = environmentOf(k);
    Clock::duration& span = whole[k % 3];
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
        span * (killedRuns + 1) / (kKills + 1));
    if (importKilledAfter(system, delay, env)) {
      ++killedRuns;
    } else {
      span = span * 9 / 10;
    }
    // Every fourth case is killed a second time, during its recovery.
    if (k % 4 == 0) (void)importKilledAfter(system, delay / 3, env);

    const test::RunResult final = test::runNorvax({"import"}, system.sys.path(), env);
    ASSERT_EQ(final.exitCode, 0) << final.output;
    EXPECT_EQ(system.msgFilesLeft(), 0u);
    EXPECT_FALSE(fs::exists(system.sys.file("NORVA.JNL")));
    const std::map<std::string, int> imported = system.imported();
    EXPECT_EQ(imported.size(), size_t{kNetmails});
    for (const auto& [subject, count] : imported) EXPECT_EQ(count, 1) << subject;
    const test::DumpRun dump = test::runNorvadump({system.baseDir()});
    EXPECT_EQ(dump.exitCode, 0) << dump.out << dump.err;
    if (HasFailure()) {
      ADD_FAILURE() << test::readFile(system.sys.file("norva.log"));
      break;
    }
  }
  EXPECT_GE(killedRuns, kKills);
}

}  // namespace
}  // namespace norva
