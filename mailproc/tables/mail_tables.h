// The mail processor's run-time tables, loaded from NORVA.NOD and NORVA.AR
// at the start of every working command: the node table, the area table
// with one export map per area (1024 two-bit values, 256 bytes, all maps in
// one array), and the export entries (one per linked system and origin
// AKA). One MailTables per mail session (mailproc/session/mail_session.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/area_record.h"
#include "common/node_record.h"
#include "common/seenby_path.h"

namespace norva {

inline constexpr int kNodeTableLimit = 1024;                     // nodes read from NORVA.NOD
inline constexpr int kAreaTableLimit = kMaxAreaRecords;          // areas read from NORVA.AR (8000)
inline constexpr int kExportEntryLimit = 1024;                   // export entries per run
inline constexpr size_t kExportMapSize = kExportEntryLimit / 4;  // bytes per area

// Export map values: how an area is linked to an export entry.
enum ExportLinkKind : uint8_t {
  kNotLinked = 0,
  kLinkedBoth = 1,       // sends and receives
  kLinkedWriteOnly = 2,  // may send to this system, receives nothing
  kLinkedReadOnly = 3,   // receives, may not send
};

// One area of NORVA.AR as the run uses it. Texts are fixed fields so that
// loading 8000 areas makes no allocation per area.
struct AreaEntry {
  char tag[51] = {};       // areaName
  char aliasTag[51] = {};  // a former tag: the comment after '^', upper case
  char jamPath[61] = {};   // empty: no JAM base
  uint16_t writeLevel = 0;
  uint16_t board = 0;            // Hudson board, 500 at most; 0 = none
  uint8_t originAka = 0;         // 0..31, 32 = none
  uint32_t seenByAkas = 0;       // bit i: AKA i goes into SEEN-BY
  uint16_t options = 0;          // kArea* bits; kAreaRunTimeMark: disconnected in this run
  uint16_t originLine = 0;       // index into MailTables::originLines
  uint32_t tagCrc = 0;           // crcUpper(tag)
  uint16_t tossed = 0;           // messages tossed into the area in this run
  uint16_t dupes = 0;            // duplicates found for it in this run
  uint16_t tossedCommitted = 0;  // tossed as of the last finished inbound packet
  uint16_t dupesCommitted = 0;
  uint16_t exportCount = 0;        // linked export entries
  int8_t disconnectedUplink = -1;  // while loading: uplink index of an auto-disconnected area
};

// One linked system as the run writes to it, per origin AKA of the areas
// through which it is linked.
struct ExportEntry {
  NodeAddress ownAddress;            // own AKA toward the system (fakenet form when not Type 2+)
  NodeAddress packetAddress;         // the system's address in packets (fakenet form likewise)
  NodeAddress address;               // the system's address as in the export lists
  uint16_t aka = 0;                  // index of the own AKA used toward the system
  uint16_t areaOriginAka = 0;        // origin AKA of the areas that made the entry; 32 = none
  uint16_t fakenetUsed = 0;          // 1: packetAddress is in fakenet form
  const NodeRecord* node = nullptr;  // its node record, or the default record
  uint16_t received = 0;            // messages received from the system in this run
  uint16_t receivedDupes = 0;       // duplicates among them
  uint16_t securityViolations = 0;  // messages refused for lack of write access
  uint16_t sent = 0;                // messages written to the system in this run
};

struct MailTables {
  std::vector<NodeRecord> nodes;         // file order
  NodeRecord defaultNode;                // for every address not in nodes
  std::vector<AreaEntry> areas;          // file order (sorted by tag, ignoring case)
  std::vector<uint8_t> exportMaps;       // kExportMapSize bytes per area
  std::vector<std::string> originLines;  // each distinct origin line once
  // Reserved to kExportEntryLimit when loaded: entries never move.
  std::vector<ExportEntry> exportEntries;
};

// The index of entry, a member of tables.exportEntries.
inline size_t exportEntryIndex(const MailTables& tables, const ExportEntry& entry) {
  return static_cast<size_t>(&entry - tables.exportEntries.data());
}

// Frees the area table (areas, export maps, origin lines); the node table
// and the export entries stay until the end of the run.
void freeAreaTable(MailTables& tables);

// The value of area's export map for entry (ExportLinkKind).
inline uint8_t exportMapValue(const MailTables& tables, size_t area, size_t entry) {
  return (tables.exportMaps[area * kExportMapSize + entry / 4] >> (entry % 4 * 2)) & 3;
}
void setExportMapValue(MailTables& tables, size_t area, size_t entry, uint8_t value);

// The export map of one area: value of entry e in bits 2*(e%4) of byte e/4.
inline const uint8_t* exportMap(const MailTables& tables, size_t area) {
  return tables.exportMaps.data() + area * kExportMapSize;
}

inline std::string_view areaOriginLine(const MailTables& tables, const AreaEntry& area) {
  return tables.originLines[area.originLine];
}

}  // namespace norva
