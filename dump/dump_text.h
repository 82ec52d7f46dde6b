// The text forms that norvadump's modules share: bytes of message headers
// and texts shown readably (control bytes as ^A..^_, code page 437 as
// UTF-8), message texts as one line per CR, and FTS-0001 attribute words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norva::dump {

// Bytes 0..31 as '^' and the letter (01 is "^A", 00 "^@"), 7F as "^?",
// 80..FF as their code page 437 characters in UTF-8; the rest as they are.
std::string shownBytes(std::string_view bytes);

// A message text: "Text: N bytes" (", no CR at the end" when the last
// line has none), then each line (the bytes up to a CR, shown with
// shownBytes) on a line of its own.
void appendMessageText(std::string& out, std::string_view text);

// "0181 (Pvt Local K/s)": four hex digits and the names of the set bits;
// just the digits when none is set.
std::string attributeText(uint16_t attribute);

}  // namespace norva::dump
