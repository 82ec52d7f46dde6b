/*
 * Exports one message written on this system and tells the caller through ExportResult whether and
 * when to mark it sent. A message on a Hudson netmail board goes to exportNetmail, which sets its
 * attributes, rebuilds its point kludges, adds MSGID (and INTL between zones) and writes it as a
 * temporary stored netmail. Any other message is resolved to its area, given a tearline and origin
 * line, and handed to echomail forwarding, with an optional personal copy. The "Sent echomail"
 * copy is written separately by writeSentEchomailCopy as a final file, after the caller's commit.
 */
#include "mailproc/scan/export_message.h"

#include <span>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/area_record.h"
#include "common/config.h"
#include "common/kludges.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/text_lines.h"
#include "mailproc/forward/forward_echomail.h"
#include "mailproc/personal/personal_copy.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/area_lookup.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/ascii_case.h"

namespace norva {
namespace {

ExportResult exportNetmail(MessageRecord& record) {
  const Config& config = run().config;
  const uint8_t flags = readFlagsKludge(textView(record.text));
  // A FLAGS kludge carrying FRQ turns the message into a file request.
  if (flags & kFlagsFrq) record.attribute |= kAttrFileRequest;
  record.attribute |= kAttrLocal;
  // KillSent is set unless the configuration keeps exported netmail.
  if ((config.mailOptions & kMailKeepExportedNet) == 0) record.attribute |= kAttrKillSent;
  rebuildPointKludges(record);
  addMsgId(record);
  // INTL is added only across zones: a message from zone 2 to zone 1 gets it, one from 2 to 2 does
  // not.
  if (record.origin.zone != record.destination.zone) addIntl(record);
  // A temporary file: it becomes "<n>.MSG" with the commit that marks the
  // Hudson message sent, so that a crash never leaves both.
  if (writeStoredMessage(record, StoredTarget::Netmail, kStoredTemporary, MessageSource::Local) <
      0) {
    return ExportResult::Failed;
  }
  logWrite(format(kNetmailExportedFormat, formatAddress(record.destination).c_str()),
           kLogNetExport);
  ++run().stats.netmailExported;
  return ExportResult::Exported;
}

void writePersonalSentCopy(const MessageRecord& record) {
  const Config& config = run().config;
  // A personal copy needs both the "include sent mail" option and a non-empty personal mail path.
  if ((config.mbOptions & kMbIncludeSentMail) == 0 || fieldText(config.pmailPath).empty()) return;
  if (!isPersonalSentMessage(record)) return;
  (void)writeStoredMessage(record, StoredTarget::Personal, kStoredTemporary, MessageSource::Local);
}

}  // namespace

ExportResult exportMessage(MailSession& session, MessageRecord& record, uint16_t board, int area) {
  // Board 0 marks a JAM message whose area index the caller gives; a nonzero board is a Hudson
  // board, and netmail boards are exported before any area lookup.
  if (board != 0 && isNetmailBoard(board)) return exportNetmail(record);
  if (board != 0) {
    area = findAreaByBoard(session.tables, board);
    if (area < 0) {
      logWrite(format(kUnknownBoardFormat, static_cast<unsigned>(board)), kLogAlways);
      // A board that no area uses has nothing to send, but the caller still marks the message so
      // that it is not found again.
      return ExportResult::MarkOnly;
    }
  }
  MailTables& tables = session.tables;
  AreaEntry& entry = tables.areas[static_cast<size_t>(area)];
  // Messages in inactive or local areas are left unmarked.
  if ((entry.options & kAreaActive) == 0 || (entry.options & kAreaLocal) != 0) {
    return ExportResult::Passed;
  }
  logWrite(format(kEchomailExportFormat, fieldText(entry.tag).data()), kLogOutboundEcho);
  // In a private area only the private bit survives; in any other area every attribute is cleared.
  record.attribute =
      (entry.options & kAreaPrivate) != 0 ? (record.attribute & kAttrPrivate) : uint16_t{0};
  const OriginArea origin{fieldText(entry.tag), tables.originLines[entry.originLine],
                          entry.originAka < 32 ? entry.originAka : 0};
  if (!addTearlineAndOrigin(record, origin)) return ExportResult::Failed;
  if (forwardEchomail(session, record, area, NodeAddress{}, ForwardKind::kLocal) ==
      ForwardResult::kFailed) {
    return ExportResult::Failed;
  }
  writePersonalSentCopy(record);
  ++run().stats.echomailExported;
  // The area's tossed counter also counts messages exported from it.
  ++entry.tossed;
  return ExportResult::Exported;
}

void writeSentEchomailCopy(const MessageRecord& record) {
  if (fieldText(run().config.sentEchoPath).empty()) return;
  (void)writeStoredMessage(record, StoredTarget::SentEcho, kStoredFinal, MessageSource::Local);
}

}  // namespace norva
