// Line operations on message texts: NUL-terminated byte strings whose lines
// end in CR; an LF or a soft CR (8D hex) may appear in texts from other
// systems. A line starts at the first byte of the text or after a CR or LF.
// Every operation works in place on a text area of fixed size and never
// reads or writes past it: an insertion that does not fit is dropped whole,
// and an area without a NUL is cut at its last byte before it is changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/address.h"

namespace norva {

inline constexpr char kCr = '\r';
inline constexpr char kLf = '\n';
inline constexpr char kSoftCr = static_cast<char>(0x8D);
inline constexpr size_t kNoLine = static_cast<size_t>(-1);

// The text of an area: its bytes up to the first NUL, or the whole area when
// it holds no NUL.
std::string_view textView(std::span<const char> area);

// True when the text of area begins with prefix (which holds no NUL);
// reads no further than the prefix, and so does not measure the text.
bool textStartsWith(std::span<const char> area, std::string_view prefix);

// The position of the first CR or LF at or after from, or npos.
size_t findLineEnd(std::string_view text, size_t from = 0);

// Offset of the first line start at or after `from` (which must itself be a
// line start) whose bytes begin with prefix, or kNoLine. Case-sensitive.
size_t findLine(std::span<const char> text, std::string_view prefix, size_t from = 0);
// As findLine, in a text that textView has measured already.
size_t findLineIn(std::string_view text, std::string_view prefix, size_t from = 0);

// Offset of the last line start whose bytes begin with prefix, or kNoLine:
// the search starts at the end of the text and goes back line by line.
// Case-sensitive.
size_t findLastLine(std::string_view text, std::string_view prefix);
// As findLine, with ASCII letters compared without regard to case.
size_t findLineNoCase(std::span<const char> text, std::string_view prefix, size_t from = 0);

// Removes the line at position through its line end: a CR and an LF right
// after it, or a lone LF. A last line without a line end is cut at position.
void deleteLine(std::span<char> text, size_t position);

// Removes the bytes [position, position + count) of the text.
void eraseText(std::span<char> text, size_t position, size_t count);
// As eraseText, for a text whose length textView has measured: length is
// textView(text).size(), and the text is not measured again.
void eraseMeasuredText(std::span<char> text, size_t length, size_t position, size_t count);

// Inserts bytes at position, moving the rest of the text up. Returns false
// and changes nothing when the text and its NUL would no longer fit.
[[nodiscard]] bool insertText(std::span<char> text, size_t position, std::string_view bytes);

// Appends bytes at the end of the text; false (nothing changed) when they do
// not fit.
[[nodiscard]] bool appendText(std::span<char> text, std::string_view bytes);

// Puts bytes in front of the text. Returns the position after them: their
// length, or 0 when they did not fit and nothing was inserted.
size_t insertAtStart(std::span<char> text, std::string_view bytes);

// Skips n lines (each skip passes a CR and every CR and LF right after it; a
// text without a further CR ends the skipping at its end) and inserts bytes
// there. Returns the position after them, or kNoLine when they did not fit.
size_t insertAfterLines(std::span<char> text, std::string_view bytes, int n);

// Finds the line beginning with prefix (case-sensitive), copies the bytes
// after the prefix up to CR, LF or the end of the text (at most
// value.size() - 1 of them) with a NUL into value, deletes the line and
// returns true. An empty value buffer or a missing line returns false and
// changes nothing.
bool takeKludgeValue(std::span<char> text, std::string_view prefix, std::span<char> value);

// Reads "zone:net/node[.point]" after the line beginning with prefix
// (case-sensitive). Returns 4 when the address has a point, 3 when it has
// none, and 0 with the address cleared when the line is missing or the
// address cannot be read.
int readKludgeAddress(std::span<const char> text, std::string_view prefix, NodeAddress& address);

// The position in subject after its reply prefixes: "RE:" and "(R)" in any
// letter case, each followed by any blanks, as often as they repeat.
size_t stripReplyPrefix(std::string_view subject);

// Every LF after a CR or a soft CR is removed and every other LF becomes a
// CR; then every soft CR followed by a CR becomes a CR and every other soft
// CR is removed.
void stripLfSoftCr(std::span<char> text);

}  // namespace norva
