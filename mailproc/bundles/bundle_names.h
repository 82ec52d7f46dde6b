// Names in the outbound: ARCmail 0.60 bundle names and CRC names, the day
// and sequence characters of bundle extensions, and the BinkleyTerm-style
// outbound layout (zone and point directories, flow files, busy flags).
// Everything here is lower case, hex digits included: Unix mailers create
// and test these names in lower case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/config.h"
#include "common/node_record.h"

namespace norva {

// "%04hx%04hx" of own net minus destination net and own node minus
// destination node (16-bit differences).
std::string arcmailName(const NodeAddress& own, const NodeAddress& destination);
// "%08lx" of crcUpper("%hu:%hu/%hu.%hu") of the destination zone, its net
// plus the point of aka0, its node minus the net of aka0 and its point plus
// the node of aka0 (16-bit, wrapping).
std::string crcBundleName(const NodeAddress& destination, const NodeAddress& aka0);
// True when the ARCmail 0.60 name is used: "Never use ARCmail" is off, the
// destination is in aka0's zone (or "Out-of-zone" is on, or the node is not
// Type 2+), and neither address is a point.
bool usesArcmailName(const NodeAddress& own, const NodeAddress& destination, const NodeRecord& node,
                     uint16_t mailOptions, const NodeAddress& aka0);
// The 8-character name of the bundles from own to destination.
std::string bundleBaseName(const NodeAddress& own, const NodeAddress& destination,
                           const NodeRecord& node, const Config& config);

// "su", "mo", "tu", "we", "th", "fr", "sa" for weekday 0 (Sunday) .. 6.
std::string_view bundleDay(int weekday);

// The sequence of the last character of a bundle extension: "0".."9", and
// with "Ext. bundle names" on "a".."z" after it without "t" (35 steps).
int sequenceLength(bool extendedNames);
char sequenceChar(int index);  // lower case
// The index of c (either case) in the sequence, -1 when it is not in it.
int sequenceIndex(char c, bool extendedNames);

// BinkleyTerm-style outbound. outbound is the outPath directory ending with
// '/'; the result ends with '/': outbound for aka0's zone, the zone
// directory "<outbound without '/'>.%03hx/" for another zone, and in either
// the point directory "%04hx%04hx.pnt/" of the node for a point.
std::string bsoDirectory(std::string_view outbound, const NodeAddress& destination,
                         uint16_t ownZone);
// The name of the flow file and busy flag without extension: "%04hx%04hx"
// of net and node, or "%08hx" of the point for a point.
std::string bsoBaseName(const NodeAddress& destination);
// The flow file letter of an "Attach status": 1 'h', 2 'c', 3..5 'd',
// anything else 'f'.
char flowLetter(uint8_t outStatus);

// FrontDoor's busy flag name: eight upper-case hex digits of crcUpper of
// the destination's text form and the extension "`FM".
std::string frontDoorFlagName(const NodeAddress& destination);
// InterMail's busy flag name "X" + six hex digits + "." + the seventh +
// "FM": crcUpperN of the 8-byte stored address shifted right by 4 bits.
std::string interMailFlagName(const NodeAddress& destination);

}  // namespace norva
