#include "mailproc/dupes/dupe_table.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/le.h"

namespace norva {
namespace {

// Slots per block of the scan: 32 low halves are 64 bytes, one cache line.
constexpr size_t kScanBlock = 32;
static_assert(kDupeSlots % kScanBlock == 0);

uint16_t highHalf(uint32_t signature) { return static_cast<uint16_t>(signature >> 16); }
uint16_t lowHalf(uint32_t signature) { return static_cast<uint16_t>(signature); }

#if defined(__SSE2__)
// Four 8-word compares, OR-ed, one mask test per block.
inline bool blockHas(const uint16_t* block, __m128i key) {
  const __m128i* words = reinterpret_cast<const __m128i*>(block);
  const __m128i a = _mm_cmpeq_epi16(_mm_load_si128(words + 0), key);
  const __m128i b = _mm_cmpeq_epi16(_mm_load_si128(words + 1), key);
  const __m128i c = _mm_cmpeq_epi16(_mm_load_si128(words + 2), key);
  const __m128i d = _mm_cmpeq_epi16(_mm_load_si128(words + 3), key);
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0;
}
inline __m128i scanKey(uint16_t low) { return _mm_set1_epi16(static_cast<short>(low)); }
#else
// A fixed count and no early exit: the compiler makes vector compares of it.
inline bool blockHas(const uint16_t* block, uint16_t key) {
  uint16_t hit = 0;
  for (size_t i = 0; i < kScanBlock; ++i) hit |= static_cast<uint16_t>(block[i] == key);
  return hit != 0;
}
inline uint16_t scanKey(uint16_t low) { return low; }
#endif

}  // namespace

DupeTable::DupeTable() {
  high_.fill(0);
  low_.fill(0);
}

bool DupeTable::contains(uint32_t signature) const {
  if (signature == 0) return false;
  const uint16_t low = lowHalf(signature);
  const uint16_t high = highHalf(signature);
  const uint16_t* lows = low_.data();
  const auto key = scanKey(low);
  for (size_t base = 0; base < kDupeSlots; base += kScanBlock) {
    if (!blockHas(lows + base, key)) continue;
    for (size_t i = base; i < base + kScanBlock; ++i) {
      if (lows[i] == low && high_[i] == high) return true;
    }
  }
  return false;
}

void DupeTable::insert(uint32_t signature) {
  if (insert_ >= kDupeSlots) insert_ = 0;
  high_[insert_] = highHalf(signature);
  low_[insert_] = lowHalf(signature);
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
    std::fill(high_.begin() + static_cast<ptrdiff_t>(from),
              high_.begin() + static_cast<ptrdiff_t>(to), 0);
    std::fill(low_.begin() + static_cast<ptrdiff_t>(from),
              low_.begin() + static_cast<ptrdiff_t>(to), 0);
  };
  if (uncommitted_ >= kDupeSlots) {
    clear(0, kDupeSlots);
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
  table.high_.fill(0);
  table.low_.fill(0);
  table.insert_ = table.committed_ = table.uncommitted_ = 0;
  const size_t n = file.size() / 4;
  const size_t count = std::min(n, kDupeSlots);
  const size_t first = kDupeSlots - count;
  for (size_t i = 0; i < count; ++i) {
    table.high_[first + i] = loadLe16(&file[2 * i]);
    table.low_[first + i] = loadLe16(&file[2 * n + 2 * i]);
  }
}

}  // namespace norva
