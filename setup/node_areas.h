// A node's areas (F8 of the node manager): the areas of NORVA.AR whose
// export lists hold the node, and those of its groups that do not, in two
// lists; entries moved between them connect or disconnect the node, and
// NORVA.AR is written whole, at once, when anything changed.
#pragma once

#include "common/node_record.h"
#include "setup/setup_state.h"
#include "setup/toolkit.h"

namespace norva::setup {

// Returns true when NORVA.AR was changed.
bool editNodeAreas(Toolkit& tk, const SetupState& state, const NodeRecord& node);

}  // namespace norva::setup
