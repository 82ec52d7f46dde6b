// Moving a menu's cursor: along the items, between rows, by hot key.
#include "setup/keys.h"
#include "setup/menu.h"
#include "setup/menu_parts.h"

namespace norva::setup::menu_parts {
namespace {

// Folds only the ASCII lower-case letters to upper case and leaves every other code as it is. This
// lets hot keys match in either case without depending on a locale.
int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace

int firstSelectable(const Menu& menu) {
  for (size_t i = 0; i < menu.items.size(); ++i) {
    if (selectable(menu.items[i])) return static_cast<int>(i);
  }
  return -1;
}

int lastSelectable(const Menu& menu) {
  // The test reads i before it drops, so the body sees size - 1 down to 0. An empty menu runs no
  // pass and gives -1.
  for (size_t i = menu.items.size(); i-- > 0;) {
    if (selectable(menu.items[i])) return static_cast<int>(i);
  }
  return -1;
}

int stepItem(const Menu& menu, int from, int direction) {
  int n = static_cast<int>(menu.items.size());
  for (int i = 1; i <= n; ++i) {
    // Adding n before the second modulo keeps a leftward step non-negative: with n = 5, from 0 and
    // direction -1, (-1 % 5 + 5) % 5 = 4. Going up to i = n reaches from itself last, so when from
    // is the only selectable item the cursor stays put.
    int j = ((from + direction * i) % n + n) % n;
    if (selectable(menu.items[j])) return j;
  }
  return from;
}

int rowStepItem(const Menu& menu, const MenuLayout& layout, int from, int direction) {
  int rows = layout.rows;
  int column = menu.items[from].column;
  int row = layout.places[from].row;
  for (int d = 1; d <= rows; ++d) {
    int target = ((row + direction * d) % rows + rows) % rows;
    int best = -1;
    for (size_t i = 0; i < menu.items.size(); ++i) {
      const MenuItem& item = menu.items[i];
      // Only selectable items on the target row whose column is not right of from's column
      // qualify. The one with the greatest column wins: from column 32, a row holding items at 0
      // and 28 gives the one at 28.
      if (layout.places[i].row != target || !selectable(item) || item.column > column) continue;
      if (best < 0 || item.column > menu.items[best].column) best = static_cast<int>(i);
    }
    if (best >= 0) return best;
  }
  return from;
}

int hotKeyItem(const Menu& menu, int from, int c) {
  int n = static_cast<int>(menu.items.size());
  for (int i = 1; i <= n; ++i) {
    // The search starts just after from, so pressing the same hot key again cycles through every
    // item that shares it. From itself is checked last, at i = n.
    int j = (from + i) % n;
    const MenuItem& item = menu.items[j];
    if (selectable(item) && item.hotKey != 0 && upper(item.hotKey) == upper(c)) return j;
  }
  return -1;
}

int cursorKeyTarget(const Menu& menu, const MenuLayout& layout, int current, int k) {
  switch (k) {
    case key::kLeft:
      return stepItem(menu, current, -1);
    case key::kRight:
      return stepItem(menu, current, 1);
    case key::kUp:
      return rowStepItem(menu, layout, current, -1);
    case key::kDown:
      return rowStepItem(menu, layout, current, 1);
    case key::kHome:
    case key::kCtrlPgUp:
      return firstSelectable(menu);
    case key::kEnd:
    case key::kCtrlPgDn:
      return lastSelectable(menu);
    default:
      return -1;
  }
}

}  // namespace norva::setup::menu_parts
