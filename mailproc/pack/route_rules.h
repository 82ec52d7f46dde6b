// The routing rules of the pack: one rule line (a line of Norva.PCK, or the
// arguments of the Pack command joined with blanks) names node masks, an
// optional EXCEPT list, a route (direct, VIA a node, VIA HOST) and pack
// switches:
//
//   masks [ EXCEPT masks ] [ VIA node|HOST ] [ /switch ... ]
//
// A "#" anywhere makes the line ten rules, "#" replaced by 0 to 9. The
// first rule that takes a message decides its route target.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"

namespace norva {

// Pack switches, bit n for the letter 'A' + n.
inline constexpr uint32_t kPackCrash = 0x0004;    // /C: crash messages too
inline constexpr uint32_t kPackHold = 0x0080;     // /H: hold messages too
inline constexpr uint32_t kPackTransit = 0x0100;  // /I: only messages in transit
inline constexpr uint32_t kPackLocal = 0x0800;    // /L: only local messages
inline constexpr uint32_t kPackOrphan = 0x4000;   // /O: orphaned messages too

inline constexpr char kBadSwitchFormat[] = "Bad switch in Pack Manager: %s";
inline constexpr char kBadViaNodeText[] = "Bad VIA node";

// One netmail file of the netmail directory that the pack may route.
struct PackEntry {
  uint32_t number = 0;      // file number of "<number>.MSG"
  NodeAddress destination;  // as read from the file
  NodeAddress target;       // the next system, valid when routed
  bool routed = false;
  uint16_t attribute = 0;  // kAttr* bits as listed
  uint8_t flags = 0;       // kFlags* bits of its FLAGS lines
};

enum class RouteMode { Direct, ViaNode, ViaHost };

struct RouteRule {
  std::string masks;       // blank-separated node masks
  std::string exceptions;  // the EXCEPT list, may be empty
  RouteMode mode = RouteMode::Direct;
  NodeAddress via;  // the next system of RouteMode::ViaNode
  uint32_t switches = 0;
};

// What makes a rule line unusable; each ends the pack with errorlevel 4.
enum class RuleError { kNone, kBadViaNode, kBadEntry, kAsteriskNotLast };

struct ParsedRouteLine {
  std::vector<RouteRule> rules;  // one, or ten for a line with "#"
  // Words of the switch part that are no switch (ignored), each once.
  std::vector<std::string> badSwitches;
  RuleError error = RuleError::kNone;
};

// Parses one rule line; switches (from the command line) are added to each
// rule's own. Every mask, exception and VIA node of every variant is
// checked, so that a rule that cannot be applied is known before anything
// is packed.
ParsedRouteLine parseRouteLine(std::string_view line, uint32_t switches);

// The text that ends the program for error (kNone: empty).
std::string_view ruleErrorText(RuleError error);

// Reads a VIA node: "%hu:%hu/%hu[.%hu]" written exactly as formatAddress or
// formatAddressFull writes the address. False for anything else.
[[nodiscard]] bool parseViaNode(std::string_view word, NodeAddress& address);

// Whether the rule takes the entry (not looking at whether it is routed)
// and the target it gives it.
[[nodiscard]] bool ruleTakes(const RouteRule& rule, const PackEntry& entry, NodeAddress& target);

// Routes every entry not yet routed that the rule takes.
void applyRoute(std::span<PackEntry> entries, const RouteRule& rule);

// parseRouteLine, then applyRoute with each of its rules in order. A bad
// switch is logged ("Bad switch in Pack Manager: %s") and ignored; an error
// logs the line (where names it: "Norva.PCK line 3", "command line") and
// the error's text and ends the program with errorlevel 4.
void applyRouteLine(std::span<PackEntry> entries, std::string_view line, uint32_t switches,
                    std::string_view where);

// Logs the bad switches of a parsed line, and for an error the line and the
// error's text, ending the program with errorlevel 4.
void reportRouteLine(const ParsedRouteLine& parsed, std::string_view line, std::string_view where);

}  // namespace norva
