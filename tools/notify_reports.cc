/*
 * Builds the texts of Notify's two reports for one node. Each report formats a header from the
 * node's settings and hands one line per listed area to ReportPager. The pager appends lines to
 * the current message, opens a continued message when the line budget runs out and puts a group
 * header before each change of group. finish() then yields the messages in order. The areas must
 * arrive already ordered by group, or the same group header would appear more than once.
 */
#include "tools/notify_reports.h"

#include <bit>

#include "common/log.h"

namespace norva {
namespace {

// This is the pager's line budget per message; addArea shows how it splits a report.
constexpr int kLinesPerMessage = 128;

const char* yesNo(bool value) { return value ? "Yes" : "No"; }

// Maps the node's outbound status to its report word; any value outside the six known ones reads
// "Unknown".
const char* mailArchiveText(uint8_t outStatus) {
  switch (outStatus) {
    case kOutStatusNone:
      return "None";
    case kOutStatusHold:
      return "Hold";
    case kOutStatusCrash:
      return "Crash";
    case kOutStatusHoldDirect:
      return "Hold/Direct";
    case kOutStatusCrashDirect:
      return "Crash/Direct";
    case kOutStatusDirect:
      return "Direct";
    default:
      return "Unknown";
  }
}

// The node's entry among the area's links, or nullptr.
const ExportLink* linkOf(const NotifyArea& area, const NodeAddress& node) {
  // When the node's address appears more than once among the links, the first one wins.
  for (const ExportLink& link : area.links) {
    if (link.address == node) return &link;
  }
  return nullptr;
}

// A report's messages with the continuation rule and the group headers.
class ReportPager {
 public:
  // The first message takes the plain subject and starts with the report's header.
  ReportPager(std::string subject, std::string head, const Config& config)
      : subject_(std::move(subject)), config_(config) {
    current_.subject = subject_;
    current_.text = std::move(head);
  }
  // counter_ counts down once per area, and a new message starts when it is already 0. Traced: the
  // first message takes areas 1 to 128, with area 128 taking the counter from 1 to 0. Area 129
  // opens the second message and resets the counter to 128 without a decrement, so that message
  // holds areas 129 to 257. Resetting lastGroup_ repeats the current group's header at the top of
  // the continued message.
  void addArea(const NotifyArea& area, const std::string& line) {
    if (counter_ == 0) {
      current_.text += "\r*** Listing is continued in the next message ***\r";
      messages_.push_back(std::move(current_));
      current_ = {subject_ + " (continued)",
                  "*** Following list is a continuation of the previous message ***\r"};
      counter_ = kLinesPerMessage;
      lastGroup_ = 0;
    } else {
      --counter_;
    }
    if (area.group != lastGroup_) {
      lastGroup_ = area.group;
      // n is the 1-based position of the highest set bit, so group 0x1 gives n 1 and 'A', and 0x4
      // gives n 3 and 'C'. With several bits set, the highest one names the header. A configured
      // description for that letter replaces "Group X".
      const int n = 32 - std::countl_zero(area.group);
      const std::string_view descr =
          n >= 1 && n <= 26 ? fieldText(config_.groupDescr[n - 1]) : std::string_view{};
      current_.text += descr.empty() ? format("\rGroup %c\r\r", 'A' + n - 1)
                                     : "\r" + std::string(descr) + "\r\r";
    }
    current_.text += line;
  }
  // The last message is added even when no area line went into it, so a report always has at least
  // one message; the pager is left empty afterwards.
  std::vector<ReportMessage> finish() {
    messages_.push_back(std::move(current_));
    return std::move(messages_);
  }

 private:
  std::string subject_;
  // The Config is held by reference, so it must outlive the pager.
  const Config& config_;
  ReportMessage current_;
  std::vector<ReportMessage> messages_;
  int counter_ = kLinesPerMessage;
  uint32_t lastGroup_ = 0;
};

}  // namespace

// Archivers 0 to 7 come from arc16 and 8 to 10 from arc16Ext; kArcNone reads "None" and any other
// value reads "UNKNOWN". Only the program word before the first blank loses its directory, so
// "C:\UTIL\PKZIP.EXE -a" becomes "PKZIP.EXE -a", while a slash in the arguments stays.
std::string compressionProgramText(const NodeRecord& node, const Config& config) {
  std::string command;
  if (node.archiver <= 7) {
    command = std::string(fieldText(config.arc16[node.archiver].command));
  } else if (node.archiver <= 10) {
    command = std::string(fieldText(config.arc16Ext[node.archiver - 8].command));
  } else if (node.archiver == kArcNone) {
    return "None";
  } else {
    return "UNKNOWN";
  }
  // Stored commands may carry DOS or host directories.
  const size_t blank = command.find(' ');
  const size_t searchEnd = blank == std::string::npos ? command.size() : blank;
  // When searchEnd is 0 (an empty command or a leading blank), the search finds nothing, so
  // nothing is erased.
  const size_t slash = command.find_last_of("\\/", searchEnd == 0 ? 0 : searchEnd - 1);
  if (slash != std::string::npos && slash < searchEnd) command.erase(0, slash + 1);
  return command;
}

// Only areas that share a group bit with the node and carry an unlocked link to it are listed; a
// node with zone 0 gets the header alone. An out-of-range origin AKA index shows "None", and
// read-only outranks write-only when both flags are set.
std::vector<ReportMessage> nodeStatusReport(const NodeRecord& node,
                                            const std::vector<NotifyArea>& areas,
                                            const Config& config) {
  const std::string head = format(
      "Following are the options that are set for your system (%s)\r"
      "and a list of areas that your system is connected to.\r"
      "Please let the SysOp know, if some of these settings are not correct.\r\r"
      "Capability           %s\rNode status          %s\rAllow rescan         %s\r"
      "Remote maintenance   %s\rCompression program  %s\rMail archive status  %s\r"
      "Tiny SEEN-BYs        %s\rReformat date        %s\r\r"
      "Area name                                          AKA at this system      Mode\r"
      "-------------------------------------------------- ----------------------- ----\r",
      formatAddress(node.node).c_str(), node.capability != 0 ? "Type 2+" : "Stone Age",
      (node.options & kNodeActive) ? "Active" : "Passive", yesNo(node.options & kNodeAllowRescan),
      yesNo(node.options & kNodeRemoteMaint), compressionProgramText(node, config).c_str(),
      mailArchiveText(node.outStatus), yesNo(node.options & kNodeTinySeenBys),
      yesNo(node.options & kNodeReformatDate));
  ReportPager pager("Norva node status report", head, config);
  if (node.node.zone != 0) {
    for (const NotifyArea& area : areas) {
      if ((node.groups & area.group) == 0) continue;
      const ExportLink* link = linkOf(area, node.node);
      if (link == nullptr || (link->flags & kExportLocked)) continue;
      const std::string aka = area.originAka < kAkaCount
                                  ? formatAddress(config.akaList[area.originAka].address)
                                  : std::string("None");
      const char* mode = (link->flags & kExportReadOnly)    ? "R/O"
                         : (link->flags & kExportWriteOnly) ? "W/O"
                                                            : "R/W";
      pager.addArea(area, format("%-50s %-24s%s\r", area.tag.c_str(), aka.c_str(), mode));
    }
  }
  return pager.finish();
}

// Lists every area in the node's groups, linked or not. An unlinked area gets a blank mark, a
// locked link hides the area, and R outranks W. A tag of up to 24 characters is padded, so the
// comment starts after the mark, a blank, 24 columns and two blanks. A longer tag takes its own
// line, and the comment follows on the next line, indented.
std::vector<ReportMessage> areaStatusReport(const NodeRecord& node,
                                            const std::vector<NotifyArea>& areas,
                                            const Config& config) {
  const std::string head = format(
      "Following is a list of echomail areas available to you at this system.\r\r"
      "* indicates that you (%s) are active for this area.\r"
      "R indicates that you are read-only for this area.\r"
      "W indicates that you are write-only for this area.\r",
      formatAddress(node.node).c_str());
  ReportPager pager("Norva area status report", head, config);
  for (const NotifyArea& area : areas) {
    if ((node.groups & area.group) == 0) continue;
    const ExportLink* link = linkOf(area, node.node);
    if (link != nullptr && (link->flags & kExportLocked)) continue;
    const char mark = link == nullptr                    ? ' '
                      : (link->flags & kExportReadOnly)  ? 'R'
                      : (link->flags & kExportWriteOnly) ? 'W'
                                                         : '*';
    const std::string line =
        area.tag.size() > 24
            ? format("%c %s\r                            %s\r", mark, area.tag.c_str(),
                     area.comment.c_str())
            : format("%c %-24s  %s\r", mark, area.tag.c_str(), area.comment.c_str());
    pager.addArea(area, line);
  }
  return pager.finish();
}

}  // namespace norva
