/*
 * Tests the CRC-32 helpers against a bitwise reference: each variant must equal the standard CRC
 * with its final inversion undone, applied to the text as that variant treats it. The variants
 * differ in case folding (crcUpper and crcLower fold ASCII letters only) and in where they stop:
 * at NUL, after a count, or at a stop character or carriage return. crcUpperSkipping also drops
 * blanks and digits.
 */
#include "common/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace norva {
namespace {

// The standard CRC-32 (zlib, PKZIP): register FFFFFFFF, final inversion.
uint32_t referenceCrc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : bytes) {
    crc ^= c;
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

TEST(Crc32, TableIsTheIeeeTable) {
  EXPECT_EQ(kCrcTable[0], 0u);
  EXPECT_EQ(kCrcTable[1], 0x77073096u);
  // For byte 0x80, only the last of the eight shifts drops a set bit, so the entry is the
  // reflected polynomial itself.
  EXPECT_EQ(kCrcTable[128], 0xEDB88320u);
  EXPECT_EQ(kCrcTable[255], 0x2D02EF8Du);
}

TEST(Crc32, IsTheStandardCrcWithoutFinalInversion) {
  // Well-known check value: CRC-32 of "123456789" is CBF43926.
  EXPECT_EQ(crcUpper("123456789"), 0xCBF43926u ^ 0xFFFFFFFF);
  // XORing the reference with FFFFFFFF undoes its final inversion, so each expectation is the raw
  // register.
  EXPECT_EQ(crcUpper("AB"), referenceCrc32("AB") ^ 0xFFFFFFFF);
  EXPECT_EQ(crcUpper("ab"), crcUpper("AB"));
  EXPECT_EQ(crcUpper("FIDONET.GENERAL"), referenceCrc32("FIDONET.GENERAL") ^ 0xFFFFFFFF);
  EXPECT_EQ(crcLower("abc"), referenceCrc32("abc") ^ 0xFFFFFFFF);
}

TEST(Crc32, CaseFoldingIsAsciiOnly) {
  EXPECT_EQ(crcUpper("Fido.Net_1"), crcUpper("FIDO.NET_1"));
  EXPECT_EQ(crcLower("ABC"), crcLower("abc"));
  // crcLower folds to lower case, so the same letters hash differently than under crcUpper.
  EXPECT_NE(crcLower("abc"), crcUpper("abc"));
  // Bytes from 128 up enter unchanged: 0x84 (a umlaut) is not 0x8E (A umlaut).
  EXPECT_NE(crcUpper("\x84"), crcUpper("\x8E"));
  EXPECT_EQ(crcUpper("\x84"), referenceCrc32("\x84") ^ 0xFFFFFFFF);
  EXPECT_EQ(crcLower("\x8E"), referenceCrc32("\x8E") ^ 0xFFFFFFFF);
  // '@' and '[' sit beside 'A'..'Z', '`' and '{' beside 'a'..'z'.
  EXPECT_EQ(crcUpper("@[`{"), referenceCrc32("@[`{") ^ 0xFFFFFFFF);
  // These four bytes sit just outside the letter ranges, so a fold range one byte too wide would
  // change their hash.
  EXPECT_EQ(crcLower("@[`{"), referenceCrc32("@[`{") ^ 0xFFFFFFFF);
}

TEST(Crc32, EmptyTextGivesTheStartValue) {
  // With no bytes the register keeps its start value FFFFFFFF, since no final inversion is
  // applied.
  EXPECT_EQ(crcUpper(""), 0xFFFFFFFFu);
  EXPECT_EQ(crcLower(""), 0xFFFFFFFFu);
  EXPECT_EQ(crcUpperN("", 0), 0xFFFFFFFFu);
  EXPECT_EQ(crcUpperUntil("", ' '), 0xFFFFFFFFu);
  EXPECT_EQ(crcUpperSkipping(""), 0xFFFFFFFFu);
}

TEST(Crc32, TextVariantsStopAtNul) {
  const std::string withNul("abc\0def", 7);
  EXPECT_EQ(crcUpper(withNul), crcUpper("abc"));
  EXPECT_EQ(crcLower(withNul), crcLower("abc"));
  EXPECT_EQ(crcUpperSkipping(withNul), crcUpper("abc"));
  EXPECT_EQ(crcUpperUntil(withNul, ' '), crcUpper("abc"));
}

TEST(Crc32, CountedVariantHashesEveryByte) {
  // An address record of 8 bytes: 2:280/1.0, zero bytes included.
  const uint8_t record[8] = {2, 0, 0x18, 0x01, 1, 0, 0, 0};
  const std::string bytes(reinterpret_cast<const char*>(record), 8);
  EXPECT_EQ(crcUpperN(record, 8), referenceCrc32(bytes) ^ 0xFFFFFFFF);
  EXPECT_NE(crcUpperN(record, 8), crcUpperN(record, 4));
  // The counted variant runs past an embedded NUL and still folds the letters on both sides of it.
  EXPECT_EQ(crcUpperN("ab\0cd", 5), crcUpperN("AB\0CD", 5));
  EXPECT_EQ(crcUpperN(std::string_view("ab\0cd", 5)), crcUpperN("AB\0CD", 5));
}

TEST(Crc32, UntilStopsAtStopCarriageReturnOrNul) {
  struct Case {
    std::string_view text;
    char stop;
    const char* hashed;
  };
  const Case cases[] = {
      {"abc def", ' ', "abc"},      {"2:280/1 12345678", ' ', "2:280/1"},
      {"abc\rdef ghi", ' ', "abc"}, {"abc", ' ', "abc"},
      {"abc:def", ':', "abc"},      {" abc", ' ', ""},
  };
  // A stop at the first byte hashes nothing, so " abc" must equal crcUpper(""), the start value
  // FFFFFFFF.
  for (const Case& c : cases) {
    EXPECT_EQ(crcUpperUntil(c.text, c.stop), crcUpper(c.hashed)) << c.text;
  }
}

TEST(Crc32, SkippingDropsBlanksAndDigits) {
  // "Re: 12 apples" loses its blank and digits to become "Re:apples", which then folds to
  // RE:APPLES. A tab is not a blank here and is kept.
  EXPECT_EQ(crcUpperSkipping("Re: 12 apples"), crcUpper("RE:APPLES"));
  EXPECT_EQ(crcUpperSkipping("a1b2 c3"), crcUpper("ABC"));
  EXPECT_EQ(crcUpperSkipping("Tab\tkept"), crcUpper("TAB\tKEPT"));
  // Nothing left to hash: the whole text is hashed instead.
  EXPECT_EQ(crcUpperSkipping("123 456"), crcUpper("123 456"));
  EXPECT_EQ(crcUpperSkipping("   "), crcUpper("   "));
}

}  // namespace
}  // namespace norva
