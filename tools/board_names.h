// The board name table of the tools program: the names by which the
// commands address the special Hudson boards ("#netm" the netmail board of
// the main AKA, "#net1".."#net31" those of the other AKAs, "#bad", "#dup",
// "#rec"), indexed by board number 1..500.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/config.h"

namespace norva {

struct BoardName {
  std::string name;  // empty: an ordinary board
  int aka = -1;      // netmail boards: the AKA index 0..31
};

using BoardNames = std::array<BoardName, 501>;  // [0] unused

// The table for a configuration. A board that is the netmail board of
// several AKAs carries the first of them; the bad-message, duplicate and
// recovery boards are named after the netmail boards.
BoardNames buildBoardNames(const Config& config);

}  // namespace norva
