/*
 * Tests the in-memory image of a system file, which can be read from disk or decoded from bytes,
 * edited record by record and encoded back. Each test writes area and node files into a temporary
 * directory with the record helpers. It then either re-encodes the image and compares bytes, or
 * reads the file back with the helpers. encodeSystemFileImage takes the updated stamp as an
 * argument, and the tests compare it with header bytes 42..45.
 */
#include "common/system_file_image.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "common/le.h"
#include "platform/file.h"
#include "tests/support/records.h"
#include "tests/support/temp_dir.h"

namespace norva {
namespace {

// A failed read counts as a test failure, but the function still returns what text holds, so
// callers go on with possibly empty bytes.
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
  // Offset 50 skips the header and 1152 skips one area record, the size at 64 export slots. This
  // byte therefore lies 500 bytes into the second record.
  area[50 + 1152 + 500] = 0xA5;
  ASSERT_TRUE(platform::writeFileAtomic(dir.path() + "NORVA.AR", area));

  for (int index : {kAreaFile, kNodeFile}) {
    SCOPED_TRACE(index);
    const std::string path = systemFilePath(index, dir.path());
    const std::vector<uint8_t> before = fileBytes(path);
    const auto image = readSystemFileImage(index, dir.path(), 64);
    ASSERT_TRUE(image.ok()) << image.error().text();
    EXPECT_EQ(image->count(), 2u);
    // Passing the original updated stamp makes the encoded header match the file, so any
    // difference must come from the records, including the byte set above.
    EXPECT_EQ(encodeSystemFileImage(*image, loadLe32(&before[42])), before);
  }
}

TEST(SystemFileImage, StoresInsertsAndCountsRecords) {
  test::TempDir dir;
  const NodeAddress a{2, 280, 1, 0};
  test::writeAreaFile(dir.path(), 64, {test::makeArea("ALPHA"), test::makeArea("GAMMA")});
  auto read = readSystemFileImage(kAreaFile, dir.path(), 64);
  ASSERT_TRUE(read.ok()) << read.error().text();
  SystemFileImage& image = *read;
  // areaRecordsOf yields decoded copies, so an edit reaches the image only through
  // storeAreaRecord.
  std::vector<AreaRecord> areas = areaRecordsOf(image);
  ASSERT_EQ(areas.size(), 2u);
  ASSERT_TRUE(insertExportLink(areas[0], 64, a));
  storeAreaRecord(image, 0, areas[0]);
  // Inserting at index 1 moves GAMMA up to index 2, giving the order ALPHA, BETA, GAMMA checked
  // below.
  insertAreaRecord(image, 1, test::makeArea("BETA"));
  ASSERT_TRUE(platform::writeFileAtomic(dir.path() + "NORVA.AR", encodeSystemFileImage(image, 7)));

  const std::vector<AreaRecord> stored = test::readAreaFile(dir.path(), 64);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_STREQ(stored[0].areaName, "ALPHA");
  EXPECT_EQ(findExportLink(stored[0], a), 0);
  EXPECT_STREQ(stored[1].areaName, "BETA");
  EXPECT_STREQ(stored[2].areaName, "GAMMA");
  const std::vector<uint8_t> bytes = fileBytes(dir.path() + "NORVA.AR");
  EXPECT_EQ(loadLe32(&bytes[42]), 7u);
  // Offset 50 + 1152 is where BETA begins; it was inserted through the image, and the encoder
  // still gave it the area signature.
  EXPECT_EQ(bytes[50 + 1152], 'A');  // every record carries the signature
  EXPECT_EQ(bytes[50 + 1152 + 1], 'E');
}

TEST(SystemFileImage, DamagedFileIsRefusedWithItsName) {
  test::TempDir dir;
  // Four bytes cannot hold the 50-byte header, and the refusal has to name the file.
  ASSERT_TRUE(platform::writeFileAtomic(dir.path() + "NORVA.NOD", std::string_view("junk")));
  const auto image = readSystemFileImage(kNodeFile, dir.path(), 64);
  ASSERT_FALSE(image.ok());
  EXPECT_NE(image.error().text().find("NORVA.NOD"), std::string::npos) << image.error().text();
}

TEST(SystemFileImage, DecodeRefusesBytesThatAreNoWholeFile) {
  test::TempDir dir;
  test::writeAreaFile(dir.path(), 64, {test::makeArea("ALPHA")});
  const std::vector<uint8_t> whole = fileBytes(dir.path() + "NORVA.AR");
  const auto decoded = decodeSystemFileImage(kAreaFile, whole);
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  EXPECT_EQ(decoded->count(), 1u);

  // The 49-byte prefix fails the header length check; the prefix one byte short of the whole file
  // holds a header but a torn record.
  const std::span<const uint8_t> bytes(whole);
  const struct {
    std::span<const uint8_t> bytes;
    const char* text;
  } cases[] = {
      {bytes.first(49), "shorter than its 50-byte header"},
      {bytes.first(whole.size() - 1), "not a whole NORVA.AR"},
  };
  for (const auto& c : cases) {
    const auto refused = decodeSystemFileImage(kAreaFile, c.bytes);
    ASSERT_FALSE(refused.ok()) << c.text;
    EXPECT_EQ(refused.error().text(), c.text);
  }
  // Well-formed area bytes decoded as the node kind are refused under the node file's name.
  const auto wrongKind = decodeSystemFileImage(kNodeFile, whole);
  ASSERT_FALSE(wrongKind.ok());
  EXPECT_EQ(wrongKind.error().text(), "not a whole NORVA.NOD");
}

}  // namespace
}  // namespace norva
