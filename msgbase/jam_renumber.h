// The number map of a JAM rebuild: for every position of the old index,
// how many messages were kept up to it, and the last-read numbers of the
// users carried over to the new numbers with it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace norva {

class JamNumberMap {
 public:
  // Starts a base whose first index record has the number oldBase.
  // May throw std::bad_alloc (the table keeps its room between bases).
  void start(uint32_t oldBase, uint64_t positions);
  // The record at the next old index position (in order) was kept or
  // dropped.
  void add(bool kept) { keptUpTo_.push_back(kept_ += kept ? 1 : 0); }
  uint32_t keptCount() const { return kept_; }

  // The new number of an old last-read number: the new number of the last
  // kept message at or before it, 0 when none was kept there. So a read
  // message keeps its place, a deleted one counts as the message kept
  // before it, 0 (nothing read) stays 0, and a number past the end becomes
  // the new last message.
  uint32_t renumber(uint32_t oldNumber) const;

  // Renumbers the last-read and highest-read numbers of whole 16-byte
  // records in place; bytes of a record cut short at the end stay as
  // they are.
  void renumberLastRead(std::span<uint8_t> records) const;

 private:
  uint32_t oldBase_ = 1;
  uint32_t kept_ = 0;
  // keptUpTo_[p]: messages kept at old positions 1..p (keptUpTo_[0] = 0).
  std::vector<uint32_t> keptUpTo_;
};

}  // namespace norva
