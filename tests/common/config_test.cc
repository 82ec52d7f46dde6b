/*
 * Checks the codec for the fixed-size configuration record: decodeConfig turns kConfigSize stored
 * bytes into a Config, and encodeConfig writes one back. One test runs seeded random records
 * through decode and then encode and demands identical bytes. The other sets fields spread across
 * the whole record, encodes them, compares the bytes found at computed offsets, and then decodes
 * those bytes again.
 */
#include "common/config.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "common/le.h"

namespace norva {
namespace {

using Bytes = std::array<uint8_t, kConfigSize>;

// Fills a whole record from a Mersenne Twister seeded with seed, keeping the low byte of each
// draw, so a failing seed reproduces the same bytes on every run.
Bytes randomBytes(unsigned seed) {
  std::mt19937 gen(seed);
  Bytes bytes;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

// Every byte of the record, reserved ranges included, belongs to a field:
// decoding and encoding again gives the stored bytes back.
TEST(ConfigCodec, EveryByteSurvivesDecodeAndEncode) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const Bytes stored = randomBytes(seed);
    // Zero-initialised, so any stored byte that encodeConfig does not write stays 0 and shows up
    // as a mismatch.
    Bytes again{};
    encodeConfig(decodeConfig(stored), again);
    ASSERT_EQ(again, stored) << "seed " << seed;
  }
}

// Integers are stored little-endian at their offsets, independently of
// the host's struct layout.
TEST(ConfigCodec, FieldsLandAtTheirStoredOffsets) {
  Config c{};
  c.versionMinor = 94;
  c.msgIdSerial = 0x11223344;
  c.maxExports = 0x0102;
  c.genOptions = 0xA55A;
  c.maxMsgSize = 0x0304;
  c.tearType = 5;
  c.recBoard = 0x01F4;
  setFieldText(c.bbsPath, "C:\\MSGBASE\\");
  c.unArc16[7].memRequired = 0x0280;
  // Each address part is a 16-bit little-endian word: 280 is 0x0118, stored as 24, 1 at bytes 2
  // and 3 of the uplink entry.
  c.uplinks[3].address = {2, 280, 5, 7};
  c.uplinks[3].groups = 0x03000001;
  c.uplinks[3].originAka = 17;
  c.unArc32[10].memRequired = 0xBEEF;
  c.netOptions[31] = 0x1234;
  c.netReadFlags[2][5] = 0x99;
  c.netmailBoard[5] = 0x0155;
  c.akaList[31].address = {0x0102, 0x0304, 0x0506, 0x0708};
  c.akaList[31].fakeNet = 0xFFFE;

  Bytes out{};
  encodeConfig(c, out);
  struct Expect {
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Array offsets are base plus index times entry size. Uplinks entries are 64 bytes from 7168, so
  // uplinks[3] starts at 7360, with groups at +48 and originAka at +52. akaList entries are 10
  // bytes: four address words, then fakeNet.
  const Expect cases[] = {
      {1, {94}},
      {36, {0x44, 0x33, 0x22, 0x11}},
      {42, {0x02, 0x01}},
      {238, {0x5A, 0xA5}},
      {270, {0x04, 0x03}},
      {400, {5}},
      {474, {0xF4, 0x01}},
      {512, {'C', ':', '\\', 'M'}},
      {1280 + 7 * 48 + 46, {0x80, 0x02}},
      {7168 + 3 * 64, {2, 0, 24, 1, 5, 0, 7, 0}},
      {7168 + 3 * 64 + 48, {0x01, 0x00, 0x00, 0x03}},
      {7168 + 3 * 64 + 52, {17}},
      {11264 + 10 * 48 + 46, {0xEF, 0xBE}},
      {15040 + 31 * 2, {0x34, 0x12}},
      {15936 + 2 * 8 + 5, {0x99}},
      {17664 + 5 * 2, {0x55, 0x01}},
      {17792 + 31 * 10, {2, 1, 4, 3, 6, 5, 8, 7, 0xFE, 0xFF}},
  };
  for (const Expect& e : cases) {
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + e.offset, out.begin() + e.offset + e.bytes.size()),
              e.bytes)
        << "offset " << e.offset;
  }

  // Decoding the encoded bytes must give back the multi-byte values, which checks the reverse
  // direction on the same offsets.
  const Config back = decodeConfig(out);
  EXPECT_EQ(back.msgIdSerial, 0x11223344u);
  EXPECT_EQ(back.uplinks[3].groups, 0x03000001u);
  EXPECT_EQ(back.akaList[31].fakeNet, 0xFFFE);
  EXPECT_EQ(back.netmailBoard[5], 0x0155);
}

}  // namespace
}  // namespace norva
