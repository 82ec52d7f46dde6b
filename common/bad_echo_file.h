// Norva.BDE, the tags of unknown areas met while tossing: at most 50
// records of 61 bytes, no header. A record is the tag (51 bytes,
// NUL-terminated), the NodeAddress the packet came from (8 bytes) and the
// index of the own AKA it was addressed to (u16, little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/address.h"

namespace norva {

inline constexpr size_t kBadEchoRecordSize = 61;
inline constexpr int kMaxBadEchoes = 50;
inline constexpr char kBadEchoFileName[] = "Norva.BDE";

struct BadEchoRecord {
  char tag[51] = {};
  NodeAddress origin;
  uint16_t aka = 0;
};

// Decoding forces the tag's last byte to NUL.
BadEchoRecord decodeBadEcho(std::span<const uint8_t, kBadEchoRecordSize> bytes);
void encodeBadEcho(const BadEchoRecord& record, std::span<uint8_t, kBadEchoRecordSize> out);

// How a reader counts the records of the file.
enum class BadEchoCount {
  // The mail processor: at most 3051 bytes are read, the count is
  // bytes / 61 (a partial last record is dropped).
  WholeRecords,
  // The setup program and AddNew: at most 3050 bytes are read, the count is
  // (bytes + 1) / 61, so a last record short of its final byte still
  // counts, that byte taken as 0.
  RoundUp,
};

// Reads system directory + "Norva.BDE" into records (at most 50). A file
// that cannot be opened gives no records and false: there are no new areas.
bool readBadEchoFile(BadEchoCount count, std::vector<BadEchoRecord>& records);

// Rewrites the file whole with the first 50 records. False when it could
// not be written; the old file is then unchanged.
[[nodiscard]] bool writeBadEchoFile(const std::vector<BadEchoRecord>& records);

// Deletes the file; true when it is gone (also when it was not there).
bool removeBadEchoFile();

// Appends a record for tag (cut to 50 characters) unless the table holds
// 50 records or one with the same tag, compared ignoring ASCII case.
// Returns true when it was appended.
bool addBadEcho(std::vector<BadEchoRecord>& records, std::string_view tag,
                const NodeAddress& origin, uint16_t aka);

}  // namespace norva
