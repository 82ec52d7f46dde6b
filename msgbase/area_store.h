// The store of an echo area's messages, whatever base keeps them: a JAM
// base of its own (jam_area_store.h) or a board of the Hudson base
// (hudson_area_store.h). The toss appends to it, the scan marks what it
// sent, the AreaMgr rescan sends its newest messages. An area without a
// store is a pass-through area.
#pragma once

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal_states.h"
#include "common/message_record.h"
#include "common/node_record.h"
#include "msgbase/jam_scan.h"

namespace norva {

// The mark that keeps a message from being sent again, as the journal
// covers it before it is made: replacement over expected at offset of the
// file at path. A run that dies after the export's commit and before the
// mark has it made by the next run's recovery.
struct SentMark {
  std::string path;
  uint64_t offset = 0;
  std::vector<uint8_t> expected;
  std::vector<uint8_t> replacement;
};

// A message found to be sent: its number in the store (the message number
// of a JAM base, the header position in the Hudson base) and its mark.
struct OutgoingMessage {
  uint32_t number = 0;
  SentMark mark;
};

// The unit of work that an append belongs to. A store whose base files
// the unit of work must record before they change (a JAM base) names them
// by the base path; the Hudson base is the unit of work's own.
class StoreEnlistment {
 public:
  virtual ~StoreEnlistment() = default;
  // Before the message is appended to the base at basePath; false: the
  // append must not be made.
  [[nodiscard]] virtual bool beforeAppend(std::string_view basePath) = 0;
  // After the message was appended to it.
  virtual void appended(std::string_view basePath) = 0;
};

// How an echomail message is kept: its SEEN-BY lines kept ("Imp. SeenBy"),
// and its subject without reply prefixes ("Remove Re:").
struct EchomailForm {
  bool keepSeenBy = false;
  bool removeReplyPrefix = false;
};

class AreaStore {
 public:
  virtual ~AreaStore() = default;

  // Appends a tossed echomail message (its text begins with the AREA
  // line, its SEEN-BY and PATH lines in their buffers) as the store keeps
  // it. Returns kFatalNone, or the fatal error state of the failure after
  // it was logged.
  [[nodiscard]] virtual FatalState append(MessageRecord& message, const EchomailForm& form,
                                          StoreEnlistment& enlistment) = 0;

  // Marks a message found to be sent as sent; message is the record as the
  // export left it (its text replaces the stored one with "Update text
  // after Scan"). False when the mark could not be made (errno says why).
  [[nodiscard]] virtual bool markSent(const OutgoingMessage& found, MessageRecord& message) = 0;
  // One mark of markSentEach: made tells whether it was made, error the
  // errno of a failure.
  struct MarkRequest {
    const OutgoingMessage* found = nullptr;
    MessageRecord* message = nullptr;
    bool made = false;
    int error = 0;
  };
  // markSent for several messages of the store, in order; a store that
  // can opens and locks its base once for all of them.
  virtual void markSentEach(std::span<MarkRequest> requests) {
    for (MarkRequest& request : requests) {
      errno = 0;
      request.made = markSent(*request.found, *request.message);
      request.error = request.made ? 0 : errno;
    }
  }
  // The files that a mark changed, which the next commit makes durable.
  virtual std::vector<std::string> markedFiles() const = 0;

  // Sends the area's newest messages, at most count, to node through
  // writer, each with "AREA:<tag>" and a RESCANNED kludge in front of its
  // text. Returns the number of messages sent.
  virtual int sendNewest(uint32_t count, const NodeRecord& node, MessageRecord& message,
                         JamRescanWriter& writer) = 0;
};

}  // namespace norva
