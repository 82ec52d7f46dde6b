// The log lines of an inbound packet ("Processing ... from ... to ...", the
// refusals and the line with program, type, size and file date) and the
// FTSC product-code list that names the program that wrote a packet.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norva {

class PacketReader;

struct ProductCode {
  uint16_t code;
  const char* name;
};

// The FTSC product-code list, ascending by code; made at build time from
// data/ftsc-product-codes.csv.
std::span<const ProductCode> productCodeTable();

// The program name of a product code, or "Program id %04hX" for a code that
// is not in the list.
std::string productName(uint16_t code);

// The three bytes CD CD 10 of code page 437: a double line and an arrowhead.
inline constexpr char kReportArrow[] = "\xCD\xCD\x10";
inline constexpr char kErrorOpeningPacketText[] = "Error opening packet\n";

// Logs "Processing %s from %s to %s" for the packet that openPacket opened in reader
// (or refused) and then what openResult (a PacketOpenResult) means: the
// console line "Error opening packet", the .DST or .SEC line, or for an
// opened packet its program, type, size, file date and password marks.
void reportPacket(const PacketReader& reader, std::string_view fileName, int openResult);

}  // namespace norva
