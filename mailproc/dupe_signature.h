// The duplicate signature of a message: a 32-bit value made of the area
// tag's CRC, a part from the MSGID address (or the origin line's address)
// and a part from the MSGID serial (or the names, subject and date).
#pragma once

#include <cstdint>

#include "common/message_record.h"

namespace norva {

// The signature of message in the area whose tag has the CRC areaTagCrc.
// With ignoreMsgid (the mail option "Ignore MSGID") the MSGID line is not
// looked at.
uint32_t messageSignature(const MessageRecord& message, uint32_t areaTagCrc, bool ignoreMsgid);

}  // namespace norva
