// The netmail directory pass and the bundler: an ARCmail attach that is
// still in the netmail directory makes the next toss add its packets to
// that bundle ("Mail bundle already going") instead of starting a new
// bundle with a second attach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/config_defaults.h"
#include "tests/support/toss_system.h"
#include "tests/support/peers.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(NetmailPassBundles, ATossAddsToTheBundleThatANetmailStillAttaches) {
  if (!test::havePeer("zip")) GTEST_SKIP() << "zip is not installed";
  test::TossSystem system;
  test::SystemDir& sys = system.sys;
  // FrontDoor: bundles are announced by ARCmail attach netmail; 2:250/20
  // takes ZIP bundles in the outbound.
  sys.config.mailer = kMailerFrontDoor;
  setFieldText(sys.config.arc16[kArcZIP].command, defaultArcPrograms()[kArcZIP].compress);
  sys.save();
  NodeRecord uplink = test::makeNode(test::kTossUplink, kArcNone, "Hub");
  NodeRecord a = test::makeNode(test::kTossDownA, kArcNone, "Anna");
  setFieldText(a.pktOutPath, sys.path() + "downA/");
  NodeRecord b = test::makeNode(test::kTossDownB, kArcZIP, "Bert");
  test::writeNodeFile(sys.path(), {uplink, a, b});

  auto bundles = [&] {
    std::vector<std::string> names;
    for (const std::string& name : system.files("outbound")) {
      if (name.find(".qqq") == std::string::npos) names.push_back(name);
    }
    return names;
  };
  auto attaches = [&] {
    size_t count = 0;
    for (const auto& e : fs::directory_iterator(sys.path() + "netmail")) {
      if (test::readFile(e.path()).starts_with("ARCmail")) ++count;
    }
    return count;
  };

  system.drop("00000100.PKT", test::TossSystem::packet(0, 8));
  const test::RunResult first = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const std::vector<std::string> made = bundles();
  ASSERT_EQ(made.size(), 1u) << first.output;
  ASSERT_EQ(attaches(), 1u);
  const auto sizeBefore = fs::file_size(sys.path() + "outbound/" + made[0]);

  system.drop("00000101.PKT", test::TossSystem::packet(8, 8));
  const test::RunResult second = test::runNorvax({"toss"}, sys.path());
  ASSERT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(bundles(), made);
  EXPECT_EQ(attaches(), 1u);
  EXPECT_GT(fs::file_size(sys.path() + "outbound/" + made[0]), sizeBefore);
  EXPECT_THAT(test::readFile(sys.file("norva.log")),
              HasSubstr("Mail bundle already going from 2:250/1 to 2:250/20"));
}

}  // namespace
}  // namespace norva
