// The AreaMgr robot's forwarding of requests for areas it does not carry:
// the new area record made from the area defaults, the name of its JAM
// base, the request netmail to the uplink and the notice to the SysOp.
// Everything here works in memory: it reads and writes no file and logs
// nothing; the caller writes the record and the messages and logs the
// returned lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"
#include "mailproc/areamgr/robot_netmail.h"

namespace norva {

inline constexpr std::string_view kForwardNoticeSubject = "Area(s) requested from uplink";
inline constexpr int kFirstHudsonBoard = 1;
inline constexpr int kLastHudsonBoard = 500;
// The most characters of a stored base path (the record's field holds a NUL).
inline constexpr size_t kMaxMsgBasePath = sizeof(AreaRecord::msgBasePath) - 1;

// The name of the JAM base of a new area: jamPath (the defaults' JAM path,
// '\' taken as '/') followed by the tag part. The tag came from another
// system: every character that could leave the directory or confuse a file
// name (path separators, control characters, bytes above 126, any of
// "*:<>?|) becomes '_', and a dot at the start of the part or after another
// dot becomes '_', so the part is never "..", never hidden and never holds a
// separator. Without long file names the part is cut to 8 characters and
// its dots are removed. The part is cut further so that the whole path fits
// the record's field. When taken (ignoring ASCII case) already holds that
// path, the part is cut to 6 characters and "`1" .. "`9" are appended, the
// first one not in taken wins. taken holds the base paths of the areas and
// the names (without extension) of the files that exist in the JAM
// directory. Empty when no name is free: all nine are taken, the part is
// empty (the path would end at the directory), or there is no room for it.
std::string newJamBaseName(std::string_view jamPath, std::string_view tag, bool longFileNames,
                           std::span<const std::string> taken);

// The first Hudson board from 1 to 500 that no area uses; 0 when none.
uint16_t firstFreeHudsonBoard(std::span<const AreaRecord> areas);

struct ForwardedArea {
  AreaRecord record;
  // Lines for the AreaMgr log (a message base that could not be given);
  // they never hold the uplink's AreaFix password.
  std::vector<std::string> log;
};

// The area record for a tag forwarded to uplink on behalf of node, made
// from the area defaults: areaName = the tag; comment = description, or
// "Requested from <uplink>" when it is empty; originAka = the uplink's;
// "Active" and "AreaFix" added; group = the lowest group both the uplink's
// and the node's groups contain (group A when they share none); export list
// = the node and the uplink in address order (nothing else of the defaults'
// list). The defaults' board chooses the message base: 1 = the first free
// Hudson board (see firstFreeHudsonBoard), 2 = a JAM base named by
// newJamBaseName against the areas' paths and existingBaseNames, anything
// else a pass-through area. A Hudson area has no base path, a JAM area has
// board 0. When no board or JAM name is free the area is made pass-through
// (board 0, no path) and a log line says so. The signature is left to the
// writer of the area file.
ForwardedArea makeForwardedArea(const AreaRecord& defaults, std::string_view tag,
                                std::string_view description, const UplinkRecord& uplink,
                                const NodeRecord& node, std::span<const AreaRecord> areas,
                                std::span<const std::string> existingBaseNames, bool longFileNames);

// Where the new area goes into the area file: the index of the first area
// whose tag is not below tag (bytes compared as unsigned), areas.size()
// when every tag is below it.
size_t forwardedAreaPosition(std::span<const AreaRecord> areas, std::string_view tag);

// The own address an uplink is asked from: akaList entry originAka (entry 0
// when originAka is out of range).
NodeAddress uplinkOriginAddress(const Config& config, const UplinkRecord& uplink);

// The request to the uplink: from sysOpName to its areaFixProg, subject its
// areaFixPwd (the only place the password goes), from its origin AKA,
// private and kill/sent; text one line per tag ('+' in front with "Add '+'
// prefix") and "---".
RobotNetmail uplinkRequestNetmail(const Config& config, const UplinkRecord& uplink,
                                  std::span<const std::string> tags);

// The notice to the SysOp that the tags were requested from uplink for
// node: from "Norva AreaMgr" to sysOpName, private, from and to the same own
// address the request goes out from.
RobotNetmail uplinkRequestNotice(const Config& config, const UplinkRecord& uplink,
                                 const NodeAddress& node, std::span<const std::string> tags);

}  // namespace norva
