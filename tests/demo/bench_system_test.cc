// The system of the toss benchmark (norva_make_bench_system) takes a feed
// whole: norvax finds every area, whatever order the tags were given in,
// stores every message and forwards it once to every downlink, also with
// more downlinks than the 64 export slots of a default area record hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/feed.h"
#include "tests/support/system_dir.h"
#include "tests/support/temp_dir.h"

namespace norva {
namespace {

std::string binary(const std::string& name) { return std::string(NORVA_BINARY_DIR) + "/" + name; }

// The active messages of a JAM base, as norvadump counts them (-1: none
// shown).
int storedIn(const std::string& base, const std::string& dir) {
  const test::RunResult dump = test::runProgram(binary("norvadump"), {base}, dir);
  std::smatch m;
  const std::regex active("\nMessages: ([0-9]+) active");
  return std::regex_search(dump.output, m, active) ? std::stoi(m[1]) : -1;
}

// The messages in the packets of a directory, as norvadump counts them.
int forwardedIn(const std::string& pktDir, const std::string& dir) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(pktDir)) {
    const test::RunResult dump =
        test::runProgram(binary("norvadump"), {"--format", "packet", entry.path().string()}, dir);
    EXPECT_EQ(dump.exitCode, 0) << entry.path() << ": " << dump.output;
    const std::regex message("(^|\n)Message [0-9]+\n");
    count += static_cast<int>(
        std::distance(std::sregex_iterator(dump.output.begin(), dump.output.end(), message),
                      std::sregex_iterator()));
  }
  return count;
}

TEST(BenchSystem, TossesAFeedIntoEveryAreaAndToEveryDownlink) {
  struct Case {
    const char* name;
    std::vector<std::string> tags;
    std::vector<std::string> baseNames;  // in the order of tags
    int downlinks;
    std::vector<int> nodes;  // the downlinks' node numbers in net 250
  };
  std::vector<int> many = {2, 20};
  for (int node = 100; node < 168; ++node) many.push_back(node);
  const Case cases[] = {
      {"tags out of order, the two downlinks of the default",
       {"ZULU.LAST", "alpha.first", "BENCH.AREA10", "Mike.Mid", "BENCH.AREA9"},
       {"zulu_last", "alpha_first", "bench_area10", "mike_mid", "bench_area9"},
       2,
       {2, 20}},
      {"70 downlinks", {"FEED.ONE", "FEED.TWO"}, {"feed_one", "feed_two"}, 70, many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string root = dir.path() + "sys/";
    std::string tagList;
    for (const std::string& tag : c.tags) tagList += (tagList.empty() ? "" : ",") + tag;
    const test::RunResult made = test::runProgram(
        binary("tests/norva_make_bench_system"),
        {root, "--areas", tagList, "--downlinks", std::to_string(c.downlinks)}, dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.output;

    test::FeedSpec spec;
    spec.messages = 3 * static_cast<int>(c.tags.size());
    spec.areas = c.tags;
    test::writeFeed(root + "inbound", spec);
    const test::RunResult toss = test::runNorvax({"toss"}, root);
    ASSERT_EQ(toss.exitCode, 0) << toss.output;

    for (const std::string& base : c.baseNames) {
      EXPECT_EQ(storedIn(root + "msgbase/" + base, dir.path()), 3) << base;
    }
    ASSERT_EQ(static_cast<int>(c.nodes.size()), c.downlinks);
    for (int node : c.nodes) {
      EXPECT_EQ(forwardedIn(root + "pkt/" + std::to_string(node), dir.path()), spec.messages)
          << "2:250/" << node;
    }
  }
}

TEST(BenchSystem, RefusesMoreDownlinksThanAnAreaHasExportSlots) {
  test::TempDir dir;
  for (const char* count : {"256", "-1", "2x"}) {
    const test::RunResult made =
        test::runProgram(binary("tests/norva_make_bench_system"),
                         {dir.path() + "sys", "--downlinks", count}, dir.path());
    EXPECT_EQ(made.exitCode, 2) << count;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "sys")) << count;
  }
}

}  // namespace
}  // namespace norva
