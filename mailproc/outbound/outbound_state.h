// The state of the outbound packets of a run: per export entry the packet
// being filled (its name, handle, committed length) and the packets that
// reached the size limit, and the one assembly buffer of the writer. The
// packet writer (mailproc/outbound/packet_writer.h) and the commit and finishing
// steps (mailproc/outbound/outbound_packets.h) own these fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace norva {

// A packet that reached the size limit, ended with its two zero bytes and
// closed. It keeps its ".tmp" name until a commit point takes it whole;
// then it is ".qqq".
struct ClosedPacket {
  std::string path;
  uint32_t length = 0;  // with the closing zero bytes
  // The length at the last commit point before it was closed (0: none of
  // it is committed); what a roll-back keeps of it.
  uint32_t committedLength = 0;
  bool committed = false;  // taken whole by a commit point (".qqq")
  bool unsynced = true;    // written since the last sync
};

// The outbound packet of one export entry.
struct OutboundPacketState {
  std::string tempName;  // path of the packet being filled; empty: none
  platform::File file;   // open while the packet is open
  uint32_t length = 0;   // the file's length while it is open
  // Length at the last commit point; 0 when nothing of it is committed.
  uint32_t committedLength = 0;
  uint16_t committedCount = 0;  // the entry's sent count at the last commit point
  bool unsynced = false;        // written since the last sync
  // The packet's last bytes (counted in length) gathered here and not
  // written yet: written with one write before the file is closed,
  // measured or read, and when the writer's buffers hold too much.
  std::vector<char> pending;
  // Packets that reached the size limit, oldest first.
  std::vector<ClosedPacket> closedPackets;
};

// What the writer tells a recovery journal: a ".tmp" packet was just
// created (nothing in it is committed yet). false when that could not be
// recorded (logged); the packet must then not be written.
class OutboundJournal {
 public:
  virtual ~OutboundJournal() = default;
  [[nodiscard]] virtual bool packetCreated(std::string_view path) = 0;
};

// What the writer keeps for the whole run.
struct OutboundWriterState {
  // The journal of the run that writes the packets, while it has one.
  OutboundJournal* journal = nullptr;
  // Packed message header, strings and text are laid out here so that one
  // write stores a message for one destination.
  std::vector<char> buffer;
  // Names in the outbound directory were made or changed since the last
  // sync.
  bool directoryUnsynced = false;
  // Bytes gathered in the packets' pending buffers.
  size_t pendingBytes = 0;
  // The environment variable DORAR was set when the command began: the
  // packets carry the product code 63.
  bool dorarSet = false;
  // Writing a packet's gathered bytes failed since the last measure (the
  // packet is cut back to its whole messages; the commit must fail).
  bool writeFailed = false;
  // Per export entry (the same index as MailTables::exportEntries): its
  // outbound packet. A deque: growing it moves no state.
  std::deque<OutboundPacketState> packets;
};

// The outbound packet of the export entry at index: the list grows with the
// export entries, and a state never moves once it is there.
inline OutboundPacketState& entryPacket(OutboundWriterState& writer, size_t index) {
  if (writer.packets.size() <= index) writer.packets.resize(index + 1);
  return writer.packets[index];
}

}  // namespace norva
