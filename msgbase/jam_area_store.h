// The store of an area whose messages are in a JAM base of its own. The
// object names the base; each operation opens it, uses it and closes it
// again (a caller that marks several messages keeps the store, so that the
// base can come to stay open across them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/area_store.h"
#include "msgbase/jam_scan.h"

namespace norva {

struct JamSession;

inline constexpr char kJamCantWriteText[] = "Can't write JAM message";

class JamAreaStore final : public AreaStore {
 public:
  JamAreaStore(JamSession& session, const JamArea& area) : session_(session), area_(area) {}

  // The text loses its AREA line and gets its SEEN-BY ("Imp. SeenBy"
  // only) and PATH lines at the end; the base is enlisted by its path.
  // A failure is logged as "Can't write JAM message": kFatalJamWrite.
  [[nodiscard]] FatalState append(MessageRecord& message, const EchomailForm& form,
                                  StoreEnlistment& enlistment) override;

  // The next message to send (see jamFindNextExport) from start on (0: the
  // base's first), with single only start itself. False when there is
  // none; else found holds its number and the mark of its attribute word.
  [[nodiscard]] bool nextToSend(uint32_t start, bool single, MessageRecord& message,
                                OutgoingMessage& found);
  // The same in the base as bases keeps it open.
  [[nodiscard]] bool nextToSend(JamSearchBases& bases, uint32_t start, bool single,
                                MessageRecord& message, OutgoingMessage& found);

  [[nodiscard]] bool markSent(const OutgoingMessage& found, MessageRecord& message) override;
  // The base opened and locked once (jamMarkExportedEach).
  void markSentEach(std::span<MarkRequest> requests) override;
  // The header file of the base; the text and index files too once a mark
  // replaced a text ("Update text after Scan").
  std::vector<std::string> markedFiles() const override;

  int sendNewest(uint32_t count, const NodeRecord& node, MessageRecord& message,
                 JamRescanWriter& writer) override;

 private:
  bool foundToSend(JamExportFound& where, OutgoingMessage& found);

  JamSession& session_;
  JamArea area_;
  bool textsReplaced_ = false;
};

// The text of an echomail as a JAM base keeps it: the SEEN-BY lines (with
// keepSeenBy) and the PATH lines appended from their buffers, the AREA line
// deleted, and with removeReplyPrefix the subject's reply prefixes.
void shapeJamEchomail(MessageRecord& message, const EchomailForm& form);

}  // namespace norva
