// The menu model: choice lists, items and the shortcuts that add them.
#include <cassert>

#include "setup/item_kinds.h"
#include "setup/menu.h"
#include "setup/menu_parts.h"

namespace norva::setup {
namespace menu_parts {

// An item is selectable exactly when its kDimmed bit is clear. Dimmed items are still drawn, but
// the cursor, hot keys and start item skip them.
bool selectable(const MenuItem& item) { return !(item.kindWord & kind::kDimmed); }

// These kinds are edited through editTextItem, and their value width is their count.
bool isTextKind(uint16_t k) {
  switch (k) {
    case kind::kText:
    case kind::kTextNoBlanks:
    case kind::kTextNoLetters:
    case kind::kTextNoWild:
    case kind::kDirectory:
    case kind::kFileName:
    case kind::kJamName:
    case kind::kSystemFile:
    case kind::kPackString:
    case kind::kEmail:
      return true;
    default:
      return false;
  }
}

bool isNumberKind(uint16_t k) {
  return k == kind::kNumber || k == kind::kNumberFrom1 || k == kind::kLongNumber;
}

}  // namespace menu_parts

namespace {

MenuItem makeItem(uint16_t kindWord, std::string label, int column, std::string help) {
  MenuItem item;
  item.kindWord = kindWord;
  item.label = std::move(label);
  item.column = column;
  item.help = std::move(help);
  return item;
}

}  // namespace

// A byte target wins over a word one. From a word only the low byte counts, and with neither
// target the code is 0.
uint8_t ChoiceList::stored() const {
  if (byte != nullptr) return *byte;
  return word != nullptr ? static_cast<uint8_t>(*word & 0xFF) : 0;
}

// Both targets are written when both are set. A word keeps its high byte: 0x1203 storing 5 becomes
// 0x1205.
void ChoiceList::store(uint8_t code) {
  if (byte != nullptr) *byte = code;
  if (word != nullptr) *word = static_cast<uint16_t>((*word & 0xFF00) | code);
}

// Returns the index of the stored code. When no code matches, the first code is written back and 0
// returned, so a stray stored value is corrected on the first read. With no codes, 0 is returned
// and nothing is written.
int ChoiceList::current() {
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == stored()) return static_cast<int>(i);
  }
  if (!codes.empty()) store(codes[0]);
  return 0;
}

MenuItem& addItem(Menu& menu, MenuItem item) {
  // Checked only by assert, so builds without asserts do not stop at the limit.
  assert(menu.items.size() < kMaxMenuItems);
  // The hot key is the label's first ASCII upper-case letter, overwriting any hot key the caller
  // set. "include Sent mail" gets 'S', and a label with no such letter, such as " 1 ", gets none.
  item.hotKey = 0;
  for (char c : item.label) {
    if (c >= 'A' && c <= 'Z') {
      item.hotKey = c;
      break;
    }
  }
  // The reference points into menu.items, so a later addItem on the same menu may leave it
  // dangling. Callers change the item at once, as the .kindWord and .minimum assignments do.
  menu.items.push_back(std::move(item));
  return menu.items.back();
}

// A separator has no label, so it gets no hot key and draws nothing.
MenuItem& addSeparator(Menu& menu) { return addItem(menu, makeItem(kind::kSeparator, "", 0, "")); }

MenuItem& addDimmed(Menu& menu, std::string label, int column, std::string help) {
  return addItem(menu, makeItem(kind::kDimmed, std::move(label), column, std::move(help)));
}

MenuItem& addText(Menu& menu, std::string label, int column, char* field, int width,
                  uint16_t kindWord, std::string help) {
  MenuItem item = makeItem(kindWord, std::move(label), column, std::move(help));
  item.text = field;
  // count is both the value width and the field length that fieldText and storeField use.
  item.count = width;
  return addItem(menu, std::move(item));
}

MenuItem& addNumber(Menu& menu, std::string label, int column, uint16_t& field, uint32_t limit,
                    std::string help) {
  MenuItem item = makeItem(kind::kNumber, std::move(label), column, std::move(help));
  item.word = &field;
  item.limit = limit;
  return addItem(menu, std::move(item));
}

MenuItem& addYesNo(Menu& menu, std::string label, int column, uint16_t& field, uint16_t mask,
                   std::string help) {
  MenuItem item = makeItem(kind::kYesNo, std::move(label), column, std::move(help));
  item.word = &field;
  // count holds the mask that Enter flips.
  item.count = mask;
  return addItem(menu, std::move(item));
}

MenuItem& addYesNoByte(Menu& menu, std::string label, int column, uint8_t& field, uint8_t mask,
                       std::string help) {
  MenuItem item = makeItem(kind::kYesNo, std::move(label), column, std::move(help));
  item.byte = &field;
  item.count = mask;
  return addItem(menu, std::move(item));
}

MenuItem& addChoice(Menu& menu, std::string label, int column, ChoiceList list, std::string help) {
  // Each list lives behind its own unique_ptr in menu.choices. This keeps item.choice valid as
  // more lists are added.
  menu.choices.push_back(std::make_unique<ChoiceList>(std::move(list)));
  MenuItem item = makeItem(kind::kChoice, std::move(label), column, std::move(help));
  item.choice = menu.choices.back().get();
  return addItem(menu, std::move(item));
}

MenuItem& addAddress(Menu& menu, std::string label, int column, NodeAddress& field,
                     uint16_t* fakenet, std::string help) {
  MenuItem item = makeItem(kind::kAddress, std::move(label), column, std::move(help));
  item.address = &field;
  // fakenet may be null. Then the item edits and shows only the address, 23 wide.
  item.fakenet = fakenet;
  return addItem(menu, std::move(item));
}

MenuItem& addFlagSet(Menu& menu, std::string label, int column, uint8_t& field, std::string help) {
  MenuItem item = makeItem(kind::kFlagSet, std::move(label), column, std::move(help));
  item.byte = &field;
  return addItem(menu, std::move(item));
}

MenuItem& addAction(Menu& menu, std::string label, int column, std::function<bool()> action,
                    std::string help) {
  MenuItem item = makeItem(kind::kAction, std::move(label), column, std::move(help));
  item.action = std::move(action);
  return addItem(menu, std::move(item));
}

MenuItem& addPicker(Menu& menu, std::string label, int column, int width,
                    std::function<std::string()> text, std::function<bool()> pick,
                    std::string help) {
  MenuItem item = makeItem(kind::kPicker, std::move(label), column, std::move(help));
  // count is the picker's least value width. The pick function runs on Enter like an action.
  item.count = width;
  item.pickerText = std::move(text);
  item.action = std::move(pick);
  return addItem(menu, std::move(item));
}

Menu& addSubmenu(Menu& menu, std::string label, std::string title, std::string help) {
  // Each submenu lives behind a unique_ptr, so the returned reference and item.submenu stay valid
  // while more submenus are added.
  menu.submenus.push_back(std::make_unique<Menu>());
  Menu& sub = *menu.submenus.back();
  sub.title = std::move(title);
  MenuItem item = makeItem(kind::kSubmenu, std::move(label), 0, std::move(help));
  item.submenu = &sub;
  // These place the submenu's window 4 columns right of this item's label and 1 row below it.
  item.count = 4;
  item.limit = 1;
  addItem(menu, std::move(item));
  return sub;
}

}  // namespace norva::setup
