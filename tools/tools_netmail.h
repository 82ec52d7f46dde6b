// The *.MSG writer of the tools program (Post to "#netdir", Notify's
// reports): the origin chosen for the destination, fakenet form toward a
// Stone Age point of this system, the kludges of a posted message with
// INTL, and the attribute and FLAGS line of an attach status.
#pragma once

#include <cstdint>

#include "common/message_record.h"

namespace norva {

// The kludges of a message written by the tools program, each put at the
// start of the text: PID, MSGID with the record's origin and the next
// serial; for netmail also TOPT, FMPT and INTL.
void addPostKludges(MessageRecord& record, bool netmail);

// No attach status: the attribute stays as the caller built it.
inline constexpr int kNoAttachStatus = -1;

// Writes the record as the next *.MSG of the netmail directory. aka: the
// AKA index (0..31) preferred for the origin, -1 for the automatic choice.
// attachStatus: a node's "Attach status" (0..5), or kNoAttachStatus.
// Returns the file's number, or -1 after "Can't open output file." or
// "Can't write to output file." on the console.
int64_t writeToolsNetmail(MessageRecord& record, int aka, const NodeAddress& destination,
                          uint8_t capability, int attachStatus);

}  // namespace norva
