// The area manager: the areas of NORVA.AR one at a time in the area
// window, with movement, speed search, the group filter, the pick list,
// edit, insert, copy, delete and the global change. NORVA.AR is read whole
// at the start and, when anything changed, written whole in one rename on
// leaving; JAM base files offered for deletion go after that, and only
// when no area uses the base any more.
#pragma once

#include <string>

#include "setup/setup_state.h"
#include "setup/toolkit.h"

namespace norva::setup {

inline constexpr char kEmptyListText[] = "**** Empty ****";
inline constexpr char kNoAreasInGroupFormat[] = "No areas found in group %c.";
inline constexpr char kDeleteEntryText[] = "Delete this entry ?";
inline constexpr char kDeleteJamFilesText[] = "Delete JAM files of this area ?";
inline constexpr char kEmptyNameDiscardChangesText[] =
    "Area name field is empty. Discard changes ?";
inline constexpr char kNameInUseDiscardChangesText[] =
    "Area name is already in use. Discard changes ?";
inline constexpr char kAddAreaText[] = "Add this area?";
inline constexpr char kEmptyNameDiscardRecordText[] =
    "Area name field is empty. Discard current record ?";
inline constexpr char kInvalidJamNameText[] = "Invalid JAM base name. Discard current record ?";
inline constexpr char kNameInUseDiscardRecordText[] =
    "Area name is already in use. Discard current record ?";
inline constexpr char kSendUplinkRequestFormat[] = "Send uplink request to node %s?";
inline constexpr char kGlobalChangedFormat[] = "%u of %u selected records changed";

// Runs the area manager on state (its system directory, configuration and
// area defaults). Starts with Insert when new areas are pending
// (state.newAreaCount). Returns true when NORVA.AR was written.
bool areaManager(Toolkit& tk, SetupState& state);

}  // namespace norva::setup
