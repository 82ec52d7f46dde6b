// The rescan of a Hudson board: its newest messages sent to one node, each
// with the SEEN-BY and PATH lines of the area's links for that node.
#pragma once

#include <cstdint>

#include "common/message_record.h"
#include "common/node_record.h"
#include "msgbase/jam_scan.h"

namespace norva {

struct HudsonState;
struct MailTables;

// The board of area (an index of the area table), read
// through its own read-only handles of the ".DAT" files. Each message gets
// its SEEN-BY and PATH lines for the node at the end of its text. Returns
// the number of messages sent.
int hudsonRescanArea(const MailTables& tables, HudsonState& hudson, int area, uint32_t count, const NodeRecord& node,
                     MessageRecord& message, JamRescanWriter& writer);

}  // namespace norva
