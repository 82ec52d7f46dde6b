// The store of an area whose messages are on a board of the Hudson base,
// which the session has open for appending (openHudsonBase). Its scan side
// works on the whole base: the messages to send are found by their header
// position, whatever their board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/area_store.h"

namespace norva {

struct HudsonState;

class HudsonAreaStore : public AreaStore {
 public:
  HudsonAreaStore(HudsonState& hudson, uint16_t board) : hudson_(hudson), board_(board) {}

  // Appended to the board through the base's buffers (writeHudsonMessage,
  // which strips the reply prefixes by the configuration itself); the unit
  // of work holds the Hudson base already. kFatalHudsonEchoWrite after a
  // logged failure.
  [[nodiscard]] FatalState append(MessageRecord& message, const EchomailForm& form,
                                  StoreEnlistment& enlistment) override;

  // Reads the message at header position for the scan (readHudsonMessage):
  // its board, 0 at the end of the base, below 0 for a message not to send.
  [[nodiscard]] int readToSend(uint32_t position, MessageRecord& message);
  // The mark of the message readToSend read last; false when there is none.
  [[nodiscard]] bool outgoing(OutgoingMessage& found) const;

  // Marks the message at the header position found.number, as outgoing
  // gave it (markHudsonExported); record gives the date of its subject
  // tail and, with "Update text after Scan", its new text.
  [[nodiscard]] bool markSent(const OutgoingMessage& found, MessageRecord& message) override;
  // The data files and MSGINFO of the open base.
  std::vector<std::string> markedFiles() const override;

 protected:
  HudsonState& hudson() { return hudson_; }
  uint16_t board() const { return board_; }

 private:
  HudsonState& hudson_;
  uint16_t board_;
};

}  // namespace norva
