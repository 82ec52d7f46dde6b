/*
 * Reads the node file, fills each record with what the run's node table knows about the same
 * address (the waiting bundle bytes and a bundle sequence begun this run), lets runAutoPassive
 * decide and mark nodes passive, and writes the node file back. Only after that write succeeds are
 * the two notices of each changed node stored, so a failed write stores none and returns 0.
 */
#include "mailproc/areamgr/auto_passive_check.h"

#include <memory>
#include <vector>

#include "common/le.h"
#include "common/log.h"
#include "common/message_record.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "mailproc/areamgr/auto_passive.h"
#include "mailproc/areamgr/node_file_update.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {
namespace {

// The run's table entry of a node, or -1.
int tableIndex(const MailTables& tables, const NodeAddress& address) {
  for (size_t i = 0; i < tables.nodes.size(); ++i) {
    if (tables.nodes[i].node == address) return static_cast<int>(i);
  }
  return -1;
}

bool storeNotice(const RobotNetmail& notice) {
  return writeSystemNetmail(notice.view(), kStoredFinal) >= 0;
}

}  // namespace

size_t autoPassiveCheck(MailSession& session) {
  Run& r = run();
  const uint32_t runStart = r.log.startTime;
  const MailTables& tables = session.tables;
  const std::vector<uint32_t>& waitingBytes = session.waitingBytes;

  NodeFileUpdate update;
  if (!readNodeFileUpdate(update)) return 0;
  // Indexed in the node file's order, while session.waitingBytes follows the table's order; a node
  // missing from the table, or past the end of waitingBytes, keeps 0.
  std::vector<uint32_t> waiting(update.nodes.size(), 0);
  for (size_t n = 0; n < update.nodes.size(); ++n) {
    const int t = tableIndex(tables, update.nodes[n].node);
    if (t < 0) continue;
    const NodeRecord& table = tables.nodes[static_cast<size_t>(t)];
    if (static_cast<size_t>(t) < waitingBytes.size()) {
      waiting[n] = waitingBytes[static_cast<size_t>(t)];
    }
    // Only a sequence begun in this run (both dates equal to runStart) is copied; any other table
    // dates leave the file's values as read.
    if (table.lastNewBundleDate == runStart && table.referenceDate == runStart) {
      update.nodes[n].lastNewBundleDate = runStart;
      update.nodes[n].referenceDate = runStart;
    }
  }

  const std::vector<AutoPassiveChange> changes =
      runAutoPassive(update.nodes, waiting, r.config, runStart);
  // A failed write returns 0 although changes were decided, and their notices are dropped.
  if (!writeNodeFileUpdate(update)) return 0;
  for (const AutoPassiveChange& change : changes) {
    const NodeRecord& node = update.nodes[change.node];
    // A notice that cannot be stored is logged and the loop goes on; the node still counts in the
    // returned number.
    for (const RobotNetmail* notice : {&change.notices.toSysOp, &change.notices.toNode}) {
      if (!storeNotice(*notice)) {
        logWrite(format("Cannot store the auto-passive notice for %s to %s",
                        formatAddress(node.node).c_str(), notice->toName.c_str()),
                 kLogAlways);
      }
    }
  }
  return changes.size();
}

}  // namespace norva
