/*
 * Tests the automatic disconnect of pass-through areas fed by a single uplink.
 * autoDisconnectUplink decides for each record which uplink, if any, the area qualifies for. The
 * table test loads 1100 such areas and checks that they are removed from NORVA.AR. It also checks
 * that the requests to the uplink and the reports are written as netmail, split over messages that
 * each fit the stored size. Two helpers read those messages back by number and by line prefix.
 */
#include "mailproc/tables/auto_disconnect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/msg_format.h"
#include "tests/support/tables_test.h"
#include "tests/support/records.h"

namespace norva {
namespace {

using test::makeArea;

TEST(AutoDisconnect, OnlyPassThroughAreasFedByOneUplinkQualify) {
  Config config{};
  config.mgrOptions = kMgrAutoDisconnect;
  const NodeAddress uplink{2, 250, 10, 0};
  config.uplinks[3].address = uplink;

  struct Case {
    const char* name;
    AreaRecord area;
    int expected;
  };
  // Copies a record and applies one change, so each case differs from passThrough in a single
  // field.
  auto with = [](AreaRecord area, auto change) {
    change(area);
    return area;
  };
  const AreaRecord passThrough = makeArea("PASS", {uplink});
  // The result is the uplink's index (3 here) or -1; a link with flag 4 still counts as the one
  // link, while a point of the uplink does not match it.
  const Case cases[] = {
      {"pass-through, only the uplink", passThrough, 3},
      {"locked link still counts", with(passThrough, [](AreaRecord& a) { a.exports[0].flags = 4; }),
       3},
      {"not active", with(passThrough, [](AreaRecord& a) { a.options = 0; }), -1},
      {"local", with(passThrough, [](AreaRecord& a) { a.options |= kAreaLocal; }), -1},
      {"disconnected before",
       with(passThrough, [](AreaRecord& a) { a.options |= kAreaAutoDisconnected; }), -1},
      {"Hudson area", makeArea("PASS", {uplink}, 12), -1},
      {"JAM area", makeArea("PASS", {uplink}, 0, "/bases/pass"), -1},
      {"two links", makeArea("PASS", {uplink, {2, 250, 11, 0}}), -1},
      {"no links", makeArea("PASS"), -1},
      {"the link is no uplink", makeArea("PASS", {{2, 250, 11, 0}}), -1},
      {"the uplink's point", makeArea("PASS", {{2, 250, 10, 1}}), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(autoDisconnectUplink(c.area, config), c.expected);
  }
  // With the auto-disconnect option off, even the qualifying area gives -1.
  config.mgrOptions = 0;
  EXPECT_EQ(autoDisconnectUplink(passThrough, config), -1);
}

using AutoDisconnectTest = test::TablesTest;

// The texts of the stored messages of a directory, by number.
std::map<int, std::string> messageTexts(const std::string& dir) {
  std::map<int, std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string bytes = test::readFile(entry.path().string());
    EXPECT_LE(bytes.size(), kStoredFileMax);
    // Each file is named by its message number; the text runs from the end of the fixed header to
    // the first NUL.
    texts[std::stoi(entry.path().filename().string())] =
        bytes.substr(kStoredHeaderSize, bytes.find('\0', kStoredHeaderSize) - kStoredHeaderSize);
  }
  return texts;
}

// Lines of a text (CR-separated) that begin with prefix.
std::vector<std::string> linesWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits on CR, the line end of the message text; a text without a trailing CR still yields its
  // last line.
  while (start < text.size()) {
    size_t end = text.find('\r', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.starts_with(prefix)) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST_F(AutoDisconnectTest, ManyAreasAreSentInSeveralMessagesThatEachFit) {
  const NodeAddress uplink{2, 250, 10, 0};
  config().mgrOptions |= kMgrAutoDisconnect;
  config().uplinks[0].address = uplink;
  setFieldText(config().uplinks[0].areaFixProg, "AreaFix");
  std::vector<AreaRecord> areas;
  std::vector<std::string> tags;
  for (int i = 0; i < 1100; ++i) {
    char tag[51];
    std::snprintf(tag, sizeof tag, "A.VERY.LONG.AREA.TAG.OF.FIFTY.CHARACTERS.NUMB%05d", i);
    tags.push_back(tag);
    areas.push_back(test::makeArea(tag, {uplink}));
  }
  writeAreas(areas);
  load();
  // Every area qualified, so the area file is left empty after loading.
  EXPECT_TRUE(test::readAreaFile(sys.path(), config().maxExports).empty());

  // 1100 request lines of 51 bytes need two messages, 1100 report lines of
  // 90 bytes three; every message ends with its tearline.
  const std::map<int, std::string> texts = messageTexts(sys.file("netmail"));
  ASSERT_EQ(texts.size(), 5u);
  std::vector<std::string> requested;
  std::vector<std::string> reported;
  for (const auto& [number, text] : texts) {
    SCOPED_TRACE(number);
    EXPECT_THAT(text, ::testing::EndsWith("--- NorvaX 1.60\r"));
    for (const std::string& line : linesWith(text, "-A.")) requested.push_back(line.substr(1));
    for (const std::string& line : linesWith(text, "Area ")) {
      // A report line is "Area ", then the 50-byte tag, then the fixed suffix, which puts the
      // suffix at offset 55.
      reported.push_back(line.substr(5, 50));
      EXPECT_EQ(line.substr(55), " has been disconnected from 2:250/10");
    }
    // Requests come first: only messages 1 and 2 hold the -TAG lines, and the later ones hold only
    // reports.
    EXPECT_EQ(number <= 2, !linesWith(text, "-A.").empty());
  }
  EXPECT_EQ(requested, tags);
  EXPECT_EQ(reported, tags);
}

}  // namespace
}  // namespace norva
