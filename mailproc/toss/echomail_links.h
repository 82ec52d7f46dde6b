// The echomail decisions of the toss: whether the sender of a message may
// write into the area, which export entry counts what it sent, the lines
// of a bad message and the text a JAM base stores. Where the message is
// forwarded is mailproc/forward's.
#pragma once

#include <string>

#include "common/address.h"
#include "common/message_record.h"
#include "mailproc/forward/forward_set.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {

struct MailSession;

// The result of the write check of an echomail sender.
struct SenderCheck {
  enum Kind { kAllowed, kNotConnected, kNoWriteAccess };
  Kind kind = kAllowed;
  int sendEntry = -1;  // the first entry that may send (value 1 or 2) from the origin, or -1
};

// The write check of a message for area from origin: not connected when no
// entry of the origin may send and the area has "Security"; no write access
// when the sending node's write level is below the area's.
SenderCheck checkSender(MailSession& session, int area, const NodeAddress& origin);

// The first export entry linked to area (any value) of origin, or -1.
int findSenderEntry(MailSession& session, int area, const NodeAddress& origin);

// The kludge line of a security violation (with its byte 1 and CR).
std::string securityViolationKludge(MailSession& session, const SenderCheck& check,
                                    const NodeAddress& origin);

// The lines of a bad message that tell where its packet came from and went:
// after the first line, "SRC" and then "DEST" (kludge lines).
void insertBadMessageKludges(MessageRecord& message, const NodeAddress& packetOrigin,
                             const NodeAddress& packetDestination);

}  // namespace norva
