// Little-endian integer codec for every on-disk record of the suite.
// All record I/O goes through these helpers, byte by byte, so that the
// layouts never depend on the host's byte order or struct padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace norva {

inline uint16_t loadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t loadLe64(const uint8_t* p) {
  return uint64_t{loadLe32(p)} | (uint64_t{loadLe32(p + 4)} << 32);
}

inline void storeLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void storeLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline void storeLe64(uint8_t* p, uint64_t v) {
  storeLe32(p, static_cast<uint32_t>(v));
  storeLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Byte fields (texts, reserved ranges) copied as they are stored.
template <typename T, size_t N>
void loadBytes(const uint8_t* record, size_t offset, T (&field)[N]) {
  static_assert(sizeof(T) == 1);
  std::memcpy(field, record + offset, N);
}

template <typename T, size_t N>
void storeBytes(uint8_t* record, size_t offset, const T (&field)[N]) {
  static_assert(sizeof(T) == 1);
  std::memcpy(record + offset, field, N);
}

// Fixed-size NUL-terminated text fields: a field of n bytes holds at most
// n-1 characters; the rest of the field is zero.
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

template <size_t N>
void setFieldText(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  if (!text.empty()) std::memcpy(field, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

}  // namespace norva
