// Menus: a title and up to 40 items, each with a label (its first
// upper-case letter is the hot key), a kind, the value it edits, a column
// and a help line. An item with a column other than 0 stands on the row of
// the item before it, unless that item stands at the same column or right
// of it: then it begins the next row at its column. runMenu draws the menu in a window and lets the
// user move, edit and open submenus until Esc, F7 or F10.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/address.h"
#include "setup/field_editor.h"
#include "setup/toolkit.h"

namespace norva::setup {

inline constexpr int kMaxMenuItems = 40;

// A choice from a list of names, stored as a code in the low byte of a
// byte or word (the high byte of a word is left as it is).
struct ChoiceList {
  std::vector<std::string> names;
  std::vector<uint8_t> codes;
  uint8_t* byte = nullptr;
  uint16_t* word = nullptr;

  uint8_t stored() const;
  void store(uint8_t code);
  // The index of the name shown: the first whose code equals the stored
  // byte; when none does, the stored byte becomes the first code.
  int current();
};

struct Menu;

struct MenuItem {
  uint16_t kindWord = 0;
  std::string label;
  char hotKey = 0;
  int column = 0;
  std::string help;
  bool marked = false;

  // What the item edits or calls; which one depends on the kind.
  char* text = nullptr;  // a NUL-terminated field of count + 1 bytes or more
  uint16_t* word = nullptr;
  uint32_t* dword = nullptr;
  uint8_t* byte = nullptr;
  NodeAddress* address = nullptr;
  uint16_t* fakenet = nullptr;  // address items with "-fakenet"
  ChoiceList* choice = nullptr;
  Menu* submenu = nullptr;
  std::function<bool()> action;             // action and picker: true when it changed something
  std::function<std::string()> pickerText;  // the value shown by a picker
  int count = 0;                            // text width, Yes/No mask, submenu column offset
  uint32_t limit = 0;                       // number maximum, submenu row offset
  uint32_t minimum = 0;  // a number below it is raised to it when the field is left
  int akaIndex = 0;      // the reference address of an address item
  FileNameRules fileRules;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
  std::vector<std::unique_ptr<ChoiceList>> choices;  // lists owned by the menu
  std::vector<std::unique_ptr<Menu>> submenus;       // submenus owned by the menu
};

// Adds an item; the hot key is taken from the label. Returns the item.
MenuItem& addItem(Menu& menu, MenuItem item);

// Shortcuts for the common kinds.
MenuItem& addSeparator(Menu& menu);
MenuItem& addDimmed(Menu& menu, std::string label, int column = 0, std::string help = "");
MenuItem& addText(Menu& menu, std::string label, int column, char* field, int width,
                  uint16_t kindWord, std::string help);
MenuItem& addNumber(Menu& menu, std::string label, int column, uint16_t& field, uint32_t limit,
                    std::string help);
MenuItem& addYesNo(Menu& menu, std::string label, int column, uint16_t& field, uint16_t mask,
                   std::string help);
// A Yes/No toggle of the mask bits of a byte.
MenuItem& addYesNoByte(Menu& menu, std::string label, int column, uint8_t& field, uint8_t mask,
                       std::string help);
MenuItem& addChoice(Menu& menu, std::string label, int column, ChoiceList list, std::string help);
MenuItem& addAddress(Menu& menu, std::string label, int column, NodeAddress& field,
                     uint16_t* fakenet, std::string help);
MenuItem& addFlagSet(Menu& menu, std::string label, int column, uint8_t& field, std::string help);
MenuItem& addAction(Menu& menu, std::string label, int column, std::function<bool()> action,
                    std::string help);
// A picker: the value shown comes from text, Enter calls pick (true when it
// changed something); width is the width of the value column.
MenuItem& addPicker(Menu& menu, std::string label, int column, int width,
                    std::function<std::string()> text, std::function<bool()> pick,
                    std::string help);
// Adds a submenu owned by menu and returns it for filling.
Menu& addSubmenu(Menu& menu, std::string label, std::string title, std::string help);

// The layout of a menu: where each item's label and value stand inside the
// window, the window's size.
struct MenuLayout {
  struct Place {
    int row = 0;          // 0-based row inside the window
    int labelColumn = 0;  // window-relative
    int valueColumn = 0;
    int valueWidth = 0;
  };
  std::vector<Place> places;
  int width = 0;  // of the window, frame included
  int rows = 0;
  int labelWidth = 0;
  int valueWidth = 0;
};
MenuLayout layoutMenu(Menu& menu);

// The value an item shows.
std::string itemValueText(MenuItem& item);

// Runs the menu with its top left corner at (left, top). startIndex, when
// given, is the item the cursor starts on and receives the item it was on
// at the end. Returns true when any item changed something. In global-change
// mode the title says "Change global", Ins marks the current item for the
// change, Del unmarks it, and an item changed with Enter is marked too.
bool runMenu(Toolkit& tk, Menu& menu, int left, int top, int* startIndex = nullptr,
             bool globalMode = false);

// Opens the menu's window at (left, top) and draws every item, for
// display only; the caller closes the window. false when it could not be
// opened.
bool showMenu(Toolkit& tk, Menu& menu, int left, int top);

// An export list on one line: each address written relative to the one
// before it (a new zone the full address, a new net "net/node", a new node
// "node", a new point ".point"), cut to 58 characters, then " >".
std::string exportListText(std::span<const NodeAddress> addresses);

// The choice pop-up next to (column, row): Enter stores the chosen code
// and returns true, Esc keeps the old one.
bool runChoiceList(Toolkit& tk, ChoiceList& list, int column, int row);

}  // namespace norva::setup
