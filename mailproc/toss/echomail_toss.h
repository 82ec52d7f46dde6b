// One echomail or bad message of an inbound packet, tossed: checked for
// write access and duplicates, forwarded to the area's other links, stored
// in the area's JAM or Hudson base, or written to the bad or duplicate board.
#pragma once

#include <functional>

#include "common/address.h"
#include "common/message_record.h"

namespace norva {

struct MailSession;

// The inbound packet the messages come from.
struct TossPacket {
  NodeAddress origin;
  NodeAddress destination;
  int aka = 0;
  bool fromLocalDirectory = false;  // the "Local PKTs" directory
  bool noAreaMgr = false;           // switch /A: requests are not given to the robot
  // The AreaMgr robot: true when it handled the request. Empty: no robot
  // (every request is stored as netmail).
  std::function<bool(MessageRecord&)> areaMgr;
};

// Writes a bad message to the bad message board with the SRC and DEST
// kludges; printBad prints " Bad message" after the arrow first. Sets the
// fatal error state 17 when the board cannot be written.
void tossBadMessage(MailSession& session, MessageRecord& message, const TossPacket& packet,
                    bool printBad);

// Tosses an echomail message of area (an index from findMessageArea, 0 and
// up). Failures set the fatal error state: 3 forwarding, 16 Hudson, 18 the
// duplicate board, 32 JAM ("Can't write JAM message" logged).
void tossEchomail(MailSession& session, MessageRecord& message, int area, const TossPacket& packet);

// The accepted echomail's way on: counted in the area, forwarded to the
// area's links but the sender (origin) and stored in the area's JAM base
// or Hudson board. false after a failure set the fatal error state.
[[nodiscard]] bool forwardAndStoreEchomail(MailSession& session, MessageRecord& message, int area,
                                           const NodeAddress& origin);

}  // namespace norva
