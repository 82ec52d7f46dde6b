// The values menu items show: numbers, texts, choices, flags, addresses,
// dates and export lists.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "setup/address_entry.h"
#include "setup/item_kinds.h"
#include "setup/menu.h"
#include "setup/menu_parts.h"

namespace norva::setup {
namespace menu_parts {

// Counts decimal digits by repeated division by ten; 0 gives 1, 9 gives 1 and 12345 gives 5.
int digits(uint32_t value) {
  int n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// The 32-bit field is read first, then the 16-bit one, else 0. Every kind but kLongNumber is
// clamped to item.limit, and a kNumberFrom1 value of 0 shows as 1; with limit 99, a stored 150
// shows as 99.
uint32_t numberValue(const MenuItem& item) {
  uint32_t v = item.dword != nullptr ? *item.dword : item.word != nullptr ? *item.word : 0;
  if (kind::base(item.kindWord) != kind::kLongNumber) v = std::min(v, item.limit);
  if (kind::base(item.kindWord) == kind::kNumberFrom1 && v == 0) v = 1;
  return v;
}

// Reads at most count + 1 bytes and stops at the first zero byte, so a field with no terminator is
// never read past that bound.
std::string fieldText(const char* field, int count) {
  return std::string(field, strnlen(field, static_cast<size_t>(count) + 1));
}

// All count + 1 bytes are zeroed first and at most count characters are copied, so the last byte
// stays zero and longer text is cut: count 3 with "abcdef" stores "abc" and a zero.
void storeField(char* field, int count, const std::string& text) {
  std::memset(field, 0, static_cast<size_t>(count) + 1);
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), count));
}

}  // namespace menu_parts

namespace {

constexpr char kMonthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A time of 0 shows "n/a". Otherwise the day is padded to two places, so day 5 becomes " 5". The
// modulo keeps the month index inside the twelve names.
std::string dateText(uint32_t time) {
  if (time == 0) return "n/a";
  platform::LocalTime t = platform::localTime(time);
  char text[16];
  std::snprintf(text, sizeof text, "%2u %s %u", static_cast<unsigned>(t.day),
                kMonthNames[(t.month - 1) % 12], static_cast<unsigned>(t.year));
  return text;
}

}  // namespace

std::string itemValueText(MenuItem& item) {
  using namespace menu_parts;
  // Every test below is made on the kind after kind::base, not on the raw kindWord.
  uint16_t k = kind::base(item.kindWord);
  if (isTextKind(k)) return fieldText(item.text, item.count);
  if (isNumberKind(k)) return std::to_string(numberValue(item));
  switch (k) {
    case kind::kYesNo:
      // The mask held in count is tested against the byte field, or against the word field when no
      // byte is bound.
      if (item.byte != nullptr) return (*item.byte & item.count) ? "Yes" : "No";
      return (*item.word & item.count) ? "Yes" : "No";
    case kind::kChoice:
      return item.choice->names.empty() ? "" : item.choice->names[item.choice->current()];
    case kind::kFlagSet: {
      std::string marks;
      // One mark per bit, from bit 0 on the left to bit 7 on the right.
      for (int bit = 0; bit < 8; ++bit) marks += (*item.byte >> bit) & 1 ? '\xFE' : '\xFA';
      return marks;
    }
    case kind::kAddress:
      return addressFieldText(*item.address, item.fakenet);
    case kind::kDate:
      return dateText(*item.dword);
    case kind::kPicker:
    case kind::kList:
      return item.pickerText ? item.pickerText() : "";
    default:
      return "";
  }
}

// Each address is shortened against the one before it. A new zone prints in full, a new net prints
// net/node, a new node prints the node, and a repeated node prints only "." and the point. So a
// node 12.1 on the previous net follows as "12.1".
std::string exportListText(std::span<const NodeAddress> addresses) {
  constexpr size_t kMaxListText = 58;
  std::string text;
  const NodeAddress* before = nullptr;
  for (const NodeAddress& a : addresses) {
    std::string part;
    std::string point = a.point != 0 ? "." + std::to_string(a.point) : "";
    if (before == nullptr || a.zone != before->zone) {
      part = formatAddress(a);
    } else if (a.net != before->net) {
      part = std::to_string(a.net) + "/" + std::to_string(a.node) + point;
    } else if (a.node != before->node) {
      part = std::to_string(a.node) + point;
    } else {
      part = "." + std::to_string(a.point);
    }
    if (!text.empty()) text += ' ';
    text += part;
    before = &a;
  }
  // The list is cut to 58 characters before " >" is added, so the result never exceeds 60.
  if (text.size() > kMaxListText) text.resize(kMaxListText);
  return text + " >";
}

}  // namespace norva::setup
