// What the files of the menu module share among themselves: item kinds and
// values, a menu on the screen, cursor movement and field editing. The rest
// of the program uses setup/menu.h.
#pragma once

#include <cstdint>
#include <string>

#include "setup/menu.h"
#include "setup/toolkit.h"

namespace norva::setup::menu_parts {

inline constexpr int kDesktopBottom = 22;  // row 23 holds the lower line of the desktop

// Item kinds and values (menu_model.cc, menu_values.cc).
bool selectable(const MenuItem& item);
bool isTextKind(uint16_t k);
bool isNumberKind(uint16_t k);
int digits(uint32_t value);
// A number item's value as shown: cut to its limit, 1 for "from 1" at 0.
uint32_t numberValue(const MenuItem& item);
std::string fieldText(const char* field, int count);
// Writes text into a field of count + 1 bytes, the rest zero.
void storeField(char* field, int count, const std::string& text);

// Moves a window of width x height so that it stands on the desktop.
void clampOnScreen(int& left, int& top, int width, int height);

// A menu on the screen: its window's top left corner and its layout.
struct MenuView {
  Toolkit& tk;
  Menu& menu;
  int left = 0;
  int top = 0;
  bool globalMode = false;
  MenuLayout layout;
};

// Drawing (menu_draw.cc). openMenuWindow lays the menu out, moves it onto
// the desktop and opens its window; false when it could not be opened.
bool openMenuWindow(MenuView& view);
void drawMenuItem(const MenuView& view, int i, bool current);
void drawMenuItems(const MenuView& view);

// Cursor movement (menu_cursor.cc): item indexes, -1 when there is none.
int firstSelectable(const Menu& menu);
int lastSelectable(const Menu& menu);
// The next selectable item in reading order, wrapping round.
int stepItem(const Menu& menu, int from, int direction);
// The selectable item on the next row up or down at the column of from or
// the nearest one left of it, wrapping round; from when there is none.
int rowStepItem(const Menu& menu, const MenuLayout& layout, int from, int direction);
// The next selectable item after from whose hot key is c, in either case.
int hotKeyItem(const Menu& menu, int from, int c);
// Where a cursor key moves the cursor from current; -1 for any other key.
int cursorKeyTarget(const Menu& menu, const MenuLayout& layout, int current, int k);

// Editing an item's value in place at (x, y) (menu_edit.cc): endKey
// receives the key that ended the edit; true when the value changed.
bool editTextItem(Toolkit& tk, MenuItem& item, int x, int y, int* endKey);
bool editNumberItem(Toolkit& tk, MenuItem& item, int x, int y, int* endKey);
bool editAddressItem(Toolkit& tk, MenuItem& item, int x, int y, int* endKey);

}  // namespace norva::setup::menu_parts
