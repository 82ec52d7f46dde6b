// Archive methods of mail bundles: recognising a bundle by the signature in
// its first 29 bytes, the names of the methods and the command lines the
// configuration holds for each of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/config.h"

namespace norva {

// detectArchiveType results beyond the archiver codes of common/config.h.
inline constexpr uint8_t kArchiveUnreadable = 254;    // cannot be opened, or under 2 bytes
inline constexpr uint8_t kArchiveUnrecognised = 255;  // no known signature

// Bytes read to recognise a bundle.
inline constexpr size_t kArchiveSignatureBytes = 29;

// The method code of the file at path (an archiver code), or
// kArchiveUnreadable / kArchiveUnrecognised. Signatures are tested in the
// order RAR, JAR, UC2, ZIP, SQZ, ZOO, LZH, ARJ, PAK, ARC.
uint8_t detectArchiveType(std::string_view path);
// The same test on the first bytes of a file (at most 29 are looked at).
uint8_t detectArchiveBytes(std::span<const uint8_t> head);

// "ARC", "ZIP", "LZH", "PAK", "ZOO", "ARJ", "SQZ", "Custom", "UC2", "RAR",
// "JAR"; "" for any other code.
std::string_view archiveMethodName(uint8_t code);

// The compression command of an archiver code (arc16 for 0..7, arc16Ext for
// 8..10); nullptr for any other code.
const ArcProgram* compressionProgram(const Config& config, uint8_t code);
// The decompression command of a method (unArc16 for 0..6, unArc16Ext for
// 8..10); nullptr for the custom method and any other code.
const ArcProgram* decompressionProgram(const Config& config, uint8_t code);

}  // namespace norva
