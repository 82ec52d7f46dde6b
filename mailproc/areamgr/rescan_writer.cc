/*
 * Sends a rescan's messages into one node's outbound packet: open finds or adds the node's export
 * entry and opens its packet, write hands each message to the echomail writer for that entry, and
 * close flushes and closes the packet file. The entry index entry_ is the state the three calls
 * share, and it stays -1 until open finds an entry. Any failure sets failed_, which stays set for
 * the caller to read.
 */
#include "mailproc/areamgr/rescan_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/address.h"
#include "common/log.h"
#include "mailproc/outbound/packet_writer.h"
#include "mailproc/tables/export_entries.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {

bool PacketRescanWriter::open(const NodeRecord& node) {
  std::vector<ExportEntry>& entries = tables_.exportEntries;
  entry_ = findExportEntry(tables_, node.node, originAka_);
  // When no entry matches the node together with the origin AKA, the first entry in table order
  // with the node's address is taken instead.
  for (size_t i = 0; entry_ < 0 && i < entries.size(); ++i) {
    if (entries[i].address == node.node) entry_ = static_cast<int>(i);
  }
  if (entry_ < 0) {
    int warnings = 0;
    // A new entry is added only when the node has none at all; a negative index means the table
    // had no room for it.
    entry_ = addExportEntry(tables_, node.node, originAka_, warnings);
    if (entry_ < 0) {
      logWrite(format("AreaMgr: Can't rescan for %s: no room for its packet in this run",
                      formatAddress(node.node).c_str()),
               kLogAlways);
      failed_ = true;
      return false;
    }
  }
  ExportEntry& entry = entries[static_cast<size_t>(entry_)];
  // errno is cleared so the log line reports only what the packet opening set; EIO is reported
  // when it set nothing.
  errno = 0;
  if (openEntryPacket(outbound_, tables_, entry) == kPacketReady) return true;
  const OutboundPacketState& state = entryPacket(outbound_, static_cast<size_t>(entry_));
  const std::string reason = std::strerror(errno != 0 ? errno : EIO);
  logWrite(format("AreaMgr: Can't open the packet %s to rescan for %s: %s",
                  state.tempName.empty() ? "(new)" : state.tempName.c_str(),
                  formatAddress(node.node).c_str(), reason.c_str()),
           kLogAlways);
  failed_ = true;
  return false;
}

bool PacketRescanWriter::write(MessageRecord& message) {
  // entry_ is still -1 when open found no entry or was never called; then nothing is written.
  if (entry_ < 0) return false;
  // A zero result from the echomail writer means the message went out; any other value marks the
  // rescan failed.
  if (writeEchomailTo(outbound_, tables_, message, static_cast<size_t>(entry_), {false, false}) ==
      0)
    return true;
  failed_ = true;
  return false;
}

void PacketRescanWriter::close() {
  if (entry_ < 0) return;
  // A write that fails here fails the commit of the rescan's packets too.
  OutboundPacketState& state = entryPacket(outbound_, static_cast<size_t>(entry_));
  errno = 0;
  if (!flushPacket(outbound_, state)) {
    logWrite(format("AreaMgr: Can't write the rescan to %s: %s", state.tempName.c_str(),
                    std::strerror(errno != 0 ? errno : EIO)),
             kLogAlways);
    failed_ = true;
  }
  // The packet file is closed even when the flush failed.
  closePacketFile(outbound_, state);
}

}  // namespace norva
