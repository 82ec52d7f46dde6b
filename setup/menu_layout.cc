// The layout of a menu: rows, label and value columns, the window's size.
#include <algorithm>

#include "setup/item_kinds.h"
#include "setup/menu.h"
#include "setup/menu_parts.h"
#include "setup/screen.h"

namespace norva::setup {
namespace {

using namespace menu_parts;

constexpr int kLabelStart = 2;  // window-relative column of a row's first label

// Gives each kind's value width. Kinds without a value get 0, which makes drawMenuItem draw no
// value for them.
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
      // These are the same widths editAddressItem edits in.
      return item.fakenet != nullptr ? 29 : 23;
    case kind::kNumber:
    case kind::kNumberFrom1:
      return digits(item.limit);
    case kind::kLongNumber:
      return 10;
    case kind::kChoice: {
      size_t longest = 0;
      // A choice is as wide as its longest name.
      for (const std::string& name : item.choice->names) longest = std::max(longest, name.size());
      return static_cast<int>(longest);
    }
    case kind::kPicker:
      // A picker takes the larger of its fixed width and its current text. This lets a layout
      // recomputed after a pick grow with the text.
      return std::max<int>(item.count, item.pickerText ? item.pickerText().size() : 0);
    case kind::kList:
      return 60;
    default:
      return 0;
  }
}

}  // namespace

void menu_parts::clampOnScreen(int& left, int& top, int width, int height) {
  // A window wider than the screen starts at column 0. The top row is at least 1, and the bottom
  // row at most kDesktopBottom: a 10-row window starts no lower than row 13.
  left = std::max(0, std::min(left, kScreenColumns - width));
  top = std::max(1, std::min(top, kDesktopBottom - height + 1));
}

MenuLayout layoutMenu(Menu& menu) {
  MenuLayout layout;
  layout.places.resize(menu.items.size());
  for (MenuItem& item : menu.items) {
    // Only column-0 items set the shared label and value widths. Items in other columns are
    // measured one by one below.
    if (item.column != 0) continue;
    layout.labelWidth = std::max(layout.labelWidth, static_cast<int>(item.label.size()));
    layout.valueWidth = std::max(layout.valueWidth, valueWidth(item));
  }
  // For labels of 12 and values of 23 the window starts 40 wide.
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
      // Column-0 values start one place past the widest column-0 label, so they line up.
      p.valueColumn = kLabelStart + layout.labelWidth + 1;
    } else {
      int labelLength = static_cast<int>(item.label.size());
      p.valueColumn = p.labelColumn + labelLength + 1;
      // A value in another column follows its own label, and the window widens to fit it: column
      // 32 with a 22-wide label and a value of 3 needs 63.
      width = std::max(width, item.column + labelLength + p.valueWidth + 6);
    }
  }
  layout.rows = row + 1;
  // The window is at least six wider than the title and at most the screen's width.
  layout.width = std::max<int>(width, static_cast<int>(menu.title.size()) + 6);
  layout.width = std::min(layout.width, kScreenColumns);
  return layout;
}

}  // namespace norva::setup
