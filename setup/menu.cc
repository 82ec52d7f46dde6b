/*
 * Builds menus of items that point at the fields they edit, lays them out in rows and columns, and
 * runs them as windows. The add functions append items and pick each one's hot key. layoutMenu
 * gives every item a row, a label column and a value column. MenuRun opens the window clamped to
 * the desktop, draws every item and reads keys. It moves among selectable items and passes the
 * current one to activate. activate edits the field with editLine or a choice list, flips bits, or
 * runs an action or submenu. runMenu returns whether any field changed; in global mode edited
 * items are also marked.
 */
#include "setup/menu.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/clock.h"
#include "setup/address_entry.h"
#include "setup/dialogs.h"
#include "setup/item_kinds.h"
#include "setup/keys.h"

namespace norva::setup {
namespace {

constexpr int kLabelStart = 2;      // window-relative column of a row's first label
constexpr int kDesktopBottom = 22;  // row 23 holds the lower line of the desktop
// A choice list of more than 16 names is shown in two columns, the second starting 24 cells right
// of the first.
constexpr int kChoiceSecondColumn = 24;
constexpr int kChoiceSingleColumnMax = 16;
constexpr char kMonthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Typing Alt-A, Alt-B, Alt-O, Alt-U, Alt-T in a row in any menu shows the build date.
constexpr int kAboutKeys[] = {key::kAltA, key::kAltB, key::kAltO, key::kAltU, key::kAltT};

// kDimmed is the same bit as kSeparator, so separators are never selectable either.
bool selectable(const MenuItem& item) { return !(item.kindWord & kind::kDimmed); }
int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// The number of decimal digits, at least 1: 0 gives 1 and 65535 gives 5. A number field is as wide
// as its limit.
int digits(uint32_t value) {
  int n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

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

// The width of the value column; 0 means no value is drawn. An address takes 23 cells, or 29 with
// room for its fakenet part.
int valueWidth(MenuItem& item) {
  uint16_t k = kind::base(item.kindWord);
  if (isTextKind(k)) return item.count;
  switch (k) {
    case kind::kYesNo:
      return 3;
    case kind::kFlagSet:
      return 9;
    case kind::kDate:
      return 11;
    case kind::kAddress:
      return item.fakenet != nullptr ? 29 : 23;
    case kind::kNumber:
    case kind::kNumberFrom1:
      return digits(item.limit);
    case kind::kLongNumber:
      return 10;
    case kind::kChoice: {
      size_t longest = 0;
      for (const std::string& name : item.choice->names) longest = std::max(longest, name.size());
      return static_cast<int>(longest);
    }
    case kind::kPicker:
      return std::max<int>(item.count, item.pickerText ? item.pickerText().size() : 0);
    case kind::kList:
      return 60;
    default:
      return 0;
  }
}

// A double word wins over a word. The value shown is clamped to the limit except for long numbers,
// and a NumberFrom1 field that holds 0 shows 1.
uint32_t numberValue(const MenuItem& item) {
  uint32_t v = item.dword != nullptr ? *item.dword : item.word != nullptr ? *item.word : 0;
  if (kind::base(item.kindWord) != kind::kLongNumber) v = std::min(v, item.limit);
  if (kind::base(item.kindWord) == kind::kNumberFrom1 && v == 0) v = 1;
  return v;
}

// Reads up to the first NUL, but never more than count + 1 bytes.
std::string fieldText(const char* field, int count) {
  return std::string(field, strnlen(field, static_cast<size_t>(count) + 1));
}

// Writes text into a field of count + 1 bytes, the rest zero.
void storeField(char* field, int count, const std::string& text) {
  std::memset(field, 0, static_cast<size_t>(count) + 1);
  // Text longer than count is cut, so the last byte stays zero.
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), count));
}

// Moves a window so it fits between column 0 and the right edge and between row 1 and
// kDesktopBottom. A window of height 10 asked for at row 20 moves to row 13. A window too tall to
// fit starts at row 1.
void clampOnScreen(int& left, int& top, int width, int height) {
  left = std::max(0, std::min(left, kScreenColumns - width));
  top = std::max(1, std::min(top, kDesktopBottom - height + 1));
}

// One run of one menu window. layout_ is worked out on opening and again after each activation.
// aboutPosition_ counts how many keys of the about sequence have come so far.
class MenuRun {
 public:
  MenuRun(Toolkit& tk, Menu& menu, int left, int top, bool globalMode)
      : tk_(tk), menu_(menu), left_(left), top_(top), globalMode_(globalMode) {}
  bool run(int* startIndex);
  bool show();

 private:
  void drawItem(int i, bool current);
  void drawAll();
  int firstSelectable() const;
  int lastSelectable() const;
  int step(int from, int direction) const;
  int rowStep(int from, int direction) const;
  int hotKeyItem(int from, int c) const;
  bool activate(int i, int* endKey);
  bool editText(MenuItem& item, int x, int y, int* endKey);
  bool editNumber(MenuItem& item, int x, int y, int* endKey);
  bool editAddress(MenuItem& item, int x, int y, int* endKey);
  bool aboutSequence(int k);

  Toolkit& tk_;
  Menu& menu_;
  int left_, top_;
  bool globalMode_;
  MenuLayout layout_;
  int aboutPosition_ = 0;
};

void MenuRun::drawItem(int i, bool current) {
  MenuItem& item = menu_.items[i];
  // Separators (base kind 0, no label) take a row but draw nothing; dimmed items with a label are
  // drawn in the covered-frame colour.
  if (kind::base(item.kindWord) == 0 && item.label.empty()) return;
  const ColorSet& c = tk_.colors();
  const MenuLayout::Place& p = layout_.places[i];
  int x = left_ + p.labelColumn;
  int y = top_ + 1 + p.row;
  std::string label = item.label;
  // First-column labels are padded to the widest one, so the highlight bar has the same length on
  // every row.
  if (item.column == 0 && static_cast<int>(label.size()) < layout_.labelWidth) {
    label.resize(layout_.labelWidth, ' ');
  }
  bool dimmed = !selectable(item);
  if (current) {
    tk_.putText(label, x, y, c.highlightForeground, c.highlightBackground, kMonoInverse);
  } else if (dimmed) {
    tk_.putText(label, x, y, c.coveredFrame, c.windowBackground, kMonoNormal);
  } else {
    tk_.putText(label, x, y, c.label, c.windowBackground, kMonoNormal);
    // The hot key is the first capital of the label (see addItem), so find lands on the letter
    // that is painted bright.
    size_t hot = item.hotKey != 0 ? item.label.find(item.hotKey) : std::string::npos;
    if (hot != std::string::npos) {
      tk_.putText(std::string(1, item.hotKey), x + static_cast<int>(hot), y, c.hotKey,
                  c.windowBackground, kMonoBright);
    }
  }
  if (globalMode_) {
    // In global mode the cell left of the label shows whether the item is marked.
    tk_.putText(item.marked ? "\x10" : " ", x - 1, y, c.hotKey, c.windowBackground, kMonoBright);
  }
  if (p.valueWidth == 0) return;
  std::string value = itemValueText(item);
  // Padding to the value width wipes out what a longer old value left behind.
  value.resize(p.valueWidth, ' ');
  tk_.putText(value, left_ + p.valueColumn, y, dimmed ? c.coveredFrame : c.values,
              c.windowBackground, dimmed ? kMonoNormal : kMonoBright);
}

void MenuRun::drawAll() {
  for (size_t i = 0; i < menu_.items.size(); ++i) drawItem(static_cast<int>(i), false);
}

int MenuRun::firstSelectable() const {
  for (size_t i = 0; i < menu_.items.size(); ++i) {
    if (selectable(menu_.items[i])) return static_cast<int>(i);
  }
  return -1;
}

int MenuRun::lastSelectable() const {
  for (size_t i = menu_.items.size(); i-- > 0;) {
    if (selectable(menu_.items[i])) return static_cast<int>(i);
  }
  return -1;
}

// Moves to the next selectable item in direction, wrapping: with 5 items, going forward from 4
// gives 0. When no other item is selectable it ends on from.
int MenuRun::step(int from, int direction) const {
  int n = static_cast<int>(menu_.items.size());
  for (int i = 1; i <= n; ++i) {
    int j = ((from + direction * i) % n + n) % n;
    if (selectable(menu_.items[j])) return j;
  }
  return from;
}

// Checks the rows above or below in turn, wrapping. On the first row with a suitable item it takes
// the selectable one with the largest column not right of the current item's column. From column
// 30, a row with items at 0 and 40 gives the one at 0. Rows with nothing suitable are skipped.
int MenuRun::rowStep(int from, int direction) const {
  int rows = layout_.rows;
  int column = menu_.items[from].column;
  int row = layout_.places[from].row;
  for (int d = 1; d <= rows; ++d) {
    int target = ((row + direction * d) % rows + rows) % rows;
    int best = -1;
    for (size_t i = 0; i < menu_.items.size(); ++i) {
      const MenuItem& item = menu_.items[i];
      if (layout_.places[i].row != target || !selectable(item) || item.column > column) continue;
      if (best < 0 || item.column > menu_.items[best].column) best = static_cast<int>(i);
    }
    if (best >= 0) return best;
  }
  return from;
}

// The search starts after from, so pressing the same letter again cycles through the items that
// share it. Letters match in either case.
int MenuRun::hotKeyItem(int from, int c) const {
  int n = static_cast<int>(menu_.items.size());
  for (int i = 1; i <= n; ++i) {
    int j = (from + i) % n;
    const MenuItem& item = menu_.items[j];
    if (selectable(item) && item.hotKey != 0 && upper(item.hotKey) == upper(c)) return j;
  }
  return -1;
}

bool MenuRun::editText(MenuItem& item, int x, int y, int* endKey) {
  std::string text = fieldText(item.text, item.count);
  *endKey = editLine(tk_, text, item.count, x, y, item.kindWord, item.fileRules);
  // Nothing is written on Esc or when the text equals the stored field, so such an edit reports no
  // change.
  if (*endKey == key::kEsc || text == fieldText(item.text, item.count)) return false;
  storeField(item.text, item.count, text);
  return true;
}

bool MenuRun::editNumber(MenuItem& item, int x, int y, int* endKey) {
  std::string text = std::to_string(numberValue(item));
  int width = kind::base(item.kindWord) == kind::kLongNumber ? 10 : digits(item.limit);
  *endKey = editLine(tk_, text, width, x, y, item.kindWord);
  if (*endKey == key::kEsc) return false;
  uint64_t v = 0;
  // Digits add up in 64 bits and saturate at 0xFFFFFFFF. Then the limit, the 1-instead-of-0 rule
  // and the minimum apply, in that order. With limit 255, typing 300 stores 255; an empty
  // NumberFrom1 field stores 1.
  for (char ch : text) v = std::min<uint64_t>(v * 10 + (ch - '0'), 0xFFFFFFFFull);
  if (kind::base(item.kindWord) != kind::kLongNumber) v = std::min<uint64_t>(v, item.limit);
  if (kind::base(item.kindWord) == kind::kNumberFrom1 && v == 0) v = 1;
  if (v < item.minimum) v = item.minimum;
  // The double word field is written when present, else the word. The result is false when the
  // value is unchanged.
  if (item.dword != nullptr) {
    if (*item.dword == v) return false;
    *item.dword = static_cast<uint32_t>(v);
    return true;
  }
  if (*item.word == v) return false;
  *item.word = static_cast<uint16_t>(v);
  return true;
}

bool MenuRun::editAddress(MenuItem& item, int x, int y, int* endKey) {
  const std::string before = addressFieldText(*item.address, item.fakenet);
  std::string text = before;
  *endKey = editLine(tk_, text, item.fakenet != nullptr ? 29 : 23, x, y, item.kindWord);
  if (*endKey == key::kEsc || text == before) return false;
  uint16_t fakenet = 0;
  if (item.fakenet != nullptr) {
    // Everything after the first '-' is the fakenet: non-digits are ignored and the value is
    // capped at 0xFFFF. The part before is parsed as the address, so "1:2/3-45" gives fakenet 45
    // and address text "1:2/3". With no '-' the fakenet becomes 0.
    size_t minus = text.find('-');
    if (minus != std::string::npos) {
      uint32_t v = 0;
      for (char ch : text.substr(minus + 1)) {
        if (ch >= '0' && ch <= '9') v = std::min<uint32_t>(v * 10 + (ch - '0'), 0xFFFF);
      }
      fakenet = static_cast<uint16_t>(v);
      text.erase(minus);
    }
  }
  NodeAddress address = parseShortAddressShowing(tk_, text, item.akaIndex);
  // The address is written back even when it is equal. The result is true when either the address
  // or the fakenet differs.
  bool changed = !(address == *item.address);
  *item.address = address;
  if (item.fakenet != nullptr) {
    changed = changed || *item.fakenet != fakenet;
    *item.fakenet = fakenet;
  }
  return changed;
}

bool MenuRun::activate(int i, int* endKey) {
  MenuItem& item = menu_.items[i];
  const MenuLayout::Place& p = layout_.places[i];
  int x = left_ + p.valueColumn;
  int y = top_ + 1 + p.row;
  *endKey = key::kEnter;
  uint16_t k = kind::base(item.kindWord);
  if (isTextKind(k)) return editText(item, x, y, endKey);
  if (isNumberKind(k)) return editNumber(item, x, y, endKey);
  switch (k) {
    // A Yes/No item flips the mask bits held in count and always reports a change.
    case kind::kYesNo:
      if (item.byte != nullptr) {
        *item.byte ^= static_cast<uint8_t>(item.count);
      } else {
        *item.word ^= static_cast<uint16_t>(item.count);
      }
      return true;
    case kind::kChoice:
      return runChoiceList(tk_, *item.choice, x, y);
    case kind::kAddress:
      return editAddress(item, x, y, endKey);
    case kind::kAction:
    case kind::kPicker:
    case kind::kActionArgument:
      return item.action ? item.action() : false;
    case kind::kSubmenu:
      // The submenu opens count cells right of the label and limit rows below it (4 and 1 from
      // addSubmenu). It keeps global mode and starts on its first selectable item.
      return runMenu(tk_, *item.submenu, left_ + p.labelColumn + item.count,
                     y + static_cast<int>(item.limit), nullptr, globalMode_);
    default:
      return false;
  }
}

bool MenuRun::aboutSequence(int k) {
  // A wrong key starts the sequence over. A wrong key that is Alt-A counts as the first key, so
  // Alt-A Alt-A Alt-B Alt-O Alt-U Alt-T still works.
  if (k == kAboutKeys[aboutPosition_]) {
    if (++aboutPosition_ < static_cast<int>(std::size(kAboutKeys))) return false;
    aboutPosition_ = 0;
    return true;
  }
  aboutPosition_ = k == kAboutKeys[0] ? 1 : 0;
  return false;
}

// Opens and draws the menu without reading keys; the window is left open for the caller.
bool MenuRun::show() {
  layout_ = layoutMenu(menu_);
  int height = layout_.rows + 2;
  clampOnScreen(left_, top_, layout_.width, height);
  if (!tk_.openWindow(menu_.title, left_, top_, left_ + layout_.width - 1, top_ + height - 1)) {
    return false;
  }
  drawAll();
  return true;
}

bool MenuRun::run(int* startIndex) {
  layout_ = layoutMenu(menu_);
  int height = layout_.rows + 2;
  clampOnScreen(left_, top_, layout_.width, height);
  if (!tk_.openWindow(menu_.title, left_, top_, left_ + layout_.width - 1, top_ + height - 1)) {
    return false;
  }
  // The position passed in is used only when it is in range and selectable. Otherwise the run
  // starts on the first selectable item, or -1 when there is none.
  int current = startIndex != nullptr && *startIndex >= 0 &&
                        *startIndex < static_cast<int>(menu_.items.size()) &&
                        selectable(menu_.items[*startIndex])
                    ? *startIndex
                    : firstSelectable();
  bool changed = false;
  if (globalMode_) tk_.setWindowTitle(" Change global ");
  drawAll();
  for (;;) {
    if (current >= 0) {
      drawItem(current, true);
      tk_.showStatus(menu_.items[current].help);
    }
    int k = tk_.getKey();
    if (k == key::kEsc || k == key::kF7 || k == key::kF10) break;
    // The about sequence is checked before the empty-menu test, so it works in a menu with no
    // selectable item.
    if (aboutSequence(k)) {
      messageBox(tk_, "Built " + tk_.buildDate);
      continue;
    }
    if (current < 0) continue;
    int next = current;
    MenuItem& item = menu_.items[current];
    uint16_t itemKind = kind::base(item.kindWord);
    switch (k) {
      case key::kLeft:
        next = step(current, -1);
        break;
      case key::kRight:
        next = step(current, 1);
        break;
      case key::kUp:
        next = rowStep(current, -1);
        break;
      case key::kDown:
        next = rowStep(current, 1);
        break;
      case key::kHome:
      case key::kCtrlPgUp:
        next = firstSelectable();
        break;
      case key::kEnd:
      case key::kCtrlPgDn:
        next = lastSelectable();
        break;
      case key::kEnter:
      case key::kBackspace: {
        // Backspace opens only a choice list; on other items it does nothing.
        if (k == key::kBackspace && itemKind != kind::kChoice) break;
        int endKey = key::kEnter;
        bool itemChanged = activate(current, &endKey);
        changed = changed || itemChanged;
        // In global mode an item that changed is marked, so the global change copies its field.
        if (globalMode_ && itemChanged) item.marked = true;
        // Things the item opened may have covered the menu: draw it anew.
        layout_ = layoutMenu(menu_);
        drawAll();
        // An edit ended with Up or Down moves to the row above or below, as the arrow keys do.
        if (endKey == key::kUp) next = rowStep(current, -1);
        if (endKey == key::kDown) next = rowStep(current, 1);
        break;
      }
      case key::kIns:
      case key::kDel:
        // Ins marks and Del unmarks; outside global mode both are ignored.
        if (globalMode_) item.marked = k == key::kIns;
        break;
      default:
        if (itemKind == kind::kFlagSet && k >= '1' && k <= '8') {
          *item.byte ^= static_cast<uint8_t>(1u << (k - '1'));
          changed = true;
          break;
        }
        // Other printable codes above blank jump to the next item with that hot key. Codes of 256
        // and up are extended keys and are ignored.
        if (k > ' ' && k < 256) {
          int found = hotKeyItem(current, k);
          if (found >= 0) next = found;
        }
        break;
    }
    drawItem(current, false);
    current = next;
  }
  // The last position goes back to the caller, so the menu can be reopened on the same item.
  if (startIndex != nullptr) *startIndex = current;
  tk_.closeWindow();
  return changed;
}

MenuItem makeItem(uint16_t kindWord, std::string label, int column, std::string help) {
  MenuItem item;
  item.kindWord = kindWord;
  item.label = std::move(label);
  item.column = column;
  item.help = std::move(help);
  return item;
}

}  // namespace

// The code in the byte field if there is one, else the low byte of the word, else 0.
uint8_t ChoiceList::stored() const {
  if (byte != nullptr) return *byte;
  return word != nullptr ? static_cast<uint8_t>(*word & 0xFF) : 0;
}

void ChoiceList::store(uint8_t code) {
  if (byte != nullptr) *byte = code;
  if (word != nullptr) *word = static_cast<uint16_t>((*word & 0xFF00) | code);
}

// The index of the code equal to the stored one. A stored value that matches no code is
// overwritten with the first code, so reading the choice can change the field. An empty code list
// gives 0.
int ChoiceList::current() {
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == stored()) return static_cast<int>(i);
  }
  if (!codes.empty()) store(codes[0]);
  return 0;
}

// The hot key is the first letter A..Z of the label, or 0 when there is none. The returned
// reference points into menu.items and holds only until the next item is added to the same menu.
MenuItem& addItem(Menu& menu, MenuItem item) {
  assert(menu.items.size() < kMaxMenuItems);
  item.hotKey = 0;
  for (char c : item.label) {
    if (c >= 'A' && c <= 'Z') {
      item.hotKey = c;
      break;
    }
  }
  menu.items.push_back(std::move(item));
  return menu.items.back();
}

MenuItem& addSeparator(Menu& menu) { return addItem(menu, makeItem(kind::kSeparator, "", 0, "")); }

MenuItem& addDimmed(Menu& menu, std::string label, int column, std::string help) {
  return addItem(menu, makeItem(kind::kDimmed, std::move(label), column, std::move(help)));
}

MenuItem& addText(Menu& menu, std::string label, int column, char* field, int width,
                  uint16_t kindWord, std::string help) {
  MenuItem item = makeItem(kindWord, std::move(label), column, std::move(help));
  item.text = field;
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
  // The menu owns the list through a unique_ptr, so item.choice stays valid while menu.items grows
  // and moves.
  menu.choices.push_back(std::make_unique<ChoiceList>(std::move(list)));
  MenuItem item = makeItem(kind::kChoice, std::move(label), column, std::move(help));
  item.choice = menu.choices.back().get();
  return addItem(menu, std::move(item));
}

MenuItem& addAddress(Menu& menu, std::string label, int column, NodeAddress& field,
                     uint16_t* fakenet, std::string help) {
  MenuItem item = makeItem(kind::kAddress, std::move(label), column, std::move(help));
  item.address = &field;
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
  item.count = width;
  item.pickerText = std::move(text);
  item.action = std::move(pick);
  return addItem(menu, std::move(item));
}

Menu& addSubmenu(Menu& menu, std::string label, std::string title, std::string help) {
  // The parent owns the submenu the same way, so the returned reference stays valid.
  menu.submenus.push_back(std::make_unique<Menu>());
  Menu& sub = *menu.submenus.back();
  sub.title = std::move(title);
  MenuItem item = makeItem(kind::kSubmenu, std::move(label), 0, std::move(help));
  item.submenu = &sub;
  item.count = 4;
  item.limit = 1;
  addItem(menu, std::move(item));
  return sub;
}

// Column-0 items set the label and value widths shared by the first column. The width is their sum
// plus 5, widened by items in other columns. It is at least the title plus 6 and at most the
// screen width.
MenuLayout layoutMenu(Menu& menu) {
  MenuLayout layout;
  layout.places.resize(menu.items.size());
  for (MenuItem& item : menu.items) {
    if (item.column != 0) continue;
    layout.labelWidth = std::max(layout.labelWidth, static_cast<int>(item.label.size()));
    layout.valueWidth = std::max(layout.valueWidth, valueWidth(item));
  }
  int width = layout.labelWidth + layout.valueWidth + 5;
  int row = -1;
  int lastColumn = 0;
  for (size_t i = 0; i < menu.items.size(); ++i) {
    MenuItem& item = menu.items[i];
    MenuLayout::Place& p = layout.places[i];
    // A column left of the one before it begins a new row there.
    if (item.column == 0 || row < 0 || item.column <= lastColumn) ++row;
    lastColumn = item.column;
    p.row = row;
    p.valueWidth = valueWidth(item);
    p.labelColumn = kLabelStart + item.column;
    if (item.column == 0) {
      p.valueColumn = kLabelStart + layout.labelWidth + 1;
    } else {
      int labelLength = static_cast<int>(item.label.size());
      p.valueColumn = p.labelColumn + labelLength + 1;
      width = std::max(width, item.column + labelLength + p.valueWidth + 6);
    }
  }
  layout.rows = row + 1;
  layout.width = std::max<int>(width, static_cast<int>(menu.title.size()) + 6);
  layout.width = std::min(layout.width, kScreenColumns);
  return layout;
}

std::string itemValueText(MenuItem& item) {
  uint16_t k = kind::base(item.kindWord);
  if (isTextKind(k)) return fieldText(item.text, item.count);
  if (isNumberKind(k)) return std::to_string(numberValue(item));
  switch (k) {
    case kind::kYesNo:
      if (item.byte != nullptr) return (*item.byte & item.count) ? "Yes" : "No";
      return (*item.word & item.count) ? "Yes" : "No";
    case kind::kChoice:
      return item.choice->names.empty() ? "" : item.choice->names[item.choice->current()];
    case kind::kFlagSet: {
      std::string marks;
      // Eight marks, bit 0 first, with one character for a set bit and another for a clear one.
      for (int bit = 0; bit < 8; ++bit) marks += (*item.byte >> bit) & 1 ? '\xFE' : '\xFA';
      return marks;
    }
    case kind::kAddress:
      return addressFieldText(*item.address, item.fakenet);
    case kind::kDate: {
      // A date of 0 shows "n/a"; otherwise the day is padded to two places.
      if (*item.dword == 0) return "n/a";
      platform::LocalTime t = platform::localTime(*item.dword);
      char text[16];
      std::snprintf(text, sizeof text, "%2u %s %u", static_cast<unsigned>(t.day),
                    kMonthNames[(t.month - 1) % 12], static_cast<unsigned>(t.year));
      return text;
    }
    case kind::kPicker:
    case kind::kList:
      return item.pickerText ? item.pickerText() : "";
    default:
      return "";
  }
}

bool runMenu(Toolkit& tk, Menu& menu, int left, int top, int* startIndex, bool globalMode) {
  return MenuRun(tk, menu, left, top, globalMode).run(startIndex);
}

bool showMenu(Toolkit& tk, Menu& menu, int left, int top) {
  return MenuRun(tk, menu, left, top, false).show();
}

std::string exportListText(std::span<const NodeAddress> addresses) {
  constexpr size_t kMaxListText = 58;
  std::string text;
  const NodeAddress* before = nullptr;
  for (const NodeAddress& a : addresses) {
    std::string part;
    std::string point = a.point != 0 ? "." + std::to_string(a.point) : "";
    // Each address is shortened against the one before. A new zone gets the full address, a new
    // net drops the zone, a new node gives node and point, and the same node gives only ".point".
    // After 2:5/10, 2:5/11.1 becomes "11.1", and 2:6/1 then becomes "6/1".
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
  // The text is cut to 58 characters before " >" is added; " >" is added even to an empty list.
  if (text.size() > kMaxListText) text.resize(kMaxListText);
  return text + " >";
}

bool runChoiceList(Toolkit& tk, ChoiceList& list, int column, int row) {
  int n = static_cast<int>(list.names.size());
  if (n == 0) return false;
  size_t longest = 0;
  for (const std::string& name : list.names) longest = std::max(longest, name.size());
  bool twoColumns = n > kChoiceSingleColumnMax;
  // Seventeen names give 9 rows: indexes 0..8 fill the first column, and 9..16 go in the second at
  // row i % rows.
  int rows = twoColumns ? (n + 1) / 2 : n;
  int width = static_cast<int>(longest) + 4 + (twoColumns ? kChoiceSecondColumn : 0);
  int left = column;
  int top = row;
  clampOnScreen(left, top, width, rows + 2);
  if (!tk.openWindow("", left, top, left + width - 1, top + rows + 1)) return false;
  const ColorSet& c = tk.colors();
  auto place = [&](int i, bool current) {
    int x = left + 2 + (i >= rows ? kChoiceSecondColumn : 0);
    int y = top + 1 + (i % rows);
    std::string name = list.names[i];
    name.resize(longest, ' ');
    if (current) {
      tk.putText(name, x, y, c.highlightForeground, c.highlightBackground, kMonoInverse);
    } else {
      tk.putText(name, x, y, c.label, c.windowBackground, kMonoNormal);
    }
  };
  int current = list.current();
  for (int i = 0; i < n; ++i) place(i, false);
  bool chosen = false;
  for (;;) {
    place(current, true);
    int k = tk.getKey();
    place(current, false);
    if (k == key::kEsc) break;
    if (k == key::kEnter) {
      // Enter stores the highlighted code and reports a change only when it differs from what was
      // stored; Esc leaves the field as it was.
      chosen = list.codes[current] != list.stored();
      list.store(list.codes[current]);
      break;
    }
    if (k == key::kUp) current = (current + n - 1) % n;
    if (k == key::kDown) current = (current + 1) % n;
    if (k == key::kHome) current = 0;
    if (k == key::kEnd) current = n - 1;
    // Left and Right jump by a whole column, and only when the target exists.
    if (twoColumns && k == key::kRight && current + rows < n) current += rows;
    if (twoColumns && k == key::kLeft && current >= rows) current -= rows;
  }
  tk.closeWindow();
  return chosen;
}

}  // namespace norva::setup
