/*
 * Renders raw message bytes for norvadump's printouts. shownBytes escapes control bytes and
 * converts each high byte on its own through the platform's code page 437 table. appendMessageText
 * splits a text at each CR and passes every line through shownBytes. attributeText pairs the hex
 * attribute word with names from the fixed bit table.
 */
#include "dump/dump_text.h"

#include <cstdio>

#include "platform/terminal.h"

namespace norva::dump {
namespace {

// FTS-0001 attribute bits, lowest first; 0x0400 has no name.
constexpr const char* kAttributeNames[16] = {
    "Pvt",   "Crash", "Rcvd",  "Sent", "File", "Trs", "Orphan", "K/s",
    "Local", "Hold",  nullptr, "Freq", "RRq",  "RRc", "ARq",    "URq",
};

}  // namespace

std::string shownBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    // '@' plus the byte gives the letter: 0 gives '@', 1 gives 'A' and 0x1F gives '_'.
    if (b < 0x20) {
      out += '^';
      out += static_cast<char>('@' + b);
    } else if (b == 0x7F) {
      out += "^?";
    } else if (b >= 0x80) {
      out += platform::cp437ToUtf8(std::string_view(&c, 1));
    } else {
      out += c;
    }
  }
  return out;
}

void appendMessageText(std::string& out, std::string_view text) {
  const bool endsWithCr = !text.empty() && text.back() == '\r';
  out += "Text: " + std::to_string(text.size()) + " bytes";
  if (!text.empty() && !endsWithCr) out += ", no CR at the end";
  out += '\n';
  while (!text.empty()) {
    const size_t cr = text.find('\r');
    const std::string_view line = text.substr(0, cr);
    out += shownBytes(line);
    out += '\n';
    // A final CR leaves an empty view, so the loop ends without an extra empty line; "a\rb" and
    // "a\r" both print "a", the first also "b".
    if (cr == std::string_view::npos) break;
    text.remove_prefix(cr + 1);
  }
}

std::string attributeText(uint16_t attribute) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", attribute);
  std::string out = digits;
  std::string names;
  for (int bit = 0; bit < 16; ++bit) {
    // Bit 10 (0x0400) has a null name, so only the hex digits show it.
    if ((attribute & (1u << bit)) == 0 || kAttributeNames[bit] == nullptr) continue;
    if (!names.empty()) names += ' ';
    names += kAttributeNames[bit];
  }
  if (!names.empty()) out += " (" + names + ")";
  return out;
}

}  // namespace norva::dump
