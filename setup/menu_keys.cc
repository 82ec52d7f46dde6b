// The key loop of a menu: the cursor moves, Enter opens or edits the item,
// hot keys jump, and Esc, F7 or F10 leave.
#include <iterator>

#include "setup/dialogs.h"
#include "setup/item_kinds.h"
#include "setup/keys.h"
#include "setup/menu.h"
#include "setup/menu_parts.h"

namespace norva::setup {
namespace {

using namespace menu_parts;

// Pressed one after another in this order, these keys open the build message instead of acting on
// the menu.
constexpr int kAboutKeys[] = {key::kAltA, key::kAltB, key::kAltO, key::kAltU, key::kAltT};

// Holds one open menu's state for one runMenu or showMenu call. A new MenuRun is built per call,
// so changed_ and the key-sequence position always start fresh.
class MenuRun {
 public:
  // The layout starts empty. openMenuWindow fills it, so show and run open the window before
  // anything reads view_.layout.
  MenuRun(Toolkit& tk, Menu& menu, int left, int top, bool globalMode)
      : view_{tk, menu, left, top, globalMode, {}} {}
  bool run(int* startIndex);
  bool show();

 private:
  int startItem(const int* startIndex) const;
  int handleKey(int k, int current);
  int enter(int current);
  bool activate(int i, int* endKey);
  bool aboutSequence(int k);

  MenuView view_;
  // Becomes true once any item reports a change and never goes back. run returns it.
  bool changed_ = false;
  // Index in kAboutKeys of the key expected next.
  int aboutPosition_ = 0;
};

int MenuRun::startItem(const int* startIndex) const {
  const Menu& menu = view_.menu;
  // startIndex is used only when it points at an existing, selectable item. Otherwise the first
  // selectable item is used, or -1 when there is none.
  if (startIndex != nullptr && *startIndex >= 0 &&
      *startIndex < static_cast<int>(menu.items.size()) && selectable(menu.items[*startIndex])) {
    return *startIndex;
  }
  return firstSelectable(menu);
}

bool MenuRun::activate(int i, int* endKey) {
  MenuItem& item = view_.menu.items[i];
  const MenuLayout::Place& p = view_.layout.places[i];
  int x = view_.left + p.valueColumn;
  int y = view_.top + 1 + p.row;
  *endKey = key::kEnter;
  uint16_t k = kind::base(item.kindWord);
  if (isTextKind(k)) return editTextItem(view_.tk, item, x, y, endKey);
  if (isNumberKind(k)) return editNumberItem(view_.tk, item, x, y, endKey);
  switch (k) {
    case kind::kYesNo:
      // Yes/no flips the mask held in count, in the byte target if there is one, else in the word.
      // It always reports a change.
      if (item.byte != nullptr) {
        *item.byte ^= static_cast<uint8_t>(item.count);
      } else {
        *item.word ^= static_cast<uint16_t>(item.count);
      }
      return true;
    case kind::kChoice:
      return runChoiceList(view_.tk, *item.choice, x, y);
    case kind::kAddress:
      return editAddressItem(view_.tk, item, x, y, endKey);
    case kind::kAction:
    case kind::kPicker:
    case kind::kActionArgument:
      return item.action ? item.action() : false;
    case kind::kSubmenu:
      // A submenu opens count columns right of this item's label and limit rows below it, with no
      // remembered start item. addSubmenu sets these to 4 and 1.
      return runMenu(view_.tk, *item.submenu, view_.left + p.labelColumn + item.count,
                     y + static_cast<int>(item.limit), nullptr, view_.globalMode);
    default:
      return false;
  }
}

bool MenuRun::aboutSequence(int k) {
  if (k == kAboutKeys[aboutPosition_]) {
    // The position advances on each expected key, and only the key that completes the sequence
    // returns true.
    if (++aboutPosition_ < static_cast<int>(std::size(kAboutKeys))) return false;
    aboutPosition_ = 0;
    return true;
  }
  // A wrong key resets the sequence, but if it is the sequence's first key it counts as a fresh
  // start. This means repeating the first key does not lose the sequence.
  aboutPosition_ = k == kAboutKeys[0] ? 1 : 0;
  return false;
}

// Enter on the current item; returns where the cursor goes.
int MenuRun::enter(int current) {
  int endKey = key::kEnter;
  bool itemChanged = activate(current, &endKey);
  changed_ = changed_ || itemChanged;
  // In global mode an item whose value changed gets marked.
  if (view_.globalMode && itemChanged) view_.menu.items[current].marked = true;
  // Things the item opened may have covered the menu: draw it anew.
  view_.layout = layoutMenu(view_.menu);
  drawMenuItems(view_);
  // An edit ended with Up or Down moves the cursor a row from the edited item, so fields can be
  // filled one after another.
  if (endKey == key::kUp) return rowStepItem(view_.menu, view_.layout, current, -1);
  if (endKey == key::kDown) return rowStepItem(view_.menu, view_.layout, current, 1);
  return current;
}

// Any key but the ones that leave; returns where the cursor goes.
int MenuRun::handleKey(int k, int current) {
  // Cursor keys are tried first, so they never reach the hot key search.
  int moved = cursorKeyTarget(view_.menu, view_.layout, current, k);
  if (moved >= 0) return moved;
  MenuItem& item = view_.menu.items[current];
  uint16_t itemKind = kind::base(item.kindWord);
  // Backspace opens a choice item as Enter does. On any other item it does nothing.
  if (k == key::kEnter || (k == key::kBackspace && itemKind == kind::kChoice)) {
    return enter(current);
  }
  if (k == key::kBackspace) return current;
  if (k == key::kIns || k == key::kDel) {
    // Ins marks and Del unmarks, and only in global mode. Elsewhere both keys are ignored.
    if (view_.globalMode) item.marked = k == key::kIns;
    return current;
  }
  if (itemKind == kind::kFlagSet && k >= '1' && k <= '8') {
    *item.byte ^= static_cast<uint8_t>(1u << (k - '1'));
    changed_ = true;
    return current;
  }
  // Only characters above space and below 256 are tried as hot keys. With no match the cursor
  // stays.
  if (k > ' ' && k < 256) {
    int found = hotKeyItem(view_.menu, current, k);
    if (found >= 0) return found;
  }
  return current;
}

bool MenuRun::show() {
  if (!openMenuWindow(view_)) return false;
  drawMenuItems(view_);
  return true;
}

bool MenuRun::run(int* startIndex) {
  if (!openMenuWindow(view_)) return false;
  int current = startItem(startIndex);
  if (view_.globalMode) view_.tk.setWindowTitle(" Change global ");
  drawMenuItems(view_);
  for (;;) {
    // current is -1 when no item is selectable. Then nothing is highlighted, and only the leave
    // keys and the key sequence act.
    if (current >= 0) {
      drawMenuItem(view_, current, true);
      view_.tk.showStatus(view_.menu.items[current].help);
    }
    int k = view_.tk.getKey();
    // Esc, F7 and F10 leave in the same way. The result only says whether anything changed.
    if (k == key::kEsc || k == key::kF7 || k == key::kF10) break;
    // Only the key that completes the sequence is used up here. Earlier sequence keys still go on
    // to handleKey.
    if (aboutSequence(k)) {
      messageBox(view_.tk, "Built " + view_.tk.buildDate);
      continue;
    }
    if (current < 0) continue;
    int next = handleKey(k, current);
    // The old item is drawn plain before the cursor moves. The next pass highlights the new one.
    drawMenuItem(view_, current, false);
    current = next;
  }
  // The last cursor position is written back so the caller can reopen the menu at the same item.
  if (startIndex != nullptr) *startIndex = current;
  view_.tk.closeWindow();
  return changed_;
}

}  // namespace

bool runMenu(Toolkit& tk, Menu& menu, int left, int top, int* startIndex, bool globalMode) {
  return MenuRun(tk, menu, left, top, globalMode).run(startIndex);
}

bool showMenu(Toolkit& tk, Menu& menu, int left, int top) {
  // showMenu draws the menu without a key loop and does not close its window.
  return MenuRun(tk, menu, left, top, false).show();
}

}  // namespace norva::setup
