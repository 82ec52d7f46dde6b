// ECHOMAIL.JAM: the list of messages written locally into JAM bases, in
// the "Message base" directory. One line per message, "<base path>
// <number>" and CR LF, the base path exactly as the base was opened. The
// suite and message editors append to it (open, append, close); Scan takes
// it under a work name, reads it and deletes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norva {

inline constexpr char kEchomailJamName[] = "ECHOMAIL.JAM";

// The path of ECHOMAIL.JAM in the "Message base" directory (bbsPath); the
// bare name when that is not set.
std::string echomailJamPath();

// The line for one message: "%s %lu\r\n".
std::string echomailJamLine(std::string_view basePath, uint32_t number);

// Appends the line of a message, creating the file when it is missing.
// False when the file cannot be opened or written (errno says why); a line
// cut short is taken off again when nothing was appended after it.
[[nodiscard]] bool appendEchomailJam(std::string_view basePath, uint32_t number);

}  // namespace norva
