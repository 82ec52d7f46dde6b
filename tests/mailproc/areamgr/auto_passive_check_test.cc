/*
 * Tests autoPassiveCheck. It rereads the node file from disk and marks passive each active node
 * that has been idle longer than its passiveDays or has more waiting mail than its passiveSize
 * allows, along with any node whose mail goes through such a node. It writes the node file, and
 * only after a successful write sends two netmails per node, one to the sysop and one to the node.
 * The return value is the number of nodes changed. The fixture writes the node file, reloads the
 * tables, and reads the stored netmails back at fixed byte offsets.
 */
#include "mailproc/areamgr/auto_passive_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/le.h"
#include "mailproc/tables/mail_tables.h"
#include "mailproc/tables/node_table.h"
#include "platform/faults.h"
#include "tests/support/bundle_test.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

using test::readFile;
using ::testing::HasSubstr;

// The fixture's run start; idle days are counted back from it.
constexpr uint32_t kStart = 1700000000;  // the fixture's run start
constexpr uint32_t kDay = 86400;
const NodeAddress kPeer{2, 250, 2, 0};
const NodeAddress kOther{2, 250, 3, 0};

// Sets both the reference date and the last new bundle date, so the node counts as idle since that
// date.
NodeRecord idleNode(const NodeAddress& address, uint16_t passiveDays, uint16_t passiveSize,
                    uint32_t referenceDate, std::string_view sysOp = "Pat Peer") {
  NodeRecord node = test::makeNode(address, kArcZIP, sysOp);
  node.passiveDays = passiveDays;
  node.passiveSize = passiveSize;
  node.referenceDate = referenceDate;
  node.lastNewBundleDate = referenceDate;
  return node;
}

// A stored message as its bytes say, read apart from the writer.
struct StoredMsg {
  std::string from, to, subject, text;
  uint16_t attribute = 0;
};

class AutoPassiveCheckTest : public test::BundleTest {
 protected:
  // Writes the node file, then reloads the session tables from it, and gives each node zero
  // waiting bytes.
  void nodes(const std::vector<NodeRecord>& records) {
    test::writeNodeFile(sys.path(), records);
    test::resetSessionTables(session());
    loadNodeTable(tables());
    session().waitingBytes.assign(records.size(), 0);
  }
  // Message files are sorted by their numeric value so that, for example, 10 comes after 2. Each
  // field is read at its fixed offset up to its NUL.
  std::vector<StoredMsg> netmails() const {
    std::vector<StoredMsg> out;
    std::vector<std::string> names = list(netmail());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return std::stoul(a) < std::stoul(b);
    });
    for (const std::string& name : names) {
      const std::string bytes = readFile(netmail() + name);
      StoredMsg m;
      m.from = bytes.substr(0, bytes.find('\0'));
      m.to = bytes.substr(36, bytes.find('\0', 36) - 36);
      m.subject = bytes.substr(72, bytes.find('\0', 72) - 72);
      m.attribute = loadLe16(reinterpret_cast<const uint8_t*>(bytes.data()) + 186);
      m.text = bytes.substr(190, bytes.find('\0', 190) - 190);
      out.push_back(m);
    }
    return out;
  }
  static bool active(const NodeRecord& node) { return (node.options & kNodeActive) != 0; }
};

TEST_F(AutoPassiveCheckTest, ANodeIdleForLongerThanItsDaysBecomesPassiveWithBothNotices) {
  // kPeer is idle 31 days against a limit of 30. kOther has passiveDays 0 and is never made
  // passive for idleness.
  nodes({idleNode(kPeer, 30, 0, kStart - 31 * kDay), idleNode(kOther, 0, 0, kStart - 31 * kDay)});
  EXPECT_EQ(autoPassiveCheck(session()), 1u);

  const std::vector<NodeRecord> after = test::readNodeFile(sys.path());
  ASSERT_EQ(after.size(), 2u);
  EXPECT_FALSE(active(after[0]));
  EXPECT_TRUE(active(after[1]));  // passiveDays 0: no maximum

  const std::vector<StoredMsg> mails = netmails();
  ASSERT_EQ(mails.size(), 2u) << log();
  EXPECT_EQ(mails[0].from, "Norva AutoPassive");
  EXPECT_EQ(mails[0].to, "Sysop Name");
  EXPECT_EQ(mails[0].subject, "Status of system changed to Passive");
  EXPECT_EQ(mails[0].attribute, kAttrPrivate | kAttrLocal);
  EXPECT_THAT(mails[0].text, HasSubstr("\x01INTL 2:250/1 2:250/1\r"));
  EXPECT_THAT(mails[0].text,
              HasSubstr("\x01PID: NorvaX 1.60\rThe status of system 2:250/2 (SysOp Pat Peer) has "
                        "been changed to Passive because the system did not poll for at least 30 "
                        "days.\r\r--- NorvaX 1.60\r"));
  EXPECT_EQ(mails[1].from, "Norva AutoPassive");
  EXPECT_EQ(mails[1].to, "Pat Peer");
  EXPECT_EQ(mails[1].attribute, kAttrPrivate | kAttrLocal);
  EXPECT_THAT(mails[1].text, HasSubstr("\x01INTL 2:250/2 2:250/1\r"));
  EXPECT_THAT(mails[1].text,
              HasSubstr("The status of your system 2:250/2 has been changed to Passive because you "
                        "did not poll for at least 30 days.\r\rYou can reactivate your system by "
                        "sending a message containing %ACTIVE to Norva.\r\r--- NorvaX 1.60\r"));

  // The next run finds it passive already.
  EXPECT_EQ(autoPassiveCheck(session()), 0u);
  EXPECT_EQ(netmails().size(), 2u);
}

TEST_F(AutoPassiveCheckTest, TooMuchWaitingMailMakesANodePassiveForSize) {
  nodes({idleNode(kPeer, 30, 5, kStart - kDay)});
  // 600 * 1024 bytes is 600 kb. passiveSize 5 shows up as a 500 kb limit, so the size counts in
  // units of 100 kb.
  session().waitingBytes = {600 * 1024};
  EXPECT_EQ(autoPassiveCheck(session()), 1u);
  EXPECT_FALSE(active(test::readNodeFile(sys.path())[0]));
  const std::vector<StoredMsg> mails = netmails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_THAT(mails[0].text, HasSubstr("because the maximum total bundle size of 500 kb was "
                                       "exceed. The current total bundle size is 600 kb.\r\r"));
}

TEST_F(AutoPassiveCheckTest, NothingToDoLeavesTheNodeFileByteForByte) {
  // 29 idle days are within the limit of 30, so no node file write and no notice happen.
  nodes({idleNode(kPeer, 30, 5, kStart - 29 * kDay), idleNode(kOther, 0, 0, 0)});
  const std::string before = readFile(sys.file("NORVA.NOD"));
  EXPECT_EQ(autoPassiveCheck(session()), 0u);
  EXPECT_EQ(readFile(sys.file("NORVA.NOD")), before);
  EXPECT_TRUE(netmails().empty());
}

TEST_F(AutoPassiveCheckTest, TheNodeFileIsReadAsItIsNowNotAsTheRunLoadedIt) {
  nodes({idleNode(kPeer, 30, 0, kStart - 31 * kDay)});
  // The robot made the node passive during the run (and the SysOp's name
  // changed): the check must not judge or write the table's old record.
  NodeRecord changed = idleNode(kPeer, 30, 0, kStart - 31 * kDay, "New Name");
  // Clears the active bit only on disk; the loaded table still has the old record.
  changed.options &= static_cast<uint16_t>(~kNodeActive);
  test::writeNodeFile(sys.path(), {changed});
  const std::string before = readFile(sys.file("NORVA.NOD"));
  EXPECT_EQ(autoPassiveCheck(session()), 0u);
  EXPECT_EQ(readFile(sys.file("NORVA.NOD")), before);
  EXPECT_TRUE(netmails().empty());
}

TEST_F(AutoPassiveCheckTest, ANewBundleSequenceOfTheRunIsWrittenAndKeepsTheNodeActive) {
  nodes({idleNode(kPeer, 30, 0, kStart - 31 * kDay)});
  // The bundler started a new sequence for the node in this run.
  NodeRecord& table = findNodeForUpdate(tables(), kPeer);
  table.lastNewBundleDate = kStart;
  table.referenceDate = kStart;
  EXPECT_EQ(autoPassiveCheck(session()), 0u);
  const NodeRecord after = test::readNodeFile(sys.path())[0];
  EXPECT_TRUE(active(after));
  EXPECT_EQ(after.lastNewBundleDate, kStart);
  EXPECT_EQ(after.referenceDate, kStart);
}

TEST_F(AutoPassiveCheckTest, AViaNodeGoesWithTheNodeItsMailTravelsThrough) {
  NodeRecord via = idleNode({2, 250, 5, 0}, 30, 0, 0);
  // The via node's mail goes through kPeer, so it turns passive together with kPeer even though it
  // is counted separately.
  via.viaNode = kPeer;
  nodes({idleNode(kPeer, 30, 0, kStart - 40 * kDay), via});
  EXPECT_EQ(autoPassiveCheck(session()), 2u);
  const std::vector<NodeRecord> after = test::readNodeFile(sys.path());
  EXPECT_FALSE(active(after[1]));
  // The via node takes kPeer's reference date.
  EXPECT_EQ(after[1].referenceDate, kStart - 40 * kDay);
  // Two notices for each of the two nodes.
  EXPECT_EQ(netmails().size(), 4u);
}

TEST_F(AutoPassiveCheckTest, NoNoticeGoesOutWhenTheNodeFileCannotBeWritten) {
  nodes({idleNode(kPeer, 30, 0, kStart - 31 * kDay)});
  const std::string before = readFile(sys.file("NORVA.NOD"));
  {
    // Writing NORVA.NOD fails while this scope lasts, so the check returns 0 and sends no notice.
    platform::faults::ScopedFaults faults(platform::faults::FaultPlan::failingWrite("NORVA.NOD"));
    EXPECT_EQ(autoPassiveCheck(session()), 0u);
  }
  EXPECT_EQ(readFile(sys.file("NORVA.NOD")), before);
  EXPECT_TRUE(netmails().empty());
  EXPECT_TRUE(logHas("Cannot write")) << log();
  // The next run decides again.
  EXPECT_EQ(autoPassiveCheck(session()), 1u);
}

}  // namespace
}  // namespace norva
