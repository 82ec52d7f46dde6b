// Test fixtures: FTS-0001 packets built in a few lines. A header of any of
// the three variants, packets of messages (tests/support/message_builder.h),
// and echomail texts with an AREA line, kludges, tearline, origin, SEEN-BY
// and PATH. The bytes are laid out here by hand, independently of the
// suite's own packet codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "tests/support/message_builder.h"

namespace norva::test {

enum class TestPacketType { kType2, kType2Plus, kType22 };

struct PacketSpec {
  TestPacketType type = TestPacketType::kType2Plus;
  NodeAddress origin{2, 250, 10, 0};
  NodeAddress destination{2, 250, 1, 0};
  std::string password;           // at most 8 bytes are written
  uint16_t productCode = 0x00FE;  // type 2 and 2.2: the low byte only
  uint8_t revisionMajor = 1;
  uint8_t revisionMinor = 60;
  // Type 2+: a point's origin written as net FFFF with the net in the
  // auxiliary net field (FSC-0048).
  bool pointNetInAuxNet = false;
  // Type 2+: the capability word and its byte-swapped copy (default 0001
  // and 0100).
  std::optional<uint16_t> capability;
  std::optional<uint16_t> capabilityCopy;
};

// The 58-byte header.
std::string packetHeader(const PacketSpec& spec);
// The header, the packed messages (packedMessage) and the terminating zero
// word.
std::string buildPacket(const PacketSpec& spec, const std::vector<MessageSpec>& messages);

struct EchoText {
  std::string area = "TEST.ECHO";
  std::vector<std::string> kludges;  // without the byte 1: "MSGID: 2:250/10 12345678"
  std::vector<std::string> lines;    // body lines
  std::string tearline = "--- Test";
  std::string origin = "Test system (2:250/10)";  // after " * Origin: "; empty: none
  std::vector<std::string> seenBy;                // after "SEEN-BY: ": "250/1 10 20"
  std::vector<std::string> path;                  // after "PATH: ": "250/10"
};

// "AREA:<area>\r", the kludges, the lines, tearline, origin, SEEN-BY lines
// and PATH kludges, each ending in CR.
std::string echomailText(const EchoText& text);

}  // namespace norva::test
