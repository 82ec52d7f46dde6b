// The board picker: the grid of board numbers, the used ones skipped, the
// number entry and "None".
#include "setup/board_picker.h"

#include <gtest/gtest.h>

#include "setup/keys.h"
#include "tests/support/scripted_screen.h"

namespace norva::setup {
namespace {

namespace k = key;
using testing::rowText;

// Builds the used set from the listed numbers, scripts the keys, runs the picker and checks that
// every scripted key was read and no window was left open, so a case cannot pass on leftover keys
// or a leaked window.
std::optional<uint16_t> pick(uint16_t current, std::initializer_list<int> keys,
                             std::initializer_list<int> usedBoards = {}) {
  std::bitset<kMaxBoard + 1> used;
  for (int b : usedBoards) used.set(b);
  testing::ToolkitFixture f;
  f.host.press(keys);
  std::optional<uint16_t> result = boardPicker(f.tk, current, used);
  EXPECT_TRUE(f.host.allKeysUsed());
  EXPECT_EQ(f.tk.windowCount(), 0);
  return result;
}

TEST(BoardPicker, KeysMoveOverTheFreeNumbers) {
  struct Case {
    const char* name;
    uint16_t current;
    std::initializer_list<int> keys;
    std::initializer_list<int> used;
    std::optional<uint16_t> result;
  };
  // Worked numbers: Down from 7 is 7 + 17 = 24, and with 24 used it goes one more row to 41; Up
  // from 1 wraps to 494, which starts the last row. "None" is the cell after 500, so Right from
  // 500 lands on it and gives 0. A typed number takes two Enters: one ends the entry and one picks
  // the board.
  const Case cases[] = {
      {"Enter keeps the current board", 7, {k::kEnter}, {}, 7},
      {"Right skips used numbers", 7, {k::kRight, k::kEnter}, {8, 9}, 10},
      {"Left skips used numbers", 10, {k::kLeft, k::kEnter}, {8, 9}, 7},
      {"Down goes a row of 17", 7, {k::kDown, k::kEnter}, {}, 24},
      {"Down skips a used number", 7, {k::kDown, k::kEnter}, {24}, 41},
      {"Up wraps around", 1, {k::kUp, k::kEnter}, {}, 494},
      {"End is None", 7, {k::kEnd, k::kEnter}, {}, 0},
      {"Right of 500 is None", 500, {k::kRight, k::kEnter}, {}, 0},
      {"Home is the first free number", 300, {k::kHome, k::kEnter}, {1, 2}, 3},
      {"a used current board starts on the first free one", 5, {k::kEnter}, {1, 5}, 2},
      {"None stays None", 0, {k::kEnter}, {}, 0},
      {"Esc changes nothing", 7, {k::kRight, k::kEsc}, {}, std::nullopt},
      {"a typed number jumps there", 7, {'4', '5', k::kEnter, k::kEnter}, {}, 45},
      {"a used typed number gives the next free one",
       7,
       {'4', '5', k::kEnter, k::kEnter},
       {45, 46},
       47},
      {"a number out of range is None", 7, {'6', '0', '0', k::kEnter, k::kEnter}, {}, 0},
      {"Esc in the entry stays", 7, {'9', k::kEsc, k::kEnter}, {}, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(pick(c.current, c.keys, c.used), c.result) << c.name;
}

TEST(BoardPicker, ShowsRowsOfSeventeenAndScrollsToTheCurrentOne) {
  std::bitset<kMaxBoard + 1> used;
  used.set(2);
  testing::ToolkitFixture f;
  f.host.press({k::kEnd, k::kEsc});
  // beforeKey runs before each scripted key is read, so the End check sees the first screen with
  // board 1 in view. The Esc check sees the screen after End moved to "None" and scrolled the last
  // row into view.
  f.host.beforeKey = [&](int key) {
    const Screen& s = f.tk.screen();
    if (key == k::kEnd) {
      EXPECT_NE(rowText(s, 7).find(" Available boardnumbers "), std::string::npos);
      EXPECT_EQ(s.textAt(6, 8, 67),
                "  1   2   3   4   5   6   7   8   9  10  11  12  13  14  15  16  17");
      // Board 2 is in the used set, so its cell at column 10 must carry the dimmed attribute
      // rather than the normal one.
      EXPECT_EQ(s.at(10, 8).attribute, 7 << 4 | 8);  // 2 is used: dimmed
      EXPECT_EQ(rowText(s, kStatusRow), std::string(" ") + kBoardPickerHelp);
    } else {
      // "None" stands after 500 in the last row, which is now in view.
      EXPECT_EQ(s.textAt(6, 20, 32), "494 495 496 497 498 499 500 None");
    }
  };
  // Esc cancels the pick, so the result is nullopt even though End had moved to None.
  EXPECT_EQ(boardPicker(f.tk, 1, used), std::nullopt);
}

}  // namespace
}  // namespace norva::setup
