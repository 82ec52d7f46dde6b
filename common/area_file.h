// Operations on the area file NORVA.AR as a whole that the setup program
// needs besides the system-file module: the conversion of the headerless
// area file of the first versions (768-byte records from offset 0) and the
// old-version copy for "Norva 1.02 cfg" (830-byte records).
#pragma once

#include "common/old_version_copy.h"
#include "common/system_file.h"

namespace norva {

// The name the headerless file is kept under once converted.
inline constexpr char kHeaderlessAreaBackupName[] = "NORVA.$$$";

// Converts NORVA.AR of the system directory (run().systemDir) when
// files.openSystemFile(2) has failed on it: NORVA.AR becomes NORVA.$$$, a
// new NORVA.AR is created through files with one record per 768-byte record
// (at most 8000; a short last record ends the list), and NORVA.ARD is
// deleted. Returns the number of areas converted, with index 2 left open as
// openSystemFile leaves it. Returns -1 ("Can't convert old Areas file") with
// every file as it was when NORVA.AR cannot be read, begins with the
// system-file header's product word "Norva" (a file with a header is never
// taken for a headerless one), or the new file cannot be made or written.
[[nodiscard]] int convertHeaderlessAreaFile(SystemFiles& files);

// Writes oldCfgPath + "NORVA.AR" from NORVA.AR of the system directory,
// which must not be open: the current header with the old text, revision
// and record size, then one 830-byte record per area. The record size
// follows run().config.maxExports as in every open of the area file.
OldCopyResult writeOldAreaCopy();

}  // namespace norva
