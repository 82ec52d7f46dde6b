#include "mailproc/areamgr/rescan_writer.h"

#include <vector>

#include "mailproc/outbound/packet_writer.h"
#include "mailproc/tables/export_entries.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {

bool PacketRescanWriter::open(const NodeRecord& node) {
  std::vector<ExportEntry>& entries = mailTables().exportEntries;
  entry_ = findExportEntry(node.node, originAka_);
  for (size_t i = 0; entry_ < 0 && i < entries.size(); ++i) {
    if (entries[i].address == node.node) entry_ = static_cast<int>(i);
  }
  if (entry_ < 0) {
    int warnings = 0;
    entry_ = addExportEntry(node.node, originAka_, warnings);
    if (entry_ < 0) return false;
  }
  return openEntryPacket(entries[static_cast<size_t>(entry_)]) == kPacketReady;
}

bool PacketRescanWriter::write(MessageRecord& message) {
  if (entry_ < 0) return false;
  return writeEchomailTo(message, static_cast<size_t>(entry_), {false, false}) == 0;
}

void PacketRescanWriter::close() {
  if (entry_ < 0) return;
  // A write that fails here fails the commit of the rescan's packets.
  closePacketFile(mailTables().exportEntries[static_cast<size_t>(entry_)].outbound);
}

}  // namespace norva
