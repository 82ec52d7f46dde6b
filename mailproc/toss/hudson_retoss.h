// The re-toss of the bad-message board (Toss with "/B"): each message whose
// area has become known is tossed into it and taken off the bad board. The
// toss itself (area lookup, security, duplicates, forwarding, storing) is
// the toss engine's, reached through BadBoardTosser.
#pragma once

#include <string_view>

#include "common/address.h"
#include "common/message_record.h"

namespace norva {

struct MailSession;

inline constexpr std::string_view kSrcKludge = "\x01NORVA SRC: ";
inline constexpr std::string_view kDestKludge = "\x01NORVA DEST: ";
inline constexpr std::string_view kSecurityViolationText = "Security violation for area ";
inline constexpr char kMovingHudsonFormat[] = "Moving message #%u to QuickBBS Gold area ";
inline constexpr char kMovingJamFormat[] = "Moving message #%u to JAM area ";
inline constexpr char kDeletingPassThroughFormat[] = "Deleting message #%u for pass through area ";

// What the toss engine does for one message of the bad board.
class BadBoardTosser {
 public:
  virtual ~BadBoardTosser() = default;
  // The area of the message's AREA line (the toss engine's findMessageArea,
  // which may rewrite that line): an index of the area table, or a negative
  // value when the area is still unknown, local or inactive. origin is the
  // packet's origin, aka the own AKA it was addressed to (-1: none).
  virtual int findMessageArea(MessageRecord& record, const NodeAddress& origin, int aka) = 0;
  // origin is in the area's node list with write access and a sufficient
  // security level.
  virtual bool mayWrite(int area, const NodeAddress& origin) = 0;
  // The message was seen in the area before (its signature is kept).
  virtual bool isDuplicate(const MessageRecord& record, int area) = 0;
  // Forwards the message to the area's other nodes and stores it in the
  // area's JAM base or Hudson board (a pass-through area only forwards),
  // counting it as the toss does. false after reporting a failure (and
  // setting the fatal error state): the walk stops.
  virtual bool forwardAndStore(MessageRecord& record, int area, const NodeAddress& origin) = 0;
  // Closes the outbound packets written for the message (their commit
  // point); false when that failed.
  virtual bool closePackets() = 0;
  // After the walk: closes the JAM base left open by the stores.
  virtual void closeJamBase() = 0;
};

// Walks MSGIDX.DAT of the base opened for direct use and re-tosses the
// messages of the bad board (badBoard). A message leaves the bad board only
// after its copies (area, duplicate board, packets) were written and
// committed.
void retossBadBoard(MailSession& session, MessageRecord& record, BadBoardTosser& tosser);

}  // namespace norva
