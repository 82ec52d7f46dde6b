/*
 * Builds a message's forward set: the area's export map is copied, and every entry whose net, node
 * and point match the sender is removed.
 */
#include "mailproc/forward/forward_set.h"

#include <algorithm>

namespace norva {

bool sameSender(const NodeAddress& a, const NodeAddress& b) {
  return a.net == b.net && a.node == b.node && a.point == b.point;
}

ForwardSet forwardSet(const MailTables& tables, int area, const NodeAddress& origin) {
  ForwardSet set;
  const uint8_t* map = exportMap(tables, static_cast<size_t>(area));
  std::copy(map, map + kExportMapSize, set.map.begin());
  set.receivers = tables.areas[static_cast<size_t>(area)].exportCount;
  const size_t entries =
      std::min(tables.exportEntries.size(), static_cast<size_t>(kExportEntryLimit));
  // Only the first kExportEntryLimit entries are checked. An entry with zero bits is not linked
  // and leaves the count alone, so each linked AKA of the sender takes one receiver off.
  for (size_t e = 0; e < entries; ++e) {
    if (!sameSender(tables.exportEntries[e].address, origin)) continue;
    uint8_t& byte = set.map[e / 4];
    const int shift = static_cast<int>(e % 4 * 2);
    if (((byte >> shift) & 3) != 0) {
      byte = static_cast<uint8_t>(byte & ~(3 << shift));
      --set.receivers;
    }
  }
  return set;
}

}  // namespace norva
