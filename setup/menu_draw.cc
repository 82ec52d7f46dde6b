// Drawing a menu: its window, each item's label, hot key, mark and value.
#include <string>

#include "setup/item_kinds.h"
#include "setup/menu.h"
#include "setup/menu_parts.h"

namespace norva::setup::menu_parts {

bool openMenuWindow(MenuView& view) {
  // The menu is laid out afresh on each open, so labels and values changed since the last open are
  // measured. The height adds two rows because items are drawn from top + 1, one row inside the
  // frame.
  view.layout = layoutMenu(view.menu);
  int height = view.layout.rows + 2;
  clampOnScreen(view.left, view.top, view.layout.width, height);
  return view.tk.openWindow(view.menu.title, view.left, view.top, view.left + view.layout.width - 1,
                            view.top + height - 1);
}

void drawMenuItem(const MenuView& view, int i, bool current) {
  Toolkit& tk = view.tk;
  MenuItem& item = view.menu.items[i];
  // An item of base kind 0 with an empty label draws nothing, not even its highlight.
  if (kind::base(item.kindWord) == 0 && item.label.empty()) return;
  const ColorSet& c = tk.colors();
  const MenuLayout::Place& p = view.layout.places[i];
  int x = view.left + p.labelColumn;
  int y = view.top + 1 + p.row;
  std::string label = item.label;
  // Column-0 labels are padded to the widest column-0 label, so the highlight bar has one width on
  // every row. Labels in other columns keep their own length.
  if (item.column == 0 && static_cast<int>(label.size()) < view.layout.labelWidth) {
    label.resize(view.layout.labelWidth, ' ');
  }
  bool dimmed = !selectable(item);
  if (current) {
    tk.putText(label, x, y, c.highlightForeground, c.highlightBackground, kMonoInverse);
  } else if (dimmed) {
    tk.putText(label, x, y, c.coveredFrame, c.windowBackground, kMonoNormal);
  } else {
    tk.putText(label, x, y, c.label, c.windowBackground, kMonoNormal);
    // The hot key is redrawn in its own color at its first place in the label. This happens only
    // for items that are neither current nor dimmed.
    size_t hot = item.hotKey != 0 ? item.label.find(item.hotKey) : std::string::npos;
    if (hot != std::string::npos) {
      tk.putText(std::string(1, item.hotKey), x + static_cast<int>(hot), y, c.hotKey,
                 c.windowBackground, kMonoBright);
    }
  }
  if (view.globalMode) {
    // In global mode the cell just left of the label shows either the mark or a blank. Drawing the
    // blank erases a mark that was just removed.
    tk.putText(item.marked ? "\x10" : " ", x - 1, y, c.hotKey, c.windowBackground, kMonoBright);
  }
  if (p.valueWidth == 0) return;
  std::string value = itemValueText(item);
  // The value is padded or cut to the width the layout gave it, so a shorter new value covers the
  // old one.
  value.resize(p.valueWidth, ' ');
  tk.putText(value, view.left + p.valueColumn, y, dimmed ? c.coveredFrame : c.values,
             c.windowBackground, dimmed ? kMonoNormal : kMonoBright);
}

void drawMenuItems(const MenuView& view) {
  for (size_t i = 0; i < view.menu.items.size(); ++i) {
    drawMenuItem(view, static_cast<int>(i), false);
  }
}

}  // namespace norva::setup::menu_parts
