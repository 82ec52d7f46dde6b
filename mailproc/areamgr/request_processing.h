// The AreaMgr robot's processing of a read request: the entries against the
// area records (links added and removed), the uplinks for areas not carried
// here, the node's settings, and the status report built from the result.
// Everything here works in memory: it reads and writes no file and logs
// nothing; the lines to log are returned for the caller to log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"
#include "mailproc/areamgr/answer_writer.h"
#include "mailproc/areamgr/bcl_file.h"
#include "mailproc/areamgr/request_reader.h"

namespace norva {

inline constexpr std::string_view kStatusReportSubject = "Norva AreaMgr status report";
inline constexpr size_t kMaxAreaMgrTextBytes = 32767;  // AREAMGR.TXT in the report

// How many messages the rescan of one entry sends: the entry's own count,
// else the count of a "RESCAN <n>" command, else "Def. rescan size"
// (defaultRescan), else all of them. "Def. rescan size" is also the most a
// request may ask for. 0: nothing is sent (a count of 0 was asked for).
uint32_t rescanCountFor(int32_t entryCount, int32_t commandCount, uint16_t defaultRescan);

// The status text of an entry in the report (" added", " not found", ...);
// empty for kPending.
std::string_view areaRequestStatusText(AreaRequestStatus status);

// An uplink that offers an area, and the area's description from its list
// (empty when the list has none or the uplink is taken unconditionally).
struct UplinkMatch {
  int uplink = -1;  // index into Config::uplinks, -1 for none
  std::string description;
};

// Reads an uplink's areas file by its path; the same contract as
// loadAreaListFile.
using AreaListLoader = std::function<AreaListLoad(const std::string& path,
                                                  std::vector<uint8_t>& bytes, std::string& error)>;

// The loader that reads the files themselves (loadAreaListFile).
AreaListLoader fileAreaListLoader();

// The uplink for an area not carried here. Nothing when the node lacks
// "Forw.requests". The uplinks are tried in order: one with an originAka
// above 31 is skipped with "Bad origin AKA defined for Uplink #n" (n counts
// from 1), one without an address or sharing no group with the node is
// skipped, one with "Unconditional" is taken at once; any other must list
// the tag in its areas file (read through load, each file at most once per
// call). A missing areas file is passed over with "Uplink areas file %s not
// found in NORVA system dir"; a refused one with the loader's reason. Those
// lines are appended to log.
UplinkMatch findUplinkForArea(std::string_view tag, const NodeRecord& node, const Config& config,
                              const std::string& systemDir, const AreaListLoader& load,
                              std::vector<std::string>& log);

// The uplink lookup of the processing, with the areas files read once per
// request (a file is loaded at its first use and kept).
class UplinkAreaFinder {
 public:
  UplinkAreaFinder(const Config& config, std::string systemDir, AreaListLoader load);
  UplinkMatch operator()(std::string_view tag, const NodeRecord& node,
                         std::vector<std::string>& log);

 private:
  struct Loaded {
    std::string path;
    AreaListLoad result = AreaListLoad::kMissing;
    std::string error;
    std::vector<uint8_t> bytes;
  };
  const Config& config_;
  std::string systemDir_;
  AreaListLoader load_;
  std::vector<Loaded> files_;
};

using UplinkLookup =
    std::function<UplinkMatch(std::string_view tag, std::vector<std::string>& log)>;

// What the processing needs besides the request.
struct AreaMgrProcessContext {
  const Config* config = nullptr;  // mgrOptions and the compression commands
  int maxExports = kMaxExports;    // links an area may hold
  UplinkLookup findUplink;         // for connects of areas not in the area file
};

// An area record the processing changed: its index in the area records and
// the record as it is to be written back.
struct AreaRecordChange {
  size_t index = 0;
  AreaRecord record;
};

// The areas one uplink is asked for.
struct UplinkForward {
  int uplink = 0;
  struct Area {
    std::string tag;
    std::string description;  // from the uplink's areas file, may be empty
  };
  std::vector<Area> areas;  // in tag order
};

// How a setting request ended, for the report's suffix.
enum class SettingOutcome : uint8_t {
  kUnchanged,  // not asked, or asked for the value it already had
  kNew,        // " (new setting)"
  kRefused,    // compression only: the method is unknown or has no command
};

struct AreaMgrSettingsResult {
  NodeRecord node;           // the node record after the settings
  bool nodeChanged = false;  // some byte of the record differs
  SettingOutcome active = SettingOutcome::kUnchanged;
  SettingOutcome notify = SettingOutcome::kUnchanged;
  SettingOutcome compression = SettingOutcome::kUnchanged;
  bool passwordAsked = false;
  bool passwordAccepted = false;
  bool packetPasswordAsked = false;
  bool autoBclAsked = false;
};

struct AreaMgrProcessResult {
  std::vector<AreaRequestEntry> entries;  // every entry with its status, in tag order
  std::vector<AreaRecordChange> changes;  // in the order they are to be written
  AreaMgrSettingsResult settings;
  uint32_t connected = 0;               // areas that list the node after processing
  std::vector<UplinkForward> forwards;  // by uplink index, only uplinks with areas
  // Lines beyond the report's own: bad commands, what the reading dropped,
  // refused connects and the uplink lookup's lines.
  std::vector<std::string> log;
};

// Processes the request for node against the area records as the area file
// holds them (in file order). +ALL and -ALL add an entry for every area of
// the node's groups that is "Active", not "Local" and "AreaFix" (a later one
// overrides an earlier entry of the same tag) while the request list has
// room; the areas are then taken by their lowest group letter and in file
// order within a group. A connect into an area whose export list already
// holds maxExports links is refused with kExportListFull and logged: the
// list never grows past maxExports and no other link is dropped. Entries
// for areas not in the file are forwarded through context.findUplink
// (never "[unknown area]", which names no area). The settings are applied
// last, to a copy of the node record.
//
// Cost: O((areas + entries) log(areas + entries)) plus the changed areas'
// link lists; no walk over areas x entries.
AreaMgrProcessResult processAreaMgrEntries(const AreaMgrRequest& request, const NodeRecord& node,
                                           std::span<const AreaRecord> areas,
                                           const AreaMgrProcessContext& context);

// What the status report says besides the processing result.
struct StatusReportContext {
  NodeAddress ownAddress;                  // the own address the request was sent to
  const NodeAddress* requester = nullptr;  // remote maintenance: the node that asked
  std::string_view areaMgrText;            // AREAMGR.TXT, empty when there is none
};

struct StatusReport {
  std::vector<AnswerPage> pages;
  std::vector<std::string> log;  // the report's lines that are logged, in order
};

// The status report: heading, one line per entry, the connected count, the
// node status, notify and compression lines as the switches allow, the
// password and AutoBCL lines of this request, the help hint and
// AREAMGR.TXT (cut at its first NUL byte and at 32767 bytes). Each entry
// line counts against the page budget.
StatusReport buildStatusReport(const AreaMgrProcessResult& result, const Config& config,
                               const StatusReportContext& context);

}  // namespace norva
