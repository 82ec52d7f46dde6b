/*
 * Checks ByteReader, a bounds-checked little-endian cursor over a byte span, and ByteWriter, which
 * appends the same encodings to a vector. Reads advance position(). The first failure is recorded,
 * leaves the position unchanged and makes every later read return zero or empty, so a caller can
 * read a whole record and check ok() once at the end.
 */
#include "common/byte_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norva {
namespace {

// Views the string's bytes without copying, so the string must outlive the reader.
std::span<const uint8_t> bytesOf(std::string_view s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(ByteReader, ReadsLittleEndianIntegersInOrder) {
  const std::vector<uint8_t> bytes = {0x7F, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 1,  2,
                                      3,    4,    5,    6,    7,    0x88, 'x',  'y'};
  ByteReader r(bytes);
  EXPECT_EQ(r.peekByte(), 0x7F);
  EXPECT_EQ(r.readByte(), 0x7F);
  EXPECT_EQ(r.readLe16(), 0x1234);
  EXPECT_EQ(r.readLe32(), 0x12345678u);
  EXPECT_EQ(r.readLe64(), 0x8807060504030201u);
  // 1 + 2 + 4 + 8 bytes have been read, leaving 2 of the 17.
  EXPECT_EQ(r.position(), 15u);
  EXPECT_EQ(r.remaining(), 2u);
  EXPECT_EQ(r.readChars(2), "xy");
  EXPECT_TRUE(r.atEnd());
  EXPECT_TRUE(r.ok());
  // Peeking at the end returns 0.
  EXPECT_EQ(r.peekByte(), 0);
}

// Every read past the end takes nothing, returns zero or empty, and the
// failure sticks: later reads that would fit fail as well.
TEST(ByteReader, AnOverrunFailsAndSticks) {
  struct Case {
    const char* name;
    size_t size;
    void (*read)(ByteReader&);
  };
  const Case cases[] = {
      {"16 bits of 1 byte", 1, [](ByteReader& r) { EXPECT_EQ(r.readLe16(), 0); }},
      {"32 bits of 3 bytes", 3, [](ByteReader& r) { EXPECT_EQ(r.readLe32(), 0u); }},
      {"64 bits of 7 bytes", 7, [](ByteReader& r) { EXPECT_EQ(r.readLe64(), 0u); }},
      {"5 bytes of 4", 4, [](ByteReader& r) { EXPECT_TRUE(r.readBytes(5).empty()); }},
      {"a huge length", 4, [](ByteReader& r) { EXPECT_TRUE(r.readBytes(SIZE_MAX).empty()); }},
      {"a skip beyond the end", 2, [](ByteReader& r) { r.skip(3); }},
      {"a byte of none", 0, [](ByteReader& r) { EXPECT_EQ(r.readByte(), 0); }},
  };
  const std::vector<uint8_t> bytes(8, 0xAA);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sees only the first size bytes, so the rest of the buffer is out of reach.
    ByteReader r(std::span<const uint8_t>(bytes.data(), c.size));
    c.read(r);
    EXPECT_FALSE(r.ok());
    EXPECT_STREQ(r.error(), ByteReader::kOverrun);
    // A failed read consumes nothing, even when some of the bytes it needed were there.
    EXPECT_EQ(r.position(), 0u);
    // After a failure even a zero-length read returns empty.
    EXPECT_EQ(r.readBytes(0).size(), 0u);
    EXPECT_EQ(r.readByte(), 0);
    EXPECT_FALSE(r.ok());
  }
}

TEST(ByteReader, KeepsTheFirstFault) {
  const std::vector<uint8_t> bytes = {1, 2};
  ByteReader r(bytes);
  r.fail("path too long");
  // Two bytes are there, but after fail() the read still returns 0.
  EXPECT_EQ(r.readLe16(), 0);
  r.fail("another");
  EXPECT_STREQ(r.error(), "path too long");
}

TEST(ByteReader, ReadsCStringsWithinTheirLimit) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t limit;
    bool ok;
    std::string text;
    size_t position;  // after the read
    const char* error;
  };
  using namespace std::string_literals;
  // The limit counts the NUL. On success the position lands just past it, and on failure it stays
  // 0. The error separates an early end of data from a missing NUL, and when the data end exactly
  // at the limit, the limit error is reported.
  const Case cases[] = {
      {"text and NUL", "abc\0rest"s, 8, true, "abc", 4, ""},
      {"empty text", "\0abc"s, 1, true, "", 1, ""},
      {"NUL at the last byte of the limit", "abc\0"s, 4, true, "abc", 4, ""},
      {"NUL one byte beyond the limit", "abcd\0"s, 4, false, "", 0, "no NUL within the limit"},
      {"the end before the NUL", "abc"s, 8, false, "", 0, ByteReader::kOverrun},
      {"the end at the limit", "abc"s, 3, false, "", 0, "no NUL within the limit"},
      {"no bytes at all", ""s, 5, false, "", 0, ByteReader::kOverrun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(bytesOf(c.bytes));
    EXPECT_EQ(r.readCString(c.limit), c.text);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(r.position(), c.position);
    EXPECT_STREQ(r.error(), c.error);
  }
}

TEST(ByteWriter, WritesWhatTheReaderReads) {
  // The writer appends after any existing bytes, so the leading 0xEE stays.
  std::vector<uint8_t> out = {0xEE};
  ByteWriter w(out);
  w.writeByte(0x7F);
  w.writeLe16(0x1234);
  w.writeLe32(0x12345678);
  w.writeLe64(0x8807060504030201);
  w.writeChars("xy");
  const std::vector<uint8_t> expected = {0xEE, 0x7F, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 1,
                                         2,    3,    4,    5,    6,    7,    0x88, 'x',  'y'};
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace norva
