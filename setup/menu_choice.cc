// The choice pop-up of a choice item: one or two columns of names.
#include <algorithm>

#include "setup/keys.h"
#include "setup/menu.h"
#include "setup/menu_parts.h"

namespace norva::setup {
namespace {

constexpr int kChoiceSecondColumn = 24;
constexpr int kChoiceSingleColumnMax = 16;

}  // namespace

bool runChoiceList(Toolkit& tk, ChoiceList& list, int column, int row) {
  int n = static_cast<int>(list.names.size());
  // An empty list opens no window and returns false, leaving the stored value as it was.
  if (n == 0) return false;
  size_t longest = 0;
  for (const std::string& name : list.names) longest = std::max(longest, name.size());
  bool twoColumns = n > kChoiceSingleColumnMax;
  // Two columns split the names top to bottom: with 17 names, rows is 9, indices 0–8 fill the left
  // column and 9–16 the right.
  int rows = twoColumns ? (n + 1) / 2 : n;
  int width = static_cast<int>(longest) + 4 + (twoColumns ? kChoiceSecondColumn : 0);
  int left = column;
  int top = row;
  menu_parts::clampOnScreen(left, top, width, rows + 2);
  if (!tk.openWindow("", left, top, left + width - 1, top + rows + 1)) return false;
  const ColorSet& c = tk.colors();
  // Each name is padded to the longest, so the highlight bar has the same width on every row.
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
  // current() may rewrite the stored byte with the first code when no code matches.
  int current = list.current();
  for (int i = 0; i < n; ++i) place(i, false);
  bool chosen = false;
  for (;;) {
    place(current, true);
    int k = tk.getKey();
    place(current, false);
    if (k == key::kEsc) break;
    if (k == key::kEnter) {
      // The code is stored even when unchanged, but true is returned only when it differs.
      chosen = list.codes[current] != list.stored();
      list.store(list.codes[current]);
      break;
    }
    if (k == key::kUp) current = (current + n - 1) % n;
    if (k == key::kDown) current = (current + 1) % n;
    if (k == key::kHome) current = 0;
    if (k == key::kEnd) current = n - 1;
    // Right moves only onto an existing name: with 17 names, index 8 stays put because 17 is not
    // below 17.
    if (twoColumns && k == key::kRight && current + rows < n) current += rows;
    if (twoColumns && k == key::kLeft && current >= rows) current -= rows;
  }
  tk.closeWindow();
  return chosen;
}

}  // namespace norva::setup
