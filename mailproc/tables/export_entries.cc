/*
 * Builds and looks up the run's export entries, one per linked address and origin AKA, all kept in
 * tables.exportEntries. addExportEntry appends an entry prepared by setUpExportEntry, which looks
 * up the node record, picks the own AKA toward the system and, for a system that is not Type 2+,
 * converts both addresses to fakenet form. findExportEntry finds an entry again by the same pair.
 * The returned indexes are positions in that vector.
 */
#include "mailproc/tables/export_entries.h"

#include "common/config.h"
#include "common/log.h"
#include "common/run.h"
#include "mailproc/tables/node_table.h"

namespace norva {

ExportEntry setUpExportEntry(const MailTables& tables, const NodeAddress& address,
                             uint16_t originAka, int& warnings) {
  const Config& config = run().config;
  const AkaTable akas(config.akaList);
  ExportEntry entry;
  entry.address = entry.packetAddress = address;
  entry.node = &findNode(tables, address);
  entry.areaOriginAka = originAka;

  // The own AKA is chosen in this order. First comes the node's configured AKA, if its index is
  // non-negative and that AKA has a nonzero zone. Next comes the area's origin AKA, if it is a
  // real index below kAkaCount, so kOriginAkaNone falls through. Last, selectAka picks one from
  // the address.
  const int useAka = nodeUseAkaIndex(*entry.node);
  if (useAka >= 0 && akas[useAka].address.zone != 0) {
    entry.aka = static_cast<uint16_t>(useAka);
  } else if (originAka < kAkaCount) {
    entry.aka = originAka;
  } else {
    entry.aka = static_cast<uint16_t>(selectAka(address, entry.node->useAka, akas));
  }
  entry.ownAddress = akas[entry.aka].address;

  // An unknown node still gets an entry, backed by the default record.
  if (isDefaultNode(tables, *entry.node)) {
    logWrite(format("Warning: Node %s is not defined in the node manager",
                    formatAddress(address).c_str()),
             kLogAlways);
    ++warnings;
  }
  // Type 2+ systems keep the real addresses, with no fakenet conversion and no fakenet warning.
  if (entry.node->capability == kCapabilityType2Plus) return entry;

  (void)toFakenetForm(entry.ownAddress, akas);
  // fakenetUsed is set only when converting the packet address reports success (a non-negative
  // result).
  if (toFakenetForm(entry.packetAddress, akas) >= 0) entry.fakenetUsed = 1;
  // If a point part remains in either address after conversion, the warning below names the AKA
  // used, with AKA 0 reported as the main node number.
  if (entry.ownAddress.point == 0 && entry.packetAddress.point == 0) return entry;
  if (entry.aka == 0) {
    logWrite("Warning: Fakenet not defined but required for the main node number", kLogAlways);
  } else {
    logWrite(format("Warning: Fakenet not defined but required for AKA %u", entry.aka), kLogAlways);
  }
  ++warnings;
  return entry;
}

// A linear search that returns the first match. The same address under two origin AKAs gives two
// separate entries.
int findExportEntry(const MailTables& tables, const NodeAddress& address, uint16_t originAka) {
  const std::vector<ExportEntry>& entries = tables.exportEntries;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].address == address && entries[i].areaOriginAka == originAka) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int addExportEntry(MailTables& tables, const NodeAddress& address, uint16_t originAka,
                   int& warnings) {
  std::vector<ExportEntry>& entries = tables.exportEntries;
  if (entries.size() >= static_cast<size_t>(kExportEntryLimit)) return -1;
  // Entries are referred to by address for the whole run: room for all of
  // them is taken at once, so they never move.
  if (entries.capacity() < static_cast<size_t>(kExportEntryLimit)) {
    entries.reserve(kExportEntryLimit);
  }
  // Set-up may log warnings; the new entry's index is always the last one.
  entries.push_back(setUpExportEntry(tables, address, originAka, warnings));
  return static_cast<int>(entries.size() - 1);
}

}  // namespace norva
