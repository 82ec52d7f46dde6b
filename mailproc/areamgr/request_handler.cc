/*
 * Answers one AreaMgr netmail request. processAreaMgrRequest loads the area and node files through
 * the session's commit, checks the packet origin, the sender and its password, and then reads the
 * request. It applies the resulting area and node changes, creates the areas to be forwarded to
 * uplinks and stages the changed files. After that it runs rescans, sends the status report,
 * writes the robot's netmails, and sends the listings asked for and, for BLIST, a BCL file. All
 * answers share one failure counter, which decides the return value through finished.
 */
#include "mailproc/areamgr/request_handler.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/fatal_states.h"
#include "common/kludges.h"
#include "common/log.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/system_file_image.h"
#include "mailproc/areamgr/answer_writer.h"
#include "mailproc/areamgr/bcl_services.h"
#include "mailproc/areamgr/area_rescan.h"
#include "mailproc/areamgr/listings.h"
#include "mailproc/areamgr/request_processing.h"
#include "mailproc/areamgr/request_reader.h"
#include "mailproc/areamgr/rescan_writer.h"
#include "mailproc/areamgr/robot_files.h"
#include "mailproc/areamgr/uplink_area_list.h"
#include "mailproc/areamgr/uplink_forwarding.h"
#include "mailproc/session/mail_session.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {
namespace {

// The kludge begins with the 0x01 byte that marks kludge lines in the message text.
constexpr std::string_view kMsgIdKludge = "\x01MSGID: ";

// The value of the request's MSGID kludge, up to its CR.
std::string msgIdOf(std::string_view text) {
  // Example: text holding "\x01MSGID: 2:5/7 1a2b\r" gives "2:5/7 1a2b". Without a CR the value
  // runs to the end of the text, and either way it is cut to kMaxReplyMsgIdLength; no kludge gives
  // an empty string.
  const size_t at = text.find(kMsgIdKludge);
  if (at == std::string_view::npos) return {};
  std::string_view value = text.substr(at + kMsgIdKludge.size());
  value = value.substr(0, std::min(value.find('\r'), kMaxReplyMsgIdLength));
  return std::string(value);
}

// Returns the index of the first record with exactly this address, or -1; a later duplicate is
// never found.
int findNodeIndex(const std::vector<NodeRecord>& nodes, const NodeAddress& address) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].node == address) return static_cast<int>(i);
  }
  return -1;
}

// A text file of the system directory, at most kMaxAreaMgrTextBytes, empty
// when it does not exist.
std::string systemText(std::string_view name) {
  const std::optional<std::string> path =
      platform::findExisting(run().systemDir + std::string(name));
  std::string text;
  if (!path || !platform::readWholeFile(*path, text)) return {};
  // The text ends at the first NUL or at kMaxAreaMgrTextBytes, whichever comes first; a missing or
  // unreadable file gives empty text.
  text = text.substr(0, std::min(text.find('\0'), kMaxAreaMgrTextBytes));
  return text;
}

// One answer that the request gets instead of being processed (a failure
// is counted in the context).
void sendErrorReport(const NodeRecord& to, const AreaMgrAnswerContext& context, std::string text) {
  // The system text is appended to the given text before it becomes a single page under the error
  // report subject.
  text += systemText(kAreaMgrTextFile);
  const AnswerPage page{std::string(kErrorReportSubject), std::move(text)};
  (void)sendAreaMgrPages(std::span<const AnswerPage>(&page, 1), to, context);
}

// A netmail of the robot's own (the request to an uplink, the notice to
// the SysOp), written with the answers. false when it could not be written
// (logged).
bool storeRobotNetmail(const RobotNetmail& mail) {
  // A negative result from writeSystemNetmail is a failure; the line then goes to both the AreaMgr
  // log and the main log.
  if (writeSystemNetmail(mail.view(), kStoredTemporary) >= 0) return true;
  const std::string line = format("AreaMgr: Can't write \"%s\" to %s", mail.subject.c_str(),
                                  formatAddress(mail.destination).c_str());
  logAreaMgr(line);
  logWrite(line, kLogAlways);
  return false;
}

// The names (without extension) of the files in the JAM directory of the
// area defaults: a new base must not take one.
std::vector<std::string> jamDirectoryNames(const AreaRecord& defaults) {
  std::vector<std::string> names;
  // A msgBasePath without a trailing slash names a base, so its directory is taken; with a slash,
  // it already is the directory.
  std::string dir = platform::hostPath(fieldText(defaults.msgBasePath));
  if (dir.empty()) return names;
  if (dir.back() != '/') dir = std::string(platform::directoryOf(dir));
  for (const platform::DirEntry& entry : platform::findFiles(dir, "*")) {
    // Each name keeps the directory and loses only its last extension; a name without a dot is
    // kept whole, and several files of one base give the same name repeatedly.
    const size_t dot = entry.name.rfind('.');
    names.push_back(dir + entry.name.substr(0, dot));
  }
  return names;
}

AreaRecord loadAreaDefaults() {
  const Run& r = run();
  // A missing, unreadable or empty defaults file gives defaultAreaDefaults, and only the
  // unreadable case is logged; otherwise the first record is used.
  if (!systemFileExists(kAreaDefaultsFile, r.systemDir)) return defaultAreaDefaults();
  const auto image = readSystemFileImage(kAreaDefaultsFile, r.systemDir, r.config.maxExports);
  if (!image.ok()) {
    logAreaMgr(image.error().text());
    return defaultAreaDefaults();
  }
  if (image->count() == 0) return defaultAreaDefaults();
  return areaRecordsOf(*image).front();
}

// The areas the uplinks that share a group with the node offer in their
// BCL files.
std::vector<UplinkOffer> uplinkOffers(const NodeRecord& node, const Config& config) {
  std::vector<UplinkOffer> offers;
  for (int i = 0; i < static_cast<int>(std::size(config.uplinks)); ++i) {
    const UplinkRecord& uplink = config.uplinks[i];
    // Three kinds of uplink are skipped: one whose address has zone 0, one whose list is not of
    // BCL type, and one that shares no group bit with the node (tested here without kGroupMask).
    if (uplink.address.zone == 0 || uplink.fileType != kUplinkFileBcl ||
        (uplink.groups & node.groups) == 0) {
      continue;
    }
    UplinkBcl list;
    // A list that cannot be opened is left out; open has already logged it.
    if (!list.open(run().systemDir, uplink)) continue;
    UplinkOffer offer{i, {}};
    std::string tag;
    std::string description;
    // Reading stops at kMaxUplinkListAreas entries, at the end of the file or at the first damaged
    // entry; entries read before a damaged one are kept.
    while (offer.areas.size() < kMaxUplinkListAreas && list.next(tag, description)) {
      offer.areas.push_back({tag, description});
    }
    // An offer is added even when it has no entries.
    offers.push_back(std::move(offer));
  }
  return offers;
}

// The new areas for the forwarded tags, put into the area records and the
// image in tag order; the netmails to the uplinks and the SysOp.
void createForwardedAreas(const AreaMgrProcessResult& result, const NodeRecord& node,
                          std::vector<AreaRecord>& areas, SystemFileImage& image,
                          std::vector<RobotNetmail>& mail) {
  const Config& config = run().config;
  // The defaults and the names already taken in the JAM directory are read once for all forwards
  // of this request.
  const AreaRecord defaults = loadAreaDefaults();
  std::vector<std::string> existing = jamDirectoryNames(defaults);
  const bool longNames = (config.genOptions & kGenLongFileNames) != 0;
  for (const UplinkForward& forward : result.forwards) {
    const UplinkRecord& uplink = config.uplinks[forward.uplink];
    std::vector<std::string> tags;
    for (const UplinkForward::Area& area : forward.areas) {
      // Once NORVA.AR is full, each further tag is logged and skipped, while tags already made
      // still get their netmails.
      if (areas.size() >= static_cast<size_t>(kMaxAreaRecords)) {
        logAreaMgr(format("AreaMgr: NORVA.AR holds %zu areas, area %s not created", areas.size(),
                          area.tag.c_str()));
        continue;
      }
      ForwardedArea made = makeForwardedArea(defaults, area.tag, area.description, uplink, node,
                                             areas, existing, longNames);
      for (const std::string& line : made.log) logAreaMgr(line);
      // The record goes into the vector and the image at the same tag-ordered position, so their
      // indices stay aligned for later stores.
      const size_t at = forwardedAreaPosition(areas, area.tag);
      areas.insert(areas.begin() + static_cast<std::ptrdiff_t>(at), made.record);
      insertAreaRecord(image, at, made.record);
      const std::string_view base = fieldText(made.record.msgBasePath);
      // The new base joins the taken names, so a later area made in this request cannot get the
      // same name.
      if (!base.empty()) existing.push_back(platform::hostPath(base));
      tags.push_back(area.tag);
    }
    // No netmail goes to an uplink for which no area was made.
    if (tags.empty()) continue;
    // Each uplink gets two netmails: the request to the uplink and a notice naming the requesting
    // node.
    mail.push_back(uplinkRequestNetmail(config, uplink, tags));
    mail.push_back(uplinkRequestNotice(config, uplink, node.node, tags));
  }
}

// The rescans the request asked for; the report lines for the status
// report (each also logged by the rescan). A rescan that could not write
// its packet is counted in failures.
std::string runRescans(MailSession& session, const AreaMgrRequest& request,
                       const AreaMgrProcessResult& result, const NodeRecord& node,
                       const std::vector<AreaRecord>& areas, int& failures) {
  const Config& config = run().config;
  std::string report;
  // A node without the AllowRescan option gets one refusal line and no rescan at all.
  if ((node.options & kNodeAllowRescan) == 0) {
    const std::string line = format(kRescanRefusedFormat, formatAddress(node.node).c_str());
    logAreaMgr(line);
    return line + "\r";
  }
  int32_t commandCount = kRescanCountNone;
  // The last Rescan command that carries a number sets the count used for entries without their
  // own count.
  for (const AreaMgrCommand& command : request.commands) {
    if (command.kind == AreaMgrCommandKind::kRescan && command.number != kRescanCountNone) {
      commandCount = command.number;
    }
  }
  // One message record is allocated once and cleared before each area's rescan.
  auto message = std::make_unique<MessageRecord>();
  const RescanReply reply = [&report](std::string_view line) { report += line; };
  // Only areas just added or named for a rescan are considered; a count of 0 from rescanCountFor
  // skips the area.
  for (const AreaRequestEntry& entry : result.entries) {
    if (entry.status != AreaRequestStatus::kAdded &&
        entry.status != AreaRequestStatus::kRescanRequested) {
      continue;
    }
    const uint32_t count = rescanCountFor(entry.rescanCount, commandCount, config.defaultRescan);
    if (count == 0) continue;
    const auto area = std::find_if(areas.begin(), areas.end(), [&](const AreaRecord& a) {
      return fieldText(a.areaName) == entry.tag;
    });
    // An area not found by exact tag is written with kOriginAkaNone as its origin.
    PacketRescanWriter writer(session.outbound, session.tables,
                              area != areas.end() ? area->originAka : kOriginAkaNone);
    clearMessage(*message);
    (void)rescanArea(session, entry.tag, count, node, *message, writer, reply);
    // The rescan's own result is ignored; only a packet write failure is counted.
    if (writer.failed()) ++failures;
  }
  return report;
}

}  // namespace

bool requestFromPacketOrigin(const NodeAddress& messageOrigin, const NodeAddress& packetOrigin) {
  // A non-point address must match the packet origin exactly. A point also passes when
  // toFakenetForm succeeds (non-negative result) and its fakenet form equals the packet origin.
  if (messageOrigin == packetOrigin) return true;
  NodeAddress fakenet = messageOrigin;
  return messageOrigin.point != 0 && toFakenetForm(fakenet) >= 0 && fakenet == packetOrigin;
}

std::string maskedRequestSubject(std::string_view subject) {
  const size_t blank = subject.find(' ');
  // Example: "word -L" gives kPasswordMask followed by " -L". A subject with no blank becomes the
  // mask alone, and an empty subject or one starting with a blank is returned unchanged.
  if (blank == 0 || subject.empty()) return std::string(subject);
  std::string masked(kPasswordMask);
  if (blank != std::string_view::npos) masked += subject.substr(blank);
  return masked;
}

int processAreaMgrRequest(MailSession& session, const MessageRecord& request,
                          const AreaMgrRequestSource& source) {
  const Run& r = run();
  const Config& config = r.config;
  removeStaleRobotFiles(session.commit);
  platform::Expected<SystemFileImage> areaFile = loadRobotFile(session.commit, kAreaFile);
  if (!areaFile.ok()) {
    logAreaMgr(kCantOpenAreaFileText);
    logAreaMgr(areaFile.error().text());
    // Without both files, nothing is answered and -1 is returned without counting a failure or
    // setting a fatal error.
    return -1;
  }
  platform::Expected<SystemFileImage> nodeFile = loadRobotFile(session.commit, kNodeFile);
  if (!nodeFile.ok()) {
    logAreaMgr(nodeFile.error().text());
    return -1;
  }
  SystemFileImage& areaImage = *areaFile;
  SystemFileImage& nodeImage = *nodeFile;
  // The request is copied: the answers are built in the run's message buffer.
  const std::string subject(fieldText(request.subject));
  const std::string text(fieldText(request.text));
  const NodeAddress origin = request.origin;
  const std::string msgId = msgIdOf(text);
  int failures = 0;
  // The requester field starts as null and is set only for an accepted remote maintenance request;
  // every answer sent through this context adds its failures to the counter.
  AreaMgrAnswerContext answer{request.destination, msgId, nullptr, kStoredTemporary, &failures};
  const std::string from = formatAddress(origin);
  // A request that was not answered in full is not used up: what it began
  // is taken back by the caller, and the next run answers it.
  auto finished = [&]() {
    if (failures == 0) return 0;
    logWrite(format(kRequestNotAnsweredFormat, from.c_str()), kLogAlways);
    setFatalError(kFatalFileValidate);
    return -1;
  };

  // The origin check runs only when the request came in a packet; a forged request is logged and
  // used up without an answer, returning 0.
  if (source.packetOrigin != nullptr && !requestFromPacketOrigin(origin, *source.packetOrigin)) {
    logAreaMgr(
        format(kForgedRequestFormat, from.c_str(), formatAddress(*source.packetOrigin).c_str()));
    return 0;
  }
  const std::vector<NodeRecord> nodes = nodeRecordsOf(nodeImage);
  const int requesterIndex = findNodeIndex(nodes, origin);
  if (requesterIndex < 0) {
    logAreaMgr(format(kUnauthorizedRequestFormat, from.c_str()));
    // An unknown sender gets an error report addressed to a record that holds only its address.
    NodeRecord stranger{};
    stranger.node = origin;
    sendErrorReport(stranger, answer,
                    format(kUnauthorizedAnswerFormat, from.c_str(),
                           std::string(fieldText(config.sysOpName)).c_str()));
    return finished();
  }
  const NodeRecord& requester = nodes[static_cast<size_t>(requesterIndex)];
  // The wrong-password answer shows the subject with its first word masked, followed by the help
  // hint.
  if (!areaMgrPasswordMatches(subject, requester)) {
    logAreaMgr(format(kBadRequestFormat, from.c_str()));
    sendErrorReport(requester, answer,
                    format(kWrongPasswordAnswerFormat, maskedRequestSubject(subject).c_str()) +
                        std::string(kHelpHint));
    return finished();
  }

  std::vector<AreaRecord> areas = areaRecordsOf(areaImage);
  std::vector<std::string_view> tags;
  tags.reserve(areas.size());
  for (const AreaRecord& area : areas) tags.push_back(fieldText(area.areaName));
  const AreaMgrRequest read = readAreaMgrRequest(subject, text, {config.mgrOptions, tags});

  int nodeIndex = requesterIndex;
  // A From line moves the request to another node. It is refused when the address is invalid, when
  // the sender lacks the RemoteMaint option, or when the named node is not in the node file; the
  // refusal is logged and sent to the sender.
  if (read.from.present) {
    std::string refusal;
    int named = -1;
    if (!read.from.valid) {
      refusal = kBadFromNodeText;
    } else if ((requester.options & kNodeRemoteMaint) == 0) {
      refusal = format(kIllegalRemoteMaintenanceFormat, from.c_str());
    } else if ((named = findNodeIndex(nodes, read.from.address)) < 0) {
      refusal = format(kNotInNodeManagerFormat, formatAddress(read.from.address).c_str());
    }
    if (!refusal.empty()) {
      logAreaMgr(refusal);
      sendErrorReport(requester, answer, refusal + "\r");
      return finished();
    }
    logAreaMgr(format(kAcceptedRequestFormat, from.c_str()));
    logAreaMgr(format(kRemoteMaintenanceFormat, formatAddress(read.from.address).c_str()));
    // From here on, the named node is the one processed and answered, and answer.requester points
    // to the sender.
    nodeIndex = named;
    answer.requester = &requester;
  } else {
    logAreaMgr(format(kAcceptedRequestFormat, from.c_str()));
  }
  const NodeRecord& node = nodes[static_cast<size_t>(nodeIndex)];

  // The finder lambda captures node, so uplink lookups use the node being processed, which is not
  // always the sender.
  UplinkAreaFinder finder(config, r.systemDir, fileAreaListLoader());
  AreaMgrProcessContext context{
      &config, config.maxExports,
      [&](std::string_view tag, std::vector<std::string>& log) { return finder(tag, node, log); }};
  const AreaMgrProcessResult result = processAreaMgrEntries(read, node, areas, context);
  for (const std::string& line : result.log) logAreaMgr(line);
  // Changes carry indices into the area list as loaded, so they must be applied before
  // createForwardedAreas inserts records and shifts positions.
  for (const AreaRecordChange& change : result.changes) {
    areas[change.index] = change.record;
    storeAreaRecord(areaImage, change.index, change.record);
  }
  std::vector<RobotNetmail> forwardMail;
  createForwardedAreas(result, node, areas, areaImage, forwardMail);
  // forwardMail gets entries exactly when forwarded areas were created, so a non-empty forwardMail
  // also means NORVA.AR changed.
  const bool areasChanged = !result.changes.empty() || !forwardMail.empty();
  const NodeRecord& settled = result.settings.node;
  if (result.settings.nodeChanged) storeNodeRecord(nodeImage, nodeIndex, settled);

  // The new files first: when one cannot be written nothing is answered.
  if ((areasChanged && !stageRobotFile(session.commit, areaImage)) ||
      (result.settings.nodeChanged && !stageRobotFile(session.commit, nodeImage))) {
    // On a staging failure, the fatal error is set and -1 returned before any rescan, report or
    // listing.
    setFatalError(kFatalFileValidate);
    return -1;
  }

  // Rescans use settled, the node record after this request's settings.
  const std::string rescans =
      read.rescanAsked ? runRescans(session, read, result, settled, areas, failures) : "";
  const std::string areaMgrText = systemText(kAreaMgrTextFile);
  StatusReport report = buildStatusReport(
      result, config,
      {request.destination, answer.requester != nullptr ? &requester.node : nullptr, areaMgrText});
  for (const std::string& line : report.log) logAreaMgr(line);
  // The rescan report lines are appended to the last page of the status report.
  report.pages.back().text += rescans;
  (void)sendAreaMgrPages(report.pages, settled, answer);
  // The robot's netmails are written after the status report, and each one that fails adds to
  // failures.
  for (const RobotNetmail& mail : forwardMail) {
    if (!storeRobotNetmail(mail)) ++failures;
  }

  // A listing is sent when the answer switch names its letter or when any command of that kind is
  // present; with letter 0 (BLIST), only the command counts, and the BCL file is written from the
  // address the request was sent to.
  auto asked = [&](AreaMgrCommandKind kind, char letter) {
    if (letter != 0 && read.switches.answer == letter) return true;
    return std::any_of(read.commands.begin(), read.commands.end(),
                       [kind](const AreaMgrCommand& c) { return c.kind == kind; });
  };
  if (asked(AreaMgrCommandKind::kHelp, 'H')) (void)sendHelp(settled, answer);
  if (asked(AreaMgrCommandKind::kList, 'L')) {
    std::vector<UplinkOffer> offers;
    // Uplink offers are read only when the uplink list is enabled; otherwise LIST goes out with no
    // offers.
    if ((config.mgrOptions & kMgrUplinkAreasList) != 0) offers = uplinkOffers(settled, config);
    (void)sendAreaList(settled, config, areas, offers, answer);
  }
  if (asked(AreaMgrCommandKind::kQuery, 'Q')) (void)sendConnectedList(settled, areas, answer);
  if (asked(AreaMgrCommandKind::kUnlinked, 'U')) (void)sendUnlinkedList(settled, areas, answer);
  // The list of areas as a BCL file in the node's next bundle (a failure is
  // logged there).
  if (asked(AreaMgrCommandKind::kBlist, 0)) {
    (void)writeBcl(session, request.destination, settled.node, settled, areas);
  }
  return finished();
}

}  // namespace norva
