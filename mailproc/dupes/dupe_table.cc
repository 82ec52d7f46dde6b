#include "mailproc/dupes/dupe_table.h"

#include <algorithm>

#include "common/le.h"

namespace norva {
namespace {

uint16_t highHalf(uint32_t signature) { return static_cast<uint16_t>(signature >> 16); }
uint16_t lowHalf(uint32_t signature) { return static_cast<uint16_t>(signature); }

}  // namespace

DupeTable::DupeTable() {
  clearAll();
  next_.fill(kNoSlot);
  prev_.fill(kNoSlot);
}

size_t DupeTable::bucketOf(uint32_t signature) {
  // Signatures are hashes already, but a NORVA.DUP of the earlier XOR
  // signatures is not: a multiplicative hash spreads those too (15 bits).
  static_assert(kBuckets == size_t{1} << 15);
  return (signature * 0x9E3779B1u) >> 17;
}

void DupeTable::link(size_t index) {
  const size_t bucket = bucketOf(slot(index));
  const uint16_t first = head_[bucket];
  next_[index] = first;
  prev_[index] = kNoSlot;
  if (first != kNoSlot) prev_[first] = static_cast<uint16_t>(index);
  head_[bucket] = static_cast<uint16_t>(index);
}

void DupeTable::unlink(size_t index) {
  const uint16_t before = prev_[index];
  const uint16_t after = next_[index];
  if (before != kNoSlot) {
    next_[before] = after;
  } else {
    head_[bucketOf(slot(index))] = after;
  }
  if (after != kNoSlot) prev_[after] = before;
}

void DupeTable::setSlot(size_t index, uint32_t signature) {
  if (slot(index) != 0) unlink(index);
  high_[index] = highHalf(signature);
  low_[index] = lowHalf(signature);
  if (signature != 0) link(index);
}

void DupeTable::clearAll() {
  high_.fill(0);
  low_.fill(0);
  head_.fill(kNoSlot);
}

bool DupeTable::contains(uint32_t signature) const {
  if (signature == 0) return false;
  for (uint16_t i = head_[bucketOf(signature)]; i != kNoSlot; i = next_[i]) {
    if (slot(i) == signature) return true;
  }
  return false;
}

void DupeTable::insert(uint32_t signature) {
  if (insert_ >= kDupeSlots) insert_ = 0;
  setSlot(insert_, signature);
  ++insert_;
  if (uncommitted_ < kDupeSlots) ++uncommitted_;
}

bool DupeTable::checkAndInsert(uint32_t signature) {
  if (signature == 0) return false;
  if (contains(signature)) return true;
  insert(signature);
  return false;
}

void DupeTable::commit() {
  committed_ = insert_;
  uncommitted_ = 0;
}

void DupeTable::rollBack() {
  auto clear = [this](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) setSlot(i, 0);
  };
  if (uncommitted_ >= kDupeSlots) {
    clearAll();
  } else if (committed_ < insert_) {
    clear(committed_, insert_);
  } else if (committed_ > insert_) {
    clear(0, insert_);
    clear(committed_, kDupeSlots);
  }
  insert_ = committed_;
  uncommitted_ = 0;
}

size_t DupeTable::signatureCount() const {
  size_t count = 0;
  for (size_t i = 0; i < kDupeSlots; ++i) count += (high_[i] | low_[i]) != 0;
  return count;
}

std::vector<uint8_t> DupeTable::encode() const {
  std::vector<uint8_t> file(kDupeFileSize);
  const size_t start = committed_ % kDupeSlots;
  for (size_t i = 0; i < kDupeSlots; ++i) {
    const size_t from = (start + i) % kDupeSlots;
    storeLe16(&file[2 * i], high_[from]);
    storeLe16(&file[2 * kDupeSlots + 2 * i], low_[from]);
  }
  return file;
}

void DupeTable::decode(std::span<const uint8_t> file, DupeTable& table) {
  table.clearAll();
  table.insert_ = table.committed_ = table.uncommitted_ = 0;
  const size_t n = file.size() / 4;
  const size_t count = std::min(n, kDupeSlots);
  const size_t first = kDupeSlots - count;
  for (size_t i = 0; i < count; ++i) {
    const size_t index = first + i;
    table.high_[index] = loadLe16(&file[2 * i]);
    table.low_[index] = loadLe16(&file[2 * n + 2 * i]);
    if (table.slot(index) != 0) table.link(index);
  }
}

}  // namespace norva
