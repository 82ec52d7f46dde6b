#include "msgbase/jam_reply_chains.h"

#include <algorithm>

#include "msgbase/jam_format.h"

namespace norva {
namespace {

using CrcIndex = std::pair<uint32_t, uint32_t>;

void collect(std::span<const uint32_t> crcs, std::vector<CrcIndex>& out) {
  out.clear();
  for (size_t i = 0; i < crcs.size(); ++i) {
    if (crcs[i] != kJamNoCrc) out.emplace_back(crcs[i], static_cast<uint32_t>(i));
  }
  std::sort(out.begin(), out.end());
}

// The number of the lowest-numbered message with crc, or 0.
uint32_t lowestWith(const std::vector<CrcIndex>& sorted, uint32_t crc) {
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), CrcIndex{crc, 0});
  return it != sorted.end() && it->first == crc ? it->second + 1 : 0;
}

}  // namespace

void JamReplyChains::compute(std::span<const uint32_t> msgIdCrcs,
                             std::span<const uint32_t> replyCrcs,
                             std::vector<JamReplyLinks>& links) {
  const size_t count = std::min(msgIdCrcs.size(), replyCrcs.size());
  links.assign(count, JamReplyLinks{});
  collect(msgIdCrcs.first(count), byMsgId_);
  collect(replyCrcs.first(count), byReply_);
  for (size_t i = 0; i < count; ++i) {
    if (msgIdCrcs[i] != kJamNoCrc) links[i].firstReply = lowestWith(byReply_, msgIdCrcs[i]);
    if (replyCrcs[i] != kJamNoCrc) links[i].replyTo = lowestWith(byMsgId_, replyCrcs[i]);
  }
  // Next reply: within each run of equal REPLY CRCs (in number order),
  // walking backwards, the first later message whose MSGID CRC differs.
  uint32_t next = 0;  // for the element after the current one: its answer
  for (size_t k = byReply_.size(); k-- > 0;) {
    const uint32_t index = byReply_[k].second;
    uint32_t answer = 0;
    if (k + 1 < byReply_.size() && byReply_[k + 1].first == byReply_[k].first) {
      const uint32_t following = byReply_[k + 1].second;
      answer = msgIdCrcs[following] != msgIdCrcs[index] ? following + 1 : next;
    }
    next = answer;
    if (links[index].replyTo != 0) links[index].nextReply = answer;
  }
}

}  // namespace norva
