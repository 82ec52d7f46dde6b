/*
 * Maps old JAM message numbers to new ones through the list of kept old numbers, held in ascending
 * order, and applies that map to last-read records.
 */
#include "msgbase/jam_renumber.h"

#include <algorithm>

#include "msgbase/jam_format.h"

namespace norva {

void JamNumberMap::start(size_t expected) {
  keptOld_.clear();
  keptOld_.reserve(expected);
}

uint32_t JamNumberMap::renumber(uint32_t oldNumber) const {
  if (oldNumber == 0) return 0;
  // Counts the kept old numbers at or below oldNumber: with {2, 5, 9} kept, 6 gives 2 and 1 gives
  // 0.
  return static_cast<uint32_t>(std::upper_bound(keptOld_.begin(), keptOld_.end(), oldNumber) -
                               keptOld_.begin());
}

void JamNumberMap::renumberLastRead(std::span<uint8_t> records) const {
  for (size_t at = 0; at + kJamLastReadSize <= records.size(); at += kJamLastReadSize) {
    const std::span<uint8_t, kJamLastReadSize> bytes(records.data() + at, kJamLastReadSize);
    JamLastRead record = decodeJamLastRead(bytes);
    record.lastRead = renumber(record.lastRead);
    record.highRead = renumber(record.highRead);
    encodeJamLastRead(record, bytes);
  }
}

}  // namespace norva
