// Crash consistency of Post: tolvikx post is killed with SIGKILL at many
// points spread over a run that posts a long text into a Hudson area and
// into a JAM area, then posts again. Afterwards every message that a base
// shows has its whole text, the three Hudson header files and MSGINFO agree
// on the messages, the numbers run without a repeat, and every JAM message
// is named in ECHOMAIL.JAM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "tests/support/tools_site.h"
#include "tests/support/jam_raw.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 32;

std::string longText() {
  std::string text;
  for (int i = 0; text.size() < 40000; ++i) {
    text += "Line " + std::to_string(i) + " of a long posted text.\n";
  }
  return text + "The end.\n";
}

bool killedAfter(const test::ToolsSite& site, const std::vector<std::string>& args,
                 std::chrono::microseconds delay) {
  test::RunningProgram program = test::startTolvikx(args, site.root());
  std::this_thread::sleep_for(delay);
  const bool killed = ::kill(program.pid(), SIGKILL) == 0;
  return killed && program.wait().exitCode == -1;
}

void checkHudson(const test::ToolsSite& site, const std::string& text) {
  const std::string dir = site.msgbase();
  const std::vector<test::HudsonRaw> messages = test::readHudson(dir);
  const size_t n = messages.size();
  EXPECT_EQ(fs::file_size(dir + "MSGHDR.DAT"), n * 198);
  EXPECT_EQ(fs::file_size(dir + "MSGIDX.DAT"), n * 6);
  EXPECT_EQ(fs::file_size(dir + "MSGTOIDX.DAT"), n * 36);
  const test::HudsonInfoRaw info = test::readHudsonInfo(dir);
  EXPECT_EQ(info.highest, n);
  EXPECT_EQ(info.total, n);
  EXPECT_EQ(info.active[test::kScanEchoBoard - 1], n);
  const std::vector<uint32_t> listed = test::readHudsonList(dir + "ECHOMAIL.DAT");
  const std::set<uint32_t> positions(listed.begin(), listed.end());
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i].number, i + 1);
    EXPECT_EQ(messages[i].indexNumber, i + 1);
    EXPECT_TRUE(messages[i].text.ends_with(text)) << messages[i].text.size();
    EXPECT_TRUE(positions.contains(static_cast<uint32_t>(i)));
  }
}

// Every message is named by a line of ECHOMAIL.JAM (the line is written
// before the message), so that a plain scan sends it.
void checkJam(const test::ToolsSite& site, const std::string& text) {
  std::set<uint32_t> numbers;
  const std::string list = test::readFile(site.msgbase() + "ECHOMAIL.JAM");
  for (const jamtest::RawMessage& m : jamtest::readRawMessages(site.scan.jamTwo())) {
    EXPECT_EQ(m.text, text);
    EXPECT_TRUE(numbers.insert(m.number).second) << m.number;
    EXPECT_NE(list.find(site.scan.jamTwo() + " " + std::to_string(m.number) + "\r\n"),
              std::string::npos)
        << m.number;
  }
}

TEST(PostCrashTest, KilledPostsLeaveNoMessageWithoutItsTextAndNoCountWithoutAMessage) {
  test::RunScope scope;
  const std::string text = longText();
  std::string stored = text;
  for (char& c : stored) c = c == '\n' ? '\r' : c;
  const struct {
    std::string tag;
    void (*check)(const test::ToolsSite&, const std::string&);
  } targets[] = {{"HUDSON.ECHO", checkHudson}, {"JAM.TWO", checkJam}};
  for (const auto& target : targets) {
    SCOPED_TRACE(target.tag);
    test::ToolsSite site(scope.session());
    test::writeFile(site.root() + "long.txt", text);
    const std::vector<std::string> args = {"post", site.root() + "long.txt", target.tag};
    Clock::duration whole = Clock::duration::max();
    for (int i = 0; i < 3; ++i) {
      const auto start = Clock::now();
      ASSERT_EQ(test::runTolvikx(args, site.root()).exitCode, 0);
      whole = std::min(whole, Clock::now() - start);
    }
    int killedRuns = 0;
    for (int k = 0; killedRuns < kKills && k < 3 * kKills; ++k) {
      SCOPED_TRACE("case " + std::to_string(k));
      const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
          whole * (killedRuns + 1) / (kKills + 1));
      if (killedAfter(site, args, delay)) {
        ++killedRuns;
      } else {
        whole = whole * 9 / 10;
      }
      const test::RunResult next = test::runTolvikx(args, site.root());
      ASSERT_EQ(next.exitCode, 0) << next.output;
      target.check(site, stored);
      if (HasFailure()) break;
    }
    EXPECT_GE(killedRuns, kKills);
  }
}

}  // namespace
}  // namespace norva
