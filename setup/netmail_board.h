// The area window on the netmail board of an own address (the board and
// its settings in NORVA.CFG, mirrored into an area record for the time of
// the edit) and on the area defaults.
#pragma once

#include "setup/setup_state.h"
#include "setup/toolkit.h"

namespace norva::setup {

// Edits the netmail board of own address aka (0..31) in state.config.
// Returns true when a setting changed.
bool editNetmailBoard(Toolkit& tk, SetupState& state, int aka);

// Edits the area defaults in state.areaDefaults. Returns true when a
// setting changed.
bool editAreaDefaults(Toolkit& tk, SetupState& state);

}  // namespace norva::setup
