/*
 * Sends the Notify reports. The area file is read into its active, non-local areas sorted by
 * group, and the node file into every node record. Each node that the command-line masks choose
 * then gets a node status report, an area status report or both as netmail. The switches and the
 * mask list are checked before anything is allocated or opened. One MessageRecord carries every
 * message: its From name is set once, and its To name, subject and text are rewritten for each
 * message.
 */
#include "tools/notify_command.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/console.h"
#include "common/log.h"
#include "common/run.h"
#include "common/switches.h"
#include "common/system_file.h"
#include "tools/notify_reports.h"
#include "tools/tool_texts.h"
#include "tools/tools_netmail.h"

namespace norva {
namespace {

// The active, not local areas, ordered by group mask (unsigned), and
// within a group by their order in the area file.
std::vector<NotifyArea> loadNotifyAreas(const Config& config) {
  // Without the area file there is nothing to report, so the file's own failure text is logged
  // when it has one, and the program then ends with errorlevel 1.
  SystemFile file;
  if (!file.open(kAreaFile, run().systemDir, config.maxExports, false)) {
    if (!file.failureText().empty()) logWrite(file.failureText(), kLogAlways);
    logWriteAndEnd(kCantOpenAreaFileText, kLogAlways, 1);
  }
  std::vector<NotifyArea> areas;
  // A record that cannot be read ends the scan, but the areas read before it are still reported.
  for (uint16_t n = 0; n < file.recordCount(); ++n) {
    releaseTimeSlice(false);
    if (!file.read(n)) break;
    const AreaRecord record = decodeAreaRecord(file.record(), config.maxExports);
    if ((record.options & kAreaActive) == 0 || (record.options & kAreaLocal) != 0) continue;
    NotifyArea area;
    area.tag = std::string(fieldText(record.areaName));
    area.comment = std::string(fieldText(record.comment));
    area.group = record.group;
    area.originAka = record.originAka;
    // Links are taken up to the first one with zone 0, and never more than both maxExports and
    // kMaxExports allow.
    for (int i = 0; i < config.maxExports && i < kMaxExports; ++i) {
      if (record.exports[i].address.zone == 0) break;
      area.links.push_back(record.exports[i]);
    }
    areas.push_back(std::move(area));
  }
  // stable_sort keeps the area file's order inside a group, and groups compare as unsigned 32-bit
  // masks.
  std::stable_sort(areas.begin(), areas.end(),
                   [](const NotifyArea& a, const NotifyArea& b) { return a.group < b.group; });
  return areas;
}

// Every node record is kept, chosen or not, because the masks are applied later in notifyCommand;
// as in loadNotifyAreas, a failed read ends the list.
std::vector<NodeRecord> loadNodes(const Config& config) {
  SystemFile file;
  if (!file.open(kNodeFile, run().systemDir, config.maxExports, false)) {
    if (!file.failureText().empty()) logWrite(file.failureText(), kLogAlways);
    logWriteAndEnd(kCantOpenNodeFileText, kLogAlways, 1);
  }
  std::vector<NodeRecord> nodes;
  for (uint16_t n = 0; n < file.recordCount(); ++n) {
    if (!file.read(n)) break;
    nodes.push_back(decodeNodeRecord(
        std::span<const uint8_t, kNodeRecordSize>(file.record().data(), kNodeRecordSize)));
  }
  return nodes;
}

// Each message of the report is written through the same record, so only the To name, subject and
// text change between messages. The text is cut to leave room for the closing NUL, and an empty
// SysOp name becomes "SysOp".
void sendReport(MessageRecord& record, const NodeRecord& node,
                const std::vector<ReportMessage>& messages) {
  const std::string_view sysOp = fieldText(node.sysOpName);
  for (const ReportMessage& message : messages) {
    setFieldText(record.toUserName, sysOp.empty() ? std::string_view("SysOp") : sysOp);
    setFieldText(record.subject, message.subject);
    const size_t length = std::min(message.text.size(), sizeof record.text - 1);
    std::copy_n(message.text.data(), length, record.text);
    record.text[length] = '\0';
    // The writer reports its failures on the console; the report goes on.
    (void)writeToolsNetmail(record, int{node.useAka} - 1, node.node, node.capability,
                            node.outStatus);
  }
}

}  // namespace

void notifyCommand(int argc, char** argv, const ToolsSystem&) {
  Run& r = run();
  // Without /N or /A nothing is sent, and the program ends with errorlevel 0.
  const bool nodeReports = (r.switches & switchBit('N')) != 0;
  const bool areaReports = (r.switches & switchBit('A')) != 0;
  if (!nodeReports && !areaReports) {
    logWrite(kNothingToDoText, kLogAlways);
    endProgram(0);
  }
  // The arguments from argv[2] on are node masks joined by blanks, or "*" when there are none;
  // std::max keeps the range empty when argc is below 2.
  std::vector<std::string_view> masks(argv + 2, argv + std::max(argc, 2));
  std::string list = masks.empty() ? std::string("*") : std::string(masks[0]);
  for (size_t i = 1; i < masks.size(); ++i) list = list + " " + std::string(masks[i]);
  // A bad mask ends the command even when no node reaches it.
  switch (checkNodeList(list)) {
    case NodeListMatch::kBadEntry:
      logWriteAndEnd(kBadNodeCommandLineText, kLogAlways, 4);
    case NodeListMatch::kAsteriskNotLast:
      logWriteAndEnd(kAsteriskNotLastText, kLogAlways, 4);
    default:
      break;
  }

  // A failed allocation ends the program with errorlevel 2.
  std::unique_ptr<MessageRecord> message;
  try {
    message = std::make_unique<MessageRecord>();
  } catch (const std::bad_alloc&) {
    logWriteAndEnd(kNotEnoughMemoryText, kLogAlways, 2);
  }
  MessageRecord& record = *message;
  const std::string_view sysOp = fieldText(r.config.sysOpName);
  setFieldText(record.fromUserName, sysOp.empty() ? std::string_view("Norva") : sysOp);

  const std::vector<NotifyArea> areas = loadNotifyAreas(r.config);
  const std::vector<NodeRecord> nodes = loadNodes(r.config);

  // A node is chosen when the mask list matches it. A match that matchNodeList reports as a
  // wildcard match also needs kNodeNotify, while any other match is enough on its own.
  auto chosen = [&](const NodeRecord& node) {
    bool wildcard = false;
    const bool match = matchNodeList(node.node, list, kBadNodeCommandLineText, false, &wildcard);
    return match && ((node.options & kNodeNotify) != 0 || !wildcard);
  };
  // All node status reports are sent before any area status report, and each pass walks the nodes
  // in node file order.
  if (nodeReports) {
    for (const NodeRecord& node : nodes) {
      releaseTimeSlice(false);
      if (!chosen(node)) continue;
      sendReport(record, node, nodeStatusReport(node, areas, r.config));
      logWrite(format("Sending node status message to node %s", formatAddress(node.node).c_str()),
               kLogAlways);
    }
  }
  if (areaReports) {
    for (const NodeRecord& node : nodes) {
      releaseTimeSlice(false);
      if (!chosen(node)) continue;
      sendReport(record, node, areaStatusReport(node, areas, r.config));
      logWrite(format("Sending area status message to node %s", formatAddress(node.node).c_str()),
               kLogAlways);
    }
  }
}

}  // namespace norva
