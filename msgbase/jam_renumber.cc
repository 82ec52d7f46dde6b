#include "msgbase/jam_renumber.h"

#include "msgbase/jam_format.h"

namespace norva {

void JamNumberMap::start(uint32_t oldBase, uint64_t positions) {
  oldBase_ = oldBase;
  kept_ = 0;
  keptUpTo_.clear();
  keptUpTo_.reserve(positions + 1);
  keptUpTo_.push_back(0);
}

uint32_t JamNumberMap::renumber(uint32_t oldNumber) const {
  if (oldNumber < oldBase_) return 0;
  const uint64_t position = uint64_t{oldNumber} - oldBase_ + 1;
  return position < keptUpTo_.size() ? keptUpTo_[position] : kept_;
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
