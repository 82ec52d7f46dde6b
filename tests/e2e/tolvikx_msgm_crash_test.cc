// Crash consistency of MsgM: tolvikx msgm -net /N is killed with SIGKILL at
// many points spread over a run that renumbers a few thousand messages,
// then run again. Afterwards every message is there once, under one
// number, in its old order, and every last-read mark points where the
// renumbering of the untouched directory would have put it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 1500;
constexpr int kKills = 36;

uint16_t oldNumber(int i) { return static_cast<uint16_t>(3 + 7 * i); }

// Last-read marks: on messages, between them, before the first, after the
// last, and 0.
std::vector<uint16_t> lastReadMarks() {
  std::vector<uint16_t> marks = {0, 1, 3, 4, oldNumber(kMessages - 1), 65535};
  for (int i = 0; i < kMessages; i += 97) {
    marks.push_back(oldNumber(i));
    marks.push_back(static_cast<uint16_t>(oldNumber(i) + 3));
  }
  return marks;
}

// Where each mark belongs after the renumbering.
uint16_t expectedMark(uint16_t mark) {
  int below = 0;
  for (int i = 0; i < kMessages; ++i) below += oldNumber(i) < mark;
  return static_cast<uint16_t>(1 + below);
}

std::string words(const std::vector<uint16_t>& values) {
  std::string bytes;
  for (uint16_t v : values) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  }
  return bytes;
}

class MsgmCrashSystem {
 public:
  MsgmCrashSystem() {
    for (int i = 0; i < kMessages; ++i) {
      test::writeFile(net() + std::to_string(oldNumber(i)) + ".MSG",
                      "message " + std::to_string(i));
    }
    test::writeFile(net() + "LASTREAD", words(lastReadMarks()));
  }
  std::string net() const { return sys.path() + "netmail/"; }
  test::SystemDir sys;
};

bool killedAfter(const MsgmCrashSystem& system, std::chrono::microseconds delay) {
  test::RunningProgram program = test::startTolvikx({"msgm", "-net", "/N"}, system.sys.path());
  std::this_thread::sleep_for(delay);
  const bool killed = ::kill(program.pid(), SIGKILL) == 0;
  const test::RunResult result = program.wait();
  return killed && result.exitCode == -1;
}

void checkOnce(const MsgmCrashSystem& system) {
  EXPECT_FALSE(fs::exists(system.sys.path() + "MSGM.JNL"));
  int files = 0;
  for (const auto& e : fs::directory_iterator(system.net())) {
    const std::string name = e.path().filename().string();
    if (name == "LASTREAD") continue;
    ++files;
    const size_t dot = name.find('.');
    ASSERT_NE(dot, std::string::npos) << name;
    const int number = std::stoi(name.substr(0, dot));
    ASSERT_TRUE(number >= 1 && number <= kMessages) << name;
    EXPECT_EQ(name, std::to_string(number) + ".MSG");
    EXPECT_EQ(test::readFile(e.path().string()), "message " + std::to_string(number - 1)) << name;
  }
  EXPECT_EQ(files, kMessages);
  std::vector<uint16_t> expected;
  for (uint16_t mark : lastReadMarks()) expected.push_back(expectedMark(mark));
  EXPECT_EQ(test::readFile(system.net() + "LASTREAD"), words(expected));
}

TEST(MsgmCrashTest, KilledRenumberingsFinishWithEveryMessageAndMarkOnce) {
  test::RunScope scope;
  Clock::duration whole = Clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    MsgmCrashSystem system;
    const auto start = Clock::now();
    const test::RunResult result = test::runTolvikx({"msgm", "-net", "/N"}, system.sys.path());
    whole = std::min(whole, Clock::now() - start);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    checkOnce(system);
  }
  int killedRuns = 0;
  for (int k = 0; killedRuns < kKills && k < 3 * kKills; ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    MsgmCrashSystem system;
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
        whole * (killedRuns + 1) / (kKills + 1));
    if (killedAfter(system, delay)) {
      ++killedRuns;
    } else {
      whole = whole * 9 / 10;
    }
    // Every third case is killed a second time, while it finishes the plan.
    if (k % 3 == 0) (void)killedAfter(system, delay / 3);
    const test::RunResult final = test::runTolvikx({"msgm", "-net", "/N"}, system.sys.path());
    ASSERT_EQ(final.exitCode, 0) << final.output;
    checkOnce(system);
    if (HasFailure()) break;
  }
  EXPECT_GE(killedRuns, kKills);
}

}  // namespace
}  // namespace norva
