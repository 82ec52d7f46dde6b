// End-to-end bundles: the real norvax unpacks bundles with a stand-in
// unpacker (a shell script on PATH, configured for ZIP) that can kill
// norvax in the middle of the unpack, deliver a packet into the inbound
// directory as a mailer would while it runs, or fail. Afterwards every
// message is stored and forwarded once, nothing in the inbound directory
// is overwritten, and a failing bundle shows in the errorlevel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/toss_system.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::map<std::string, int> msgIdsIn(const std::string& dir) {
  return test::msgIdsIn(dir, "\x01MSGID: 2:250/10 ");
}

class BundleTossTest : public ::testing::Test, public test::TossSystem {
 protected:
  BundleTossTest() {
    fs::create_directories(sys.file("tools"));
    fs::create_directories(sys.file("payload"));
    // "unpacker <bundle> <target>": a packet the "mailer" delivers while it
    // runs, the payload copied into the target (replacing what is there, as
    // the unpack command lines do), then maybe a kill of norvax (its parent)
    // or a failure.
    const std::string s = sys.path();
    writeTool("unpacker",
              "[ -e " + s + "arrives ] && mv " + s + "arrives " + s + "inbound/00000101.pkt\n" +  //
                  "cp " + s + "payload/* \"$2\"/\n" + "if [ -e " + s + "die ]; then rm " + s +
                  "die; kill -9 $PPID; exit 0; fi\n" + "[ -e " + s + "fail ] && exit 2\nexit 0\n");
    setFieldText(sys.config.unArc16[kArcZIP].command, "unpacker %a %f");
    sys.save();
    if (const char* old = std::getenv("PATH")) oldPath_ = old;
    ::setenv("PATH", (sys.file("tools") + ":" + oldPath_).c_str(), 1);
  }
  ~BundleTossTest() override { ::setenv("PATH", oldPath_.c_str(), 1); }

  void writeTool(const std::string& name, const std::string& body) const {
    test::writeFile(sys.file("tools/" + name), "#!/bin/sh\n" + body);
    ::chmod(sys.file("tools/" + name).c_str(), 0755);
  }
  void payload(const std::string& name, const std::string& bytes) const {
    test::writeFile(sys.file("payload/" + name), bytes);
  }
  void flag(const std::string& name, const std::string& bytes = "") const {
    test::writeFile(sys.file(name), bytes);
  }
  // A bundle: only its ZIP signature matters to the stand-in.
  void bundle(const std::string& name) const {
    drop(name, std::string("PK\x03\x04", 4) + std::string(100, 'z'));
  }
  std::string log() const { return test::readFile(sys.file("norva.log")); }

  // Each of messages [0, count) stored once and forwarded once to each
  // downlink that has its area; no run found a duplicate.
  void expectEachOnce(int count) const {
    EXPECT_EQ(test::jamCount(jamOne()), static_cast<size_t>(count / 4));
    EXPECT_EQ(test::jamCount(jamTwo()), static_cast<size_t>(count / 4));
    for (const char* dir : {"downA", "downB"}) {
      const std::map<std::string, int> ids = msgIdsIn(sys.path() + dir);
      EXPECT_EQ(ids.size(), static_cast<size_t>(count * 3 / 4)) << dir;
      for (const auto& [id, n] : ids) EXPECT_EQ(n, 1) << dir << " " << id;
    }
    static const std::regex kDup("dup: ([0-9]+)");
    const std::string text = log();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kDup);
         it != std::sregex_iterator(); ++it) {
      EXPECT_EQ(std::string((*it)[1]), "0") << text;
    }
  }

 private:
  std::string oldPath_;
};

TEST_F(BundleTossTest, AKillDuringTheUnpackNeitherLosesNorDoublesAMessage) {
  payload("00000101.pkt", packet(0, 20));
  payload("00000102.pkt", packet(20, 20));
  bundle("00000001.mo0");
  flag("die");
  const test::RunResult killed = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(killed.exitCode, -1) << killed.output;

  const test::RunResult next = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(next.exitCode, 0) << next.output;
  EXPECT_TRUE(files("inbound").empty()) << log();
  expectEachOnce(40);
}

TEST_F(BundleTossTest, AnUnpackKilledAfterItsCommitIsFinishedByTheNextToss) {
  // What a kill between the commit and the hand-over leaves: the bundle in
  // its staging directory, one packet handed over, one still a member.
  const std::string staging = sys.path() + "inbound/.norva-unpack/00000001.mo0/";
  fs::create_directories(staging + "members");
  test::writeFile(staging + "00000001.mo0", std::string("PK\x03\x04", 4));
  test::writeFile(staging + "members/00000102.pkt", packet(20, 20));
  drop("00000101.pkt", packet(0, 20));
  const test::RunResult result = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_THAT(log(), HasSubstr("Finishing the interrupted unpack of bundle " + sys.path() +
                               "inbound/00000001.mo0"));
  EXPECT_TRUE(files("inbound").empty()) << log();
  expectEachOnce(40);
}

TEST_F(BundleTossTest, APacketArrivingDuringTheUnpackIsNeitherOverwrittenNorLost) {
  // The bundle holds 00000101.pkt; a packet of that name arrives meanwhile.
  payload("00000101.pkt", packet(0, 20));
  flag("arrives", packet(20, 20));
  bundle("00000001.mo0");
  const test::RunResult result = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(files("inbound").empty()) << log();
  EXPECT_THAT(log(),
              HasSubstr("Bundle " + sys.path() + "inbound/00000001.mo0: 00000101.pkt renamed to "));
  expectEachOnce(40);
}

TEST_F(BundleTossTest, AFailingBundleEndsTheRunWithErrorlevel1AndIsSetAsideTheSecondTime) {
  payload("00000101.pkt", packet(0, 20));
  bundle("00000001.mo0");
  flag("fail");
  const std::string path = sys.path() + "inbound/00000001.mo0";

  const test::RunResult first = test::runNorvax({"toss"}, sys.path());
  EXPECT_EQ(first.exitCode, 1) << first.output;
  EXPECT_THAT(log(), HasSubstr("Cannot unpack bundle " + path));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(test::jamCount(jamOne()), 0u) << "what a failed unpack left is never tossed";

  const test::RunResult second = test::runNorvax({"toss"}, sys.path());
  EXPECT_EQ(second.exitCode, 1) << second.output;
  EXPECT_THAT(log(), HasSubstr("Bundle " + path + " set aside as " + path + ".bad"));
  EXPECT_EQ(files("inbound"), std::vector<std::string>{"00000001.mo0.bad"});

  // Set aside once: the next run does not look at it again.
  const test::RunResult third = test::runNorvax({"toss"}, sys.path());
  EXPECT_EQ(third.exitCode, 0) << third.output;
  EXPECT_EQ(files("inbound"), std::vector<std::string>{"00000001.mo0.bad"});
}

}  // namespace
}  // namespace norva
