/*
 * At the end of a run, writes the run's start time into NORVA.AR for each area that got a
 * committed toss count, then frees the area table. File records are matched to table entries by
 * exact tag through a hash map. Toss also sets the reply-chains flag. Any other command only opens
 * and closes the file.
 */
#include "mailproc/tables/area_statistics.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "common/area_record.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/system_file.h"
#include "mailproc/exit_codes.h"
#include "mailproc/tables/area_table.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {

void saveAreaStatistics(MailTables& tables, CommandKind command) {
  Run& r = run();
  tables.originLines = {};
  SystemFile file;
  // Opened for every command, so a missing NORVA.AR ends even a run that writes nothing.
  if (!file.open(kAreaFile, r.systemDir, r.config.maxExports, false)) {
    logWriteAndEnd(kBadAreaFileText, kLogAlways, kExitFatal);
  }

  const bool toss = command == kCommandToss;
  const bool scan = command == kCommandScan;
  if (toss || scan) {
    // The first area of each tag, found by the exact tag.
    std::unordered_map<std::string_view, size_t> byTag;
    byTag.reserve(tables.areas.size());
    for (size_t i = 0; i < tables.areas.size(); ++i) {
      // emplace keeps the first index when two areas share a tag.
      byTag.emplace(fieldText(tables.areas[i].tag), i);
    }
    const uint32_t start = r.log.startTime;
    for (uint16_t n = 0; n < file.recordCount(); ++n) {
      if (!file.read(n)) logWriteAndEnd(kBadAreaFileText, kLogAlways, kExitFatal);
      uint8_t* record = file.record().data();
      // The tag as the table holds it: at most 50 characters.
      const char* name = reinterpret_cast<const char*>(record + area_layout::kAreaName);
      // strnlen keeps the read inside the field, less its last byte, even when the stored name has
      // no terminator.
      const std::string_view tag(name, strnlen(name, sizeof AreaRecord::areaName - 1));
      auto found = byTag.find(tag);
      // A record with no matching area, or whose area has no committed toss count, is not
      // rewritten.
      if (found == byTag.end() || tables.areas[found->second].tossedCommitted == 0) continue;
      if (scan) storeLe32(record + area_layout::kLastScanned, start);
      if (toss) {
        storeLe32(record + area_layout::kLastTossed, start);
        record[area_layout::kStatFlags] |= kAreaStatReplyChainsDue;
      }
      // Only the time fields and flag changed above; the rest of the record is written back as it
      // was read.
      if (!file.write(n)) logWriteAndEnd(kBadAreaFileText, kLogAlways, kExitFatal);
    }
  }
  (void)file.close();
  freeAreaTable(tables);
}

}  // namespace norva
