/*
 * Implements the slot table with its check array and a fixed hash index, kept in step because
 * every slot change goes through setSlot, which unlinks under the old signature and relinks under
 * the new one. insert, commit and rollBack move the round-robin indexes; encode and decode convert
 * to and from NORVA.DUP rotated at the committed index. encodeChecks writes NORVA.DUX with a CRC
 * of encode's image, and decodeChecks must run after decode, since it reads the slots decode
 * filled.
 */
#include "mailproc/dupes/dupe_table.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/crc32.h"
#include "common/le.h"

namespace norva {
namespace {

uint16_t highHalf(uint32_t signature) { return static_cast<uint16_t>(signature >> 16); }
uint16_t lowHalf(uint32_t signature) { return static_cast<uint16_t>(signature); }

}  // namespace

// Runs crcStep over each byte from kCrcInitial and inverts the result; both NORVA.DUX header CRCs
// and the NORVA.DUP match use this one function.
uint32_t dupeFileCrc(std::span<const uint8_t> bytes) {
  uint32_t crc = kCrcInitial;
  for (uint8_t byte : bytes) crc = crcStep(crc, byte);
  return ~crc;
}

DupeTable::DupeTable() {
  clearAll();
  // clearAll leaves the chain links alone, so they start at kNoSlot here; link overwrites both
  // links of a slot whenever it enters a chain.
  next_.fill(kNoSlot);
  prev_.fill(kNoSlot);
}

size_t DupeTable::bucketOf(uint32_t signature) {
  // Signatures are hashes already, but a NORVA.DUP of the earlier XOR
  // signatures is not: a multiplicative hash spreads those too (15 bits).
  static_assert(kBuckets == size_t{1} << 15);
  // The product wraps modulo 2^32 and the shift keeps its top 15 bits, 0..32767: signature 1 gives
  // 0x9E3779B1 >> 17 = 20251.
  return (signature * 0x9E3779B1u) >> 17;
}

// Pushes at the head in constant time; chain order carries no meaning.
void DupeTable::link(size_t index) {
  const size_t bucket = bucketOf(slot(index));
  const uint16_t first = head_[bucket];
  next_[index] = first;
  prev_[index] = kNoSlot;
  if (first != kNoSlot) prev_[first] = static_cast<uint16_t>(index);
  head_[bucket] = static_cast<uint16_t>(index);
}

// Finds the bucket from the slot's current signature, so it must run before the halves change, as
// setSlot does; the slot's own links are left stale until the next link.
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

void DupeTable::setSlot(size_t index, uint32_t signature, uint32_t check) {
  if (slot(index) != 0) unlink(index);
  high_[index] = highHalf(signature);
  low_[index] = lowHalf(signature);
  // A signature of 0 leaves the slot empty, with no check and in no chain.
  check_[index] = signature != 0 ? check : 0;
  if (signature != 0) link(index);
}

void DupeTable::clearAll() {
  high_.fill(0);
  low_.fill(0);
  check_.fill(0);
  head_.fill(kNoSlot);
}

bool DupeTable::contains(uint32_t signature, uint32_t check) const {
  if (signature == 0) return false;
  for (uint16_t i = head_[bucketOf(signature)]; i != kNoSlot; i = next_[i]) {
    // A check of 0 on either side falls back to matching the signature alone.
    if (slot(i) == signature && (check == 0 || check_[i] == 0 || check_[i] == check)) return true;
  }
  return false;
}

void DupeTable::insert(uint32_t signature, uint32_t check) {
  // Wrapping before the store lets insert_ rest at 16384 after filling the last slot, so commit
  // can record 16384 and encode's modulo turns it into 0.
  if (insert_ >= kDupeSlots) insert_ = 0;
  setSlot(insert_, signature, check);
  ++insert_;
  // Capped at 16384, the count at which every slot holds an uncommitted signature.
  if (uncommitted_ < kDupeSlots) ++uncommitted_;
}

bool DupeTable::checkAndInsert(uint32_t signature, uint32_t check) {
  // Keeps 0 out of insert, where it would empty a slot instead of storing anything.
  if (signature == 0) return false;
  if (contains(signature, check)) return true;
  insert(signature, check);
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
  // With committed 16380 and insert 5 after a wrap, the third branch empties slots 0..4 and
  // 16380..16383.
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

size_t DupeTable::checkedCount() const {
  size_t count = 0;
  for (size_t i = 0; i < kDupeSlots; ++i) count += slot(i) != 0 && check_[i] != 0;
  return count;
}

std::vector<uint8_t> DupeTable::encode() const {
  std::vector<uint8_t> file(kDupeFileSize);
  // File word i comes from slot (committed + i) mod 16384: with committed 100, word 0 is slot 100
  // and word 16283 is slot 99.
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
  // A 40-byte file gives n = 10: high halves from bytes 0..19 and low halves from bytes 20..39 go
  // into slots 16374..16383, and inserts start at empty slot 0. A full file gives first = 0, so
  // word i lands in slot i.
  const size_t first = kDupeSlots - count;
  for (size_t i = 0; i < count; ++i) {
    const size_t index = first + i;
    table.high_[index] = loadLe16(&file[2 * i]);
    table.low_[index] = loadLe16(&file[2 * n + 2 * i]);
    if (table.slot(index) != 0) table.link(index);
  }
}

std::vector<uint8_t> DupeTable::encodeChecks() const {
  std::vector<uint8_t> file(kDupeCheckFileSize);
  const size_t start = committed_ % kDupeSlots;
  uint8_t* records = file.data() + sizeof(DupeCheckHeader);
  // Same rotation as encode, so record i describes NORVA.DUP word i; the reserved field stays 0
  // from the vector's zero fill.
  for (size_t i = 0; i < kDupeSlots; ++i) {
    const size_t from = (start + i) % kDupeSlots;
    storeLe32(records + sizeof(DupeCheckRecord) * i, slot(from));
    storeLe32(records + sizeof(DupeCheckRecord) * i + offsetof(DupeCheckRecord, check),
              check_[from]);
  }
  uint8_t* header = file.data();
  std::memcpy(header, kDupeCheckMagic, sizeof kDupeCheckMagic);
  storeLe16(header + offsetof(DupeCheckHeader, version), kDupeCheckVersion);
  storeLe16(header + offsetof(DupeCheckHeader, headerSize), sizeof(DupeCheckHeader));
  storeLe32(header + offsetof(DupeCheckHeader, slots), kDupeSlots);
  // Builds a second full NORVA.DUP image just to take its CRC.
  storeLe32(header + offsetof(DupeCheckHeader, dupeFileCrc), dupeFileCrc(encode()));
  storeLe32(header + offsetof(DupeCheckHeader, recordsCrc),
            dupeFileCrc({records, kDupeSlots * sizeof(DupeCheckRecord)}));
  storeLe32(header + offsetof(DupeCheckHeader, headerCrc),
            dupeFileCrc({header, offsetof(DupeCheckHeader, headerCrc)}));
  return file;
}

// The stored dupeFileCrc is not a validity test: a mismatch only selects matching by signature
// instead of by position.
size_t DupeTable::decodeChecks(std::span<const uint8_t> side, std::span<const uint8_t> dupeFile,
                               DupeTable& table) {
  if (side.size() != kDupeCheckFileSize) return 0;
  const uint8_t* header = side.data();
  const uint8_t* records = header + sizeof(DupeCheckHeader);
  const size_t recordBytes = kDupeSlots * sizeof(DupeCheckRecord);
  if (std::memcmp(header, kDupeCheckMagic, sizeof kDupeCheckMagic) != 0 ||
      loadLe16(header + offsetof(DupeCheckHeader, version)) != kDupeCheckVersion ||
      loadLe16(header + offsetof(DupeCheckHeader, headerSize)) != sizeof(DupeCheckHeader) ||
      loadLe32(header + offsetof(DupeCheckHeader, slots)) != kDupeSlots ||
      loadLe32(header + offsetof(DupeCheckHeader, headerCrc)) !=
          dupeFileCrc({header, offsetof(DupeCheckHeader, headerCrc)}) ||
      loadLe32(header + offsetof(DupeCheckHeader, recordsCrc)) !=
          dupeFileCrc({records, recordBytes})) {
    return 0;
  }
  auto recordAt = [records](size_t i) {
    const uint8_t* p = records + sizeof(DupeCheckRecord) * i;
    return DupeCheckRecord{loadLe32(p), loadLe32(p + offsetof(DupeCheckRecord, check))};
  };
  size_t vouched = 0;
  if (dupeFile.size() == kDupeFileSize &&
      loadLe32(header + offsetof(DupeCheckHeader, dupeFileCrc)) == dupeFileCrc(dupeFile)) {
    // Written together: record i is slot i (decode of a whole file fills
    // every slot from 0).
    for (size_t i = 0; i < kDupeSlots; ++i) {
      const DupeCheckRecord record = recordAt(i);
      // The signature test still guards each slot, even though a matching CRC implies the same
      // order.
      if (record.signature != 0 && record.signature == table.slot(i) && record.check != 0) {
        table.check_[i] = record.check;
        ++vouched;
      }
    }
    return vouched;
  }
  // NORVA.DUP was written without this side file: match by signature.
  std::vector<DupeCheckRecord> sorted;
  sorted.reserve(kDupeSlots);
  for (size_t i = 0; i < kDupeSlots; ++i) {
    const DupeCheckRecord record = recordAt(i);
    if (record.signature != 0) sorted.push_back(record);
  }
  std::sort(sorted.begin(), sorted.end(), [](const DupeCheckRecord& a, const DupeCheckRecord& b) {
    return a.signature < b.signature;
  });
  for (size_t i = 0; i < kDupeSlots; ++i) {
    const uint32_t signature = table.slot(i);
    if (signature == 0) continue;
    auto [first, last] =
        std::equal_range(sorted.begin(), sorted.end(), DupeCheckRecord{signature, 0},
                         [](const DupeCheckRecord& a, const DupeCheckRecord& b) {
                           return a.signature < b.signature;
                         });
    // A signature held by several records, or by none, yields no check, because its records cannot
    // be told apart; that slot then matches by signature alone.
    if (last - first == 1 && first->check != 0) {
      table.check_[i] = first->check;
      ++vouched;
    }
  }
  return vouched;
}

}  // namespace norva
