// FTS-0001 packets: the 58-byte packet header in its three variants (type 2,
// type 2+ of FSC-0039/FSC-0048 and type 2.2 of FSC-0045) and the 14-byte
// header of a packed message. Every integer is little-endian. The reader and
// the outbound packet writer share these layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/address.h"

namespace norva {

inline constexpr size_t kPacketHeaderSize = 58;
// The type word 2 and six words: origin node, destination node, origin net,
// destination net, attribute, cost.
inline constexpr size_t kPackedMessageHeaderSize = 14;
inline constexpr uint16_t kPacketType = 2;
inline constexpr uint16_t kPackedMessageType = 2;

// Strings of a packed message, each with its NUL. A date text is normally
// 20 bytes; the reader accepts up to 23.
inline constexpr size_t kPacketDateLimit = 23;
inline constexpr size_t kPacketNameLimit = 36;
inline constexpr size_t kPacketSubjectLimit = 72;
// The text of a packed message that the reader keeps, with its NUL; a longer
// text is cut to kPacketTextLimit - 1 characters.
inline constexpr size_t kPacketTextLimit = 47104;

// The packet header with the field names of type 2+. Type 2.2 uses some of
// the same bytes differently: year = origin point, month = destination
// point, day..second reserved, baud = sub-version (2), packetType = version
// (2), bytes 38..45 the origin domain and 46..53 the destination domain.
struct PacketHeader {
  uint16_t origNode = 0;        // 0
  uint16_t destNode = 0;        // 2
  uint16_t year = 0;            // 4
  uint16_t month = 0;           // 6: 0..11
  uint16_t day = 0;             // 8
  uint16_t hour = 0;            // 10
  uint16_t minute = 0;          // 12
  uint16_t second = 0;          // 14
  uint16_t baud = 0;            // 16
  uint16_t packetType = 0;      // 18: 2
  uint16_t origNet = 0;         // 20: FFFF for a point of a type 2+ packet
  uint16_t destNet = 0;         // 22
  uint8_t productCodeLow = 0;   // 24
  uint8_t revisionMajor = 0;    // 25
  char password[8] = {};        // 26: NUL-padded, not necessarily terminated
  uint16_t origZone = 0;        // 34: optional in type 2
  uint16_t destZone = 0;        // 36
  uint16_t auxNet = 0;          // 38
  uint16_t capabilityCopy = 0;  // 40: the capability word, bytes swapped
  uint8_t productCodeHigh = 0;  // 42
  uint8_t revisionMinor = 0;    // 43
  uint16_t capability = 0;      // 44
  uint16_t origZone2 = 0;       // 46
  uint16_t destZone2 = 0;       // 48
  uint16_t origPoint = 0;       // 50
  uint16_t destPoint = 0;       // 52
  uint8_t productData[4] = {};  // 54
};

// Offsets of the stored header.
namespace packet_layout {
inline constexpr size_t kOrigNode = 0;
inline constexpr size_t kDestNode = 2;
inline constexpr size_t kYear = 4;
inline constexpr size_t kMonth = 6;
inline constexpr size_t kDay = 8;
inline constexpr size_t kHour = 10;
inline constexpr size_t kMinute = 12;
inline constexpr size_t kSecond = 14;
inline constexpr size_t kBaud = 16;
inline constexpr size_t kPacketType = 18;
inline constexpr size_t kOrigNet = 20;
inline constexpr size_t kDestNet = 22;
inline constexpr size_t kProductCodeLow = 24;
inline constexpr size_t kRevisionMajor = 25;
inline constexpr size_t kPassword = 26;
inline constexpr size_t kOrigZone = 34;
inline constexpr size_t kDestZone = 36;
inline constexpr size_t kAuxNet = 38;
inline constexpr size_t kCapabilityCopy = 40;
inline constexpr size_t kProductCodeHigh = 42;
inline constexpr size_t kRevisionMinor = 43;
inline constexpr size_t kCapability = 44;
inline constexpr size_t kOrigZone2 = 46;
inline constexpr size_t kDestZone2 = 48;
inline constexpr size_t kOrigPoint = 50;
inline constexpr size_t kDestPoint = 52;
inline constexpr size_t kProductData = 54;
}  // namespace packet_layout

PacketHeader decodePacketHeader(std::span<const uint8_t, kPacketHeaderSize> bytes);
void encodePacketHeader(const PacketHeader& header, std::span<uint8_t, kPacketHeaderSize> bytes);

// The head of a packed message as the reader and the writer see it.
struct PackedMessageHead {
  uint16_t type = kPackedMessageType;  // 0
  uint16_t origNode = 0;               // 2
  uint16_t destNode = 0;               // 4
  uint16_t origNet = 0;                // 6
  uint16_t destNet = 0;                // 8
  uint16_t attribute = 0;              // 10
  uint16_t cost = 0;                   // 12
};

// Offsets of the stored head.
namespace packed_message_layout {
inline constexpr size_t kType = 0;
inline constexpr size_t kOrigNode = 2;
inline constexpr size_t kDestNode = 4;
inline constexpr size_t kOrigNet = 6;
inline constexpr size_t kDestNet = 8;
inline constexpr size_t kAttribute = 10;
inline constexpr size_t kCost = 12;
}  // namespace packed_message_layout

// The six words after the type word: a reader that has found the type
// word (its marker) reads these.
inline constexpr size_t kPackedMessageWordsSize = kPackedMessageHeaderSize - 2;

PackedMessageHead decodePackedMessageHead(std::span<const uint8_t, kPackedMessageHeaderSize> bytes);
// The head whose type word was found: the type is kPackedMessageType.
PackedMessageHead decodePackedMessageWords(std::span<const uint8_t, kPackedMessageWordsSize> words);
void encodePackedMessageHead(const PackedMessageHead& head,
                             std::span<uint8_t, kPackedMessageHeaderSize> bytes);

enum class PacketVariant : uint8_t { kType2, kType2Plus, kType22 };

// The packet kind of a type 2.2 packet; type 2 is 0, type 2+ its checked
// capability word.
inline constexpr int kPacketKind22 = -1;

// What the header says about a packet.
struct PacketIdentity {
  PacketVariant variant = PacketVariant::kType2;
  int kind = 0;              // 0 type 2, the checked capability word for type 2+, -1 type 2.2
  NodeAddress origin;        // type 2: zone and point 0 (unknown)
  NodeAddress destination;   // as the header gives it (fakenet form possible)
  uint16_t productCode = 0;  // type 2+: high byte from offset 42
  uint8_t revisionMajor = 0;
  uint8_t revisionMinor = 0;  // type 2+ only
};

// The capability word when its byte-swapped copy confirms it (bit 15 of
// both ignored and cleared), else 0.
uint16_t checkedCapability(const PacketHeader& header);

// Type 2+ when the checked capability has bit 0 set or the product code
// byte is 12, 26, 63 or 69 (programs that write type 2+ without a usable
// capability word); else type 2.2 when version and sub-version are both 2;
// else type 2.
PacketIdentity identifyPacket(const PacketHeader& header);

// The index of the first defined own AKA that a packet with this identity
// is addressed to, or -1 (fakenet forms of the own points are matched).
int findPacketAka(const PacketIdentity& identity, AkaTable akas);

}  // namespace norva
