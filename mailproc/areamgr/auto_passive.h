// Auto-passive: a connected system that has not collected its mail for
// passiveDays days, or whose waiting bundles exceed passiveSize times
// 100 KB, stops getting echomail; the own SysOp and the system are told.
// This module decides and builds the notices; it reads and writes no file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/config.h"
#include "common/node_record.h"
#include "mailproc/areamgr/robot_netmail.h"

namespace norva {

inline constexpr uint32_t kSecondsPerDay = 86400;
inline constexpr uint32_t kPassiveSizeUnitKb = 100;  // passiveSize counts 100 KB

inline constexpr std::string_view kAutoPassiveFromName = "Norva AutoPassive";
inline constexpr std::string_view kAutoPassiveSubject = "Status of system changed to Passive";

enum class PassiveReason : uint8_t { kNone, kDays, kSize };

struct AutoPassiveVerdict {
  PassiveReason reason = PassiveReason::kNone;
  uint32_t waitingKb = 0;  // the waiting bytes divided by 1024
  friend bool operator==(const AutoPassiveVerdict&, const AutoPassiveVerdict&) = default;
};

// Every node whose viaNode is the address of another node of the list takes
// over that node's lastNewBundleDate and referenceDate (its mail travels in
// that node's bundles). The nodes are taken in order, so a node further
// down the list passes on dates it took over itself.
void takeOverViaNodeDates(std::span<NodeRecord> nodes);

// Whether a node goes passive at runStart with waitingBytes in its bundles.
// Only an active node whose lastNewBundleDate equals its referenceDate is
// judged: by size first (passiveSize not 0 and the waiting kilobytes above
// passiveSize times 100), then by days (passiveDays and referenceDate not 0
// and at least passiveDays times 86400 seconds from referenceDate to
// runStart; a referenceDate after runStart has not passed).
AutoPassiveVerdict decideAutoPassive(const NodeRecord& node, uint32_t waitingBytes,
                                     uint32_t runStart);

// One netmail as it is to be stored in the netmail directory.
struct PassiveNotices {
  RobotNetmail toSysOp;  // to the configuration's sysOpName at the main address
  RobotNetmail toNode;   // to the node's sysOpName at its address
};

// The two notices for a node that goes passive (reason kDays or kSize);
// both come from the main address (AKA 0) and are private.
PassiveNotices buildPassiveNotices(const NodeRecord& node, const AutoPassiveVerdict& verdict,
                                   const Config& config);

// A node that goes passive in a run of the check.
struct AutoPassiveChange {
  size_t node = 0;  // index into the node list
  AutoPassiveVerdict verdict;
  PassiveNotices notices;
};

// The whole check over the node file's records in order: the via dates are
// taken over, every node that goes passive loses "Active" and gets its
// notices. waitingBytes is per node of the list (missing entries count 0).
// The caller stores the notices and writes every record back.
std::vector<AutoPassiveChange> runAutoPassive(std::span<NodeRecord> nodes,
                                              std::span<const uint32_t> waitingBytes,
                                              const Config& config, uint32_t runStart);

}  // namespace norva
