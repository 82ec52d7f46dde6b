// The demo system of scripts/demo is set up from data/demo-system.txt with
// haldenx --import-config; norva_make_demo writes the same system with the
// suite's own code (the package check uses it). Both must stay one system.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/system_dir.h"
#include "tests/support/temp_dir.h"

namespace norva {
namespace {

// The text without its comments and the header times, which differ with
// the day the files were written.
std::string comparable(const std::string& text) {
  std::string kept;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text[start] != '#') kept += text.substr(start, end - start);
    start = end;
  }
  return std::regex_replace(kept, std::regex("(created|updated) = [0-9]+"), "$1 = T");
}

// The first line where two texts differ, for a readable failure.
std::string firstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t line = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  return "at: " + a.substr(line, 80) + " | " + b.substr(line, 80);
}

TEST(DemoSystem, TheTextIsTheSystemThatMakeDemoWrites) {
  test::TempDir dir;
  const std::string made = dir.path() + "made/";
  ASSERT_EQ(
      test::runProgram(std::string(NORVA_BINARY_DIR) + "/tests/norva_make_demo", {made}, dir.path())
          .exitCode,
      0);
  const test::RunResult exported =
      test::runProgram(std::string(NORVA_BINARY_DIR) + "/haldenx",
                       {"--export-config", dir.path() + "made.txt"}, made);
  ASSERT_EQ(exported.exitCode, 0) << exported.output;
  std::string text = test::readFile(dir.path() + "made.txt");
  for (size_t at = text.find(made); at != std::string::npos; at = text.find(made, at)) {
    text.replace(at, made.size(), "@DEMO@/");
  }
  const std::string fromTool = comparable(text);
  const std::string kept =
      comparable(test::readFile(std::string(NORVA_SOURCE_DIR) + "/data/demo-system.txt"));
  EXPECT_TRUE(fromTool == kept) << firstDifference(fromTool, kept);
}

}  // namespace
}  // namespace norva
