/*
 * Builds and appends the two reports of a toss run. writeTossReports is the only entry point: it
 * returns at once when nothing was stored, duplicated or sent to the bad board, then hands each
 * report's text to appendReport. tossedAreasList and tossSummary only read the area and export
 * tables and the run statistics, and use the committed counts, so packets that were rolled back do
 * not show. tossSummary puts together a header, the area table, a received-from table and a
 * sent-to table, and leaves out each node table that has no rows.
 */
#include "mailproc/toss/toss_summary.h"

#include <string>
#include <string_view>

#include "common/address.h"
#include "common/config.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/area_base.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace norva {
namespace {

// Each name takes three letters, so index times 3 finds it; weekday 0 is Sunday and month 1 is
// January.
constexpr std::string_view kWeekdays = "SunMonTueWedThuFriSat";
constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";

// The area table: board column 5, tag column 50, counts 5 each, two blanks
// between columns.
constexpr char kHeaderFormat[] = "\n----------  %s %2u %.3s %2.2u %u:%02u, %s - Toss Summary\n\n\n";
constexpr std::string_view kColumnHeads =
    "Board  Area name                                           #Msgs  Dupes\n";
constexpr std::string_view kDashLine =
    "-----  --------------------------------------------------  -----  -----\n";
constexpr char kBadLineFormat[] = "%5u  Bad messages                                        %5u\n";
constexpr char kBoardLineFormat[] = "%5u  %-50s  %5u  %5u\n";
constexpr char kNamedLineFormat[] = "%5s  %-50s  %5u  %5u\n";
constexpr char kTotalsFormat[] =
    "%5u                                                      %5u  %5u\n";

// The node tables: the address in 24 columns.
constexpr std::string_view kReceivedHeads =
    "\n\nReceived from node        #Msgs  Dupes  Sec V\n"
    "------------------------  -----  -----  -----\n";
constexpr char kReceivedLineFormat[] = "%-24s  %5u  %5u  %5u\n";
constexpr char kNotInExportFormat[] = "Not in export list        %5u  %5u  %5u\n";
constexpr std::string_view kSentHeads =
    "\n\nSent to node              #Msgs\n"
    "------------------------  -----\n";
constexpr char kSentLineFormat[] = "%-24s  %5u\n";
constexpr std::string_view kSummaryEnd = "\n\n\n";

// Turns the int fields of the local time into unsigned values for the %u conversions.
unsigned u(int value) { return static_cast<unsigned>(value); }

std::string summaryHeader(const platform::LocalTime& t) {
  // An out-of-range weekday or month falls back to Sunday or January, so substr never reads past
  // the table; month 12 gives offset 33, "Dec".
  const int weekday = t.weekday >= 0 && t.weekday <= 6 ? t.weekday : 0;
  const int month = t.month >= 1 && t.month <= 12 ? t.month : 1;
  const std::string weekdayName(kWeekdays.substr(static_cast<size_t>(weekday) * 3, 3));
  const std::string_view monthName = kMonths.substr(static_cast<size_t>(month - 1) * 3, 3);
  // The month view is not null-terminated, so the %.3s precision stops printing after three
  // letters; the weekday is copied into a std::string to get the terminator %s needs, and year %
  // 100 prints as two zero-padded digits.
  return format(kHeaderFormat, weekdayName.c_str(), u(t.day), monthName.data(), u(t.year % 100),
                u(t.hour), u(t.minute), std::string(kVersionString).c_str());
}

std::string tossSummary(const MailTables& tables, const RunStatistics& stats,
                        const platform::LocalTime& start, uint16_t badBoard) {
  std::string out = summaryHeader(start);
  out += kColumnHeads;
  out += kDashLine;
  // Counts the rows printed, including the bad-messages row; the totals line shows this count in
  // the board column.
  unsigned lines = 0;
  if (stats.badMessages != 0) {
    out += format(kBadLineFormat, badBoard, stats.badMessages);
    ++lines;
  }
  for (const AreaEntry& area : tables.areas) {
    // An area shows up only when its committed toss or duplicate count is not 0.
    if (area.tossedCommitted == 0 && area.dupesCommitted == 0) continue;
    const std::string tag(fieldText(area.tag));
    // An area with a board shows the board even when a JAM base keeps its messages.
    if (area.board != 0) {
      out += format(kBoardLineFormat, area.board, tag.c_str(), area.tossedCommitted,
                    area.dupesCommitted);
    } else {
      // Without a board, the board column holds "JAM" for a JAM area and "None" otherwise.
      out += format(kNamedLineFormat, areaBase(area) == AreaBase::Jam ? "JAM" : "None", tag.c_str(),
                    area.tossedCommitted, area.dupesCommitted);
    }
    ++lines;
  }
  out += kDashLine;
  // The message total adds bad messages to stored echomail; duplicates are totalled on their own.
  out += format(kTotalsFormat, lines, unsigned{stats.echomailStored} + stats.badMessages,
                stats.duplicates);

  bool receivedHeads = false;
  for (const ExportEntry& entry : tables.exportEntries) {
    // A node gets a row only when it received, was sent duplicates or broke security; the column
    // heads are written once, before the first row.
    if (entry.received == 0 && entry.receivedDupes == 0 && entry.securityViolations == 0) continue;
    if (!receivedHeads) out += kReceivedHeads;
    receivedHeads = true;
    out += format(kReceivedLineFormat, formatAddress(entry.address).c_str(), entry.received,
                  entry.receivedDupes, entry.securityViolations);
  }
  // Senders that are not in the export table share one row, which still brings the heads when no
  // node row did.
  if (stats.unlistedReceived != 0 || stats.unlistedDuplicates != 0 || stats.unlistedViolations != 0) {
    if (!receivedHeads) out += kReceivedHeads;
    out += format(kNotInExportFormat, stats.unlistedReceived, stats.unlistedDuplicates, stats.unlistedViolations);
  }

  bool sentHeads = false;
  for (const ExportEntry& entry : tables.exportEntries) {
    // Only nodes with a sent count get a row in the sent table.
    if (entry.sent == 0) continue;
    if (!sentHeads) out += kSentHeads;
    sentHeads = true;
    out += format(kSentLineFormat, formatAddress(entry.address).c_str(), entry.sent);
  }
  out += kSummaryEnd;
  return out;
}

// Unlike the summary, an area with only duplicates is left out of this list.
std::string tossedAreasList(const MailTables& tables) {
  std::string out;
  for (const AreaEntry& area : tables.areas) {
    if (area.tossedCommitted == 0) continue;
    out += fieldText(area.tag);
    out += '\n';
  }
  return out;
}

// Appends text to the file named by setting, creating it when missing.
// A report that cannot be written is left as it is: it is no part of the
// mail, and the run goes on.
void appendReport(std::string_view setting, std::string_view text) {
  if (setting.empty()) return;
  platform::OpenMode mode;
  mode.access = platform::Access::Write;
  mode.share = platform::Share::DenyNone;
  mode.create = platform::Create::OpenOrCreate;
  mode.append = true;
  platform::File file = platform::File::open(setting, mode);
  if (!file.isOpen()) return;
  // close is called only after the whole text was written.
  if (file.writeAll(text)) (void)file.close();
}

}  // namespace

void writeTossReports(MailSession& session) {
  const Run& r = run();
  const RunStatistics& stats = r.stats;
  // Repeats the caller's check, so a call with nothing to report writes nothing.
  if (stats.echomailStored == 0 && stats.duplicates == 0 && stats.badMessages == 0) return;
  const MailTables& tables = session.tables;
  appendReport(fieldText(r.config.tossedAreasList), tossedAreasList(tables));
  const std::string_view summaryName = fieldText(r.config.summaryLogName);
  // Returning here skips building the summary when it has no file to go to.
  if (summaryName.empty()) return;
  // The header gives the time the run started, not the time of writing.
  appendReport(summaryName, tossSummary(tables, stats, r.log.startLocal, r.config.badBoard));
}

}  // namespace norva
