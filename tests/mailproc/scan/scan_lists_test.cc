#include "mailproc/scan/scan_lists.h"

#include <gtest/gtest.h>

#include <string>

namespace norva {
namespace {

TEST(EchomailJamList, LinesAsTheScanReadsThem) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<EchomailJamLine> lines;
  };
  const std::string longPath(126 - 2, 'p');  // "<path> 7\n" is 127 bytes
  const Case cases[] = {
      {"crlf and lf", "/mb/one 12\r\n/mb/two 3\n", {{"/mb/one", 12, true}, {"/mb/two", 3, true}}},
      {"a last line without line end is not read", "/mb/one 1\n/mb/two 2", {{"/mb/one", 1, true}}},
      {"no number", "/mb/one\n/mb/two x\n", {{"/mb/one", 0, false}, {"/mb/two", 0, false}}},
      {"a number beyond 32 bits", "/mb/one 4294967296\n", {{"/mb/one", 0, false}}},
      {"the longest line that fits",
       longPath + " 7\n/mb/two 1\n",
       {{longPath, 7, true}, {"/mb/two", 1, true}}},
      {"a longer line ends the reading", longPath + "p 7\n/mb/two 1\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<EchomailJamLine> got = parseEchomailJam(c.content);
    ASSERT_EQ(got.size(), c.lines.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].basePath, c.lines[i].basePath);
      EXPECT_EQ(got[i].number, c.lines[i].number);
      EXPECT_EQ(got[i].numbered, c.lines[i].numbered);
    }
  }
}

TEST(HudsonList, WholeEntriesOnly) {
  const std::string bytes("\x01\x00\x00\x00\xff\xff\x00\x00\x07\x00", 10);
  EXPECT_EQ(parseHudsonList(bytes), (std::vector<uint32_t>{1, 0xFFFF}));
}

}  // namespace
}  // namespace norva
