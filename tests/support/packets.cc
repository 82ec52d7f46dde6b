/*
 * Lays out FTS-0001 packet headers byte by byte and joins them with packed messages and echomail
 * text. packetHeader first fills the fields shared by all three variants; the switch then
 * overwrites or adds fields for type 2+ or type 2.2. buildPacket appends the messages made by
 * packedMessage and the zero word that ends the packet.
 */
#include "tests/support/packets.h"

namespace norva::test {
namespace {

// Writes a little-endian 16-bit word; at + 1 must lie inside out. Example: 2024 (0x07E8) becomes
// the bytes E8 07.
void putWord(std::string& out, size_t at, uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}

}  // namespace

std::string packetHeader(const PacketSpec& s) {
  std::string h(58, '\0');
  putWord(h, 0, s.origin.node);
  putWord(h, 2, s.destination.node);
  // A header date: 2024-03-07 09:05:03, month 0-based.
  putWord(h, 4, 2024);
  putWord(h, 6, 2);
  putWord(h, 8, 7);
  putWord(h, 10, 9);
  putWord(h, 12, 5);
  putWord(h, 14, 3);
  putWord(h, 18, 2);  // packet type / version
  putWord(h, 20, s.origin.net);
  putWord(h, 22, s.destination.net);
  h[24] = static_cast<char>(s.productCode & 0xFF);
  h[25] = static_cast<char>(s.revisionMajor);
  // Longer passwords are cut at 8 bytes; shorter ones stay NUL-padded because the header starts
  // zeroed.
  for (size_t i = 0; i < s.password.size() && i < 8; ++i) h[26 + i] = s.password[i];
  putWord(h, 34, s.origin.zone);
  putWord(h, 36, s.destination.zone);
  switch (s.type) {
    case TestPacketType::kType2:
      break;
    case TestPacketType::kType2Plus:
      if (s.pointNetInAuxNet && s.origin.point != 0) {
        // Overwrites the net written at offset 20 with FFFF and keeps the real net at offset 38.
        // The point itself still goes to offset 50 below.
        putWord(h, 20, 0xFFFF);
        putWord(h, 38, s.origin.net);
      }
      putWord(h, 40, s.capabilityCopy.value_or(0x0100));
      h[42] = static_cast<char>(s.productCode >> 8);
      h[43] = static_cast<char>(s.revisionMinor);
      putWord(h, 44, s.capability.value_or(0x0001));
      putWord(h, 46, s.origin.zone);
      putWord(h, 48, s.destination.zone);
      putWord(h, 50, s.origin.point);
      putWord(h, 52, s.destination.point);
      break;
    case TestPacketType::kType22:
      // Type 2.2 reuses the first two date words for the points, zeroes the rest of the date, and
      // puts the domain names at offsets 38 and 46.
      putWord(h, 4, s.origin.point);
      putWord(h, 6, s.destination.point);
      for (size_t i = 8; i < 16; ++i) h[i] = '\0';
      putWord(h, 16, 2);  // sub-version
      h.replace(38, 8, std::string("fidonet\0", 8));
      h.replace(46, 8, std::string("fidonet\0", 8));
      break;
  }
  return h;
}

std::string buildPacket(const PacketSpec& spec, const std::vector<MessageSpec>& messages) {
  std::string out = packetHeader(spec);
  for (const MessageSpec& m : messages) out += packedMessage(m);
  out += std::string(2, '\0');
  return out;
}

std::string echomailText(const EchoText& t) {
  std::string out;
  // An empty area, tearline or origin leaves out its line; each kludge gets the leading byte 1
  // added.
  if (!t.area.empty()) out += "AREA:" + t.area + "\r";
  for (const std::string& k : t.kludges) out += "\x01" + k + "\r";
  for (const std::string& l : t.lines) out += l + "\r";
  if (!t.tearline.empty()) out += t.tearline + "\r";
  if (!t.origin.empty()) out += " * Origin: " + t.origin + "\r";
  for (const std::string& s : t.seenBy) out += "SEEN-BY: " + s + "\r";
  for (const std::string& p : t.path) out += "\x01PATH: " + p + "\r";
  return out;
}

}  // namespace norva::test
