// MSGINFO.DAT against the headers of MSGHDR.DAT. Every writer adds to the
// counts that MSGINFO.DAT holds; a record that no longer counts the headers
// (a write cut short by a full disk: the counters at its start reached the
// file, the boards' counts did not; a run that died between its writes) is
// recomputed from the headers before anything is added to it again.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "msgbase/hudson_format.h"
#include "platform/file.h"

namespace norva {

// What the headers of MSGHDR.DAT hold.
struct HudsonHeaderCounts {
  uint32_t headers = 0;                          // whole headers in the file
  uint32_t live = 0;                             // not deleted
  std::array<uint32_t, kHudsonBoards> boards{};  // live messages of boards 1..500
  uint32_t lowestLive = 0;                       // 0: no live message
  uint32_t highestLive = 0;
  uint32_t highest = 0;  // the highest number that any header carries, deleted ones too
};

// Reads the headers of an open MSGHDR.DAT. false when it cannot be read.
[[nodiscard]] bool countHudsonHeaders(platform::File& header, HudsonHeaderCounts& counts);

// Whether info counts the headers: its total and each board's count are
// the live headers', and its highest number is not below a live header's.
bool hudsonInfoCountsHeaders(const HudsonInfo& info, const HudsonHeaderCounts& counts);

// info with the counts of the headers: the total, the boards' counts and the
// lowest number from the live headers, the highest number the larger of
// info's and that of every header (a number readers may have seen is never
// given again).
HudsonInfo hudsonInfoFromHeaders(const HudsonInfo& info, const HudsonHeaderCounts& counts);

// Checks info (read from infoPath) against the headers of the open
// MSGHDR.DAT; when it does not count them, info becomes the record
// recomputed from them, *recomputed is set and the fact is logged ("%s does
// not count the messages of %s (total %u, %u messages): recomputed from the
// headers"). The caller writes info back. false when MSGHDR.DAT cannot be
// read (logged with the file and the reason); info is unchanged then.
[[nodiscard]] bool checkHudsonInfo(platform::File& header, std::string_view infoPath,
                                   HudsonInfo& info, bool* recomputed);

}  // namespace norva
