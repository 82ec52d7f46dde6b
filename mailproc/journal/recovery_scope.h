// Where a recovery may touch files: every path of a journal entry must lead
// below one of the suite's directories (or be a JAM base of the area file),
// so that a journal restored from a backup, copied or written by hand
// reaches nothing else.
#pragma once

#include "mailproc/journal/journal_file.h"
#include "mailproc/journal/recovery.h"

namespace norva::recovery_detail {

enum class ScopeCheck { Apply, SetAside, Fail };

// Whether the entry may be applied; logs why not (SetAside: left as it is,
// Fail: a failed step).
ScopeCheck withinScope(const JournalEntry& entry, const RecoveryScope& scope);

}  // namespace norva::recovery_detail
