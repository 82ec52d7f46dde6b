/*
 * Reads an area's AKA settings and its linked export entries out of the mail tables for the
 * SEEN-BY and PATH rebuild.
 */
#include "mailproc/forward/seenby_links.h"

#include "common/config.h"
#include "common/run.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {

SeenByArea seenByArea(const MailTables& tables, int area) {
  const Config& config = run().config;
  const AreaEntry& entry = tables.areas[static_cast<size_t>(area)];
  SeenByArea result{AkaTable(config.akaList)};
  // An origin AKA index outside the AKA table falls back to AKA 0.
  result.originAka = entry.originAka < kAkaCount ? entry.originAka : 0;
  result.seenByAkas = entry.seenByAkas;
  result.useSeenBy = (entry.options & kAreaUseSeenBy) != 0;
  result.noPointInPath = (config.mailOptions & kMailNoPointInPath) != 0;
  return result;
}

void collectSeenByLinks(const MailTables& tables, int area, int skipEntry,
                        std::vector<SeenByLink>& links, std::vector<uint16_t>& entries) {
  links.clear();
  entries.clear();
  const uint8_t* map = exportMap(tables, static_cast<size_t>(area));
  const size_t count = tables.exportEntries.size();
  for (size_t byte = 0; byte * 4 < count; ++byte) {
    // A zero map byte means none of its four entries is linked, so they are skipped without a
    // lookup each. The bound byte * 4 < count still visits a last partial byte, and the inner loop
    // stops at count.
    if (map[byte] == 0) continue;
    for (size_t e = byte * 4; e < byte * 4 + 4 && e < count; ++e) {
      if (static_cast<int>(e) == skipEntry || exportMapValue(tables, area, e) == kNotLinked) {
        continue;
      }
      const ExportEntry& entry = tables.exportEntries[e];
      // The link carries the entry's packet address and fakenet flag, with alreadySeen starting
      // false.
      links.push_back({entry.packetAddress, entry.fakenetUsed != 0, false});
      entries.push_back(static_cast<uint16_t>(e));
    }
  }
}

}  // namespace norva
