// The " Nodes " window of an area's export list: the linked systems with
// their marks ("r/o", "w/o", "lock"), moved through nine lines at a time;
// R, W and L set one mark (and clear the others), Ins adds a node at its
// sorted place, Del takes one out.
#pragma once

#include <functional>

#include "common/address.h"
#include "common/area_record.h"
#include "setup/toolkit.h"

namespace norva::setup {

inline constexpr char kNodeInListText[] = "Nodenumber is already in list";
inline constexpr char kDeleteNodeText[] = "Delete this node ?";
inline constexpr char kEmptyExportListText[] = "Empty";

// Edits the export list of area (at most maxExports links); the short
// address forms are relative to the area's origin AKA. inserted is called
// for every node added. Returns true when the list changed.
bool editExportList(Toolkit& tk, AreaRecord& area, int maxExports,
                    const std::function<void(const NodeAddress&)>& inserted = {});

}  // namespace norva::setup
