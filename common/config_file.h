// NORVA.CFG on disk: the strict load of the mail processor and the tools
// program, the converting load and the save of the setup program with the
// old 8192-byte copy for "Norva 1.02 cfg", the area defaults that go with
// it, and the write-back of the run-time part at the end of a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/le.h"
#include "platform/names.h"

namespace norva {

inline constexpr char kConfigFileName[] = "NORVA.CFG";

// Texts of the setup program about saving.
inline constexpr char kCantWriteConfigText[] = "Can't write to Norva.Cfg";
inline constexpr char kCantWriteAreaDefaultsText[] = "Can't write to Norva.ARD";
inline constexpr char kConfigRevisionText[] =
    "NORVA.CFG was not created by Halden version 0.90/0.92/0.94/0.96";

enum class ConfigLoadResult { Ok, ReadError, RevisionError };

// Mail processor and tools program: reads exactly 18432 bytes of path.
// Ok: config holds the record with the load clamps applied (in memory only).
// RevisionError: config holds the record as stored, so that the caller can
// show its revision bytes (versionMajor, versionMinor). ReadError (missing,
// short, unreadable, or the close failed): config is unchanged.
[[nodiscard]] ConfigLoadResult loadConfigStrict(const std::string& path, Config& config);

struct SetupConfig {
  Config config{};
  bool changed = false;     // the record differs from the file: ask to save
  bool revisionOk = false;  // false: the setup program shows kConfigRevisionText and ends
};

// Setup program: reads up to 18432 bytes of path; a missing or empty file
// gives a new configuration, and a file of at most 8192 bytes (a new one
// too) is converted from the old layout. Applies the setup clamps and
// raises revision 0.92/0.93 to 0.94.
SetupConfig loadConfigForSetup(const std::string& path);

// The area defaults (record 0 of NORVA.ARD); without one, a zeroed record
// with "Security". A NORVA.ARD whose contents the system-file module refuses
// is deleted so that the next save makes it anew; one that could not be
// opened at all (held by another program, no permission) is left alone.
AreaRecord loadAreaDefaults(const std::string& systemDir, uint16_t maxExports,
                            bool allowConversion);

// Setup program, after "Save changes ?": writes NORVA.CFG, the old-layout
// copy into oldCfgPath and the area defaults. Returns the texts to show, in
// order; empty when everything was saved.
std::vector<std::string> saveConfig(const std::string& systemDir, const Config& config,
                                    const AreaRecord& areaDefaults);

// Mail processor at the end of a run: writes msgIdSerial (4 bytes at 36)
// and the uplink table (2048 bytes at 7168) into the existing file, and
// nothing else. False on any failure; the caller logs "Can't write Norva.CFG".
[[nodiscard]] bool writeBackRunTimePart(const std::string& path, const Config& config);

// Tools program at the end of a command that handed out MSGID serials:
// writes msgIdSerial (4 bytes at 36) into the existing file and nothing
// else, so that the next run of any program of the suite continues after
// it. False on any failure.
[[nodiscard]] bool writeBackSerial(const std::string& path, const Config& config);

// A stored directory or file setting as a host path ('\' taken as '/').
template <size_t N>
std::string configPath(const char (&field)[N]) {
  return platform::hostPath(fieldText(field));
}

}  // namespace norva
