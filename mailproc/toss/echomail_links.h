// The echomail decisions of the toss: whether the sender of a message may
// write into the area, which export entry counts what it sent, and the
// systems the message is forwarded to (every linked system but the sender).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/address.h"
#include "common/message_record.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {

struct MailSession;

// The result of the write check of an echomail sender.
struct SenderCheck {
  enum Kind { kAllowed, kNotConnected, kNoWriteAccess };
  Kind kind = kAllowed;
  int sendEntry = -1;  // the first entry that may send (value 1 or 2) from the origin, or -1
};

// Two addresses are the same sender when net, node and point are equal (the
// zone is not compared: packets often carry a wrong one).
bool sameSender(const NodeAddress& a, const NodeAddress& b);

// The write check of a message for area from origin: not connected when no
// entry of the origin may send and the area has "Security"; no write access
// when the sending node's write level is below the area's.
SenderCheck checkSender(MailSession& session, int area, const NodeAddress& origin);

// The first export entry linked to area (any value) of origin, or -1.
int findSenderEntry(MailSession& session, int area, const NodeAddress& origin);

// The kludge line of a security violation (with its byte 1 and CR).
std::string securityViolationKludge(MailSession& session, const SenderCheck& check,
                                    const NodeAddress& origin);

// The forward set of a message: the area's export map without the sender's
// entries and the number of receivers left.
struct ForwardSet {
  std::array<uint8_t, kExportMapSize> map{};
  int receivers = 0;
};
ForwardSet forwardSet(MailSession& session, int area, const NodeAddress& origin);

// Rebuilds SEEN-BY and PATH for the systems of the forward set; a system
// already in SEEN-BY ("Use SeenBy") leaves the set.
void rebuildControlLines(MailSession& session, MessageRecord& message, int area, ForwardSet& set);

// The lines of a bad message that tell where its packet came from and went:
// after the first line, "SRC" and then "DEST" (kludge lines).
void insertBadMessageKludges(MessageRecord& message, const NodeAddress& packetOrigin,
                             const NodeAddress& packetDestination);

// The SEEN-BY lines of a message forwarded to nobody: kept with "Imp.
// SeenBy" (as kludge lines in an area without a JAM base), else deleted.
void settleUnforwardedSeenBy(MessageRecord& message, const AreaEntry& area);

// The text of an echomail as a JAM base stores it: the rebuilt SEEN-BY
// lines ("Imp. SeenBy" only) and PATH lines appended, the AREA line
// deleted, and with removeReplyPrefix the subject's reply prefixes.
void prepareJamText(MessageRecord& message, const AreaEntry& area, bool removeReplyPrefix);

}  // namespace norva
