/*
 * Lets the user choose a Hudson board number from a scrolling grid of 501 cells: boards 1 to 500,
 * then None. Boards marked in used are dimmed and skipped. boardPicker opens the window, starts on
 * the current board or the first free one, and runs the key loop. The Picker keeps the scroll row
 * and does the drawing, the wrapping moves and the typed-number entry. Positions are zero-based,
 * so position p stands for board p + 1 and for bit p + 1 of used.
 */
#include "setup/board_picker.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "setup/field_editor.h"
#include "setup/item_kinds.h"
#include "setup/keys.h"

namespace norva::setup {
namespace {

constexpr int kPerRow = 17;
constexpr int kNone = kMaxBoard;  // the position of "None", after board 500
constexpr int kPositions = kMaxBoard + 1;
// 501 positions in rows of 17 make 30 rows. The last row holds boards 494 to 500 and None, then
// nine empty cells.
constexpr int kRows = (kPositions + kPerRow - 1) / kPerRow;
constexpr int kLeft = 4, kTop = 7, kRight = 76, kBottom = 21;
// 13 rows fit between the frame lines at 7 and 21.
constexpr int kVisibleRows = kBottom - kTop - 1;

class Picker {
 public:
  Picker(Toolkit& tk, const std::bitset<kMaxBoard + 1>& used) : tk_(tk), used_(used) {}

  bool free(int position) const {
    // None is always choosable; a board is free when its bit in used is clear.
    return position == kNone || (position >= 0 && position < kNone && !used_[position + 1]);
  }

  int firstFree() const {
    for (int p = 0; p < kPositions; ++p) {
      if (free(p)) return p;
    }
    return kNone;
  }

  // The next free position from position on in steps of step (wrapping).
  int seek(int position, int step) const {
    // The walk covers all 510 grid cells, stepping over the empty cells after None and over used
    // boards. After 510 steps it is back at the start, so a column with nothing free leaves the
    // position unchanged. Example: Left from position 0 wraps to 509, then walks down through the
    // empty cells to None at 500.
    for (int i = 0; i < kRows * kPerRow; ++i) {
      position = ((position + step) % (kRows * kPerRow) + kRows * kPerRow) % (kRows * kPerRow);
      if (position < kPositions && free(position)) return position;
    }
    return position;
  }

  void draw(int current) {
    int row = current / kPerRow;
    // Scrolls only as far as needed to keep the current row in view: with row 20 and top_ 0 the
    // clamp gives 8, so rows 8 to 20 are shown.
    top_ = std::clamp(top_, std::max(0, row - kVisibleRows + 1), row);
    const ColorSet& c = tk_.colors();
    tk_.fill(' ', kLeft + 1, kTop + 1, kRight - 1, kBottom - 1, c.label, c.windowBackground,
             c.monoInterior);
    for (int r = top_; r < std::min(kRows, top_ + kVisibleRows); ++r) {
      for (int col = 0; col < kPerRow; ++col) {
        int p = r * kPerRow + col;
        if (p >= kPositions) break;
        char text[16];
        std::snprintf(text, sizeof text, "%3d", p + 1);
        std::string shown = p == kNone ? "None" : text;
        int x = kLeft + 2 + col * 4;
        int y = kTop + 1 + r - top_;
        // The current cell is highlighted even when it is a used board.
        if (p == current) {
          tk_.putText(shown, x, y, c.highlightForeground, c.highlightBackground, kMonoInverse);
        } else if (!free(p)) {
          tk_.putText(shown, x, y, c.coveredFrame, c.windowBackground, kMonoNormal);
        } else {
          tk_.putText(shown, x, y, c.values, c.windowBackground, kMonoBright);
        }
      }
    }
  }

  // The small "Board number" entry; the position it names.
  std::optional<int> askNumber(int firstKey) {
    const int left = 30, top = 10;
    if (!tk_.openWindow(" Board number ", left, top, left + 15, top + 2)) return std::nullopt;
    // The digit typed is the first of the entry, not replaced by the next.
    std::string text(1, static_cast<char>(firstKey));
    int end = editLine(tk_, text, 4, left + 7, top + 1, kind::kNumber, {}, true);
    tk_.closeWindow();
    // Esc leaves the position as it was. A number outside 1..500, or no number at all, picks None.
    // A used board moves on to the next free one: 7 with board 7 taken gives board 8 if that is
    // free.
    if (end == key::kEsc) return std::nullopt;
    int n = text.empty() ? 0 : std::atoi(text.c_str());
    if (n < 1 || n > kMaxBoard) return kNone;
    return free(n - 1) ? n - 1 : seek(n - 1, 1);
  }

 private:
  Toolkit& tk_;
  const std::bitset<kMaxBoard + 1>& used_;
  int top_ = 0;
};

}  // namespace

std::optional<uint16_t> boardPicker(Toolkit& tk, uint16_t current,
                                    const std::bitset<kMaxBoard + 1>& used) {
  Picker picker(tk, used);
  if (!tk.openWindow(" Available boardnumbers ", kLeft, kTop, kRight, kBottom)) {
    return std::nullopt;
  }
  tk.showStatus(kBoardPickerHelp);
  // A current value of 0 or above 500 starts on None; a board used by another record starts on the
  // first free one.
  int position = current >= 1 && current <= kMaxBoard ? current - 1 : kNone;
  if (!picker.free(position)) position = picker.firstFree();
  std::optional<uint16_t> result;
  for (;;) {
    picker.draw(position);
    int k = tk.getKey();
    if (k == key::kEsc) break;
    if (k == key::kEnter) {
      // Position p returns board p + 1, and None returns 0.
      result = static_cast<uint16_t>(position == kNone ? 0 : position + 1);
      break;
    }
    if (k == key::kLeft) position = picker.seek(position, -1);
    if (k == key::kRight) position = picker.seek(position, 1);
    if (k == key::kUp) position = picker.seek(position, -kPerRow);
    if (k == key::kDown) position = picker.seek(position, kPerRow);
    if (k == key::kHome) position = picker.firstFree();
    if (k == key::kEnd) position = kNone;
    if (k >= '0' && k <= '9') {
      if (std::optional<int> p = picker.askNumber(k)) position = *p;
      // The help line is shown again after the number entry window closes.
      tk.showStatus(kBoardPickerHelp);
    }
  }
  tk.closeWindow();
  return result;
}

}  // namespace norva::setup
