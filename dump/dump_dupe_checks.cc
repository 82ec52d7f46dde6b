/*
 * Recognises and prints the NORVA.DUX duplicate-check file. recogniseDupeChecks claims a file only
 * from the magic bytes at its head. printDupeChecks then reads the whole file and prints the
 * header fields. It checks the header CRC, then the slot count and file size, then the records'
 * CRC, in that order, before listing the used slots.
 */
#include "dump/dump_dupe_checks.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>

#include "common/le.h"
#include "mailproc/dupes/dupe_table.h"
#include "platform/file.h"

namespace norva::dump {

DumpMatch recogniseDupeChecks(const DumpSource& source) {
  // A head shorter than the magic cannot match, and memcmp would otherwise read past it.
  if (source.head.size() < sizeof kDupeCheckMagic) return DumpMatch::kNo;
  return std::memcmp(source.head.data(), kDupeCheckMagic, sizeof kDupeCheckMagic) == 0
             ? DumpMatch::kStrong
             : DumpMatch::kNo;
}

platform::Status printDupeChecks(const DumpSource& source, std::string& out) {
  std::string text;
  platform::FileError fileError = platform::FileError::None;
  if (!platform::readWholeFile(source.path, text, &fileError)) {
    return platform::Error{.reason = platform::fileErrorText(fileError)};
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (bytes.size() < sizeof(DupeCheckHeader)) {
    return platform::Error{.reason = "shorter than its 32-byte header"};
  }
  const uint8_t* header = bytes.data();
  const uint32_t slots = loadLe32(header + offsetof(DupeCheckHeader, slots));
  char line[96];
  out += "NORVA.DUX duplicate checks\n";
  // The header is printed before any check, so a failed check still leaves the header's values in
  // out.
  std::snprintf(line, sizeof line,
                "Version: %u\nSlots: %" PRIu32 "\nNORVA.DUP CRC-32: %08" PRIX32 "\n",
                loadLe16(header + offsetof(DupeCheckHeader, version)), slots,
                loadLe32(header + offsetof(DupeCheckHeader, dupeFileCrc)));
  out += line;
  if (loadLe32(header + offsetof(DupeCheckHeader, headerCrc)) !=
      dupeFileCrc(bytes.first(offsetof(DupeCheckHeader, headerCrc)))) {
    return platform::Error{.reason = "the header's CRC-32 does not match"};
  }
  // The slot count and the file size must both be exact before any record is read, so the loops
  // below stay within the records.
  if (slots != kDupeSlots || bytes.size() != kDupeCheckFileSize) {
    std::snprintf(line, sizeof line, "%zu bytes for %" PRIu32 " slots, expected %zu for %zu",
                  bytes.size(), slots, kDupeCheckFileSize, kDupeSlots);
    return platform::Error{.reason = line};
  }
  const std::span<const uint8_t> records = bytes.subspan(sizeof(DupeCheckHeader));
  if (loadLe32(header + offsetof(DupeCheckHeader, recordsCrc)) != dupeFileCrc(records)) {
    return platform::Error{.reason = "the records' CRC-32 does not match"};
  }
  size_t used = 0;
  for (size_t i = 0; i < kDupeSlots; ++i) {
    // A slot counts as used when the 32-bit signature at its start is not zero; the listing below
    // skips the same slots and prints the rest in slot order, indexed from 0.
    if (loadLe32(records.data() + sizeof(DupeCheckRecord) * i) != 0) ++used;
  }
  std::snprintf(line, sizeof line, "Signatures: %zu\n", used);
  out += line;
  out += "Oldest first (slot, signature, check):\n";
  for (size_t i = 0; i < kDupeSlots; ++i) {
    const uint8_t* record = records.data() + sizeof(DupeCheckRecord) * i;
    const uint32_t signature = loadLe32(record);
    if (signature == 0) continue;
    std::snprintf(line, sizeof line, "%5zu %08" PRIX32 " %08" PRIX32 "\n", i, signature,
                  loadLe32(record + offsetof(DupeCheckRecord, check)));
    out += line;
  }
  return {};
}

}  // namespace norva::dump
