// The area lists in text form that AutoExport writes for other programs:
// AREAS.BBS (echomail programs) and AREAS.GLD (the GoldED message editor),
// built from the configuration and the area records. Lines end in CR LF.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/area_record.h"
#include "common/config.h"
#include "platform/clock.h"

namespace norva {

// The group letter of an area: 'A' plus the number of the lowest bit of
// its group set ('A' for none).
char areaGroupLetter(uint32_t group);

// The export list of an AREAS.BBS line: each address after a blank,
// shortened against the one before it (the first against 0:0/0): another
// zone gives the whole address, another net "net/node[.point]", another
// node "node[.point]", the same node ".point". Up to the first empty entry.
std::string shortenedExportList(std::span<const ExportLink> exports);

// "Wed Feb 14 10:11:12 2001".
std::string areasBbsDate(const platform::LocalTime& now);

// The whole AREAS.BBS: the main address and the SysOp, the "Created by"
// line with now, and one line per active area (JAM "!path tag", Hudson
// "board tag", with "Include PT" pass-through "P   tag"), the export list
// after every area that is not local.
std::string areasBbsText(const Config& config, std::span<const AreaRecord> areas,
                         const platform::LocalTime& now);

// The whole AREAS.GLD: the netmail directories, the personal mail, sent
// echomail and the duplicate, bad and recovery boards, each own address's
// netmail board (a board once, for its first address), then the active
// Hudson areas and the active JAM areas in file order.
std::string goldEdAreasText(const Config& config, std::span<const AreaRecord> areas);

// Whether own address aka's netmail board is written for it: it has one,
// and no address of a lower index has the same board.
bool netmailBoardWrittenFor(const Config& config, int aka);

}  // namespace norva
