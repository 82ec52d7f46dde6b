/*
 * Maps ncurses key codes and typed Unicode characters to the setup program's DOS key codes.
 * Extended keys become their scan code times 256, printable characters become their code-page-437
 * byte, and letters typed after Esc become Alt codes.
 */
#include "platform/curses_keys.h"

#include <ncursesw/curses.h>

#include "platform/terminal.h"

namespace norva::platform {

int dosKeyForFunctionKey(int code, const ModifiedKeyCodes& modified) {
  // Codes of 0 or below return here, before any comparison, so an unset -1 in ModifiedKeyCodes can
  // never match a key.
  if (code <= 0) return 0;
  // F1..F10 are consecutive in both numberings: KEY_F(3) gives 0x3B00 + 2 * 0x100 = 0x3D00.
  if (code >= KEY_F(1) && code <= KEY_F(10)) return 0x3B00 + (code - KEY_F(1)) * 0x100;
  // The Ctrl codes are found at run time for each terminal. They cannot be case labels, so they
  // are compared before the switch.
  if (code == modified.ctrlLeft) return 0x7300;
  if (code == modified.ctrlRight) return 0x7400;
  if (code == modified.ctrlEnd) return 0x7500;
  if (code == modified.ctrlPageUp) return 0x8400;
  if (code == modified.ctrlPageDown) return 0x7600;
  switch (code) {
    case KEY_UP:
      return 0x4800;
    case KEY_DOWN:
      return 0x5000;
    case KEY_LEFT:
      return 0x4B00;
    case KEY_RIGHT:
      return 0x4D00;
    case KEY_HOME:
    case KEY_A1:
      return 0x4700;
    case KEY_END:
    case KEY_C1:
      return 0x4F00;
    case KEY_PPAGE:
    case KEY_A3:
      return 0x4900;
    case KEY_NPAGE:
    case KEY_C3:
      return 0x5100;
    case KEY_IC:
      return 0x5200;
    case KEY_DC:
      return 0x5300;
    case KEY_BACKSPACE:
      return 8;
    case KEY_ENTER:
      return 13;
    default:
      return 0;
  }
}

int dosKeyForCharacter(uint32_t c) {
  if (c == '\n' || c == '\r') return 13;
  if (c == 127 || c == 8) return 8;
  if (c < 0x20) return static_cast<int>(c);
  // Other characters go through the code-page-437 table. One it lacks gives a negative result and
  // so has no code.
  int b = cp437ByteFor(c);
  return b < 0 ? 0 : b;
}

int dosAltKey(uint32_t c) {
  constexpr unsigned char kScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                       0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                       0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  // Lower-case letters are folded to upper case, so 'b' and 'B' both use table index 1.
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c < 'A' || c > 'Z') return 0;
  return kScan[c - 'A'] * 0x100;
}

}  // namespace norva::platform
