// What forwarding takes from the tables to rebuild SEEN-BY and PATH lines
// for an area: the area's AKAs and options, and one SeenByLink per system
// linked to it.
#pragma once

#include <cstdint>
#include <vector>

#include "common/seenby_path.h"

namespace norva {

struct MailTables;

// The area's origin AKA, SEEN-BY AKAs, "Use SeenBy" and the configuration's
// "No point in PATH".
SeenByArea seenByArea(const MailTables& tables, int area);

// Every export entry linked to area (either direction), in entry order,
// except skipEntry (the system the message came from; -1 for none):
// links[i] describes entry entries[i]. Both vectors are cleared first and
// keep their storage.
void collectSeenByLinks(const MailTables& tables, int area, int skipEntry,
                        std::vector<SeenByLink>& links, std::vector<uint16_t>& entries);

}  // namespace norva
