// The AreaMgr rescan's way into the outbound packets: an area's messages
// written to the packet of one node through the packet writer. The
// messages become final with the run's next commit point.
#pragma once

#include <cstdint>

#include "common/area_record.h"
#include "mailproc/outbound/outbound_state.h"
#include "mailproc/tables/mail_tables.h"
#include "msgbase/jam_scan.h"

namespace norva {

class PacketRescanWriter : public JamRescanWriter {
 public:
  // originAka: the origin AKA of the rescanned area (0..31, or
  // kOriginAkaNone); it picks the node's export entry.
  PacketRescanWriter(OutboundWriterState& outbound, MailTables& tables,
                     uint16_t originAka = kOriginAkaNone)
      : outbound_(outbound), tables_(tables), originAka_(originAka) {}

  // Finds the node's export entry (made when the run has none) and opens or
  // creates its packet.
  [[nodiscard]] bool open(const NodeRecord& node) override;
  // Writes one echomail message to the node, active or passive, with the
  // SEEN-BY and PATH lines its text carries.
  [[nodiscard]] bool write(MessageRecord& message) override;
  // Closes the node's packet file.
  void close() override;
  // The packet could not be opened or a message not written: the rescan
  // did not send what it should have (the failure is logged where it
  // happened).
  bool failed() const { return failed_; }

 private:
  OutboundWriterState& outbound_;
  MailTables& tables_;
  uint16_t originAka_;
  int entry_ = -1;
  bool failed_ = false;
};

}  // namespace norva
