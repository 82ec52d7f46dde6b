// Menus: layout, cursor movement, hot keys and what Enter does per kind.
#include "setup/menu.h"

#include <gtest/gtest.h>

#include <cstring>

#include "setup/item_kinds.h"
#include "setup/keys.h"
#include "tests/support/scripted_screen.h"

namespace norva::setup {
namespace {

using testing::rowText;
using testing::ToolkitFixture;
namespace k = key;

// Values that a small menu edits.
struct Values {
  uint16_t options = 0xF000;
  uint16_t count = 5;
  uint16_t big = 100;
  uint16_t mailer = 0x0100;  // a high byte that a choice must keep
  char name[11] = "Anna";
  uint8_t flags = 0;
};

// Row 0 "Yes A" and "Other" (column 20); a separator; "Count"; a dimmed
// label; "Name"; "Mailer".
Menu testMenu(Values& v) {
  Menu m;
  m.title = " Test ";
  addYesNo(m, "Yes A", 0, v.options, 0x0001, "first help");
  addYesNo(m, "Other      ", 20, v.options, 0x0002, "other help");
  addSeparator(m);
  addNumber(m, "Count", 0, v.count, 300, "count help").minimum = 64;
  addDimmed(m, "Grey");
  addText(m, "Name", 0, v.name, 10, kind::kText, "name help");
  addChoice(m, "Mailer", 0, ChoiceList{{"FrontDoor", "Binkley"}, {0, 3}, nullptr, &v.mailer},
            "mailer help");
  return m;
}

// The help line of the item the cursor is on after the keys.
std::string helpAfter(std::initializer_list<int> keys) {
  Values v;
  Menu m = testMenu(v);
  ToolkitFixture f;
  std::string help;
  f.host.press(keys);
  f.host.press({k::kEsc});
  f.host.beforeKey = [&](int key) {
    if (key == k::kEsc) help = rowText(f.tk.screen(), kStatusRow);
  };
  runMenu(f.tk, m, 3, 6);
  return help;
}

TEST(MenuLayout, ColumnsValuesAndWindowSize) {
  Values v;
  Menu m = testMenu(v);
  MenuLayout l = layoutMenu(m);
  EXPECT_EQ(l.rows, 6);
  EXPECT_EQ(l.labelWidth, 6);   // "Mailer"
  EXPECT_EQ(l.valueWidth, 10);  // "Name" is 10 wide
  // The column item: 20 + 11 + 3 + 6.
  EXPECT_EQ(l.width, 40);
  EXPECT_EQ(l.places[1].row, 0);
  EXPECT_EQ(l.places[1].labelColumn, 22);
  EXPECT_EQ(l.places[1].valueColumn, 34);
  EXPECT_EQ(l.places[3].row, 2);
  EXPECT_EQ(l.places[3].valueColumn, 9);

  ToolkitFixture f;
  f.host.press({k::kEsc});
  f.host.beforeKey = [&](int) {
    const Screen& s = f.tk.screen();
    EXPECT_EQ(rowText(s, 7), "   ║ Yes A  No           Other       No   ║");
    EXPECT_EQ(rowText(s, 9), "   ║ Count  5                             ║");
    EXPECT_EQ(rowText(s, 11), "   ║ Name   Anna                          ║");
    EXPECT_EQ(rowText(s, 12), "   ║ Mailer FrontDoor                     ║");
    EXPECT_EQ(rowText(s, kStatusRow), " first help");
    const ColorSet& c = colorSet(1);
    EXPECT_EQ(s.at(5, 7).attribute, c.highlightBackground << 4 | c.highlightForeground);
    EXPECT_EQ(s.at(25, 7).attribute, c.windowBackground << 4 | c.hotKey);  // 'O'
    EXPECT_EQ(s.at(26, 7).attribute, c.windowBackground << 4 | c.label);
    EXPECT_EQ(s.at(5, 10).attribute, c.windowBackground << 4 | c.coveredFrame);  // dimmed
    EXPECT_EQ(s.at(12, 11).attribute, c.windowBackground << 4 | c.values);
  };
  runMenu(f.tk, m, 3, 6);
}

TEST(MenuRun, CursorMovesOverSelectableItemsOnly) {
  struct Case {
    std::initializer_list<int> keys;
    const char* help;
  };
  const Case cases[] = {
      {{}, " first help"},
      {{k::kRight}, " other help"},
      {{k::kRight, k::kRight}, " count help"},  // the separator is skipped
      {{k::kLeft}, " mailer help"},             // wraps around
      {{k::kDown, k::kDown}, " name help"},     // the dimmed row is skipped
      {{k::kUp}, " mailer help"},               // wraps around
      {{k::kRight, k::kDown}, " count help"},   // nearest column to the left
      {{k::kRight, k::kUp}, " mailer help"},
      {{k::kEnd}, " mailer help"},
      {{k::kEnd, k::kCtrlPgUp}, " first help"},
      {{k::kEnd, k::kHome}, " first help"},
      {{k::kCtrlPgDn}, " mailer help"},
      {{'n'}, " name help"},  // hot key, either case
      {{'O'}, " other help"},
      {{'G'}, " first help"},            // a dimmed item has none
      {{'c', 'm', 'y'}, " first help"},  // 'Y' is the hot key of "Yes A"
  };
  for (const Case& c : cases) EXPECT_EQ(helpAfter(c.keys), c.help);
}

TEST(MenuRun, EnterEditsEachKindAndReportsChanges) {
  {
    Values v;
    Menu m = testMenu(v);
    ToolkitFixture f;
    f.host.press({k::kEnter, k::kEnter, k::kRight, k::kEnter, k::kEsc});
    EXPECT_TRUE(runMenu(f.tk, m, 3, 6));
    EXPECT_EQ(v.options, 0xF002);  // toggled twice, once; the other bits kept
  }
  {
    Values v;
    Menu m = testMenu(v);
    ToolkitFixture f;
    // Nothing changed: Esc out of a field and an unchanged text.
    f.host.press({'n', k::kEnter, 'x', k::kEsc, k::kEnter, k::kEnter, k::kEsc});
    EXPECT_FALSE(runMenu(f.tk, m, 3, 6));
    EXPECT_STREQ(v.name, "Anna");
  }
  {
    Values v;
    std::memcpy(v.name, "Anna\0XYZ", 9);  // bytes after the text
    Menu m = testMenu(v);
    ToolkitFixture f;
    f.host.press({'n', k::kEnter, 'B', 'o', k::kEnter, k::kEsc});
    EXPECT_TRUE(runMenu(f.tk, m, 3, 6));
    EXPECT_EQ(std::string(v.name, 11), std::string("Bo\0\0\0\0\0\0\0\0\0", 11));
  }
}

TEST(MenuRun, NumbersAreClampedAndRaised) {
  struct Case {
    const char* typed;
    uint16_t stored;
  };
  const Case cases[] = {{"100", 100}, {"999", 300}, {"30", 64}, {"", 64}};
  for (const Case& c : cases) {
    Values v;
    Menu m = testMenu(v);
    ToolkitFixture f;
    f.host.press({'c', k::kEnter});
    f.host.type(c.typed);
    if (c.typed[0] == 0) f.host.press({k::kCtrlY});
    f.host.press({k::kEnter, k::kEsc});
    runMenu(f.tk, m, 3, 6);
    EXPECT_EQ(v.count, c.stored) << c.typed;
  }
  // Shown clamped to the limit; a "number from 1" shows and stores 0 as 1.
  uint16_t big = 5000, from1 = 0;
  Menu m;
  addNumber(m, "Big", 0, big, 999, "");
  addNumber(m, "One", 0, from1, 99, "").kindWord = kind::kNumberFrom1;
  EXPECT_EQ(itemValueText(m.items[0]), "999");
  EXPECT_EQ(itemValueText(m.items[1]), "1");
  ToolkitFixture f;
  f.host.press({k::kDown, k::kEnter, k::kEnter, k::kEsc});
  EXPECT_TRUE(runMenu(f.tk, m, 3, 6));
  EXPECT_EQ(from1, 1);
}

TEST(MenuRun, EscF7AndF10LeaveTheMenu) {
  for (int leave : {k::kEsc, k::kF7, k::kF10}) {
    Values v;
    Menu m = testMenu(v);
    ToolkitFixture f;
    f.host.press({k::kEnter, leave, k::kEnter});
    EXPECT_TRUE(runMenu(f.tk, m, 3, 6));
    EXPECT_FALSE(f.host.allKeysUsed());
    EXPECT_EQ(f.tk.windowCount(), 0);
  }
}

TEST(ChoiceLists, StoreTheCodeInTheLowByte) {
  Values v;
  Menu m = testMenu(v);
  ToolkitFixture f;
  f.host.press({'m', k::kEnter, k::kDown, k::kEnter, k::kEsc});
  EXPECT_TRUE(runMenu(f.tk, m, 3, 6));
  EXPECT_EQ(v.mailer, 0x0103);
  // Esc keeps the value; Backspace opens the list as Enter does.
  f.host.press({'m', k::kBackspace, k::kDown, k::kEsc, k::kEsc});
  EXPECT_FALSE(runMenu(f.tk, m, 3, 6));
  EXPECT_EQ(v.mailer, 0x0103);
  // A stored code without a name shows the first name and takes its code.
  uint8_t unknown = 7;
  ChoiceList list{{"A", "B"}, {1, 2}, &unknown, nullptr};
  EXPECT_EQ(list.current(), 0);
  EXPECT_EQ(unknown, 1);
}

TEST(ChoiceLists, MoreThanSixteenNamesStandInTwoColumns) {
  ChoiceList list;
  uint8_t stored = 0;
  list.byte = &stored;
  for (int i = 0; i < 20; ++i) {
    list.names.push_back("Name" + std::to_string(i));
    list.codes.push_back(static_cast<uint8_t>(i));
  }
  ToolkitFixture f;
  f.host.press({k::kRight, k::kDown, k::kEnter});
  f.host.beforeKey = [&](int key) {
    if (key != k::kRight) return;
    const Screen& s = f.tk.screen();
    EXPECT_EQ(s.textAt(12, 6, 6), "Name0 ");
    EXPECT_EQ(s.textAt(36, 6, 6), "Name10");
    EXPECT_EQ(s.textAt(12, 15, 6), "Name9 ");
    EXPECT_EQ(s.textAt(36, 15, 6), "Name19");
    EXPECT_EQ(s.at(10, 16).character, 0xC8);  // 10 rows and the frame
  };
  EXPECT_TRUE(runChoiceList(f.tk, list, 10, 5));
  EXPECT_EQ(stored, 11);
}

TEST(MenuRun, AddressesWithFakenetAndShortForms) {
  AkaEntry akas[32] = {};
  akas[0].address = {2, 280, 1, 0};
  NodeAddress address{};
  uint16_t fakenet = 0;
  Menu m;
  addAddress(m, "AKA", 0, address, &fakenet, "");
  ToolkitFixture f;
  f.tk.akas = akas;
  f.host.press({k::kEnter});
  f.host.type(".5-100");
  f.host.press({k::kEnter, k::kEsc});
  EXPECT_TRUE(runMenu(f.tk, m, 3, 6));
  EXPECT_EQ(address, (NodeAddress{2, 280, 1, 5}));
  EXPECT_EQ(fakenet, 100);
  EXPECT_EQ(itemValueText(m.items[0]), "2:280/1.5-100");
  // Clearing the field empties the entry.
  f.host.press({k::kEnter, k::kCtrlY, k::kEnter, k::kEsc});
  EXPECT_TRUE(runMenu(f.tk, m, 3, 6));
  EXPECT_EQ(address, NodeAddress{});
  EXPECT_EQ(fakenet, 0);
}

TEST(MenuRun, FlagSetsSubmenusAndActions) {
  uint8_t flags = 0x01;
  uint16_t inner = 0;
  int calls = 0;
  Menu m;
  m.title = " Outer ";
  addFlagSet(m, "Flags", 0, flags, "");
  Menu& sub = addSubmenu(m, "Sub", " Inner ", "");
  addYesNo(sub, "Bit", 0, inner, 0x0004, "");
  addAction(
      m, "Act", 0, [&] { return ++calls > 1; }, "");
  EXPECT_EQ(itemValueText(m.items[0]), "\xFE\xFA\xFA\xFA\xFA\xFA\xFA\xFA");
  ToolkitFixture f;
  // Keys 1..8 toggle bits 0x01..0x80; the submenu's change counts.
  f.host.press({'1', '8', k::kDown, k::kEnter, k::kEnter, k::kEsc, k::kEsc});
  EXPECT_TRUE(runMenu(f.tk, m, 3, 6));
  EXPECT_EQ(flags, 0x80);
  EXPECT_EQ(inner, 0x0004);
  // An action that reports no change leaves the result unchanged.
  f.host.press({'A', k::kEnter, k::kEsc});
  EXPECT_FALSE(runMenu(f.tk, m, 3, 6));
  f.host.press({'A', k::kEnter, k::kEsc});
  EXPECT_TRUE(runMenu(f.tk, m, 3, 6));
  EXPECT_EQ(calls, 2);
}

TEST(MenuRun, AltABOUTShowsTheBuildDate) {
  Values v;
  Menu m = testMenu(v);
  ToolkitFixture f;
  f.tk.buildDate = "Dec 13 2026";
  bool shown = false;
  f.host.beforeKey = [&](int key) {
    if (key == ' ') shown = testing::screenShows(f.tk.screen(), "Dec 13 2026");
  };
  f.host.press({k::kAltA, k::kAltB, k::kAltA, k::kAltB, k::kAltO, k::kAltU, k::kAltT, ' '});
  runMenu(f.tk, m, 3, 6);
  EXPECT_TRUE(shown);
}

TEST(MenuRun, GlobalChangeModeMarksItems) {
  Values v;
  Menu m = testMenu(v);
  ToolkitFixture f;
  // Ins marks, Del unmarks, a change with Enter marks.
  f.host.press({k::kIns, k::kRight, k::kIns, k::kDel, 'n', k::kEnter, 'X', k::kEnter});
  f.host.beforeKey = [&](int key) {
    if (key == 'n') {
      EXPECT_NE(rowText(f.tk.screen(), 6).find(" Change global "), std::string::npos);
    }
  };
  f.host.press({k::kEsc});
  runMenu(f.tk, m, 3, 6, nullptr, true);
  EXPECT_TRUE(m.items[0].marked);
  EXPECT_FALSE(m.items[1].marked);
  EXPECT_TRUE(m.items[5].marked);
  EXPECT_FALSE(m.items[6].marked);
  // Outside global-change mode Ins marks nothing.
  Menu plain = testMenu(v);
  f.host.press({k::kIns, k::kEsc});
  runMenu(f.tk, plain, 3, 6);
  EXPECT_FALSE(plain.items[0].marked);
}

TEST(ExportLists, EachAddressIsWrittenRelativeToTheOneBefore) {
  const NodeAddress list[] = {{2, 280, 1, 0}, {2, 280, 1, 5}, {2, 280, 7, 0},
                              {2, 281, 3, 2}, {3, 1, 1, 0},   {3, 1, 2, 4}};
  EXPECT_EQ(exportListText(list), "2:280/1 .5 7 281/3.2 3:1/1 2.4 >");
  std::vector<NodeAddress> many;
  for (uint16_t n = 100; n < 130; ++n) many.push_back({2, 280, n, 0});
  std::string text = exportListText(many);
  EXPECT_EQ(text.size(), 58u + 2);
  EXPECT_EQ(text.substr(0, 16), "2:280/100 101 10");
  EXPECT_EQ(text.substr(58), " >");
}

}  // namespace
}  // namespace norva::setup
