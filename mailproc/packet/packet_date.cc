#include "mailproc/packet/packet_date.h"

#include <cstring>

#include "platform/ascii_case.h"

namespace norva {
namespace {

constexpr std::string_view kMonthNames = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The conversions of the C library's scanf that the date forms use: "%hd"
// (blanks, a sign, digits; the value kept in 16 bits), "%s" (blanks, then a
// run of non-blanks), a blank in the format (any run of blanks, or none) and
// a literal character.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : text_(text) {}

  bool number(uint16_t& value) {
    skipBlanks();
    size_t i = pos_;
    bool negative = false;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) {
      negative = text_[i] == '-';
      ++i;
    }
    if (i >= text_.size() || !isDigit(text_[i])) return false;
    uint16_t v = 0;
    for (; i < text_.size() && isDigit(text_[i]); ++i) {
      v = static_cast<uint16_t>(v * 10 + (text_[i] - '0'));
    }
    value = negative ? static_cast<uint16_t>(-v) : v;
    pos_ = i;
    return true;
  }

  bool word(std::string_view& out) {
    skipBlanks();
    const size_t start = pos_;
    while (pos_ < text_.size() && !isSpace(text_[pos_])) ++pos_;
    out = text_.substr(start, pos_ - start);
    return pos_ > start;
  }

  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  void skipBlanks() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// "%hd-%hd-%hd %hd:%hd:%hd"; returns the number of values read.
int scanNumericForm(std::string_view text, PacketDate& d) {
  DateScanner s(text);
  int n = 0;
  if (!s.number(d.day)) return n;
  ++n;
  if (!s.literal('-') || !s.number(d.month)) return n;
  ++n;
  if (!s.literal('-') || !s.number(d.year)) return n;
  ++n;
  s.skipBlanks();
  if (!s.number(d.hour)) return n;
  ++n;
  if (!s.literal(':') || !s.number(d.minute)) return n;
  ++n;
  if (!s.literal(':') || !s.number(d.second)) return n;
  return n + 1;
}

// The month of an upper-cased name: its position in kMonthNames divided by
// 3, plus 1; 0 when the name is not found there.
uint16_t monthOfName(std::string_view name) {
  if (name.size() > kMonthNames.size()) return 0;
  char upper[kMonthNames.size()];
  for (size_t i = 0; i < name.size(); ++i) upper[i] = platform::asciiUpper(name[i]);
  const size_t at = kMonthNames.find(std::string_view(upper, name.size()));
  return at == std::string_view::npos ? 0 : static_cast<uint16_t>(at / 3 + 1);
}

// "%hd %s %hd %hd:%hd:%hd" with the month given by its name.
int scanNamedForm(std::string_view text, PacketDate& d) {
  DateScanner s(text);
  int n = 0;
  if (!s.number(d.day)) return n;
  ++n;
  std::string_view name;
  if (!s.word(name)) return n;
  d.month = monthOfName(name);
  ++n;
  if (!s.number(d.year)) return n;
  ++n;
  if (!s.number(d.hour)) return n;
  ++n;
  if (!s.literal(':') || !s.number(d.minute)) return n;
  ++n;
  if (!s.literal(':') || !s.number(d.second)) return n;
  return n + 1;
}

}  // namespace

PacketDateResult parsePacketDate(std::string_view text) {
  PacketDateResult result;
  if (text.size() >= 3 && !isDigit(text[0]) && !isDigit(text[1]) && !isDigit(text[2])) {
    text.remove_prefix(text.size() < 4 ? text.size() : 4);  // a weekday name
  }
  result.lengthAfterWeekday = text.size();

  PacketDate d{0, 0, 0, 0, 0, 0};
  result.understood = scanNumericForm(text, d) >= 5;
  if (!result.understood) {
    d = PacketDate{0, 0, 0, 0, 0, 0};
    result.understood = scanNamedForm(text, d) >= 5;
  }
  if (!result.understood) d = PacketDate{80, 1, 1, 0, 0, 0};

  if (d.year < 200) {
    if (d.year >= 100) d.year %= 100;
    d.year += d.year < 80 ? 2000 : 1900;
  } else if (d.year < 1980) {
    d.year = 1980;
  }
  if (d.month == 0 || d.month > 12) d.month = 1;
  if (d.day == 0 || d.day > 31) d.day = 1;
  if (d.hour > 23) d.hour = 0;
  if (d.minute > 59) d.minute = 0;
  if (d.second > 59) d.second = 0;
  result.date = d;
  return result;
}

}  // namespace norva
