// A MessageRecord as a JAM message: the names, subject and control lines
// that become subfields (and leave the text) when a message is stored, and
// the way they come back into the record when it is read.
#pragma once

#include <cstdint>
#include <span>

#include "common/message_record.h"
#include "msgbase/jam_format.h"

namespace norva {

// A control-line value taken into a subfield is at most this long.
inline constexpr size_t kJamKludgeValueMax = 1023;

// Fills the subfield area from the record in the order of the published
// JAM identifiers: sender (2), receiver (3), the first MSGID (4) and REPLY
// (5) lines, subject (6), the first PID line (7), every SEEN-BY line
// (2001), every PATH line (2002), every FLAGS line (2003), and every other
// line that begins with the byte 1 (2000). The lines taken are removed
// from message.text, also those whose subfield would make the area reach
// kJamSubfieldAreaLimit bytes (such a subfield is not written). Sets the
// header's subfield length and its MSGID and REPLY CRCs (kJamNoCrc when
// the line is missing).
void buildJamSubfields(MessageRecord& message, JamMessageHeader& header,
                       JamSubfieldWriter& subfields);
// The same result, reached by taking the lines out one at a time; used for
// texts with very many control lines.
void buildJamSubfieldsByLines(MessageRecord& message, JamMessageHeader& header,
                              JamSubfieldWriter& subfields);

// Puts the subfields of a stored message back into the record: addresses
// (0, 1), names and subject (2, 3, 6, cut to their fields), MSGID, REPLY,
// PID, FLAGS and other control lines inserted at the start of the text (so
// in reverse order, ahead of the body), SEEN-BY and PATH lines appended.
// Subfields of 1024 bytes or more, or reaching beyond the area, are passed
// over; a value is cut at a NUL byte.
void readJamSubfields(std::span<const uint8_t> area, MessageRecord& message);

// The JAM date of the record's date fields, and the reverse.
uint32_t jamDateOf(const MessageRecord& message);
void setMessageDate(MessageRecord& message, uint32_t jamTime);

}  // namespace norva
