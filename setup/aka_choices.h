// The names the choice lists of the editors give the own addresses: the
// address, or "Main (not defined)" / "AKA nn (not defined)" for an empty
// entry.
#pragma once

#include <string>

#include "common/config.h"

namespace norva::setup {

std::string akaChoiceName(const Config& config, int aka);

}  // namespace norva::setup
