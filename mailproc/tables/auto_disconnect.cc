/*
 * Handles automatic disconnection of pass-through areas whose only link is an uplink. While the
 * table loads, autoDisconnectUplink picks such an area and its uplink. markAreaDisconnected then
 * flags the area in its file record and clears its link. sendDisconnectNetmails needs
 * kAreaRunTimeMark and disconnectedUplink already set on the table entries. It sends each uplink
 * netmails of -TAG lines, then logs each disconnection, reports it to the sysop and clears both
 * values.
 */
#include "mailproc/tables/auto_disconnect.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/message_record.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {
namespace {

// Room for the lines of one netmail: the text area less what
// writeSystemMessage puts in front (INTL, TOPT, FMPT, MSGID, PID).
constexpr size_t kLinesRoom = kMessageTextSize - 512;

// The lines, then tail, in as few netmails as they fit in (head's text is
// not used). A failure is shown by the writer; the area stays disconnected
// either way.
void writeLines(SystemNetmail head, const std::vector<std::string>& lines, std::string_view tail) {
  std::string text;
  // head is taken by value, so every netmail keeps the same addressing and only its text changes.
  auto write = [&] {
    head.text = text;
    (void)writeSystemNetmail(head, kStoredFinal);
  };
  for (const std::string& line : lines) {
    if (!text.empty() && text.size() + line.size() + tail.size() > kLinesRoom) {
      text += tail;
      write();
      text.clear();
    }
    text += line;
  }
  // The last batch, which may be the only one, also ends with the tail.
  text += tail;
  write();
}

}  // namespace

int autoDisconnectUplink(const AreaRecord& area, const Config& config) {
  // Nothing is disconnected unless the manager's auto-disconnect option is set.
  if ((config.mgrOptions & kMgrAutoDisconnect) == 0) return -1;
  if ((area.options & kAreaActive) == 0 || (area.options & kAreaLocal) != 0 ||
      (area.options & kAreaAutoDisconnected) != 0) {
    return -1;
  }
  // Only pass-through areas qualify: no Hudson board and no base path.
  if (area.board != 0 || area.msgBasePath[0] != '\0') return -1;
  // The area must have exactly one link: the first export is set and the second is empty.
  if (area.exports[0].address.zone == 0 || area.exports[1].address.zone != 0) return -1;
  for (int i = 0; i < kUplinkCount; ++i) {
    if (config.uplinks[i].address == area.exports[0].address) return i;
  }
  return -1;
}

bool markAreaDisconnected(SystemFile& file, uint16_t n) {
  if (!file.read(n)) return false;
  uint8_t* record = file.record().data();
  uint8_t* options = record + area_layout::kOptions;
  // The flag is OR-ed into the stored options, and autoDisconnectUplink rejects flagged areas, so
  // an area is not picked again in a later run.
  storeLe16(options, loadLe16(options) | kAreaAutoDisconnected);
  char comment[sizeof AreaRecord::comment];
  setFieldText(comment, kAutoDisconnectedComment);
  std::memcpy(record + area_layout::kComment, comment, sizeof comment);
  // Only the first export slot is cleared; it is the single link that autoDisconnectUplink
  // checked.
  std::memset(record + area_layout::kExports, 0, kExportLinkSize);
  return file.write(n);
}

void sendDisconnectNetmails(MailTables& tables) {
  const Config& config = run().config;

  for (int u = 0; u < kUplinkCount; ++u) {
    std::vector<std::string> lines;
    for (const AreaEntry& area : tables.areas) {
      // Each uplink gets the tags of its disconnected areas in table order, gathered into one
      // request.
      if ((area.options & kAreaRunTimeMark) != 0 && area.disconnectedUplink == u) {
        lines.push_back("-" + std::string(fieldText(area.tag)) + "\r");
      }
    }
    if (lines.empty()) continue;
    const UplinkRecord& uplink = config.uplinks[u];
    // An origin AKA outside the table is taken as the main address.
    const int aka = uplink.originAka < kAkaCount ? uplink.originAka : 0;
    const SystemNetmail head{fieldText(config.sysOpName),
                             fieldText(uplink.areaFixProg),
                             fieldText(uplink.areaFixPwd),
                             config.akaList[aka].address,
                             uplink.address,
                             kAttrPrivate | kAttrKillSent,
                             {}};
    writeLines(head, lines, kDisconnectTearLine);
  }

  std::vector<std::string> report;
  for (AreaEntry& area : tables.areas) {
    if ((area.options & kAreaRunTimeMark) == 0 || area.disconnectedUplink < 0) continue;
    const std::string line =
        format("Area %s has been disconnected from %s", area.tag,
               formatAddress(config.uplinks[area.disconnectedUplink].address).c_str());
    logWrite(line, kLogAlways);
    report.push_back(line + "\r");
    // Clearing the mark and the uplink after the report means a second call sends and reports
    // nothing.
    area.options &= static_cast<uint16_t>(~kAreaRunTimeMark);
    area.disconnectedUplink = -1;
  }
  if (!report.empty()) {
    // The report goes from the main AKA to itself, addressed to the sysop.
    const NodeAddress main = config.akaList[0].address;
    const SystemNetmail head{
        "Norva", fieldText(config.sysOpName), kDisconnectReportSubject, main, main, kAttrPrivate,
        {}};
    writeLines(head, report, std::string("\r") + kDisconnectTearLine);
  }
  writeText("\n");
}

}  // namespace norva
