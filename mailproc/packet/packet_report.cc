/*
 * Writes the log lines for one inbound packet after openPacket has tried it. A "Processing" line
 * with origin and destination comes first, then, depending on the open result, either a console
 * error, a refusal line naming the extension the packet took, or an extended-log detail line. The
 * detail line gives program, type, size, file date and password marks. Program names come from a
 * binary search over the ascending product-code table.
 */
#include "mailproc/packet/packet_report.h"

#include <algorithm>

#include "common/config.h"
#include "common/console.h"
#include "common/log.h"
#include "mailproc/packet/packet_reader.h"

namespace norva {
namespace {

// Twelve three-letter abbreviations with no separators, so a pointer into it is not ended after
// its three letters and callers print it with %.3s.
constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Eleven blanks and the bytes C0 C4 of code page 437: a corner and a line.
constexpr char kDetailPrefix[] = "           \xC0\xC4";

const char* monthAbbreviation(int month) {
  // A month outside 1..12 is shown as Jan rather than reading outside the string; month 3 gives
  // offset 6, "Mar".
  if (month < 1 || month > 12) month = 1;
  return kMonths.data() + (month - 1) * 3;
}

// What became of a refused packet: " packet is renamed to .DST" with the
// extension it took (".DS0" when an earlier packet holds ".DST"), or that
// it stays (the reader logged why).
std::string asideText(std::string_view setAsideAs) {
  // rfind takes the last dot, so "0000ABCD.DS0" yields ".DS0"; an empty name means setPacketAside
  // took no target.
  const size_t dot = setAsideAs.rfind('.');
  if (setAsideAs.empty() || dot == std::string_view::npos) return " packet is left as it is";
  return " packet is renamed to " + std::string(setAsideAs.substr(dot));
}

}  // namespace

std::string productName(uint16_t code) {
  const std::span<const ProductCode> table = productCodeTable();
  // lower_bound needs the table sorted by code and returns the first entry not below code; the
  // equality test then rejects the next larger code.
  const auto it = std::lower_bound(table.begin(), table.end(), code,
                                   [](const ProductCode& p, uint16_t c) { return p.code < c; });
  if (it != table.end() && it->code == code) return it->name;
  // An unlisted code is shown as four upper-case hex digits, e.g. 0x1A gives "Program id 001A".
  return format("Program id %04hX", code);
}

void reportPacket(const PacketReader& reader, std::string_view fileName, int openResult) {
  const PacketInfo& info = packetInfo(reader);
  // Logged before the switch, so this line appears for every open result, refused packets
  // included.
  logWrite(format("Processing %s from %s to %s", shownText(fileName).c_str(),
                  formatAddress(info.origin).c_str(), formatAddress(info.destination).c_str()),
           kLogPacketInfo);
  switch (openResult) {
    case kPacketOpened:
      break;
    case kPacketCannotOpen:
      // This result goes only to the console, not to the log.
      writeText(kErrorOpeningPacketText);
      return;
    case kPacketNotForUs:
      logWrite(std::string("Packet is addressed to another node ") + kReportArrow +
                   asideText(info.setAsideAs),
               kLogAlways);
      return;
    case kPacketBadPassword:
      logWrite(std::string("Packet password security violation ") + kReportArrow +
                   asideText(info.setAsideAs),
               kLogAlways);
      return;
    default:
      return;
  }

  const std::string program = productName(info.productCode);
  const platform::LocalTime& t = info.fileTime;
  // Pwd marks any password present and Sec only one checked against the node's password, so a
  // checked packet shows ", Pwd, Sec".
  const char* passwordMark = info.passwordState != kPacketNoPassword ? ", Pwd" : "";
  const char* securityMark = info.passwordState == kPacketPasswordChecked ? ", Sec" : "";
  const unsigned day = static_cast<unsigned>(t.day);
  const unsigned year = static_cast<unsigned>(t.year);
  const unsigned hour = static_cast<unsigned>(t.hour);
  const unsigned minute = static_cast<unsigned>(t.minute);
  std::string line;
  // Only Type 2+ carries a revision, printed as major.minor with two digits, e.g. 3.05; the other
  // variants print "2.2" or "2.0" instead.
  if (info.variant == PacketVariant::kType2Plus) {
    line = format("%s %s %u.%02u, Type 2+, %uk, %u-%.3s-%u %u:%02u%s%s", kDetailPrefix,
                  program.c_str(), unsigned{info.revisionMajor}, unsigned{info.revisionMinor},
                  info.sizeKb, day, monthAbbreviation(t.month), year, hour, minute, passwordMark,
                  securityMark);
  } else {
    line = format("%s %s, Type %s, %uk, %u-%.3s-%u %u:%02u%s%s", kDetailPrefix, program.c_str(),
                  info.variant == PacketVariant::kType22 ? "2.2" : "2.0", info.sizeKb, day,
                  monthAbbreviation(t.month), year, hour, minute, passwordMark, securityMark);
  }
  // The detail line is written only at the extended log level.
  logWrite(line, kLogExtended);
}

}  // namespace norva
