// The board picker: the Hudson board numbers 1..500 in rows of 17, the
// numbers used elsewhere dimmed and not choosable, and "None" after them.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>

#include "setup/toolkit.h"

namespace norva::setup {

inline constexpr int kMaxBoard = 500;
inline constexpr char kBoardPickerHelp[] =
    "Select board number (None = Don't import messages into the message base)";

// used[n] for board n (1..500). Returns the board chosen (0 for None), or
// nullopt for Esc (unchanged).
std::optional<uint16_t> boardPicker(Toolkit& tk, uint16_t current,
                                    const std::bitset<kMaxBoard + 1>& used);

}  // namespace norva::setup
