#include "mailproc/scan/scan_command.h"

#include <array>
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
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/switches.h"
#include "common/text_lines.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/outbound/outbound_packets.h"
#include "mailproc/scan/export_message.h"
#include "mailproc/scan/scan_lists.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/area_lookup.h"
#include "mailproc/tables/mail_tables.h"
#include "msgbase/echomail_jam.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_read.h"
#include "msgbase/jam_format.h"
#include "msgbase/jam_scan.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/os_error.h"

namespace norva {
namespace {

bool eligibleJamArea(const AreaEntry& area) {
  return area.jamPath[0] != '\0' && (area.options & kAreaActive) != 0 &&
         (area.options & kAreaLocal) == 0;
}

JamArea jamAreaOf(const AreaEntry& area) {
  const Config& config = run().config;
  return JamArea{fieldText(area.jamPath), fieldText(area.tag),
                 config.akaList[area.originAka < 32 ? area.originAka : 0].address};
}

// Makes what the export of one message wrote durable, together with the
// mark that it was sent (replacement over expected at offset of path),
// which the caller makes next. False when that failed: nothing may be
// marked then.
bool commitExport(MailSession& session, std::string_view path, uint64_t offset,
                  std::span<const uint8_t> expected, std::span<const uint8_t> replacement) {
  if (commitPackets(session.outbound, session.tables, session.bundles, false) != 0) return false;
  commitDupes(session.dupes);
  for (AreaEntry& area : session.tables.areas) area.tossedCommitted = area.tossed;
  session.commit.coverSourceChange(path, offset, expected, replacement);
  return session.commit.commit();
}

void scanFailed() { setFatalError(kFatalScanHandling); }

// The mark of a message (replacement over expected at offset of the header
// file at path) could not be made. After a commit the message is in a
// packet that goes out: the mark stays covered by the journal, which the
// run keeps, and the next run's recovery makes it.
void markFailed(WorkCommit& commit, const std::string& path, uint64_t offset,
                std::span<const uint8_t> expected, std::span<const uint8_t> replacement,
                bool committed) {
  const std::string reason = platform::lastErrorText();
  if (committed) {
    commit.keepSourceChange(path, offset, expected, replacement);
    logWrite(format(kCannotMarkSentFormat, path.c_str(), static_cast<unsigned long long>(offset),
                    reason.c_str()),
             kLogAlways);
  } else {
    logWrite(format(kCannotMarkFormat, path.c_str(), static_cast<unsigned long long>(offset),
                    reason.c_str()),
             kLogAlways);
  }
  scanFailed();
}

class JamPhase {
 public:
  JamPhase(MailSession& session, uint32_t switches) : session_(session), switches_(switches) {}

  void run() {
    MailTables& tables = session_.tables;
    scanFully_.assign(tables.areas.size(), false);
    bool any = false;
    for (const AreaEntry& area : tables.areas) any = any || eligibleJamArea(area);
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
    if (!stopRequested() && !list.remove()) listFailed_ = true;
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
      if (tables.areas[i].jamPath[0] == '\0') continue;
      byPath.emplace(platform::toAsciiUpper(fieldText(tables.areas[i].jamPath)), i);
    }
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
    MessageRecord& message = *norva::run().message;
    const auto found = byPath.find(platform::toAsciiUpper(line.basePath));
    if (found == byPath.end() || scanFully_[found->second]) return;
    const size_t area = found->second;
    const AreaEntry& entry = tables.areas[area];
    JamExportFound where;
    const uint32_t number = line.numbered
                                ? jamFindNextExport(session_.jam, jamAreaOf(entry),
                                                    line.number, true, message, &where)
                                : 0;
    if (number == 0) {
      ++failures_;
      scanFully_[area] = true;
      return;
    }
    if ((entry.options & kAreaActive) == 0 || (entry.options & kAreaLocal) != 0) {
      // Nothing is sent from such an area: the message is only marked.
      errno = 0;
      if (!jamMarkExported(session_.jam, jamAreaOf(entry), number, message)) {
        logWrite(format(kCannotMarkFormat, where.headerPath.c_str(),
                        static_cast<unsigned long long>(where.attributeOffset),
                        platform::lastErrorText().c_str()),
                 kLogAlways);
        scanFailed();
        return;
      }
      ++count_;
      return;
    }
    exportFound(area, number, where);
  }

  void rescan(bool scanAll) {
    const MailTables& tables = session_.tables;
    MessageRecord& message = *norva::run().message;
    bool announced = false;
    for (size_t area = 0; area < tables.areas.size() && !stopRequested(); ++area) {
      const AreaEntry& entry = tables.areas[area];
      if (!eligibleJamArea(entry) || !(scanAll || scanFully_[area])) continue;
      if (!announced) {
        writeText(scanAll ? kRescanningAllJamText : kRescanningSelectedJamText);
        announced = true;
      }
      writeText(format(kScanningJamAreaFormat, fieldText(entry.tag).data()));
      // From the base's first message: a base whose numbers begin above 1
      // (renumbered or purged) is scanned whole too.
      uint32_t start = 0;
      while (!stopRequested()) {
        JamExportFound where;
        const uint32_t number = jamFindNextExport(session_.jam, jamAreaOf(entry), start,
                                                  false, message, &where);
        if (number == 0) break;
        exportFound(area, number, where);
        if (number == UINT32_MAX) break;
        start = number + 1;
      }
    }
  }

  void exportFound(size_t area, uint32_t number, const JamExportFound& where) {
    MessageRecord& message = *norva::run().message;
    const AreaEntry& entry = session_.tables.areas[area];
    std::array<uint8_t, 4> before{}, after{};
    storeLe32(before.data(), where.attribute);
    storeLe32(after.data(), where.attribute | kJamSent);
    bool committed = false;
    switch (exportMessage(session_, message, 0, static_cast<int>(area))) {
      case ExportResult::Failed:
        scanFailed();
        return;
      case ExportResult::Exported:
        if (!commitExport(session_, where.headerPath, where.attributeOffset, before, after)) {
          scanFailed();
          return;
        }
        committed = true;
        writeSentEchomailCopy(message);
        deleteLine(std::span<char>(message.text), 0);  // the AREA line of the export
        break;
      case ExportResult::MarkOnly:
      case ExportResult::Passed:
        break;
    }
    errno = 0;
    if (!jamMarkExported(session_.jam, jamAreaOf(entry), number, message)) {
      markFailed(session_.commit, where.headerPath, where.attributeOffset, before, after,
                 committed);
      return;
    }
    const std::string base(fieldText(entry.jamPath));
    for (std::string_view extension :
         {kJamHeaderExtension, kJamTextExtension, kJamIndexExtension}) {
      session_.commit.sourceWritten(base + std::string(extension));
    }
    ++count_;
  }

  MailSession& session_;
  uint32_t switches_;
  std::vector<bool> scanFully_;
  unsigned failures_ = 0;
  unsigned count_ = 0;
  bool listFailed_ = false;  // a list could not be taken or removed

 public:
  bool listFailed() const { return listFailed_; }
};

class HudsonPhase {
 public:
  HudsonPhase(MailSession& session, uint32_t switches) : session_(session), switches_(switches) {}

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
      const unsigned before = count_;
      MessageRecord& message = *norva::run().message;
      for (uint32_t position = 0; !stopRequested(); ++position) {
        const int board = readHudsonMessage(session_.hudson, position, message,
                                            HudsonReadMode::kScan);
        if (board == 0) break;
        if (board < 0) continue;
        const bool netBoard = isNetmailBoard(static_cast<uint16_t>(board));
        if ((echoOnly && netBoard) || (netOnly && !netBoard)) continue;
        exportRead(static_cast<uint16_t>(board));
      }
      if (count_ != before) newLine();
    }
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
    MessageRecord& message = *norva::run().message;
    std::string content;
    while (!stopRequested() && list.next(content)) {
      for (const uint32_t position : parseHudsonList(content)) {
        if (stopRequested()) break;
        const int board = readHudsonMessage(session_.hudson, position, message,
                                            HudsonReadMode::kScan);
        if (board <= 0 || isNetmailBoard(static_cast<uint16_t>(board)) != netmail) {
          ++failures_;
          continue;
        }
        exportRead(static_cast<uint16_t>(board));
      }
    }
    if (!stopRequested() && !list.remove()) listFailed_ = true;
  }

  // Exports the message readHudsonMessage read last and marks it.
  void exportRead(uint16_t board) {
    MessageRecord& message = *norva::run().message;
    HudsonExportMark mark;
    if (!hudsonExportMark(session_.hudson, mark)) {
      scanFailed();
      return;
    }
    const bool netmail = isNetmailBoard(board);
    bool committed = false;
    switch (exportMessage(session_, message, board, 0)) {
      case ExportResult::Failed:
        scanFailed();
        return;
      case ExportResult::Passed:
        ++count_;
        return;
      case ExportResult::Exported:
        if (!commitExport(session_, mark.headerPath, mark.offset, mark.expected,
                          mark.replacement)) {
          scanFailed();
          return;
        }
        committed = true;
        if (!netmail) writeSentEchomailCopy(message);
        break;
      case ExportResult::MarkOnly:
        break;
    }
    errno = 0;
    if (markHudsonExported(session_.hudson, message) != 0) {
      markFailed(session_.commit, mark.headerPath, mark.offset, mark.expected, mark.replacement,
                 committed);
      return;
    }
    HudsonCommitState files;
    if (hudsonCommitState(session_.hudson, files)) {
      for (const std::string* path : {&files.headerPath, &files.textPath, &files.indexPath,
                                      &files.receiverPath, &files.infoPath}) {
        session_.commit.sourceWritten(*path);
      }
    }
    ++count_;
  }

  MailSession& session_;
  uint32_t switches_;
  unsigned failures_ = 0;
  unsigned count_ = 0;
  bool listFailed_ = false;  // a list could not be taken or removed

 public:
  bool listFailed() const { return listFailed_; }
};

}  // namespace

bool scanCommand(MailSession& session, uint32_t switches) {
  bool listsDone = true;
  if ((switches & (switchBit('N') | switchBit('H'))) == 0) {
    JamPhase phase(session, switches);
    phase.run();
    listsDone = !phase.listFailed();
  }
  if ((switches & switchBit('J')) == 0 && !stopRequested()) {
    HudsonPhase phase(session, switches);
    phase.run();
    listsDone = listsDone && !phase.listFailed();
  }
  return listsDone;
}

}  // namespace norva
