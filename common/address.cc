/*
 * Formats and parses FTN addresses, searches the own-address table and matches node-mask lists.
 * Parsing goes through scanNumbers, which reads text against a pattern the way "%hu" conversions
 * would. parseAddressRelative tries the full form first, then shorter shorthands filled in from a
 * base AKA. Table searches treat an entry with zone 0 as undefined; the overloads without a table
 * use the configured AKA list through ownAkas. walkNodeList reads a list token by token:
 * applyToken completes the running mask, and maskEquals compares it with the formatted address.
 */
#include "common/address.h"

#include <algorithm>
#include <cstdio>

#include "common/log.h"
#include "common/run.h"

namespace norva {

namespace {

bool isDefined(const AkaEntry& entry) { return entry.address.zone != 0; }

AkaTable ownAkas() { return AkaTable(run().config.akaList); }

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The result of reading text against a pattern of literal characters and
// '#' for an unsigned 16-bit number, the way "%hu" conversions with
// literals between them read it.
struct Scan {
  int count = 0;         // numbers read before the first mismatch
  bool invalid = false;  // a number was negative or above 65535
  uint16_t values[4] = {0, 0, 0, 0};
};

// Example: "2:280/1" against "#:#/#.#" reads 2, 280 and 1, then stops at the missing '.', so count
// is 3 and values[3] stays 0.
Scan scanNumbers(std::string_view text, std::string_view pattern) {
  Scan scan;
  size_t pos = 0;
  for (char want : pattern) {
    if (want != '#') {
      if (pos >= text.size() || text[pos] != want) return scan;
      ++pos;
      continue;
    }
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      negative = text[pos] == '-';
      ++pos;
    }
    // A sign without a digit after it ends the scan without marking it invalid.
    if (pos >= text.size() || !isDigit(text[pos])) return scan;
    uint32_t value = 0;
    bool tooLarge = false;
    for (; pos < text.size() && isDigit(text[pos]); ++pos) {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      if (value > 0xFFFF) {
        tooLarge = true;
        value = 0xFFFF;  // keeps the sum from overflowing; the number is refused
      }
    }
    // "-0" reads as 0; any other negative number makes the whole scan invalid.
    if (tooLarge || (negative && value != 0)) {
      scan.invalid = true;
      return scan;
    }
    // count never exceeds 4, because no pattern here holds more than four '#'.
    scan.values[scan.count++] = static_cast<uint16_t>(value);
  }
  return scan;
}

std::string formatWith(const NodeAddress& address, bool alwaysPoint) {
  // The longest text, "65535:65535/65535.65535", is 23 characters, so 32 bytes always suffice.
  char buffer[32];
  int length = 0;
  if (address.zone != 0) length = std::snprintf(buffer, sizeof buffer, "%u:", address.zone);
  length +=
      std::snprintf(buffer + length, sizeof buffer - length, "%u/%u", address.net, address.node);
  if (alwaysPoint || address.point != 0) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%u", address.point);
  }
  return std::string(buffer, length);
}

}  // namespace

std::string formatAddress(const NodeAddress& address) { return formatWith(address, false); }

std::string formatAddressFull(const NodeAddress& address) { return formatWith(address, true); }

// A text that stops after the node, such as "2:280/1.x", still parses, with point 0.
bool parseAddress(std::string_view text, NodeAddress& address) {
  Scan scan = scanNumbers(text, "#:#/#.#");
  if (scan.invalid || scan.count < 3) {
    address = NodeAddress{};
    return false;
  }
  address = NodeAddress{scan.values[0], scan.values[1], scan.values[2], scan.values[3]};
  return true;
}

RelativeAddressResult parseAddressRelative(std::string_view text, int defaultAka, AkaTable akas,
                                           NodeAddress& address) {
  address = NodeAddress{};
  Scan scan = scanNumbers(text, "#:#/#.#");
  // An invalid number in any pattern refuses the text at once; no shorter form is tried.
  if (scan.invalid) return RelativeAddressResult::kInvalidNode;
  if (scan.count >= 3) {
    address = NodeAddress{scan.values[0], scan.values[1], scan.values[2], scan.values[3]};
    return RelativeAddressResult::kOk;
  }

  const AkaEntry* base = nullptr;
  if (defaultAka >= 0 && defaultAka < static_cast<int>(akas.size()) &&
      isDefined(akas[defaultAka])) {
    base = &akas[defaultAka];
  } else if (isDefined(akas[0])) {
    base = &akas[0];
  } else {
    return RelativeAddressResult::kNoMainAddress;
  }
  const NodeAddress& def = base->address;

  // Example: for "280/5" the full pattern reads 280 and then meets '/' instead of ':'. Here it
  // reads 280 and 5 and takes the zone from the base, giving zone:280/5.0.
  scan = scanNumbers(text, "#/#.#");
  if (scan.invalid) return RelativeAddressResult::kInvalidNode;
  if (scan.count >= 2) {
    address = NodeAddress{def.zone, scan.values[0], scan.values[1], scan.values[2]};
    return RelativeAddressResult::kOk;
  }

  scan = scanNumbers(text, "#.#");
  if (scan.invalid) return RelativeAddressResult::kInvalidNode;
  // "5.1" reads two numbers and becomes node 5, point 1. "5/" reads one number and holds a '/', so
  // it becomes node 5, point 0 of the base net. A bare "5" matches neither and ends up refused
  // below.
  if (scan.count == 2 || (scan.count == 1 && text.find_first_of(":/") != std::string_view::npos)) {
    address = NodeAddress{def.zone, def.net, scan.values[0], scan.values[1]};
    return RelativeAddressResult::kOk;
  }

  scan = scanNumbers(text, ".#");
  if (scan.invalid) return RelativeAddressResult::kInvalidNode;
  if (scan.count == 1) {
    address = NodeAddress{def.zone, def.net, def.node, scan.values[0]};
    return RelativeAddressResult::kOk;
  }
  // Only empty text reaches the base address itself, always with point 0.
  if (!text.empty()) return RelativeAddressResult::kInvalidNode;
  address = NodeAddress{def.zone, def.net, def.node, 0};
  return RelativeAddressResult::kOk;
}

RelativeAddressResult parseAddressRelative(std::string_view text, int defaultAka,
                                           NodeAddress& address) {
  return parseAddressRelative(text, defaultAka, ownAkas(), address);
}

int findAka(const NodeAddress& address, AkaTable akas) {
  for (size_t i = 0; i < akas.size(); ++i) {
    if (isDefined(akas[i]) && akas[i].address == address) return static_cast<int>(i);
  }
  return -1;
}

int findAka(const NodeAddress& address) { return findAka(address, ownAkas()); }

int findAkaIgnoringZone(const NodeAddress& address, AkaTable akas) {
  for (size_t i = 0; i < akas.size(); ++i) {
    const NodeAddress& own = akas[i].address;
    if (isDefined(akas[i]) && own.net == address.net && own.node == address.node &&
        own.point == address.point) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int findAkaIgnoringZone(const NodeAddress& address) {
  return findAkaIgnoringZone(address, ownAkas());
}

bool isPointOfOwnNode(const NodeAddress& address, AkaTable akas) {
  if (address.point == 0) return false;
  for (const AkaEntry& entry : akas) {
    const NodeAddress& own = entry.address;
    if (own.point == 0 && own.zone == address.zone && own.net == address.net &&
        own.node == address.node) {
      return true;
    }
  }
  return false;
}

bool isPointOfOwnNode(const NodeAddress& address) { return isPointOfOwnNode(address, ownAkas()); }

int toFakenetForm(NodeAddress& address, AkaTable akas) {
  if (address.point == 0) return -1;
  for (size_t i = 0; i < akas.size(); ++i) {
    const AkaEntry& entry = akas[i];
    if (isDefined(entry) && entry.fakeNet != 0 && entry.address.net == address.net &&
        entry.address.node == address.node) {
      // Example: own 2:280/1 with fakenet 29001 turns 2:280/1.5 into 2:29001/5.0; the zone comes
      // from the entry.
      address = NodeAddress{entry.address.zone, entry.fakeNet, address.point, 0};
      return static_cast<int>(i);
    }
  }
  return -1;
}

int toFakenetForm(NodeAddress& address) { return toFakenetForm(address, ownAkas()); }

int fromFakenetForm(NodeAddress& address, AkaTable akas) {
  if (address.point != 0) return -1;
  for (size_t i = 0; i < akas.size(); ++i) {
    const AkaEntry& entry = akas[i];
    // A fakenet of 0 is no fakenet: without this test an all-zero (failed)
    // address would turn into a point of an entry that has none.
    if (isDefined(entry) && entry.fakeNet != 0 && entry.fakeNet == address.net) {
      address =
          NodeAddress{entry.address.zone, entry.address.net, entry.address.node, address.node};
      return static_cast<int>(i);
    }
  }
  return -1;
}

int fromFakenetForm(NodeAddress& address) { return fromFakenetForm(address, ownAkas()); }

int selectAka(const NodeAddress& destination, int preferred, AkaTable akas) {
  // preferred is 1-based, so 0 and out-of-range values go straight to the search.
  if (preferred >= 1 && preferred <= static_cast<int>(akas.size()) &&
      isDefined(akas[preferred - 1])) {
    return preferred - 1;
  }
  // Zone+net+node, then zone+net, then zone alone.
  for (int fields = 3; fields >= 1; --fields) {
    for (size_t i = 0; i < akas.size(); ++i) {
      if (!isDefined(akas[i])) continue;
      const NodeAddress& own = akas[i].address;
      if (own.zone != destination.zone) continue;
      if (fields >= 2 && own.net != destination.net) continue;
      if (fields >= 3 && own.node != destination.node) continue;
      return static_cast<int>(i);
    }
  }
  // Entry 0 is returned even when it is undefined.
  return 0;
}

int selectAka(const NodeAddress& destination, int preferred) {
  return selectAka(destination, preferred, ownAkas());
}

namespace {

// Compares one mask (already checked: a "*" only at its end) with the
// formatted address, never looking past the end of either.
bool maskEquals(std::string_view mask, std::string_view formatted) {
  size_t star = mask.find('*');
  if (star != std::string_view::npos) {
    size_t cut = star;
    // "2:280/1.*" also names 2:280/1, which has no point to follow the ".".
    if (cut > 0 && mask[cut - 1] == '.' && formatted.size() <= cut - 1) --cut;
    mask = mask.substr(0, cut);
    // The address is cut to the mask's prefix length; a shorter address then fails the size test.
    formatted = formatted.substr(0, std::min(cut, formatted.size()));
  }
  if (mask.size() != formatted.size()) return false;
  for (size_t i = 0; i < mask.size(); ++i) {
    // A '?' matches any single digit but no other character.
    if (mask[i] == '?' ? !isDigit(formatted[i]) : mask[i] != formatted[i]) return false;
  }
  return true;
}

// Applies one token to the running mask; false when the token needs a base
// that the mask does not have.
bool applyToken(std::string& mask, std::string_view token) {
  // "*" or any token with a zone replaces the running mask whole.
  if (token == "*" || token.find(':') != std::string_view::npos) {
    mask.assign(token);
    return true;
  }
  if (token.find('/') != std::string_view::npos) {
    size_t colon = mask.find(':');
    if (colon == std::string::npos) return false;
    mask.resize(colon + 1);
    mask.append(token);
    return true;
  }
  // A point token replaces only the point part; after "2:280/1.5", the token ".6" gives
  // "2:280/1.6".
  if (token.front() == '.') {
    size_t dot = mask.find('.');
    if (dot != std::string::npos) mask.resize(dot);
    mask.append(token);
    return true;
  }
  // A bare node keeps the zone and net and drops any point: after "2:280/3.5", the token "4" gives
  // "2:280/4".
  size_t slash = mask.find('/');
  if (slash == std::string::npos) return false;
  mask.resize(slash + 1);
  mask.append(token);
  return true;
}

}  // namespace

namespace {

// Walks the masks of a node list: each blank-separated token completes the
// running mask. onMask(mask) says whether the mask takes what is looked
// for; the walk stops there (kMatch), at a token that needs a base the
// mask does not have (kBadEntry) or at an asterisk that is not last
// (kAsteriskNotLast). *wildcard tells whether a mask held '?' or '*'.
template <class OnMask>
NodeListMatch walkNodeList(std::string_view list, bool* wildcard, OnMask onMask) {
  std::string mask;
  size_t pos = 0;
  while (pos < list.size()) {
    if (list[pos] == ' ' || list[pos] == '\t') {
      ++pos;
      continue;
    }
    size_t end = list.find_first_of(" \t", pos);
    if (end == std::string_view::npos) end = list.size();
    if (!applyToken(mask, list.substr(pos, end - pos))) return NodeListMatch::kBadEntry;
    pos = end;
    if (mask.find_first_of("?*") != std::string::npos) *wildcard = true;
    const size_t star = mask.find('*');
    // Checked after the token is applied, so a "*" that a later token replaces is never reported.
    if (star != std::string::npos && star + 1 != mask.size()) {
      return NodeListMatch::kAsteriskNotLast;
    }
    if (onMask(mask)) return NodeListMatch::kMatch;
  }
  return NodeListMatch::kNoMatch;
}

}  // namespace

NodeListResult tryMatchNodeList(const NodeAddress& address, std::string_view list,
                                bool matchPoints) {
  NodeListResult result;
  const std::string formatted = formatAddress(address);
  std::string_view node = formatted;
  // The node form without its point is the second candidate that matchPoints lets a mask match.
  if (size_t dot = node.find('.'); dot != std::string_view::npos) node = node.substr(0, dot);
  result.match = walkNodeList(list, &result.wildcardUsed, [&](const std::string& mask) {
    return maskEquals(mask, formatted) || (matchPoints && maskEquals(mask, node));
  });
  return result;
}

NodeListMatch checkNodeList(std::string_view list) {
  bool wildcard = false;
  // The callback never matches, so every token is applied and checked.
  return walkNodeList(list, &wildcard, [](const std::string&) { return false; });
}

bool matchNodeList(const NodeAddress& address, std::string_view list, std::string_view badEntryText,
                   bool matchPoints, bool* wildcardUsed) {
  NodeListResult result = tryMatchNodeList(address, list, matchPoints);
  if (wildcardUsed != nullptr) *wildcardUsed = result.wildcardUsed;
  switch (result.match) {
    case NodeListMatch::kMatch:
      return true;
    case NodeListMatch::kNoMatch:
      return false;
    case NodeListMatch::kBadEntry:
      logWriteAndEnd(badEntryText, 0x8000, 4);
    case NodeListMatch::kAsteriskNotLast:
      logWriteAndEnd(kAsteriskNotLastText, 0x8000, 4);
  }
  return false;
}

}  // namespace norva
