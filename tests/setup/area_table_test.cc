#include "setup/area_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/config.h"
#include "tests/support/records.h"
#include "tests/support/temp_dir.h"

namespace norva::setup {
namespace {

// What the area manager shows when NORVA.AR cannot be read or written.
TEST(AreaTable, LoadAndSaveNameTheFileTheyFailOn) {
  test::TempDir dir;
  Config config{};
  config.maxExports = 64;
  AreaTable table;

  dir.write("NORVA.AR", "junk");
  const platform::Status damaged = table.load(dir.path(), config);
  ASSERT_FALSE(damaged.ok());
  EXPECT_NE(damaged.error().text().find(dir / "NORVA.AR"), std::string::npos)
      << damaged.error().text();

  test::writeAreaFile(dir.path(), 64, {test::makeArea("ALPHA")});
  const platform::Status loaded = table.load(dir.path(), config);
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ(table.count(), 1u);

  // A directory in its place: the rename of the new file fails.
  std::filesystem::remove(dir / "NORVA.AR");
  std::filesystem::create_directory(dir / "NORVA.AR");
  const platform::Status saved = table.save(7);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text(), "Can't write " + dir / "NORVA.AR");
}

}  // namespace
}  // namespace norva::setup
