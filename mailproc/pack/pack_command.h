// The Pack command: routes the netmail of the netmail directory by the
// first rule that takes each message (the command line's, else the nodes
// with "Pack netm." and then the lines of Norva.PCK) and packs it into a
// packet for its next system, which the bundler then compresses. A packed
// *.MSG is deleted (kill-sent) or marked sent only once its packet is
// durable: both are covered by the recovery journal, so that a run that
// dies anywhere sends every netmail exactly once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mailproc/pack/route_rules.h"

namespace norva {

inline constexpr char kPackFileName[] = "Norva.PCK";
inline constexpr char kPackingText[] = "Packing messages...\n\n";
inline constexpr char kCantReadPackFileText[] = "Can't read Norva.PCK";

// Norva.PCK: 128 lines of 64 bytes, each a NUL-terminated text.
inline constexpr size_t kPackFileLines = 128;
inline constexpr size_t kPackLineSize = 64;
inline constexpr size_t kPackFileSize = kPackFileLines * kPackLineSize;  // 8192
// An older file of 64 lines.
inline constexpr size_t kOldPackFileSize = kPackFileSize / 2;

// The message list holds at most this many netmail files at a time.
inline constexpr size_t kPackListLimit = 1024;

// The lines in use of a Norva.PCK image: up to the first empty one.
std::vector<std::string> packFileLines(std::span<const uint8_t> bytes);

// Reads Norva.PCK of the system directory into lines. A missing file has no
// lines; one that cannot be read (shorter than 64 lines, a read or close
// error) gives false.
[[nodiscard]] bool readPackFile(const std::string& path, std::vector<std::string>& lines);

// The body of Pack between the prologue and the end of the run: args are
// the node arguments after the command word (switches taken off), switches
// the command line's. Returns 0, or 6 ("Net message write error") when a
// netmail could not be written to its packet; a failed commit sets the
// run's fatal error state itself.
[[nodiscard]] int packNetmail(std::span<const std::string> args, uint32_t switches);

}  // namespace norva
