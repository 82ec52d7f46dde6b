// Kludge lines of the mail processor: the netmail addressing kludges (INTL,
// FMPT, TOPT), the serial numbers of MSGID lines and unique file names, the
// Via trace line, and the tearline, origin, TID and AREA lines of a message
// that the scan exports. Kludges are lines that begin with the byte 1.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/message_record.h"

namespace norva {

inline constexpr std::string_view kIntlKludge = "\x01INTL";
// Octal: "\x01F" would be read as one hex escape.
inline constexpr std::string_view kFmptKludge = "\001FMPT";
inline constexpr std::string_view kToptKludge = "\x01TOPT";
inline constexpr std::string_view kMsgIdKludge = "\x01MSGID: ";
inline constexpr std::string_view kReplyKludge = "\x01REPLY: ";
inline constexpr std::string_view kTidKludge = "\x01TID:";
inline constexpr std::string_view kAreaLinePrefix = "AREA:";
// The scan looks for the origin line without the blank after the colon.
inline constexpr std::string_view kOriginSearch = " * Origin:";

inline constexpr std::string_view kTidLine = "\x01TID: NorvaX 1.60\r";
inline constexpr std::string_view kDefaultTearline = "--- NorvaX 1.60\r";
inline constexpr std::string_view kViaProgram = "NorvaXG 1.60";

// Netmail: sets the zones of message.origin and message.destination from
// the main address, then from the MSGID and INTL lines, and then rebuilds
// the point kludges (rebuildPointKludges).
void resolveZones(MessageRecord& message);

// Takes the origin point from the FMPT line (which is deleted), turns a
// fakenet origin back into net/node.point, and puts a fresh "FMPT %u" line
// at the start of the text when the origin is a point. The same for the
// destination with TOPT.
void rebuildPointKludges(MessageRecord& message);

// For a message that leaves toward a system that sees points by fakenet:
// the origin point is taken from the FMPT line, the origin is turned into
// fakenet form, and when that happened the FMPT line is deleted. The same
// for the destination with TOPT.
void applyFakenetToPointKludges(MessageRecord& message);

// Inserts "INTL <destination zone:net/node> <origin zone:net/node>" at the
// start of the text unless the text has an INTL line already.
void addIntl(MessageRecord& message);

// Deletes the first INTL, FMPT and TOPT line of the text (the option
// "Remove netmail kludges" for forwarded echomail).
void removeNetmailKludges(std::span<char> text);

// The next serial of the run, for MSGID lines and unique file names. The
// first serial of a run is its start time times 16, or one above the
// configuration's msgIdSerial when that lies less than 2^24 above it; each
// further call adds 1. The last serial handed out is kept in
// run().config.msgIdSerial, which the end of the run writes back.
uint32_t nextSerial();

// Inserts "MSGID: <origin> <serial>" at the start of the text when the text
// has no MSGID line.
void addMsgId(MessageRecord& message);

// Ends the text with a CR when its last line has none and appends
// "Via <AKA> @YYYYMMDD.HHMMSS NorvaXG 1.60" with the run's start time as
// universal time. aka indexes the configuration's akaList.
void appendVia(std::span<char> text, int aka);

// What addTearlineAndOrigin needs to know of the area.
struct OriginArea {
  std::string_view tag;         // areaName
  std::string_view originLine;  // originLine
  int originAka = 0;            // 0..31
};

// Adds the tearline and the origin line to a message that the scan exports
// (a tearline before an existing origin line only with "ReTear"), the TID
// line unless the tearline is "Default", and "AREA:<tag>" at the start.
// Returns false when a line did not fit into the text area; the message is
// then not fit to be sent as echomail.
[[nodiscard]] bool addTearlineAndOrigin(MessageRecord& message, const OriginArea& area);

}  // namespace norva
