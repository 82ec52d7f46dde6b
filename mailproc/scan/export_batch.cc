#include "mailproc/scan/export_batch.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <string>

#include "common/area_record.h"
#include "common/fatal_states.h"
#include "common/log.h"
#include "common/text_lines.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/outbound/outbound_packets.h"
#include "mailproc/outbound/packet_writer.h"
#include "mailproc/scan/export_message.h"
#include "mailproc/scan/scan_command.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/stores/area_stores.h"
#include "msgbase/jam_scan.h"
#include "platform/os_error.h"

namespace norva {

struct ExportBatch::Pending {
  int source = 0;
  OutgoingMessage found;
  bool echomail = false;
  // The message as the export left it, kept when the mark or the sent copy
  // needs more of it than its date.
  std::unique_ptr<MessageRecord> record;
  uint16_t date[6] = {};  // year, month, day, hour, minute, second
};

namespace {

uint64_t heldKey(int source, uint32_t number) {
  return (uint64_t{static_cast<uint32_t>(source)} << 32) | number;
}

}  // namespace

ExportBatchLimits exportBatchLimits() {
  ExportBatchLimits limits;
  if (const char* count = std::getenv("NORVA_SCAN_BATCH"); count != nullptr && *count != '\0') {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(count, &end, 10);
    if (*end == '\0' && value > 0) limits.messages = static_cast<size_t>(value);
  }
  return limits;
}

ExportBatch::ExportBatch(MailSession& session, ExportBatchLimits limits, ExportBatchOptions options,
                         JamSearchBases* searched)
    : session_(session),
      searched_(searched),
      limits_(limits),
      options_(options),
      scratch_(std::make_unique<MessageRecord>()) {}

ExportBatch::~ExportBatch() {
  // Exports whose marks no commit covered must not be committed by the
  // command's last commit without them: a batch left over is finished.
  if (!pending_.empty()) (void)finish();
}

bool ExportBatch::add(int source, const OutgoingMessage& found, const MessageRecord& record,
                      bool echomail) {
  held_.insert(heldKey(source, found.number));
  Pending& pending = pending_.emplace_back();
  pending.source = source;
  pending.found = found;
  pending.echomail = echomail;
  const MessageRecord& r = record;
  const uint16_t date[6] = {r.year, r.month, r.day, r.hour, r.minute, r.second};
  std::memcpy(pending.date, date, sizeof date);
  bytes_ += ::strnlen(record.text, sizeof record.text);
  if (options_.updateText || (echomail && options_.sentCopies)) {
    pending.record = std::make_unique<MessageRecord>(record);
    bytes_ += sizeof(MessageRecord);
  }
  if (pending_.size() < limits_.messages && bytes_ < limits_.bytes) {
    // What the packets gather is written when it grows large (the commit
    // records the lengths; a recovery cuts back what it did not).
    // A write that failed fails the batch's commit now.
    if (session_.outbound.pendingBytes < kTossBufferLimit || flushAllPackets(session_.outbound)) {
      return true;
    }
  }
  return finish();
}

bool ExportBatch::holds(int source, uint32_t number) const {
  return held_.contains(heldKey(source, number));
}

bool ExportBatch::finish() {
  if (pending_.empty()) return true;
  std::vector<Pending> batch = std::move(pending_);
  pending_.clear();
  held_.clear();
  bytes_ = 0;
  WorkCommit& commit = session_.commit;
  // The bases the searches kept open are opened anew after the batch: a
  // base changed meanwhile (renumbered, rebuilt) is read as it is then.
  if (searched_ != nullptr) searched_->closeAll();
  // What the exports wrote, made durable together with the marks to come.
  bool committed = commitPackets(session_.outbound, session_.tables, session_.bundles, false) == 0;
  if (committed) {
    commitDupes(session_.dupes);
    for (AreaEntry& area : session_.tables.areas) area.tossedCommitted = area.tossed;
    for (const Pending& pending : batch) {
      const SentMark& mark = pending.found.mark;
      commit.coverSourceChange(mark.path, mark.offset, mark.expected, mark.replacement);
    }
    committed = commit.commit();
  }
  if (!committed) {
    setFatalError(kFatalScanHandling);
    return false;
  }
  for (Pending& pending : batch) {
    if (pending.record == nullptr) continue;
    if (pending.echomail && options_.sentCopies) writeSentEchomailCopy(*pending.record);
    // The AREA line of the export does not go into the base.
    if (pending.source != kHudson) deleteLine(std::span<char>(pending.record->text), 0);
  }
  // The marks, the messages of one source together and in their order.
  std::map<int, std::vector<Pending*>> bySource;
  for (Pending& pending : batch) bySource[pending.source].push_back(&pending);
  bool ok = true;
  for (auto& [source, marks] : bySource) ok = markSource(source, marks) && ok;
  return ok;
}

bool ExportBatch::markSource(int source, std::vector<Pending*>& marks) {
  WorkCommit& commit = session_.commit;
  std::vector<AreaStore::MarkRequest> requests;
  requests.reserve(marks.size());
  for (Pending* pending : marks) {
    MessageRecord* record = pending->record.get();
    requests.push_back(
        AreaStore::MarkRequest{&pending->found, record != nullptr ? record : scratch_.get()});
  }
  std::unique_ptr<AreaStoreOf> areaStore;
  std::unique_ptr<BoardStore> hudsonStore;
  AreaStore* store = nullptr;
  if (source == kHudson) {
    hudsonStore = std::make_unique<BoardStore>(session_, -1);
    store = hudsonStore.get();
  } else {
    areaStore = std::make_unique<AreaStoreOf>(session_, static_cast<size_t>(source));
    store = areaStore->get();
  }
  if (source != kHudson) {
    if (store != nullptr) store->markSentEach(requests);
  } else {
    // One by one: a Hudson mark renews the subject tail with the date of
    // the message, which the scratch record carries when no copy was kept.
    for (size_t i = 0; i < requests.size(); ++i) {
      if (marks[i]->record == nullptr) {
        MessageRecord& r = *scratch_;
        uint16_t* fields[6] = {&r.year, &r.month, &r.day, &r.hour, &r.minute, &r.second};
        for (int f = 0; f < 6; ++f) *fields[f] = marks[i]->date[f];
      }
      store->markSentEach(std::span<AreaStore::MarkRequest>(&requests[i], 1));
    }
  }
  bool ok = true;
  bool written = false;
  for (const AreaStore::MarkRequest& request : requests) {
    if (request.made) {
      ++marked_;
      written = true;
      continue;
    }
    // The export is final: the mark stays covered by the journal, which the
    // run keeps, and the next run's recovery makes it.
    const SentMark& mark = request.found->mark;
    errno = request.error;
    const std::string reason = platform::lastErrorText();
    commit.keepSourceChange(mark.path, mark.offset, mark.expected, mark.replacement);
    logWrite(format(kCannotMarkSentFormat, mark.path.c_str(),
                    static_cast<unsigned long long>(mark.offset), reason.c_str()),
             kLogAlways);
    setFatalError(kFatalScanHandling);
    ok = false;
  }
  if (written) {
    for (const std::string& path : store->markedFiles()) commit.sourceWritten(path);
  }
  return ok;
}

}  // namespace norva
