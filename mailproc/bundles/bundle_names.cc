/*
 * Derives outbound names and directories from node addresses: 8-character bundle stems by address
 * difference or by CRC, the weekday and sequence characters of bundle extensions, zone and point
 * directories with flow base names, and busy-flag names for two other mailers. Apart from the CRC
 * helpers, each function depends only on its arguments. The CRC names fold in aka0 or the stored
 * address form, so they change when those do.
 */
#include "mailproc/bundles/bundle_names.h"

#include <cstdio>

#include "common/crc32.h"
#include "platform/ascii_case.h"

namespace norva {
namespace {

constexpr std::string_view kDays = "sumotuwethfrsa";
constexpr std::string_view kSequence = "0123456789abcdefghijklmnopqrsuvwxyz";  // no 't'

// The buffer fits every format used here: at most eight hex digits, or ".%03lx" of a 16-bit zone.
std::string hex(const char* fmt, unsigned long value) {
  char buffer[20];
  std::snprintf(buffer, sizeof buffer, fmt, value);
  return buffer;
}

}  // namespace

std::string arcmailName(const NodeAddress& own, const NodeAddress& destination) {
  // Both differences wrap to 16 bits: own 2:5020/10 to destination 2:5030/1 gives net 0xfff6 and
  // node 0x0009, so the name is "fff60009".
  auto net = static_cast<uint16_t>(own.net - destination.net);
  auto node = static_cast<uint16_t>(own.node - destination.node);
  return hex("%04lx", net) + hex("%04lx", node);
}

std::string crcBundleName(const NodeAddress& destination, const NodeAddress& aka0) {
  char text[32];
  // Every part but the zone is offset by a different part of aka0 and wrapped to 16 bits, so the
  // CRC name depends on aka0 as well as on the destination.
  std::snprintf(text, sizeof text, "%u:%u/%u.%u", destination.zone,
                static_cast<uint16_t>(destination.net + aka0.point),
                static_cast<uint16_t>(destination.node - aka0.net),
                static_cast<uint16_t>(destination.point + aka0.node));
  return hex("%08lx", crcUpper(text));
}

bool usesArcmailName(const NodeAddress& own, const NodeAddress& destination, const NodeRecord& node,
                     uint16_t mailOptions, const NodeAddress& aka0) {
  // The never-ARCmail option outranks the zone tests, and a point on either side always gets the
  // CRC name.
  if ((mailOptions & kMailNeverArcmail) != 0) return false;
  bool zoneOk = destination.zone == aka0.zone || (mailOptions & kMailOutOfZone) != 0 ||
                node.capability == kCapabilityStoneAge;
  return zoneOk && own.point == 0 && destination.point == 0;
}

std::string bundleBaseName(const NodeAddress& own, const NodeAddress& destination,
                           const NodeRecord& node, const Config& config) {
  const NodeAddress& aka0 = config.akaList[0].address;
  if (usesArcmailName(own, destination, node, config.mailOptions, aka0)) {
    return arcmailName(own, destination);
  }
  return crcBundleName(destination, aka0);
}

std::string_view bundleDay(int weekday) {
  // A weekday out of range falls back to Sunday.
  if (weekday < 0 || weekday > 6) weekday = 0;
  return kDays.substr(static_cast<size_t>(weekday) * 2, 2);
}

int sequenceLength(bool extendedNames) { return extendedNames ? 35 : 10; }

char sequenceChar(int index) {
  if (index < 0) index = 0;
  // The index is clamped into the table, so any int yields a character; 40 gives the last one,
  // 'z'.
  if (index >= static_cast<int>(kSequence.size())) index = static_cast<int>(kSequence.size()) - 1;
  return kSequence[static_cast<size_t>(index)];
}

int sequenceIndex(char c, bool extendedNames) {
  size_t at = kSequence.find(platform::asciiLower(c));
  // A character past the active length is rejected: without extended names only digits count, so
  // 'a' gives -1.
  if (at == std::string_view::npos || static_cast<int>(at) >= sequenceLength(extendedNames)) {
    return -1;
  }
  return static_cast<int>(at);
}

std::string bsoDirectory(std::string_view outbound, const NodeAddress& destination,
                         uint16_t ownZone) {
  std::string dir(outbound);
  // Zone 0 is treated like the own zone and stays in the base outbound. Trailing slashes are
  // stripped before the zone extension, so "out/" with zone 3 gives "out.003/".
  if (destination.zone != ownZone && destination.zone != 0) {
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    dir += hex(".%03lx", destination.zone);
    dir += '/';
  }
  if (destination.point != 0) {
    // The point directory is named after the boss node: 2:5020/10.4 gives "139c000a.pnt/".
    dir += hex("%04lx", destination.net) + hex("%04lx", destination.node) + ".pnt/";
  }
  return dir;
}

std::string bsoBaseName(const NodeAddress& destination) {
  // A point's base name is its point number alone, because it sits inside the node's point
  // directory; point 4 gives "00000004".
  if (destination.point != 0) return hex("%08lx", destination.point);
  return hex("%04lx", destination.net) + hex("%04lx", destination.node);
}

char flowLetter(uint8_t outStatus) {
  switch (outStatus) {
    case kOutStatusHold:
      return 'h';
    case kOutStatusCrash:
      return 'c';
    case kOutStatusHoldDirect:
    case kOutStatusCrashDirect:
    case kOutStatusDirect:
      return 'd';
    default:
      // Every status without its own case, normal included, gets 'f'.
      return 'f';
  }
}

std::string frontDoorFlagName(const NodeAddress& destination) {
  // Both busy-flag names use upper-case hex digits, unlike the lower-case bundle and flow names.
  return hex("%08lX", crcUpper(formatAddress(destination))) + ".`FM";
}

std::string interMailFlagName(const NodeAddress& destination) {
  uint8_t stored[kNodeAddressSize];
  storeNodeAddress(stored, destination);
  // The 32-bit CRC shifted right by 4 leaves at most seven hex digits; the first six form the name
  // and the seventh starts the extension, so digits ABCDEF1 give "XABCDEF.1FM".
  std::string digits = hex("%07lX", crcUpperN(stored, sizeof stored) >> 4);
  return "X" + digits.substr(0, 6) + "." + digits.substr(6, 1) + "FM";
}

}  // namespace norva
