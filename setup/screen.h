// The setup program's screen: 25 rows of 80 cells, each a code-page-437
// character byte and an attribute byte (foreground in the low four bits,
// background in the high four). Row 24 is the status line. Menus and
// editors draw here; only the terminal layer shows it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace norva::setup {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kStatusRow = 24;

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 7;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class Screen {
 public:
  using Cells = std::array<Cell, kScreenColumns * kScreenRows>;

  Cell& at(int column, int row) { return cells_[index(column, row)]; }
  const Cell& at(int column, int row) const { return cells_[index(column, row)]; }
  const Cells& cells() const { return cells_; }

  // The text cursor: hidden while cursorColumn is -1; a block in insert
  // mode, a line otherwise.
  int cursorColumn = -1;
  int cursorRow = 0;
  bool insertCursor = false;
  void hideCursor() { cursorColumn = -1; }

  // Writes text from (column, row) to the right, clipped at the screen edge.
  void putText(std::string_view text, int column, int row, uint8_t attribute);
  // Fills the rectangle (inclusive corners, clipped) with one character.
  void fill(uint8_t character, int left, int top, int right, int bottom, uint8_t attribute);
  // Changes only the attributes of a rectangle.
  void paint(int left, int top, int right, int bottom, uint8_t attribute);

  // The characters of one row as their bytes, trailing blanks kept.
  std::string rowBytes(int row) const;
  // The characters of columns [column, column + length) of one row.
  std::string textAt(int column, int row, int length) const;

 private:
  static int index(int column, int row) { return row * kScreenColumns + column; }
  Cells cells_{};
};

}  // namespace norva::setup
