/*
 * Checks the ASCII-only case helpers. Folding must move only 'a'..'z' and 'A'..'Z' by 32 and leave
 * every other byte alone, including the punctuation next to the letters and the bytes above 0x7F.
 * Equality, prefix, suffix and ordering must compare with that same folding. Each table case runs
 * in both argument orders, so the results are also checked for symmetry.
 */
#include "platform/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace norva::platform {
namespace {

TEST(AsciiCase, OnlyTheAsciiLettersChange) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool upper = byte >= 'A' && byte <= 'Z';
    const bool lower = byte >= 'a' && byte <= 'z';
    // 'a' (97) becomes 'A' (65) by subtracting 32. Every value 0..255 goes in through a char cast,
    // so on signed-char platforms the bytes 0x80-0xFF arrive as negative chars and must come back
    // unchanged.
    EXPECT_EQ(asciiUpper(c), lower ? static_cast<char>(byte - 32) : c) << byte;
    EXPECT_EQ(asciiLower(c), upper ? static_cast<char>(byte + 32) : c) << byte;
  }
  // Code page 437 letters: a-umlaut 0x84 and A-umlaut 0x8E stay apart.
  EXPECT_EQ(toAsciiUpper("\204ber zone"), "\204BER ZONE");
  EXPECT_EQ(toAsciiLower("\216BER@[`{"), "\216ber@[`{");
}

TEST(AsciiCase, EqualityAndAffixesIgnoreOnlyAsciiCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"FIDO.NET", "fido.net", true},
      {"", "", true},
      {"SysOp", "SYSOP", true},
      {"AREA", "AREA ", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},
      {"\x84", "\x8E", false},
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3), true},
      {std::string_view("A\0B", 3), "A", false},
  };
  for (const Case& c : cases) {
    // The embedded-NUL cases show that comparison runs over the full view length rather than
    // stopping at a zero byte.
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(endsWithIgnoringAsciiCase("0001ABCD.TmP", ".tmp"));
  EXPECT_FALSE(endsWithIgnoringAsciiCase("tmp", ".tmp"));
  EXPECT_FALSE(endsWithIgnoringAsciiCase("0001abcd.tmp", ".tm"));
  EXPECT_TRUE(startsWithIgnoringAsciiCase("%note to self", "%NOTE"));
  EXPECT_FALSE(startsWithIgnoringAsciiCase("%NOT", "%NOTE"));
}

TEST(AsciiCase, OrderFoldsToUpperCaseWithUnsignedBytes) {
  struct Case {
    std::string_view a, b;
    int order;
  } cases[] = {
      {"fido", "FIDO", 0}, {"", "", 0},
      {"", "A", -1},       {"ab", "ABC", -1},  // a proper prefix comes first
      {"A_", "ab", 1},                         // '_' is after 'B', not before 'b'
      {"Z", "\x84", -1},                       // bytes above 0x7F are after ASCII
  };
  for (const Case& c : cases) {
    // Folding goes to upper case. In "A_" against "ab", '_' (0x5F) is above 'B' (0x42), so the
    // result is 1; folding to lower would compare '_' with 'b' (0x62) and give -1. Bytes are taken
    // unsigned, so 0x84 (132) sorts after 'Z' (90).
    EXPECT_EQ(compareIgnoringAsciiCase(c.a, c.b), c.order) << c.a << " / " << c.b;
    EXPECT_EQ(compareIgnoringAsciiCase(c.b, c.a), -c.order) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace norva::platform
