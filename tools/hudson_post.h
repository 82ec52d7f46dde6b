// Post's writer of the Hudson base: one message straight into the real
// files (no temporary twins) under the base's lock. The text records go
// first, then the index, receiver index and header entries at the same
// position, then the line of NETMAIL.DAT or ECHOMAIL.DAT, and last
// MSGINFO.DAT: a message is counted only when all of it is there. A post
// that was killed part way leaves index entries or a header that the next
// post finds (the three header files of unequal length, or a last header
// beyond MSGINFO's highest number) and settles before it writes.
#pragma once

#include <cstdint>

#include "common/message_record.h"
#include "msgbase/hudson_base.h"

namespace norva {

inline constexpr char kHudsonSettledFormat[] =
    "Completed message #%u in board %u that an interrupted post left uncounted";
inline constexpr char kHudsonTrimmedFormat[] =
    "Removed the index entries of a message that an interrupted post left without a header "
    "(%s)";
inline constexpr char kHudsonListFailedFormat[] = "Can't write %s: %s";

// Appends the record (its text as it is) to board. netmailBoard: the
// header carries the netmail fields and the message goes into NETMAIL.DAT.
// Returns the new message number. Failures are logged and end the program
// (errorlevel 1) with the base as it was before: "Can't open message base
// files for output", "Highest allowed message number has been reached",
// "Can't open file MsgInfo.DAT for output", a failed write.
uint32_t writeHudsonPost(HudsonState& hudson, const MessageRecord& record, uint16_t board,
                         bool netmailBoard);

}  // namespace norva
