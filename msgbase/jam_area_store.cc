/*
 * Binds the area-store interface to one JAM base, named by area_.basePath and reached through
 * session_. append shapes the echomail text, enlists the base and writes the message. The two
 * nextToSend overloads find the next message to export and foundToSend turns the find into a mark
 * of its 32-bit attribute word. markSent and markSentEach mark messages through one batched call.
 * textsReplaced_ records that a batch replaced texts, which widens markedFiles from the header
 * file to all three files.
 */
#include "msgbase/jam_area_store.h"

#include <array>
#include <span>
#include <vector>

#include "common/le.h"
#include "common/log.h"
#include "common/text_lines.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_format.h"

namespace norva {

void shapeJamEchomail(MessageRecord& message, const EchomailForm& form) {
  std::span<char> text(message.text);
  // SEEN-BY lines go before PATH lines; the results of the appends are not checked.
  if (form.keepSeenBy) (void)appendText(text, textView(message.seenByLines));
  (void)appendText(text, textView(message.pathLines));
  // The AREA line is removed only when it is the text's first line.
  if (textStartsWith(text, "AREA:")) deleteLine(text, 0);
  if (form.removeReplyPrefix) {
    const size_t skip = stripReplyPrefix(textView(message.subject));
    if (skip > 0) eraseText(std::span<char>(message.subject), 0, skip);
  }
}

FatalState JamAreaStore::append(MessageRecord& message, const EchomailForm& form,
                                StoreEnlistment& enlistment) {
  shapeJamEchomail(message, form);
  // The base is enlisted before the write, so it is registered before it changes. appended is
  // reported only after a successful write.
  if (!enlistment.beforeAppend(area_.basePath) ||
      !writeJamMessage(session_, area_.basePath, message, false)) {
    session_.reporter.newLine();
    logWrite(kJamCantWriteText, kLogAlways);
    return kFatalJamWrite;
  }
  enlistment.appended(area_.basePath);
  return kFatalNone;
}

bool JamAreaStore::nextToSend(uint32_t start, bool single, MessageRecord& message,
                              OutgoingMessage& found) {
  JamExportFound where;
  found.number = jamFindNextExport(session_, area_, start, single, message, &where);
  return foundToSend(where, found);
}

bool JamAreaStore::nextToSend(JamSearchBases& bases, uint32_t start, bool single,
                              MessageRecord& message, OutgoingMessage& found) {
  JamExportFound where;
  JamBase* base = bases.get(area_.basePath);
  // When bases cannot provide the base, number 0 makes foundToSend return false.
  found.number =
      base != nullptr ? jamFindNextExportIn(*base, area_, start, single, message, &where) : 0;
  return foundToSend(where, found);
}

bool JamAreaStore::foundToSend(JamExportFound& where, OutgoingMessage& found) {
  // Number 0 means nothing was found; found's mark is then left untouched.
  if (found.number == 0) return false;
  std::array<uint8_t, 4> word{};
  found.mark.path = std::move(where.headerPath);
  found.mark.offset = where.attributeOffset;
  storeLe32(word.data(), where.attribute);
  found.mark.expected.assign(word.begin(), word.end());
  // The expected word is the attribute as found, and the replacement adds kJamSent; both are 4
  // bytes little-endian.
  storeLe32(word.data(), where.attribute | kJamSent);
  found.mark.replacement.assign(word.begin(), word.end());
  return true;
}

bool JamAreaStore::markSent(const OutgoingMessage& found, MessageRecord& message) {
  MarkRequest request{&found, &message};
  markSentEach(std::span<MarkRequest>(&request, 1));
  // A failed single mark passes its error on through errno.
  if (!request.made) errno = request.error;
  return request.made;
}

void JamAreaStore::markSentEach(std::span<MarkRequest> requests) {
  std::vector<JamMarkRequest> marks;
  marks.reserve(requests.size());
  for (const MarkRequest& request : requests) {
    marks.push_back(JamMarkRequest{request.found->number, request.message});
  }
  // A true result means texts were replaced; the flag stays set for the store's lifetime.
  if (jamMarkExportedEach(session_, area_, marks)) textsReplaced_ = true;
  for (size_t i = 0; i < requests.size(); ++i) {
    requests[i].made = marks[i].made;
    requests[i].error = marks[i].error;
  }
}

std::vector<std::string> JamAreaStore::markedFiles() const {
  std::vector<std::string> files;
  for (std::string_view extension : {kJamHeaderExtension, kJamTextExtension, kJamIndexExtension}) {
    files.push_back(std::string(area_.basePath) + std::string(extension));
    // Without replaced texts the loop stops after the header file.
    if (!textsReplaced_) break;
  }
  return files;
}

int JamAreaStore::sendNewest(uint32_t count, const NodeRecord& node, MessageRecord& message,
                             JamRescanWriter& writer) {
  return jamRescanArea(session_, area_, count, node, message, writer);
}

}  // namespace norva
