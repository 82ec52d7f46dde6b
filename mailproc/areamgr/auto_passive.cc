/*
 * Sets nodes passive when they have not polled for too long or too much mail waits for them, and
 * builds two netmail notices for each change. runAutoPassive first copies the bundle and reference
 * dates from each node's via node. It then asks decideAutoPassive about each node with that node's
 * waiting bytes, records any change with its notices, and clears the node's active bit. The size
 * check comes before the days check, so a node over both limits is reported for size.
 */
#include "mailproc/areamgr/auto_passive.h"

#include "common/kludges.h"
#include "common/le.h"
#include "common/message_record.h"

namespace norva {
namespace {

bool sameAddress(const NodeAddress& a, const NodeAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// Only the node's notice tells how to reactivate; the sysop's notice ends at the tearline.
constexpr std::string_view kReactivateText =
    "You can reactivate your system by sending a message containing %ACTIVE to Norva.\r\r";

std::string sysOpText(const NodeRecord& node, const AutoPassiveVerdict& verdict) {
  const std::string address = formatAddress(node.node);
  const std::string sysOp(fieldText(node.sysOpName));
  if (verdict.reason == PassiveReason::kDays) {
    return "The status of system " + address + " (SysOp " + sysOp +
           ") has been changed to Passive because the system did not poll for at least " +
           std::to_string(node.passiveDays) + " days.\r\r" + std::string(kDefaultTearline);
  }
  return "The status of system " + address + " (SysOp " + sysOp +
         ") has been changed to Passive because the maximum total bundle size of " +
         std::to_string(uint32_t{node.passiveSize} * kPassiveSizeUnitKb) +
         " kb was exceed. The current total bundle size is " + std::to_string(verdict.waitingKb) +
         " kb.\r\r" + std::string(kDefaultTearline);
}

std::string nodeText(const NodeRecord& node, const AutoPassiveVerdict& verdict) {
  const std::string address = formatAddress(node.node);
  std::string text;
  if (verdict.reason == PassiveReason::kDays) {
    text = "The status of your system " + address +
           " has been changed to Passive because you did not poll for at least " +
           std::to_string(node.passiveDays) + " days.\r\r";
  } else {
    text = "The status of your system " + address +
           " has been changed to Passive because the maximum total bundle size of " +
           std::to_string(uint32_t{node.passiveSize} * kPassiveSizeUnitKb) +
           " kb was exceed. The current total bundle size is " + std::to_string(verdict.waitingKb) +
           " kb.\r\r";
  }
  return text + std::string(kReactivateText) + std::string(kDefaultTearline);
}

}  // namespace

void takeOverViaNodeDates(std::span<NodeRecord> nodes) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    NodeRecord& node = nodes[i];
    // A zero zone means the node has no via node.
    if (node.viaNode.zone == 0) continue;
    for (size_t j = 0; j < nodes.size(); ++j) {
      // Dates are copied in index order, so a via node that has its own via node passes on its new
      // dates only if it comes earlier in the list.
      if (j == i || !sameAddress(nodes[j].node, node.viaNode)) continue;
      node.lastNewBundleDate = nodes[j].lastNewBundleDate;
      node.referenceDate = nodes[j].referenceDate;
      break;
    }
  }
}

AutoPassiveVerdict decideAutoPassive(const NodeRecord& node, uint32_t waitingBytes,
                                     uint32_t runStart) {
  AutoPassiveVerdict verdict;
  // Integer division: 2047 bytes count as 1 kb.
  verdict.waitingKb = waitingBytes / 1024;
  if ((node.options & kNodeActive) == 0) return verdict;
  if (node.lastNewBundleDate != node.referenceDate) return verdict;
  // passiveSize is in units of kPassiveSizeUnitKb; zero turns the size limit off, and the waiting
  // size must be strictly greater.
  if (node.passiveSize != 0 &&
      verdict.waitingKb > uint32_t{node.passiveSize} * kPassiveSizeUnitKb) {
    verdict.reason = PassiveReason::kSize;
    return verdict;
  }
  // The runStart >= referenceDate test keeps the subtraction from wrapping, and 64-bit products
  // keep the day limit from overflowing; passiveDays 30 needs 2592000 seconds since the reference
  // date.
  if (node.passiveDays != 0 && node.referenceDate != 0 && runStart >= node.referenceDate &&
      uint64_t{runStart} - node.referenceDate >= uint64_t{node.passiveDays} * kSecondsPerDay) {
    verdict.reason = PassiveReason::kDays;
  }
  return verdict;
}

PassiveNotices buildPassiveNotices(const NodeRecord& node, const AutoPassiveVerdict& verdict,
                                   const Config& config) {
  RobotNetmail head;
  head.fromName = std::string(kAutoPassiveFromName);
  head.subject = std::string(kAutoPassiveSubject);
  head.origin = config.akaList[0].address;
  head.attribute = kAttrPrivate;

  // Both notices start from the same head; each then gets its own recipient and text.
  PassiveNotices notices{head, head};
  notices.toSysOp.toName = std::string(fieldText(config.sysOpName));
  notices.toSysOp.destination = config.akaList[0].address;
  notices.toSysOp.text = sysOpText(node, verdict);
  notices.toNode.toName = std::string(fieldText(node.sysOpName));
  notices.toNode.destination = node.node;
  notices.toNode.text = nodeText(node, verdict);
  return notices;
}

std::vector<AutoPassiveChange> runAutoPassive(std::span<NodeRecord> nodes,
                                              std::span<const uint32_t> waitingBytes,
                                              const Config& config, uint32_t runStart) {
  takeOverViaNodeDates(nodes);
  std::vector<AutoPassiveChange> changes;
  for (size_t i = 0; i < nodes.size(); ++i) {
    // A node beyond the end of waitingBytes counts as having nothing waiting.
    const uint32_t waiting = i < waitingBytes.size() ? waitingBytes[i] : 0;
    const AutoPassiveVerdict verdict = decideAutoPassive(nodes[i], waiting, runStart);
    if (verdict.reason == PassiveReason::kNone) continue;
    changes.push_back(
        AutoPassiveChange{i, verdict, buildPassiveNotices(nodes[i], verdict, config)});
    // The verdict was taken before the active bit is cleared here, so a node changes at most once
    // in a run.
    nodes[i].options &= static_cast<uint16_t>(~kNodeActive);
  }
  return changes;
}

}  // namespace norva
