/*
 * Tests the outbound packet writer. outboundPacketHeader is checked byte by byte, and createPacket
 * for naming and for never overwriting a file. writeEchomail is checked for the SEEN-BY and PATH
 * lines it adds, for recipients chosen from an export map and node options, for closing at the
 * size limit, and for gathering writes in memory until flushed. Netmail is committed at once,
 * openFile closes packets when file handles run out, and PacketRescanWriter serves AreaMgr and JAM
 * rescans. Expected bodies come from expected() and test::packedMessage and are compared with
 * packetBody of the file read back.
 */
#include "mailproc/outbound/packet_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/kludges.h"
#include "mailproc/areamgr/rescan_writer.h"
#include "mailproc/outbound/open_file.h"
#include "mailproc/outbound/outbound_packets.h"
#include "mailproc/packet/packet_format.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_scan.h"
#include "platform/faults.h"
#include "platform/names.h"
#include "tests/support/outbound_test.h"
#include "tests/support/packets.h"

namespace norva {
namespace {

using test::makeNode;
using test::packetBody;
using test::readFile;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// "01 00 fe" -> the bytes.
std::string hexBytes(std::string_view hex) {
  std::string out;
  // Reads two hex digits at a time and skips single spaces; "01 00 fe" gives the bytes 0x01, 0x00,
  // 0xfe. A lone trailing digit is ignored because the loop needs two characters left.
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    // std::stoi with base 16 parses the pair and throws on a non-hex pair, which fails the test.
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

std::string headerBytes(const PacketHeader& header) {
  // The header is encoded into a fixed array of kPacketHeaderSize bytes, so comparisons with the
  // hex tables are exact in length.
  std::array<uint8_t, kPacketHeaderSize> bytes{};
  encodePacketHeader(header, bytes);
  return std::string(bytes.begin(), bytes.end());
}

// The packed message that the writer should produce for the fixture's echo
// message toward node 2:250/<node> from 2:250/1.
test::MessageSpec expected(uint16_t node, const std::string& text) {
  // Fills the fields the fixture's echo message carries; tests override dateText or origin when a
  // node option changes them.
  test::MessageSpec m = test::kPacketMessage;
  m.origin = {2, 250, 1, 0};
  m.destination = {2, 250, node, 0};
  m.dateText = "05 Mar 24  10:11:12";
  m.to = "All";
  m.from = "Some Author";
  m.subject = "Subject";
  m.text = text;
  return m;
}

class PacketWriterTest : public test::OutboundTest {};

TEST_F(PacketWriterTest, HeaderFieldsAreWrittenAsTheTableSays) {
  config().akaList[0].fakeNet = 31000;
  config().akaList[2].address = {2, 250, 1, 5};
  NodeRecord plus = makeNode({2, 250, 2, 0});
  setFieldText(plus.packetPwd, "SECRETPW");
  NodeRecord stoneAgePoint = makeNode({2, 250, 1, 7});
  stoneAgePoint.capability = kCapabilityStoneAge;
  NodeRecord fromOwnPoint = makeNode({2, 250, 3, 0});
  fromOwnPoint.useAka = 3;  // AKA 2, the point 2:250/1.5
  nodes({plus, stoneAgePoint, fromOwnPoint});
  // A fixed time keeps the header's date fields the same in every run.
  const platform::LocalTime time{2024, 3, 5, 10, 11, 12, 2};

  struct Case {
    size_t entry;
    bool dorar;
    const char* bytes;
  };
  const Case cases[] = {
      // Type 2+: capability 1 and its swapped copy, the password, FE 1.60.
      {0, false,
       "01 00 02 00 e8 07 02 00 05 00 0a 00 0b 00 0c 00 00 00 02 00 fa 00 fa 00 fe 01 "
       "53 45 43 52 45 54 50 57 02 00 02 00 00 00 00 01 00 3c 01 00 02 00 02 00 00 00 "
       "00 00 00 00 00 00"},
      // A point that is not Type 2+ is addressed by fakenet 31000 (7918 hex);
      // no capability; DORAR gives the product code 3F.
      {1, true,
       "01 00 07 00 e8 07 02 00 05 00 0a 00 0b 00 0c 00 00 00 02 00 fa 00 18 79 3f 01 "
       "00 00 00 00 00 00 00 00 02 00 02 00 00 00 00 00 00 3c 00 00 02 00 02 00 00 00 "
       "00 00 00 00 00 00"},
      // From an own point AKA: its point at offset 50.
      {2, false,
       "01 00 03 00 e8 07 02 00 05 00 0a 00 0b 00 0c 00 00 00 02 00 fa 00 fa 00 fe 01 "
       "00 00 00 00 00 00 00 00 02 00 02 00 00 00 00 01 00 3c 01 00 02 00 02 00 05 00 "
       "00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // Each hex table must decode to exactly one header before it is compared.
    const std::string want = hexBytes(c.bytes);
    ASSERT_EQ(want.size(), kPacketHeaderSize);
    EXPECT_EQ(headerBytes(outboundPacketHeader(tables(), entry(c.entry), time, c.dorar)), want);
  }
}

TEST_F(PacketWriterTest, CreatePacketWritesTheHeaderUnderANewLowerCaseName) {
  NodeRecord node = makeNode({2, 250, 2, 0});
  setFieldText(node.packetPwd, "PW");
  nodes({node});
  writer().dorarSet = true;
  const platform::LocalTime before = platform::localNow();
  ASSERT_EQ(createPacket(writer(), tables(), entry(0)), 0);
  const platform::LocalTime after = platform::localNow();
  // dorarSet is restored at once so later header calls in this test are not affected by it.
  writer().dorarSet = false;

  const OutboundPacketState& state = packetOf(0);
  EXPECT_TRUE(state.file.isOpen());
  EXPECT_EQ(state.committedLength, 0u);
  const std::vector<std::string> names = packets();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_THAT(names[0], MatchesRegex("[0-9a-f]{8}\\.tmp"));
  EXPECT_EQ(state.tempName, outbound() + names[0]);
  // The serial of the name is the run's last one.
  EXPECT_EQ(std::stoul(names[0].substr(0, 8), nullptr, 16), config().msgIdSerial);

  const std::string header = readFile(state.tempName);
  ASSERT_EQ(header.size(), kPacketHeaderSize);
  // The clock may tick during createPacket, so the header may match either the time taken before
  // it or the one taken after.
  EXPECT_TRUE(header == headerBytes(outboundPacketHeader(tables(), entry(0), before, true)) ||
              header == headerBytes(outboundPacketHeader(tables(), entry(0), after, true)));
  EXPECT_EQ(static_cast<uint8_t>(header[24]), 0x3F);
  // Creating a packet also updates the node's lastMsgSentDate.
  EXPECT_EQ(findNode(tables(), {2, 250, 2, 0}).lastMsgSentDate, 1700000000u);
}

TEST_F(PacketWriterTest, CreatePacketNeverOverwritesAnExistingName) {
  nodes({makeNode({2, 250, 2, 0})});
  // The serial that comes next, taken by a packet an earlier run left.
  const uint32_t next = nextSerial() + 1;
  char name[16];
  // The file takes exactly the eight-digit lowercase name createPacket would pick next, forcing it
  // to choose another.
  std::snprintf(name, sizeof name, "%08x.tmp", next);
  test::writeFile(outbound() + name, "committed mail");
  ASSERT_EQ(createPacket(writer(), tables(), entry(0)), 0);
  EXPECT_EQ(readFile(outbound() + name), "committed mail");
  // The earlier file's content is untouched, and the new packet lives under a different name.
  EXPECT_NE(packetOf(0).tempName, outbound() + name);
}

TEST_F(PacketWriterTest, EchomailGoesOutInOneMessagePerNodeWithItsControlLines) {
  NodeRecord plain = makeNode({2, 250, 2, 0});
  NodeRecord reformatTiny = makeNode({2, 250, 3, 0});
  // This node reformats the date and gets tiny SEEN-BYs, so its copy differs from the others in
  // both.
  reformatTiny.options |= kNodeReformatDate | kNodeTinySeenBys;
  NodeRecord ownAka = makeNode({2, 250, 4, 0});
  ownAka.useAka = 2;  // AKA 1, 2:250/100: not the area's
  nodes({plain, reformatTiny, ownAka});
  // kMailRemoveNetKludges causes the INTL line to be dropped from the exported text.
  config().mailOptions |= kMailRemoveNetKludges;

  MessageRecord& m = echo("\x01INTL 2:250/1 2:250/30\r\x01MSGID: 2:250/30 1\rHello\r\n\r\n");
  setFieldText(m.dateText, "Tue 05 Mar 24 10:11");
  ASSERT_EQ(writeEchomail(writer(), tables(), m, false, allLinked(3)), 0);

  // The netmail kludge is gone, and the text ends with one CR.
  const std::string text = "AREA:TEST.ECHO\r\x01MSGID: 2:250/30 1\rHello\r";
  EXPECT_EQ(std::string(m.text), text);
  // The full SEEN-BY holds the sender, the fixture's own node, the three nodes and the origin.
  const std::string full = "SEEN-BY: 250/1 2 3 4 30\r";
  const std::string tiny = "SEEN-BY: 250/1 2\r";
  const std::string path = "\x01PATH: 250/30 1\r";
  closeAllPackets(writer());
  test::MessageSpec first = expected(2, text + full + path);
  // Nodes without the reformat option keep the message's own date text; only entry 1 gets the
  // formatted default of expected().
  first.dateText = "Tue 05 Mar 24 10:11";
  EXPECT_EQ(packetBody(readFile(packetOf(0).tempName)), test::packedMessage(first));
  EXPECT_EQ(packetBody(readFile(packetOf(1).tempName)),
            test::packedMessage(expected(3, text + tiny + path)));
  // The node using another AKA gets an extra PATH entry for that AKA and sees it as the packet's
  // origin.
  test::MessageSpec third = expected(4, text + full + path + "\x01PATH: 250/100\r");
  third.dateText = "Tue 05 Mar 24 10:11";
  third.origin = {2, 250, 100, 0};
  EXPECT_EQ(packetBody(readFile(packetOf(2).tempName)), test::packedMessage(third));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(entry(i).sent, 1);
}

TEST_F(PacketWriterTest, TheAreaTinyOptionAndAMissingDateAreHonoured) {
  nodes({makeNode({2, 250, 2, 0})});
  MessageRecord& m = echo("Body\r");
  // An empty date is expected to come out as expected()'s formatted default date.
  m.dateText[0] = '\0';
  // The area's tiny flag (true) shortens the SEEN-BY even though the node itself has no tiny
  // option.
  ASSERT_EQ(writeEchomail(writer(), tables(), m, true, allLinked(1)), 0);
  closeAllPackets(writer());
  EXPECT_EQ(packetBody(readFile(packetOf(0).tempName)),
            test::packedMessage(
                expected(2, "AREA:TEST.ECHO\rBody\rSEEN-BY: 250/1 2\r\x01PATH: 250/30 1\r")));
}

TEST_F(PacketWriterTest, ExportValuesAndPassiveNodesDecideWhoGetsTheMessage) {
  NodeRecord passive = makeNode({2, 250, 6, 0}, kArcZIP, "Passive Sysop");
  passive.options &= static_cast<uint16_t>(~kNodeActive);
  nodes({makeNode({2, 250, 2, 0}), makeNode({2, 250, 3, 0}), makeNode({2, 250, 4, 0}),
         makeNode({2, 250, 5, 0}), passive});
  const std::vector<uint8_t> map =
      exportMap({kNotLinked, kLinkedBoth, kLinkedWriteOnly, kLinkedReadOnly, kLinkedBoth});

  ASSERT_EQ(writeEchomail(writer(), tables(), echo("To all\r"), false, map), 0);
  MessageRecord& personal = echo("To the passive SysOp\r");
  // Different case from the node's sysop name, so the match for a passive node ignores case.
  setFieldText(personal.toUserName, "PASSIVE sysop");
  ASSERT_EQ(writeEchomail(writer(), tables(), personal, false, map), 0);

  // Not linked and write-only entries get nothing, linked-both and read-only entries get both
  // messages, and the passive node gets only the one addressed to its sysop.
  const uint16_t want[] = {0, 2, 0, 2, 1};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entry(i).sent, want[i]);
    // Entries that received nothing never get a packet created.
    EXPECT_EQ(packetOf(i).tempName.empty(), want[i] == 0);
  }
}

TEST_F(PacketWriterTest, APacketAtTheSizeLimitIsEndedAndTheNextMessageStartsANewOne) {
  nodes({makeNode({2, 250, 2, 0})});
  config().maxPktSize = 1;  // 1000 bytes
  const std::string body(130, 'x');
  const std::string tail = "SEEN-BY: 250/1 2 3 4 30\r\x01PATH: 250/30 1\r";
  const std::string one = test::packedMessage(expected(2, "AREA:TEST.ECHO\r" + body + "\r" + tail));
  // These bounds make three messages fit under the limit and a fourth reach it, so the packet
  // closes on the fourth write.
  ASSERT_LT(58 + 3 * one.size(), 1000u);
  ASSERT_GE(58 + 4 * one.size(), 1000u);

  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(writeEchomail(writer(), tables(), echo(body), false, allLinked(1)), 0);
  const std::string first = packetOf(0).tempName;
  EXPECT_TRUE(packetOf(0).closedPackets.empty());
  ASSERT_EQ(writeEchomail(writer(), tables(), echo(body), false, allLinked(1)), 0);

  // Closed with its two zero bytes as soon as it reached 1000 bytes.
  const OutboundPacketState& state = packetOf(0);
  ASSERT_EQ(state.closedPackets.size(), 1u);
  EXPECT_EQ(state.closedPackets[0].path, first);
  EXPECT_FALSE(state.closedPackets[0].committed);
  EXPECT_TRUE(state.tempName.empty());
  EXPECT_FALSE(state.file.isOpen());
  // The closed file holds all four messages, the last one included, followed by the two end bytes.
  EXPECT_EQ(packetBody(readFile(first)), one + one + one + one + std::string(2, '\0'));

  // One message larger than the limit by itself ends its packet at once.
  ASSERT_EQ(writeEchomail(writer(), tables(), echo(std::string(1500, 'y')), false, allLinked(1)),
            0);
  ASSERT_EQ(state.closedPackets.size(), 2u);
  EXPECT_NE(state.closedPackets[1].path, first);
  EXPECT_TRUE(state.tempName.empty());
  ASSERT_EQ(writeEchomail(writer(), tables(), echo(body), false, allLinked(1)), 0);
  EXPECT_EQ(packets().size(), 3u);
  // Six messages in all: four, the oversized one, and the one after it.
  EXPECT_EQ(entry(0).sent, 6);
}

// A packet's messages are gathered and written together (when the packet
// is closed, measured for a commit, or the buffers are full). A write that
// fails leaves whole messages in the file and fails the commit.
TEST_F(PacketWriterTest, AFailedWriteLeavesOnlyWholeMessagesInThePacket) {
  nodes({makeNode({2, 250, 2, 0})});
  ASSERT_EQ(writeEchomail(writer(), tables(), echo("First\r"), false, allLinked(1)), 0);
  const std::string path = packetOf(0).tempName;
  const size_t header = readFile(path).size();
  // Messages stay in memory after writeEchomail; only a flush puts them in the file.
  EXPECT_GT(writer().pendingBytes, 0u) << "gathered, not written yet";
  ASSERT_TRUE(flushAllPackets(writer()));
  EXPECT_EQ(writer().pendingBytes, 0u);
  const std::string before = readFile(path);
  EXPECT_GT(before.size(), header);
  // length tracks the bytes actually in the file, not the gathered ones.
  EXPECT_EQ(before.size(), packetOf(0).length);
  {
    platform::faults::ScopedFaults full(platform::faults::FaultPlan::diskFull(outbound(), 10));
    ASSERT_EQ(
        writeEchomail(writer(), tables(), echo("Second, on a full disk\r"), false, allLinked(1)),
        0);
    EXPECT_FALSE(flushAllPackets(writer()));
  }
  EXPECT_TRUE(logHas("ERROR: Cannot write to PKT file")) << log();
  // The failed write leaves the file as it was, with no partial message.
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(packetOf(0).length, before.size());
  EXPECT_EQ(measurePackets(writer(), tables()), 1)
      << "the commit that would take the lost message fails";
  EXPECT_EQ(measurePackets(writer(), tables()), 0) << "once";
}

TEST_F(PacketWriterTest, NetmailCarriesItsOwnAddressesAndIsCommittedAtOnce) {
  NodeRecord node = makeNode({2, 250, 2, 0});
  node.options |= kNodeReformatDate;
  nodes({node});
  MessageRecord& m = echo("");
  setFieldText(m.text, "\x01INTL 2:250/2 1:1/1\rNetmail body\r");
  m.origin = {1, 1, 1, 0};
  m.destination = {2, 250, 2, 0};
  m.attribute = kAttrPrivate | kAttrInTransit;
  setFieldText(m.dateText, "Tue 05 Mar 24 10:11");

  ASSERT_EQ(writeNetmail(writer(), tables(), m, entry(0)), 0);
  const OutboundPacketState& state = packetOf(0);
  // Netmail is written and committed per message, so the file is closed again after each call.
  EXPECT_FALSE(state.file.isOpen());
  ASSERT_EQ(writeNetmail(writer(), tables(), m, entry(0)), 0);
  // The second netmail goes into the same packet rather than a new one.
  EXPECT_EQ(packets().size(), 1u);

  test::MessageSpec want = test::kPacketMessage;
  want.origin = {1, 1, 1, 0};
  want.destination = {2, 250, 2, 0};
  want.attribute = kAttrPrivate | kAttrInTransit;
  // The node's "Reformat date" option gives the fixture's formatted default date in place of the
  // message's own.
  want.dateText = "05 Mar 24  10:11:12";  // the node has "Reformat date"
  want.to = "All";
  want.from = "Some Author";
  want.subject = "Subject";
  want.text = "\x01INTL 2:250/2 1:1/1\rNetmail body\r";
  const std::string packet = readFile(state.tempName);
  EXPECT_EQ(packetBody(packet), test::packedMessage(want) + test::packedMessage(want));
  // Committed at once: the commit point covers the whole file without any commitPackets call.
  EXPECT_EQ(state.committedLength, packet.size());

  const std::string name(platform::baseNameOf(state.tempName));
  ASSERT_EQ(finishNetmailPacket(writer(), tables(), bundles(), entry(0)), 0);
  EXPECT_EQ(calls(), name.substr(0, 8) + ".pkt\n");
  EXPECT_TRUE(packets(".tmp").empty());
  EXPECT_TRUE(packets(".qqq").empty());
}

TEST_F(PacketWriterTest, AFullHandleTableClosesTheLeastUsedPacket) {
  nodes({makeNode({2, 250, 2, 0}), makeNode({2, 250, 3, 0}), makeNode({2, 250, 4, 0}),
         makeNode({2, 250, 5, 0}), makeNode({2, 250, 6, 0})});
  // Entry 0 has had more mail in this run than the others.
  ASSERT_EQ(writeEchomail(writer(), tables(), echo("Warm-up\r"), false, exportMap({kLinkedBoth})),
            0);
  closeAllPackets(writer());

  platform::faults::FaultPlan plan;
  // Only three files may be open at once while this plan is active.
  plan.handleLimit = 3;
  {
    platform::faults::ScopedFaults faults(plan);
    ASSERT_EQ(writeEchomail(writer(), tables(), echo("One\r"), false, allLinked(5)), 0);
    // Opening the fourth packet closed the least used one, the latest
    // among equals (entry 2), and the fifth closed entry 3.
    const bool open[] = {true, true, false, false, true};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(packetOf(i).file.isOpen(), open[i]) << i;
    ASSERT_EQ(writeEchomail(writer(), tables(), echo("Two\r"), false, allLinked(5)), 0);
    closeAllPackets(writer());
  }
  const std::string tail = "SEEN-BY: 250/1 2 3 4 30\r\x01PATH: 250/30 1\r";
  // Entry 0's packet also holds the warm-up message, so only entries 1 to 4 are compared here.
  for (uint16_t i = 1; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packetBody(readFile(packetOf(i).tempName)),
              test::packedMessage(expected(2 + i, "AREA:TEST.ECHO\rOne\r" + tail)) +
                  test::packedMessage(expected(2 + i, "AREA:TEST.ECHO\rTwo\r" + tail)));
  }
  // One warm-up message plus the two written under the handle limit.
  EXPECT_EQ(entry(0).sent, 3);
}

TEST_F(PacketWriterTest, OpenFileReportsWhatItCannotRecoverFrom) {
  console.take();
  {
    // No packet is open that could be closed.
    platform::faults::ScopedFaults full(platform::faults::FaultPlan::handleTableFull(0));
    // With the handle table full and no packet open, openFile has nothing to close and must fail.
    EXPECT_FALSE(openFile(writer(), tables(), sys.file("NORVA.CFG"), {}).isOpen());
  }
  EXPECT_THAT(console.take(), HasSubstr("ERROR: Not enough file handles available"));

  const std::string missing = sys.file("missing.dat");
  // The last argument set to true stops the open error from being logged, as the next check shows.
  EXPECT_FALSE(openFile(writer(), tables(), missing, {}, nullptr, true).isOpen());
  EXPECT_EQ(log().find("Error opening"), std::string::npos);
  platform::FileError error = platform::FileError::None;
  // With an error pointer the cause is reported as NotFound and the failure is logged.
  EXPECT_FALSE(openFile(writer(), tables(), missing, {}, &error).isOpen());
  EXPECT_EQ(error, platform::FileError::NotFound);
  EXPECT_TRUE(logHas("Error opening " + missing + ": No such file or directory")) << log();
}

TEST_F(PacketWriterTest, TheRescanWriterSendsToTheNodeActiveOrNot) {
  NodeRecord passive = makeNode({2, 250, 7, 0});
  passive.options &= static_cast<uint16_t>(~kNodeActive);
  nodes({makeNode({2, 250, 2, 0}), passive}, 1);

  PacketRescanWriter writer(session().outbound, tables(), 0);
  // open succeeds for a passive node, which normal echomail export skips.
  ASSERT_TRUE(writer.open(findNode(tables(), {2, 250, 7, 0})));
  ASSERT_EQ(tables().exportEntries.size(), 2u);  // the node's entry was made
  MessageRecord& m = echo("AREA line first\r");
  // With the control-line fields emptied, the writer adds nothing, and the text, including its own
  // AREA and SEEN-BY, goes out as it is.
  m.seenByLines[0] = m.tinySeenByLines[0] = m.pathLines[0] = '\0';
  setFieldText(m.text, "AREA:TEST.ECHO\rRescanned\rSEEN-BY: 250/1\r");
  ASSERT_TRUE(writer.write(m));
  writer.close();
  // close closes the node's packet file.
  EXPECT_FALSE(packetOf(1).file.isOpen());
  EXPECT_EQ(packetBody(readFile(packetOf(1).tempName)),
            test::packedMessage(expected(7, "AREA:TEST.ECHO\rRescanned\rSEEN-BY: 250/1\r")));

  // Committed and finished with the rest of the run.
  ASSERT_EQ(commitPackets(session().outbound, tables(), bundles()), 0);
  ASSERT_EQ(finishEchomailPackets(session().outbound, tables(), bundles()), 0);
  EXPECT_THAT(calls(), MatchesRegex("[0-9a-f]{8}\\.pkt\n"));
}

// The AreaMgr rescan of a JAM area through the writer: the newest
// messages land in the node's packet as the rescan made them.
TEST_F(PacketWriterTest, AJamRescanLandsInTheNodesPacket) {
  nodes({makeNode({2, 250, 2, 0})});
  const std::string base = sys.file("msgbase/echo");
  for (int n = 1; n <= 3; ++n) {
    MessageRecord& m = echo("");
    setFieldText(m.text, "\x01MSGID: 2:250/1 " + std::to_string(n) + "\rBody " + std::to_string(n) +
                             "\rSEEN-BY: 250/1\r");
    // Three messages go into the JAM base, numbered 1 to 3 in their MSGIDs.
    ASSERT_TRUE(writeJamMessage(session().jam, base, m, false));
  }
  closeJamBase(session().jam);

  PacketRescanWriter writer(session().outbound, tables(), 0);
  const JamArea area{base, "TEST.ECHO", {2, 250, 1, 0}};
  // Asked for 2 messages, the rescan returns 2 and sends only the newest two.
  EXPECT_EQ(jamRescanArea(session().jam, area, 2, findNode(tables(), {2, 250, 2, 0}), *message, writer), 2);
  EXPECT_FALSE(packetOf(0).file.isOpen());
  std::string want;
  for (int n = 2; n <= 3; ++n) {
    const std::string number = std::to_string(n);
    // The date comes from the JAM base's date fields, written anew.
    want += test::packedMessage(
        expected(2, "AREA:TEST.ECHO\r\x01RESCANNED 2:250/1\r\x01MSGID: 2:250/1 " + number +
                        "\rBody " + number + "\rSEEN-BY: 250/1\r"));
  }
  EXPECT_EQ(packetBody(readFile(packetOf(0).tempName)), want);
}

}  // namespace
}  // namespace norva
