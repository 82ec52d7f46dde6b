// The one-line field editor: the text in the edit colours followed by
// filler characters, overwrite or insert mode, the character rules of each
// field kind, and the checks that run when the field is left with Enter,
// Up or Down.
#pragma once

#include <string>

#include "setup/toolkit.h"

namespace norva::setup {

// Texts of the checks.
inline constexpr char kPathNotFoundText[] = "Path not found. Create ?";
inline constexpr char kCantCreateDirText[] = "Can't create subdirectory. Edit path ?";
inline constexpr char kMissingFileNameText[] = "Missing filename. Edit filename ?";
inline constexpr char kExtensionText[] = "File name may not contain an extension. Edit filename ?";
inline constexpr char kLongNameText[] = "File name longer than 8 characters. Edit filename ?";
inline constexpr char kFileNotFoundText[] = "File not found";
inline constexpr char kBadEmailText[] = "Illegal e-mail address. Edit ?";

inline constexpr uint8_t kFillerCharacter = 0xB0;

// What a file-name field asks of its text.
struct FileNameRules {
  bool required = false;
  bool extensionAllowed = true;
};

// Whether a typed character code (1..255) may go into a field of the kind
// word (with its flags).
bool acceptsCharacter(uint16_t kindWord, int code, bool longFileNames, bool controlCodes);

// Edits text in place in a field of width cells at (column, row); the text
// never grows beyond width. The first character typed replaces the text
// unless keepText is set. Returns the key that ended the edit: Enter, Up or
// Down (the text trimmed and checked), or Esc (the text as it was).
int editLine(Toolkit& tk, std::string& text, int width, int column, int row, uint16_t kindWord,
             const FileNameRules& rules = {}, bool keepText = false);

// The directory check's own part: the text with the separator it lacks
// ('/' unless the text is written with '\').
std::string withDirectorySeparator(std::string text);
bool isValidEmailAddress(std::string_view text);

}  // namespace norva::setup
