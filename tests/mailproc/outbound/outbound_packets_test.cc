/*
 * Tests the life of outbound packets from writing to finishing. Messages go into ".tmp" packets
 * per export entry. commitPackets records a commit point (committedLength, committedCount) and
 * renames packets closed at the size limit to ".qqq". finishEchomailPackets then hands committed
 * packets to the packer, or, when the packer fails, leaves them as ".qqq" cut back to that commit
 * point; uncommitted packets and tails are deleted. Fault plans for a full disk and a failing sync
 * check that committed bytes survive and that errors are logged.
 */
#include "mailproc/outbound/outbound_packets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailproc/outbound/packet_writer.h"
#include "platform/faults.h"
#include "platform/names.h"
#include "tests/support/outbound_test.h"

namespace norva {
namespace {

using test::makeNode;
using test::readFile;
using ::testing::HasSubstr;
using Names = std::vector<std::string>;

// Two zero bytes end a finished packet, so a finished file is expected to be exactly its committed
// bytes plus these.
const std::string kEnd(2, '\0');

class OutboundPacketsTest : public test::OutboundTest {
 protected:
  // Entry 0 is node 2:250/2 and entry 1 is 2:250/3; an allLinked(2) write reaches both.
  OutboundPacketsTest() { nodes({makeNode({2, 250, 2, 0}), makeNode({2, 250, 3, 0})}); }

  void write(const std::string& body, size_t entries = 1) {
    // ASSERT inside a void helper only returns from the helper, so a failed write here does not
    // stop the calling test by itself.
    ASSERT_EQ(writeEchomail(writer(), tables(), echo(body + "\r"), false, allLinked(entries)), 0);
  }
  // The packers fail: finished packets stay behind as ".qqq".
  void failingPacker() { tool("packer", "exit 1\n"); }

  static std::string nameOf(const std::string& path) {
    return std::string(platform::baseNameOf(path));
  }
  // The first eight characters are the packet's serial, so the same packet's ".qqq" or ".pkt" name
  // can be built from its ".tmp" path.
  static std::string stem(const std::string& path) { return nameOf(path).substr(0, 8); }
};

TEST_F(OutboundPacketsTest, FinishingCutsBackToTheCommitPointAndWaitsAsQqq) {
  failingPacker();
  write("First");
  write("Second");
  ASSERT_EQ(commitPackets(writer(), tables(), bundles()), 0);
  const std::string path = packetOf(0).tempName;
  const std::string committed = readFile(path);
  // After a commit the recorded length equals the file size, covering both messages written so
  // far.
  EXPECT_EQ(packetOf(0).committedLength, committed.size());
  EXPECT_EQ(packetOf(0).committedCount, 2);
  // Written after the commit point, so finishing must drop this message.
  write("Third, of an inbound packet whose toss failed");
  // Closing writes out the gathered bytes, which makes the file really grow past the commit point.
  closeAllPackets(writer());
  ASSERT_GT(readFile(path).size(), committed.size());

  ASSERT_EQ(finishEchomailPackets(writer(), tables(), bundles()), 0);
  EXPECT_EQ(list(outbound()), (Names{stem(path) + ".qqq"}));
  // The packer failed, so the packet waits as ".qqq" truncated to the commit point and ended with
  // the two zero bytes.
  EXPECT_EQ(readFile(outbound() + stem(path) + ".qqq"), committed + kEnd);
  // An empty tempName means the entry no longer owns a live packet.
  EXPECT_TRUE(packetOf(0).tempName.empty());
}

TEST_F(OutboundPacketsTest, FinishedPacketsGoToTheBundlerAndUncommittedOnesAreDeleted) {
  write("Committed for 2:250/2");
  ASSERT_EQ(commitPackets(writer(), tables(), bundles()), 0);
  const std::string committed = readFile(packetOf(0).tempName) + kEnd;
  const std::string name = stem(packetOf(0).tempName);
  // Only entry 1 (2:250/3) is linked here, so this packet holds nothing but uncommitted mail and
  // is deleted at finishing.
  ASSERT_EQ(writeEchomail(writer(), tables(), echo("Never committed\r"), false,
                          exportMap({0, kLinkedBoth})),
            0);

  ASSERT_EQ(finishEchomailPackets(writer(), tables(), bundles()), 0);
  // Only the committed packet was packed; the other one is gone.
  EXPECT_EQ(calls(), name + ".pkt\n");
  const Names files = list(outbound());
  // The packed archive and a flow file are all that remain; no ".tmp" or ".qqq" is left.
  EXPECT_EQ(files, (Names{"0000ffff.mo0", "00fa0002.flo"}));
  // The test packer's archive is this signature followed by the finished packet.
  EXPECT_EQ(readFile(outbound() + "0000ffff.mo0"), "PK\x03\x04" + committed);
}

TEST_F(OutboundPacketsTest, PacketsAtTheSizeLimitAreCommittedAsQqqAndPackedOldestFirst) {
  // With a limit of one unit, each 1200-byte message fills a packet, so the two big writes close
  // two packets and "Small" opens a third.
  config().maxPktSize = 1;
  const std::string big(1200, 'z');
  write(big);
  write(big);
  write("Small");
  const std::vector<ClosedPacket>& closed = packetOf(0).closedPackets;
  ASSERT_EQ(closed.size(), 2u);
  const std::string first = closed[0].path;
  const std::string second = closed[1].path;
  const std::string current = packetOf(0).tempName;

  ASSERT_EQ(commitPackets(writer(), tables(), bundles()), 0);
  // The commit renames both closed packets to ".qqq" while the open one stays ".tmp".
  EXPECT_EQ(packets(".qqq"), (Names{stem(first) + ".qqq", stem(second) + ".qqq"}));
  EXPECT_EQ(packets(".tmp"), (Names{nameOf(current)}));
  EXPECT_TRUE(closed[0].committed);

  ASSERT_EQ(finishEchomailPackets(writer(), tables(), bundles()), 0);
  // Packed oldest first: the two closed packets, then the one still open at finishing.
  EXPECT_EQ(calls(), stem(first) + ".pkt\n" + stem(second) + ".pkt\n" + stem(current) + ".pkt\n");
  EXPECT_TRUE(packets(".qqq").empty());
}

// A packet can reach the size limit after messages of earlier, committed
// inbound packets: when the toss then fails, those messages must still go
// out; only the uncommitted ones are dropped.
TEST_F(OutboundPacketsTest, AFailedTossKeepsTheCommittedPartOfAPacketClosedAtTheLimit) {
  failingPacker();
  config().maxPktSize = 1;
  write("Committed");
  ASSERT_EQ(commitPackets(writer(), tables(), bundles()), 0);
  const std::string path = packetOf(0).tempName;
  const std::string committed = readFile(path);
  write(std::string(1200, 'u'));  // ends the packet, not committed
  write("Also uncommitted, in a new packet");
  // Only the packet closed at the limit is listed; the newer one is the entry's current packet.
  ASSERT_EQ(packetOf(0).closedPackets.size(), 1u);
  const std::string newer = packetOf(0).tempName;

  ASSERT_EQ(finishEchomailPackets(writer(), tables(), bundles()), 0);
  EXPECT_EQ(list(outbound()), (Names{stem(path) + ".qqq"}));
  EXPECT_EQ(readFile(outbound() + stem(path) + ".qqq"), committed + kEnd);
  // The newer packet had no committed bytes, so it is deleted rather than kept.
  EXPECT_FALSE(platform::fileExists(newer));
}

TEST_F(OutboundPacketsTest, ADiskFullLeavesTheCommittedPacketsIntact) {
  failingPacker();
  write("Committed", 2);
  ASSERT_EQ(commitPackets(writer(), tables(), bundles()), 0);
  const std::string a = readFile(packetOf(0).tempName);
  const std::string b = readFile(packetOf(1).tempName);
  console.take();
  {
    // While this fault plan is active, writes into the outbound directory fail as on a full disk.
    platform::faults::ScopedFaults full(platform::faults::FaultPlan::diskFull(outbound(), 20));
    EXPECT_EQ(writeEchomail(writer(), tables(), echo("Does not fit\r"), false, allLinked(2)), 0);
    // The gathered message cannot be written, so measuring fails; per the next check the failure
    // is logged.
    EXPECT_EQ(measurePackets(writer(), tables()), 1);
    EXPECT_TRUE(logHas("ERROR: Cannot write to PKT file"));
    // Not even the closing bytes fit: the packets stay as committed.
    EXPECT_EQ(finishEchomailPackets(writer(), tables(), bundles()), 1);
    EXPECT_TRUE(logHas("ERROR: Cannot adjust length of file"));
    EXPECT_EQ(readFile(packetOf(0).tempName), a);
    EXPECT_EQ(readFile(packetOf(1).tempName), b);
  }
  // With room again the run's end finishes them.
  ASSERT_EQ(finishEchomailPackets(writer(), tables(), bundles()), 0);
  const Names waiting = packets(".qqq");
  ASSERT_EQ(waiting.size(), 2u);
  // The two ".qqq" files hold each entry's committed bytes plus its end bytes, nothing of the
  // failed message.
  EXPECT_EQ(readFile(outbound() + waiting[0]) + readFile(outbound() + waiting[1]),
            a + kEnd + b + kEnd);
  EXPECT_TRUE(packets(".tmp").empty());
}

TEST_F(OutboundPacketsTest, ClosingAllPacketsKeepsTheirState) {
  write("One", 2);
  closeAllPackets(writer());
  EXPECT_FALSE(packetOf(0).file.isOpen());
  EXPECT_FALSE(packetOf(1).file.isOpen());
  const std::string path = packetOf(0).tempName;
  // Writing again after closeAllPackets reopens each entry's existing file rather than creating a
  // new one.
  write("Two", 2);  // reopens the same packets
  EXPECT_EQ(packetOf(0).tempName, path);
  EXPECT_EQ(packets().size(), 2u);
  ASSERT_EQ(commitPackets(writer(), tables(), bundles()), 0);
  EXPECT_EQ(packetOf(0).committedLength, readFile(path).size());
}

TEST_F(OutboundPacketsTest, CommitStatesListEveryTmpPacketForTheJournal) {
  config().maxPktSize = 1;
  write("Committed", 2);
  ASSERT_EQ(commitPackets(writer(), tables(), bundles()), 0);
  const uint32_t committed0 = packetOf(0).committedLength;
  const std::string first = packetOf(0).tempName;
  // With the size limit, entry 0's packet closes here still carrying its earlier commit point.
  write(std::string(1200, 'j'));  // entry 0's packet reaches the limit
  write("New packet");

  std::vector<PacketCommitState> states = outboundCommitStates(writer());
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].path, first);
  EXPECT_EQ(states[0].committedLength, committed0);
  // The closed packet is not yet marked terminated; its state still names its earlier committed
  // length.
  EXPECT_FALSE(states[0].terminated);
  EXPECT_EQ(states[1].path, packetOf(0).tempName);
  // Entry 0's new packet has no committed bytes yet.
  EXPECT_EQ(states[1].committedLength, 0u);
  EXPECT_EQ(states[2].path, packetOf(1).tempName);
  EXPECT_EQ(states[2].committedLength, packetOf(1).committedLength);

  // At the next commit point the full packet becomes ".qqq" and leaves the
  // list; the others are committed whole.
  ASSERT_EQ(commitPackets(writer(), tables(), bundles()), 0);
  states = outboundCommitStates(writer());
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].committedLength, readFile(states[0].path).size());
  // After the second commit every listed packet syncs.
  EXPECT_TRUE(syncPackets(writer(), tables()));
}

TEST_F(OutboundPacketsTest, AFailingSyncIsReported) {
  write("One");
  {
    platform::faults::ScopedFaults failing(platform::faults::FaultPlan::failingSync(outbound()));
    // With a failing sync, syncPackets reports false; outside the scope it succeeds again.
    EXPECT_FALSE(syncPackets(writer(), tables()));
  }
  EXPECT_TRUE(logHas("Cannot sync " + packetOf(0).tempName)) << log();
  EXPECT_TRUE(syncPackets(writer(), tables()));
}

TEST_F(OutboundPacketsTest, NetmailPacketsOfThePackAreFinishedOneByOne) {
  config().maxPktSize = 1;
  MessageRecord& m = echo("");
  // The first netmail alone exceeds the limit, closing its packet so the next one starts another.
  setFieldText(m.text, std::string(1200, 'n') + "\r");
  m.destination = {2, 250, 2, 0};
  ASSERT_EQ(writeNetmail(writer(), tables(), m, entry(0)), 0);  // reaches the limit
  setFieldText(m.text, "Short netmail\r");
  ASSERT_EQ(writeNetmail(writer(), tables(), m, entry(0)), 0);
  ASSERT_EQ(packetOf(0).closedPackets.size(), 1u);
  const std::string closed = packetOf(0).closedPackets[0].path;
  const std::string current = packetOf(0).tempName;

  ASSERT_EQ(finishNetmailPacket(writer(), tables(), bundles(), entry(0)), 0);
  // finishNetmailPacket packs the closed packet before the current one and leaves no ".tmp"
  // behind.
  EXPECT_EQ(calls(), stem(closed) + ".pkt\n" + stem(current) + ".pkt\n");
  EXPECT_TRUE(packets(".tmp").empty());
}

}  // namespace
}  // namespace norva
