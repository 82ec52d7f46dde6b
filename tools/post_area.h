// The area tag of Post and Export: "#netdir", the board names of the
// netmail, bad-message, duplicate and recovery boards, or the tag of an
// area of NORVA.AR (compared without regard to case).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/area_record.h"

namespace norva {

inline constexpr char kBadAreaTagText[] = "Bad or missing area tag";
inline constexpr char kCantOpenAreasText[] = "Can't open areas file";
inline constexpr char kPassThroughText[] = "Pass-through area is not allowed";

enum class PostAreaKind { NetmailDirectory, Hudson, Jam };

struct PostArea {
  PostAreaKind kind = PostAreaKind::NetmailDirectory;
  uint16_t board = 0;    // Hudson: 1..500
  int aka = 0;           // the AKA index of the origin
  bool netmail = false;  // "#netdir", "#netm", "#net<n>"
  std::string jamPath;   // JAM: the base path as stored
  std::string tag;       // the area's tag, or the board name as typed
};

// Resolves a tag that is not "#netdir". An unknown tag, a name of a board
// that is not configured ("Bad or missing area tag"), an area file that
// cannot be opened ("Can't open areas file") and a pass-through area
// ("Pass-through area is not allowed") end the program with errorlevel 4.
PostArea resolvePostArea(std::string_view tag);

// The tag begins with "#net" (without regard to case): netmail.
bool isNetmailTag(std::string_view tag);

}  // namespace norva
