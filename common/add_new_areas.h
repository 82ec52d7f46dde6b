// AddNew: the areas that the toss found and did not know (Norva.BDE)
// become areas of NORVA.AR, made from the area defaults: a free Hudson
// board or a JAM base named after the tag, or a pass-through area, each
// inserted at its place by tag. NORVA.AR is written whole and replaced in
// one rename, then Norva.BDE goes: a run killed at any instant leaves the
// old area file or the new one, and a second run finds the areas present.
//
// The entries come from the toss, that is from other systems: a tag that
// could not name an area (empty, control characters, blanks, path
// separators, a leading dot) is refused and logged, and a JAM base name is
// made of the tag's letters and digits only, inside the defaults' JAM
// directory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/config.h"

namespace norva {

inline constexpr char kAddingAreaFormat[] = "Adding area %s";
inline constexpr char kAreaPresentFormat[] = "Area %s is already present";
inline constexpr char kAddNewSummaryFormat[] = "Areas added: %u, areas already present: %u";
// The most names the JAM base name search tries before it gives up.
inline constexpr int kJamNameTries = 10000;
inline constexpr size_t kMaxJamBasePath = 60;

struct AddNewResult {
  bool areaFileRead = false;  // false: nothing was done, Norva.BDE stays
  unsigned added = 0;
  unsigned present = 0;
  unsigned refused = 0;  // tags that could name no area
  unsigned kept = 0;     // entries left in Norva.BDE for a later run
};

// The JAM base path of a new area: directory (the defaults' JAM path) and
// the tag's letters and digits, the whole at most 60 characters; without
// long file names the tag part is cut to 8 characters and the path upper-
// cased. While taken(path) says the path is in use, its last characters
// count up like an odometer (a letter becomes '0', a digit one more, a '9'
// '0' with a carry to the left, up to the directory). Empty when the tag has
// no letter or digit, or after kJamNameTries names.
std::string addNewJamPath(std::string_view directory, std::string_view tag, bool longFileNames,
                          const std::function<bool(const std::string&)>& taken);

// The command's work in the system directory (run().systemDir, where
// Norva.BDE is read too): every entry of Norva.BDE,
// from the last to the first, added or found present (logged in the
// always category), the summary logged, NORVA.AR replaced, Norva.BDE
// deleted or, when entries could not be added (the area file is full, no
// JAM base name is free), rewritten with them.
AddNewResult addNewAreas(const Config& config);

}  // namespace norva
