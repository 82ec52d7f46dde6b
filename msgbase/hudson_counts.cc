/*
 * Checks a MSGINFO record against the headers of MSGHDR. countHudsonHeaders reads the headers in
 * blocks and totals them. hudsonInfoCountsHeaders compares a record with those totals, and
 * hudsonInfoFromHeaders rebuilds one from them. checkHudsonInfo chains the three and logs a read
 * failure or a rebuild.
 */
#include "msgbase/hudson_counts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"

namespace norva {
namespace {

// Numbers stay below 2^31; a header with a larger one is damaged and gives
// no number.
constexpr uint32_t kNumberLimit = 0x80000000u;
constexpr size_t kHeadersPerRead = 256;

// Clamps board counts over 65535 to fit the 16-bit active fields. Comparing and rebuilding use the
// same clamp, so a rebuilt record always passes the check.
uint16_t boardCount(uint32_t count) {
  return static_cast<uint16_t>(std::min<uint32_t>(count, UINT16_MAX));
}

}  // namespace

bool countHudsonHeaders(platform::File& header, HudsonHeaderCounts& counts) {
  counts = HudsonHeaderCounts{};
  std::vector<uint8_t> block(kHeadersPerRead * kHudsonHeaderSize);
  uint64_t offset = 0;
  for (;;) {
    // The file is seeked on every pass, so the caller's position is lost.
    if (!header.seek(offset)) return false;
    const platform::File::ReadResult read = header.readUpTo(block.data(), block.size());
    if (read.failed) return false;
    const size_t whole = read.count / kHudsonHeaderSize;
    for (size_t i = 0; i < whole; ++i) {
      const HudsonHeader h = decodeHudsonHeader(std::span<const uint8_t, kHudsonHeaderSize>(
          block.data() + i * kHudsonHeaderSize, kHudsonHeaderSize));
      const uint32_t number = h.number;  // the header is packed: copies, no references
      const uint16_t attribute = h.attribute;
      const uint16_t board = h.board;
      ++counts.headers;
      // Deleted headers still count toward headers and highest, but not toward live, boards or the
      // live range. A number of 0 or at least 2^31 counts toward none of the numbered fields.
      const bool numbered = number != 0 && number < kNumberLimit;
      if (numbered) counts.highest = std::max(counts.highest, number);
      if (attribute & kHudsonDeleted) continue;
      ++counts.live;
      if (board >= 1 && board <= kHudsonBoards) ++counts.boards[board - 1];
      if (!numbered) continue;
      counts.highestLive = std::max(counts.highestLive, number);
      if (counts.lowestLive == 0 || number < counts.lowestLive) counts.lowestLive = number;
    }
    offset += whole * kHudsonHeaderSize;
    // A short read means the end of the file; a partial trailing header is ignored.
    if (read.count < block.size()) return true;
  }
}

bool hudsonInfoCountsHeaders(const HudsonInfo& info, const HudsonHeaderCounts& counts) {
  // highest may lie above the live highest, since deleted messages keep their numbers. lowest is
  // not compared.
  if (info.total != counts.live || info.highest < counts.highestLive) return false;
  for (int i = 0; i < kHudsonBoards; ++i) {
    if (info.active[i] != boardCount(counts.boards[i])) return false;
  }
  return true;
}

HudsonInfo hudsonInfoFromHeaders(const HudsonInfo& info, const HudsonHeaderCounts& counts) {
  HudsonInfo out = info;
  out.lowest = counts.lowestLive;
  // highest never goes down, and other fields are kept from info.
  out.highest = std::max(info.highest, counts.highest);
  out.total = counts.live;
  for (int i = 0; i < kHudsonBoards; ++i) out.active[i] = boardCount(counts.boards[i]);
  return out;
}

bool checkHudsonInfo(platform::File& header, std::string_view infoPath, HudsonInfo& info,
                     bool* recomputed) {
  *recomputed = false;
  HudsonHeaderCounts counts;
  errno = 0;
  if (!countHudsonHeaders(header, counts)) {
    logWrite(format("Can't read %s: %s", header.path().c_str(),
                    errno != 0 ? std::strerror(errno) : "unknown error"),
             kLogAlways);
    return false;
  }
  if (hudsonInfoCountsHeaders(info, counts)) return true;
  logWrite(format("%s does not count the messages of %s (total %u, %u messages): recomputed from "
                  "the headers",
                  std::string(infoPath).c_str(), header.path().c_str(), unsigned{info.total},
                  unsigned{counts.live}),
           kLogAlways);
  info = hudsonInfoFromHeaders(info, counts);
  *recomputed = true;
  return true;
}

}  // namespace norva
