// Key codes of the setup program, as the DOS keyboard gives them: an ASCII
// key is its character code, an extended key its scan code times 256.
#pragma once

namespace norva::setup::key {

inline constexpr int kBackspace = 8;
inline constexpr int kTab = 9;
inline constexpr int kEnter = 13;
inline constexpr int kCtrlY = 25;
inline constexpr int kEsc = 27;

inline constexpr int kF1 = 0x3B00;
inline constexpr int kF7 = 0x4100;
inline constexpr int kF10 = 0x4400;
inline constexpr int kHome = 0x4700;
inline constexpr int kUp = 0x4800;
inline constexpr int kPgUp = 0x4900;
inline constexpr int kLeft = 0x4B00;
inline constexpr int kRight = 0x4D00;
inline constexpr int kEnd = 0x4F00;
inline constexpr int kDown = 0x5000;
inline constexpr int kPgDn = 0x5100;
inline constexpr int kIns = 0x5200;
inline constexpr int kDel = 0x5300;
inline constexpr int kCtrlLeft = 0x7300;
inline constexpr int kCtrlRight = 0x7400;
inline constexpr int kCtrlEnd = 0x7500;
inline constexpr int kCtrlPgDn = 0x7600;
inline constexpr int kCtrlPgUp = 0x8400;

// Alt with a letter: the scan code of the letter's key times 256.
inline constexpr int kAltA = 0x1E00;
inline constexpr int kAltB = 0x3000;
inline constexpr int kAltO = 0x1800;
inline constexpr int kAltT = 0x1400;
inline constexpr int kAltU = 0x1600;
inline constexpr int kAltZ = 0x2C00;

// F1..F10 by number (1..10).
constexpr int function(int n) { return kF1 + (n - 1) * 0x100; }

// The Alt key code of a letter 'A'..'Z' (either case); 0 for anything else.
constexpr int alt(char letter) {
  constexpr unsigned char kScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                       0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                       0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return 0;
  return kScan[letter - 'A'] * 0x100;
}

static_assert(alt('z') == kAltZ && alt('A') == kAltA && alt('b') == kAltB);

}  // namespace norva::setup::key
