/*
 * Handles two whole-file jobs on the node file. One reads a headerless node file record by record
 * into NodeRecords. The other writes the old-version copy as a single byte buffer: a header, then
 * 96-byte records, written atomically into the directory that oldCopyDirectory gives. Both take
 * the system directory or the configuration from run().
 */
#include "common/node_file.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "common/run.h"
#include "platform/file.h"

namespace norva {

namespace {

constexpr std::string_view kProductWord = "Norva";
constexpr char kOldNodeFileName[] = "NORVA.NOD";

static_assert(kMaxNodes == kMaxNodeRecords,
              "one limit on nodes: what the system-file module opens");

}  // namespace

HeaderlessNodeResult readHeaderlessNodeFile(std::vector<NodeRecord>& nodes) {
  // Emptied first, so every result except Read leaves nodes empty.
  nodes.clear();
  const std::string path = run().systemDir + std::string(systemFileKind(kNodeFile)->fileName);
  platform::File file = platform::File::open(path, {platform::Access::Read});
  if (!file.isOpen()) return HeaderlessNodeResult::CannotOpen;
  std::array<uint8_t, kHeaderlessNodeRecordSize> record;
  bool first = true;
  // The loop ends at the first short read, so trailing bytes that do not fill a 128-byte record
  // are ignored.
  while (file.readExact(record.data(), record.size())) {
    // Only the first record is tested. A file starting with "Norva" has a system-file header and
    // must not be read as records.
    if (first && std::memcmp(record.data(), kProductWord.data(), kProductWord.size()) == 0) {
      return HeaderlessNodeResult::NotHeaderless;
    }
    first = false;
    // The test comes before the push, so exactly 340 records read fine and a 341st gives TooMany.
    if (nodes.size() == static_cast<size_t>(kMaxNodes)) {
      nodes.clear();
      return HeaderlessNodeResult::TooMany;
    }
    nodes.push_back(convertHeaderlessNodeRecord(record));
  }
  return HeaderlessNodeResult::Read;
}

OldCopyResult writeOldNodeCopy(const SystemFileHeader& current, std::span<const NodeRecord> nodes) {
  OldCopyResult reason = OldCopyResult::Failed;
  // When no directory comes back, reason holds what oldCopyDirectory set, with Failed as the
  // default.
  const std::optional<std::string> target = oldCopyDirectory(run().config, &reason);
  if (!target) return reason;
  // recordCount is 16 bits, so a larger count cannot be stored.
  if (nodes.size() > UINT16_MAX) return OldCopyResult::Failed;

  // strnlen keeps the read inside the array even when the header text has no NUL.
  const std::string_view text(current.text, strnlen(current.text, sizeof current.text));
  SystemFileHeader header = oldCopyHeader(current, text, kOldNodeRecordSize);
  // The count of the records that follow, not the count the file had when
  // it was opened: nodes may have been added or deleted since.
  header.recordCount = static_cast<uint16_t>(nodes.size());

  // For example, three nodes give the header size plus 3 * 96 = 288 bytes.
  std::vector<uint8_t> bytes(kSystemFileHeaderSize + nodes.size() * kOldNodeRecordSize);
  encodeSystemFileHeader(
      header, std::span<uint8_t, kSystemFileHeaderSize>(bytes.data(), kSystemFileHeaderSize));
  for (size_t i = 0; i < nodes.size(); ++i) {
    encodeOldNodeRecord(nodes[i], std::span<uint8_t, kOldNodeRecordSize>(
                                      bytes.data() + kSystemFileHeaderSize + i * kOldNodeRecordSize,
                                      kOldNodeRecordSize));
  }
  if (!platform::writeFileAtomic(*target + kOldNodeFileName, std::span<const uint8_t>(bytes))) {
    return OldCopyResult::Failed;
  }
  return OldCopyResult::Written;
}

}  // namespace norva
