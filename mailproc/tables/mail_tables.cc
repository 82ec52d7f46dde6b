/*
 * Frees the area table and packs two-bit export map values, four to a byte; a compile-time check
 * ties the table limits to the ones the About text shows.
 */
#include "mailproc/tables/mail_tables.h"

#include "mailproc/usage_texts.h"

namespace norva {
namespace {

static_assert(kAreaTableLimit == kMaxAreas && kExportEntryLimit == kMaxExportEntries,
              "the limits that About shows");

}  // namespace

void freeAreaTable(MailTables& tables) {
  tables.areas = {};
  tables.exportMaps = {};
  tables.originLines = {};
}

void setExportMapValue(MailTables& tables, size_t area, size_t entry, uint8_t value) {
  uint8_t& byte = tables.exportMaps[area * kExportMapSize + entry / 4];
  const int shift = static_cast<int>(entry % 4 * 2);
  // For example, entry 6 with value 3 gives byte 1 and shift 4: bits 4–5 are cleared, then set to
  // 3.
  byte = static_cast<uint8_t>((byte & ~(3 << shift)) | ((value & 3) << shift));
}

}  // namespace norva
