// BinkleyTerm-style flow files: "<node>.?lo" beside the node's bundles, one
// file to send per line. A line "#<path>" asks the mailer to truncate the
// file after sending it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"

namespace norva {

// The flow file of destination in dir (ending with '/'): a flow file of any
// letter that exists for it already (either case), else the name with the
// letter of outStatus ("0118000a.flo", "0118000a.hlo", ...).
std::string flowFilePath(std::string_view dir, const NodeAddress& destination, uint8_t outStatus);

enum FlowResult {
  kFlowAdded,          // "#<path>" was appended
  kFlowAlreadyListed,  // a line names the path already
  kFlowFailed,         // the file could not be opened, read or written
};

// Opens (creating) the flow file and looks for a line naming filePath
// (after an optional '#', '^', '~', '-', '!' or '@'); when there is none,
// appends "#<path>\r\n" (after a line end when the last line has none) and
// makes it durable.
[[nodiscard]] FlowResult addToFlowFile(std::string_view flowPath, std::string_view filePath);

}  // namespace norva
