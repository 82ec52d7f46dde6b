/*
 * Converts the stored 58-byte packet header and 14-byte packed message head to and from their
 * structs, then classifies a header into one of three variants and finds the own AKA it is
 * addressed to. Each layout is described once as a template over a codec: RecordLoader fills a
 * mutable struct from bytes, and RecordStorer writes a const struct out, so decoding and encoding
 * share one list of offsets. identifyPacket uses checkedCapability, and findPacketAka takes
 * identifyPacket's result.
 */
#include "mailproc/packet/packet_format.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "common/le.h"
#include "common/record_codec.h"

namespace norva {

// If padding or field order ever moves a checked member away from its packet_layout offset, the
// build fails.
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
static_assert(sizeof(PackedMessageHead) == kPackedMessageHeaderSize);
static_assert(offsetof(PackedMessageHead, destNet) == packed_message_layout::kDestNet);
static_assert(offsetof(PackedMessageHead, cost) == packed_message_layout::kCost);

namespace {

namespace L = packet_layout;

// Product code bytes of programs that write type 2+ packets without a
// capability word that the check accepts.
bool forcesType2Plus(uint8_t productCodeLow) {
  return productCodeLow == 0x0C || productCodeLow == 0x1A || productCodeLow == 0x3F ||
         productCodeLow == 0x45;
}

// Zone 0 marks an unused slot; skipping it keeps an empty entry with net and node 0 from matching
// a type 2 packet addressed to 0/0.
bool isDefined(const AkaEntry& entry) { return entry.address.zone != 0; }

// The packet header as stored, one description for both directions.
template <class Codec, class H>
void codePacketHeader(const Codec& k, H& h) {
  // Each call names its own offset, so the order of these calls does not change the bytes.
  k.u16(L::kOrigNode, h.origNode);
  k.u16(L::kDestNode, h.destNode);
  k.u16(L::kYear, h.year);
  k.u16(L::kMonth, h.month);
  k.u16(L::kDay, h.day);
  k.u16(L::kHour, h.hour);
  k.u16(L::kMinute, h.minute);
  k.u16(L::kSecond, h.second);
  k.u16(L::kBaud, h.baud);
  k.u16(L::kPacketType, h.packetType);
  k.u16(L::kOrigNet, h.origNet);
  k.u16(L::kDestNet, h.destNet);
  k.u8(L::kProductCodeLow, h.productCodeLow);
  k.u8(L::kRevisionMajor, h.revisionMajor);
  bytesField(k, L::kPassword, h.password);
  k.u16(L::kOrigZone, h.origZone);
  k.u16(L::kDestZone, h.destZone);
  k.u16(L::kAuxNet, h.auxNet);
  k.u16(L::kCapabilityCopy, h.capabilityCopy);
  k.u8(L::kProductCodeHigh, h.productCodeHigh);
  k.u8(L::kRevisionMinor, h.revisionMinor);
  k.u16(L::kCapability, h.capability);
  k.u16(L::kOrigZone2, h.origZone2);
  k.u16(L::kDestZone2, h.destZone2);
  k.u16(L::kOrigPoint, h.origPoint);
  k.u16(L::kDestPoint, h.destPoint);
  bytesField(k, L::kProductData, h.productData);
}

// The head of a packed message as stored.
template <class Codec, class H>
void codePackedMessageHead(const Codec& k, H& h) {
  namespace M = packed_message_layout;
  k.u16(M::kType, h.type);
  k.u16(M::kOrigNode, h.origNode);
  k.u16(M::kDestNode, h.destNode);
  k.u16(M::kOrigNet, h.origNet);
  k.u16(M::kDestNet, h.destNet);
  k.u16(M::kAttribute, h.attribute);
  k.u16(M::kCost, h.cost);
}

}  // namespace

PackedMessageHead decodePackedMessageHead(
    std::span<const uint8_t, kPackedMessageHeaderSize> bytes) {
  PackedMessageHead h;
  codePackedMessageHead(RecordLoader{bytes.data()}, h);
  return h;
}

// The reader has already consumed the type word, so a full 14-byte image is rebuilt with type 2 at
// offset 0 and decoded by the ordinary path.
PackedMessageHead decodePackedMessageWords(
    std::span<const uint8_t, kPackedMessageWordsSize> words) {
  std::array<uint8_t, kPackedMessageHeaderSize> bytes;
  storeLe16(bytes.data() + packed_message_layout::kType, kPackedMessageType);
  // The 12 words fill offsets 2 to 14 exactly.
  std::memcpy(bytes.data() + packed_message_layout::kOrigNode, words.data(), words.size());
  return decodePackedMessageHead(bytes);
}

void encodePackedMessageHead(const PackedMessageHead& h,
                             std::span<uint8_t, kPackedMessageHeaderSize> bytes) {
  codePackedMessageHead(RecordStorer{bytes.data()}, h);
}

PacketHeader decodePacketHeader(std::span<const uint8_t, kPacketHeaderSize> bytes) {
  PacketHeader h;
  codePacketHeader(RecordLoader{bytes.data()}, h);
  return h;
}

void encodePacketHeader(const PacketHeader& h, std::span<uint8_t, kPacketHeaderSize> bytes) {
  codePacketHeader(RecordStorer{bytes.data()}, h);
}

uint16_t checkedCapability(const PacketHeader& header) {
  // The swap is done in int, and the cast drops the bits shifted past 16. Example: capability
  // 0x8001 with copy 0x0180 swaps to 0x8001, and both mask to 0x0001, so 1 is returned. A copy of
  // 0 with capability 1 gives 0.
  const uint16_t copy =
      static_cast<uint16_t>((header.capabilityCopy >> 8) | (header.capabilityCopy << 8)) & 0x7FFF;
  const uint16_t word = header.capability & 0x7FFF;
  return copy == word ? word : 0;
}

PacketIdentity identifyPacket(const PacketHeader& h) {
  PacketIdentity id;
  const uint16_t capability = checkedCapability(h);
  // This test comes first, so a header with capability bit 0 and version and sub-version 2 counts
  // as type 2+, not 2.2.
  if ((capability & 0x0001) != 0 || forcesType2Plus(h.productCodeLow)) {
    id.variant = PacketVariant::kType2Plus;
    id.kind = capability;
    // Type 2+ takes zones from offsets 46 and 48, not 34 and 36.
    id.origin = NodeAddress{h.origZone2, h.origNet, h.origNode, h.origPoint};
    // A point sends with net FFFF and its boss's net in the auxiliary net.
    if (h.origPoint != 0 && h.origNet == 0xFFFF) id.origin.net = h.auxNet;
    id.destination = NodeAddress{h.destZone2, h.destNet, h.destNode, h.destPoint};
    // For example, a low byte 0x0C and a high byte 0x01 give 0x010C.
    id.productCode = static_cast<uint16_t>(h.productCodeLow | (h.productCodeHigh << 8));
    id.revisionMajor = h.revisionMajor;
    id.revisionMinor = h.revisionMinor;
    return id;
  }
  if (h.packetType == 2 && h.baud == 2) {  // version 2, sub-version 2
    id.variant = PacketVariant::kType22;
    id.kind = kPacketKind22;
    // In type 2.2, the year and month words carry the origin and destination points.
    id.origin = NodeAddress{h.origZone, h.origNet, h.origNode, h.year};
    id.destination = NodeAddress{h.destZone, h.destNet, h.destNode, h.month};
    id.productCode = h.productCodeLow;
    id.revisionMajor = h.revisionMajor;
    return id;
  }
  id.variant = PacketVariant::kType2;
  id.kind = 0;
  // A plain type 2 header gives no trusted zone or point, so both stay 0.
  id.origin = NodeAddress{0, h.origNet, h.origNode, 0};
  id.destination = NodeAddress{0, h.destNet, h.destNode, 0};
  id.productCode = h.productCodeLow;
  id.revisionMajor = h.revisionMajor;
  return id;
}

int findPacketAka(const PacketIdentity& identity, AkaTable akas) {
  const NodeAddress& d = identity.destination;
  // The first matching entry wins, so table order decides between AKAs that both fit.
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
        // An own address with point 0 accepts any point of that node. The fakenet form only
        // matches a destination without a point.
        match = a.zone == d.zone && ((sameNode && (a.point == d.point || a.point == 0)) ||
                                     (fakenetPoint && d.point == 0));
        break;
      case PacketVariant::kType22:
        // Type 2.2 has no fakenet alternative; zone, net and node must all agree.
        match = a.zone == d.zone && sameNode && (a.point == d.point || a.point == 0);
        break;
      case PacketVariant::kType2:
        // Zone and point are unknown in type 2, so they are not compared. For example, own
        // 2:5020/100.7 with fakeNet 31000 matches destination 31000/7.
        match = sameNode || fakenetPoint;
        break;
    }
    if (match) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace norva
