#include "mailproc/dupes/dupes.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/log.h"
#include "common/run.h"
#include "mailproc/dupes/dupe_signature.h"
#include "mailproc/dupes/dupe_table.h"
#include "mailproc/exit_codes.h"
#include "platform/file.h"

namespace norva {
namespace {

bool dupeDetectionOn() { return (run().config.mailOptions & kMailDupeDetection) != 0; }

// NORVA.DUX as it is; empty when it is missing or cannot be read (it then
// vouches for no slot).
std::vector<uint8_t> readCheckFile(const std::string& path) {
  std::string text;
  if (!platform::readWholeFile(path, text)) return {};
  return std::vector<uint8_t>(text.begin(), text.end());
}

bool writeDupeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (platform::writeFileAtomic(path, bytes)) return true;
  const std::string reason = std::strerror(errno);
  writeText(kDupeWriteErrorText);
  logWrite(format("Cannot write %s: %s", path.c_str(), reason.c_str()), kLogAlways);
  return false;
}

// Reads the two halves that DupeTable::decode takes from a file of any
// length: the first c words of each half, c = min(size / 4, 16384). An
// unreadable file reads as empty.
std::vector<uint8_t> readDupeFile(const std::string& path) {
  platform::File file = platform::File::open(path, platform::OpenMode{});
  if (!file.isOpen()) return {};
  const int64_t size = file.size();
  if (size < 4) return {};
  const uint64_t n = static_cast<uint64_t>(size) / 4;
  const size_t count = n < kDupeSlots ? static_cast<size_t>(n) : kDupeSlots;
  // Laid out as a file of exactly 4 * count bytes.
  std::vector<uint8_t> bytes(4 * count);
  if (!file.readExact(bytes.data(), 2 * count) || !file.seek(2 * n) ||
      !file.readExact(bytes.data() + 2 * count, 2 * count)) {
    return {};
  }
  return bytes;
}

}  // namespace

DupeBase::DupeBase() = default;

DupeBase::~DupeBase() = default;

void loadDupeBase(DupeBase& dupes) {
  Run& r = run();
  if (!dupeDetectionOn()) return;
  dupes.table.reset();
  try {
    dupes.table = std::make_unique<DupeTable>();
  } catch (const std::bad_alloc&) {
    r.config.mailOptions &= static_cast<uint16_t>(~kMailDupeDetection);
    logWriteAndEnd(kNoDupeMemoryText, kLogAlways, kExitMemory);
  }
  const std::vector<uint8_t> file = readDupeFile(dupeFilePath(r.systemDir));
  DupeTable::decode(file, *dupes.table);
  (void)DupeTable::decodeChecks(readCheckFile(dupeCheckFilePath(r.systemDir)), file, *dupes.table);
  // The exit is an error already; a failed save has logged why.
  r.beforeExit = [&dupes] { (void)saveDupeBase(dupes); };
}

bool isDuplicate(DupeBase& dupes, const MessageRecord& message, uint32_t areaTagCrc) {
  DupeTable* table = dupes.table.get();
  if (!dupeDetectionOn() || table == nullptr) return false;
  const bool ignoreMsgid = (run().config.mailOptions & kMailIgnoreMsgid) != 0;
  const DupeKey key = messageDupeKey(message, areaTagCrc, ignoreMsgid);
  return table->checkAndInsert(key.signature, key.check);
}

void recordSignature(DupeBase& dupes, const MessageRecord& message, uint32_t areaTagCrc) {
  (void)isDuplicate(dupes, message, areaTagCrc);
}

void commitDupes(DupeBase& dupes) {
  if (DupeTable* table = dupes.table.get()) table->commit();
}

void rollBackDupes(DupeBase& dupes) {
  if (DupeTable* table = dupes.table.get()) table->rollBack();
}

bool saveDupeBase(DupeBase& dupes) {
  const Run& r = run();
  std::unique_ptr<DupeTable>& table = dupes.table;
  if (!table) return true;
  bool saved = true;
  if (dupeDetectionOn()) {
    table->rollBack();
    // NORVA.DUX after NORVA.DUP: between the two, the side file's record of
    // NORVA.DUP's CRC no longer matches and it vouches only for the slots
    // whose signatures it holds.
    saved = writeDupeFile(dupeFilePath(r.systemDir), table->encode()) &&
            writeDupeFile(dupeCheckFilePath(r.systemDir), table->encodeChecks());
  }
  table.reset();
  return saved;
}

}  // namespace norva
