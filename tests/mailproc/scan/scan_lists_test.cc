#include "mailproc/scan/scan_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"
#include "tests/support/temp_dir.h"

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

// Everything a TakenList hands out, chunk by chunk.
std::vector<std::string> chunks(TakenList& list) {
  std::vector<std::string> out;
  std::string chunk;
  while (list.next(chunk)) out.push_back(chunk);
  return out;
}

// The list is taken under a work name: a line a writer adds afterwards goes
// to a new list, which stays for the next scan, while a line that a writer
// who opened the list before still writes into the work file is read by
// the next reading. Only whole lines are handed out.
TEST(TakenList, WritersAfterTheTakeGoToANewList) {
  test::RunScope scope;
  test::TempDir dir;
  const std::string list = dir.path() + "ECHOMAIL.JAM";
  test::writeFile(list, "/mb/one 1\r\n/mb/one 2");
  TakenList taken(list, TakenList::Records::Lines);
  ASSERT_TRUE(taken.take());
  EXPECT_EQ(taken.files(), std::vector<std::string>{list + ".1"});
  EXPECT_FALSE(std::filesystem::exists(list));
  EXPECT_EQ(chunks(taken), std::vector<std::string>{"/mb/one 1\r\n"});

  test::writeFile(list, "/mb/two 7\r\n");  // a writer after the take
  test::writeFile(list + ".1", "/mb/one 1\r\n/mb/one 2\r\n/mb/one 3\r\n");  // one before it
  EXPECT_EQ(chunks(taken), std::vector<std::string>{"/mb/one 2\r\n/mb/one 3\r\n"});
  EXPECT_TRUE(chunks(taken).empty());
  EXPECT_TRUE(taken.remove());
  EXPECT_FALSE(std::filesystem::exists(list + ".1"));
  EXPECT_EQ(test::readFile(list), "/mb/two 7\r\n");
}

// Work files that an earlier scan left are read first, in the order of
// their numbers, and the list takes the next free number; the entries of a
// Hudson list are handed out whole.
TEST(TakenList, WorkFilesLeftBehindAreReadFirst) {
  test::RunScope scope;
  test::TempDir dir;
  const std::string list = dir.path() + "ECHOMAIL.DAT";
  test::writeFile(dir.path() + "echomail.dat.10", std::string("\x0a\0\0\0", 4));
  test::writeFile(dir.path() + "ECHOMAIL.DAT.2", std::string("\x02\0\0\0\x03", 5));
  test::writeFile(dir.path() + "ECHOMAIL.DAT.x", "not a work file");
  test::writeFile(list, std::string("\x0b\0\0\0", 4));
  TakenList taken(list, TakenList::Records::Entries);
  ASSERT_TRUE(taken.take());
  EXPECT_EQ(taken.files(),
            (std::vector<std::string>{dir.path() + "ECHOMAIL.DAT.2", dir.path() + "echomail.dat.10",
                                      list + ".11"}));
  EXPECT_EQ(chunks(taken),
            (std::vector<std::string>{std::string("\x02\0\0\0", 4), std::string("\x0a\0\0\0", 4),
                                      std::string("\x0b\0\0\0", 4)}));
  EXPECT_TRUE(taken.remove());
  for (const std::string& file : taken.files()) EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "ECHOMAIL.DAT.x"));
}

}  // namespace
}  // namespace norva
