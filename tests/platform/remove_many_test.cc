#include "platform/remove_many.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/names.h"
#include "tests/support/lock_holder.h"
#include "tests/support/system_dir.h"

namespace norva::platform {
namespace {

// Enough files for the helper threads; a read-only one and a missing one
// among them keep their errors, every other one goes.
TEST(RemoveManyTest, DeletesEveryFileAndReportsEachFailure) {
  test::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 500; ++i) {
    paths.push_back(dir.path() + std::to_string(i) + ".MSG");
    test::writeFile(paths.back(), "x");
  }
  ASSERT_TRUE(setReadOnly(paths[123], true));
  paths.push_back(dir.path() + "missing.MSG");
  const std::vector<int> errors = removeFiles(paths);
  ASSERT_EQ(errors.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    if (i == 123) {
      EXPECT_EQ(errors[i], EACCES);
      EXPECT_TRUE(std::filesystem::exists(paths[i]));
    } else if (i == 500) {
      EXPECT_EQ(errors[i], ENOENT);
    } else {
      EXPECT_EQ(errors[i], 0);
      EXPECT_FALSE(std::filesystem::exists(paths[i]));
    }
  }
  EXPECT_TRUE(removeFiles({}).empty());
}

// Exclusive: a file that another process holds deny-all stays (EBUSY), the
// others go.
TEST(RemoveManyTest, ExclusiveKeepsAFileInUse) {
  test::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 100; ++i) {
    paths.push_back(dir.path() + std::to_string(i) + ".MSG");
    test::writeFile(paths.back(), "x");
  }
  test::LockSpec spec;
  spec.kind = test::LockKind::WholeFile;
  test::LockHolder holder(paths[7], spec);
  ASSERT_TRUE(holder.held());
  const std::vector<int> errors = removeFiles(paths, true);
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(errors[i], i == 7 ? EBUSY : 0);
    EXPECT_EQ(std::filesystem::exists(paths[i]), i == 7);
  }
}

}  // namespace
}  // namespace norva::platform
