// norvadump on Norva.PCK: the rules one a line with the errors that would
// stop the pack, the older 64-line file, and damaged images.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/norvadump_runner.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

// Puts each rule into a 64-byte slot padded with NUL, then pads or cuts the whole to size. 8192
// bytes hold 128 slots and 4096 hold 64. resize truncates a rule longer than 64.
std::string rules(const std::vector<std::string>& lines, size_t size = 8192) {
  std::string bytes;
  for (const std::string& line : lines) {
    std::string padded = line;
    padded.resize(64, '\0');
    bytes += padded;
  }
  bytes.resize(size, '\0');
  return bytes;
}

TEST(NorvadumpPackTest, PrintsTheRulesOneALine) {
  test::TempDir dir;
  const std::string path = dir.path() + "Norva.PCK";
  test::writeFile(path, rules({"2:280/* VIA 2:280/1", "2:* EXCEPT 2:280/* VIA HOST /C /X",
                               "2:280/1# VIA 2:280/01"}));
  const test::DumpRun run = test::runNorvadump({path});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // A bad switch is noted and the rule is kept, while rule 3 gets an Error line. Both notes sit
  // under their rule, indented by three spaces.
  EXPECT_EQ(run.out,
            "Norva.PCK routing rules\n"
            "Rules: 3 of 128\n"
            "1: 2:280/* VIA 2:280/1\n"
            "2: 2:* EXCEPT 2:280/* VIA HOST /C /X\n"
            "   Bad switch (ignored): /X\n"
            "3: 2:280/1# VIA 2:280/01\n"
            "   Error: Bad VIA node\n");
}

TEST(NorvadumpPackTest, FilesOfBothSizesAndDamage) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> args;
    int exitCode;
    const char* out;  // a line of the output
  };
  std::string noNul = rules({"2:*"});
  noNul.replace(64, 64, std::string(64, '7'));
  std::string afterEnd = rules({"2:*"});
  // 64*5 = 320 is slot 6, after the empty slots 2 to 5, so a byte there comes after the last line.
  afterEnd[64 * 5] = 'x';
  std::string control = rules({"2:*\t/C"});
  const Case cases[] = {
      {"empty 8192", rules({}), {}, 0, "Rules: 0 of 128\n"},
      {"older 4096", rules({"2:* VIA HOST"}, 4096), {}, 0, "Rules: 1 of 64\n1: 2:* VIA HOST\n"},
      {"a line without its NUL",
       noNul,
       {"--format", "pack"},
       1,
       "Damaged: offset 64: line 2 without its NUL\n"},
      {"bytes after the last line",
       afterEnd,
       {"--format", "pack"},
       1,
       "Damaged: offset 320: bytes after the last line\n"},
      {"a control byte",
       control,
       {"--format", "pack"},
       1,
       "Damaged: offset 3: byte 09 in line 1\n"},
      {"a short file",
       rules({"2:*"}, 4000),
       {"--format", "pack"},
       1,
       "Damaged: offset 0: 4000 bytes, not 8192 or 4096\n"},
  };
  // Each case gets its own directory. Damaged cases force --format pack; the well-formed ones rely
  // on recognition.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.path() + "Norva.PCK";
    test::writeFile(path, c.bytes);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    const test::DumpRun run = test::runNorvadump(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_THAT(run.out, ::testing::HasSubstr(c.out));
  }
}

}  // namespace
}  // namespace norva
