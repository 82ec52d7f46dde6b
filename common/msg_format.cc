#include "common/msg_format.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/le.h"
#include "common/record_codec.h"
#include "platform/ascii_case.h"

namespace norva {
namespace {

constexpr std::string_view kMonthNamesUpper = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
constexpr std::string_view kMonthNames = "JanFebMarAprMayJunJulAugSepOctNovDec";

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a text the way the C scanf family reads it for the two date forms:
// a number skips leading white space and takes an optional sign and at
// least one digit (a 16-bit value, as "%hd" stores it); a literal character
// must come next; a blank in the pattern skips any white space; a word
// ("%s") is a run of non-white characters.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : text_(text) {}

  bool number(int& value) {
    skipBlanks();
    size_t p = pos_;
    bool negative = false;
    if (p < text_.size() && (text_[p] == '-' || text_[p] == '+')) negative = text_[p++] == '-';
    if (p >= text_.size() || !isDigit(text_[p])) return false;
    unsigned long magnitude = 0;
    while (p < text_.size() && isDigit(text_[p])) {
      magnitude = (magnitude * 10 + static_cast<unsigned long>(text_[p++] - '0')) & 0xFFFFu;
    }
    auto bits = static_cast<uint16_t>(negative ? 0x10000u - magnitude : magnitude);
    value = static_cast<int16_t>(bits);
    pos_ = p;
    return true;
  }

  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  void skipBlanks() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
  }

  bool word(std::string& out) {
    skipBlanks();
    size_t start = pos_;
    while (pos_ < text_.size() && !isBlank(text_[pos_])) ++pos_;
    out.assign(text_.substr(start, pos_ - start));
    return pos_ > start;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// "%hd-%hd-%hd %hd:%hd:%hd": day, month, year, hour, minute, second.
int scanNumericForm(std::string_view text, MessageDate& d) {
  DateScanner s(text);
  if (!s.number(d.day)) return 0;
  if (!s.literal('-') || !s.number(d.month)) return 1;
  if (!s.literal('-') || !s.number(d.year)) return 2;
  s.skipBlanks();
  if (!s.number(d.hour)) return 3;
  if (!s.literal(':') || !s.number(d.minute)) return 4;
  if (!s.literal(':') || !s.number(d.second)) return 5;
  return 6;
}

// "%hd %s %hd %hd:%hd:%hd": day, month name, year, hour, minute, second.
int scanNameForm(std::string_view text, MessageDate& d, std::string& monthName) {
  DateScanner s(text);
  if (!s.number(d.day)) return 0;
  s.skipBlanks();
  if (!s.word(monthName)) return 1;
  s.skipBlanks();
  if (!s.number(d.year)) return 2;
  s.skipBlanks();
  if (!s.number(d.hour)) return 3;
  if (!s.literal(':') || !s.number(d.minute)) return 4;
  if (!s.literal(':') || !s.number(d.second)) return 5;
  return 6;
}

// 1..12 for a name found in "JANFEB...", else 0 (corrected to 1 later).
int monthFromName(std::string name) {
  for (char& c : name) c = platform::asciiUpper(c);
  size_t pos = kMonthNamesUpper.find(name);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos / 3) + 1;
}

void correct(MessageDate& d) {
  if (d.year < 1980 || d.year > 2099) d.year = 1980;
  if (d.month < 1 || d.month > 12) d.month = 1;
  if (d.day < 1 || d.day > 31) d.day = 1;
  if (d.hour < 0 || d.hour > 23) d.hour = 0;
  if (d.minute < 0 || d.minute > 59) d.minute = 0;
  if (d.second < 0 || d.second > 59) d.second = 0;
}

// The header of a *.MSG file as stored, one description for both directions.
template <class Codec, class H>
void codeStoredHeader(const Codec& k, H& h) {
  bytesField(k, 0, h.fromUserName);
  bytesField(k, 36, h.toUserName);
  bytesField(k, 72, h.subject);
  bytesField(k, 144, h.dateText);
  k.u16(164, h.timesRead);
  k.u16(166, h.destNode);
  k.u16(168, h.origNode);
  k.u16(170, h.cost);
  k.u16(172, h.origNet);
  k.u16(174, h.destNet);
  k.u16(176, h.dateWritten);
  k.u16(178, h.timeWritten);
  bytesField(k, 180, h.dateArrived);
  k.u16(184, h.replyTo);
  k.u16(186, h.attribute);
  k.u16(188, h.nextReply);
}

}  // namespace

void encodeStoredHeader(const StoredMessageHeader& h, std::span<uint8_t, kStoredHeaderSize> out) {
  codeStoredHeader(RecordStorer{out.data()}, h);
}

StoredMessageHeader decodeStoredHeader(std::span<const uint8_t, kStoredHeaderSize> bytes) {
  StoredMessageHeader h{};
  codeStoredHeader(RecordLoader{bytes.data()}, h);
  return h;
}

bool parseStoredDate(std::string_view text, MessageDate& date) {
  // A weekday name in front ("Mon 12 Jan 94") is skipped.
  bool digitInFirstThree = false;
  for (size_t i = 0; i < 3 && i < text.size(); ++i) digitInFirstThree |= isDigit(text[i]);
  if (!digitInFirstThree) text.remove_prefix(text.size() < 4 ? text.size() : 4);

  bool ok = true;
  MessageDate d{0, 0, 0, 0, 0, 0};
  if (scanNumericForm(text, d) < 5) {
    d = MessageDate{0, 0, 0, 0, 0, 0};
    std::string monthName;
    if (scanNameForm(text, d, monthName) > 4) {
      d.month = monthFromName(monthName);
      d.year += d.year < 80 ? 2000 : 1900;
    } else {
      d = MessageDate{80, 1, 1, 0, 0, 0};
      ok = false;
    }
  }
  correct(d);
  date = d;
  return ok;
}

void formatStoredDate(const MessageDate& date, char (&out)[20]) {
  int month = date.month >= 1 && date.month <= 12 ? date.month : 1;
  char text[48];
  std::snprintf(text, sizeof text, "%02u %.3s %02u  %02u:%02u:%02u",
                static_cast<unsigned>(date.day) & 0xFFFF, kMonthNames.data() + (month - 1) * 3,
                static_cast<unsigned>(date.year) % 100, static_cast<unsigned>(date.hour) & 0xFFFF,
                static_cast<unsigned>(date.minute) & 0xFFFF,
                static_cast<unsigned>(date.second) & 0xFFFF);
  setFieldText(out, text);
}

uint16_t dosDate(const MessageDate& date) {
  unsigned year = date.year >= 1980 ? static_cast<unsigned>(date.year - 1980) : 0;
  return static_cast<uint16_t>(((year & 0x7F) << 9) |
                               ((static_cast<unsigned>(date.month) & 0x0F) << 5) |
                               (static_cast<unsigned>(date.day) & 0x1F));
}

uint16_t dosTime(const MessageDate& date) {
  return static_cast<uint16_t>(((static_cast<unsigned>(date.hour) & 0x1F) << 11) |
                               ((static_cast<unsigned>(date.minute) & 0x3F) << 5) |
                               ((static_cast<unsigned>(date.second) / 2) & 0x1F));
}

}  // namespace norva
