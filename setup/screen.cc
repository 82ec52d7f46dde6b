/*
 * Draws into the fixed array of cells and clips every write at the screen's edges, so callers may
 * pass coordinates partly off the screen.
 */
#include "setup/screen.h"

#include <algorithm>

namespace norva::setup {
namespace {

bool onScreen(int column, int row) {
  return column >= 0 && column < kScreenColumns && row >= 0 && row < kScreenRows;
}

}  // namespace

void Screen::putText(std::string_view text, int column, int row, uint8_t attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    int x = column + static_cast<int>(i);
    // Clipping works per character, so text that starts at column -3 still shows from its fourth
    // character on.
    if (!onScreen(x, row)) continue;
    cells_[index(x, row)] = Cell{static_cast<uint8_t>(text[i]), attribute};
  }
}

void Screen::fill(uint8_t character, int left, int top, int right, int bottom, uint8_t attribute) {
  // The bounds are clamped first. A rectangle with right below left, or bottom above top, changes
  // nothing.
  for (int y = std::max(top, 0); y <= std::min(bottom, kScreenRows - 1); ++y) {
    for (int x = std::max(left, 0); x <= std::min(right, kScreenColumns - 1); ++x) {
      cells_[index(x, y)] = Cell{character, attribute};
    }
  }
}

void Screen::paint(int left, int top, int right, int bottom, uint8_t attribute) {
  for (int y = std::max(top, 0); y <= std::min(bottom, kScreenRows - 1); ++y) {
    for (int x = std::max(left, 0); x <= std::min(right, kScreenColumns - 1); ++x) {
      cells_[index(x, y)].attribute = attribute;
    }
  }
}

std::string Screen::rowBytes(int row) const { return textAt(0, row, kScreenColumns); }

std::string Screen::textAt(int column, int row, int length) const {
  std::string out;
  for (int x = column; x < column + length; ++x) {
    // Off-screen columns are skipped, so the result may be shorter than length.
    if (onScreen(x, row)) out += static_cast<char>(cells_[index(x, row)].character);
  }
  return out;
}

}  // namespace norva::setup
