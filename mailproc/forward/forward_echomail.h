// Forwarding one echomail message to the systems linked to its area: the
// forward set (every link but the sender), the SEEN-BY and PATH lines
// rebuilt for the systems it goes to (a system already in SEEN-BY of an
// area with "Use SeenBy" leaves the set), the packets written (with tiny
// SEEN-BYs where the area or the node asks for them) and, for a message of
// this system, its duplicate signature. The toss, the scan and the Hudson
// rescan build their lines here.
#pragma once

#include "common/address.h"
#include "common/message_record.h"
#include "common/seenby_path.h"

namespace norva {

struct AreaEntry;
struct MailSession;
struct MailTables;

enum class ForwardKind {
  // A message from another system (the toss): when the forward set is
  // empty its SEEN-BY lines are settled for the base
  // (settleUnforwardedSeenBy) and no lines are built.
  kReceived,
  // A message written on this system (the scan): its lines are built even
  // when nobody gets it, and its signature is recorded in the duplicate
  // base, so that a copy that comes back is a duplicate.
  kLocal,
};

enum class ForwardResult {
  kWritten,  // the packets of the systems left in the forward set are written
  kNobody,   // the forward set is empty (at the start or after "Use SeenBy")
  kFailed,   // a packet could not be written
};

// Forwards message of area (an index of the area table) from origin (the
// sender's address; {} for a message of this system) as kind says. The
// caller decides what a failure means (the toss's fatal error state, the
// scan's failed export).
[[nodiscard]] ForwardResult forwardEchomail(MailSession& session, MessageRecord& message, int area,
                                            const NodeAddress& origin, ForwardKind kind);

// The SEEN-BY lines of a message forwarded to nobody: kept with "Imp.
// SeenBy" (as kludge lines in an area without a JAM base), else deleted.
void settleUnforwardedSeenBy(MessageRecord& message, const AreaEntry& area);

// The SEEN-BY and PATH lines of a message of area as it goes to node alone
// (a rescan), appended to its text; the message's line buffers are left
// empty. lists are the work lists of the rebuild.
void appendControlLinesFor(ControlLists& lists, const MailTables& tables, MessageRecord& message,
                           int area, const NodeAddress& node);

}  // namespace norva
