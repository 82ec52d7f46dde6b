// The suite's one hash: CRC-32 of IEEE 802.3 (reflected polynomial
// EDB88320) over case-folded bytes, with the register starting at FFFFFFFF
// and no final inversion. Area tags, duplicate signatures, work file names
// and the CRC fields of JAM bases all use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace norva {

inline constexpr uint32_t kCrcInitial = 0xFFFFFFFF;

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320 : value >> 1;
    table[i] = value;
  }
  return table;
}

inline constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();
static_assert(kCrcTable[1] == 0x77073096);
static_assert(kCrcTable[255] == 0x2D02EF8D);

// One step of the register with a byte that is already case-folded.
constexpr uint32_t crcStep(uint32_t crc, uint8_t byte) {
  return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// The text variants stop at a NUL inside the view, as they would at the
// end of a NUL-terminated text. Case folding is ASCII only.

// Every byte of text, folded to upper case.
uint32_t crcUpper(std::string_view text);
// Exactly count bytes of buffer, NULs included, folded to upper case.
uint32_t crcUpperN(const void* buffer, size_t count);
uint32_t crcUpperN(std::string_view bytes);
// The bytes before the first stop character, CR (13) or NUL.
uint32_t crcUpperUntil(std::string_view text, char stop);
// Every byte but blanks and the digits 0-9; when that gives FFFFFFFF (for
// example nothing was left), crcUpper(text) instead.
uint32_t crcUpperSkipping(std::string_view text);
// Every byte of text, folded to lower case (the JAM base's CRC fields).
uint32_t crcLower(std::string_view text);

}  // namespace norva
