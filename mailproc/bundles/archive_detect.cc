/*
 * Recognises a bundle's archive method from signature bytes near the start of the file, and maps
 * method codes to names and to the configured compression and decompression command slots.
 * detectArchiveType reads up to kArchiveSignatureBytes bytes and passes them to
 * detectArchiveBytes. Its tests run in a fixed order, so the first matching signature decides.
 */
#include "mailproc/bundles/archive_detect.h"

#include <array>

#include "platform/file.h"

namespace norva {
namespace {

// Returns false when head is too short to hold the bytes at offset, so a short read never indexes
// past its end.
bool hasBytes(std::span<const uint8_t> head, size_t offset, std::string_view bytes) {
  if (head.size() < offset + bytes.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (head[offset + i] != static_cast<uint8_t>(bytes[i])) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 11> kMethodNames = {
    "ARC", "ZIP", "LZH", "PAK", "ZOO", "ARJ", "SQZ", "Custom", "UC2", "RAR", "JAR",
};

}  // namespace

uint8_t detectArchiveBytes(std::span<const uint8_t> head) {
  // Cutting the span to the signature length makes a longer span give the same result as its first
  // 29 bytes.
  if (head.size() > kArchiveSignatureBytes) head = head.first(kArchiveSignatureBytes);
  const size_t n = head.size();
  if (n < 2) return kArchiveUnreadable;
  using namespace std::string_view_literals;
  if (hasBytes(head, 0, "Rar!\x1a\x07\x00"sv)) return kArcRAR;
  if (hasBytes(head, 14, "\x1aJar\x1b\x00"sv)) return kArcJAR;
  if (hasBytes(head, 0, "UC2\x1a"sv)) return kArcUC2;
  if (hasBytes(head, 0, "PK\x03\x04"sv)) return kArcZIP;
  if (hasBytes(head, 0, "HLSQ"sv)) return kArcSQZ;
  if (n > 24 && hasBytes(head, 20, "\xdc\xa7\xc4\xfd"sv)) return kArcZOO;
  if (n > 6 && head[2] == '-' && head[3] == 'l' && head[6] == '-') return kArcLZH;
  if (head[0] == 0x60 && head[1] == 0xEA) return kArcARJ;
  // These two tests need the full signature length, so a shorter file with a matching first byte
  // is unrecognised; a second byte of 20 or more also falls through to unrecognised.
  if (n >= kArchiveSignatureBytes && head[0] == 26) {
    if (head[1] >= 10 && head[1] <= 19) return kArcPAK;
    if (head[1] < 10) return kArcARC;
  }
  return kArchiveUnrecognised;
}

uint8_t detectArchiveType(std::string_view path) {
  platform::File file = platform::File::open(path, {});
  if (!file.isOpen()) return kArchiveUnreadable;
  std::array<uint8_t, kArchiveSignatureBytes> head{};
  // A read error keeps what came before it.
  const size_t total = file.readUpTo(head.data(), head.size()).count;
  return detectArchiveBytes(std::span<const uint8_t>(head.data(), total));
}

std::string_view archiveMethodName(uint8_t code) {
  return code < kMethodNames.size() ? kMethodNames[code] : std::string_view();
}

const ArcProgram* compressionProgram(const Config& config, uint8_t code) {
  // Codes up to kArcCustom index arc16 directly, and codes kArcUC2 to kArcJAR index arc16Ext from
  // 0, so code 10 (JAR) is arc16Ext[2].
  if (code <= kArcCustom) return &config.arc16[code];
  if (code <= kArcJAR) return &config.arc16Ext[code - kArcUC2];
  return nullptr;
}

const ArcProgram* decompressionProgram(const Config& config, uint8_t code) {
  // Unlike compressionProgram, the custom code has no decompression slot and gets nullptr, as do
  // codes past kArcJAR, including kArchiveUnreadable and kArchiveUnrecognised.
  if (code < kArcCustom) return &config.unArc16[code];
  if (code >= kArcUC2 && code <= kArcJAR) return &config.unArc16Ext[code - kArcUC2];
  return nullptr;
}

}  // namespace norva
