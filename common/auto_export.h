// AutoExport: the files that other programs of the system read, written
// from NORVA.AR and the configuration each time the setup program ends and
// after AddNew with "/A": AREAS.BBS, the GoldED areas file AREAS.GLD, the
// mailer's folder file (FOLDER.FD, or IMFOLDER.CFG for InterMail) and
// QuickBBS's MSGCFG.DAT. Each is written only when its directory setting
// is filled in, and replaced whole in one rename.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "platform/clock.h"

namespace norva {

inline constexpr char kAutoExportNoAreaFileText[] = "Could not open Area File for AutoExport";

// Writes the files; returns the failures, each a text of its own ("Can't
// open Areas.BBS for output", ...); the other files are written all the
// same. When the area file cannot be read nothing is written and the one
// failure is kAutoExportNoAreaFileText.
std::vector<std::string> autoExport(const Config& config, const std::string& systemDir,
                                    const platform::LocalTime& now);

// The groups file of jamnntpd (the NNTP server for JAM bases): one line
// "<tag> <access group> <aka> <JAM base>" per active JAM area, a local
// area's tag with '$' in front (jamnntpd then posts without origin and
// tearline); the access group is the area's group letter, the AKA its
// origin address. An area whose tag or base path holds a blank (which the
// file cannot carry) is left out and named in skipped.
std::string jamnntpdGroupsText(const Config& config, std::span<const AreaRecord> areas,
                               std::vector<std::string>& skipped);

}  // namespace norva
