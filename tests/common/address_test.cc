/*
 * Tests the address helpers: formatting and parsing of zone:net/node.point text, shorthand
 * resolved against a 32-entry AKA table, lookups in that table, fakenet conversion, the choice of
 * an AKA for a destination, and matching an address against a blank-separated node list with
 * wildcards. The tables come from akaTable, which leaves unlisted entries zeroed, and the tests
 * show that an entry with zone 0 counts as undefined. Parse tests start each result at 9:9/9.9, so
 * a failed call must clear it. The death test checks that the matchNodeList wrapper ends the
 * program on a bad list.
 */
#include "common/address.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace norva {

// Shown in failure messages as zone:net/node.point.
void PrintTo(const NodeAddress& a, std::ostream* out) { *out << formatAddressFull(a); }

namespace {

// Full form, so a point 0 is still visible in failure messages.
std::string shown(const NodeAddress& a) { return formatAddressFull(a); }

// The point defaults to 0, giving a node address.
NodeAddress addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0) {
  return NodeAddress{zone, net, node, point};
}

// formatAddress drops the zone when it is 0 and the point when it is 0; formatAddressFull keeps
// the point, so 2:280/1 becomes "2:280/1.0".
TEST(FormatAddress, WritesZoneAndPointOnlyWhenNotZero) {
  struct Case {
    NodeAddress address;
    const char* text;
    const char* full;
  };
  // The all-65535 case checks that each field is written as an unsigned 16-bit number.
  const Case cases[] = {
      {addr(0, 0, 0, 0), "0/0", "0/0.0"},
      {addr(2, 280, 1, 0), "2:280/1", "2:280/1.0"},
      {addr(2, 280, 1, 5), "2:280/1.5", "2:280/1.5"},
      {addr(0, 280, 1, 0), "280/1", "280/1.0"},
      {addr(0, 280, 1, 7), "280/1.7", "280/1.7"},
      {addr(65535, 65535, 65535, 65535), "65535:65535/65535.65535", "65535:65535/65535.65535"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatAddress(c.address), c.text) << shown(c.address);
    EXPECT_EQ(formatAddressFull(c.address), c.full) << shown(c.address);
  }
}

TEST(ParseAddress, ReadsAtLeastZoneNetAndNode) {
  struct Case {
    const char* text;
    bool ok;
    NodeAddress expected;
  };
  // Zone, net and node are needed and the point is optional; text after the node or point (a
  // domain, a second point, letters) is ignored, so "2:280/1.x" reads as point 0.
  const Case cases[] = {
      {"2:280/1", true, addr(2, 280, 1)},
      {"2:280/1.5", true, addr(2, 280, 1, 5)},
      {"2:280/1.5@fidonet", true, addr(2, 280, 1, 5)},
      {"2:280/1@fidonet", true, addr(2, 280, 1)},
      {"2:280/1.", true, addr(2, 280, 1)},
      {"2:280/1.x", true, addr(2, 280, 1)},
      {"2:280/1.5.6", true, addr(2, 280, 1, 5)},
      {" 2: 280/ 1", true, addr(2, 280, 1)},  // blanks before numbers, as scanf skips them
      {"0:0/0", true, addr(0, 0, 0)},
      {"65535:65535/65535.65535", true, addr(65535, 65535, 65535, 65535)},
      {"280/1", false, {}},
      {"2:280", false, {}},
      {"2:280/", false, {}},
      {"2 :280/1", false, {}},
      {"", false, {}},
      {"abc", false, {}},
      // Out-of-range numbers are refused, not wrapped to another address.
      {"2:280/65536", false, {}},
      {"2:280/1.70000", false, {}},
      {"2:280/-1", false, {}},
      {"2:99999999999999999999/1", false, {}},
  };
  for (const Case& c : cases) {
    // Preset to a value no case expects, so a refused text must leave the result all zero rather
    // than untouched.
    NodeAddress result = addr(9, 9, 9, 9);
    EXPECT_EQ(parseAddress(c.text, result), c.ok) << c.text;
    EXPECT_EQ(result, c.expected) << c.text;
  }
}

TEST(ParseAddress, StopsAtTheEndOfTheView) {
  // The view covers only "2:280/1", so the ".5" behind it in the same buffer must not be read.
  std::string_view text("2:280/1.5", 7);
  NodeAddress result;
  ASSERT_TRUE(parseAddress(text, result));
  EXPECT_EQ(result, addr(2, 280, 1));
}

// Entries are value-initialised, so every index not listed has a zero address and fakenet; the
// second member of each entry is the fakenet net, as the fakenet tests show.
std::array<AkaEntry, 32> akaTable(std::initializer_list<std::pair<int, AkaEntry>> entries) {
  std::array<AkaEntry, 32> table{};
  for (const auto& [index, entry] : entries) table[index] = entry;
  return table;
}

TEST(ParseAddressRelative, ShorthandIsRelativeToTheDefaultAka) {
  // Entry 0 is 2:280/100 and entry 3 is 21:1/5; every other entry is undefined.
  const auto akas = akaTable({{0, {addr(2, 280, 100), 0}}, {3, {addr(21, 1, 5), 0}}});
  struct Case {
    const char* text;
    int defaultAka;
    RelativeAddressResult result;
    NodeAddress expected;
  };
  using R = RelativeAddressResult;
  // ".5" is a point of the default AKA's node, "5.1" a node and point in its zone and net, "281/5"
  // a net and node in its zone, and an empty text is the AKA itself; a lone number such as "5" is
  // refused. For example, ".5" with AKA 3 gives 21:1/5.5, while with AKA 7 or 99 it falls back to
  // entry 0, giving 2:280/100.5.
  const Case cases[] = {
      {"3:1/2", 0, R::kOk, addr(3, 1, 2)},      {"3:1/2.4", 3, R::kOk, addr(3, 1, 2, 4)},
      {".5", 0, R::kOk, addr(2, 280, 100, 5)},  {".5", 3, R::kOk, addr(21, 1, 5, 5)},
      {".5", 7, R::kOk, addr(2, 280, 100, 5)},   // undefined entry: entry 0
      {".5", 99, R::kOk, addr(2, 280, 100, 5)},  // out of range: entry 0
      {"5.1", 0, R::kOk, addr(2, 280, 5, 1)},   {"5.1", 3, R::kOk, addr(21, 1, 5, 1)},
      {"281/5", 0, R::kOk, addr(2, 281, 5)},    {"281/5.2", 3, R::kOk, addr(21, 281, 5, 2)},
      {"7/", 0, R::kOk, addr(2, 280, 7)},  // one number, but a "/" in the text
      {"", 0, R::kOk, addr(2, 280, 100)},       {"5", 0, R::kInvalidNode, {}},
      {"abc", 0, R::kInvalidNode, {}},          {". 5x", 0, R::kOk, addr(2, 280, 100, 5)},
      {"2:280/70000", 0, R::kInvalidNode, {}},  {"5.70000", 0, R::kInvalidNode, {}},
  };
  for (const Case& c : cases) {
    NodeAddress result = addr(9, 9, 9, 9);
    EXPECT_EQ(parseAddressRelative(c.text, c.defaultAka, akas, result), c.result) << c.text;
    EXPECT_EQ(result, c.expected) << c.text;
  }
}

TEST(ParseAddressRelative, ShorthandNeedsAMainAddress) {
  // Entry 0 has zone 0, so it is undefined; the order of the list does not matter.
  const auto akas = akaTable({{3, {addr(21, 1, 5), 0}}, {0, {addr(0, 280, 1), 0}}});
  NodeAddress result = addr(9, 9, 9, 9);
  // Entry 3 is defined, so entry 0 is not needed.
  EXPECT_EQ(parseAddressRelative(".5", 3, akas, result), RelativeAddressResult::kOk);
  EXPECT_EQ(result, addr(21, 1, 5, 5));
  // With no defined entry 0, the shorthand has nothing to resolve against and the result is
  // cleared.
  EXPECT_EQ(parseAddressRelative(".5", 0, akas, result), RelativeAddressResult::kNoMainAddress);
  EXPECT_EQ(result, NodeAddress{});
  // A full address needs no AKA, so it still parses.
  EXPECT_EQ(parseAddressRelative("2:280/1", 0, akas, result), RelativeAddressResult::kOk);
  EXPECT_EQ(result, addr(2, 280, 1));
}

// Entry 1 has zone 0, so it is undefined whatever else it holds.
const std::array<AkaEntry, 32> kOwn = akaTable({
    {0, {addr(2, 280, 100), 0}},
    {1, {addr(0, 280, 1), 0}},
    {2, {addr(2, 280, 1), 0}},
    {5, {addr(2, 280, 1, 5), 0}},
    {6, {addr(3, 280, 1), 0}},
});

TEST(FindAka, SkipsUndefinedEntries) {
  // Entry 2 is the first exact match; entry 1 holds 0:280/1 but, being undefined, never matches,
  // so that address gives -1.
  EXPECT_EQ(findAka(addr(2, 280, 1), kOwn), 2);
  EXPECT_EQ(findAka(addr(2, 280, 1, 5), kOwn), 5);
  EXPECT_EQ(findAka(addr(3, 280, 1), kOwn), 6);
  EXPECT_EQ(findAka(addr(0, 280, 1), kOwn), -1);
  EXPECT_EQ(findAka(addr(2, 280, 2), kOwn), -1);
  EXPECT_EQ(findAka(addr(0, 0, 0), kOwn), -1);

  // Only net, node and point are compared, still skipping undefined entries: 0:280/1 and 3:280/1
  // both find entry 2, and 4:280/1.5 finds entry 5.
  EXPECT_EQ(findAkaIgnoringZone(addr(0, 280, 1), kOwn), 2);
  EXPECT_EQ(findAkaIgnoringZone(addr(3, 280, 1), kOwn), 2);  // first match wins
  EXPECT_EQ(findAkaIgnoringZone(addr(4, 280, 1, 5), kOwn), 5);
  EXPECT_EQ(findAkaIgnoringZone(addr(0, 280, 1, 6), kOwn), -1);
  EXPECT_EQ(findAkaIgnoringZone(addr(0, 0, 0), kOwn), -1);
}

TEST(IsPointOfOwnNode, NeedsAPointOfAnOwnNodeAddress) {
  // Point 7 of 2:280/1 (entry 2) and point 1 of 2:280/100 (entry 0) count; point 0, a node not in
  // the table and zone 4 do not.
  EXPECT_TRUE(isPointOfOwnNode(addr(2, 280, 1, 7), kOwn));
  EXPECT_TRUE(isPointOfOwnNode(addr(2, 280, 100, 1), kOwn));
  EXPECT_FALSE(isPointOfOwnNode(addr(2, 280, 1, 0), kOwn));
  EXPECT_FALSE(isPointOfOwnNode(addr(2, 280, 2, 7), kOwn));
  EXPECT_FALSE(isPointOfOwnNode(addr(4, 280, 1, 7), kOwn));
}

TEST(Fakenet, RoundTripThroughTheOwnNodesFakenet) {
  const auto akas = akaTable({
      {0, {addr(2, 280, 1), 900}},
      {1, {addr(2, 280, 2), 0}},    // no fakenet
      {2, {addr(0, 280, 2), 800}},  // undefined
      {3, {addr(2, 280, 2), 901}},
  });
  // A point of an own node whose entry has a fakenet becomes zone:fakenet/point with point 0, here
  // 2:280/1.5 to 2:900/5 through entry 0; fromFakenetForm turns it back, and both return the entry
  // used.
  NodeAddress a = addr(2, 280, 1, 5);
  EXPECT_EQ(toFakenetForm(a, akas), 0);
  EXPECT_EQ(a, addr(2, 900, 5));
  EXPECT_EQ(fromFakenetForm(a, akas), 0);
  EXPECT_EQ(a, addr(2, 280, 1, 5));

  // The zone is not compared; the entry's zone is taken.
  a = addr(0, 280, 2, 7);
  // Entry 1 also holds 2:280/2 but has no fakenet, so entry 3 is used.
  EXPECT_EQ(toFakenetForm(a, akas), 3);
  EXPECT_EQ(a, addr(2, 901, 7));
  a = addr(5, 901, 7);
  EXPECT_EQ(fromFakenetForm(a, akas), 3);
  EXPECT_EQ(a, addr(2, 280, 2, 7));

  // A node (point 0), a point of a node that is not own, and net 800, the fakenet of the undefined
  // entry 2: each returns -1 and leaves the address as it was.
  const NodeAddress unchanged[] = {addr(2, 280, 1), addr(2, 280, 3, 1), addr(2, 800, 4)};
  for (NodeAddress b : unchanged) {
    NodeAddress c = b;
    EXPECT_EQ(toFakenetForm(c, akas), -1) << shown(b);
    EXPECT_EQ(fromFakenetForm(c, akas), -1) << shown(b);
    EXPECT_EQ(c, b);
  }
  // A point is never in fakenet form.
  a = addr(2, 900, 5, 1);
  EXPECT_EQ(fromFakenetForm(a, akas), -1);
}

TEST(Fakenet, FakenetZeroIsNone) {
  // Without this an all-zero (failed) address would become a point of
  // entry 1, whose fakenet is unset.
  const auto akas = akaTable({{0, {addr(2, 280, 1), 900}}, {1, {addr(2, 280, 2), 0}}});
  NodeAddress a = addr(0, 0, 0);
  EXPECT_EQ(fromFakenetForm(a, akas), -1);
  EXPECT_EQ(a, addr(0, 0, 0));
}

TEST(SelectAka, PreferredEntryThenNodeNetAndZonePasses) {
  const auto akas = akaTable({
      {0, {addr(2, 280, 100), 0}},
      {1, {addr(0, 0, 0), 0}},
      {2, {addr(3, 1, 1), 0}},
      {3, {addr(2, 280, 1), 0}},
      {4, {addr(2, 281, 9), 0}},
      {5, {addr(3, 7, 7), 0}},
  });
  struct Case {
    NodeAddress destination;
    int preferred;
    int expected;
  };
  // The preferred value is an AKA number counted from 1, so 3 means entry 2 and 1 means entry 0. A
  // value outside 1..32, or one naming an undefined entry, leaves the choice to the passes: first
  // an own address equal to the destination's node, then the first entry with the same zone and
  // net, then the first with the same zone, and otherwise entry 0.
  const Case cases[] = {
      {addr(2, 280, 1, 5), 0, 3},  // the boss of the point: pass 1
      {addr(2, 280, 1), 0, 3},
      {addr(2, 281, 5), 0, 4},  // zone+net
      {addr(3, 7, 1), 0, 5},    // zone+net beats the earlier zone-only entry 2
      {addr(3, 9, 1), 0, 2},    // zone alone: first in index order
      {addr(2, 999, 1), 0, 0},
      {addr(4, 280, 1), 0, 0},  // nothing matches: entry 0
      {addr(0, 280, 1), 0, 0},
      {addr(2, 280, 1), 3, 2},  // preferred AKA 3 is entry 2
      {addr(2, 280, 1), 1, 0},
      {addr(2, 280, 1), 2, 3},   // preferred entry 1 is undefined: automatic
      {addr(2, 280, 1), 32, 3},  // defined range ends at 32
      {addr(2, 280, 1), 33, 3},
      {addr(2, 280, 1), -1, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selectAka(c.destination, c.preferred, akas), c.expected)
        << shown(c.destination) << " preferred " << c.preferred;
  }
}

// One node-list case: the list text, the address, whether a node mask also covers its points, the
// expected result and whether a wildcard was met.
struct MatchCase {
  const char* list;
  NodeAddress address;
  bool matchPoints;
  NodeListMatch expected;
  bool wildcard;
};

void checkMatches(std::initializer_list<MatchCase> cases) {
  for (const MatchCase& c : cases) {
    // tryMatchNodeList returns kBadEntry or kAsteriskNotLast instead of ending the program, so bad
    // lists can be checked here.
    NodeListResult r = tryMatchNodeList(c.address, c.list, c.matchPoints);
    EXPECT_EQ(r.match, c.expected) << '"' << c.list << "\" " << shown(c.address);
    EXPECT_EQ(r.wildcardUsed, c.wildcard) << '"' << c.list << "\" " << shown(c.address);
  }
}

constexpr NodeListMatch kYes = NodeListMatch::kMatch;
constexpr NodeListMatch kNo = NodeListMatch::kNoMatch;

TEST(MatchNodeList, ShorthandExpandsFromThePreviousMask) {
  // "2:280/1 2 3 .5" names 2:280/1, 2:280/2, 2:280/3 and 2:280/3.5.
  const char* list = "2:280/1 2 3 .5";
  // A bare number is a node in the zone and net of the previous mask, "net/node" keeps only the
  // zone, and ".point" is a point of the previous node, so ".5" in the first list belongs to
  // 2:280/3, not to 2:280/1. A list starting with ".5" has no previous node and matches nothing,
  // and blank or empty lists match nothing.
  checkMatches({
      {list, addr(2, 280, 1), false, kYes, false},
      {list, addr(2, 280, 2), false, kYes, false},
      {list, addr(2, 280, 3), false, kYes, false},
      {list, addr(2, 280, 3, 5), false, kYes, false},
      {list, addr(2, 280, 4), false, kNo, false},
      {list, addr(2, 280, 1, 5), false, kNo, false},
      {list, addr(2, 280, 2, 5), false, kNo, false},
      {"2:280/1.5 .6", addr(2, 280, 1, 6), false, kYes, false},
      {"2:280/3.5 7", addr(2, 280, 7), false, kYes, false},
      {"2:280/1 281/4", addr(2, 281, 4), false, kYes, false},
      {"2:280/1   281/4\t.2", addr(2, 281, 4, 2), false, kYes, false},
      {"2:280/1 3:5/6 7", addr(3, 5, 7), false, kYes, false},
      {"2:280/1 3:5/6 7", addr(2, 280, 7), false, kNo, false},
      {".5", addr(2, 280, 1, 5), false, kNo, false},
      {"", addr(2, 280, 1), false, kNo, false},
      {"   ", addr(2, 280, 1), false, kNo, false},
  });
}

TEST(MatchNodeList, WildcardsAndPoints) {
  // "*" stands for the rest of the formatted address, point included, and "?" for one digit, so
  // "2:280/1.*" matches 2:280/1 and its points but not 2:280/10. With matchPoints set, a node mask
  // also matches that node's points. wildcardUsed is set when any mask looked at before the result
  // holds a wildcard.
  checkMatches({
      {"2:280/*", addr(2, 280, 1), false, kYes, true},
      {"2:280/*", addr(2, 280, 1, 7), false, kYes, true},
      {"2:280/*", addr(2, 281, 1), false, kNo, true},
      {"*", addr(2, 280, 1), false, kYes, true},
      {"*", addr(0, 0, 0), false, kYes, true},
      {"*", addr(65535, 65535, 65535, 65535), false, kYes, true},
      {"2:280/1?", addr(2, 280, 10), false, kYes, true},
      {"2:280/1?", addr(2, 280, 19), false, kYes, true},
      {"2:280/1?", addr(2, 280, 1), false, kNo, true},
      {"2:280/1?", addr(2, 280, 100), false, kNo, true},
      {"2:280/1?", addr(2, 280, 1, 5), false, kNo, true},  // "?" is a digit, not "."
      {"?:280/1", addr(2, 280, 1), false, kYes, true},
      {"?:280/1", addr(12, 280, 1), false, kNo, true},
      {"2:280/1.*", addr(2, 280, 1), false, kYes, true},
      {"2:280/1.*", addr(2, 280, 1, 3), false, kYes, true},
      {"2:280/1.*", addr(2, 280, 10), false, kNo, true},
      {"2:280/1.*", addr(2, 280, 10, 3), false, kNo, true},
      {"2:280/1*", addr(2, 280, 123, 4), false, kYes, true},
      {"2:280/1", addr(2, 280, 1, 5), true, kYes, false},
      {"2:280/1", addr(2, 280, 1, 5), false, kNo, false},
      {"2:280/1?", addr(2, 280, 15, 3), true, kYes, true},
      {"2:280/1", addr(2, 280, 10, 5), true, kNo, false},
      // A wildcard in an earlier mask is reported even when a plain one matches.
      {"2:280/1? 3:1/1", addr(3, 1, 1), false, kYes, true},
      // Masks longer than the formatted address never match.
      {"2:280/1???", addr(2, 280, 1), false, kNo, true},
      {"2:280/1.5???*", addr(2, 280, 1), true, kNo, true},
      {"2:280/1.*", addr(0, 0, 0), false, kNo, true},
  });
}

TEST(MatchNodeList, MissingBasesAndMisplacedAsterisks) {
  constexpr NodeListMatch kBad = NodeListMatch::kBadEntry;
  constexpr NodeListMatch kStar = NodeListMatch::kAsteriskNotLast;
  // A net without a zone, or a node without a net, is a bad entry, and "*" anywhere but the end of
  // a mask is refused; "* 5" matches at "*" before the bad "5" is reached.
  checkMatches({
      {"280/1", addr(2, 280, 1), false, kBad, false},  // a net needs a zone
      {"5", addr(2, 280, 5), false, kBad, false},      // a node needs a net
      {"2:*/1 5", addr(2, 280, 5), false, kStar, true},
      {"2:280/*1", addr(2, 280, 1), false, kStar, true},
      {"2:280/** ", addr(2, 280, 1), false, kStar, true},
      {"2:280/* .5", addr(3, 1, 1), false, kStar, true},  // "2:280/*.5"
      // The first match ends the search: later tokens are not examined.
      {"2:280/1 2:*/1", addr(2, 280, 1), false, kYes, false},
      {"2:280/1 2:*/1", addr(2, 280, 2), false, kStar, true},
      {".5 280/1", addr(2, 280, 1), false, kBad, false},  // ".5" has no zone to keep
      {".5 7", addr(2, 280, 7), false, kBad, false},
      {"* 5", addr(2, 280, 5), false, kYes, true},
  });
}

// The wrapper logs the fatal texts and ends the program with errorlevel 4.
// Standard output (the console) is sent to standard error for the matcher.
void consoleToStderr() { dup2(STDERR_FILENO, STDOUT_FILENO); }

TEST(MatchNodeListDeathTest, FatalEntriesEndTheProgram) {
  // The threadsafe style re-executes the test binary for each death statement rather than forking
  // the running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The text argument chooses the message: a net without a zone reports "Bad entry in Pack
  // Manager" and exits with code 4.
  EXPECT_EXIT(
      (consoleToStderr(), matchNodeList(addr(2, 280, 1), "280/1", kBadEntryPackManagerText, true)),
      testing::ExitedWithCode(4), "Bad entry in Pack Manager");
  // The first two tokens are valid; the third, "2:28*0/1", has an asterisk inside the net and ends
  // the program.
  EXPECT_EXIT((consoleToStderr(),
               matchNodeList(addr(2, 280, 1), "3:1/1 5 2:28*0/1", kBadNodeCommandLineText, false)),
              testing::ExitedWithCode(4), "Asterisk only allowed as last character of node number");
}

TEST(MatchNodeList, WrapperReportsMatchAndWildcard) {
  bool wildcard = false;
  // With matchPoints set, 2:280/1 covers its point 5; without it the same call is false and
  // reports no wildcard through the optional out-parameter.
  EXPECT_TRUE(matchNodeList(addr(2, 280, 1, 5), "2:280/1", kBadEntryPackManagerText, true));
  EXPECT_FALSE(
      matchNodeList(addr(2, 280, 1, 5), "2:280/1", kBadNodeCommandLineText, false, &wildcard));
  EXPECT_FALSE(wildcard);
  EXPECT_TRUE(
      matchNodeList(addr(2, 280, 12), "2:280/1?", kBadNodeCommandLineText, false, &wildcard));
  EXPECT_TRUE(wildcard);
}

}  // namespace
}  // namespace norva
