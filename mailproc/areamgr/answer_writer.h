// The AreaMgr robot's answers: the netmail that carries every reply to a
// request (names, addresses, attribute and the kludges in front of the
// text), written into the netmail directory, and the pages a long answer is
// split into (128 counted lines a message, with the continuation texts).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/message_record.h"
#include "common/node_record.h"
#include "common/stored_message.h"

namespace norva {

inline constexpr int kAnswerLineBudget = 128;  // counted lines of one answer message
inline constexpr std::string_view kAreaMgrFromName = "Norva AreaMgr";
inline constexpr std::string_view kAnswerDefaultToName = "SysOp";
inline constexpr std::string_view kContinuedTail =
    "\r*** Listing is continued in the next message ***\r";
inline constexpr std::string_view kUplinkContinuedTail =
    "\r*** Listing is continued in the next message ***\r\r";
inline constexpr std::string_view kContinuationHead =
    "*** Following list is a continuation of the previous message ***\r\r";
inline constexpr std::string_view kContinuedSuffix = " (continued)";
// The most bytes of a MSGID value that the REPLY kludge repeats.
inline constexpr size_t kMaxReplyMsgIdLength = 126;

// The subject of the status report's further messages.
std::string statusReportContinuedSubject(const NodeAddress& node);

// One message of an answer.
struct AnswerPage {
  std::string subject;
  std::string text;
  friend bool operator==(const AnswerPage&, const AnswerPage&) = default;
};

// Builds the pages of one answer. Entries count their lines (the CRs they
// hold) against the budget; headings and closing texts count none. An entry
// that would take a page over the budget starts the next page: the page
// gets the continuation tail, the next one the continued subject and the
// continuation head. An entry is never split.
class AnswerPager {
 public:
  AnswerPager(std::string subject, std::string continuedSubject,
              std::string_view tail = kContinuedTail);
  // Text that counts no lines: headings, group titles, closing texts.
  void addText(std::string_view text);
  // One entry of the listing (one or two lines).
  void addEntry(std::string_view text);
  // The pages; at least one (the first, perhaps with only its headings).
  std::vector<AnswerPage> finish() &&;

 private:
  std::string subject_;
  std::string continuedSubject_;
  std::string_view tail_;
  std::vector<AnswerPage> pages_;
  int linesUsed_ = 0;
};

// What an answer needs to know of the request it answers.
struct AreaMgrAnswerContext {
  NodeAddress ownAddress;                 // the own address the request was sent to
  std::string_view replyMsgId;            // the request's MSGID value, empty for none
  const NodeRecord* requester = nullptr;  // remote maintenance: the node that asked
  // How the files are written: the robot writes temporary ones ("<n>.FMG"),
  // made final by the commit that also makes its changes final.
  int storeMode = kStoredFinal;
  // Counts the answers that could not be written (each also logged), when
  // set: a request whose answers are not all written must not be used up.
  int* failures = nullptr;
};

// The kludge lines in front of an answer's text, in this order: INTL
// (always), TOPT (point destination), FMPT (point origin), "FLAGS DIR"
// (outStatus 3, 4 and 5), MSGID (origin and serial), REPLY (when the request
// had a MSGID) and PID. The MSGID value came from another system: REPLY
// repeats it up to its first control character, at most 126 bytes, so that
// it can never end its line early and start a kludge of its own.
std::string areaMgrKludges(const NodeAddress& origin, const NodeAddress& destination,
                           uint8_t outStatus, std::string_view replyMsgId, uint32_t serial);

// The attribute of an answer to the node: private and local, kill/sent
// unless "Keep receipts" is set, hold for outStatus 1 and 3, crash for 2
// and 4.
uint16_t areaMgrAnswerAttribute(uint8_t outStatus, uint16_t mgrOptions);

// Writes the answer (message's subject and text, the text without kludges)
// to the node as a new *.MSG file of the netmail directory, and under
// remote maintenance the same answer to the requester. The message's names,
// addresses, date and attribute are set here; its text is left as given.
// Returns the numbers of the files written (a write that failed is shown by
// the writer and logged here).
std::vector<uint32_t> sendAreaMgrAnswer(MessageRecord& message, const NodeRecord& node,
                                        const AreaMgrAnswerContext& context);

// Each page as one answer; the numbers of all files written.
std::vector<uint32_t> sendAreaMgrPages(std::span<const AnswerPage> pages, const NodeRecord& node,
                                       const AreaMgrAnswerContext& context);

}  // namespace norva
