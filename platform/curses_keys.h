// Keys of the terminal as the setup program's DOS key codes: an ASCII key
// is its code, an extended key its scan code times 256 (Up 0x4800, F1
// 0x3B00, Ctrl-Left 0x7300, Alt-Z 0x2C00, ...).
#pragma once

#include <cstdint>

namespace norva::platform {

// The codes that ncurses gives the Ctrl-modified keys of this terminal
// (found by name at start; -1 when the terminal has none).
struct ModifiedKeyCodes {
  int ctrlLeft = -1;
  int ctrlRight = -1;
  int ctrlEnd = -1;
  int ctrlPageUp = -1;
  int ctrlPageDown = -1;
};

// The DOS code of an ncurses function key (KEY_UP, KEY_F(1), ...); 0 when
// the key has none.
int dosKeyForFunctionKey(int code, const ModifiedKeyCodes& modified);
// The DOS code of a typed character (Unicode); 0 when it has none. Enter
// is 13, Backspace and Delete-left 8, the other control codes themselves.
int dosKeyForCharacter(uint32_t character);
// The Alt code of a letter that followed Esc; 0 when it is no letter.
int dosAltKey(uint32_t character);

}  // namespace norva::platform
