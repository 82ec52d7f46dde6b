#include "mailproc/scan/scan_command.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/console.h"
#include "common/fatal_states.h"
#include "common/log.h"
#include "common/run.h"
#include "common/switches.h"
#include "common/text_lines.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/outbound/outbound_packets.h"
#include "mailproc/scan/export_batch.h"
#include "mailproc/scan/export_message.h"
#include "mailproc/scan/scan_lists.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/stores/area_stores.h"
#include "mailproc/tables/area_base.h"
#include "mailproc/tables/area_lookup.h"
#include "mailproc/tables/mail_tables.h"
#include "msgbase/area_store.h"
#include "msgbase/echomail_jam.h"
#include "msgbase/hudson_read.h"
#include "msgbase/jam_scan.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/os_error.h"

namespace norva {
namespace {

// An area that messages are sent from (others have theirs only marked).
bool sendsFrom(const AreaEntry& area) {
  return (area.options & kAreaActive) != 0 && (area.options & kAreaLocal) == 0;
}

void scanFailed() { setFatalError(kFatalScanHandling); }

// The mark of a message that was not exported could not be made.
void markFailed(const SentMark& mark) {
  const std::string reason = platform::lastErrorText();
  const auto offset = static_cast<unsigned long long>(mark.offset);
  logWrite(format(kCannotMarkFormat, mark.path.c_str(), offset, reason.c_str()), kLogAlways);
  scanFailed();
}

// Marks a message sent and names the files that the mark changed, for the
// next commit to make durable.
[[nodiscard]] bool markSent(WorkCommit& commit, AreaStore& store, const OutgoingMessage& found,
                            MessageRecord& message) {
  errno = 0;
  if (!store.markSent(found, message)) return false;
  for (const std::string& path : store.markedFiles()) commit.sourceWritten(path);
  return true;
}

bool isJamArea(const AreaEntry& area) { return areaBase(area) == AreaBase::Jam; }

class JamPhase {
 public:
  JamPhase(MailSession& session, uint32_t switches, ExportBatchLimits limits,
           ExportBatchOptions options)
      : session_(session),
        switches_(switches),
        searched_(session.jam),
        batch_(session, limits, options, &searched_) {}

  void run() {
    MailTables& tables = session_.tables;
    scanFully_.assign(tables.areas.size(), false);
    bool any = false;
    for (const AreaEntry& area : tables.areas) any = any || (isJamArea(area) && sendsFrom(area));
    if (!any) return;
    writeText(kScanningJamText);
    const Config& config = norva::run().config;
    const bool scanAll =
        (config.mbOptions & kMbScanAlways) != 0 || (switches_ & switchBit('S')) != 0;
    // Lines that writers add from now on go to a new list for the next
    // scan; only lines that were read (or whose messages the full scan
    // covers) are deleted.
    TakenList list(echomailJamPath(), TakenList::Records::Lines);
    if (!list.take()) listFailed_ = true;
    if (!scanAll) readList(list);
    if (failures_ > 0 || scanAll) rescan(scanAll);
    // A writer that opened the list just before it was taken wrote its
    // line after the first reading.
    if (!scanAll && !stopRequested()) {
      const unsigned before = failures_;
      readList(list);
      if (failures_ != before) rescan(false);
    }
    // The lines go only once their messages are marked (or their marks
    // covered by the journal).
    finishBatch();
    searched_.closeAll();
    if (!stopRequested() && !list.remove()) listFailed_ = true;
    count_ += batch_.marked();
    norva::run().stats.jamScanned = static_cast<uint16_t>(count_);
    if (count_ > 0) {
      clearToEndOfLine();
      newLine();
    } else {
      writeText(kNoNewOutgoingText);
    }
  }

 private:
  void readList(TakenList& list) {
    const MailTables& tables = session_.tables;
    std::unordered_map<std::string, size_t> byPath;
    for (size_t i = 0; i < tables.areas.size(); ++i) {
      if (!isJamArea(tables.areas[i])) continue;
      byPath.emplace(platform::toAsciiUpper(fieldText(tables.areas[i].jamPath)), i);
    }
    // What the batch holds is marked before a line is read again.
    finishBatch();
    std::string content;
    while (!stopRequested() && list.next(content)) {
      size_t consumed = 0;
      const std::vector<EchomailJamLine> lines = parseEchomailJam(content, &consumed);
      if (consumed < content.size()) {
        // A line too long for the reading ended it: what follows is not
        // read, so the full scan looks at every base.
        ++failures_;
        scanFully_.assign(tables.areas.size(), true);
      }
      for (const EchomailJamLine& line : lines) {
        if (stopRequested()) return;
        readLine(line, byPath);
      }
    }
  }

  void readLine(const EchomailJamLine& line,
                const std::unordered_map<std::string, size_t>& byPath) {
    const MailTables& tables = session_.tables;
    MessageRecord& message = *session_.message;
    const auto listed = byPath.find(platform::toAsciiUpper(line.basePath));
    if (listed == byPath.end() || scanFully_[listed->second]) return;
    const size_t area = listed->second;
    // A message listed twice: the first export is made final and marked,
    // so that the second line finds it sent.
    if (line.numbered && batch_.holds(static_cast<int>(area), line.number)) finishBatch();
    AreaStoreOf store(session_, area);
    JamAreaStore& jam = *store.jam();
    OutgoingMessage found;
    if (!line.numbered || !jam.nextToSend(searched_, line.number, true, message, found)) {
      ++failures_;
      scanFully_[area] = true;
      return;
    }
    if (!sendsFrom(tables.areas[area])) {
      // Nothing is sent from such an area: the message is only marked.
      errno = 0;
      if (!jam.markSent(found, message)) {
        logWrite(format(kCannotMarkFormat, found.mark.path.c_str(),
                        static_cast<unsigned long long>(found.mark.offset),
                        platform::lastErrorText().c_str()),
                 kLogAlways);
        scanFailed();
        return;
      }
      ++count_;
      return;
    }
    exportFound(area, jam, found);
  }

  void rescan(bool scanAll) {
    const MailTables& tables = session_.tables;
    MessageRecord& message = *session_.message;
    // The messages that the batch holds are not sent yet: they are marked
    // before the bases are read through.
    finishBatch();
    bool announced = false;
    for (size_t area = 0; area < tables.areas.size() && !stopRequested(); ++area) {
      const AreaEntry& entry = tables.areas[area];
      if (!isJamArea(entry) || !sendsFrom(entry) || !(scanAll || scanFully_[area])) continue;
      if (!announced) {
        writeText(scanAll ? kRescanningAllJamText : kRescanningSelectedJamText);
        announced = true;
      }
      writeText(format(kScanningJamAreaFormat, fieldText(entry.tag).data()));
      // From the base's first message: a base whose numbers begin above 1
      // (renumbered or purged) is scanned whole too.
      AreaStoreOf store(session_, area);
      JamAreaStore& jam = *store.jam();
      uint32_t start = 0;
      while (!stopRequested()) {
        OutgoingMessage found;
        if (!jam.nextToSend(searched_, start, false, message, found)) break;
        exportFound(area, jam, found);
        if (found.number == UINT32_MAX) break;
        start = found.number + 1;
      }
    }
  }

  void exportFound(size_t area, AreaStore& store, const OutgoingMessage& found) {
    MessageRecord& message = *session_.message;
    switch (exportMessage(session_, message, 0, static_cast<int>(area))) {
      case ExportResult::Failed:
        scanFailed();
        return;
      case ExportResult::Exported:
        // Marked once the batch is committed.
        (void)batch_.add(static_cast<int>(area), found, message, true);
        return;
      case ExportResult::MarkOnly:
      case ExportResult::Passed:
        break;
    }
    if (!markSent(session_.commit, store, found, message)) {
      markFailed(found.mark);
      return;
    }
    ++count_;
  }

  // A batch whose commit or marks failed has set the fatal error state.
  void finishBatch() { (void)batch_.finish(); }

  MailSession& session_;
  uint32_t switches_;
  JamSearchBases searched_;  // before the batch, which closes them
  ExportBatch batch_;
  std::vector<bool> scanFully_;
  unsigned failures_ = 0;
  unsigned count_ = 0;
  bool listFailed_ = false;  // a list could not be taken or removed

 public:
  bool listFailed() const { return listFailed_; }
};

class HudsonPhase {
 public:
  HudsonPhase(MailSession& session, uint32_t switches, ExportBatchLimits limits,
              ExportBatchOptions options)
      : session_(session), switches_(switches), batch_(session, limits, options) {}

  void run() {
    writeText(kScanningHudsonText);
    const Config& config = norva::run().config;
    const bool scanAll =
        (config.mbOptions & kMbScanAlways) != 0 || (switches_ & switchBit('S')) != 0;
    const bool echoOnly = (switches_ & switchBit('E')) != 0;
    const bool netOnly = (switches_ & switchBit('N')) != 0;
    if (!scanAll) {
      if (!netOnly) readList(hudsonListPath(kEchomailDatName), false);
      if (!echoOnly) readList(hudsonListPath(kNetmailDatName), true);
    }
    if (failures_ > 0 || scanAll) {
      const unsigned before = count_ + batch_.marked();
      MessageRecord& message = *session_.message;
      for (uint32_t position = 0; !stopRequested(); ++position) {
        const int board = base_.readToSend(position, message);
        if (board == 0) break;
        if (board < 0) continue;
        const bool netBoard = isNetmailBoard(static_cast<uint16_t>(board));
        if ((echoOnly && netBoard) || (netOnly && !netBoard)) continue;
        exportRead(static_cast<uint16_t>(board));
      }
      (void)batch_.finish();
      if (count_ + batch_.marked() != before) newLine();
    }
    (void)batch_.finish();
    count_ += batch_.marked();
    if (count_ > 0) {
      clearToEndOfLine();
      newLine();
    } else {
      writeText(kNoNewOutgoingText);
    }
  }

 private:
  void readList(const std::string& path, bool netmail) {
    // Entries that the bulletin-board program adds from now on go to a new
    // list for the next scan.
    TakenList list(path, TakenList::Records::Entries);
    if (!list.take()) listFailed_ = true;
    MessageRecord& message = *session_.message;
    std::string content;
    while (!stopRequested() && list.next(content)) {
      for (const uint32_t position : parseHudsonList(content)) {
        if (stopRequested()) break;
        // A position listed twice: the first export is marked first.
        if (batch_.holds(ExportBatch::kHudson, position)) (void)batch_.finish();
        const int board = base_.readToSend(position, message);
        if (board <= 0 || isNetmailBoard(static_cast<uint16_t>(board)) != netmail) {
          ++failures_;
          continue;
        }
        exportRead(static_cast<uint16_t>(board));
      }
    }
    // The entries go only once their messages are marked (or their marks
    // covered by the journal); the full scan finds nothing the batch holds.
    (void)batch_.finish();
    if (!stopRequested() && !list.remove()) listFailed_ = true;
  }

  // Exports the message readHudsonMessage read last; it is marked once its
  // batch is committed.
  void exportRead(uint16_t board) {
    MessageRecord& message = *session_.message;
    OutgoingMessage found;
    if (!base_.outgoing(found)) {
      scanFailed();
      return;
    }
    const bool netmail = isNetmailBoard(board);
    switch (exportMessage(session_, message, board, 0)) {
      case ExportResult::Failed:
        scanFailed();
        return;
      case ExportResult::Passed:
        ++count_;
        return;
      case ExportResult::Exported:
        (void)batch_.add(ExportBatch::kHudson, found, message, !netmail);
        return;
      case ExportResult::MarkOnly:
        break;
    }
    if (!markSent(session_.commit, base_, found, message)) {
      markFailed(found.mark);
      return;
    }
    ++count_;
  }

  MailSession& session_;
  uint32_t switches_;
  ExportBatch batch_;
  BoardStore base_{session_, -1};  // the Hudson base as a whole
  unsigned failures_ = 0;
  unsigned count_ = 0;
  bool listFailed_ = false;  // a list could not be taken or removed

 public:
  bool listFailed() const { return listFailed_; }
};

}  // namespace

bool scanCommand(MailSession& session, uint32_t switches) {
  const Config& config = norva::run().config;
  const ExportBatchLimits limits = exportBatchLimits();
  const ExportBatchOptions options{(config.mbOptions & kMbUpdateTextAfterScan) != 0,
                                   !fieldText(config.sentEchoPath).empty()};
  bool listsDone = true;
  if ((switches & (switchBit('N') | switchBit('H'))) == 0) {
    JamPhase phase(session, switches, limits, options);
    phase.run();
    listsDone = !phase.listFailed();
  }
  if ((switches & switchBit('J')) == 0 && !stopRequested()) {
    HudsonPhase phase(session, switches, limits, options);
    phase.run();
    listsDone = listsDone && !phase.listFailed();
  }
  return listsDone;
}

}  // namespace norva
