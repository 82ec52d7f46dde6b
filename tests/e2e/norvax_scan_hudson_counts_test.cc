// The counts of MSGINFO.DAT after a scan that kills a Hudson netmail
// (kill-sent: deleted in all three index files, counted down in place) and
// writes to the Hudson base again in the same run (the texts that "Update
// text after Scan" stores, each followed by a commit that writes MSGINFO):
// the total and each board's count equal the live index entries, whatever
// the order of the two.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/config.h"
#include "tests/support/scan_system.h"
#include "tests/support/tools_site.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

// Sets the kill-sent network attribute of the header at position.
void setKillSent(const std::string& dir, size_t position) {
  std::string bytes = test::readFile(dir + "MSGHDR.DAT");
  ASSERT_GE(bytes.size(), (position + 1) * kHudsonHeaderSize);
  bytes[position * kHudsonHeaderSize + 34] =
      static_cast<char>(bytes[position * kHudsonHeaderSize + 34] | kHudsonKillSent);
  test::writeFile(dir + "MSGHDR.DAT", bytes);
}

TEST(ScanHudsonCountsTest, MsgInfoCountsTheLiveIndexEntriesAfterAKillAndAStoreInOneRun) {
  test::RunScope scope;
  const struct {
    const char* name;
    bool updateText;
    size_t killed;  // position of the kill-sent netmail among the netmails
  } cases[] = {
      {"kill first, texts stored after it", true, 0},
      {"kill last, texts stored before it", true, 2},
      {"kill between, texts stored before and after it", true, 1},
      {"kill without stored texts", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScanSystem system(scope.session());
    if (c.updateText) {
      system.sys.config.mbOptions |= kMbUpdateTextAfterScan;
      system.sys.save();
      run().config = system.sys.config;
    }
    const std::string dir = system.sys.path() + "msgbase/";
    system.postHudson({11, 12}, false);
    system.postHudson({13, 14, 15}, true);
    setKillSent(dir, 2 + c.killed);
    const test::HudsonInfoRaw before = test::readHudsonInfo(dir);
    ASSERT_EQ(before.total, 5u);

    const test::RunResult r = test::runNorvax({"scan"}, system.sys.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const std::vector<test::HudsonRaw> messages = test::readHudson(dir);
    ASSERT_EQ(messages.size(), 5u);
    std::map<uint16_t, uint32_t> live;
    uint32_t total = 0;
    for (const test::HudsonRaw& m : messages) {
      if (m.indexNumber == kDeletedMessageNumber) continue;
      ++live[m.indexBoard];
      ++total;
    }
    EXPECT_EQ(total, 4u) << "the kill-sent netmail is gone from the index";
    const test::HudsonInfoRaw info = test::readHudsonInfo(dir);
    EXPECT_EQ(info.total, total);
    EXPECT_EQ(info.active[test::kScanEchoBoard - 1], live[test::kScanEchoBoard]);
    EXPECT_EQ(info.active[test::kScanNetBoard - 1], live[test::kScanNetBoard]);
    EXPECT_EQ(info.highest, 5u);
    if (c.updateText) {
      // The stored texts are there: the scan wrote to the base again.
      EXPECT_NE(messages[0].text.find("SEEN-BY"), std::string::npos) << messages[0].text;
    }
  }
}

}  // namespace
}  // namespace norva
