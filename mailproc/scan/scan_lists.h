// The lists of new messages that editors and bulletin-board programs keep
// for the scan: ECHOMAIL.JAM (one "<base path> <number>" line per message
// written into a JAM base) and, for the Hudson base, ECHOMAIL.DAT and
// NETMAIL.DAT (32-bit little-endian header positions of MSGHDR.DAT).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

inline constexpr char kEchomailDatName[] = "ECHOMAIL.DAT";
inline constexpr char kNetmailDatName[] = "NETMAIL.DAT";

// ECHOMAIL.JAM is read through a buffer of 128 bytes that holds at most
// 127: a line without its line feed inside them ends the reading.
inline constexpr size_t kEchomailJamLineLimit = 127;

struct EchomailJamLine {
  std::string basePath;  // up to the first blank
  uint32_t number = 0;
  bool numbered = false;  // a decimal number follows the blank
};

// The lines of ECHOMAIL.JAM as the scan reads them, in file order.
std::vector<EchomailJamLine> parseEchomailJam(std::string_view content);

// Where ECHOMAIL.DAT and NETMAIL.DAT are: the directory named by the
// environment variable QUICK when it is set and not empty, else the
// "Message base" directory. The result is the host path of name there.
std::string hudsonListPath(std::string_view name);

// The header positions of a Hudson list (its whole 4-byte entries).
std::vector<uint32_t> parseHudsonList(std::string_view content);

}  // namespace norva
