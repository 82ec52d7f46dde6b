/*
 * Checks archive-type detection, which judges a bundle by its first 29 bytes alone, both from a
 * byte span and from a file given by path. It then checks the mapping from method codes to names
 * and to the configured packing and unpacking commands. Each case in the table gives a head and
 * the code it must yield. The table includes heads that fall one byte short of what a signature
 * needs, and heads that carry two signatures, where a fixed order of methods decides.
 */
#include "mailproc/bundles/archive_detect.h"

#include <gtest/gtest.h>

#include <string>

#include "common/le.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

// The first 29 bytes of a file: prefix, zero-filled (or cut) to length.
std::string head(std::string prefix, size_t length = 29) {
  // resize pads with NULs or cuts, so head(x, 28) is one byte short of the full head.
  prefix.resize(length, '\0');
  return prefix;
}

// prefix placed at offset in a zero-filled head.
std::string at(size_t offset, std::string_view bytes, size_t length = 29) {
  std::string out(length, '\0');
  // replace keeps the length as long as the bytes fit, so at(20, four bytes, 24) ends exactly
  // where the signature ends.
  out.replace(offset, bytes.size(), bytes);
  return out;
}

TEST(ArchiveDetect, SignaturesOfTheFirst29Bytes) {
  using namespace std::string_literals;
  struct Case {
    const char* label;
    std::string bytes;
    uint8_t expected;
  } cases[] = {
      {"ARC",
       head("\x1a\x08"
            "0001abcd.pkt"),
       kArcARC},
      {"ARC end marker only, padded", head("\x1a\x00"s), kArcARC},
      {"PAK",
       head("\x1a\x0a"
            "0001abcd.pkt"),
       kArcPAK},
      {"PAK highest", head("\x1a\x13"), kArcPAK},
      {"byte 26 then 20", head("\x1a\x14"), kArchiveUnrecognised},
      {"ARC under 29 bytes", head("\x1a\x08", 28), kArchiveUnrecognised},
      {"ZIP", head("PK\x03\x04\x14\x00"s), kArcZIP},
      {"ZIP central directory only", head("PK\x05\x06"), kArchiveUnrecognised},
      {"LZH", head("\x25\xc1-lh5-"), kArcLZH},
      {"LZH stored", head("\x25\x00-lh0-"s), kArcLZH},
      {"LZH 7 bytes", head("\x25\xc1-lh5-", 7), kArcLZH},
      {"LZH 6 bytes", head("\x25\xc1-lh5-", 6), kArchiveUnrecognised},
      {"ZOO", at(20, "\xdc\xa7\xc4\xfd"), kArcZOO},
      {"ZOO 25 bytes", at(20, "\xdc\xa7\xc4\xfd", 25), kArcZOO},
      {"ZOO 24 bytes", at(20, "\xdc\xa7\xc4\xfd", 24), kArchiveUnrecognised},
      {"ARJ", head("\x60\xea\x29\x00"s), kArcARJ},
      {"ARJ 2 bytes", head("\x60\xea", 2), kArcARJ},
      {"SQZ", head("HLSQZ"), kArcSQZ},
      {"UC2", head("UC2\x1a"), kArcUC2},
      {"RAR", head("Rar!\x1a\x07\x00"s), kArcRAR},
      {"RAR without its NUL", head("Rar!\x1a\x07\x01"s), kArchiveUnrecognised},
      {"JAR", at(14, "\x1aJar\x1b\x00"s), kArcJAR},
      // A file that carries two signatures is taken for the earlier method
      // of the order RAR, JAR, UC2, ZIP, SQZ, ZOO, LZH, ARJ, PAK, ARC.
      {"RAR before ZOO", at(0, "Rar!\x1a\x07\x00"s).replace(20, 4, "\xdc\xa7\xc4\xfd"), kArcRAR},
      {"ZIP before ZOO", at(0, "PK\x03\x04").replace(20, 4, "\xdc\xa7\xc4\xfd"), kArcZIP},
      {"ZOO before ARJ", at(0, "\x60\xea").replace(20, 4, "\xdc\xa7\xc4\xfd"), kArcZOO},
      {"LZH before ARJ", head("\x60\xea-lh5-"), kArcLZH},
      {"a packet", head("\x01\x00\x02\x00\xe8\x07"s), kArchiveUnrecognised},
      {"one byte", head("P", 1), kArchiveUnreadable},
      {"empty", "", kArchiveUnreadable},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(
        detectArchiveBytes({reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()}),
        c.expected);
    // The file form reads the same 29 bytes, whatever follows them and
    // whatever the file is called (a ZIP bundle may arrive as *.mo3).
    std::string path = dir.path() + "bundle.mo3";
    // Only full 29-byte heads get extra bytes appended; shorter heads are written as they are, so
    // the file form meets the same length limits.
    test::writeFile(path, c.bytes.size() == 29 ? c.bytes + "more bytes after the head" : c.bytes);
    EXPECT_EQ(detectArchiveType(path), c.expected);
  }
  // A missing file yields the same kArchiveUnreadable as an empty or one-byte file.
  EXPECT_EQ(detectArchiveType(dir.path() + "missing.mo0"), kArchiveUnreadable);
}

TEST(ArchiveDetect, MethodNamesAndConfiguredCommands) {
  const char* names[] = {"ARC", "ZIP",    "LZH", "PAK", "ZOO", "ARJ",
                         "SQZ", "Custom", "UC2", "RAR", "JAR"};
  // Codes run from 0 to kArcJAR and index the names in order, with 7 being "Custom".
  for (uint8_t code = 0; code <= kArcJAR; ++code) EXPECT_EQ(archiveMethodName(code), names[code]);
  EXPECT_EQ(archiveMethodName(kArchiveUnrecognised), "");

  Config config{};
  // Codes 0 to 7 map to arc16[code] and later codes to arc16Ext[code - 8], so UC2 (8) takes slot 0
  // and JAR (10) takes slot 2; 11 and kArcNone give nullptr.
  EXPECT_EQ(compressionProgram(config, kArcZIP), &config.arc16[1]);
  EXPECT_EQ(compressionProgram(config, kArcCustom), &config.arc16[7]);
  EXPECT_EQ(compressionProgram(config, kArcUC2), &config.arc16Ext[0]);
  EXPECT_EQ(compressionProgram(config, kArcJAR), &config.arc16Ext[2]);
  EXPECT_EQ(compressionProgram(config, 11), nullptr);
  EXPECT_EQ(compressionProgram(config, kArcNone), nullptr);
  // Unpacking follows the same split, so RAR, being 9, maps to unArc16Ext[1].
  EXPECT_EQ(decompressionProgram(config, kArcSQZ), &config.unArc16[6]);
  EXPECT_EQ(decompressionProgram(config, kArcCustom), nullptr) << "slot 7 is the unpack shell";
  EXPECT_EQ(decompressionProgram(config, kArcRAR), &config.unArc16Ext[1]);
  EXPECT_EQ(decompressionProgram(config, kArchiveUnrecognised), nullptr);
}

}  // namespace
}  // namespace norva
