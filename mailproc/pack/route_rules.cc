/*
 * Turns rule lines of the pack into RouteRule values and routes PackEntry records with them.
 * parseRouteLine makes one variant per "#" digit and parses each one: the switch part comes off
 * first, then the VIA route, then the EXCEPT list, and the masks that are left are checked.
 * applyRouteLine parses a line and reports it, which ends the program on an error, then applies
 * its rules in order. Because applyRoute skips entries already routed, the first rule that takes
 * an entry fixes its target, across lines as well as across the variants of one line.
 */
#include "mailproc/pack/route_rules.h"

#include <algorithm>

#include "common/log.h"
#include "common/message_record.h"
#include "common/stored_message.h"
#include "mailproc/exit_codes.h"
#include "platform/ascii_case.h"

namespace norva {
namespace {

constexpr std::string_view kPackSwitchLetters = "ILCHO";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Splits on blanks and tabs only and drops the empty runs; the views point into text, so text must
// outlive them.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    if (isBlank(text[pos])) {
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < text.size() && !isBlank(text[end])) ++end;
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

RuleError maskError(std::string_view list) {
  // A mask is digits, separators and wildcards: a word like "VAI" would
  // match nothing and hide a typing error.
  for (char c : list) {
    if (!isBlank(c) && std::string_view("0123456789:/.?*").find(c) == std::string_view::npos) {
      return RuleError::kBadEntry;
    }
  }
  switch (checkNodeList(list)) {
    case NodeListMatch::kBadEntry:
      return RuleError::kBadEntry;
    case NodeListMatch::kAsteriskNotLast:
      return RuleError::kAsteriskNotLast;
    default:
      return RuleError::kNone;
  }
}

// One variant of a line (no "#" left in it).
RuleError parseVariant(std::string_view line, uint32_t switches, RouteRule& rule,
                       std::vector<std::string>& badSwitches) {
  rule = RouteRule{};
  rule.switches = switches;
  if (const size_t slash = line.find(" /"); slash != std::string_view::npos) {
    for (std::string_view word : words(line.substr(slash + 1))) {
      const bool good =
          word.size() == 2 && word[0] == '/' &&
          kPackSwitchLetters.find(platform::asciiUpper(word[1])) != std::string_view::npos;
      if (good) {
        // The bit is the letter's distance from 'A': "/h" gives 'H' - 'A' = 7, which is 0x0080,
        // kPackHold.
        rule.switches |= uint32_t{1} << (platform::asciiUpper(word[1]) - 'A');
      } else if (std::find(badSwitches.begin(), badSwitches.end(), word) == badSwitches.end()) {
        badSwitches.emplace_back(word);
      }
    }
    line = line.substr(0, slash);
  }
  // Upper-casing lets "via host" and "except" match in any case; the switches were read before
  // this and upper-case their own letter.
  const std::string upper = platform::toAsciiUpper(line);
  std::string_view rest = upper;
  // The offset 5 is the length of " VIA ". Only the first word after VIA is read as a node;
  // anything after it is not parsed.
  if (const size_t via = rest.find(" VIA "); via != std::string_view::npos) {
    const std::string_view route = trimmed(rest.substr(via + 5));
    rest = rest.substr(0, via);
    if (route == "HOST") {
      rule.mode = RouteMode::ViaHost;
    } else {
      const std::vector<std::string_view> routeWords = words(route);
      if (routeWords.empty() || !parseViaNode(routeWords.front(), rule.via)) {
        return RuleError::kBadViaNode;
      }
      rule.mode = RouteMode::ViaNode;
    }
  }
  // The offset 8 is the length of " EXCEPT ". EXCEPT is looked for only in the text left in front
  // of VIA.
  if (const size_t except = rest.find(" EXCEPT "); except != std::string_view::npos) {
    rule.exceptions = std::string(trimmed(rest.substr(except + 8)));
    rest = rest.substr(0, except);
  }
  rule.masks = std::string(trimmed(rest));
  if (RuleError error = maskError(rule.masks); error != RuleError::kNone) return error;
  return maskError(rule.exceptions);
}

bool sameNode(const NodeAddress& a, const NodeAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node;
}

}  // namespace

// The address is cleared first, so a false result leaves it zeroed. A word is accepted only if one
// of the two formatters writes it back character for character, so extra characters make it fail.
bool parseViaNode(std::string_view word, NodeAddress& address) {
  address = {};
  if (word.empty() || !(word.front() >= '0' && word.front() <= '9')) return false;
  NodeAddress read;
  if (!parseAddress(word, read)) return false;
  if (word != formatAddress(read) && word != formatAddressFull(read)) return false;
  address = read;
  return true;
}

ParsedRouteLine parseRouteLine(std::string_view line, uint32_t switches) {
  ParsedRouteLine parsed;
  const bool expands = line.find('#') != std::string_view::npos;
  for (char digit = '0'; digit <= (expands ? '9' : '0'); ++digit) {
    std::string variant(line);
    for (char& c : variant) {
      if (c == '#') c = digit;
    }
    RouteRule rule;
    parsed.error = parseVariant(variant, switches, rule, parsed.badSwitches);
    // An error in any variant drops every variant of the line. The bad switches gathered so far
    // are kept for the report, each listed once.
    if (parsed.error != RuleError::kNone) {
      parsed.rules.clear();
      return parsed;
    }
    parsed.rules.push_back(std::move(rule));
  }
  return parsed;
}

std::string_view ruleErrorText(RuleError error) {
  switch (error) {
    case RuleError::kBadViaNode:
      return kBadViaNodeText;
    case RuleError::kBadEntry:
      return kBadEntryPackManagerText;
    case RuleError::kAsteriskNotLast:
      return kAsteriskNotLastText;
    case RuleError::kNone:
      break;
  }
  return {};
}

// target is written before any check, so it holds a value even when the result is false.
bool ruleTakes(const RouteRule& rule, const PackEntry& entry, NodeAddress& target) {
  const NodeAddress& destination = entry.destination;
  switch (rule.mode) {
    case RouteMode::Direct:
      target = destination;
      break;
    case RouteMode::ViaNode:
      target = rule.via;
      break;
    case RouteMode::ViaHost:
      target = {destination.zone, destination.net, 0, 0};
      break;
  }
  // A VIA-node rule takes mail for its own VIA node without looking at masks or exceptions. A VIA
  // node with point 0 also takes its points: via 2:5020/1 takes 2:5020/1.5. Attributes are still
  // checked below.
  const bool toVia =
      rule.mode == RouteMode::ViaNode &&
      (destination == rule.via || (rule.via.point == 0 && sameNode(destination, rule.via)));
  if (!toVia) {
    if (!matchNodeList(destination, rule.masks, kBadEntryPackManagerText, true)) return false;
    if (!rule.exceptions.empty() &&
        matchNodeList(destination, rule.exceptions, kBadEntryPackManagerText, true)) {
      return false;
    }
  }
  const uint16_t a = entry.attribute;
  const uint32_t s = rule.switches;
  // A message must be in transit or local. /I and /L narrow this further, and crash, hold and
  // orphaned mail is taken only when its switch is set.
  if ((a & (kAttrInTransit | kAttrLocal)) == 0) return false;
  if ((s & kPackTransit) != 0 && (a & kAttrInTransit) == 0) return false;
  if ((s & kPackLocal) != 0 && (a & kAttrLocal) == 0) return false;
  if ((a & kAttrCrash) != 0 && (s & kPackCrash) == 0) return false;
  if ((a & kAttrHold) != 0 && (s & kPackHold) == 0) return false;
  if ((a & kAttrOrphan) != 0 && (s & kPackOrphan) == 0) return false;
  if ((a & (kAttrSent | kAttrFileAttached | kAttrFileRequest | kAttrFileUpdateRequest)) != 0) {
    return false;
  }
  // A FLAGS line (DIR, IMM, FRQ, LOK) asks for something the pack does not do.
  return entry.flags == 0;
}

void applyRoute(std::span<PackEntry> entries, const RouteRule& rule) {
  for (PackEntry& entry : entries) {
    if (entry.routed) continue;
    NodeAddress target;
    if (!ruleTakes(rule, entry, target)) continue;
    entry.target = target;
    entry.routed = true;
  }
}

void reportRouteLine(const ParsedRouteLine& parsed, std::string_view line, std::string_view where) {
  for (const std::string& word : parsed.badSwitches) {
    logWrite(format(kBadSwitchFormat, word.c_str()), kLogAlways);
  }
  if (parsed.error == RuleError::kNone) return;
  logWrite(format("Bad routing rule (%.*s): %.*s", static_cast<int>(where.size()), where.data(),
                  static_cast<int>(line.size()), line.data()),
           kLogAlways);
  logWriteAndEnd(ruleErrorText(parsed.error), kLogAlways, kExitConfig);
}

void applyRouteLine(std::span<PackEntry> entries, std::string_view line, uint32_t switches,
                    std::string_view where) {
  const ParsedRouteLine parsed = parseRouteLine(line, switches);
  // On an error the report ends the program, so the loop below runs only for lines that parsed
  // cleanly.
  reportRouteLine(parsed, line, where);
  for (const RouteRule& rule : parsed.rules) applyRoute(entries, rule);
}

}  // namespace norva
