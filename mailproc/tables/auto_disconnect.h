// Automatic disconnection of pass-through areas that only an uplink still
// feeds: the area leaves NORVA.AR, the uplink's AreaFix gets "-TAG" lines
// and the SysOp a report, both as netmail in the netmail directory.
#pragma once

#include <cstdint>

#include "common/area_record.h"
#include "common/config.h"
#include "common/system_file.h"

namespace norva {

struct MailTables;

inline constexpr char kAutoDisconnectedComment[] = "AutoDisconnected";
inline constexpr char kDisconnectReportSubject[] = "Areas disconnected from uplink";
inline constexpr char kDisconnectTearLine[] = "--- NorvaX 1.60\r";

// With "Auto-disconnect" on: the index of the uplink that is the only link
// of an active, non-local pass-through area not disconnected before, or
// -1 when the area does not qualify.
int autoDisconnectUplink(const AreaRecord& area, const Config& config);

// Marks record n of the open area file as disconnected and writes it back:
// the option 0x0200, the comment "AutoDisconnected" and no first export
// link. The rest of the record stays as stored. False when it cannot be
// read or written.
[[nodiscard]] bool markAreaDisconnected(SystemFile& file, uint16_t n);

// For the areas of the table marked as disconnected in this run: one
// netmail per uplink to its AreaFix with a "-TAG" line per area, then the
// report to the SysOp; each area's "Area %s has been disconnected from %s"
// is logged. A text too long for one message is sent in several. Clears
// the marks and prints an empty line.
void sendDisconnectNetmails(MailTables& tables);

}  // namespace norva
