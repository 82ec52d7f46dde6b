/*
 * Packs each cell into 16 bits, the character in the low byte and the attribute in the high byte,
 * and draws them with the cursor state.
 */
#include "setup/terminal_host.h"

#include <array>

namespace norva::setup {

void TerminalHost::show(const Screen& screen) {
  std::array<uint16_t, kScreenColumns * kScreenRows> cells;
  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = screen.cells()[i];
    cells[i] = static_cast<uint16_t>(c.character | c.attribute << 8);
  }
  terminal_.draw(cells.data(), screen.cursorColumn, screen.cursorRow, screen.insertCursor);
}

}  // namespace norva::setup
