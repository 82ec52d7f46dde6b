/*
 * Works out, without writing anything, what one parsed AreaMgr request does to the area records
 * and to the requesting node's record, and turns that outcome into a paged status report.
 * processAreaMgrEntries expands %+ALL and %-ALL into per-area entries, applies each entry to a
 * copy of its area record, counts the node's connected areas, and hands connect requests for tags
 * not in the area file to an uplink finder callback. Setting commands are applied last, to a copy
 * of the node record. The result carries changed area records by index, per-uplink forwards,
 * settings and log lines, and buildStatusReport renders that result. UplinkAreaFinder keeps each
 * uplink area list it loads, keyed by path, so one finder serves many tags while reading each file
 * once.
 */
#include "mailproc/areamgr/request_processing.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "common/le.h"
#include "common/log.h"
#include "mailproc/areamgr/uplink_area_list.h"
#include "mailproc/bundles/archive_detect.h"
#include "platform/ascii_case.h"

namespace norva {

namespace {

// Uplinks whose originAka is above this are logged as bad and skipped by the uplink finder.
constexpr uint8_t kMaxOriginAka = 31;

// Both sets are masked with kGroupMask, so bits outside it never count; e.g. groups 0b101 and node
// groups 0b100 share group C, while an empty set shares nothing.
bool sharesGroup(uint32_t groups, const NodeRecord& node) {
  return (groups & node.groups & kGroupMask) != 0;
}

// The lowest group letter of the area's set as 0..25; an empty set is group A.
int lowestGroup(const AreaRecord& area) {
  const uint32_t set = area.group & kGroupMask;
  // countr_zero gives the index of the lowest set bit (set 0b1100 yields 2, group C); the zero
  // check is needed because countr_zero(0) would be 32.
  return set == 0 ? 0 : std::countr_zero(set);
}

// An area the robot may change: active, not local and flagged kAreaAreaFix.
bool openForRobot(const AreaRecord& area) {
  return (area.options & kAreaActive) != 0 && (area.options & kAreaLocal) == 0 &&
         (area.options & kAreaAreaFix) != 0;
}

// Unlike openForRobot this ignores kAreaAreaFix, so connected counts include areas the robot
// itself cannot change.
bool carriesLinks(const AreaRecord& area) {
  return (area.options & kAreaActive) != 0 && (area.options & kAreaLocal) == 0;
}

// +ALL and -ALL: an entry for every area the node may (dis)connect. An entry
// of the same tag takes the new request; new tags go in while the list has
// room. The list stays sorted by tag, ASCII case ignored.
void addAllEntries(std::vector<AreaRequestEntry>& entries, std::span<const AreaRecord> areas,
                   const NodeRecord& node, const AreaMgrCommand& command,
                   std::vector<std::string>& log) {
  // An index of the existing entries by exact tag, sorted so lower_bound can search it; it views
  // the entries' strings, which is why new entries wait in added until the loop ends, since
  // pushing into entries could reallocate and leave these views dangling.
  std::vector<std::pair<std::string_view, size_t>> byTag;
  byTag.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) byTag.emplace_back(entries[i].tag, i);
  std::sort(byTag.begin(), byTag.end());

  std::vector<AreaRequestEntry> added;
  uint32_t dropped = 0;
  for (const AreaRecord& area : areas) {
    // Only areas the robot may change and that share a group with the node take part.
    if (!openForRobot(area) || !sharesGroup(area.group, node)) continue;
    AreaRequestEntry entry;
    entry.tag = std::string(fieldText(area.areaName));
    if (command.kind == AreaMgrCommandKind::kConnectAll) {
      entry.kind = AreaRequestKind::kConnect;
      entry.rescan = command.rescan;
      // Without a rescan the count is kRescanCountNone, so rescanCountFor later falls back to the
      // command or the default.
      entry.rescanCount = command.rescan ? command.number : kRescanCountNone;
    } else {
      entry.kind = AreaRequestKind::kDisconnect;
    }
    // The match is exact and case-sensitive, so a tag that differs only in case is treated as a
    // new tag.
    auto it = std::lower_bound(byTag.begin(), byTag.end(),
                               std::pair<std::string_view, size_t>(entry.tag, 0));
    if (it != byTag.end() && it->first == entry.tag) {
      // The request changes; the tag stays (byTag views it).
      AreaRequestEntry& existing = entries[it->second];
      existing.kind = entry.kind;
      existing.rescan = entry.rescan;
      existing.rescanCount = entry.rescanCount;
      continue;
    }
    // Existing tags are still updated when the list is full; only new tags beyond kMaxAreaRequests
    // are counted as dropped and reported once in the log.
    if (entries.size() + added.size() >= kMaxAreaRequests) {
      ++dropped;
      continue;
    }
    added.push_back(std::move(entry));
  }
  if (dropped != 0) {
    log.push_back(format("AreaMgr: request list full, %u area(s) of %s left out", dropped,
                         command.kind == AreaMgrCommandKind::kConnectAll ? "%+ALL" : "%-ALL"));
  }
  if (added.empty()) return;
  for (AreaRequestEntry& entry : added) entries.push_back(std::move(entry));
  // Sorted ignoring ASCII case; stable_sort keeps tags that are equal apart from case in their
  // existing order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const AreaRequestEntry& a, const AreaRequestEntry& b) {
                     return platform::compareIgnoringAsciiCase(a.tag, b.tag) < 0;
                   });
}

// One entry against its area; returns true when the record changed.
bool processEntry(AreaRequestEntry& entry, AreaRecord& area, const NodeRecord& node, int maxExports,
                  std::vector<std::string>& log) {
  // Rescan-only entries never change the record; their status is set by the caller after the
  // connection check.
  if (entry.kind == AreaRequestKind::kRescanOnly) return false;
  if (!openForRobot(area)) {
    // An area with the robot flag that is inactive or local reads as not found, one without the
    // flag as not allowed.
    entry.status = (area.options & kAreaAreaFix) != 0 ? AreaRequestStatus::kNotFound
                                                      : AreaRequestStatus::kNotAllowed;
    return false;
  }
  const bool inGroups = sharesGroup(area.group, node);
  const int link = findExportLink(area, node.node);
  if (entry.kind == AreaRequestKind::kDisconnect) {
    // Without a link, an area outside the node's groups reads as not found rather than not active.
    if (link < 0) {
      entry.status = inGroups ? AreaRequestStatus::kNotActive : AreaRequestStatus::kNotFound;
      return false;
    }
    // A node cannot drop a read-only or write-only link itself.
    if ((area.exports[link].flags & (kExportReadOnly | kExportWriteOnly)) != 0) {
      entry.status = AreaRequestStatus::kNotAllowed;
      return false;
    }
    const bool removed = removeExportLink(area, node.node);
    // The status is removed even when removeExportLink reports no change, but only a real removal
    // returns true.
    entry.status = AreaRequestStatus::kRemoved;
    return removed;
  }
  if (link >= 0) {
    entry.status = AreaRequestStatus::kAlreadyActive;
    return false;
  }
  // An area outside the node's groups looks to the node as if it did not exist.
  if (!inGroups) {
    entry.status = AreaRequestStatus::kNotFound;
    return false;
  }
  // A full list is checked before inserting; a failed insert is reported with the same status.
  if (exportCount(area) >= maxExports) {
    entry.status = AreaRequestStatus::kExportListFull;
    log.push_back(format("AreaMgr: export list of %s is full (%d links), %s not added",
                         std::string(fieldText(area.areaName)).c_str(), maxExports,
                         formatAddress(node.node).c_str()));
    return false;
  }
  if (!insertExportLink(area, maxExports, node.node)) {
    entry.status = AreaRequestStatus::kExportListFull;
    log.push_back(format("AreaMgr: %s could not be added to the export list of %s",
                         formatAddress(node.node).c_str(),
                         std::string(fieldText(area.areaName)).c_str()));
    return false;
  }
  entry.status = AreaRequestStatus::kAdded;
  return true;
}

// kArcCustom is always accepted; any other method must lie in 0..kArcJAR and have a program with a
// non-empty command.
bool compressionConfigured(const Config& config, int method) {
  if (method == kArcCustom) return true;
  if (method < 0 || method > kArcJAR) return false;
  const ArcProgram* program = compressionProgram(config, static_cast<uint8_t>(method));
  return program != nullptr && program->command[0] != '\0';
}

// Zeroes the whole field and copies at most size-1 bytes, so the field always ends in a NUL and
// longer text is cut; size must be at least 1.
void setText(char* field, size_t size, std::string_view text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Compares only start and end: %NOTIFY ON then %NOTIFY OFF on a node that had it off reports
// unchanged.
SettingOutcome outcome(bool before, bool after) {
  return before == after ? SettingOutcome::kUnchanged : SettingOutcome::kNew;
}

AreaMgrSettingsResult applySettings(const AreaMgrRequest& request, const NodeRecord& node,
                                    const Config& config) {
  AreaMgrSettingsResult settings;
  // All commands edit this copy; the original node record stays as it was for the comparisons
  // below.
  settings.node = node;
  NodeRecord& n = settings.node;
  const uint16_t allowed = config.mgrOptions;
  const bool wasActive = (node.options & kNodeActive) != 0;
  const bool wasNotify = (node.options & kNodeNotify) != 0;
  bool compressionAsked = false;
  int method = kUnknownMethod;
  // The subject's method switch goes first, as the first command would.
  if (request.switches.compression != kUnknownMethod && (allowed & kMgrAllowCompression) != 0) {
    compressionAsked = true;
    method = request.switches.compression;
  }
  for (const AreaMgrCommand& command : request.commands) {
    switch (command.kind) {
      case AreaMgrCommandKind::kActive:
        n.options |= kNodeActive;
        // Making the node active also clears its referenceDate.
        n.referenceDate = 0;
        break;
      case AreaMgrCommandKind::kPassive:
        n.options &= static_cast<uint16_t>(~kNodeActive);
        break;
      case AreaMgrCommandKind::kNotify:
        if (command.number != 0) {
          n.options |= kNodeNotify;
        } else {
          n.options &= static_cast<uint16_t>(~kNodeNotify);
        }
        break;
      case AreaMgrCommandKind::kCompress:
        compressionAsked = true;
        method = command.number;
        break;
      case AreaMgrCommandKind::kPassword:
        settings.passwordAsked = true;
        // A password shorter than kMinAreaMgrPasswordLength leaves the old one in place, and the
        // report says it was ignored.
        settings.passwordAccepted = command.text.size() >= kMinAreaMgrPasswordLength;
        if (settings.passwordAccepted) setText(n.password, sizeof n.password, command.text);
        break;
      case AreaMgrCommandKind::kPacketPassword:
        settings.packetPasswordAsked = true;
        setText(n.packetPwd, sizeof n.packetPwd, command.text);
        break;
      case AreaMgrCommandKind::kAutoBcl:
        settings.autoBclAsked = true;
        // Clamped to 0..kMaxRequestNumber, so e.g. -5 becomes 0 and the report shows Auto BCL OFF.
        n.autoBclDays = static_cast<uint16_t>(std::clamp(command.number, 0, kMaxRequestNumber));
        break;
      default:
        break;
    }
  }
  settings.active = outcome(wasActive, (n.options & kNodeActive) != 0);
  settings.notify = outcome(wasNotify, (n.options & kNodeNotify) != 0);
  if (compressionAsked) {
    // An unusable method is refused; asking for the method already set leaves settings.compression
    // at its default.
    if (!compressionConfigured(config, method)) {
      settings.compression = SettingOutcome::kRefused;
    } else if (method != node.archiver) {
      n.archiver = static_cast<uint8_t>(method);
      settings.compression = SettingOutcome::kNew;
    }
  }
  // Comparing the encoded records catches a change in any stored field, including referenceDate,
  // and settings repeated at their current values give no change.
  uint8_t before[kNodeRecordSize];
  uint8_t after[kNodeRecordSize];
  encodeNodeRecord(node, before);
  encodeNodeRecord(n, after);
  settings.nodeChanged = std::memcmp(before, after, kNodeRecordSize) != 0;
  return settings;
}

}  // namespace

// The entry's count wins over the command's: entry none, command 50, default 20 gives min(50, 20)
// = 20; zero or negative gives 0; no count anywhere with default 0 gives the uint32 maximum.
uint32_t rescanCountFor(int32_t entryCount, int32_t commandCount, uint16_t defaultRescan) {
  const int32_t asked = entryCount != kRescanCountNone ? entryCount : commandCount;
  if (asked == kRescanCountNone) {
    return defaultRescan != 0 ? defaultRescan : std::numeric_limits<uint32_t>::max();
  }
  if (asked <= 0) return 0;
  const auto count = static_cast<uint32_t>(asked);
  return defaultRescan != 0 ? std::min<uint32_t>(count, defaultRescan) : count;
}

// Each text starts with a space because it is appended directly after the dotted area column.
std::string_view areaRequestStatusText(AreaRequestStatus status) {
  switch (status) {
    case AreaRequestStatus::kPending:
      return "";
    case AreaRequestStatus::kAdded:
      return " added";
    case AreaRequestStatus::kAlreadyActive:
      return " already active";
    case AreaRequestStatus::kRemoved:
      return " removed";
    case AreaRequestStatus::kNotActive:
      return " not active";
    case AreaRequestStatus::kNotFound:
      return " not found";
    case AreaRequestStatus::kNotAllowed:
      return " not allowed";
    case AreaRequestStatus::kRescanRequested:
      return " rescan requested";
    case AreaRequestStatus::kRescanNotAllowed:
      return " rescan not allowed";
    case AreaRequestStatus::kForwarded:
      return " requested";
    case AreaRequestStatus::kNotAvailableUplink:
      return " not available from uplink";
    case AreaRequestStatus::kExportListFull:
      return " not allowed (area full)";
  }
  return "";
}

AreaListLoader fileAreaListLoader() {
  // The bytes are moved out whatever the result; the error text is filled only when the list did
  // not load.
  return [](const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    AreaListFile list = loadAreaListFile(path);
    bytes = std::move(list.bytes);
    if (list.result != AreaListLoad::kLoaded) error = list.error.text();
    return list.result;
  };
}

UplinkAreaFinder::UplinkAreaFinder(const Config& config, std::string systemDir, AreaListLoader load)
    : config_(config), systemDir_(std::move(systemDir)), load_(std::move(load)) {}

UplinkMatch UplinkAreaFinder::operator()(std::string_view tag, const NodeRecord& node,
                                         std::vector<std::string>& log) {
  UplinkMatch match;
  // Nodes without kNodeForwardRequests get the match back untouched, with no uplink chosen.
  if ((node.options & kNodeForwardRequests) == 0) return match;
  // Uplinks are tried in configuration order; the first unconditional one or the first whose list
  // holds the tag wins.
  for (int i = 0; i < kUplinkCount; ++i) {
    const UplinkRecord& uplink = config_.uplinks[i];
    if (uplink.originAka > kMaxOriginAka) {
      log.push_back(format("Bad origin AKA defined for Uplink #%u", static_cast<unsigned>(i + 1)));
      continue;
    }
    // Uplinks with zone 0 or with no group in common with the node are skipped.
    if (uplink.address.zone == 0 || !sharesGroup(uplink.groups, node)) continue;
    if ((uplink.options & kUplinkUnconditional) != 0) {
      match.uplink = i;
      return match;
    }
    const std::string path = uplinkAreaFilePath(systemDir_, uplink);
    // Results are cached by path, failures included, so a missing file is read once but still
    // logged on each lookup; an empty path is never loaded and keeps the default result.
    auto loaded = std::find_if(files_.begin(), files_.end(),
                               [&](const Loaded& file) { return file.path == path; });
    if (loaded == files_.end()) {
      Loaded file;
      file.path = path;
      if (!path.empty()) file.result = load_(path, file.bytes, file.error);
      files_.push_back(std::move(file));
      loaded = files_.end() - 1;
    }
    if (loaded->result == AreaListLoad::kMissing) {
      log.push_back(format("Uplink areas file %s not found in NORVA system dir",
                           std::string(fieldText(uplink.fileName)).c_str()));
      continue;
    }
    if (loaded->result == AreaListLoad::kRefused) {
      log.push_back(loaded->error);
      continue;
    }
    // findUplinkArea fills match.description when it finds the tag.
    if (findUplinkArea(loaded->bytes, uplink.fileType, tag, match.description)) {
      match.uplink = i;
      return match;
    }
  }
  // Clearing it means a result with no uplink never carries a description left over from an
  // earlier uplink's search.
  match.description.clear();
  return match;
}

UplinkMatch findUplinkForArea(std::string_view tag, const NodeRecord& node, const Config& config,
                              const std::string& systemDir, const AreaListLoader& load,
                              std::vector<std::string>& log) {
  // A fresh finder has an empty cache, so each call reloads the lists; to look up many tags, keep
  // one UplinkAreaFinder.
  UplinkAreaFinder finder(config, systemDir, load);
  return finder(tag, node, log);
}

AreaMgrProcessResult processAreaMgrEntries(const AreaMgrRequest& request, const NodeRecord& node,
                                           std::span<const AreaRecord> areas,
                                           const AreaMgrProcessContext& context) {
  AreaMgrProcessResult result;
  // The request's entries are copied, so the request itself stays unchanged.
  result.entries = request.entries;
  const uint16_t allowed = context.config->mgrOptions;
  for (const AreaMgrCommand& command : request.commands) {
    if (command.kind == AreaMgrCommandKind::kBad) {
      // Only the first ten characters of a bad command are logged.
      result.log.push_back(format("Bad command: \"%.10s\"", command.text.c_str()));
    }
  }
  if (request.unsafeTags != 0) {
    result.log.push_back(
        format("AreaMgr: %u tag(s) that cannot name an area ignored", request.unsafeTags));
  }
  if (request.droppedEntries != 0) {
    result.log.push_back(format("AreaMgr: %u area line(s) beyond %zu entries ignored",
                                request.droppedEntries, kMaxAreaRequests));
  }
  if (request.droppedCommands != 0) {
    result.log.push_back(format("AreaMgr: %u command line(s) beyond %zu ignored",
                                request.droppedCommands, kMaxRequestCommands));
  }
  // Commands expand in order, so a later %+ALL or %-ALL overrides an earlier one for the same
  // tags; %+ALL only works when kMgrAllowPlusAll is set.
  for (const AreaMgrCommand& command : request.commands) {
    if (command.kind == AreaMgrCommandKind::kDisconnectAll ||
        (command.kind == AreaMgrCommandKind::kConnectAll && (allowed & kMgrAllowPlusAll) != 0)) {
      addAllEntries(result.entries, areas, node, command, result.log);
    }
  }

  // Exact tag -> entry, for the one lookup per area.
  std::vector<std::pair<std::string_view, size_t>> byTag;
  // Built after the expansion so it includes every %+ALL and %-ALL entry; inAreaFile marks the
  // entries some area matched.
  byTag.reserve(result.entries.size());
  for (size_t i = 0; i < result.entries.size(); ++i) byTag.emplace_back(result.entries[i].tag, i);
  std::sort(byTag.begin(), byTag.end());
  std::vector<bool> inAreaFile(result.entries.size(), false);

  // Areas by lowest group, file order within a group.
  std::vector<size_t> order(areas.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Areas with groups {C}, {A}, {} get lowest groups 2, 0, 0 and are visited as 1, 2, 0, with file
  // order kept within a group.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return lowestGroup(areas[a]) < lowestGroup(areas[b]);
  });

  for (size_t index : order) {
    const AreaRecord& original = areas[index];
    const std::string_view tag = fieldText(original.areaName);
    auto it =
        std::lower_bound(byTag.begin(), byTag.end(), std::pair<std::string_view, size_t>(tag, 0));
    const bool hasEntry = it != byTag.end() && it->first == tag;
    if (!hasEntry) {
      // Areas without an entry only add to the node's connected count.
      if (carriesLinks(original) && findExportLink(original, node.node) >= 0) ++result.connected;
      continue;
    }
    AreaRequestEntry& entry = result.entries[it->second];
    inAreaFile[it->second] = true;
    // The entry works on a copy; a change is returned as the area's index and its new record,
    // leaving areas untouched.
    AreaRecord record = original;
    if (processEntry(entry, record, node, context.maxExports, result.log)) {
      result.changes.push_back({index, record});
    }
    // The link is looked up again after processing, so the count and the rescan check see the new
    // state.
    const int link = findExportLink(record, node.node);
    const bool connected = carriesLinks(record) && link >= 0;
    if (connected) ++result.connected;
    if (entry.kind != AreaRequestKind::kRescanOnly) continue;
    // A rescan only of an area the node does not get is refused: the rescan
    // would send it the messages of an area it is not linked to.
    const bool mayRescan = connected && (node.options & kNodeAllowRescan) != 0 &&
                           (record.exports[link].flags & kExportWriteOnly) == 0;
    entry.status =
        mayRescan ? AreaRequestStatus::kRescanRequested : AreaRequestStatus::kRescanNotAllowed;
  }

  // One slot per uplink, then compacted below, so forwards come out in uplink order.
  std::vector<UplinkForward> forwards(kUplinkCount);
  for (size_t i = 0; i < result.entries.size(); ++i) {
    if (inAreaFile[i]) continue;
    AreaRequestEntry& entry = result.entries[i];
    switch (entry.kind) {
      case AreaRequestKind::kDisconnect:
        // A disconnect of a tag that no area has is answered as not found.
        entry.status = AreaRequestStatus::kNotFound;
        break;
      case AreaRequestKind::kRescanOnly:
        entry.status = AreaRequestStatus::kRescanRequested;
        break;
      case AreaRequestKind::kConnect: {
        UplinkMatch match;
        // kUnknownAreaTag is never forwarded, and without a finder every unknown tag becomes not
        // available from the uplink.
        if (entry.tag != kUnknownAreaTag && context.findUplink) {
          match = context.findUplink(entry.tag, result.log);
        }
        // The uplink number is range-checked before it is used as an index into forwards.
        if (match.uplink < 0 || match.uplink >= kUplinkCount) {
          entry.status = AreaRequestStatus::kNotAvailableUplink;
          break;
        }
        entry.status = AreaRequestStatus::kForwarded;
        entry.uplink = static_cast<int8_t>(match.uplink);
        forwards[match.uplink].areas.push_back({entry.tag, std::move(match.description)});
        break;
      }
    }
  }
  for (int i = 0; i < kUplinkCount; ++i) {
    if (forwards[i].areas.empty()) continue;
    forwards[i].uplink = i;
    result.forwards.push_back(std::move(forwards[i]));
  }
  // Settings are applied independently of the area entries, from the request's switches and
  // commands.
  result.settings = applySettings(request, node, *context.config);
  return result;
}

namespace {

// "- ", at most 40 tag characters and one space fill 43 columns, so a 40-character tag gets no
// dots and a shorter one gets dots up to column 43.
constexpr size_t kEntryLineColumns = 43;  // "- tag ...." is cut here
constexpr std::string_view kEntryDots = ".......................................";
constexpr std::string_view kHelpHint =
    "\rUse %HELP in a message to NORVA for more information.\r\r";
constexpr std::string_view kNewSetting = " (new setting)";
constexpr std::string_view kRefusedCompression = " (requested program unknown or not available)";
// The methods of the "- available :" line, in the order shown.
constexpr uint8_t kAvailableOrder[] = {kArcARC, kArcZIP, kArcLZH, kArcPAK, kArcZOO,
                                       kArcARJ, kArcSQZ, kArcUC2, kArcRAR, kArcJAR};

std::string_view suffix(SettingOutcome outcome) {
  return outcome == SettingOutcome::kNew ? kNewSetting : std::string_view();
}

// The node's compression program as the node may see it: the program's
// name without its directory and without the switches.
std::string compressionName(const Config& config, uint8_t archiver) {
  // kArcNone or an empty command shows "None", while a method with no program shows "UNKNOWN".
  if (archiver == kArcNone) return "None";
  const ArcProgram* program = compressionProgram(config, archiver);
  if (program == nullptr) return "UNKNOWN";
  std::string_view command = fieldText(program->command);
  // Keeps the text before the first space, then strips everything up to the last backslash, slash
  // or colon, so "C:\UTIL\PKZIP.EXE -a" shows as "PKZIP.EXE".
  command = command.substr(0, std::min(command.find(' '), command.size()));
  const size_t slash = command.find_last_of("\\/:");
  if (slash != std::string_view::npos) command.remove_prefix(slash + 1);
  if (command.empty()) return "None";
  return std::string(command);
}

// The line text (without its CR) is both shown and logged.
void addLoggedLine(AnswerPager& pager, std::vector<std::string>& log, std::string line) {
  // The pager gets the line with its CR, the log gets it without.
  pager.addText(line + "\r");
  log.push_back(std::move(line));
}

}  // namespace

StatusReport buildStatusReport(const AreaMgrProcessResult& result, const Config& config,
                               const StatusReportContext& context) {
  StatusReport report;
  // The settings' copy of the node is shown, so the report reflects the new values.
  const NodeRecord& node = result.settings.node;
  AnswerPager pager(std::string(kStatusReportSubject), statusReportContinuedSubject(node.node));
  pager.addText(format("Norva AreaMgr status report for %s on %s\r",
                       formatAddress(node.node).c_str(),
                       formatAddress(context.ownAddress).c_str()));
  // A requester is only given for remote maintenance, when another system made the request.
  if (context.requester != nullptr) {
    pager.addText(
        format("Remote maintenance performed by %s\r", formatAddress(*context.requester).c_str()));
  }
  if (!result.entries.empty()) {
    pager.addText("\rResult of requested mutations:\r");
    for (const AreaRequestEntry& entry : result.entries) {
      std::string line = "- ";
      line += std::string_view(entry.tag).substr(0, 40);
      line += ' ';
      line += kEntryDots;
      line.resize(std::min(line.size(), kEntryLineColumns));
      line += areaRequestStatusText(entry.status);
      pager.addEntry(line + "\r");
      report.log.push_back(std::move(line));
    }
  }
  if (result.connected == 0) {
    pager.addText("\rYou are not connected to any areas.\r");
  } else {
    pager.addText(format("\rYou are connected to %u area%s.\r", result.connected,
                         result.connected == 1 ? "" : "s"));
  }
  const AreaMgrSettingsResult& settings = result.settings;
  // The Active and Notify lines appear only when the configuration allows those commands; the
  // compression line always appears.
  if ((config.mgrOptions & kMgrAllowActive) != 0) {
    addLoggedLine(
        pager, report.log,
        format("Node status : %s%s", (node.options & kNodeActive) != 0 ? "ACTIVE" : "PASSIVE",
               std::string(suffix(settings.active)).c_str()));
  }
  if ((config.mgrOptions & kMgrAllowNotify) != 0) {
    addLoggedLine(pager, report.log,
                  format("Notify      : %s%s", (node.options & kNodeNotify) != 0 ? "ON" : "OFF",
                         std::string(suffix(settings.notify)).c_str()));
  }
  std::string compression = "Compression : " + compressionName(config, node.archiver);
  compression += settings.compression == SettingOutcome::kRefused ? kRefusedCompression
                                                                  : suffix(settings.compression);
  // This line has no CR of its own; the leading "\r" of the available list ends it, and only the
  // compression line is logged.
  pager.addText(compression);
  report.log.push_back(std::move(compression));
  std::string available = "\r- available :";
  for (uint8_t method : kAvailableOrder) {
    const ArcProgram* program = compressionProgram(config, method);
    // Only methods with a configured program are listed, in kAvailableOrder.
    if (program == nullptr || program->command[0] == '\0') continue;
    available += ' ';
    available += archiveMethodName(method);
  }
  pager.addText(available + "\r");
  if (settings.passwordAsked) {
    addLoggedLine(
        pager, report.log,
        settings.passwordAccepted
            ? "AreaMgr pwd : new password accepted"
            : "AreaMgr pwd : new password ignored (should be at least 5 characters long)");
  }
  // A packet password is always set as given, with no length check, so it is always reported as
  // accepted.
  if (settings.packetPasswordAsked) {
    addLoggedLine(pager, report.log, "Packet pwd  : new password accepted");
  }
  if (settings.autoBclAsked) {
    addLoggedLine(pager, report.log,
                  node.autoBclDays == 0
                      ? std::string("Auto BCL    : OFF")
                      : format("Auto BCL    : %u days", static_cast<unsigned>(node.autoBclDays)));
  }
  pager.addText(kHelpHint);
  // The AREAMGR.TXT text is cut at kMaxAreaMgrTextBytes and then at its first NUL; an empty result
  // adds nothing.
  std::string_view text =
      context.areaMgrText.substr(0, std::min(context.areaMgrText.size(), kMaxAreaMgrTextBytes));
  text = text.substr(0, std::min(text.find('\0'), text.size()));
  if (!text.empty()) pager.addText(text);
  // finish consumes the pager and yields the pages of the report.
  report.pages = std::move(pager).finish();
  return report;
}

}  // namespace norva
