#include "common/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norva {
namespace {

// A text area of exactly size bytes holding content and a NUL; the heap
// block has no slack, so AddressSanitizer sees any write past the area.
std::vector<char> area(std::string_view content, size_t size) {
  std::vector<char> bytes(size, '\0');
  std::copy(content.begin(), content.end(), bytes.begin());
  return bytes;
}
std::vector<char> area(std::string_view content) { return area(content, content.size() + 1); }

std::string text(const std::vector<char>& bytes) { return std::string(textView(bytes)); }

TEST(FindLine, FindsPrefixOnlyAtLineStarts) {
  struct Case {
    std::string_view text, prefix;
    size_t expected;
  };
  const Case cases[] = {
      {"\x01MSGID: 1\r", "\x01MSGID: ", 0},
      {"Hi\r\x01MSGID: 1\r", "\x01MSGID: ", 3},
      {"Hi\n\x01MSGID: 1\r", "\x01MSGID: ", 3},          // after a lone LF
      {"Hi\r\n\x01MSGID: 1\r", "\x01MSGID: ", 4},        // after CR LF
      {"Hi \x01MSGID: 1\r", "\x01MSGID: ", kNoLine},     // inside a line
      {"Hi\x8D\x01MSGID: 1\r", "\x01MSGID: ", kNoLine},  // a soft CR ends no line
      {"\x01msgid: 1\r", "\x01MSGID: ", kNoLine},        // case counts
      {"\x01MSGID:\r", "\x01MSGID: ", kNoLine},          // the text ends in the prefix
      {"", "SEEN-BY: ", kNoLine},
  };
  for (const Case& c : cases) {
    auto bytes = area(c.text);
    EXPECT_EQ(findLine(bytes, c.prefix), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(FindLine, StartsAtTheGivenLineAndIgnoresCaseOnRequest) {
  auto bytes = area("%note a\rbody\r%NOTE b\r");
  EXPECT_EQ(findLine(bytes, "%NOTE"), 13u);
  EXPECT_EQ(findLineNoCase(bytes, "%NOTE"), 0u);
  EXPECT_EQ(findLineNoCase(bytes, "%NOTE", 8), 13u);
  EXPECT_EQ(findLineNoCase(bytes, "%NOTE b\rx"), kNoLine);
}

TEST(FindLine, AreaWithoutNulIsReadOnlyWithinIt) {
  std::vector<char> bytes = {'a', '\r', 'S', 'E'};
  EXPECT_EQ(findLine(bytes, "SE"), 2u);
  EXPECT_EQ(findLine(bytes, "SEEN"), kNoLine);
}

// findLastLine answers what a walk over every line start from the top,
// keeping the last match, answers.
TEST(FindLastLine, FindsTheLastMatchingLineStart) {
  struct Case {
    std::string_view text;
    size_t expected;
  };
  const Case cases[] = {
      {"", kNoLine},
      {"Hello\r", kNoLine},
      {" * Origin: a (1:2/3)\r", 0},                                   // the first line
      {"Hi\r * Origin: a (1:2/3)", 3},                                 // the last, without CR
      {"Hi\r * Origin: q (1:2/4)\rMore\r * Origin: a (1:2/3)\r", 29},  // two: the last
      {"Hi\r * Origin: a\rSEEN-BY: 2/3\r\x01PATH: 2/3\r", 3},          // control lines after it
      {"SEEN-BY: 2/3\r\x01PATH: 2/3\r", kNoLine},                      // control lines only
      {"Hi\n * Origin: a\r\nSEEN-BY: 2/3\n", 3},                       // LF line ends
      {"Hi\r\n * Origin: a\nx\r * Origin: b\n\r", 19},                 // CR and LF mixed
      {"Hi * Origin: a\r", kNoLine},                                   // inside a line
      {"Hi\x8D * Origin: a\r", kNoLine},                               // a soft CR ends no line
      {"Hi\r * Origin:", kNoLine},  // the text ends in the prefix
  };
  for (const Case& c : cases) {
    size_t walked = kNoLine;
    for (size_t at = findLineIn(c.text, " * Origin: "); at != kNoLine;
         at = findLineIn(c.text, " * Origin: ", findLineEnd(c.text, at) + 1)) {
      walked = at;
      if (findLineEnd(c.text, at) == std::string_view::npos) break;
    }
    EXPECT_EQ(walked, c.expected) << "the walk, " << testing::PrintToString(c.text);
    EXPECT_EQ(findLastLine(c.text, " * Origin: "), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(TextStartsWith, ReadsNoFurtherThanThePrefix) {
  EXPECT_TRUE(textStartsWith(area("AREA:X\r"), "AREA:"));
  EXPECT_TRUE(textStartsWith(area("AREA:"), "AREA:"));
  EXPECT_FALSE(textStartsWith(area("AREA"), "AREA:")) << "the NUL is no colon";
  EXPECT_FALSE(textStartsWith(area("AR\0EA:", 8), "AREA:"));
  EXPECT_FALSE(textStartsWith(std::vector<char>{'A', 'R'}, "AREA:")) << "a shorter area";
  std::vector<char> noNul = {'A', 'R', 'E', 'A', ':'};
  EXPECT_TRUE(textStartsWith(noNul, "AREA:"));
}

TEST(EraseMeasuredText, ErasesAsEraseTextDoes) {
  auto bytes = area("Hello\rSEEN-BY: 1/2\rBye\r");
  eraseMeasuredText(bytes, textView(bytes).size(), 6, 13);
  EXPECT_EQ(text(bytes), "Hello\rBye\r");
  std::vector<char> noNul = {'a', 'b', 'c', 'd'};  // cut at its last byte, as eraseText does
  eraseMeasuredText(noNul, textView(noNul).size(), 0, 1);
  EXPECT_EQ(std::string(noNul.data()), "bc");
}

TEST(DeleteLine, RemovesTheLineWithItsLineEnd) {
  struct Case {
    std::string_view text;
    size_t position;
    std::string_view expected;
  };
  const Case cases[] = {
      {"A\rB\rC\r", 2, "A\rC\r"},
      {"A\rB\r\nC\r", 2, "A\rC\r"},      // the LF after its CR goes too
      {"A\rB\r\n\nC\r", 2, "A\r\nC\r"},  // but only one
      {"A\rB\r\rC\r", 2, "A\r\rC\r"},    // an empty line after it stays
      {"A\rB\nC\r", 2, "A\rC\r"},        // a lone LF ends the line
      {"A\rB", 2, "A\r"},                // no line end: cut at the position
      {"A\rB\r", 4, "A\rB\r"},           // at the end: nothing
      {"A\rB\r", 40, "A\rB\r"},
  };
  for (const Case& c : cases) {
    auto bytes = area(c.text);
    deleteLine(bytes, c.position);
    EXPECT_EQ(text(bytes), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(Insert, AtStartReturnsThePositionAfterTheInsertedBytes) {
  auto bytes = area("Body\r", 64);
  EXPECT_EQ(insertAtStart(bytes, "\x01TOPT 5\r"), 8u);
  EXPECT_EQ(text(bytes), "\x01TOPT 5\rBody\r");
}

TEST(Insert, DropsWhatDoesNotFitAndChangesNothing) {
  auto bytes = area("abc", 8);  // room for 7 characters and the NUL
  EXPECT_EQ(insertAtStart(bytes, "wxyzv"), 0u);
  EXPECT_EQ(text(bytes), "abc");
  EXPECT_FALSE(appendText(bytes, "wxyzv"));
  EXPECT_EQ(insertAfterLines(bytes, "wxyzv", 0), kNoLine);
  EXPECT_EQ(text(bytes), "abc");
  EXPECT_EQ(insertAtStart(bytes, "wxyz"), 4u);  // exactly full
  EXPECT_EQ(text(bytes), "wxyzabc");
  EXPECT_EQ(bytes[7], '\0');
  EXPECT_FALSE(appendText(bytes, "!"));
}

TEST(Insert, AreaWithoutNulIsCutAtItsLastByte) {
  std::vector<char> bytes = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(insertAtStart(bytes, "x"), 0u);
  EXPECT_EQ(text(bytes), "abc");
  deleteLine(bytes, 1);
  EXPECT_EQ(text(bytes), "a");
}

TEST(InsertAfterLines, SkipsLinesWithTheirLineEnds) {
  struct Case {
    std::string_view text;
    int lines;
    std::string_view expected;
  };
  const Case cases[] = {
      {"A\rB\rC\r", 0, "X\rA\rB\rC\r"},
      {"A\rB\rC\r", 1, "A\rX\rB\rC\r"},
      {"A\rB\rC\r", 2, "A\rB\rX\rC\r"},
      {"A\r\n\r\rB\r", 1, "A\r\n\r\rX\rB\r"},  // CR and LF after the CR are passed too
      {"A\nB\rC\r", 1, "A\nB\rX\rC\r"},        // a lone LF is no line end here
      {"A\rB", 2, "A\rBX\r"},                  // no further CR: at the end
      {"A\rB\r", 9, "A\rB\rX\r"},
  };
  for (const Case& c : cases) {
    auto bytes = area(c.text, 64);
    insertAfterLines(bytes, "X\r", c.lines);
    EXPECT_EQ(text(bytes), c.expected) << testing::PrintToString(c.text) << " " << c.lines;
  }
}

TEST(TakeKludgeValue, CopiesTheValueAndDeletesTheLine) {
  auto bytes = area("\x01PID: X\r\n\x01MSGID: 2:280/1 12345678\r\nHello\r");
  char value[64];
  ASSERT_TRUE(takeKludgeValue(bytes, "\x01MSGID: ", value));
  EXPECT_STREQ(value, "2:280/1 12345678");
  EXPECT_EQ(text(bytes), "\x01PID: X\r\nHello\r");
}

TEST(TakeKludgeValue, CutsLongValuesToTheBuffer) {
  auto bytes = area("\x01REPLY: abcdefgh\nrest");
  char value[5];
  ASSERT_TRUE(takeKludgeValue(bytes, "\x01REPLY: ", value));
  EXPECT_STREQ(value, "abcd");
  EXPECT_EQ(text(bytes), "rest");
}

TEST(TakeKludgeValue, ValueRunsToTheEndOfAnUnterminatedLine) {
  auto bytes = area("Hi\r\x01REPLY: 1:2/3 abc");
  char value[32];
  ASSERT_TRUE(takeKludgeValue(bytes, "\x01REPLY: ", value));
  EXPECT_STREQ(value, "1:2/3 abc");
  EXPECT_EQ(text(bytes), "Hi\r");
}

TEST(TakeKludgeValue, MissingLineOrEmptyBufferChangesNothing) {
  auto bytes = area("\x01REPLY: x\r");
  char value[8] = "keep";
  EXPECT_FALSE(takeKludgeValue(bytes, "\x01MSGID: ", value));
  EXPECT_FALSE(takeKludgeValue(bytes, "\x01REPLY: ", std::span<char>(value, 0)));
  EXPECT_STREQ(value, "keep");
  EXPECT_EQ(text(bytes), "\x01REPLY: x\r");
}

TEST(ReadKludgeAddress, ReadsThreeOrFourNumbersWithinTheLine) {
  struct Case {
    std::string_view text;
    int count;
    NodeAddress address;
  };
  const Case cases[] = {
      {"\x01MSGID: 2:280/1 abcd1234\r", 3, {2, 280, 1, 0}},
      {"\x01MSGID: 2:280/1.5@fidonet 1\r", 4, {2, 280, 1, 5}},
      {"\x01MSGID: 280/1 1\r", 0, {}},      // no zone
      {"\x01MSGID: <id@host> 1\r", 0, {}},  // not an address
      {"\x01MSGID: \r2:280/1\r", 0, {}},    // the next line is not read
      {"Hello\r", 0, {}},
  };
  for (const Case& c : cases) {
    auto bytes = area(c.text);
    NodeAddress address{9, 9, 9, 9};
    EXPECT_EQ(readKludgeAddress(bytes, "\x01MSGID: ", address), c.count)
        << testing::PrintToString(c.text);
    EXPECT_EQ(address, c.address) << testing::PrintToString(c.text);
  }
}

TEST(StripReplyPrefix, SkipsRepeatedPrefixesAndBlanks) {
  struct Case {
    std::string_view subject;
    size_t expected;
  };
  // clang-format off
  const Case cases[] = {
      {"Re: RE:(r)  Hello", 12}, {"Hello", 0}, {"  Hello", 2},  {"re:Re:", 6},
      {"(R)", 3},                {"Reply", 0}, {"RE :x", 0},    {"(R )x", 0},
      {"", 0},                   {"Re", 0},    {"Re: ", 4},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(stripReplyPrefix(c.subject), c.expected) << c.subject;
  }
}

TEST(StripLfSoftCr, TurnsLineFeedsIntoCarriageReturnsAndDropsSoftOnes) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {"a\r\nb", "a\rb"},      // CR LF becomes CR
      {"a\nb", "a\rb"},        // a lone LF becomes CR
      {"a\x8D\rb", "a\r\rb"},  // soft CR CR becomes CR CR
      {"a\x8D"
       "b",
       "ab"},                  // a lone soft CR is removed
      {"a\x8D\nb", "ab"},      // LF after a soft CR goes, then the soft CR
      {"a\r\n\nb", "a\r\rb"},  // the second LF followed an LF, not a CR
      {"\n\n", "\r\r"},
      {"a\x8D\x8D\rb", "a\r\rb"},  // only the soft CR right before the CR turns
      {"", ""},
  };
  for (const Case& c : cases) {
    auto bytes = area(c.text);
    stripLfSoftCr(bytes);
    EXPECT_EQ(text(bytes), c.expected) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace norva
