// The outbound packet writer: one packet file per destination in the
// outbound directory ("%08lx.tmp" while it is filled), its 58-byte header,
// and one packed message per destination written with a single write. A
// packet that reaches "Max PKT size (kb)" is ended and closed, and the next
// message for the node starts a new one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/message_record.h"
#include "mailproc/outbound/outbound_state.h"
#include "mailproc/packet/packet_format.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/clock.h"

namespace norva {

inline constexpr char kCannotWritePktScreenText[] = "Cannot write to PKT file.\n";
inline constexpr char kCannotWritePktText[] = "ERROR: Cannot write to PKT file";
inline constexpr char kCannotOpenNetmailPktText[] = "Cannot open netmail PKT file";
inline constexpr char kCannotCreateNetmailPktText[] = "Cannot create new netmail PKT file";
inline constexpr char kCannotDetermineLengthText[] = "ERROR: Cannot determine length of file";

// The product code of the suite's packets (FTSC: a product without an
// allocated code), the one written when DORAR is set, and the revision.
inline constexpr uint8_t kOwnProductCode = 0xFE;
inline constexpr uint8_t kDorarProductCode = 0x3F;
inline constexpr uint8_t kOwnRevisionMajor = 1;
inline constexpr uint8_t kOwnRevisionMinor = 60;

// The header of a new packet of entry, dated now: origin and destination
// from the entry's ownAddress and packetAddress, the node's packet password
// (at most 8 characters), type 2+ capability words when the node is
// "Type 2+", product code 0xFE (63 when dorar) and revision 1.60.
PacketHeader outboundPacketHeader(const MailTables& tables, const ExportEntry& entry,
                                  const platform::LocalTime& now, bool dorar);

// The date text of a packed message written anew from the message's date
// fields: "%02d %.3s %02d  %02d:%02d:%02d" (day, English month, year modulo
// 100, time).
std::string packetDateText(const MessageRecord& message);

// Creates a new packet file "%08lx.tmp" (nextSerial) in the outbound
// directory for entry and writes its header dated with the current local
// time; the node's lastMsgSentDate becomes the run's start time. A name
// that exists already is never overwritten: the next serial is taken.
// Returns 0, or -1 with the file removed and the entry without a packet
// (also, with nothing changed, when the entry has a packet already).
[[nodiscard]] int createPacket(OutboundWriterState& writer, MailTables& tables, ExportEntry& entry);

// The results of openEntryPacket.
enum EntryPacketResult : int {
  kPacketReady = 0,        // the entry's packet is open for appending
  kPacketNotReopened = 1,  // its ".tmp" packet could not be opened again
  kPacketNotCreated = 2,   // a new packet could not be created
};

// Opens the entry's packet for the next message: the open file, else its
// ".tmp" packet opened again (positioned at its end), else a new packet
// (createPacket). Returns an EntryPacketResult.
[[nodiscard]] int openEntryPacket(OutboundWriterState& writer, MailTables& tables,
                                  ExportEntry& entry);

// How one echomail message goes to one entry.
struct EchomailWrite {
  bool tinySeenBy = false;  // the tiny SEEN-BY lines instead of the full ones
  // With the entry's AKA other than the area's origin AKA, a PATH line of
  // that AKA follows.
  bool akaPathLine = true;
};

// Writes one echomail message to every export entry whose value in
// exportMap (kExportMapSize bytes, two bits per entry) has its low bit set,
// in entry order; a passive node only gets a message addressed to its
// SysOp by name. Each gets the message's SEEN-BY lines (the tiny ones when
// areaTiny is set or the node has "Tiny SEEN-BYs") and PATH lines, which
// buildSeenByPath has made. With "Remove netmail kludges" the first INTL,
// FMPT and TOPT lines are deleted first; the text ends with exactly one CR
// afterwards. Returns 0, or 1 when a packet cannot be opened or written
// ("Cannot write to PKT file.\n" on the screen).
[[nodiscard]] int writeEchomail(OutboundWriterState& writer, MailTables& tables,
                                MessageRecord& message, bool areaTiny,
                                std::span<const uint8_t> exportMap);

// The same for the one entry at index, whatever its export value and
// active state (the AreaMgr rescan).
[[nodiscard]] int writeEchomailTo(OutboundWriterState& writer, MailTables& tables,
                                  MessageRecord& message, size_t index, const EchomailWrite& how);

// Writes the bytes gathered for a packet (one write). On failure the
// packet is cut back to its whole messages, the writer's writeFailed set
// and false returned.
[[nodiscard]] bool flushPacket(OutboundWriterState& writer, OutboundPacketState& state);
// flushPacket for every export entry ("ERROR: Cannot write to PKT file"
// logged when one failed).
[[nodiscard]] bool flushAllPackets(OutboundWriterState& writer);
// Writes what was gathered for the packet and closes its file (names and
// state stay; the next message opens it again). A write that fails is
// logged ("ERROR: Cannot write to PKT file") and fails the next measure.
void closePacketFile(OutboundWriterState& writer, OutboundPacketState& state);
// Drops what was gathered for a packet and not written (the packet is
// taken back to its last commit point anyway).
void dropPendingPacket(OutboundWriterState& writer, OutboundPacketState& state);

// What writeNetmail does with the packet file after the message.
enum class NetmailPacketFile {
  Close,     // closed: the next message opens it again
  KeepOpen,  // left open for the next message (the caller closes it)
};

// Writes one netmail message to entry's packet with the message's own
// origin and destination in its header (one write), and closes the packet
// unless after is KeepOpen; the message is committed at once. Returns 0 or
// 1 (logged).
[[nodiscard]] int writeNetmail(OutboundWriterState& writer, MailTables& tables,
                               MessageRecord& message, ExportEntry& entry,
                               NetmailPacketFile after = NetmailPacketFile::Close);

}  // namespace norva
