/*
 * Tests turn route rule lines into rules and apply them to pack entries. parseRouteLine takes one
 * line and the command line's switches and returns an error code, the switch words it rejected and
 * zero or more rules, each with masks, exceptions, a mode, a VIA address and switches.
 * parseViaNode checks a single address word into an out parameter. applyRoute changes the routed
 * flag and target of entries in a vector that every rule of every line shares, called in line
 * order and in rule order within a line.
 */
#include "mailproc/pack/route_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/message_record.h"
#include "common/stored_message.h"

namespace norva {
namespace {

// The point defaults to 0, so addr(2, 280, 1) is what a parsed "2:280/1" or "2:280/1.0" is
// expected to equal.
constexpr NodeAddress addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0) {
  return {zone, net, node, point};
}

TEST(PackRouteRulesTest, ParsesRuleLines) {
  struct Case {
    const char* line;
    uint32_t switches;  // from the command line
    RuleError error;
    size_t rules;
    const char* masks;       // of the first rule
    const char* exceptions;  // of the first rule
    RouteMode mode;
    NodeAddress via;
    // The first rule's switches are expected as the command line's ORed with the line's own, e.g.
    // kPackOrphan given plus "/c /H" gives kPackCrash | kPackHold | kPackOrphan.
    uint32_t ruleSwitches;
    // Rejected switch words in the order they appear: "/X /CC / /C" reports three and still keeps
    // kPackCrash from the last word.
    std::vector<std::string> badSwitches;
  };
  // A line without VIA or a switch keeps its whole text as masks ("2:280/5 2 .3"); text after the
  // VIA address is ignored; every error case expects no rules at all, so one bad mask or VIA word
  // rejects the whole line. With "#" only the first of the ten rules is compared here: in
  // "2:280/1#" it becomes "2:280/10", and in "VIA 2:280/#" the via becomes 2:280/0.
  const Case cases[] = {
      {"2:280/* VIA 2:280/1",
       0,
       RuleError::kNone,
       1,
       "2:280/*",
       "",
       RouteMode::ViaNode,
       addr(2, 280, 1),
       0,
       {}},
      {"2:* EXCEPT 2:280/* VIA HOST",
       0,
       RuleError::kNone,
       1,
       "2:*",
       "2:280/*",
       RouteMode::ViaHost,
       {},
       0,
       {}},
      {"2:* except 2:280/* via host",
       0,
       RuleError::kNone,
       1,
       "2:*",
       "2:280/*",
       RouteMode::ViaHost,
       {},
       0,
       {}},
      {"2:280/5 2 .3", 0, RuleError::kNone, 1, "2:280/5 2 .3", "", RouteMode::Direct, {}, 0, {}},
      {"2:280/5 VIA 2:280/1.0",
       0,
       RuleError::kNone,
       1,
       "2:280/5",
       "",
       RouteMode::ViaNode,
       addr(2, 280, 1),
       0,
       {}},
      {"2:280/5 VIA 2:280/1.7 more words",
       0,
       RuleError::kNone,
       1,
       "2:280/5",
       "",
       RouteMode::ViaNode,
       addr(2, 280, 1, 7),
       0,
       {}},
      // Switches: any case, added to the command line's; a bad word is
      // reported and ignored, the good ones still count.
      {"2:280/5 /c /H",
       kPackOrphan,
       RuleError::kNone,
       1,
       "2:280/5",
       "",
       RouteMode::Direct,
       {},
       kPackCrash | kPackHold | kPackOrphan,
       {}},
      {"2:280/5 VIA HOST /i /l",
       0,
       RuleError::kNone,
       1,
       "2:280/5",
       "",
       RouteMode::ViaHost,
       {},
       kPackTransit | kPackLocal,
       {}},
      {"2:280/5 /X /CC / /C",
       0,
       RuleError::kNone,
       1,
       "2:280/5",
       "",
       RouteMode::Direct,
       {},
       kPackCrash,
       {"/X", "/CC", "/"}},
      {"2:280/5 /A", 0, RuleError::kNone, 1, "2:280/5", "", RouteMode::Direct, {}, 0, {"/A"}},
      // "#": ten rules, in order.
      {"2:280/1# VIA 2:280/1",
       0,
       RuleError::kNone,
       10,
       "2:280/10",
       "",
       RouteMode::ViaNode,
       addr(2, 280, 1),
       0,
       {}},
      // A VIA node must be written as the address is written.
      {"2:280/5 VIA 2:280/01", 0, RuleError::kBadViaNode, 0, "", "", RouteMode::Direct, {}, 0, {}},
      {"2:280/5 VIA 2:280", 0, RuleError::kBadViaNode, 0, "", "", RouteMode::Direct, {}, 0, {}},
      {"2:280/5 VIA 2:280/1x", 0, RuleError::kBadViaNode, 0, "", "", RouteMode::Direct, {}, 0, {}},
      {"2:280/5 VIA 70000:1/1", 0, RuleError::kBadViaNode, 0, "", "", RouteMode::Direct, {}, 0, {}},
      {"2:280/5 VIA  ", 0, RuleError::kBadViaNode, 0, "", "", RouteMode::Direct, {}, 0, {}},
      {"2:280/5 VIA HOSTS", 0, RuleError::kBadViaNode, 0, "", "", RouteMode::Direct, {}, 0, {}},
      {"2:280/5 VIA 2:280/#",
       0,
       RuleError::kNone,
       10,
       "2:280/5",
       "",
       RouteMode::ViaNode,
       addr(2, 280, 0),
       0,
       {}},
      // Masks are checked whole, the exception list too, every variant.
      {"280/5", 0, RuleError::kBadEntry, 0, "", "", RouteMode::Direct, {}, 0, {}},
      {"2:280/5 VIAX 2:280/1", 0, RuleError::kBadEntry, 0, "", "", RouteMode::Direct, {}, 0, {}},
      {"2:28*/5", 0, RuleError::kAsteriskNotLast, 0, "", "", RouteMode::Direct, {}, 0, {}},
      {"2:* 2:28*/5", 0, RuleError::kAsteriskNotLast, 0, "", "", RouteMode::Direct, {}, 0, {}},
      {"2:* EXCEPT 5", 0, RuleError::kBadEntry, 0, "", "", RouteMode::Direct, {}, 0, {}},
      {"2:* EXCEPT 2:2*0/1 VIA HOST",
       0,
       RuleError::kAsteriskNotLast,
       0,
       "",
       "",
       RouteMode::Direct,
       {},
       0,
       {}},
      {"2:280/# 2:28#*/1", 0, RuleError::kAsteriskNotLast, 0, "", "", RouteMode::Direct, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case passes its own command-line switches, so the expected switches can show them
    // merged.
    const ParsedRouteLine parsed = parseRouteLine(c.line, c.switches);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.badSwitches, c.badSwitches);
    // ASSERT so that front() below is never reached when the count differs.
    ASSERT_EQ(parsed.rules.size(), c.rules);
    // Error cases expect zero rules; only the error and bad switches are compared for them.
    if (parsed.rules.empty()) continue;
    // Only the first rule is compared; the full "#" expansion is checked in the next test.
    const RouteRule& rule = parsed.rules.front();
    EXPECT_EQ(rule.masks, c.masks);
    EXPECT_EQ(rule.exceptions, c.exceptions);
    EXPECT_EQ(rule.mode, c.mode);
    EXPECT_EQ(rule.via, c.via);
    EXPECT_EQ(rule.switches, c.ruleSwitches);
  }
}

// Every "#" in the line, in masks and in the VIA address alike, is replaced by the same digit d:
// rule 0 has masks "2:280/10 2:280/5" and via 2:280/0, rule 9 "2:280/19 2:289/5" and via 2:280/9.
TEST(PackRouteRulesTest, HashMakesTenRulesInOrder) {
  const ParsedRouteLine parsed = parseRouteLine("2:280/1# 2:28#/5 VIA 2:280/#", 0);
  ASSERT_EQ(parsed.rules.size(), 10u);
  for (int d = 0; d < 10; ++d) {
    const std::string digit = std::to_string(d);
    EXPECT_EQ(parsed.rules[d].masks, "2:280/1" + digit + " 2:28" + digit + "/5");
    EXPECT_EQ(parsed.rules[d].via, addr(2, 280, static_cast<uint16_t>(d)));
  }
}

// Only the plain written form is accepted: ".0" may be written but ".00" not, and leading zeros, a
// sign, a trailing dot, a missing node, a leading space or a part above 65535 are rejected.
TEST(PackRouteRulesTest, ViaNodeIsWrittenAsAnAddress) {
  const struct {
    const char* word;
    std::optional<NodeAddress> address;
  } cases[] = {
      {"2:280/1", addr(2, 280, 1)},      {"2:280/1.0", addr(2, 280, 1)},
      {"2:280/1.5", addr(2, 280, 1, 5)}, {"65535:65535/65535", addr(65535, 65535, 65535)},
      {"2:280/1.00", std::nullopt},      {"02:280/1", std::nullopt},
      {"2:280/+1", std::nullopt},        {"2:280/1.", std::nullopt},
      {"2:280", std::nullopt},           {"2:280/65536", std::nullopt},
      {" 2:280/1", std::nullopt},        {"HOST", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Preset to a value no case expects, so the check sees that parseViaNode writes the address on
    // success and resets it to NodeAddress{} on failure.
    NodeAddress address{9, 9, 9, 9};
    EXPECT_EQ(parseViaNode(c.word, address), c.address.has_value());
    EXPECT_EQ(address, c.address.value_or(NodeAddress{}));
  }
}

// Rule lines applied in order to a list of messages: the first rule that
// takes a message decides its target.
TEST(PackRouteRulesTest, FirstRuleThatTakesAMessageRoutesIt) {
  constexpr uint16_t kLocal = kAttrLocal;
  constexpr uint16_t kTransit = kAttrInTransit;
  struct Message {
    NodeAddress destination;
    uint16_t attribute;
    // The message's FLAGS words as bits; a case below shows that DIR, IMM or LOK keep a message
    // from being routed.
    uint8_t flags;
    std::optional<NodeAddress> target;  // expected
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    uint32_t switches;  // the command line's, given to every line
    std::vector<Message> messages;
  };
  const Case cases[] = {
      {"a net through its hub, points included; a later rule finds nothing left",
       {"2:280/* VIA 2:280/1", "2:280/5"},
       0,
       {{addr(2, 280, 5), kLocal, 0, addr(2, 280, 1)},
        {addr(2, 280, 7, 3), kLocal, 0, addr(2, 280, 1)},
        {addr(2, 280, 1), kLocal, 0, addr(2, 280, 1)},
        {addr(2, 281, 5), kLocal, 0, std::nullopt}}},
      {"VIA HOST with exceptions left to later rules",
       {"2:* EXCEPT 2:280/* VIA HOST", "2:280/5"},
       0,
       {{addr(2, 281, 7), kLocal, 0, addr(2, 281, 0)},
        {addr(2, 281, 7, 1), kTransit, 0, addr(2, 281, 0)},
        {addr(2, 280, 5), kLocal, 0, addr(2, 280, 5)},
        {addr(2, 280, 6), kLocal, 0, std::nullopt},
        {addr(1, 280, 6), kLocal, 0, std::nullopt}}},
      {"# stands for ten rules",
       {"2:280/1# VIA 2:280/1"},
       0,
       {{addr(2, 280, 10), kLocal, 0, addr(2, 280, 1)},
        {addr(2, 280, 19, 4), kLocal, 0, addr(2, 280, 1)},
        {addr(2, 280, 100), kLocal, 0, std::nullopt},
        {addr(2, 280, 2), kLocal, 0, std::nullopt}}},
      {"the VIA node and its points are taken without a mask",
       {"3:* VIA 2:280/1"},
       0,
       {{addr(2, 280, 1), kLocal, 0, addr(2, 280, 1)},
        {addr(2, 280, 1, 9), kLocal, 0, addr(2, 280, 1)},
        {addr(2, 280, 2), kLocal, 0, std::nullopt},
        {addr(3, 1, 1), kLocal, 0, addr(2, 280, 1)}}},
      {"a point as VIA node takes only itself",
       {" VIA 2:280/1.5"},
       0,
       {{addr(2, 280, 1, 5), kLocal, 0, addr(2, 280, 1, 5)},
        {addr(2, 280, 1), kLocal, 0, std::nullopt},
        {addr(2, 280, 1, 6), kLocal, 0, std::nullopt}}},
      {"crash, hold and orphan only with their switches",
       {"2:280/5", "2:280/6 /C", "2:280/7 /H", "2:280/8 /O"},
       0,
       {{addr(2, 280, 5), kLocal | kAttrCrash, 0, std::nullopt},
        {addr(2, 280, 5), kLocal | kAttrHold, 0, std::nullopt},
        {addr(2, 280, 5), kLocal | kAttrOrphan, 0, std::nullopt},
        {addr(2, 280, 6), kLocal | kAttrCrash, 0, addr(2, 280, 6)},
        {addr(2, 280, 6), kLocal | kAttrHold, 0, std::nullopt},
        {addr(2, 280, 7), kLocal | kAttrHold, 0, addr(2, 280, 7)},
        {addr(2, 280, 8), kLocal | kAttrOrphan, 0, addr(2, 280, 8)},
        {addr(2, 280, 8), kLocal | kAttrCrash, 0, std::nullopt}}},
      {"switches of the command line count for every rule",
       {"2:280/5"},
       kPackCrash,
       {{addr(2, 280, 5), kLocal | kAttrCrash, 0, addr(2, 280, 5)}}},
      {"/I only in transit, /L only local",
       {"2:280/5 /I", "2:280/6 /L"},
       0,
       {{addr(2, 280, 5), kLocal, 0, std::nullopt},
        {addr(2, 280, 5), kTransit, 0, addr(2, 280, 5)},
        {addr(2, 280, 6), kTransit, 0, std::nullopt},
        {addr(2, 280, 6), kLocal, 0, addr(2, 280, 6)}}},
      {"never: sent, attaches, requests, neither local nor in transit, FLAGS words",
       {"2:* /C /H /O"},
       0,
       {{addr(2, 280, 5), kLocal | kAttrSent, 0, std::nullopt},
        {addr(2, 280, 5), kLocal | kAttrFileAttached, 0, std::nullopt},
        {addr(2, 280, 5), kLocal | kAttrFileRequest, 0, std::nullopt},
        {addr(2, 280, 5), kLocal | kAttrFileUpdateRequest, 0, std::nullopt},
        {addr(2, 280, 5), kAttrPrivate, 0, std::nullopt},
        {addr(2, 280, 5), kLocal, kFlagsDir, std::nullopt},
        {addr(2, 280, 5), kTransit, kFlagsImm, std::nullopt},
        {addr(2, 280, 5), kLocal, kFlagsLok, std::nullopt},
        {addr(2, 280, 5), kLocal | kAttrPrivate | kAttrKillSent, 0, addr(2, 280, 5)}}},
      {"node shorthand and points of a node mask",
       {"2:280/5 6 .3", "2:290/1.*"},
       0,
       {{addr(2, 280, 6), kLocal, 0, addr(2, 280, 6)},
        {addr(2, 280, 6, 3), kLocal, 0, addr(2, 280, 6, 3)},
        {addr(2, 280, 6, 4), kLocal, 0, addr(2, 280, 6, 4)},
        {addr(2, 280, 5, 1), kLocal, 0, addr(2, 280, 5, 1)},
        {addr(2, 290, 1), kLocal, 0, addr(2, 290, 1)},
        {addr(2, 290, 1, 2), kLocal, 0, addr(2, 290, 1, 2)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PackEntry> entries;
    for (size_t i = 0; i < c.messages.size(); ++i) {
      // Numbers start at 1 in message order, only to tell the entries apart.
      PackEntry entry;
      entry.number = static_cast<uint32_t>(i + 1);
      entry.destination = c.messages[i].destination;
      entry.attribute = c.messages[i].attribute;
      entry.flags = c.messages[i].flags;
      entries.push_back(entry);
    }
    // Every line gets the same command-line switches, and each of its rules is applied to the
    // shared entries before the next line is parsed.
    for (const std::string& line : c.lines) {
      const ParsedRouteLine parsed = parseRouteLine(line, c.switches);
      ASSERT_EQ(parsed.error, RuleError::kNone) << line;
      for (const RouteRule& rule : parsed.rules) applyRoute(entries, rule);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE("message " + std::to_string(i + 1));
      // Each message's routed flag must match whether a target is expected; the target is compared
      // only for routed entries.
      EXPECT_EQ(entries[i].routed, c.messages[i].target.has_value());
      if (entries[i].routed) {
        EXPECT_EQ(entries[i].target, *c.messages[i].target);
      }
    }
  }
}

}  // namespace
}  // namespace norva
