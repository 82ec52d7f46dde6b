// Asking for the name of a file to read or to write (the listings and the
// importers): a window with a 64-character input that refuses the DOS
// devices, and for output files the suite's own files and, unless the user
// agrees, an existing file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "setup/toolkit.h"

namespace norva::setup {

inline constexpr char kConsoleDeviceText[] = "Can't read from or write to the console";
inline constexpr char kClockDeviceText[] = "Can't read from ot write to the clock device";
inline constexpr char kSystemFileText[] = "Can't write to Norva system files";
inline constexpr char kOverwriteText[] = "File already exists. Overwrite ?";

enum class FileUse { kInput, kOutput };

// The name typed, or nullopt for Esc or an empty name. A refused name is
// reported and the input goes on.
std::optional<std::string> askFileName(Toolkit& tk, std::string_view title, FileUse use);

// Why a name cannot be used; empty when it can (existing files aside).
std::string refusedFileName(std::string_view name, FileUse use);

}  // namespace norva::setup
