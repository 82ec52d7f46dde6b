/*
 * Checks how bundle and flag names are derived from addresses: ARCmail names from address
 * differences, CRC names from a mixed address string, and the choice between the two. It also
 * covers the day and sequence characters of the extension, BinkleyTerm-style outbound paths,
 * flow-file letters, and the busy-flag names of FrontDoor and InterMail.
 */
#include "mailproc/bundles/bundle_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/crc32.h"

namespace norva {
namespace {

// The first four hex digits are own net minus destination net, and the last four are own node
// minus destination node, each modulo 65536. For example, 2:280/100 to 2:280/1 gives net 0 and
// node 99, hence "00000063".
TEST(BundleNames, ArcmailNamesAreSixteenBitDifferences) {
  struct Case {
    NodeAddress own;
    NodeAddress destination;
    const char* name;
  } cases[] = {
      {{2, 280, 100, 0}, {2, 280, 1, 0}, "00000063"},
      {{2, 280, 1, 0}, {2, 280, 100, 0}, "0000ff9d"},  // wraps below zero
      {{2, 250, 1, 0}, {2, 280, 1, 0}, "ffe20000"},
      {{2, 65535, 65535, 0}, {2, 0, 0, 0}, "ffffffff"},
      {{2, 0, 0, 0}, {2, 65535, 65535, 0}, "00010001"},
      {{1, 5020, 1042, 0}, {2, 5020, 1042, 0}, "00000000"},  // the zone plays no part
  };
  for (const Case& c : cases) {
    EXPECT_EQ(arcmailName(c.own, c.destination), c.name) << formatAddress(c.destination);
  }
}

TEST(BundleNames, CrcNamesMixTheMainAddressIntoTheDestination) {
  const NodeAddress aka0{2, 280, 100, 0};
  const NodeAddress point{2, 280, 1, 7};
  char expected[9];
  // Net 280 + point 0, node 1 - net 280 (wraps), point 7 + node 100.
  std::snprintf(expected, sizeof expected, "%08x", crcUpper("2:280/65257.107"));
  EXPECT_EQ(crcBundleName(point, aka0), expected);
  // Here the main address is the point: net 280 + 5 is 285, node 1 - 280 wraps to 65257, and point
  // 0 + 100 is 100.
  std::snprintf(expected, sizeof expected, "%08x", crcUpper("2:285/65257.100"));
  EXPECT_EQ(crcBundleName({2, 280, 1, 0}, {2, 280, 100, 5}), expected);
}

TEST(BundleNames, WhenTheArcmailNameIsUsed) {
  const NodeAddress aka0{2, 280, 100, 0};
  NodeRecord plus{};
  plus.capability = kCapabilityType2Plus;
  NodeRecord stoneAge{};
  stoneAge.capability = kCapabilityStoneAge;
  struct Case {
    const char* label;
    NodeAddress own;
    NodeAddress destination;
    const NodeRecord& node;
    uint16_t mailOptions;
    bool arcmail;
  } cases[] = {
      {"same zone", aka0, {2, 280, 1, 0}, plus, 0, true},
      {"never ARCmail", aka0, {2, 280, 1, 0}, plus, kMailNeverArcmail, false},
      {"other zone", aka0, {1, 280, 1, 0}, plus, 0, false},
      {"other zone, Out-of-zone", aka0, {1, 280, 1, 0}, plus, kMailOutOfZone, true},
      {"other zone, stone age node", aka0, {1, 280, 1, 0}, stoneAge, 0, true},
      {"point destination", aka0, {2, 280, 1, 3}, plus, kMailOutOfZone, false},
      {"own point", {2, 280, 100, 1}, {2, 280, 1, 0}, stoneAge, 0, false},
  };
  // Per the cases, a point at either end never gets the ARCmail name, and kMailNeverArcmail turns
  // it off. Another zone needs kMailOutOfZone or a stone-age node.
  for (const Case& c : cases) {
    EXPECT_EQ(usesArcmailName(c.own, c.destination, c.node, c.mailOptions, aka0), c.arcmail)
        << c.label;
  }
  Config config{};
  // bundleBaseName takes the main address from akaList[0] and picks the ARCmail name for a node
  // and the CRC name for a point.
  config.akaList[0].address = aka0;
  EXPECT_EQ(bundleBaseName(aka0, {2, 280, 1, 0}, plus, config), "00000063");
  EXPECT_EQ(bundleBaseName(aka0, {2, 280, 1, 3}, plus, config),
            crcBundleName({2, 280, 1, 3}, aka0));
}

TEST(BundleNames, DaysAndSequenceCharacters) {
  const char* days[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
  // Index 0 gives "su"; plain sequences have ten digits and extended sequences have 35 characters.
  for (int d = 0; d < 7; ++d) EXPECT_EQ(bundleDay(d), days[d]);

  EXPECT_EQ(sequenceLength(false), 10);
  EXPECT_EQ(sequenceLength(true), 35);
  std::string extended;
  for (int i = 0; i < sequenceLength(true); ++i) extended += sequenceChar(i);
  EXPECT_EQ(extended, "0123456789abcdefghijklmnopqrsuvwxyz") << "after 's' comes 'u'";
  EXPECT_EQ(sequenceIndex('9', false), 9);
  EXPECT_EQ(sequenceIndex('a', false), -1);
  EXPECT_EQ(sequenceIndex('A', true), 10);
  // 't' is left out of the extended set, so 'u' follows 's' at index 29; in that mode upper-case
  // letters map like lower-case ones.
  EXPECT_EQ(sequenceIndex('u', true), 29);
  EXPECT_EQ(sequenceIndex('t', true), -1);
  EXPECT_EQ(sequenceIndex('Z', true), 34);
  EXPECT_EQ(sequenceIndex('.', true), -1);
}

TEST(BundleNames, BinkleyStyleOutboundIsLowerCase) {
  const std::string out = "/fido/outbound/";
  struct Case {
    NodeAddress destination;
    const char* dir;
    const char* base;
  } cases[] = {
      {{2, 280, 10, 0}, "/fido/outbound/", "0118000a"},
      {{2, 280, 10, 26}, "/fido/outbound/0118000a.pnt/", "0000001a"},
      {{10, 1, 2, 0}, "/fido/outbound.00a/", "00010002"},
      {{10, 1, 2, 3}, "/fido/outbound.00a/00010002.pnt/", "00000003"},
      {{0, 1, 2, 0}, "/fido/outbound/", "00010002"},  // no zone: the own zone
  };
  for (const Case& c : cases) {
    // Net and node each become four hex digits (280 is 0118, 10 is 000a). A zone other than 2 adds
    // a three-digit hex suffix to the directory. A point goes into a ".pnt" subdirectory under an
    // eight-digit point number, so point 26 becomes 0000001a.
    EXPECT_EQ(bsoDirectory(out, c.destination, 2), c.dir);
    EXPECT_EQ(bsoBaseName(c.destination), c.base);
  }
  const char letters[] = {'f', 'h', 'c', 'd', 'd', 'd', 'f'};
  for (uint8_t status = 0; status < 7; ++status) EXPECT_EQ(flowLetter(status), letters[status]);
}

TEST(BundleNames, FrontDoorAndInterMailFlags) {
  const NodeAddress node{2, 280, 1, 0};
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08X.`FM", crcUpper("2:280/1"));
  EXPECT_EQ(frontDoorFlagName(node), expected);

  const uint8_t stored[8] = {2, 0, 0x18, 1, 1, 0, 0, 0};
  // The name uses the top 28 bits of the CRC over the eight stored bytes, written as seven
  // upper-case hex digits and split six and one around the dot.
  std::snprintf(expected, sizeof expected, "%07X", crcUpperN(stored, 8) >> 4);
  std::string digits = expected;
  EXPECT_EQ(interMailFlagName(node), "X" + digits.substr(0, 6) + "." + digits.substr(6) + "FM");
}

}  // namespace
}  // namespace norva
