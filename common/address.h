// FTN addresses: zone, net, node and point, each an unsigned 16-bit number,
// stored as four little-endian words (8 bytes). Zone 0 means a zone not
// given in a message, or an empty entry in a table; point 0 means the
// address is not a point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norva {

struct NodeAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  friend bool operator==(const NodeAddress&, const NodeAddress&) = default;
};
static_assert(sizeof(NodeAddress) == 8);

// An own address and the fakenet under which its points are known.
struct AkaEntry {
  NodeAddress address;
  uint16_t fakeNet = 0;
};
static_assert(sizeof(AkaEntry) == 10);

inline constexpr size_t kNodeAddressSize = 8;
inline constexpr size_t kAkaEntrySize = 10;

}  // namespace norva
