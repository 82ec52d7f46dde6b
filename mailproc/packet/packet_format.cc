#include "mailproc/packet/packet_format.h"

#include <cstring>
#include <type_traits>

#include "common/le.h"

namespace norva {

static_assert(sizeof(PacketHeader) == kPacketHeaderSize);
static_assert(std::is_standard_layout_v<PacketHeader>);
static_assert(offsetof(PacketHeader, origNet) == packet_layout::kOrigNet);
static_assert(offsetof(PacketHeader, productCodeLow) == packet_layout::kProductCodeLow);
static_assert(offsetof(PacketHeader, password) == packet_layout::kPassword);
static_assert(offsetof(PacketHeader, origZone) == packet_layout::kOrigZone);
static_assert(offsetof(PacketHeader, auxNet) == packet_layout::kAuxNet);
static_assert(offsetof(PacketHeader, capabilityCopy) == packet_layout::kCapabilityCopy);
static_assert(offsetof(PacketHeader, productCodeHigh) == packet_layout::kProductCodeHigh);
static_assert(offsetof(PacketHeader, capability) == packet_layout::kCapability);
static_assert(offsetof(PacketHeader, origZone2) == packet_layout::kOrigZone2);
static_assert(offsetof(PacketHeader, destPoint) == packet_layout::kDestPoint);
static_assert(offsetof(PacketHeader, productData) == packet_layout::kProductData);

namespace {

namespace L = packet_layout;

// Product code bytes of programs that write type 2+ packets without a
// capability word that the check accepts.
bool forcesType2Plus(uint8_t productCodeLow) {
  return productCodeLow == 0x0C || productCodeLow == 0x1A || productCodeLow == 0x3F ||
         productCodeLow == 0x45;
}

bool isDefined(const AkaEntry& entry) { return entry.address.zone != 0; }

}  // namespace

PacketHeader decodePacketHeader(std::span<const uint8_t, kPacketHeaderSize> bytes) {
  const uint8_t* p = bytes.data();
  PacketHeader h;
  h.origNode = loadLe16(p + L::kOrigNode);
  h.destNode = loadLe16(p + L::kDestNode);
  h.year = loadLe16(p + L::kYear);
  h.month = loadLe16(p + L::kMonth);
  h.day = loadLe16(p + L::kDay);
  h.hour = loadLe16(p + L::kHour);
  h.minute = loadLe16(p + L::kMinute);
  h.second = loadLe16(p + L::kSecond);
  h.baud = loadLe16(p + L::kBaud);
  h.packetType = loadLe16(p + L::kPacketType);
  h.origNet = loadLe16(p + L::kOrigNet);
  h.destNet = loadLe16(p + L::kDestNet);
  h.productCodeLow = p[L::kProductCodeLow];
  h.revisionMajor = p[L::kRevisionMajor];
  std::memcpy(h.password, p + L::kPassword, sizeof h.password);
  h.origZone = loadLe16(p + L::kOrigZone);
  h.destZone = loadLe16(p + L::kDestZone);
  h.auxNet = loadLe16(p + L::kAuxNet);
  h.capabilityCopy = loadLe16(p + L::kCapabilityCopy);
  h.productCodeHigh = p[L::kProductCodeHigh];
  h.revisionMinor = p[L::kRevisionMinor];
  h.capability = loadLe16(p + L::kCapability);
  h.origZone2 = loadLe16(p + L::kOrigZone2);
  h.destZone2 = loadLe16(p + L::kDestZone2);
  h.origPoint = loadLe16(p + L::kOrigPoint);
  h.destPoint = loadLe16(p + L::kDestPoint);
  std::memcpy(h.productData, p + L::kProductData, sizeof h.productData);
  return h;
}

void encodePacketHeader(const PacketHeader& h, std::span<uint8_t, kPacketHeaderSize> bytes) {
  uint8_t* p = bytes.data();
  storeLe16(p + L::kOrigNode, h.origNode);
  storeLe16(p + L::kDestNode, h.destNode);
  storeLe16(p + L::kYear, h.year);
  storeLe16(p + L::kMonth, h.month);
  storeLe16(p + L::kDay, h.day);
  storeLe16(p + L::kHour, h.hour);
  storeLe16(p + L::kMinute, h.minute);
  storeLe16(p + L::kSecond, h.second);
  storeLe16(p + L::kBaud, h.baud);
  storeLe16(p + L::kPacketType, h.packetType);
  storeLe16(p + L::kOrigNet, h.origNet);
  storeLe16(p + L::kDestNet, h.destNet);
  p[L::kProductCodeLow] = h.productCodeLow;
  p[L::kRevisionMajor] = h.revisionMajor;
  std::memcpy(p + L::kPassword, h.password, sizeof h.password);
  storeLe16(p + L::kOrigZone, h.origZone);
  storeLe16(p + L::kDestZone, h.destZone);
  storeLe16(p + L::kAuxNet, h.auxNet);
  storeLe16(p + L::kCapabilityCopy, h.capabilityCopy);
  p[L::kProductCodeHigh] = h.productCodeHigh;
  p[L::kRevisionMinor] = h.revisionMinor;
  storeLe16(p + L::kCapability, h.capability);
  storeLe16(p + L::kOrigZone2, h.origZone2);
  storeLe16(p + L::kDestZone2, h.destZone2);
  storeLe16(p + L::kOrigPoint, h.origPoint);
  storeLe16(p + L::kDestPoint, h.destPoint);
  std::memcpy(p + L::kProductData, h.productData, sizeof h.productData);
}

uint16_t checkedCapability(const PacketHeader& header) {
  const uint16_t copy =
      static_cast<uint16_t>((header.capabilityCopy >> 8) | (header.capabilityCopy << 8)) & 0x7FFF;
  const uint16_t word = header.capability & 0x7FFF;
  return copy == word ? word : 0;
}

PacketIdentity identifyPacket(const PacketHeader& h) {
  PacketIdentity id;
  const uint16_t capability = checkedCapability(h);
  if ((capability & 0x0001) != 0 || forcesType2Plus(h.productCodeLow)) {
    id.variant = PacketVariant::kType2Plus;
    id.kind = capability;
    id.origin = NodeAddress{h.origZone2, h.origNet, h.origNode, h.origPoint};
    // A point sends with net FFFF and its boss's net in the auxiliary net.
    if (h.origPoint != 0 && h.origNet == 0xFFFF) id.origin.net = h.auxNet;
    id.destination = NodeAddress{h.destZone2, h.destNet, h.destNode, h.destPoint};
    id.productCode = static_cast<uint16_t>(h.productCodeLow | (h.productCodeHigh << 8));
    id.revisionMajor = h.revisionMajor;
    id.revisionMinor = h.revisionMinor;
    return id;
  }
  if (h.packetType == 2 && h.baud == 2) {  // version 2, sub-version 2
    id.variant = PacketVariant::kType22;
    id.kind = kPacketKind22;
    id.origin = NodeAddress{h.origZone, h.origNet, h.origNode, h.year};
    id.destination = NodeAddress{h.destZone, h.destNet, h.destNode, h.month};
    id.productCode = h.productCodeLow;
    id.revisionMajor = h.revisionMajor;
    return id;
  }
  id.variant = PacketVariant::kType2;
  id.kind = 0;
  id.origin = NodeAddress{0, h.origNet, h.origNode, 0};
  id.destination = NodeAddress{0, h.destNet, h.destNode, 0};
  id.productCode = h.productCodeLow;
  id.revisionMajor = h.revisionMajor;
  return id;
}

int findPacketAka(const PacketIdentity& identity, AkaTable akas) {
  const NodeAddress& d = identity.destination;
  for (size_t i = 0; i < akas.size(); ++i) {
    const AkaEntry& entry = akas[i];
    if (!isDefined(entry)) continue;
    const NodeAddress& a = entry.address;
    const bool sameNode = a.net == d.net && a.node == d.node;
    // An own point known to type 2 systems as fakenet/point.
    const bool fakenetPoint = entry.fakeNet != 0 && entry.fakeNet == d.net && a.point == d.node;
    bool match = false;
    switch (identity.variant) {
      case PacketVariant::kType2Plus:
        match = a.zone == d.zone && ((sameNode && (a.point == d.point || a.point == 0)) ||
                                     (fakenetPoint && d.point == 0));
        break;
      case PacketVariant::kType22:
        match = a.zone == d.zone && sameNode && (a.point == d.point || a.point == 0);
        break;
      case PacketVariant::kType2:
        match = sameNode || fakenetPoint;
        break;
    }
    if (match) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace norva
