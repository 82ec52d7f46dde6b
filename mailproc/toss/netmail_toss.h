// A netmail message of an inbound packet, tossed into the netmail
// directory: its attribute cut to the bits that travel, route points,
// the transit and local-secure marks, the SysOp's name, and the file
// attaches with wildcards that are stored read-only with "FLAGS LOK".
#pragma once

#include <cstdint>
#include <string_view>

#include "common/message_record.h"
#include "mailproc/toss/echomail_toss.h"

namespace norva {

struct MailSession;

// The attribute bits a netmail keeps: private, file attached, return
// receipt request, is return receipt, audit request.
inline constexpr uint16_t kNetmailKeptAttributes = 0x7011;

// Gives the message to the first "Route point" node that is a point of an
// own node with the message's zone, net and node and whose SysOp is the
// to-name: the destination point becomes the node's point and a TOPT line
// goes to the start of the text. True when a node was found.
bool routeToPoint(MailSession& session, MessageRecord& message);

// The write mode of a netmail for the netmail directory: a file attach in
// transit whose subject holds '*' or '?' gets "FLAGS LOK" at the start of
// its text and is stored read-only under its final name; every other
// message is a temporary file committed with its packet.
int netmailStoreMode(MessageRecord& message);

// Works out the zones and points of a netmail's origin and destination;
// returns the own AKA it is for, or -1.
int resolveNetmail(MessageRecord& message);

// Tosses a netmail message (the text has no AREA line) after
// resolveNetmail, which gave own: console text from "NETMAIL" on, the
// marks above, stored in the netmail directory. A message that cannot be
// stored sets the fatal error state 2.
void tossNetmail(MailSession& session, MessageRecord& message, const TossPacket& packet, int own);

}  // namespace norva
