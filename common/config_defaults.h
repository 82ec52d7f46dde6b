// The archiver command lines that a new configuration starts with, one
// entry per archiver code (ARC 0 .. JAR 10; code 7, the custom archiver,
// has none). The same lines fill the 16-bit and the 32-bit sets.
#pragma once

#include <array>
#include <string_view>

namespace norva {

struct DefaultArcProgram {
  std::string_view compress;
  std::string_view decompress;
};

inline constexpr int kArchiverCodeCount = 11;

// Indexed by archiver code.
const std::array<DefaultArcProgram, kArchiverCodeCount>& defaultArcPrograms();

}  // namespace norva
