/*
 * Serves the export scan and the rescans of JAM bases. jamFindNextExportIn walks index positions
 * from a start number, reading each named header and, for a local unsent echomail message, its
 * text and subfields; jamFindNextExport adds an open and a close of the session's base. Marks open
 * and lock the session's base once per batch. JamSearchBases keeps separately opened bases in
 * most-recently-used order. The rescan walks the index by position and sends only the newest
 * active records.
 */
#include "msgbase/jam_scan.h"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>

#include "common/config.h"
#include "common/log.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/text_lines.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_format.h"
#include "msgbase/jam_message.h"

namespace norva {
namespace {

// Progress of the export search: the number, redrawn in place.
void showProgress(MsgbaseReporter& reporter, uint32_t number) {
  // The column is saved and restored so that each number overwrites the last one instead of
  // advancing the line.
  const int column = reporter.column();
  reporter.show(format(kJamProgressFormat, static_cast<unsigned long>(number)));
  reporter.setColumn(column);
}

bool mustExport(uint32_t attribute) {
  return (attribute & (kJamTypeEcho | kJamLocal)) == (kJamTypeEcho | kJamLocal) &&
         (attribute & (kJamSent | kJamDeleted)) == 0;
}

// Reads the text and the subfields of a message whose header was just read.
bool readBody(JamBase& base, const JamMessageHeader& header, MessageRecord& message) {
  if (!base.readText(header, message)) return false;
  readJamSubfields(base.subfields(), message);
  return true;
}

}  // namespace

uint32_t jamFindNextExportIn(JamBase& base, const JamArea& /*area*/, uint32_t start, bool single,
                             MessageRecord& message, JamExportFound* found) {
  MsgbaseReporter& reporter = base.session().reporter;
  const uint32_t first = base.headerInfo().baseMsgNum;
  // A start below the base message number has no index position, so nothing is found.
  if (start != 0 && start < first) return 0;
  uint32_t number = start == 0 ? first : start;
  JamIndexRecord index;
  bool more = base.readIndex(number, index);
  while (more) {
    if (index.headerOffset != kJamNoMessage) {
      showProgress(reporter, number);
      // Cleared before each candidate so that fields of a passed-over message do not leak into the
      // next one.
      clearMessage(message);
      JamMessageHeader header;
      // The order of these tests matters: the text is read only for a header that passes
      // mustExport, and the FLAGS check needs that text.
      if (base.readHeader(index.headerOffset, header, &message) && mustExport(header.attribute) &&
          readBody(base, header, message) &&
          (readFlagsKludge(textView(message.text)) & kFlagsLok) == 0) {
        if (found != nullptr) {
          found->headerPath = base.headerFile().path();
          // The absolute offset of the attribute word in the header file.
          found->attributeOffset = index.headerOffset + offsetof(JamMessageHeader, attribute);
          found->attribute = header.attribute;
        }
        return number;
      }
    }
    if (single) break;
    ++number;
    // The number != 0 test ends the walk if the increment wraps past the largest 32-bit number.
    more = number != 0 && base.readIndex(number, index);
  }
  return 0;
}

uint32_t jamFindNextExport(JamSession& session, const JamArea& area, uint32_t start, bool single,
                           MessageRecord& message, JamExportFound* found) {
  JamBase& base = session.base;
  if (!base.open(area.basePath)) return 0;
  const uint32_t number = jamFindNextExportIn(base, area, start, single, message, found);
  base.close();
  return number;
}

JamSearchBases::JamSearchBases(JamSession& session) : session_(session) {}

JamSearchBases::~JamSearchBases() = default;

JamBase* JamSearchBases::get(std::string_view basePath) {
  for (auto at = open_.begin(); at != open_.end(); ++at) {
    if ((*at)->path() != basePath) continue;
    // A hit moves to the front, so the back always holds the least recently used base.
    if (at != open_.begin()) open_.splice(open_.begin(), open_, at);
    return open_.front().get();
  }
  // The eviction happens before the open, so a failed open still costs one cached base.
  if (open_.size() >= kJamSearchBasesOpen) open_.pop_back();
  auto base = std::make_unique<JamBase>(session_);
  if (!base->open(basePath)) return nullptr;
  open_.push_front(std::move(base));
  return open_.front().get();
}

void JamSearchBases::closeAll() { open_.clear(); }

namespace {

// Marks message number of the open base, whose lock the caller holds.
bool markOne(JamBase& base, uint32_t number, MessageRecord& message, bool updateText) {
  if (number < base.headerInfo().baseMsgNum) return false;
  JamIndexRecord index;
  JamMessageHeader header;
  if (!base.readIndex(number, index) || index.headerOffset == kJamNoMessage ||
      !base.readHeader(index.headerOffset, header)) {
    return false;
  }
  if (updateText) return base.replaceText(number, index.headerOffset, header, message);
  header.attribute |= kJamSent;
  return base.rewriteHeader(index.headerOffset, header);
}

}  // namespace

bool jamMarkExported(JamSession& session, const JamArea& area, uint32_t number,
                     MessageRecord& message) {
  JamMarkRequest request{number, &message};
  jamMarkExportedEach(session, area, std::span<JamMarkRequest>(&request, 1));
  // The request's error is copied back to errno so that a caller marking a single message sees the
  // reason for the failure after the unlock and close.
  if (!request.made) errno = request.error;
  return request.made;
}

bool jamMarkExportedEach(JamSession& session, const JamArea& area,
                         std::span<JamMarkRequest> requests) {
  for (JamMarkRequest& request : requests) {
    request.made = false;
    request.error = 0;
  }
  if (requests.empty()) return false;
  JamBase& base = session.base;
  // Cleared so that an open or lock failure that sets no errno is reported as 0.
  errno = 0;
  if (!base.open(area.basePath) || !jamLock(base)) {
    const int error = errno;
    for (JamMarkRequest& request : requests) request.error = error;
    base.close();
    return false;
  }
  const bool updateText = (run().config.mbOptions & kMbUpdateTextAfterScan) != 0;
  bool any = false;
  for (JamMarkRequest& request : requests) {
    errno = 0;
    request.made = markOne(base, request.number, *request.message, updateText);
    request.error = request.made ? 0 : errno;
    any = any || request.made;
  }
  if (any) {
    (void)jamUnlockAndCount(base);
  } else {
    (void)jamUnlock(base);
  }
  base.close();
  // A replacement that failed may have written parts too.
  return updateText;
}

int jamRescanArea(JamSession& session, const JamArea& area, uint32_t count, const NodeRecord& node,
                  MessageRecord& message, JamRescanWriter& writer) {
  JamBase& base = session.base;
  if (!base.open(area.basePath)) return 0;
  session.reporter.show(kScanningAreaText);
  session.reporter.show(area.tag);
  session.reporter.show("...\n");
  std::string lines = "AREA:";
  lines += area.tag;
  lines += "\r\x01RESCANNED ";
  lines += formatAddress(area.aka);
  lines += '\r';
  if (!writer.open(node)) {
    base.close();
    return 0;
  }

  // Counts active records down from activeMsgs, and only those whose count is at most count pass,
  // so the last ones in index order are read. With 10 active and count 3, seven are skipped and
  // the records counted 3, 2 and 1 are read.
  int64_t countdown = base.headerInfo().activeMsgs;
  int sent = 0;
  JamIndexRecord index;
  for (uint64_t position = 0; base.readIndexAt(position, index); ++position) {
    if (index.headerOffset == kJamNoMessage) continue;
    if (countdown-- > int64_t{count}) continue;
    clearMessage(message);
    JamMessageHeader header;
    if (!base.readHeader(index.headerOffset, header, &message)) continue;
    // Netmail and deleted headers are skipped but have already used up a countdown step, so fewer
    // than count may be sent.
    if ((header.attribute & kJamTypeEcho) == 0 || (header.attribute & kJamDeleted) != 0) continue;
    if (!readBody(base, header, message)) continue;
    insertAtStart(message.text, lines);
    message.origin = area.aka;
    message.destination = node.node;
    // A write failure stops the rescan, and the messages already written stay counted.
    if (!writer.write(message)) break;
    ++sent;
  }
  writer.close();
  base.close();
  return sent;
}

}  // namespace norva
