#include "mailproc/tables/area_table.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/address.h"
#include "common/area_record.h"
#include "common/config.h"
#include "common/console.h"
#include "common/crc32.h"
#include "common/le.h"
#include "common/log.h"
#include "common/message_record.h"
#include "common/node_record.h"
#include "common/run.h"
#include "common/system_file.h"
#include "mailproc/exit_codes.h"
#include "mailproc/tables/auto_disconnect.h"
#include "mailproc/tables/export_entries.h"
#include "mailproc/tables/mail_tables.h"
#include "mailproc/tables/node_table.h"
#include "platform/ascii_case.h"

namespace norva {
namespace {

// An export entry is found by address and area origin AKA.
struct EntryKey {
  NodeAddress address;
  uint16_t originAka;
  friend bool operator==(const EntryKey&, const EntryKey&) = default;
};

struct EntryKeyHash {
  size_t operator()(const EntryKey& key) const {
    const uint64_t packed = (uint64_t{key.address.zone} << 48) | (uint64_t{key.address.net} << 32) |
                            (uint64_t{key.address.node} << 16) | key.address.point;
    return std::hash<uint64_t>()(packed * 33 + key.originAka);
  }
};

struct Disconnection {
  uint16_t record;
  int8_t uplink;
};

class AreaLoader {
 public:
  AreaLoader(MailTables& tables, const Config& config) : tables_(tables), config_(config) {}

  void reserve(size_t areas) {
    tables_.areas.reserve(areas);
    tables_.exportMaps.reserve(areas * kExportMapSize);
    // Origin lines are found through views of the stored strings: they
    // must never move, so there is room for one per area from the start.
    tables_.originLines.reserve(areas);
    tables_.exportEntries.reserve(kExportEntryLimit);
  }

  // Steps for one record (already checked for a tag and the area limit).
  void addArea(AreaRecord& record, uint16_t n);

  int warnings() const { return warnings_; }
  bool originUndefined() const { return originUndefined_; }
  const std::vector<Disconnection>& disconnections() const { return disconnections_; }

 private:
  uint16_t storeOriginLine(std::string_view line);
  void linkExports(const AreaRecord& record, size_t area);

  MailTables& tables_;
  const Config& config_;
  std::unordered_map<std::string_view, uint16_t> originIndex_;
  std::unordered_map<EntryKey, uint16_t, EntryKeyHash> entryIndex_;
  std::vector<Disconnection> disconnections_;
  int warnings_ = 0;
  bool originUndefined_ = false;
};

uint16_t AreaLoader::storeOriginLine(std::string_view line) {
  auto found = originIndex_.find(line);
  if (found != originIndex_.end()) return found->second;
  const auto index = static_cast<uint16_t>(tables_.originLines.size());
  tables_.originLines.emplace_back(line);
  originIndex_.emplace(tables_.originLines.back(), index);
  return index;
}

void AreaLoader::addArea(AreaRecord& record, uint16_t n) {
  if (record.originAka >= kAkaCount || config_.akaList[record.originAka].address.zone == 0) {
    logWrite(format(kUndefinedOriginFormat, record.areaName, unsigned{record.originAka}),
             kLogAlways);
    originUndefined_ = true;
  }

  AreaEntry& area = tables_.areas.emplace_back();
  setFieldText(area.tag, fieldText(record.areaName));
  if (record.comment[0] == '^') {
    for (char& c : record.comment) c = platform::asciiUpper(c);
    setFieldText(area.aliasTag, fieldText(record.comment).substr(1));
  }
  area.writeLevel = record.writeLevel;
  area.board = record.board;
  setFieldText(area.jamPath, fieldText(record.msgBasePath));
  area.originAka = static_cast<uint8_t>(record.originAka);
  area.seenByAkas = record.alsoSeenBy;
  area.options = record.options & static_cast<uint16_t>(~kAreaRunTimeMark);
  area.originLine = storeOriginLine(fieldText(record.originLine));
  area.tagCrc = crcUpper(fieldText(area.tag));
  tables_.exportMaps.resize(tables_.exportMaps.size() + kExportMapSize);

  linkExports(record, tables_.areas.size() - 1);

  const int uplink = autoDisconnectUplink(record, config_);
  if (uplink >= 0) disconnections_.push_back({n, static_cast<int8_t>(uplink)});
}

void AreaLoader::linkExports(const AreaRecord& record, size_t index) {
  AreaEntry& area = tables_.areas[index];
  const AkaTable akas(config_.akaList);
  const int slots = config_.maxExports < kMaxExports ? config_.maxExports : kMaxExports;
  for (int k = 0; k < slots; ++k) {
    const ExportLink& link = record.exports[k];
    if (link.address.zone == 0) break;
    if ((link.flags & kExportLocked) != 0) continue;
    if (findAka(link.address, akas) >= 0) {
      logWrite(format(kLocalAkaLinkFormat, record.areaName), kLogAlways);
      ++warnings_;
      continue;
    }
    const EntryKey key{link.address, record.originAka};
    uint16_t entry = 0;
    auto found = entryIndex_.find(key);
    if (found != entryIndex_.end()) {
      entry = found->second;
    } else {
      const int added = addExportEntry(tables_, link.address, record.originAka, warnings_);
      if (added < 0) logWriteAndEnd(kTooManyExportEntriesText, kLogAlways, kExitConfig);
      entry = static_cast<uint16_t>(added);
      entryIndex_.emplace(key, entry);
    }
    const uint8_t direction = link.flags & (kExportReadOnly | kExportWriteOnly);
    if (direction == (kExportReadOnly | kExportWriteOnly)) continue;
    const uint8_t value = direction == kExportReadOnly    ? kLinkedReadOnly
                          : direction == kExportWriteOnly ? kLinkedWriteOnly
                                                          : kLinkedBoth;
    // A system listed twice is one link.
    if (exportMapValue(tables_, index, entry) == kNotLinked) ++area.exportCount;
    setExportMapValue(tables_, index, entry, value);
    if (direction != kExportWriteOnly) {
      const int useAka = nodeUseAkaIndex(*tables_.exportEntries[entry].node);
      if (useAka >= 0) area.seenByAkas |= uint32_t{1} << useAka;
    }
  }
}

// Takes the records of the areas disconnected in this run out of the area
// file in one pass: every later record moves down over the gaps, and the
// count is cut. (Deleting them one by one would move the tail of the file
// once per area.) A record that cannot be moved ends the pass with the
// file's count unchanged.
void removeDisconnectedRecords(SystemFile& file, const MailTables& tables) {
  const uint16_t count = file.recordCount();
  uint16_t kept = 0;
  for (uint16_t n = 0; n < count; ++n) {
    if ((tables.areas[n].options & kAreaRunTimeMark) != 0) continue;
    if (kept != n && (!file.read(n) || !file.write(kept))) return;
    ++kept;
  }
  file.setRecordCount(kept);
}

void clearAreaTable(MailTables& tables) {
  tables.exportEntries.clear();
  tables.areas.clear();
  tables.exportMaps.clear();
  tables.originLines.clear();
}

// The checks and corrections of the record of area n before it is added.
void checkAreaRecord(AreaRecord& record, uint16_t n) {
  if (record.areaName[0] == '\0') logWriteAndEnd(kUndefinedTagsText, kLogAlways, kExitConfig);
  record.areaName[sizeof record.areaName - 1] = '\0';
  record.comment[sizeof record.comment - 1] = '\0';
  record.originLine[sizeof record.originLine - 1] = '\0';
  if (record.originAka > kOriginAkaNone) record.originAka = kOriginAkaNone;
  if (record.board > 499) record.board = 500;
  record.group &= kGroupMask;
  if (n >= kAreaTableLimit) {
    logWriteAndEnd(format(kTooManyAreasFormat, unsigned{kAreaTableLimit}), kLogAlways, kExitConfig);
  }
}

// After the last record: a line after the warnings, and the end of the run
// for origin AKAs that are not defined.
void endAreaRecords(const AreaLoader& loader) {
  if (loader.warnings() != 0) writeText("\n");
  if (loader.originUndefined()) logWriteAndEnd(kUndefinedOriginsText, kLogAlways, kExitConfig);
}

}  // namespace

void loadAreaTable(MailTables& tables) {
  Run& r = run();
  const Config& config = r.config;
  clearAreaTable(tables);

  // A missing or empty area file is an error, not an empty area list.
  SystemFile file;
  if (!openMailSystemFile(file, kAreaFile, r.systemDir, config.maxExports)) {
    logWriteAndEnd(kBadAreaFileText, kLogAlways, kExitFatal);
  }
  const int slots = static_cast<int>((file.recordSize() - kAreaFixedSize) / kExportLinkSize);
  const uint16_t count = file.recordCount();

  AreaLoader loader(tables, config);
  std::unique_ptr<AreaRecord> record;
  try {
    loader.reserve(count < kAreaTableLimit ? count : kAreaTableLimit);
    record = std::make_unique<AreaRecord>();
  } catch (const std::bad_alloc&) {
    logWriteAndEnd(kNoMemoryText, kLogAlways, kExitMemory);
  }

  for (uint16_t n = 0; n < count; ++n) {
    if (!file.read(n)) logWriteAndEnd(kBadAreaFileText, kLogAlways, kExitFatal);
    *record = decodeAreaRecord(file.record(), slots);
    checkAreaRecord(*record, n);
    loader.addArea(*record, n);
  }
  endAreaRecords(loader);

  bool disconnected = false;
  for (const Disconnection& d : loader.disconnections()) {
    if (!markAreaDisconnected(file, d.record)) continue;  // the area stays as it is
    AreaEntry& area = tables.areas[d.record];
    area.options |= kAreaRunTimeMark;
    area.disconnectedUplink = d.uplink;
    disconnected = true;
  }
  if (disconnected) removeDisconnectedRecords(file, tables);
  (void)file.close();

  if (disconnected) sendDisconnectNetmails(tables);
}

void fillAreaTable(MailTables& tables, const Config& config, std::vector<AreaRecord> records) {
  clearAreaTable(tables);
  AreaLoader loader(tables, config);
  loader.reserve(records.size());
  for (size_t n = 0; n < records.size(); ++n) {
    checkAreaRecord(records[n], static_cast<uint16_t>(n));
    loader.addArea(records[n], static_cast<uint16_t>(n));
  }
  endAreaRecords(loader);
}

}  // namespace norva
