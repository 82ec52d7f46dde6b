// The node table of the mail processor: the records of NORVA.NOD (at most
// 1024, in file order) and the default record that stands for every
// address not in the file ("Type 2+", "Active", the default compression).
#pragma once

#include <cstdint>
#include <string>

#include "common/address.h"
#include "common/node_record.h"
#include "common/system_file.h"

namespace norva {

struct MailTables;

inline constexpr char kBadNodeFileText[] = "Bad or missing NORVA.NOD";
inline constexpr char kNoMemoryText[] = "Not enough memory available";

// Opens a system file for a working command of the mail processor, which
// never makes one: a missing file fails the open as a damaged one does (an
// empty one is damaged already). A failure is logged with the file and the
// fact; the caller adds its own "Bad or missing" line.
[[nodiscard]] bool openMailSystemFile(SystemFile& file, int index, const std::string& systemDir,
                                      uint16_t maxExports);

// Reads NORVA.NOD into tables. A file that does not open or cannot be
// read ends the program with "Bad or missing NORVA.NOD" and errorlevel 2.
void loadNodeTable(MailTables& tables);

// The first node whose address equals address in all four parts; when
// address has zone 0, only net, node and point are compared. The default
// record when no node matches.
const NodeRecord& findNode(const MailTables& tables, const NodeAddress& address);
// The same record, to change run-time fields (dates) in the table.
NodeRecord& findNodeForUpdate(MailTables& tables, const NodeAddress& address);

// True for the default record that findNode returns for unknown nodes.
bool isDefaultNode(const MailTables& tables, const NodeRecord& node);

}  // namespace norva
