// Duplicate detection of the mail processor: the run's signature table,
// loaded from NORVA.DUP in the system directory by Toss and Scan, checked
// and extended for every message, committed when an inbound packet is
// done, and saved at the end of the run without the uncommitted signatures.
// Beside NORVA.DUP, whose layout other programs and older runs read, the
// checks of the signatures are kept in NORVA.DUX (the same slots, a second
// and independent hash each): a message is a duplicate only when its
// signature and its check match. Everything is a no-op while the mail
// option "Dupe detection" is off.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/message_record.h"

namespace norva {

inline constexpr std::string_view kDupeFileName = "NORVA.DUP";
inline constexpr std::string_view kDupeCheckFileName = "NORVA.DUX";

// NORVA.DUP and NORVA.DUX in the system directory systemDir (ends with '/').
inline std::string dupeFilePath(std::string_view systemDir) {
  return std::string(systemDir) + std::string(kDupeFileName);
}
inline std::string dupeCheckFilePath(std::string_view systemDir) {
  return std::string(systemDir) + std::string(kDupeCheckFileName);
}
inline constexpr std::string_view kNoDupeMemoryText = "Can't allocate dupbuffer space";
inline constexpr std::string_view kDupeWriteErrorText = "Can't write to dupfile.\n";

class DupeTable;

// The run's duplicate table: made by loadDupeBase, released by saveDupeBase;
// table is empty while none is loaded (dupe detection off, or before the
// command loads it). The mail session owns one.
class DupeBase {
 public:
  DupeBase();
  ~DupeBase();
  DupeBase(const DupeBase&) = delete;
  DupeBase& operator=(const DupeBase&) = delete;

  std::unique_ptr<DupeTable> table;
};

// Makes the table and fills it from NORVA.DUP (a missing or unreadable file
// gives an empty table) and the checks from NORVA.DUX, for the slots it
// vouches for (DupeTable::decodeChecks; a missing or damaged file vouches
// for none: those slots match on the signature alone). When the table cannot be allocated, switches
// dupe detection off in memory, logs kNoDupeMemoryText and ends with errorlevel
// 2. Sets run().beforeExit so that an errorlevel exit saves the table.
void loadDupeBase(DupeBase& dupes);

// True when the message's signature in the area with tag CRC areaTagCrc is
// in the table; otherwise records it (uncommitted) and returns false. False
// when dupe detection is off or no table is loaded.
bool isDuplicate(DupeBase& dupes, const MessageRecord& message, uint32_t areaTagCrc);
// Records the message's signature (a message this system sends: the copy
// that comes back is a duplicate).
void recordSignature(DupeBase& dupes, const MessageRecord& message, uint32_t areaTagCrc);

// The signatures recorded so far become final for the next save. Called
// only when everything the messages produced is durable.
void commitDupes(DupeBase& dupes);

// Takes back the signatures recorded since the last commit.
void rollBackDupes(DupeBase& dupes);

// When a table is loaded: takes back the uncommitted signatures, rewrites
// NORVA.DUP and then NORVA.DUX whole (oldest first; temporary file, sync,
// rename) and releases the table. Returns false when either could not be
// written: it then prints kDupeWriteErrorText, logs the file and the
// reason, and that file stays as it was. True when both were written or
// there was nothing to save.
[[nodiscard]] bool saveDupeBase(DupeBase& dupes);

}  // namespace norva
