/*
 * Converts a headerless area file into the current system-file format, and writes an old-layout
 * copy of the area file. The conversion renames the headerless file to a backup so its name is
 * free, then opens the area system file through SystemFiles. It inserts one re-encoded record per
 * 768-byte record read from the backup. After the rename, any failure runs restore, which puts the
 * backup back under its name. The old copy decodes each current record with the slot count its
 * record size implies, and writes header and records in one atomic write.
 */
#include "common/area_file.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/run.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {

namespace {

// Compared with the first five bytes of the file; a file that starts with it already has a
// system-file header and is not converted.
constexpr std::string_view kProductWord = "Norva";
constexpr char kOldAreaFileName[] = "NORVA.AR";

// True when path can be read and does not begin with the product word.
bool looksHeaderless(const std::string& path) {
  platform::File file = platform::File::open(path, {platform::Access::Read});
  if (!file.isOpen()) return false;
  std::array<char, 5> start{};
  const long n = file.read(start.data(), start.size());
  // A read error counts as not headerless. A file shorter than five bytes gives a shorter view,
  // which never equals the word, so it counts as headerless.
  if (n < 0) return false;
  return std::string_view(start.data(), static_cast<size_t>(n)) != kProductWord;
}

}  // namespace

int convertHeaderlessAreaFile(SystemFiles& files) {
  const std::string& dir = run().systemDir;
  const SystemFileKind& kind = *systemFileKind(kAreaFile);
  const std::optional<std::string> original =
      platform::findExisting(dir + std::string(kind.fileName));
  // Nothing has been changed yet, so these failures return -1 without undoing anything.
  if (!original || !looksHeaderless(*original)) return -1;
  const std::string backup = dir + kHeaderlessAreaBackupName;
  if (!platform::renameFile(*original, backup)) return -1;

  // From here a failure puts the headerless file back under its name.
  auto restore = [&]() {
    // Closes the new file if it is open, deletes whatever now holds the original name and renames
    // the backup back. The results are ignored because -1 is returned either way.
    if (files.file(kAreaFile) != nullptr) (void)files.closeSystemFile(kAreaFile);
    (void)platform::removeFile(*original);
    (void)platform::renameFile(backup, *original);
    return -1;
  };

  platform::File old = platform::File::open(backup, {platform::Access::Read});
  if (!files.openSystemFile(kAreaFile)) return restore();
  SystemFile& area = *files.file(kAreaFile);
  // The slot count follows the record size: 1152 bytes gives (1152 - 512) / 10 = 64 slots, and
  // 3072 gives 256.
  const int slots = static_cast<int>((area.recordSize() - kAreaFixedSize) / kExportLinkSize);
  if (area.recordSize() < areaRecordSize(kMinExports) || slots > kMaxExports) return restore();

  int count = 0;
  std::array<uint8_t, kHeaderlessAreaRecordSize> record;
  // Stops after 8000 records or at the first read shorter than a full record. If the backup could
  // not be opened, it stops at once and the result is 0 areas.
  while (old.isOpen() && count < kMaxAreaRecords && old.readExact(record.data(), record.size())) {
    const AreaRecord converted = convertHeaderlessAreaRecord(record);
    std::span<uint8_t> buffer = area.record();
    // Zeroing first clears what the previous record left in the shared buffer beyond the bytes
    // that encodeAreaRecord writes.
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    encodeAreaRecord(converted, slots, buffer);
    // Records go in at indexes 0, 1, 2 and so on, in file order.
    if (!area.insert(static_cast<uint16_t>(count))) return restore();
    ++count;
  }
  // The defaults of the first versions go with their area file.
  const std::string defaults = dir + std::string(systemFileKind(kAreaDefaultsFile)->fileName);
  if (platform::findExisting(defaults)) (void)platform::removeFile(defaults);
  // On success the area file stays open in files; only restore closes it.
  return count;
}

OldCopyResult writeOldAreaCopy() {
  OldCopyResult reason = OldCopyResult::Failed;
  const std::optional<std::string> target = oldCopyDirectory(run().config, &reason);
  if (!target) return reason;

  SystemFile area;
  if (!area.open(kAreaFile, run().systemDir, run().config.maxExports, false)) {
    return OldCopyResult::Failed;
  }
  // Same slot rule as in the conversion; decodeAreaRecord needs it to find the export links.
  const int slots = static_cast<int>((area.recordSize() - kAreaFixedSize) / kExportLinkSize);
  const SystemFileKind& kind = *systemFileKind(kAreaFile);
  const SystemFileHeader header = oldCopyHeader(area.header(), kind.text, kOldAreaRecordSize);

  // One buffer holds the header and then record i at kSystemFileHeaderSize + i * 830, so record 2
  // starts at kSystemFileHeaderSize + 1660.
  std::vector<uint8_t> bytes(kSystemFileHeaderSize + header.recordCount * kOldAreaRecordSize);
  encodeSystemFileHeader(
      header, std::span<uint8_t, kSystemFileHeaderSize>(bytes.data(), kSystemFileHeaderSize));
  for (uint16_t i = 0; i < header.recordCount; ++i) {
    if (!area.read(i)) return OldCopyResult::Failed;
    const AreaRecord record = decodeAreaRecord(area.record(), slots);
    encodeOldAreaRecord(record, std::span<uint8_t, kOldAreaRecordSize>(
                                    bytes.data() + kSystemFileHeaderSize + i * kOldAreaRecordSize,
                                    kOldAreaRecordSize));
  }
  // The area file is closed before the write, so a close error stops the copy from being written.
  if (!area.close()) return OldCopyResult::Failed;
  if (!platform::writeFileAtomic(*target + kOldAreaFileName, std::span<const uint8_t>(bytes))) {
    return OldCopyResult::Failed;
  }
  return OldCopyResult::Written;
}

}  // namespace norva
