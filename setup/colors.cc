/*
 * Maps a "Color set" value to one of three constant colour tables: 0 gives Summer, 2 gives Marine,
 * and every other value gives Winter.
 */
#include "setup/colors.h"

namespace norva::setup {
namespace {

constexpr ColorSet kSummer{2, 14, 10, 15, 14, 11, 14, 7, 7, 1, 14, 1, 14, 0, 15, 15, 0x19};
constexpr ColorSet kWinter{7, 15, 8, 0, 4, 15, 14, 7, 1, 11, 14, 1, 14, 0, 0, 15, 0x19};
constexpr ColorSet kMarine{3, 11, 8, 1, 4, 15, 14, 7, 1, 15, 14, 1, 14, 0, 0, 15, 0x19};

}  // namespace

const ColorSet& colorSet(uint16_t code) {
  switch (code) {
    case 0:
      return kSummer;
    case 2:
      return kMarine;
    default:
      return kWinter;
  }
}

}  // namespace norva::setup
