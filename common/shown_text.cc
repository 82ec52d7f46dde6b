/*
 * Copies each byte of outside text unchanged unless it is below 0x20 or is 0x7F; such a byte
 * becomes "\x" and its two hex digits, so 0x0A gives "\x0A".
 */
#include "common/shown_text.h"

namespace norva {

std::string shownText(std::string_view outside) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(outside.size());
  for (const char ch : outside) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b != 0x7F) {
      out += ch;
      continue;
    }
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace norva
