// The kinds of menu items and fields: the low 11 bits of an item's kind
// word, and the flags above them.
#pragma once

#include <cstdint>

namespace norva::setup::kind {

inline constexpr uint16_t kText = 1;           // codes 32..255
inline constexpr uint16_t kTextNoBlanks = 2;   // codes 33..254
inline constexpr uint16_t kTextNoLetters = 3;  // codes 32..255 without letters
inline constexpr uint16_t kTextNoWild = 4;     // codes 32..255 without letters and '*'
inline constexpr uint16_t kDirectory = 6;
inline constexpr uint16_t kFileName = 7;
inline constexpr uint16_t kNumber = 8;
inline constexpr uint16_t kNumberFrom1 = 9;
inline constexpr uint16_t kLongNumber = 10;
inline constexpr uint16_t kJamName = 11;
inline constexpr uint16_t kYesNo = 12;
inline constexpr uint16_t kChoice = 13;
inline constexpr uint16_t kFlagSet = 14;
inline constexpr uint16_t kAddress = 16;
inline constexpr uint16_t kSystemFile = 19;  // a file that must exist in the system directory
inline constexpr uint16_t kPackString = 20;  // codes 32..126
inline constexpr uint16_t kDate = 22;
inline constexpr uint16_t kAction = 24;
inline constexpr uint16_t kPicker = 25;
inline constexpr uint16_t kActionArgument = 26;
inline constexpr uint16_t kSubmenu = 32;
inline constexpr uint16_t kPick = 33;
inline constexpr uint16_t kEmail = 48;
inline constexpr uint16_t kList = 256;
// Not selectable rows.
inline constexpr uint16_t kSeparator = 0x8000;

inline constexpr uint16_t kMask = 0x07FF;
inline constexpr uint16_t kDimmed = 0x8000;        // drawn dimmed, skipped by the cursor
inline constexpr uint16_t kUpper = 0x4000;         // upper-cased while typed
inline constexpr uint16_t kLongNames = 0x1000;     // may hold long file names
inline constexpr uint16_t kControlCodes = 0x0800;  // control codes with "Control codes" on

constexpr uint16_t base(uint16_t kind) { return kind & kMask; }

}  // namespace norva::setup::kind
