// The pack manager: the netmail routing lines of Norva.PCK in a list
// window, each line checked against the routing grammar when it is left.
// The file is written whole on leaving with a save, never before.
#pragma once

#include <string_view>

#include "common/config.h"
#include "setup/setup_state.h"
#include "setup/toolkit.h"

namespace norva::setup {

inline constexpr char kMissingNodeText[] = "Missing node in pack string. Edit ?";
inline constexpr char kBadNodeText[] = "Bad node in pack string. Edit ?";
inline constexpr char kMissingViaText[] = "Missing VIA node. Edit ?";
inline constexpr char kBadViaText[] = "Bad VIA node. Edit ?";
inline constexpr char kViaLocalText[] = "VIA node is local AKA. Edit ?";
inline constexpr char kIllegalSwitchText[] = "Illegal switch. Edit ?";
inline constexpr char kSavePackText[] = "Save changes in pack manager ?";

// The question of the first check a routing line (upper-cased) fails, or
// nullptr when it passes.
const char* packStringProblem(std::string_view line, const Config& config);

// Runs the pack manager on the system directory of state. Returns true
// when Norva.PCK was written.
bool packManager(Toolkit& tk, SetupState& state);

}  // namespace norva::setup
