// FTN addresses: zone, net, node and point, each an unsigned 16-bit number,
// stored as four little-endian words (8 bytes). Zone 0 means a zone not
// given in a message, or an empty entry in a table; point 0 means the
// address is not a point. Also: the text forms, the own-address (AKA) table
// searches and node-mask lists.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/le.h"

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

// The stored form: four little-endian words, zone first.
inline NodeAddress loadNodeAddress(const uint8_t* p) {
  return {loadLe16(p), loadLe16(p + 2), loadLe16(p + 4), loadLe16(p + 6)};
}

inline void storeNodeAddress(uint8_t* p, const NodeAddress& a) {
  storeLe16(p, a.zone);
  storeLe16(p + 2, a.net);
  storeLe16(p + 4, a.node);
  storeLe16(p + 6, a.point);
}
inline constexpr size_t kAkaEntrySize = 10;

// The 32 own addresses of the configuration: entry 0 is the main address,
// an entry whose zone is 0 is undefined and skipped by every search.
using AkaTable = std::span<const AkaEntry, 32>;

// "2:280/1.5"; the zone only when not 0, the point only when not 0.
std::string formatAddress(const NodeAddress& address);
// As formatAddress, but the point is always written: "2:280/1.0".
std::string formatAddressFull(const NodeAddress& address);

// Reads "zone:net/node[.point]"; at least zone, net and node must be there,
// text after the last number is ignored. Blanks before a number are
// skipped. A number above 65535 or a negative number makes the whole text
// invalid. On failure returns false and sets the address to all zeros.
[[nodiscard]] bool parseAddress(std::string_view text, NodeAddress& address);

// The setup program's entry shorthand, relative to an own address:
// ".5" is point 5 of the default address, "5.1" node 5 point 1 in its net,
// "280/5" node 5 of net 280 in its zone; a full address stands as given.
enum class RelativeAddressResult {
  kOk,
  kNoMainAddress,  // shorthand used, but entry 0 of the AKA table is undefined
  kInvalidNode,    // the text is none of the forms ("Invalid node number")
};
inline constexpr std::string_view kInvalidNodeNumberText = "Invalid node number";
// defaultAka is 0-based; an undefined or out-of-range entry falls back to
// entry 0. Empty text gives the default address itself. Unless the result
// is kOk the address is all zeros.
[[nodiscard]] RelativeAddressResult parseAddressRelative(std::string_view text, int defaultAka,
                                                         AkaTable akas, NodeAddress& address);
[[nodiscard]] RelativeAddressResult parseAddressRelative(std::string_view text, int defaultAka,
                                                         NodeAddress& address);

// Index of the first defined entry equal to address, or -1.
int findAka(const NodeAddress& address, AkaTable akas);
int findAka(const NodeAddress& address);
// Index of the first defined entry whose net, node and point equal those of
// address (the zone is not compared), or -1.
int findAkaIgnoringZone(const NodeAddress& address, AkaTable akas);
int findAkaIgnoringZone(const NodeAddress& address);

// True when address is a point (point != 0) of one of the own node
// addresses (an entry with point 0 and the same zone, net and node).
bool isPointOfOwnNode(const NodeAddress& address, AkaTable akas);
bool isPointOfOwnNode(const NodeAddress& address);

// zone:net/node.point -> zone:fakenet/point for the points of an own node
// that has a fakenet (net and node compared, not the zone). Returns the
// entry's index, or -1 with the address unchanged.
int toFakenetForm(NodeAddress& address, AkaTable akas);
int toFakenetForm(NodeAddress& address);
// zone:fakenet/point -> zone:net/node.point of the entry whose fakenet is
// the address's net (the address must have point 0; fakenet 0 is none).
// Returns the entry's index, or -1 with the address unchanged.
int fromFakenetForm(NodeAddress& address, AkaTable akas);
int fromFakenetForm(NodeAddress& address);

// The own address to use toward destination: the preferred entry (1-based
// setting, 0 = automatic) when it is defined, else the first defined entry
// matching zone+net+node, then zone+net, then zone; else entry 0. The
// destination's point is never compared. Always a valid index.
int selectAka(const NodeAddress& destination, int preferred, AkaTable akas);
int selectAka(const NodeAddress& destination, int preferred);

// Node-mask lists: blank-separated tokens with shorthand relative to the
// previous mask ("2:280/1 2 3 .5" names 2:280/1, 2:280/2, 2:280/3 and
// 2:280/3.5), "?" for one digit and "*" at the end for any remainder.
enum class NodeListMatch {
  kMatch,
  kNoMatch,
  kBadEntry,         // a net or node without the zone or net it needs
  kAsteriskNotLast,  // a "*" that is not the last character of its mask
};
struct NodeListResult {
  NodeListMatch match = NodeListMatch::kNoMatch;
  bool wildcardUsed = false;  // a "?" or "*" was met in the masks tried
};
inline constexpr std::string_view kAsteriskNotLastText =
    "Asterisk only allowed as last character of node number";
inline constexpr std::string_view kBadEntryPackManagerText = "Bad entry in Pack Manager";
inline constexpr std::string_view kBadNodeCommandLineText = "Bad node on command line";

// Tries the masks of list in order; the first match ends the search. With
// matchPoints a mask naming a node also matches every point of that node.
// Masks after the first match are not examined, so errors there go unseen.
NodeListResult tryMatchNodeList(const NodeAddress& address, std::string_view list,
                                bool matchPoints);
// Checks every mask of list, as tryMatchNodeList would meet them when
// nothing matched: kBadEntry, kAsteriskNotLast, or kNoMatch when all are
// good.
NodeListMatch checkNodeList(std::string_view list);
// As tryMatchNodeList, but a bad entry logs badEntryText and a misplaced "*"
// logs kAsteriskNotLastText, both ending the program with errorlevel 4.
bool matchNodeList(const NodeAddress& address, std::string_view list, std::string_view badEntryText,
                   bool matchPoints, bool* wildcardUsed = nullptr);

}  // namespace norva
