// Scan against a real peer: messages that users wrote into a JAM area here
// leave with `norvax scan`, and crashmail, as the linked node 2:250/2,
// tosses the packets into its own JAM base: every message once, none bad
// or duplicate, each with the tearline and origin line of this system and
// a PATH that 250/1 began.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/scan_system.h"
#include "tests/support/jam_raw.h"
#include "tests/support/crashmail.h"
#include "tests/support/peers.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr uint16_t kJamSubfieldPath = 2002;  // PATH2D

TEST(ScanPeersTest, CrashmailTossesWhatTheScanSent) {
  if (!test::havePeer("crashmail")) GTEST_SKIP() << "crashmail is not installed";
  test::RunScope scope;
  test::ScanSystem system(scope.session());
  constexpr int kMessages = 12;
  for (int n = 0; n < kMessages; ++n) system.postJam(system.jamOne(), n);
  const std::string root = system.sys.path();
  const test::RunResult scanned = test::runNorvax({"scan"}, root);
  ASSERT_EQ(scanned.exitCode, 0) << scanned.output;

  const std::string peer = root + "crashA/";
  fs::create_directories(peer);
  test::writeFile(root + "crashA.prefs",
                  test::crashmailPrefs(peer, "2:250/2", {{"2:250/1", "", ""}},
                                       {{"JAM.ONE", peer + "one", {"2:250/1"}}}, "CHECKPKTDEST\n"));
  for (const auto& e : fs::directory_iterator(root + "downA")) {
    fs::copy_file(e.path(), peer + "in/" + e.path().filename().string());
  }
  const test::RunResult tossed =
      test::runPeer("crashmail", {"SETTINGS", root + "crashA.prefs", "TOSS"}, root);
  ASSERT_EQ(tossed.exitCode, 0) << tossed.output;
  const std::string crashLog = test::readFile(peer + "crashmail.log");
  const test::CrashmailTotals totals = test::crashmailTotals(crashLog);
  EXPECT_EQ(totals.read, kMessages) << crashLog;
  EXPECT_EQ(totals.bad, 0) << crashLog;
  EXPECT_EQ(totals.duplicates, 0) << crashLog;

  std::set<std::string> subjects;
  for (const jamtest::RawMessage& m : jamtest::readRawMessages(peer + "one")) {
    std::string subject, path;
    for (const jamtest::RawSubfield& f : m.subfields) {
      if (f.id == 6) subject = f.data;  // SUBJECT
      if (f.id == kJamSubfieldPath) path = f.data;
    }
    SCOPED_TRACE(subject);
    subjects.insert(subject);
    EXPECT_THAT(m.text, HasSubstr("\r--- "));
    EXPECT_THAT(m.text, HasSubstr(" * Origin: A system that scans (2:250/1)"));
    EXPECT_EQ(path.substr(0, 5), "250/1");
  }
  EXPECT_EQ(subjects.size(), size_t{kMessages}) << "each message once";
}

}  // namespace
}  // namespace norva
