#include "common/system_file_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/le.h"
#include "platform/file.h"
#include "tests/support/records.h"
#include "tests/support/temp_dir.h"

namespace norva {
namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::string text;
  EXPECT_TRUE(platform::readWholeFile(path, text));
  return {text.begin(), text.end()};
}

// The image keeps every stored byte: written back unchanged (with the same
// `updated` stamp) it is the file byte for byte, also bytes no field owns.
TEST(SystemFileImage, UnchangedImageIsTheFileByteForByte) {
  test::TempDir dir;
  const NodeAddress a{2, 280, 1, 0};
  const NodeAddress b{2, 280, 2, 0};
  test::writeAreaFile(dir.path(), 64, {test::makeArea("ALPHA", {a}), test::makeArea("BETA", {b})});
  test::writeNodeFile(dir.path(), {test::makeNode(a), test::makeNode(b)});
  // A byte in the area record that no decoder field keeps.
  std::vector<uint8_t> area = fileBytes(dir.path() + "NORVA.AR");
  area[50 + 1152 + 500] = 0xA5;
  ASSERT_TRUE(platform::writeFileAtomic(dir.path() + "NORVA.AR", area));

  for (int index : {kAreaFile, kNodeFile}) {
    SCOPED_TRACE(index);
    const std::string path = systemFilePath(index, dir.path());
    const std::vector<uint8_t> before = fileBytes(path);
    SystemFileImage image;
    std::string error;
    ASSERT_TRUE(readSystemFileImage(index, dir.path(), 64, image, error)) << error;
    EXPECT_EQ(image.count(), 2u);
    EXPECT_EQ(encodeSystemFileImage(image, loadLe32(&before[42])), before);
  }
}

TEST(SystemFileImage, StoresInsertsAndCountsRecords) {
  test::TempDir dir;
  const NodeAddress a{2, 280, 1, 0};
  test::writeAreaFile(dir.path(), 64, {test::makeArea("ALPHA"), test::makeArea("GAMMA")});
  SystemFileImage image;
  std::string error;
  ASSERT_TRUE(readSystemFileImage(kAreaFile, dir.path(), 64, image, error)) << error;
  std::vector<AreaRecord> areas = areaRecordsOf(image);
  ASSERT_EQ(areas.size(), 2u);
  ASSERT_TRUE(insertExportLink(areas[0], 64, a));
  storeAreaRecord(image, 0, areas[0]);
  insertAreaRecord(image, 1, test::makeArea("BETA"));
  ASSERT_TRUE(platform::writeFileAtomic(dir.path() + "NORVA.AR", encodeSystemFileImage(image, 7)));

  const std::vector<AreaRecord> read = test::readAreaFile(dir.path(), 64);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_STREQ(read[0].areaName, "ALPHA");
  EXPECT_EQ(findExportLink(read[0], a), 0);
  EXPECT_STREQ(read[1].areaName, "BETA");
  EXPECT_STREQ(read[2].areaName, "GAMMA");
  const std::vector<uint8_t> bytes = fileBytes(dir.path() + "NORVA.AR");
  EXPECT_EQ(loadLe32(&bytes[42]), 7u);
  EXPECT_EQ(bytes[50 + 1152], 'A');  // every record carries the signature
  EXPECT_EQ(bytes[50 + 1152 + 1], 'E');
}

TEST(SystemFileImage, DamagedFileIsRefusedWithItsName) {
  test::TempDir dir;
  ASSERT_TRUE(platform::writeFileAtomic(dir.path() + "NORVA.NOD", std::string_view("junk")));
  SystemFileImage image;
  std::string error;
  EXPECT_FALSE(readSystemFileImage(kNodeFile, dir.path(), 64, image, error));
  EXPECT_NE(error.find("NORVA.NOD"), std::string::npos) << error;
}

}  // namespace
}  // namespace norva
