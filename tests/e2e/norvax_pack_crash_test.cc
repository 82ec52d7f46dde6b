// Crash consistency of the pack: norvax pack is killed with SIGKILL at many
// points spread over a run that packs several hundred netmails for eight
// next systems, and at every exact step of a run whose group commits take
// a few messages each (NORVA_FAULTS=killat:N: each write, rename, removal
// and sync in turn, inside and between the batches), then run again until
// it finishes. Afterwards each netmail is in exactly one packet, at its
// next system, each *.MSG is either gone (kill-sent) or marked sent, once,
// and each personal copy of the sysop's netmail is there once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "tests/support/pack_system.h"
#include "tests/support/toss_system.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kNets = 8;
constexpr int kMessages = 400;
constexpr int kKills = 36;
// The run killed at every step: few messages, a batch of about four.
constexpr int kSteppedMessages = 24;
const std::string kSmallBatches = "NORVA_COMMIT_BYTES=1200";

std::string hubDir(int net) { return "hub" + std::to_string(net); }

class PackCrashSystem {
 public:
  explicit PackCrashSystem(int messages = kMessages) : messages(messages) {
    // Every fifth netmail is the sysop's: it leaves a personal copy too.
    Config& c = s.sys.config;
    c.mbOptions |= kMbIncludeSentMail;
    c.mailOptions |= kMailIncludeNetmail;
    setFieldText(c.pmailPath, s.sys.path() + "personal/");
    s.sys.save();
    fs::create_directories(s.sys.path() + "personal");
    for (int n = 0; n < kNets; ++n) {
      s.addNode({2, static_cast<uint16_t>(290 + n), 1, 0}, hubDir(n));
    }
    s.saveNodes();
    // One line for the eight nets: "#" stands for 0 to 9.
    s.writeRules({"2:29#/* VIA 2:29#/1"});
    for (int i = 0; i < messages; ++i) {
      test::NetmailFile m;
      m.number = static_cast<uint32_t>(i + 1);
      m.destination = {2, static_cast<uint16_t>(290 + i % kNets), static_cast<uint16_t>(100 + i),
                       0};
      m.attribute = kAttrLocal | kAttrPrivate | (i % 2 == 0 ? kAttrKillSent : 0);
      m.subject = "Netmail " + std::to_string(i);
      if (i % 5 == 0) m.from = "Sysop Name";
      m.kludges = {"MSGID: 2:250/1 " + std::to_string(kFirstId + i)};
      m.body = "Body " + std::to_string(kFirstId + i) + " end.";
      s.write(m);
    }
  }
  static constexpr int kFirstId = 50000000;
  const int messages;
  test::PackSystem s;
};

bool packKilledAfter(const PackCrashSystem& system, std::chrono::microseconds delay) {
  test::RunningProgram program = test::startNorvax({"pack"}, system.s.sys.path());
  std::this_thread::sleep_for(delay);
  const bool killed = ::kill(program.pid(), SIGKILL) == 0;
  const test::RunResult result = program.wait();
  return killed && result.exitCode == -1;
}

// The *.MSG files of a directory whose text holds "Body <id> end." by id,
// with their attribute words.
std::map<int, std::vector<uint16_t>> messageFiles(const std::string& dir) {
  std::map<int, std::vector<uint16_t>> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string text = test::readFile(e.path().string());
    const size_t at = text.find("Body ");
    if (at == std::string::npos) continue;
    found[std::stoi(text.substr(at + 5))].push_back(test::msgAttribute(e.path().string()));
  }
  return found;
}

void checkOnce(const PackCrashSystem& system) {
  const test::PackSystem& s = system.s;
  const int messages = system.messages;
  EXPECT_FALSE(fs::exists(s.sys.file("NORVA.JNL")));
  for (const std::string& name : s.files("outbound")) {
    ADD_FAILURE() << "left in the outbound directory: " << name;
  }
  // Each netmail in one packet, at the hub of its net.
  for (int n = 0; n < kNets; ++n) {
    const std::map<std::string, int> ids =
        test::msgIdsIn(s.sys.path() + hubDir(n), "\x01MSGID: 2:250/1 ");
    EXPECT_EQ(ids.size(), static_cast<size_t>(messages / kNets)) << hubDir(n);
    for (const auto& [id, count] : ids) {
      EXPECT_EQ(count, 1) << hubDir(n) << ": " << id;
      EXPECT_EQ((std::stoi(id) - PackCrashSystem::kFirstId) % kNets, n) << id;
    }
  }
  // Kill-sent files are gone; the others are there once, marked sent (in
  // the sent directory, or still in the netmail directory when the run died
  // between the mark and the move).
  std::map<int, std::vector<uint16_t>> files = messageFiles(s.sys.path() + "netmail");
  for (const auto& [id, attributes] : messageFiles(s.sys.path() + "sent")) {
    files[id].insert(files[id].end(), attributes.begin(), attributes.end());
  }
  // One personal copy of each of the sysop's netmails, none half made.
  std::map<int, std::vector<uint16_t>> copies = messageFiles(s.sys.path() + "personal");
  for (const std::string& name : s.files("personal")) {
    EXPECT_TRUE(name.ends_with(".MSG")) << "left in the personal directory: " << name;
  }
  EXPECT_EQ(copies.size(), static_cast<size_t>((messages + 4) / 5));
  for (const auto& [id, attributes] : copies) {
    EXPECT_EQ(attributes.size(), 1u) << "personal copies of " << id;
    EXPECT_EQ((id - PackCrashSystem::kFirstId) % 5, 0) << id;
  }
  for (int i = 0; i < messages; ++i) {
    const int id = PackCrashSystem::kFirstId + i;
    const auto it = files.find(id);
    if (i % 2 == 0) {
      EXPECT_TRUE(it == files.end()) << "kill-sent file left: " << id;
      continue;
    }
    ASSERT_TRUE(it != files.end()) << "file lost: " << id;
    ASSERT_EQ(it->second.size(), 1u) << id;
    EXPECT_EQ(it->second[0], kAttrLocal | kAttrPrivate | kAttrSent) << id;
  }
}

TEST(PackCrashTest, KilledPacksFinishWithEveryNetmailOnce) {
  Clock::duration whole = Clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    PackCrashSystem system;
    const auto start = Clock::now();
    const test::RunResult result = test::runNorvax({"pack"}, system.s.sys.path());
    whole = std::min(whole, Clock::now() - start);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    checkOnce(system);
  }
  int killedRuns = 0;
  for (int k = 0; killedRuns < kKills && k < 3 * kKills; ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    PackCrashSystem system;
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
        whole * (killedRuns + 1) / (kKills + 1));
    if (packKilledAfter(system, delay)) {
      ++killedRuns;
    } else {
      whole = whole * 9 / 10;
    }
    // Every third case is killed a second time, during its recovery.
    if (k % 3 == 0) (void)packKilledAfter(system, delay / 3);
    const test::RunResult final = test::runNorvax({"pack"}, system.s.sys.path());
    ASSERT_EQ(final.exitCode, 0) << final.output << system.s.log();
    checkOnce(system);
    if (HasFailure()) break;
  }
  EXPECT_GE(killedRuns, kKills);
}

// Killed on entering its N-th change, N = 1, 2, ... until a run ends by
// itself: every point of a batch (the packet writes, the personal copies,
// the journal, the syncs, the deletions and marks after the commit) and
// between two batches. Every third kill is followed by a second one during
// the recovery of the next run.
TEST(PackCrashTest, KilledAtEveryStepOfBatchedCommits) {
  int killed = 0;
  bool ranThrough = false;
  for (int n = 1; n <= 2000 && !ranThrough; ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    PackCrashSystem system(kSteppedMessages);
    const std::string root = system.s.sys.path();
    const test::RunResult r = test::runNorvax(
        {"pack"}, root, {kSmallBatches, "NORVA_FAULTS=killat:" + std::to_string(n)});
    if (r.exitCode == 0) {
      ranThrough = true;
    } else {
      ASSERT_EQ(r.exitCode, -1) << r.output << system.s.log();
      ++killed;
      if (n % 3 == 0) {
        (void)test::runNorvax({"pack"}, root,
                              {kSmallBatches, "NORVA_FAULTS=killat:" + std::to_string(n % 7 + 1)});
      }
      const test::RunResult final = test::runNorvax({"pack"}, root, {kSmallBatches});
      ASSERT_EQ(final.exitCode, 0) << final.output << system.s.log();
    }
    checkOnce(system);
    if (HasFailure()) break;
  }
  EXPECT_TRUE(ranThrough);
  // Several batches, each with many steps.
  EXPECT_GT(killed, 4 * kSteppedMessages);
}

}  // namespace
}  // namespace norva
