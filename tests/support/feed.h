// A generated echomail feed for the demo, the toss benchmark and tests:
// type 2+ packets from the uplink to this node, every message with its own
// MSGID, a body of seeded length, tearline, origin, SEEN-BY and PATH. The
// same spec always gives the same bytes; packets are cut at a size limit
// between messages and may be packed into ZIP bundles with ARCmail names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/address.h"

namespace norva::test {

// How messages are dealt to the areas: one after the other, or drawn from
// the seeded generator.
enum class FeedAreaOrder { kRoundRobin, kSeeded };

struct FeedSpec {
  int messages = 1000;
  std::vector<std::string> areas{"FEED.GENERAL"};
  FeedAreaOrder areaOrder = FeedAreaOrder::kRoundRobin;
  // The largest packet, header and closing zero word included. A message
  // that alone does not fit gets a packet of its own.
  size_t packetBytes = 512 * 1024;
  // ZIP bundles (made with "zip -jq") that take the packets after the first
  // loosePackets ones, dealt in writing order; 0: every packet stays loose.
  int bundles = 0;
  int loosePackets = 0;
  std::string password;  // packet password, at most 8 bytes
  uint32_t seed = 1;
  NodeAddress uplink{2, 250, 10, 0};
  NodeAddress node{2, 250, 1, 0};
};

struct FeedResult {
  int messages = 0;
  uint64_t packetBytes = 0;          // the size of all packets together
  std::vector<std::string> packets;  // file names in writing order, loose and bundled
  std::vector<std::string> loose;    // the packets left in the directory
  std::vector<std::string> bundles;  // bundle names, oldest first
  std::vector<std::pair<std::string, int>> perArea;  // messages per area, in spec order
};

// Writes the feed into dir (made when missing). Packet names are
// "%08x.PKT" and sort in writing order; bundles are named like ARCmail
// ("00000009.MO0"), weekday extensions, and get modification times a minute
// apart, the first oldest. Throws std::runtime_error when a file cannot be
// written or zip fails.
FeedResult writeFeed(const std::string& dir, const FeedSpec& spec);

// The MSGID value of message n (from 0) of a feed of this seed:
// "2:250/10.<point> <8 hex digits>", unique within the feed.
std::string feedMessageId(const FeedSpec& spec, int n);

}  // namespace norva::test
