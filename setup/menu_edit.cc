// Editing a menu item's text, number or address in place.
#include <algorithm>

#include "setup/address_entry.h"
#include "setup/field_editor.h"
#include "setup/item_kinds.h"
#include "setup/keys.h"
#include "setup/menu.h"
#include "setup/menu_parts.h"

namespace norva::setup::menu_parts {
namespace {

// The fakenet after the '-' of an address field's text, cut to 65535.
uint16_t fakenetText(const std::string& digitsText) {
  // Non-digits are skipped, and the value is held at 0xFFFF after every digit so it cannot wrap:
  // "70000" gives 65535.
  uint32_t v = 0;
  for (char ch : digitsText) {
    if (ch >= '0' && ch <= '9') v = std::min<uint32_t>(v * 10 + (ch - '0'), 0xFFFF);
  }
  return static_cast<uint16_t>(v);
}

}  // namespace

bool editTextItem(Toolkit& tk, MenuItem& item, int x, int y, int* endKey) {
  // The edit works on a copy of the field's text. The field is written only when the edit did not
  // end with Esc and the text differs, so an unchanged field is never rewritten and the result is
  // false.
  std::string text = fieldText(item.text, item.count);
  *endKey = editLine(tk, text, item.count, x, y, item.kindWord, item.fileRules);
  if (*endKey == key::kEsc || text == fieldText(item.text, item.count)) return false;
  storeField(item.text, item.count, text);
  return true;
}

bool editNumberItem(Toolkit& tk, MenuItem& item, int x, int y, int* endKey) {
  std::string text = std::to_string(numberValue(item));
  // Long numbers get ten places, enough for any 32-bit value. Other kinds get as many places as
  // their limit has digits.
  int width = kind::base(item.kindWord) == kind::kLongNumber ? 10 : digits(item.limit);
  *endKey = editLine(tk, text, width, x, y, item.kindWord);
  if (*endKey == key::kEsc) return false;
  uint64_t v = 0;
  // Parsing caps the value at 0xFFFFFFFF after every digit. Then, in order, the limit applies, 0
  // becomes 1 for "from 1" items, and values below the minimum are raised. With limit 9999 and
  // minimum 45, typing 12 stores 45.
  for (char ch : text) v = std::min<uint64_t>(v * 10 + (ch - '0'), 0xFFFFFFFFull);
  if (kind::base(item.kindWord) != kind::kLongNumber) v = std::min<uint64_t>(v, item.limit);
  if (kind::base(item.kindWord) == kind::kNumberFrom1 && v == 0) v = 1;
  if (v < item.minimum) v = item.minimum;
  // A dword target wins over the word one. An equal value writes nothing and reports no change.
  if (item.dword != nullptr) {
    if (*item.dword == v) return false;
    *item.dword = static_cast<uint32_t>(v);
    return true;
  }
  if (*item.word == v) return false;
  *item.word = static_cast<uint16_t>(v);
  return true;
}

bool editAddressItem(Toolkit& tk, MenuItem& item, int x, int y, int* endKey) {
  const std::string before = addressFieldText(*item.address, item.fakenet);
  std::string text = before;
  *endKey = editLine(tk, text, item.fakenet != nullptr ? 29 : 23, x, y, item.kindWord);
  if (*endKey == key::kEsc || text == before) return false;
  uint16_t fakenet = 0;
  if (item.fakenet != nullptr) {
    // Only the first '-' splits the text, and the address is parsed from the part before it.
    // "2:280/1-100" gives the address text "2:280/1" and fakenet 100. Without a '-' the fakenet
    // becomes 0.
    size_t minus = text.find('-');
    if (minus != std::string::npos) {
      fakenet = fakenetText(text.substr(minus + 1));
      text.erase(minus);
    }
  }
  NodeAddress address = parseShortAddressShowing(tk, text, item.akaIndex);
  bool changed = !(address == *item.address);
  *item.address = address;
  if (item.fakenet != nullptr) {
    // Either part differing counts as a change. Both parts are written even when they are equal.
    changed = changed || *item.fakenet != fakenet;
    *item.fakenet = fakenet;
  }
  return changed;
}

}  // namespace norva::setup::menu_parts
