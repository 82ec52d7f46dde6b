/*
 * Checks how a finished outbound packet gets into a bundle for its destination, or is left waiting
 * for a later retry. The fixture installs a shell "packer" as the ZIP command and a node file
 * holding kPeer. queue() writes a packet whose header carries both addresses, and pack() calls
 * packPacket with the node record from the loaded table. pack() returns 0 once the packet is
 * bundled or delivered and 1 when it is left waiting. The bundle table, the node table and the
 * flow files tie the calls of one run together, and retryPendingPackets picks up whatever was left
 * waiting.
 */
#include "mailproc/bundles/bundle_pack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "mailproc/bundles/bundle_names.h"
#include "mailproc/bundles/bundle_table.h"
#include "mailproc/bundles/flow_files.h"
#include "mailproc/tables/node_table.h"
#include "platform/faults.h"
#include "platform/names.h"
#include "tests/support/bundle_test.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

using test::makeNode;
using test::packetBytes;
using test::readFile;
using test::writeFile;
using Names = std::vector<std::string>;

// The own address that every packet comes from, unless a test passes another.
const NodeAddress kOwn{2, 250, 1, 0};
const NodeAddress kPeer{2, 250, 2, 0};  // bundles "0000ffff.*", flow file "00fa0002.?lo"

class BundlePackTest : public test::BundleTest {
 protected:
  // The packer writes the signature only into an empty bundle and then appends the file, so a
  // bundle reads as the signature followed by each packet's bytes in order.
  BundlePackTest() {
    // A stand-in ZIP packer: records where it ran and what it got, and
    // appends the file to the bundle (which starts with a ZIP signature).
    tool("packer", "echo \"$PWD $*\" >> " + sys.file("calls") +
                       "\n"
                       "[ -s \"$1\" ] || printf 'PK\\003\\004' > \"$1\"\n"
                       "cat \"$2\" >> \"$1\"\n");
    setCommand(config().arc16[kArcZIP], "packer");
    nodes({makeNode(kPeer, kArcZIP, "Peer SysOp")});
  }

  void nodes(const std::vector<NodeRecord>& records) {
    // The node file is written first, then the session tables are reset and the table is reloaded
    // from that file, so later findNode calls see these records.
    test::writeNodeFile(sys.path(), records);
    test::resetSessionTables(session());
    loadNodeTable(tables());
  }

  // A committed packet from own to destination in the outbound directory.
  std::string queue(const std::string& name, const NodeAddress& destination = kPeer,
                    const NodeAddress& own = kOwn, const std::string& body = "message bytes") {
    writeFile(outbound() + name, packetBytes(own, destination, body));
    return outbound() + name;
  }

  int pack(const std::string& path, const NodeAddress& destination = kPeer,
           const NodeAddress& own = kOwn) {
    return packPacket(bundles(), tables(), path, own, destination, findNode(tables(), destination));
  }

  std::string calls() const { return readFile(sys.file("calls")); }
  // "00fa0002" is net 250 and node 2 in hex, and ".flo" is the normal-status flow file.
  std::string flow() const { return readFile(outbound() + "00fa0002.flo"); }
};

TEST_F(BundlePackTest, APacketGoesIntoANewBundleAnnouncedInTheFlowFile) {
  std::string packet = queue("0001abcd.qqq");
  std::string bytes = readFile(packet);
  ASSERT_EQ(pack(packet), 0);

  // Own 2:250/1 minus peer 2:250/2 gives net 0 and node 1 - 2 = 0xffff; the extension is the day
  // "mo" followed by sequence 0.
  const std::string bundle = outbound() + "0000ffff.mo0";
  EXPECT_EQ(list(outbound()), (Names{"0000ffff.mo0", "00fa0002.flo"}));
  // The bundle holds the packer's signature followed by the whole packet, so no byte of the packet
  // changed on the way.
  EXPECT_EQ(readFile(bundle), "PK\x03\x04" + bytes);
  // There is exactly one flow line, with '#' in front and CRLF at the end.
  EXPECT_EQ(flow(), "#" + bundle + "\r\n");
  // The packer ran in the outbound directory and got the bare ".pkt" name,
  // so that it stores no directory.
  EXPECT_EQ(calls(),
            outbound().substr(0, outbound().size() - 1) + " " + bundle + " 0001abcd.pkt\n");
  EXPECT_TRUE(logHas("Sending new mail from 2:250/1 to 2:250/2")) << log();
  // A new sequence stamps the node's dates with the run's start.
  const NodeRecord& peer = findNode(tables(), kPeer);
  EXPECT_EQ(peer.lastNewBundleDate, run().log.startTime);
  EXPECT_EQ(peer.referenceDate, run().log.startTime);
  // The bundle table remembers the open bundle, which is how the second packet of the run finds it
  // without a new flow line.
  ASSERT_EQ(bundles().entries.size(), 1u);
  EXPECT_EQ(fieldText(bundles().entries[0].name), "0000ffff.mo0");

  // The next packet of the run joins the same bundle and is not announced
  // again.
  std::string second = queue("0001abce.qqq", kPeer, kOwn, "second");
  ASSERT_EQ(pack(second), 0);
  EXPECT_EQ(list(outbound()), (Names{"0000ffff.mo0", "00fa0002.flo"}));
  EXPECT_EQ(flow(), "#" + bundle + "\r\n");
  EXPECT_NE(readFile(bundle).find("second"), std::string::npos);
  EXPECT_TRUE(logHas("Mail bundle already going from 2:250/1 to 2:250/2"));
}

// Each case starts from an empty outbound directory and bundle table, writes the given bundles,
// packs one packet, and checks which name got it and which files remain. A zero-size bundle counts
// as sent, so the next sequence is made. The highest non-empty bundle for today's day is added to
// unless it has reached maxBundleSize kilobytes. Other days are ignored, and so are letter
// sequences without kMailExtBundleNames. Names keep their case, and when no higher sequence exists
// the last one is reused.
TEST_F(BundlePackTest, BundleSequenceAcrossRuns) {
  struct Case {
    const char* label;
    Names existing;  // name, size from the table below
    std::vector<uint64_t> sizes;
    uint16_t mailOptions;
    uint16_t maxBundleSize;
    const char* chosen;
    Names after;
  } cases[] = {
      {"none yet", {}, {}, 0, 0, "0000ffff.mo0", {"0000ffff.mo0"}},
      {"sent and truncated: the next one",
       {"0000ffff.mo0"},
       {0},
       0,
       0,
       "0000ffff.mo1",
       {"0000ffff.mo0", "0000ffff.mo1"}},
      {"a waiting bundle is added to",
       {"0000ffff.mo0", "0000ffff.mo1"},
       {0, 100},
       0,
       0,
       "0000ffff.mo1",
       {"0000ffff.mo0", "0000ffff.mo1"}},
      {"the highest waiting one",
       {"0000ffff.mo0", "0000ffff.mo1", "0000ffff.mo2"},
       {100, 100, 0},
       0,
       0,
       "0000ffff.mo1",
       {"0000ffff.mo0", "0000ffff.mo1", "0000ffff.mo2"}},
      {"a full one is not added to",
       {"0000ffff.mo0"},
       {2048},
       0,
       2,
       "0000ffff.mo1",
       {"0000ffff.mo0", "0000ffff.mo1"}},
      {"below the maximum", {"0000ffff.mo0"}, {2047}, 0, 2, "0000ffff.mo0", {"0000ffff.mo0"}},
      {"other days do not count",
       {"0000ffff.tu5", "0000ffff.su0"},
       {100, 100},
       0,
       0,
       "0000ffff.mo0",
       {"0000ffff.mo0", "0000ffff.su0", "0000ffff.tu5"}},
      {"an empty last one is deleted and made anew",
       {"0000ffff.mo8", "0000ffff.mo9"},
       {0, 0},
       0,
       0,
       "0000ffff.mo9",
       {"0000ffff.mo8", "0000ffff.mo9"}},
      {"the last one stays in use when full",
       {"0000ffff.mo9"},
       {5000},
       0,
       1,
       "0000ffff.mo9",
       {"0000ffff.mo9"}},
      {"upper-case names are used as they are",
       {"0000FFFF.MO3"},
       {100},
       0,
       0,
       "0000FFFF.MO3",
       {"0000FFFF.MO3"}},
      {"extended names go on after 9",
       {"0000ffff.mo9"},
       {0},
       kMailExtBundleNames,
       0,
       "0000ffff.moa",
       {"0000ffff.mo9", "0000ffff.moa"}},
      {"extended names skip t",
       {"0000ffff.mos"},
       {0},
       kMailExtBundleNames,
       0,
       "0000ffff.mou",
       {"0000ffff.mos", "0000ffff.mou"}},
      {"letters do not count without extended names",
       {"0000ffff.moa"},
       {100},
       0,
       0,
       "0000ffff.mo0",
       {"0000ffff.mo0", "0000ffff.moa"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(outbound());
    std::filesystem::create_directories(outbound());
    // Clearing the table keeps the open bundle of the previous case from being reused.
    bundles().clear();
    config().mailOptions = c.mailOptions;
    // In "a full one", maxBundleSize 2 means 2048 bytes, so a 2048-byte bundle is full and the
    // packet goes to mo1, while 2047 bytes still take it.
    config().maxBundleSize = c.maxBundleSize;
    for (size_t i = 0; i < c.existing.size(); ++i) {
      // Size zero gives an empty file; any other size gives the signature padded with 'x' to
      // exactly that many bytes.
      std::string contents = c.sizes[i] == 0 ? "" : "PK\x03\x04" + std::string(c.sizes[i] - 4, 'x');
      writeFile(outbound() + c.existing[i], contents);
    }
    std::string packet = queue("0002abcd.qqq", kPeer, kOwn, "marker");
    ASSERT_EQ(pack(packet), 0);
    Names got = list(outbound());
    Names expected = c.after;
    // Every case starts without a flow file, so each ends with the normal flow file announcing the
    // chosen bundle.
    expected.push_back("00fa0002.flo");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_NE(readFile(outbound() + c.chosen).find("marker"), std::string::npos);
    EXPECT_EQ(flow(), "#" + outbound() + c.chosen + "\r\n");
  }
}

// flowFilePath takes an existing flow file of any status letter and either case before it makes
// one for the given status. addToFlowFile matches whole lines, with or without '#' and ended by
// CRLF or LF, and it ends an unterminated last line before appending.
TEST_F(BundlePackTest, FlowFilesAreFoundInEitherCaseAndNeverListAFileTwice) {
  const std::string dir = outbound();
  struct Case {
    const char* label;
    Names existing;
    std::string contents;
    uint8_t outStatus;
    std::string flowName;
    FlowResult result;
    std::string after;
  } cases[] = {
      {"new, normal", {}, "", kOutStatusNone, "00fa0002.flo", kFlowAdded, "#/b/x.mo0\r\n"},
      {"new, crash", {}, "", kOutStatusCrash, "00fa0002.clo", kFlowAdded, "#/b/x.mo0\r\n"},
      {"new, hold", {}, "", kOutStatusHold, "00fa0002.hlo", kFlowAdded, "#/b/x.mo0\r\n"},
      {"new, direct", {}, "", kOutStatusDirect, "00fa0002.dlo", kFlowAdded, "#/b/x.mo0\r\n"},
      {"any letter that exists",
       {"00FA0002.HLO"},
       "^/b/other\r\n",
       kOutStatusNone,
       "00FA0002.HLO",
       kFlowAdded,
       "^/b/other\r\n#/b/x.mo0\r\n"},
      {"listed already with '#'",
       {"00fa0002.flo"},
       "#/b/x.mo0\r\n",
       kOutStatusNone,
       "00fa0002.flo",
       kFlowAlreadyListed,
       "#/b/x.mo0\r\n"},
      {"listed already bare, LF only",
       {"00fa0002.flo"},
       "/b/y\n/b/x.mo0\n",
       kOutStatusNone,
       "00fa0002.flo",
       kFlowAlreadyListed,
       "/b/y\n/b/x.mo0\n"},
      {"a longer name is another file",
       {"00fa0002.flo"},
       "#/b/x.mo01\r\n",
       kOutStatusNone,
       "00fa0002.flo",
       kFlowAdded,
       "#/b/x.mo01\r\n#/b/x.mo0\r\n"},
      {"a last line without its end",
       {"00fa0002.flo"},
       "^/b/file",
       kOutStatusNone,
       "00fa0002.flo",
       kFlowAdded,
       "^/b/file\r\n#/b/x.mo0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const std::string& name : c.existing) writeFile(dir + name, c.contents);
    std::string path = flowFilePath(dir, kPeer, c.outStatus);
    EXPECT_EQ(path, dir + c.flowName);
    // kFlowAlreadyListed leaves the file as it was.
    EXPECT_EQ(addToFlowFile(path, "/b/x.mo0"), c.result);
    EXPECT_EQ(readFile(path), c.after);
  }
}

TEST_F(BundlePackTest, APacketForANodeOnLineWaitsAndTheRetryPacksIt) {
  writeFile(outbound() + "00FA0002.BSY", "");  // the mailer's flag, either case
  std::string packet = queue("0003abcd.qqq");
  // A busy flag for the peer keeps the packet as ".qqq" and the packer is never called; the result
  // 1 means the packet waits.
  EXPECT_EQ(pack(packet), 1);
  EXPECT_EQ(list(outbound()), (Names{"0003abcd.qqq", "00FA0002.BSY"}));
  EXPECT_TRUE(logHas("Node 2:250/2 is on line: cannot compress mail")) << log();
  EXPECT_EQ(calls(), "") << "the packer never ran";

  // The mailer is done: the next run retries the packet.
  std::filesystem::remove(outbound() + "00FA0002.BSY");
  // Resetting and reloading the tables gives the retry the tables of a fresh run.
  test::resetSessionTables(session());
  loadNodeTable(tables());
  // retryPendingPackets finds the waiting ".qqq" and packs it as pack() would.
  retryPendingPackets(bundles(), tables());
  EXPECT_TRUE(logHas("Retrying to compress outgoing mailpacket(s)"));
  EXPECT_EQ(list(outbound()), (Names{"0000ffff.mo0", "00fa0002.flo"}));
}

TEST_F(BundlePackTest, WithBusyFlagsTheOwnFlagIsHeldWhileThePackerRuns) {
  // With kMailBusyFlags, the packer's listing shows the own "00fa0002.bsy" flag in place while it
  // runs, and the final listing shows the flag removed.
  config().mailOptions = kMailBusyFlags;
  tool("packer", "ls " + outbound() + " > " + sys.file("seen") +
                     "\nprintf 'PK\\003\\004' >> \"$1\"\ncat \"$2\" >> \"$1\"\n");
  ASSERT_EQ(pack(queue("0004abcd.qqq")), 0);
  EXPECT_NE(readFile(sys.file("seen")).find("00fa0002.bsy\n"), std::string::npos)
      << readFile(sys.file("seen"));
  EXPECT_EQ(list(outbound()), (Names{"0000ffff.mo0", "00fa0002.flo"})) << "the flag is gone";
}

TEST_F(BundlePackTest, AFailingOrMissingArchiverLeavesThePacketWaiting) {
  struct Case {
    const char* label;
    std::string command;
    uint8_t archiver;
    std::string message;
  } cases[] = {
      {"errorlevel", "failing", kArcZIP, "Archiving utility for ZIP method reported errorlevel 2"},
      {"not installed", "nosuchzip -jq", kArcZIP,
       "Archive compression program for ZIP method not found"},
      {"not configured", "", kArcZIP, "Archive compression program for ZIP method not found"},
      {"unknown code", "packer", 11, "Unknown archiving utility listed for node 2:250/2"},
  };
  // The failing packer leaves half a bundle behind, as a real one may.
  tool("failing", "printf 'PK\\003\\004broken' > \"$1\"\nexit 2\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    setCommand(config().arc16[kArcZIP], c.command);
    // Archiver 11 lies past kArcJAR, the last method code, so it is reported as unknown.
    NodeRecord node = makeNode(kPeer, c.archiver, "Peer");
    nodes({node});
    std::string packet = queue("0005abcd.qqq");
    std::string bytes = readFile(packet);
    EXPECT_EQ(pack(packet), 1);
    EXPECT_TRUE(logHas(c.message)) << log();
    // Only the waiting packet is left: no ".pkt", no broken bundle, no flow line.
    EXPECT_EQ(list(outbound()), (Names{"0005abcd.qqq"}));
    // The waiting packet keeps its exact bytes after every kind of failure.
    EXPECT_EQ(readFile(packet), bytes);
  }

  // With the archiver back, the retry of the next run packs the packet.
  setCommand(config().arc16[kArcZIP], "packer");
  nodes({makeNode(kPeer, kArcZIP, "Peer")});
  // Once the ZIP command and the node record are usable again, the retry packs the same waiting
  // packet.
  retryPendingPackets(bundles(), tables());
  EXPECT_EQ(list(outbound()), (Names{"0000ffff.mo0", "00fa0002.flo"}));
}

TEST_F(BundlePackTest, AFullDiskLeavesThePacketWaiting) {
  std::string packet = queue("0006abcd.qqq");
  {
    // The flow file cannot be written: the new bundle is not announced, so
    // it goes again and the packet waits.
    platform::faults::ScopedFaults faults(platform::faults::FaultPlan::diskFull(outbound(), 0));
    EXPECT_EQ(pack(packet), 1);
  }
  EXPECT_TRUE(platform::fileExists(packet));
  EXPECT_FALSE(platform::fileExists(outbound() + "0000ffff.mo0"));
  EXPECT_EQ(flow(), "");
  // The table is cleared so that the retry starts with no open bundle left from the failed
  // attempt.
  bundles().clear();
  retryPendingPackets(bundles(), tables());
  EXPECT_EQ(list(outbound()), (Names{"0000ffff.mo0", "00fa0002.flo"}));
  // The retry makes the same bundle name and announces it once.
  EXPECT_EQ(flow(), "#" + outbound() + "0000ffff.mo0\r\n");
}

// Under FrontDoor no flow file is written; the bundle is announced by a netmail attach instead,
// and busy flags live in the semaphore directory, named by the CRC of the peer's address.
TEST_F(BundlePackTest, OtherMailersGetAnArcmailAttachAndTheirBusyFlags) {
  config().mailer = kMailerFrontDoor;
  std::filesystem::create_directories(sys.file("sema"));
  setFieldText(config().semaphorePath, sys.file("sema/"));
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", crcUpper("2:250/2"));
  // The own flag of an earlier run is no sign of the mailer.
  writeFile(sys.file("sema/") + crc + ".`FM", "");

  ASSERT_EQ(pack(queue("0007abcd.qqq")), 0);
  const std::string bundle = outbound() + "0000ffff.mo0";
  EXPECT_EQ(list(outbound()), (Names{"0000ffff.mo0"}));
  EXPECT_EQ(list(sys.file("sema")), Names{}) << "the old own flag was deleted";
  ASSERT_EQ(list(netmail()), (Names{"1.MSG"}));
  std::string message = readFile(netmail() + "1.MSG");
  // The attach has "ARCmail" as the from-name at offset 0, the node's sysop at 36, the bundle path
  // with its NUL as the subject at 72, and a FLAGS TFS kludge line.
  EXPECT_EQ(message.substr(0, 7), "ARCmail");
  EXPECT_EQ(message.substr(36, 10), "Peer SysOp");
  EXPECT_EQ(message.substr(72, bundle.size() + 1), bundle + '\0');
  EXPECT_NE(message.find("\x01"
                         "FLAGS TFS\r"),
            std::string::npos);

  // The second packet joins the bundle without a second attach.
  ASSERT_EQ(pack(queue("0008abcd.qqq", kPeer, kOwn, "second")), 0);
  // The bundle table again spares a second attach for the same bundle.
  EXPECT_EQ(list(netmail()), (Names{"1.MSG"}));
  EXPECT_NE(readFile(bundle).find("second"), std::string::npos);

  // FrontDoor is talking to the node: its flag has any extension starting
  // with a grave accent.
  writeFile(sys.file("sema/") + crc + ".`XY", "");
  std::string waiting = queue("0009abcd.qqq");
  EXPECT_EQ(pack(waiting), 1);
  EXPECT_TRUE(platform::fileExists(waiting));

  // InterMail's flag: X, six digits, a dot, the seventh digit and "FM".
  config().mailer = kMailerInterMail;
  std::string flag = interMailFlagName(kPeer);
  // A file whose first nine characters match the InterMail flag ("X", six digits and the dot)
  // counts as busy, whatever follows.
  writeFile(sys.file("sema/") + flag.substr(0, 9) + "ZZ", "");
  EXPECT_EQ(pack(waiting), 1);
  std::filesystem::remove(sys.file("sema/") + flag.substr(0, 9) + "ZZ");
  config().mailOptions = kMailBusyFlags;
  tool("packer", "ls " + sys.file("sema") + " > " + sys.file("seen") +
                     "\nprintf 'PK\\003\\004' >> \"$1\"\ncat \"$2\" >> \"$1\"\n");
  bundles().clear();
  // With busy flags on, the packer sees the own InterMail flag in place; afterwards only the
  // FrontDoor "`XY" flag remains, and the packet has gone into a new bundle "mo1".
  EXPECT_EQ(pack(waiting), 0);
  EXPECT_NE(readFile(sys.file("seen")).find(flag), std::string::npos) << "held while packing";
  EXPECT_EQ(list(sys.file("sema")), (Names{std::string(crc) + ".`XY"}));
  EXPECT_EQ(list(outbound()), (Names{"0000ffff.mo0", "0000ffff.mo1"}));
}

TEST_F(BundlePackTest, AFailedAttachLeavesThePacketWaiting) {
  // Under D'Bridge the bundle is also announced by an attach; with the netmail directory full the
  // attach fails, the bundle is removed and the packet waits.
  config().mailer = kMailerDBridge;
  std::string packet = queue("000aabcd.qqq");
  {
    platform::faults::ScopedFaults faults(platform::faults::FaultPlan::diskFull(netmail(), 0));
    EXPECT_EQ(pack(packet), 1);
  }
  EXPECT_EQ(list(outbound()), (Names{"000aabcd.qqq"})) << "the unannounced bundle went";
  EXPECT_EQ(list(netmail()), Names{});
  retryPendingPackets(bundles(), tables());
  EXPECT_EQ(list(outbound()), (Names{"0000ffff.mo0"}));
  EXPECT_EQ(list(netmail()), (Names{"1.MSG"}));
}

// With kArcNone the packet is not bundled; it is renamed to ".pkt" and placed in the node's
// pktOutPath, and the outbound directory is left empty.
TEST_F(BundlePackTest, ANodeWithoutArchiverGetsItsPacketsInItsPktPath) {
  std::filesystem::create_directories(sys.file("pkts"));
  NodeRecord node = makeNode(kPeer, kArcNone, "Peer");
  setFieldText(node.pktOutPath, sys.file("pkts/"));
  nodes({node});
  std::string packet = queue("000babcd.qqq");
  std::string bytes = readFile(packet);
  ASSERT_EQ(pack(packet), 0);
  EXPECT_EQ(list(sys.file("pkts")), (Names{"000babcd.pkt"}));
  EXPECT_EQ(readFile(sys.file("pkts/000babcd.pkt")), bytes);
  EXPECT_EQ(list(outbound()), Names{});

  // A packet of that name waiting there already (serials come again after
  // a run was cut short) is never replaced: the next free name is taken.
  packet = queue("000babcd.qqq", kPeer, kOwn, "another");
  const std::string another = readFile(packet);
  EXPECT_EQ(pack(packet), 0);
  EXPECT_EQ(readFile(sys.file("pkts/000babcd.pkt")), bytes);
  // The clashing name is left alone, and the next serial, "000babcd" plus one, is "000babce".
  EXPECT_EQ(readFile(sys.file("pkts/000babce.pkt")), another);

  // A setting without a directory separator is refused.
  packet = queue("000babcf.qqq", kPeer, kOwn, "third");
  setFieldText(node.pktOutPath, "pkts");
  nodes({node});
  EXPECT_EQ(pack(packet), 1);
  EXPECT_TRUE(platform::fileExists(packet));

  // A BCL file keeps its kind: ".$$$" becomes ".bcl".
  setFieldText(node.pktOutPath, sys.file("pkts/"));
  nodes({node});
  writeFile(outbound() + "000cabcd.$$$", "bcl");
  ASSERT_EQ(pack(outbound() + "000cabcd.$$$"), 0);
  EXPECT_EQ(list(sys.file("pkts")), (Names{"000babcd.pkt", "000babce.pkt", "000cabcd.bcl"}));
}

TEST_F(BundlePackTest, ViaNodesZonesAndPoints) {
  config().defaultArc = kArcZIP;  // for the nodes without a record
  NodeRecord routed = makeNode({2, 250, 3, 0}, kArcZIP, "Routed");
  // viaNode routes 2:250/3's mail into the peer's bundle and flow file, so no file is named after
  // 2:250/3.
  routed.viaNode = kPeer;
  nodes({makeNode(kPeer, kArcZIP, "Peer"), routed});
  ASSERT_EQ(pack(queue("000dabcd.qqq", {2, 250, 3, 0}), {2, 250, 3, 0}), 0);
  EXPECT_EQ(list(outbound()), (Names{"0000ffff.mo0", "00fa0002.flo"}))
      << "mail for 2:250/3 travels in 2:250/2's bundle";

  // Another zone: the zone directory; a point: the point directory, and a
  // CRC name instead of an ARCmail name.
  ASSERT_EQ(pack(queue("000eabcd.qqq", {3, 100, 1, 0}), {3, 100, 1, 0}), 0);
  // Zone 3 differs from the own zone 2, so its files go to "outbound.003"; "00640001" is net 100
  // and node 1.
  EXPECT_EQ(list(sys.file("outbound.003")),
            (Names{"00640001.flo", crcBundleName({3, 100, 1, 0}, kOwn) + ".mo0"}));
  const NodeAddress point{2, 250, 2, 5};
  ASSERT_EQ(pack(queue("000fabcd.qqq", point), point), 0);
  std::string crcName = crcBundleName(point, kOwn) + ".mo0";
  // The point's flow file and bundle sit in the peer's ".pnt" directory, and the flow line gives
  // the bundle's full path.
  EXPECT_EQ(list(outbound() + "00fa0002.pnt"), (Names{"00000005.flo", crcName}));
  EXPECT_EQ(readFile(outbound() + "00fa0002.pnt/00000005.flo"),
            "#" + outbound() + "00fa0002.pnt/" + crcName + "\r\n");
}

// The retry reads origin and destination from each waiting packet's header, accepts ".qqq" in
// either case, and passes over read-only, hidden and ".tmp" files. 2:280/7 has crash status, so
// its flow file is "01180007.clo". Its bundle name is net 250 - 280 = 0xffe2 followed by node 1 -
// 7 = 0xfffa.
TEST_F(BundlePackTest, RetryTakesTheAddressesFromThePacketHeader) {
  NodeRecord other = makeNode({2, 280, 7, 0}, kArcZIP, "Other");
  other.outStatus = kOutStatusCrash;
  nodes({makeNode(kPeer, kArcZIP, "Peer"), other});
  queue("00000001.QQQ", kPeer);
  queue("00000002.qqq", {2, 280, 7, 0});
  queue("00000003.qqq", kPeer);
  ::chmod((outbound() + "00000003.qqq").c_str(), 0444);  // read-only: passed over
  queue(".00000004.qqq", kPeer);                         // hidden: passed over
  // A ".tmp" packet is not waiting yet; the journal recovery makes it ".qqq".
  queue("00000005.tmp", kPeer);
  retryPendingPackets(bundles(), tables());
  EXPECT_EQ(list(outbound()),
            (Names{".00000004.qqq", "00000003.qqq", "00000005.tmp", "0000ffff.mo0", "00fa0002.flo",
                   "01180007.clo", "ffe2fffa.mo0"}));

  // A crash while packing may leave the ".pkt" name beside the waiting one:
  // it is the same file and is used again.
  std::filesystem::remove_all(outbound());
  std::filesystem::create_directories(outbound());
  bundles().clear();
  std::string waiting = queue("00000006.qqq", kPeer);
  // The hard link gives both names one file; the packer call shows that the ".pkt" name was taken
  // as it is.
  ASSERT_EQ(::link(waiting.c_str(), (outbound() + "00000006.pkt").c_str()), 0);
  retryPendingPackets(bundles(), tables());
  EXPECT_EQ(list(outbound()), (Names{"0000ffff.mo0", "00fa0002.flo"}));
  EXPECT_EQ(calls().find("00000006.pkt") != std::string::npos, true);
}

// A ".tmp" packet that fails to pack is renamed to ".qqq" so the retry will find it, while a
// ".$$$" file keeps its name.
TEST_F(BundlePackTest, ATmpPacketThatCannotBePackedWaitsAsQqq) {
  setCommand(config().arc16[kArcZIP], "");
  writeFile(outbound() + "00000010.tmp", packetBytes(kOwn, kPeer));
  EXPECT_EQ(pack(outbound() + "00000010.tmp"), 1);
  EXPECT_EQ(list(outbound()), (Names{"00000010.qqq"}));
  writeFile(outbound() + "00000011.$$$", "bcl");
  EXPECT_EQ(pack(outbound() + "00000011.$$$"), 1);
  EXPECT_EQ(list(outbound()), (Names{"00000010.qqq", "00000011.$$$"}));
}

}  // namespace
}  // namespace norva
