/*
 * Rebuilds the reply chains of JAM bases that received messages in this toss. It first collects
 * the paths of JAM areas with committed tossed messages. It then reads each record of the system
 * area file, rebuilds every base whose path is in that set, and writes the record back with its
 * reply-chains-due flag cleared. A failure to open, read or write the area file ends the program
 * with kExitFatal.
 */
#include "mailproc/toss/reply_chains_update.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "common/area_record.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/system_file.h"
#include "mailproc/exit_codes.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/area_base.h"
#include "mailproc/tables/area_table.h"
#include "mailproc/tables/mail_tables.h"
#include "msgbase/jam_rebuild.h"

namespace norva {

void updateTossedReplyChains(MailSession& session) {
  Run& r = run();
  // Requires both the update option and at least one message stored in a JAM base.
  if ((r.config.mbOptions & kMbUpdateReplyChains) == 0 || r.stats.jamStored == 0) return;
  // The transparent comparator allows lookups with a string_view taken from the raw record.
  std::set<std::string, std::less<>> tossedBases;
  for (const AreaEntry& area : session.tables.areas) {
    // Committed counts are used, so areas whose messages were only rolled back are left out.
    if (areaBase(area) == AreaBase::Jam && area.tossedCommitted > 0) {
      tossedBases.emplace(fieldText(area.jamPath));
    }
  }
  if (tossedBases.empty()) return;

  SystemFile file;
  if (!file.open(kAreaFile, r.systemDir, r.config.maxExports, false)) {
    logWriteAndEnd(kBadAreaFileText, kLogAlways, kExitFatal);
  }
  const int slots = r.config.maxExports;
  for (uint16_t n = 0; n < file.recordCount(); ++n) {
    if (!file.read(n)) logWriteAndEnd(kBadAreaFileText, kLogAlways, kExitFatal);
    uint8_t* bytes = file.record().data();
    const char* path = reinterpret_cast<const char*>(bytes + area_layout::kMsgBasePath);
    // The path is read from the raw bytes, bounded by the field size minus one, so records that do
    // not match are never decoded.
    const std::string_view basePath(path, strnlen(path, sizeof AreaRecord::msgBasePath - 1));
    if (basePath.empty() || !tossedBases.contains(basePath)) continue;
    const AreaRecord area = decodeAreaRecord(file.record(), slots);
    int64_t freed = 0;
    const int rebuilt = rebuildJamBase(session.jam, session.jamRebuild, area, freed);
    // A damaged base is recorded as a failure even though the walk goes on.
    if (session.jamRebuild.damaged) session.commit.noteFailure();
    // The due flag stays set unless the rebuild finished.
    if (rebuilt != kJamRebuildDone) continue;
    bytes[area_layout::kStatFlags] &= static_cast<uint8_t>(~kAreaStatReplyChainsDue);
    if (!file.write(n)) logWriteAndEnd(kBadAreaFileText, kLogAlways, kExitFatal);
  }
  (void)file.close();
}

}  // namespace norva
