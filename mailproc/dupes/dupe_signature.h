// The duplicate signature of a message: a 32-bit value that stands for the
// message in one area. It is one 64-bit hash (FNV-1a with the MurmurHash3
// finaliser) over the area tag's CRC, the MSGID address (or the origin
// line's address) and the MSGID serial (or the rest of the MSGID, or the
// names, subject and date), each field closed by its length, folded to
// the 32 bits that NORVA.DUP stores. Distinct messages share a signature
// only by the chance of a 32-bit hash; a second, independent hash over the
// same inputs (the check, kept in NORVA.DUX) rules that chance out.
#pragma once

#include <cstdint>

#include "common/message_record.h"

namespace norva {

// The signature of message in the area whose tag has the CRC areaTagCrc;
// never 0 (an empty slot of the table). With ignoreMsgid (the mail option
// "Ignore MSGID") the MSGID line is not looked at. Allocates nothing.
uint32_t messageSignature(const MessageRecord& message, uint32_t areaTagCrc, bool ignoreMsgid);

// The signature and the check of a message, from one pass over its inputs.
// The check is a 32-bit value of a hash independent of the signature's;
// never 0 (no check).
struct DupeKey {
  uint32_t signature = 0;
  uint32_t check = 0;
};
DupeKey messageDupeKey(const MessageRecord& message, uint32_t areaTagCrc, bool ignoreMsgid);

// The 32 bits of a 64-bit hash that a signature keeps: the two halves
// XORed, and 0 replaced by a fixed non-zero value.
uint32_t foldSignature(uint64_t hash);
// The same for the check.
uint32_t foldCheck(uint64_t hash);

}  // namespace norva
