/*
 * Computes the text variants of the suite's CRC-32. Each one starts the register at kCrcInitial
 * and feeds bytes through crcStep after ASCII case folding. They differ only in the direction of
 * folding, where they stop and which bytes they skip.
 */
#include "common/crc32.h"

#include "platform/ascii_case.h"

namespace norva {

namespace {

constexpr uint8_t upper(char c) { return static_cast<uint8_t>(platform::asciiUpper(c)); }

constexpr uint8_t lower(char c) { return static_cast<uint8_t>(platform::asciiLower(c)); }

}  // namespace

uint32_t crcUpper(std::string_view text) {
  uint32_t crc = kCrcInitial;
  for (char c : text) {
    if (c == '\0') break;
    crc = crcStep(crc, upper(c));
  }
  return crc;
}

// Forwards to the view overload, so both give the same value for the same bytes.
uint32_t crcUpperN(const void* buffer, size_t count) {
  return crcUpperN(std::string_view(static_cast<const char*>(buffer), count));
}

uint32_t crcUpperN(std::string_view bytes) {
  uint32_t crc = kCrcInitial;
  for (char c : bytes) crc = crcStep(crc, upper(c));
  return crc;
}

uint32_t crcUpperUntil(std::string_view text, char stop) {
  uint32_t crc = kCrcInitial;
  for (char c : text) {
    if (c == stop || c == '\r' || c == '\0') break;
    crc = crcStep(crc, upper(c));
  }
  return crc;
}

uint32_t crcUpperSkipping(std::string_view text) {
  uint32_t crc = kCrcInitial;
  for (char c : text) {
    if (c == '\0') break;
    if (c == ' ' || (c >= '0' && c <= '9')) continue;
    crc = crcStep(crc, upper(c));
  }
  // For example "12 34" skips every byte and leaves FFFFFFFF, so the result is crcUpper("12 34").
  return crc == kCrcInitial ? crcUpper(text) : crc;
}

uint32_t crcLower(std::string_view text) {
  uint32_t crc = kCrcInitial;
  for (char c : text) {
    if (c == '\0') break;
    crc = crcStep(crc, lower(c));
  }
  return crc;
}

}  // namespace norva
