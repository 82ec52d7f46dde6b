/*
 * Tests counting the live headers in MSGHDR.DAT and checking a MSGINFO record against those
 * counts. The fixture writes four headers, one of them deleted, and a cut-off tail; whole() is the
 * info record that matches them. Each case of checkHudsonInfo either keeps the given record or
 * rewrites it in place and sets the recomputed flag.
 */
#include "msgbase/hudson_counts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/le.h"
#include "tests/support/hudson_raw.h"

namespace norva::hudsontest {
namespace {

class HudsonCountsTest : public HudsonTest {
 protected:
  // Three live messages (boards 5, 5, 7), one deleted on board 5 with the
  // highest number, and half a header at the end (a write cut short).
  HudsonCountsTest() {
    RawMessage a;
    appendRaw(dir(), a);
    RawMessage b;
    b.board = 7;
    appendRaw(dir(), b);
    appendRaw(dir(), a);
    RawMessage gone;
    gone.attribute = 0x01;
    appendRaw(dir(), gone);
    // The 100 trailing bytes are less than one header, so counting sees four whole headers and
    // skips the rest.
    test::writeFile(file("MSGHDR.DAT"),
                    test::readFile(file("MSGHDR.DAT")) + std::string(100, '\x05'));
  }

  HudsonInfo whole() const {
    HudsonInfo info{};
    info.lowest = 1;
    info.highest = 4;
    info.total = 3;
    info.active[5 - 1] = 2;
    info.active[7 - 1] = 1;
    return info;
  }
};

TEST_F(HudsonCountsTest, TheHeadersAreCountedWithoutTheDeletedOnes) {
  platform::File header = platform::File::open(file("MSGHDR.DAT"), platform::OpenMode{});
  HudsonHeaderCounts counts;
  ASSERT_TRUE(countHudsonHeaders(header, counts));
  EXPECT_EQ(counts.headers, 4u);
  EXPECT_EQ(counts.live, 3u);
  EXPECT_EQ(counts.boards[5 - 1], 2u);
  EXPECT_EQ(counts.boards[7 - 1], 1u);
  // The deleted header, number 4, counts toward highest but not toward the live range.
  EXPECT_EQ(counts.lowestLive, 1u);
  EXPECT_EQ(counts.highestLive, 3u);
  EXPECT_EQ(counts.highest, 4u);
}

// A record that counts the headers stays; every way a torn or stale one can
// differ is recomputed, keeping a highest number above the headers'.
TEST_F(HudsonCountsTest, OnlyARecordThatDoesNotCountTheHeadersIsRecomputed) {
  const struct {
    const char* name;
    std::function<void(HudsonInfo&)> change;
    bool counts;
  } cases[] = {
      {"whole", [](HudsonInfo&) {}, true},
      {"a highest number above the headers'", [](HudsonInfo& i) { i.highest = 40; }, true},
      {"a lowest number the re-toss advanced", [](HudsonInfo& i) { i.lowest = 2; }, true},
      {"the total raised, the boards not (a torn write)", [](HudsonInfo& i) { i.total = 42; },
       false},
      {"a board's count off", [](HudsonInfo& i) { i.active[7 - 1] = 2; }, false},
      {"the deleted message counted",
       [](HudsonInfo& i) {
         ++i.total;
         ++i.active[5 - 1];
       },
       false},
      {"a highest number below a live message", [](HudsonInfo& i) { i.highest = 2; }, false},
      {"all zero (a record cut short)", [](HudsonInfo& i) { i = HudsonInfo{}; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HudsonInfo info = whole();
    c.change(info);
    const HudsonInfo given = info;
    platform::File header = platform::File::open(file("MSGHDR.DAT"), platform::OpenMode{});
    bool recomputed = false;
    // info is overwritten in place when the check recomputes it.
    ASSERT_TRUE(checkHudsonInfo(header, file("MSGINFO.DAT"), info, &recomputed));
    EXPECT_EQ(recomputed, !c.counts);
    if (c.counts) {
      EXPECT_EQ(info, given);
      continue;
    }
    HudsonInfo expected = whole();
    // A recomputed record keeps the larger of the given highest and the headers' 4: a given
    // highest of 2 or 0 becomes 4.
    expected.highest = std::max<uint32_t>(given.highest, 4);
    EXPECT_EQ(info, expected);
  }
}

}  // namespace
}  // namespace norva::hudsontest
