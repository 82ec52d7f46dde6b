// The inbound bundles of a toss: found by weekday extension in any case,
// read-only files and other names left alone, sorted oldest first with a
// bundle of the same time put in front.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "mailproc/toss/toss_command.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

TEST(TossCommandTest, WeekdayBundlesOldestFirst) {
  test::TempDir dir;
  struct File {
    const char* name;
    time_t mtime;
    bool readOnly;
  };
  const std::vector<File> files = {
      {"0000FFFE.SU1", 5000, false},  // same time as the .WE0 found later
      {"0000FFFE.we0", 5000, false}, {"0000FFFE.MO0", 9000, false},
      {"0000FFFE.TU0", 1000, false}, {"0000FFFE.FR3", 3000, true},  // read-only: left alone
      {"0000FFFE.PKT", 10, false},                                  // not a bundle
      {"0000FFFE.SUN", 2000, false},  // "*.Su?" takes any third character
      {"README.SA", 10, false},       // two letters only
  };
  for (const File& f : files) {
    const std::string path = dir.path() + f.name;
    test::writeFile(path, "bundle");
    const utimbuf times{f.mtime, f.mtime};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
    if (f.readOnly) {
      ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    }
  }
  std::vector<std::string> names;
  for (const InboundBundle& b : collectInboundBundles(dir.path())) {
    EXPECT_EQ(b.path, dir.path() + b.entry.name);
    names.push_back(b.entry.name);
  }
  // Sunday's are found first, Wednesday's later: the later one of the same
  // time goes in front.
  EXPECT_EQ(names, (std::vector<std::string>{"0000FFFE.TU0", "0000FFFE.SUN", "0000FFFE.we0",
                                             "0000FFFE.SU1", "0000FFFE.MO0"}));
}

}  // namespace
}  // namespace norva
