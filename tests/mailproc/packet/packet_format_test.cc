// The packet header and packed-message head codecs, the recognition of type
// 2, 2+ and 2.2, and the choice of the own AKA a packet is addressed to.
#include "mailproc/packet/packet_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "tests/support/packets.h"

namespace norva {
namespace {

using test::PacketSpec;
using test::TestPacketType;

// Copies the first kPacketHeaderSize bytes of the string into a fixed array for the decoder;
// callers pass a whole header, so the string is always at least that long.
PacketHeader headerOf(const std::string& bytes) {
  std::array<uint8_t, kPacketHeaderSize> raw{};
  std::memcpy(raw.data(), bytes.data(), raw.size());
  return decodePacketHeader(raw);
}

// The zone is appended separately so that it shows even where the formatted address leaves it out,
// as type 2's "250/10.0@0" does.
std::string text(const NodeAddress& a) {
  return formatAddressFull(a) + "@" + std::to_string(a.zone);
}

TEST(PacketHeaderCodec, DecodesTheStoredBytesAndEncodesThemBack) {
  PacketSpec spec;
  spec.origin = {2, 250, 10, 3};
  spec.destination = {2, 250, 1, 0};
  spec.password = "Secret12";
  // Stored as two bytes: the decoded header below keeps 0x34 as the low and 0x12 as the high part.
  spec.productCode = 0x1234;
  spec.revisionMajor = 1;
  spec.revisionMinor = 60;
  const std::string bytes = test::packetHeader(spec);
  ASSERT_EQ(bytes.size(), kPacketHeaderSize);

  const PacketHeader h = headerOf(bytes);
  EXPECT_EQ(h.origNode, 10);
  EXPECT_EQ(h.destNode, 1);
  // Year and month are not set in the spec; 2024 and 2 come from the packet helper's own header.
  EXPECT_EQ(h.year, 2024);
  EXPECT_EQ(h.month, 2);
  EXPECT_EQ(h.packetType, 2);
  EXPECT_EQ(h.origNet, 250);
  EXPECT_EQ(h.productCodeLow, 0x34);
  EXPECT_EQ(h.productCodeHigh, 0x12);
  EXPECT_EQ(std::string(h.password, 8), "Secret12");  // 8 bytes, no NUL
  // The copy is the capability word with its bytes swapped: 0x0001 stored as 0x0100.
  EXPECT_EQ(h.capabilityCopy, 0x0100);
  EXPECT_EQ(h.capability, 0x0001);
  EXPECT_EQ(h.origZone2, 2);
  EXPECT_EQ(h.origPoint, 3);
  EXPECT_EQ(h.revisionMinor, 60);

  // Encoding the decoded header must give back the very bytes, so every stored byte has to reach
  // some field and return to its place.
  std::array<uint8_t, kPacketHeaderSize> again{};
  encodePacketHeader(h, again);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data()), again.size()), bytes);
}

// The head of a packed message as an independent writer lays it out: every
// word in its place, read whole or after the type word, and written back.
TEST(PackedMessageHeadCodec, DecodesTheStoredBytesAndEncodesThemBack) {
  test::MessageSpec message = test::kPacketMessage;
  // Net and node values with distinct bytes, so that a swapped byte order or a swapped field would
  // show in the checks.
  message.origin = {2, 0x1234, 0x0567, 0};
  message.destination = {2, 0x89AB, 0x0CDE, 0};
  message.attribute = 0x8101;
  message.cost = 0x00FF;
  const std::string bytes = test::packedMessage(message).substr(0, kPackedMessageHeaderSize);
  std::array<uint8_t, kPackedMessageHeaderSize> raw{};
  std::memcpy(raw.data(), bytes.data(), raw.size());

  const PackedMessageHead whole = decodePackedMessageHead(raw);
  // Reads the same bytes starting two bytes in, past the type word; its result is still expected
  // to carry kPackedMessageType.
  const PackedMessageHead afterType = decodePackedMessageWords(
      std::span<const uint8_t, kPackedMessageWordsSize>(raw.data() + 2, kPackedMessageWordsSize));
  // Both decodings must give the same words.
  for (const PackedMessageHead& h : {whole, afterType}) {
    EXPECT_EQ(h.type, kPackedMessageType);
    EXPECT_EQ(h.origNode, 0x0567);
    EXPECT_EQ(h.destNode, 0x0CDE);
    EXPECT_EQ(h.origNet, 0x1234);
    EXPECT_EQ(h.destNet, 0x89AB);
    EXPECT_EQ(h.attribute, 0x8101);
    EXPECT_EQ(h.cost, 0x00FF);
  }

  std::array<uint8_t, kPackedMessageHeaderSize> again{};
  encodePackedMessageHead(whole, again);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data()), again.size()), bytes);
}

// Type 2+ is taken when the capability has bit 0 and the copy is its byte swap; bit 15 is ignored,
// and kind then follows the capability without it (0x8001 gives 1, 0x0003 gives 3). A missing,
// unswapped or bit-0-less copy gives plain type 2 with kind 0, except for the product codes 0x0C,
// 0x1A, 0x3F and 0x45, which are taken as 2+ with kind 0 anyway. Type 2.2 reports kind -1.
TEST(IdentifyPacket, RecognisesTheVariantFromCapabilityProductAndVersion) {
  struct Case {
    const char* name;
    TestPacketType type;
    uint16_t productCode;
    std::optional<uint16_t> capability;
    std::optional<uint16_t> copy;
    PacketVariant variant;
    int kind;
  };
  const Case cases[] = {
      {"type 2+", TestPacketType::kType2Plus, 0xFE, 0x0001, 0x0100, PacketVariant::kType2Plus, 1},
      {"bit 15 ignored", TestPacketType::kType2Plus, 0xFE, 0x8001, 0x0100,
       PacketVariant::kType2Plus, 1},
      {"more capabilities", TestPacketType::kType2Plus, 0xFE, 0x0003, 0x0300,
       PacketVariant::kType2Plus, 3},
      {"copy missing", TestPacketType::kType2Plus, 0xFE, 0x0001, 0x0000, PacketVariant::kType2, 0},
      {"copy not swapped", TestPacketType::kType2Plus, 0xFE, 0x0001, 0x0001, PacketVariant::kType2,
       0},
      {"capability without bit 0", TestPacketType::kType2Plus, 0xFE, 0x0002, 0x0200,
       PacketVariant::kType2, 0},
      {"FrontDoor without capability", TestPacketType::kType2Plus, 0x0C, 0x0001, 0x0000,
       PacketVariant::kType2Plus, 0},
      {"D'Bridge", TestPacketType::kType2Plus, 0x1A, 0x0000, 0x0000, PacketVariant::kType2Plus, 0},
      {"TosScan", TestPacketType::kType2Plus, 0x3F, 0x0000, 0x0000, PacketVariant::kType2Plus, 0},
      {"XRS", TestPacketType::kType2Plus, 0x45, 0x0000, 0x0000, PacketVariant::kType2Plus, 0},
      {"type 2.2", TestPacketType::kType22, 0x00, std::nullopt, std::nullopt,
       PacketVariant::kType22, -1},
      {"type 2", TestPacketType::kType2, 0x00, std::nullopt, std::nullopt, PacketVariant::kType2,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketSpec spec;
    spec.type = c.type;
    spec.productCode = c.productCode;
    spec.capability = c.capability;
    spec.capabilityCopy = c.copy;
    // The header is built by the helper, decoded, then identified, so the cases also pass through
    // the header codec.
    const PacketIdentity id = identifyPacket(headerOf(test::packetHeader(spec)));
    EXPECT_EQ(id.variant, c.variant);
    EXPECT_EQ(id.kind, c.kind);
  }
}

TEST(IdentifyPacket, TakesAddressesAndProductFromTheVariantsFields) {
  struct Case {
    const char* name;
    PacketSpec spec;
    std::string origin;
    std::string destination;
    uint16_t productCode;
    uint8_t revisionMinor;
  };
  PacketSpec plus;
  plus.origin = {2, 250, 10, 3};
  plus.destination = {2, 250, 1, 7};
  // A code above one byte: only type 2+ keeps 0x1FF, types 2.2 and 2 give 0xFF, and only 2+
  // reports revision minor 60.
  plus.productCode = 0x1FF;
  PacketSpec pointFfff = plus;
  // The helper writes the point origin with net FFFF and the real net in the auxiliary field;
  // identifyPacket must still give 2:250/10.3.
  pointFfff.pointNetInAuxNet = true;
  PacketSpec ffffNode = plus;  // net FFFF without a point stays FFFF
  ffffNode.origin = {2, 0xFFFF, 10, 0};
  PacketSpec twoTwo = plus;
  twoTwo.type = TestPacketType::kType22;
  PacketSpec two = plus;
  two.type = TestPacketType::kType2;
  const Case cases[] = {
      {"2+", plus, "2:250/10.3@2", "2:250/1.7@2", 0x1FF, 60},
      {"2+ point net FFFF", pointFfff, "2:250/10.3@2", "2:250/1.7@2", 0x1FF, 60},
      {"2+ node net FFFF", ffffNode, "2:65535/10.0@2", "2:250/1.7@2", 0x1FF, 60},
      {"2.2", twoTwo, "2:250/10.3@2", "2:250/1.7@2", 0xFF, 0},
      {"2: zone and point unknown", two, "250/10.0@0", "250/1.0@0", 0xFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PacketIdentity id = identifyPacket(headerOf(test::packetHeader(c.spec)));
    EXPECT_EQ(text(id.origin), c.origin);
    EXPECT_EQ(text(id.destination), c.destination);
    EXPECT_EQ(id.productCode, c.productCode);
    EXPECT_EQ(id.revisionMajor, 1);
    EXPECT_EQ(id.revisionMinor, c.revisionMinor);
  }
}

TEST(FindPacketAka, MatchesByVariantWithPointsAndFakenets) {
  // Entries not set stay all zero, so their zone is 0 like akas[5].
  std::array<AkaEntry, 32> akas{};
  akas[0] = {{2, 250, 1, 0}, 0};
  akas[1] = {{2, 280, 2, 0}, 0};
  akas[2] = {{1, 280, 2, 0}, 0};
  akas[3] = {{2, 290, 5, 7}, 31000};  // an own point, known as 31000/7
  akas[5] = {{0, 300, 1, 0}, 0};      // undefined (zone 0): never matched
  struct Case {
    const char* name;
    PacketVariant variant;
    NodeAddress destination;
    int expected;
  };
  // A node AKA also takes mail for its points (2:250/1.9 gives 0), but a point AKA takes only its
  // own point; a fakenet address matches only with point 0 and not for type 2.2; type 2 compares
  // net and node only, so 280/2 gives index 1, the first of the two entries with that net and
  // node.
  const Case cases[] = {
      {"2+ main", PacketVariant::kType2Plus, {2, 250, 1, 0}, 0},
      {"2+ node AKA takes its points' mail", PacketVariant::kType2Plus, {2, 250, 1, 9}, 0},
      {"2+ zone decides", PacketVariant::kType2Plus, {1, 280, 2, 0}, 2},
      {"2+ own point", PacketVariant::kType2Plus, {2, 290, 5, 7}, 3},
      {"2+ other point of the boss", PacketVariant::kType2Plus, {2, 290, 5, 8}, -1},
      {"2+ fakenet", PacketVariant::kType2Plus, {2, 31000, 7, 0}, 3},
      {"2+ fakenet with a point", PacketVariant::kType2Plus, {2, 31000, 7, 1}, -1},
      {"2+ wrong zone", PacketVariant::kType2Plus, {3, 250, 1, 0}, -1},
      {"2+ undefined entry", PacketVariant::kType2Plus, {0, 300, 1, 0}, -1},
      {"2.2 main", PacketVariant::kType22, {2, 250, 1, 0}, 0},
      {"2.2 no fakenet", PacketVariant::kType22, {2, 31000, 7, 0}, -1},
      {"2.2 zone", PacketVariant::kType22, {1, 280, 2, 0}, 2},
      {"2 net and node only", PacketVariant::kType2, {0, 280, 2, 0}, 1},
      {"2 fakenet", PacketVariant::kType2, {0, 31000, 7, 0}, 3},
      {"2 unknown", PacketVariant::kType2, {0, 280, 99, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketIdentity id;
    id.variant = c.variant;
    id.destination = c.destination;
    EXPECT_EQ(findPacketAka(id, akas), c.expected);
  }
}

}  // namespace
}  // namespace norva
