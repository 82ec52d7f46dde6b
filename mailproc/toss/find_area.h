// The area lookup of the toss: which echomail area a message belongs to,
// by the tag of its AREA line (or a former tag of an area, which rewrites
// the AREA line), and the record of unknown tags in the table of new areas.
#pragma once

#include <vector>

#include "common/address.h"
#include "common/bad_echo_file.h"
#include "common/message_record.h"

namespace norva {

struct MailSession;

inline constexpr int kAreaNetmail = -1;  // the text has no AREA line
inline constexpr int kAreaBad = -4;      // empty tag, unknown, local or inactive area

// The index of the message's area (a known, active, non-local area) in the
// area table, kAreaNetmail or kAreaBad. A byte 1 in front of the AREA line
// is removed from the text. An unknown tag is appended to newAreas (the
// Norva.BDE table) with origin and aka, unless the table is full or holds
// the tag already. Prints what it found out about a bad area.
int findMessageArea(MailSession& session, MessageRecord& record, const NodeAddress& origin, int aka,
                    std::vector<BadEchoRecord>& newAreas);

}  // namespace norva
