// Test fixtures for the area and node files: records built in one line and
// NORVA.AR, NORVA.ARD and NORVA.NOD written with a proper 50-byte header
// through the system-file module. Failures throw std::runtime_error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"

namespace norva::test {

// An active echomail area of group A with tag (as given, upper case is the
// caller's), origin AKA 0 and the links in the order given (flags 0). A
// board makes it a Hudson area, a jamPath a JAM area, neither pass-through.
AreaRecord makeArea(std::string_view tag, const std::vector<NodeAddress>& links = {},
                    uint16_t board = 0, std::string_view jamPath = "");

// An active node with access to group A, "Type 2+", the given archiver and
// SysOp name.
NodeRecord makeNode(const NodeAddress& address, uint8_t archiver = kArcZIP,
                    std::string_view sysOpName = "SysOp Name");

// Replace dir + "NORVA.AR" / "NORVA.ARD" / "NORVA.NOD" with a new file
// holding the records in the order given. maxExports sets the record size
// of the area files (512 + 10 x maxExports).
void writeAreaFile(const std::string& dir, int maxExports, const std::vector<AreaRecord>& areas);
void writeAreaDefaultsFile(const std::string& dir, int maxExports, const AreaRecord& defaults);
void writeNodeFile(const std::string& dir, const std::vector<NodeRecord>& nodes);

// Every record of the file, decoded (records as stored: not normalised).
std::vector<AreaRecord> readAreaFile(const std::string& dir, int maxExports);
std::vector<NodeRecord> readNodeFile(const std::string& dir);

}  // namespace norva::test
