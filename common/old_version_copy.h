// Copies of the system files for the old version 1.02, written into the
// directory of the setting "Norva 1.02 cfg" (oldCfgPath). A copy has the
// 50-byte header of the current file with "/conv" put before the 0x1A of
// its text, revision 0x0100 and the old record size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/config.h"
#include "common/system_file.h"

namespace norva {

inline constexpr uint16_t kOldCopyRevision = 0x0100;

enum class OldCopyResult {
  NotSet,         // oldCfgPath is empty: no copy
  SameDirectory,  // oldCfgPath names the system directory: no copy, the caller says so
  Written,
  Failed,  // the copy could not be made; skipped without a message
};

// The directory for copies (host form, ending with '/'); nullopt with
// *reason NotSet or SameDirectory when there is none. The system directory
// is run().systemDir.
std::optional<std::string> oldCopyDirectory(const Config& config, OldCopyResult* reason);

// The header of a copy: current with "/conv", 0x1A and a NUL written over
// baseText from its 0x1A on (baseText is the current kind's text, ending
// with 0x1A), revision 0x0100 and recordSize.
SystemFileHeader oldCopyHeader(const SystemFileHeader& current, std::string_view baseText,
                               uint16_t recordSize);

}  // namespace norva
