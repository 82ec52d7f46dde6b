// Opening files in the mail processor. A run may write to many more nodes
// than it can keep files open: when the handle table is full, the open
// outbound packet with the fewest messages of this run is closed and the
// open is tried again.
#pragma once

#include <string_view>

#include "mailproc/outbound/outbound_state.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/file.h"

namespace norva {

inline constexpr char kNotEnoughHandlesText[] = "ERROR: Not enough file handles available";
inline constexpr char kFileOpenErrorFormat[] = "Error opening %s: %s";

// Opens path like platform::File::open. When the handle table is full,
// outbound packets are closed one by one (closeLeastUsedPacket) until the
// open succeeds; with no packet left to close, "ERROR: Not enough file
// handles available" is logged. Any other failure is logged as "Error
// opening %s: %s" under "File open errors" when the log mask has that
// category or "DEBUG: log all", unless silent is set. On failure the File
// is closed and *error (when given) says why.
platform::File openFile(OutboundWriterState& writer, const MailTables& tables,
                        std::string_view path, platform::OpenMode mode,
                        platform::FileError* error = nullptr, bool silent = false);

}  // namespace norva
