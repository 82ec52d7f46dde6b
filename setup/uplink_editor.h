// The uplink editor: one of the 32 uplink entries of the configuration in
// a menu window, changed in memory; the configuration reaches NORVA.CFG
// when the setup program saves it on exit.
#pragma once

#include "setup/setup_state.h"
#include "setup/toolkit.h"

namespace norva::setup {

// Edits entry index (0..31) of state.config.uplinks. Returns true when it
// changed.
bool editUplink(Toolkit& tk, SetupState& state, int index);

}  // namespace norva::setup
