/*
 * Recognises the duplicate signature file by its size alone, then prints it by reading the whole
 * file, checking the size again, decoding it into a DupeTable and listing the slot count, the
 * signature count and each non-zero slot by index. The printer repeats the size test because it
 * works from the file on disk, not from the recognised head.
 */
#include "dump/dump_dupes.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "mailproc/dupes/dupe_table.h"
#include "platform/file.h"

namespace norva::dump {

DumpMatch recogniseDupes(const DumpSource& source) {
  return source.size == kDupeFileSize ? DumpMatch::kWeak : DumpMatch::kNo;
}

platform::Status printDupes(const DumpSource& source, std::string& out) {
  std::string bytes;
  platform::FileError fileError = platform::FileError::None;
  if (!platform::readWholeFile(source.path, bytes, &fileError)) {
    return platform::Error{.reason = platform::fileErrorText(fileError)};
  }
  if (bytes.size() != kDupeFileSize) {
    return platform::Error{.reason = "not 65536 bytes"};
  }
  auto table = std::make_unique<DupeTable>();
  DupeTable::decode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      *table);
  char line[64];
  std::snprintf(line, sizeof line, "Slots: %zu\nSignatures: %zu\n", kDupeSlots,
                table->signatureCount());
  out += "NORVA.DUP duplicate signatures\n";
  out += line;
  out += "Oldest first (slot, signature):\n";
  for (size_t i = 0; i < kDupeSlots; ++i) {
    const uint32_t signature = table->slot(i);
    // A zero signature is an empty slot and gets no line. A slot index is right-aligned in five
    // columns, so slot 7 prints as "    7".
    if (signature == 0) continue;
    std::snprintf(line, sizeof line, "%5zu %08" PRIX32 "\n", i, signature);
    out += line;
  }
  return {};
}

}  // namespace norva::dump
