// The list of areas an uplink offers, in one of three forms (the uplink's
// "Areas file type"): 0 "Random", tags anywhere in a text, each between
// whitespace or line ends; 1 "<AREANAME> <DESCRIPTION>", one area per line,
// the tag first, then blanks and the description; 2 a BCL file.
//
// The file comes from elsewhere (BCL files from the uplink itself) and is
// read as hostile: the file has a size bound, a line of any length costs
// time in proportion to its length and nothing more, a tag that could not
// name an area is never taken, and a list keeps at most kMaxUplinkListAreas
// entries, counting what it drops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "mailproc/areamgr/bcl_file.h"
#include "platform/status.h"

namespace norva {

inline constexpr uint8_t kUplinkFileRandom = 0;
inline constexpr uint8_t kUplinkFileNameDescription = 1;
inline constexpr uint8_t kUplinkFileBcl = 2;

inline constexpr size_t kMaxUplinkListAreas = 20000;

// Whether the list names tag, and the area's description when the form
// has one (empty otherwise):
// - Random: the tag stands in the text, ASCII case ignored, with
//   whitespace, a line end or the start or end of the file on both sides;
// - <AREANAME> <DESCRIPTION>: a line begins with the tag, followed by
//   whitespace, a line end or the end of the file; the description is the
//   rest of the line after the blanks up to a control character;
// - BCL: an entry has exactly that tag (a file whose header is refused
//   lists nothing; the first damaged entry ends the search).
// An unknown file type lists nothing. Descriptions are cut at
// kMaxBclDescriptionLength characters.
[[nodiscard]] bool findUplinkArea(std::span<const uint8_t> file, uint8_t fileType,
                                  std::string_view tag, std::string& description);

struct UplinkAreaList {
  std::vector<BclArea> areas;  // in the order of the file; flags only from a BCL file
  uint32_t unsafeTags = 0;     // tokens that could not name an area
  uint32_t droppedAreas = 0;   // areas beyond kMaxUplinkListAreas
  std::string error;           // why a BCL file was refused or its reading stopped
};

// Every area of the list, as findUplinkArea would find it. A tag listed
// twice is listed twice.
UplinkAreaList listUplinkAreas(std::span<const uint8_t> file, uint8_t fileType);

// The uplink a received BCL file comes from: its first kBclHeaderSize
// bytes must be there, carry the signature and an origin address, and the
// origin must equal (all four parts) the address of an uplink whose areas
// file type is BCL. Returns that uplink's index, or an error with the
// reason alone (the file is then left alone).
platform::Expected<int> findBclUplink(std::span<const uint8_t> file,
                                      std::span<const UplinkRecord> uplinks);

// The path of an uplink's areas file in the system directory (ending with
// '/'), or empty when fileName is empty or names another directory.
std::string uplinkAreaFilePath(const std::string& systemDir, const UplinkRecord& uplink);

}  // namespace norva
