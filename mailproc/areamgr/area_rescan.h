// The AreaMgr rescan: an area's newest messages sent to one node by the
// area's store, with a report line for the AreaMgr's answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/message_record.h"
#include "common/node_record.h"
#include "msgbase/jam_scan.h"

namespace norva {

struct HudsonState;
struct MailSession;
struct MailTables;

inline constexpr char kCantRescanPassThroughFormat[] = "Can't rescan pass-through area %s";
inline constexpr char kRescannedFormat[] = "Rescanned %u messages in area %s";

// Receives each report line, ended by CR, for both AreaMgr reply files.
using RescanReply = std::function<void(std::string_view line)>;

// Sends the newest messages (at most count) of the area whose tag equals
// tag exactly to node through writer, each with "AREA:<tag>" and a
// RESCANNED kludge in front of its text. Returns the number of messages
// sent, or -1 when no area has the tag. The report line is logged to the
// AreaMgr log and given to reply.
int rescanArea(MailSession& session, std::string_view tag, uint32_t count,
               const NodeRecord& node, MessageRecord& message, JamRescanWriter& writer,
               const RescanReply& reply);

}  // namespace norva
