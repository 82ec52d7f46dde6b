/*
 * Tests the auto-passive rules: the decision for one node, the two notices it causes, and the run
 * over a whole node list. decideAutoPassive takes a node record, the bytes waiting for it and the
 * run's start in seconds, and returns a reason together with the waiting size in whole KB.
 * buildPassiveNotices turns a node and a verdict into one private netmail to the sysop and one to
 * the node. runAutoPassive resolves each node's via node, decides, clears the active flag of the
 * nodes it turns passive and returns one change per such node. The table cases pin each edge of
 * the days and size limits.
 */
#include "mailproc/areamgr/auto_passive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/message_record.h"

namespace norva {
namespace {

// The run's start in seconds. Every date below is this value plus or minus whole days, so each
// case sits a known distance from its limit.
constexpr uint32_t kRun = 1'000'000'000;
constexpr uint32_t kDay = 86400;

// Builds an active node whose last new bundle date equals its reference date, so by default no
// bundle has arrived since the reference. The sysop name set here is the one the notices quote.
NodeRecord node(NodeAddress address, uint16_t passiveDays, uint16_t passiveSize,
                uint32_t referenceDate) {
  NodeRecord n;
  n.node = address;
  n.options = kNodeActive;
  n.passiveDays = passiveDays;
  n.passiveSize = passiveSize;
  n.referenceDate = referenceDate;
  n.lastNewBundleDate = referenceDate;
  std::strcpy(n.sysOpName, "Ann Node");
  return n;
}

TEST(AutoPassiveTest, DecidesByDaysAndBytesAtTheEdges) {
  // One row: a labelled node, the bytes waiting for it and the expected reason. Every row also
  // checks waitingKb as waitingBytes / 1024, rounded down.
  struct Case {
    const char* name;
    NodeRecord node;
    uint32_t waitingBytes;
    PassiveReason expected;
  };
  const NodeAddress a{2, 280, 5, 0};
  // The same as the 31-day row, but with the active flag cleared: a node that is already passive
  // must stay kNone, even with 100,000,000 bytes waiting.
  NodeRecord notActive = node(a, 30, 0, kRun - 31 * kDay);
  notActive.options = 0;
  // A bundle dated one day before the run, which is after a reference 31 days back, keeps the node
  // from going passive for days and for size alike.
  NodeRecord newBundleSince = node(a, 30, 5, kRun - 31 * kDay);
  newBundleSince.lastNewBundleDate = kRun - kDay;
  // The size limit is counted in units of 100 KB. With limit 5, 600*1024 bytes give 600 KB > 500
  // and kSize; 500*1024+1023 bytes still give 500 KB and kNone. Limit 65535 allows 6,553,500 KB,
  // which is more than 0xFFFFFFFF / 1024 = 4,194,303 KB. Age counts from exactly passiveDays *
  // kDay. A zero reference date blocks the days test but not the size test, and size wins when
  // both apply.
  const std::vector<Case> cases{
      {"31 days old, 30 allowed", node(a, 30, 0, kRun - 31 * kDay), 0, PassiveReason::kDays},
      {"days off", node(a, 0, 0, kRun - 31 * kDay), 0, PassiveReason::kNone},
      {"exactly 30 days", node(a, 30, 0, kRun - 30 * kDay), 0, PassiveReason::kDays},
      {"a second short of 30 days", node(a, 30, 0, kRun - 30 * kDay + 1), 0, PassiveReason::kNone},
      {"no reference date", node(a, 30, 0, 0), 0, PassiveReason::kNone},
      {"reference after the run's start", node(a, 1, 0, kRun + 5 * kDay), 0, PassiveReason::kNone},
      // 49711 days are 4295030400 seconds: in 32 bits they would be 63104.
      {"days beyond 32-bit seconds", node(a, 49711, 0, kRun - 31 * kDay), 0, PassiveReason::kNone},
      {"passive already", notActive, 100'000'000, PassiveReason::kNone},
      {"new bundle since the reference", newBundleSince, 100'000'000, PassiveReason::kNone},
      {"600 KB waiting, 500 allowed", node(a, 0, 5, kRun - kDay), 600 * 1024, PassiveReason::kSize},
      {"exactly 500 KB", node(a, 0, 5, kRun - kDay), 500 * 1024, PassiveReason::kNone},
      {"500 KB and 1023 bytes", node(a, 0, 5, kRun - kDay), 500 * 1024 + 1023,
       PassiveReason::kNone},
      {"501 KB", node(a, 0, 5, kRun - kDay), 501 * 1024, PassiveReason::kSize},
      {"size off", node(a, 0, 0, kRun - kDay), 0xFFFFFFFF, PassiveReason::kNone},
      {"largest size limit", node(a, 0, 65535, kRun - kDay), 0xFFFFFFFF, PassiveReason::kNone},
      {"size before days", node(a, 30, 5, kRun - 31 * kDay), 600 * 1024, PassiveReason::kSize},
      {"size with no bundle ever", node(a, 0, 5, 0), 600 * 1024, PassiveReason::kSize},
  };
  // The verdict carries waitingKb even when the reason is kNone or kDays, so the second check
  // holds for every row.
  for (const Case& c : cases) {
    const AutoPassiveVerdict v = decideAutoPassive(c.node, c.waitingBytes, kRun);
    EXPECT_EQ(v.reason, c.expected) << c.name;
    EXPECT_EQ(v.waitingKb, c.waitingBytes / 1024) << c.name;
  }
}

// Minimal configuration: the first AKA is the origin of both notices and the destination of the
// sysop's notice, and sysOpName is that notice's addressee.
Config config() {
  Config c{};
  c.akaList[0].address = NodeAddress{2, 280, 1, 0};
  std::strcpy(c.sysOpName, "Sam Sysop");
  return c;
}

TEST(AutoPassiveTest, NoticesForDays) {
  const Config cfg = config();
  // The verdict is passed in rather than decided. The text quotes this node's passiveDays, 30, and
  // the point address 2:280/5.1.
  const NodeRecord n = node(NodeAddress{2, 280, 5, 1}, 30, 0, 1);
  const PassiveNotices notices =
      buildPassiveNotices(n, AutoPassiveVerdict{PassiveReason::kDays, 0}, cfg);
  // Lines end with a lone CR, and each text closes with a tearline.
  EXPECT_EQ(notices.toSysOp.text,
            "The status of system 2:280/5.1 (SysOp Ann Node) has been changed to Passive because "
            "the system did not poll for at least 30 days.\r\r--- NorvaX 1.60\r");
  EXPECT_EQ(notices.toNode.text,
            "The status of your system 2:280/5.1 has been changed to Passive because you did not "
            "poll for at least 30 days.\r\rYou can reactivate your system by sending a message "
            "containing %ACTIVE to Norva.\r\r--- NorvaX 1.60\r");
  // Both notices share the sender name, the subject, the origin AKA and the private attribute;
  // only the addressee and the destination differ.
  for (const RobotNetmail* m : {&notices.toSysOp, &notices.toNode}) {
    EXPECT_EQ(m->fromName, "Norva AutoPassive");
    EXPECT_EQ(m->subject, "Status of system changed to Passive");
    EXPECT_EQ(m->origin, (NodeAddress{2, 280, 1, 0}));
    EXPECT_EQ(m->attribute, kAttrPrivate);
  }
  EXPECT_EQ(notices.toSysOp.toName, "Sam Sysop");
  EXPECT_EQ(notices.toSysOp.destination, (NodeAddress{2, 280, 1, 0}));
  EXPECT_EQ(notices.toNode.toName, "Ann Node");
  EXPECT_EQ(notices.toNode.destination, (NodeAddress{2, 280, 5, 1}));
}

TEST(AutoPassiveTest, NoticesForSize) {
  // passiveSize 655 is quoted as 655 * 100 = 65500 kb, and the verdict's waitingKb 70000 is quoted
  // as the current size. A zero point is dropped from the address, giving 2:280/5.
  const NodeRecord n = node(NodeAddress{2, 280, 5, 0}, 0, 655, 0);
  const PassiveNotices notices =
      buildPassiveNotices(n, AutoPassiveVerdict{PassiveReason::kSize, 70000}, config());
  EXPECT_EQ(notices.toSysOp.text,
            "The status of system 2:280/5 (SysOp Ann Node) has been changed to Passive because "
            "the maximum total bundle size of 65500 kb was exceed. The current total bundle size "
            "is 70000 kb.\r\r--- NorvaX 1.60\r");
  EXPECT_EQ(notices.toNode.text,
            "The status of your system 2:280/5 has been changed to Passive because the maximum "
            "total bundle size of 65500 kb was exceed. The current total bundle size is 70000 "
            "kb.\r\rYou can reactivate your system by sending a message containing %ACTIVE to "
            "Norva.\r\r--- NorvaX 1.60\r");
}

// The run is expected to copy the reference and last new bundle dates from the node named in
// viaNode, when that node is in the list, before deciding.
TEST(AutoPassiveTest, ViaNodesTakeOverTheDatesOfTheirBundles) {
  const uint32_t old = kRun - 40 * kDay;
  const uint32_t recent = kRun - kDay;
  std::vector<NodeRecord> nodes{
      node(NodeAddress{2, 280, 10, 1}, 30, 0, recent),  // via the boss below
      node(NodeAddress{2, 280, 10, 0}, 0, 0, old),      // the boss: days off
      node(NodeAddress{2, 280, 20, 0}, 30, 0, recent),  // via itself
      node(NodeAddress{2, 280, 30, 0}, 30, 0, recent),  // via a node not in the list
      node(NodeAddress{2, 280, 10, 2}, 30, 0, recent),  // via node 0, which took over
  };
  nodes[0].viaNode = NodeAddress{2, 280, 10, 0};
  // Node 0's own bundle date is zeroed, so the 'old' value expected after the run can only have
  // come from the boss.
  nodes[0].lastNewBundleDate = 0;
  nodes[2].viaNode = nodes[2].node;
  nodes[3].viaNode = NodeAddress{2, 280, 99, 0};
  // Node 4 routes via node 0, which comes earlier in the list and has already taken over the
  // boss's old dates. Node 4 is therefore expected to go passive as well, which shows that the
  // list is processed in order.
  nodes[4].viaNode = NodeAddress{2, 280, 10, 1};
  const std::vector<NodeRecord> before = nodes;

  const std::vector<uint32_t> waiting{0, 0};  // shorter than the list
  // Nodes beyond the end of waiting must still be decided; all of them have the size test off, so
  // only days can make them passive.
  const std::vector<AutoPassiveChange> changes = runAutoPassive(nodes, waiting, config(), kRun);

  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].node, 0u);
  EXPECT_EQ(changes[1].node, 4u);
  EXPECT_EQ(changes[0].verdict.reason, PassiveReason::kDays);
  // The node's notice goes to the node's own address, not to its via node.
  EXPECT_EQ(changes[0].notices.toNode.destination, (NodeAddress{2, 280, 10, 1}));
  EXPECT_EQ(nodes[0].referenceDate, old);
  EXPECT_EQ(nodes[0].lastNewBundleDate, old);
  EXPECT_EQ(nodes[0].options & kNodeActive, 0);
  EXPECT_EQ(nodes[4].options & kNodeActive, 0);
  EXPECT_EQ(nodes[1].options, before[1].options) << "the boss has days off";
  for (size_t i : {size_t{2}, size_t{3}}) {
    // Nodes 2 and 3 are compared as whole records, so neither their dates nor their options may
    // change.
    EXPECT_EQ(std::memcmp(&nodes[i], &before[i], sizeof(NodeRecord)), 0) << i;
  }
}

// Each node is judged by the waiting entry at its own index. With limit 1 (100 KB), node 0's 100
// KB stays within the limit, while node 1's 101 KB exceeds it.
TEST(AutoPassiveTest, RunUsesEachNodesWaitingBytes) {
  std::vector<NodeRecord> nodes{node(NodeAddress{2, 1, 1, 0}, 0, 1, 0),
                                node(NodeAddress{2, 1, 2, 0}, 0, 1, 0)};
  const std::vector<uint32_t> waiting{100 * 1024, 101 * 1024};
  const std::vector<AutoPassiveChange> changes = runAutoPassive(nodes, waiting, config(), kRun);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].node, 1u);
  EXPECT_EQ(changes[0].verdict, (AutoPassiveVerdict{PassiveReason::kSize, 101}));
  // Node 0 keeps its active flag.
  EXPECT_NE(nodes[0].options & kNodeActive, 0);
}

}  // namespace
}  // namespace norva
