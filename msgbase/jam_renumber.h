// The number map of a JAM rebuild: the old numbers of the kept messages in
// the order of their new numbers, and the last-read numbers of the users
// carried over to the new numbers with it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace norva {

class JamNumberMap {
 public:
  // Starts a base; expected is a hint of how many messages follow.
  // May throw std::bad_alloc (the table keeps its room between bases).
  void start(size_t expected);
  // The next kept message (new number keptCount() + 1) had this number in
  // the old base. Old numbers come in order: never below the one before.
  void add(uint32_t oldNumber) { keptOld_.push_back(oldNumber); }
  uint32_t keptCount() const { return static_cast<uint32_t>(keptOld_.size()); }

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
  std::vector<uint32_t> keptOld_;
};

}  // namespace norva
