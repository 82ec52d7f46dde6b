// The auto-passive check at the end of Toss, Scan, Import, Pack and Mgr:
// the decision of auto_passive over NORVA.NOD as it is on disk now, with
// the waiting bundle bytes that the netmail directory pass summed, and its
// results written: the node file and the two notices of every node that
// goes passive.
//
// Order: NORVA.NOD is replaced (in one rename) before any notice is
// stored. A run killed in between leaves the nodes passive without their
// notices; it can never make a node passive twice with two pairs of
// notices, because the next run finds it passive already. The cost of such
// a kill is the notices of that run: the SysOp sees the change in the node
// manager only. When NORVA.NOD cannot be written no notice is stored and
// the next run decides again.
#pragma once

#include <cstddef>

namespace norva {

struct MailSession;

// Runs the check. The dates the bundler set in the run's node table (a new
// bundle sequence: lastNewBundleDate and referenceDate both the run's
// start) are taken into the records read, since they live in the table
// only. Returns the number of nodes made passive.
size_t autoPassiveCheck(MailSession& session);

}  // namespace norva
