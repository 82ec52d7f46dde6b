/*
 * Builds and writes the AreaMgr robot's netmail answers. AnswerPager collects one answer into
 * pages and starts a new page when an entry would pass the line budget. sendAreaMgrPages loads
 * each page into one reused record and hands it to sendAreaMgrAnswer. That function writes the
 * answer to the node and, under remote maintenance, again to the requester. Each write sets names,
 * addresses, attribute and date, puts the areaMgrKludges lines in front of the body, and then
 * restores the body.
 */
#include "mailproc/areamgr/answer_writer.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "common/config.h"
#include "common/kludges.h"
#include "common/le.h"
#include "common/log.h"
#include "common/msg_format.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "platform/clock.h"

namespace norva {
namespace {

// Counts CRs, so a last line without a CR is not counted: "a\rb" counts 1.
int countLines(std::string_view text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\r'));
}

// The request's MSGID value up to its first control character, at most
// kMaxReplyMsgIdLength bytes.
std::string_view replyValue(std::string_view msgId) {
  // Cutting first bounds the result at 126 bytes even when no control byte follows.
  msgId = msgId.substr(0, kMaxReplyMsgIdLength);
  auto control = std::find_if(msgId.begin(), msgId.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  return msgId.substr(0, static_cast<size_t>(control - msgId.begin()));
}

// One answer to one system: the record's body is kept, the kludges go in
// front of it for the file and the body is put back afterwards.
int64_t writeAnswerTo(MessageRecord& message, const NodeRecord& to, const NodeAddress& ownAddress,
                      std::string_view replyMsgId, std::string_view body, int storeMode) {
  const Config& config = run().config;
  NodeAddress origin = ownAddress;
  // A node record with zone 0 gives no address, so the record's current destination is kept.
  NodeAddress destination = to.node.zone != 0 ? to.node : message.destination;
  // Only for systems that are not type 2+ and a destination that is a point of this node are both
  // addresses put in fakenet form.
  if (to.capability != kCapabilityType2Plus && isPointOfOwnNode(destination)) {
    (void)toFakenetForm(destination);
    (void)toFakenetForm(origin);
  }
  std::string_view toName = fieldText(to.sysOpName);
  setFieldText(message.toUserName, toName.empty() ? kAnswerDefaultToName : toName);
  setFieldText(message.fromUserName, kAreaMgrFromName);
  message.origin = origin;
  message.destination = destination;
  message.attribute = areaMgrAnswerAttribute(to.outStatus, config.mgrOptions);

  stampNow(message);

  std::string text = areaMgrKludges(origin, destination, to.outStatus, replyMsgId, nextSerial());
  // One byte of the text field is left for the terminating zero.
  const size_t room = sizeof(message.text) - 1;
  if (text.size() + body.size() > room) {
    logWrite(format("AreaMgr answer \"%s\" to %s cut to %zu bytes",
                    std::string(fieldText(message.subject)).c_str(),
                    formatAddress(destination).c_str(), room),
             kLogAlways);
  }
  // The kludges always go in whole and the body is cut to the room left; if the kludges fill the
  // room, no body goes in. E.g. room 100, kludges 30 and body 90 keep 70 body bytes.
  text.append(body.substr(0, room > text.size() ? room - text.size() : 0));
  setFieldText(message.text, text);
  int64_t number =
      writeStoredMessage(message, StoredTarget::Netmail, storeMode, MessageSource::Local);
  if (number < 0) {
    logWrite(
        format("Can't write AreaMgr answer \"%s\" to %s",
               std::string(fieldText(message.subject)).c_str(), formatAddress(destination).c_str()),
        kLogAlways);
  }
  // The body is put back so that the caller, and a second write for the requester, see the text as
  // given and not this answer's kludges.
  setFieldText(message.text, body);
  return number;
}

}  // namespace

std::string statusReportContinuedSubject(const NodeAddress& node) {
  return format("Norva AreaMgr confirmation report for %s (continued)",
                formatAddress(node).c_str());
}

AnswerPager::AnswerPager(std::string subject, std::string continuedSubject, std::string_view tail)
    : subject_(std::move(subject)), continuedSubject_(std::move(continuedSubject)), tail_(tail) {
  // Starts with one page so that addText and addEntry always have a last page to append to.
  pages_.push_back({subject_, std::string()});
}

void AnswerPager::addText(std::string_view text) { pages_.back().text += text; }

void AnswerPager::addEntry(std::string_view text) {
  int lines = countLines(text);
  // The linesUsed_ > 0 test keeps an entry larger than the budget on an empty page instead of
  // opening page after page; with 127 lines used, a two-line entry opens a new page.
  if (linesUsed_ > 0 && linesUsed_ + lines > kAnswerLineBudget) {
    pages_.back().text += tail_;
    // The continuation head counts no lines, so the new page starts at zero.
    pages_.push_back({continuedSubject_, std::string(kContinuationHead)});
    linesUsed_ = 0;
  }
  pages_.back().text += text;
  linesUsed_ += lines;
}

// Rvalue-qualified: the pages are moved out, and the pager is used up.
std::vector<AnswerPage> AnswerPager::finish() && { return std::move(pages_); }

std::string areaMgrKludges(const NodeAddress& origin, const NodeAddress& destination,
                           uint8_t outStatus, std::string_view replyMsgId, uint32_t serial) {
  // INTL carries zone:net/node only; the points go in TOPT and FMPT below.
  std::string text = format("\x01INTL %u:%u/%u %u:%u/%u\r", destination.zone, destination.net,
                            destination.node, origin.zone, origin.net, origin.node);
  if (destination.point != 0) text += format("\x01TOPT %u\r", destination.point);
  if (origin.point != 0) text += format("\001FMPT %u\r", origin.point);
  if (outStatus == kOutStatusHoldDirect || outStatus == kOutStatusCrashDirect ||
      outStatus == kOutStatusDirect) {
    text += "\001FLAGS DIR\r";
  }
  // The serial is printed as eight lowercase hex digits: 255 gives 000000ff.
  text += format("\x01MSGID: %s %08lx\r", formatAddress(origin).c_str(),
                 static_cast<unsigned long>(serial));
  replyMsgId = replyValue(replyMsgId);
  if (!replyMsgId.empty()) {
    text += "\x01REPLY: ";
    text += replyMsgId;
    text += '\r';
  }
  text += kSystemPidLine;
  return text;
}

uint16_t areaMgrAnswerAttribute(uint8_t outStatus, uint16_t mgrOptions) {
  // E.g. crash-direct without "Keep receipts" gives private, local, kill/sent and crash.
  uint16_t attribute = kAttrPrivate | kAttrLocal;
  if ((mgrOptions & kMgrKeepReceipts) == 0) attribute |= kAttrKillSent;
  if (outStatus == kOutStatusHold || outStatus == kOutStatusHoldDirect) attribute |= kAttrHold;
  if (outStatus == kOutStatusCrash || outStatus == kOutStatusCrashDirect) {
    attribute |= kAttrCrash;
  }
  return attribute;
}

std::vector<uint32_t> sendAreaMgrAnswer(MessageRecord& message, const NodeRecord& node,
                                        const AreaMgrAnswerContext& context) {
  // The body is copied first, because each write replaces the record's text with the kludges plus
  // the body.
  std::string body(fieldText(message.text));
  std::vector<uint32_t> numbers;
  int64_t number =
      writeAnswerTo(message, node, context.ownAddress, context.replyMsgId, body, context.storeMode);
  // A write that succeeds adds its file number; one that fails only counts toward failures, when a
  // counter is given.
  auto note = [&](int64_t written) {
    if (written >= 0) {
      numbers.push_back(static_cast<uint32_t>(written));
    } else if (context.failures != nullptr) {
      ++*context.failures;
    }
  };
  note(number);
  if (context.requester != nullptr) {
    note(writeAnswerTo(message, *context.requester, context.ownAddress, context.replyMsgId, body,
                       context.storeMode));
  }
  return numbers;
}

std::vector<uint32_t> sendAreaMgrPages(std::span<const AnswerPage> pages, const NodeRecord& node,
                                       const AreaMgrAnswerContext& context) {
  const std::unique_ptr<MessageRecord> message = std::make_unique<MessageRecord>();
  std::vector<uint32_t> numbers;
  for (const AnswerPage& page : pages) {
    // Cleared for each page, so that no page keeps fields set for the one before.
    clearMessage(*message);
    setFieldText(message->subject, page.subject);
    setFieldText(message->text, page.text);
    std::vector<uint32_t> written = sendAreaMgrAnswer(*message, node, context);
    numbers.insert(numbers.end(), written.begin(), written.end());
  }
  return numbers;
}

}  // namespace norva
