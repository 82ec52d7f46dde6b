// The reply links of a JAM base, worked out from the MSGID and REPLY CRCs
// of its messages: reply-to, first reply and next reply, each a message
// number (1 = the first message) or 0 when there is none.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace norva {

struct JamReplyLinks {
  uint32_t replyTo = 0;     // header offset 24
  uint32_t firstReply = 0;  // header offset 28
  uint32_t nextReply = 0;   // header offset 32
  friend bool operator==(const JamReplyLinks&, const JamReplyLinks&) = default;
};

// Keeps its sort tables between bases, so that a run allocates them once.
class JamReplyChains {
 public:
  // The links of messages 1..n; element i of the spans and of links
  // belongs to message i + 1. For each message:
  // - first reply: when its MSGID CRC is not kJamNoCrc, the lowest-numbered
  //   message whose REPLY CRC equals it;
  // - reply-to: when its REPLY CRC is not kJamNoCrc, the lowest-numbered
  //   message whose MSGID CRC equals it;
  // - next reply, only when a reply-to was found: the first message after
  //   it whose REPLY CRC equals its REPLY CRC and whose MSGID CRC differs
  //   from its own.
  // Takes O(n log n). May throw std::bad_alloc.
  void compute(std::span<const uint32_t> msgIdCrcs, std::span<const uint32_t> replyCrcs,
               std::vector<JamReplyLinks>& links);

 private:
  // (CRC, index) of every message that has the CRC, sorted.
  std::vector<std::pair<uint32_t, uint32_t>> byMsgId_;
  std::vector<std::pair<uint32_t, uint32_t>> byReply_;
};

}  // namespace norva
