// Operations on the node file NORVA.NOD as a whole that the setup program
// needs besides the system-file module: reading the headerless node file of
// the first versions (128-byte records from offset 0) and the old-version
// copy for "Norva 1.02 cfg" (96-byte records).
#pragma once

#include <span>
#include <vector>

#include "common/node_record.h"
#include "common/old_version_copy.h"
#include "common/system_file.h"

namespace norva {

enum class HeaderlessNodeResult {
  Read,           // nodes holds the converted records (possibly none)
  CannotOpen,     // the file cannot be opened: no nodes
  NotHeaderless,  // the file begins with "Norva": it has a header; no nodes
  TooMany,        // more than kMaxNodes records ("Too many nodes in file"): no nodes
};

// Reads NORVA.NOD of the system directory (run().systemDir) as a headerless
// node file when openSystemFile(1) has failed on it. The file is not
// changed; the caller's save replaces it. A file with a system-file header
// is never read this way, so a node file that failed to open for another
// reason (more than 340 records, a damaged header) is not replaced by
// garbage.
HeaderlessNodeResult readHeaderlessNodeFile(std::vector<NodeRecord>& nodes);

// Writes oldCfgPath + "NORVA.NOD": header as the node file was opened, with
// the old text, revision and record size and with recordCount the number of
// nodes written, then the first 96 bytes of each record (useAka above 15
// becomes 0).
OldCopyResult writeOldNodeCopy(const SystemFileHeader& current, std::span<const NodeRecord> nodes);

}  // namespace norva
