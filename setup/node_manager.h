// The node manager: the nodes of NORVA.NOD one at a time in the node
// window, with movement, search, the pick list, edit, insert, copy,
// delete, the global change and a node's areas. The list is kept sorted
// by address and written whole in one rename on leaving with a save.
// Deleting a node and changing a node's areas write NORVA.AR at once,
// whole, whatever the answer to the save question later.
#pragma once

#include <string>
#include <string_view>

#include "common/address.h"
#include "setup/setup_state.h"
#include "setup/toolkit.h"

namespace norva::setup {

inline constexpr char kDeleteNodeText[] =
    "Delete this entry (also in export lists in the AreaMgr) ?";
inline constexpr char kSaveNodesText[] = "Save changes in node setup ?";
inline constexpr char kNodeNotFoundText[] = "Node was not found";
inline constexpr char kNoPathNoArchiverText[] =
    "Either PKT path or Archiver has to be specified. Discard changes ?";
inline constexpr char kNodeUndefinedChangesText[] = "Node number is not defined. Discard changes ?";
inline constexpr char kNodeInListChangesText[] = "Node is already in list. Discard changes ?";
inline constexpr char kNodeUndefinedRecordText[] =
    "Node number is not defined. Discard current record ?";
inline constexpr char kNodeInListRecordText[] = "Node is already in list. Discard current record ?";
inline constexpr char kNodeMaskHelpText[] = "Allowed wildcards are * (at the end only) and ?";
inline constexpr char kIllegalNodeMaskText[] = "Illegal node number mask";

// Whether a global-change mask is well formed: digits, '?', ':', '/', '.'
// and '*' as its last character only.
bool validNodeMask(std::string_view mask);
// Whether an address text matches a mask: '?' any one character, '*' the
// rest of the text; otherwise both end together.
bool nodeMaskMatches(std::string_view mask, std::string_view text);
// Address order of the node file: zone, net, node, point.
bool addressLess(const NodeAddress& a, const NodeAddress& b);

// Runs the node manager on state (its system directory and configuration).
// Returns true when NORVA.NOD was written.
bool nodeManager(Toolkit& tk, SetupState& state);

}  // namespace norva::setup
