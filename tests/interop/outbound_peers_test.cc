// Outbound mail that other FTN programs take: echomail and netmail that
// this system (2:250/1) forwards are written to packets, bundled with zip
// and tossed by crashmail as the hub 2:250/10, which forwards them on to
// 2:250/40 with every message intact and SEEN-BY and PATH extended as the
// rules say. And the Binkley-style outbound that the bundler makes (flow
// files, zone and point directories) is sent by one binkd to another on
// the loopback interface, every bundle arriving byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/config_defaults.h"
#include "common/seenby_path.h"
#include "mailproc/outbound/outbound_packets.h"
#include "mailproc/outbound/packet_writer.h"
#include "mailproc/packet/packet_reader.h"
#include "platform/clock.h"
#include "platform/names.h"
#include "tests/support/outbound_test.h"
#include "tests/support/crashmail.h"
#include "tests/support/nntp.h"
#include "tests/support/peers.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using test::makeNode;
using test::readFile;
using test::writeFile;
using ::testing::HasSubstr;

const NodeAddress kHub{2, 250, 10, 0};    // crashmail
const NodeAddress kOther{2, 250, 20, 0};  // another link of ours
const NodeAddress kDown{2, 250, 30, 0};   // where the echomail came from

std::string withCr(const std::string& text) {
  std::string out = text;
  std::replace(out.begin(), out.end(), '\n', '\r');
  return out;
}

class OutboundPeersTest : public test::OutboundTest {
 protected:
  OutboundPeersTest() {
    setFieldText(config().arc16[kArcZIP].command, defaultArcPrograms()[kArcZIP].compress);
  }

  // Runs a peer through `timeout`, so that it cannot hang the suite.
  test::RunResult runPeer(const std::string& name, const std::vector<std::string>& args,
                          int seconds = 60) {
    std::vector<std::string> all = {std::to_string(seconds), test::peerProgram(name)};
    all.insert(all.end(), args.begin(), args.end());
    return test::runProgram(test::peerProgram("timeout"), all, sys.path());
  }
};

struct Echo {
  std::string area;
  std::string subject;
  std::string body;  // lines ending in LF
};

std::string bodyOf(int lines, const std::string& tag) {
  std::string body;
  for (int i = 1; i <= lines; ++i) {
    body += "Line " + std::to_string(i) + " of " + tag + ", nothing in particular.\n";
  }
  return body;
}

std::string hubPrefs(const std::string& w) {
  std::string p;
  p += "SYSOP \"Hub Sysop\"\nLOGFILE \"" + w + "crashmail.log\"\nLOGLEVEL 3\n";
  p += "DUPEFILE \"" + w + "dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\n";
  p += "INBOUND \"" + w + "in\"\nOUTBOUND \"" + w + "out\"\nTEMPDIR \"" + w + "tmp\"\n";
  p += "CREATEPKTDIR \"" + w + "tmp\"\nPACKETDIR \"" + w + "out\"\nSTATSFILE \"" + w + "stats\"\n";
  p += "PACKER \"ZIP\" \"zip -jq %a %f\" \"unzip -joq %a\" \"PK\"\n";
  // Never to a system in SEEN-BY; only packets addressed to the hub.
  p += "CHECKSEENBY\nCHECKPKTDEST\n";
  p += "AKA 2:250/10\nDOMAIN \"fidonet\"\n";
  p += "NODE 2:250/1 \"\" \"SECRET\"\nNODE 2:250/20 \"\" \"\"\nNODE 2:250/40 \"\" \"\"\n";
  p += "ROUTE \"2:250/40\" \"2:250/40\" 2:250/10\n";
  p += "AREA \"BAD\" 2:250/10 JAM \"" + w + "bad\"\n";
  for (const char* area : {"TEST.ECHO1", "TEST.ECHO2"}) {
    p += std::string("AREA \"") + area + "\" 2:250/10\nEXPORT 2:250/1 2:250/20 2:250/40\n";
  }
  return p;
}

TEST_F(OutboundPeersTest, CrashmailTossesWhatNorvaForwards) {
  if (!test::havePeer("crashmail") || !test::havePeer("zip") || !test::havePeer("unzip") ||
      !test::havePeer("timeout")) {
    GTEST_SKIP() << "crashmail or zip is not installed (scripts/peers installs them)";
  }
  const std::string w = sys.file("hub/");
  for (const char* sub : {"in", "out", "tmp"}) std::filesystem::create_directories(w + sub);
  writeFile(sys.file("hub.prefs"), hubPrefs(w));

  NodeRecord hub = makeNode(kHub);
  setFieldText(hub.packetPwd, "SECRET");
  nodes({hub, makeNode(kOther)});
  config().maxPktSize = 1;  // several packets, one bundle

  // Echomail from 2:250/30 that this system forwards to its links; bodies
  // of a few lines, one of about 40 KB, one with code-page-437 bytes.
  const std::vector<Echo> echoes = {
      {"TEST.ECHO1", "First", bodyOf(3, "the first")},
      {"TEST.ECHO2", "Second", bodyOf(1, "the second")},
      {"TEST.ECHO1", "Long", bodyOf(600, "a long one")},
      {"TEST.ECHO2", "Box lines", "\xC9\xCD\xCD\xBB caf\x82 \xDB\xB2\xB1\xB0\n"},
      {"TEST.ECHO1", "Last", bodyOf(2, "the last")},
  };
  ControlLists lists;
  SeenByArea area{AkaTable(config().akaList)};
  std::vector<SeenByLink> links = {{kHub, false, false}, {kOther, false, false}};
  std::map<std::string, std::string> sentTexts;
  for (size_t i = 0; i < echoes.size(); ++i) {
    const Echo& e = echoes[i];
    MessageRecord& m = echo("", e.subject);
    const std::string text = "AREA:" + e.area + "\r\x01MSGID: 2:250/30 " +
                             std::to_string(1000 + i) + "\r" + withCr(e.body) +
                             "--- Far\r * Origin: Far system (2:250/30)\rSEEN-BY: 250/30\r"
                             "\x01PATH: 250/30\r";
    setFieldText(m.text, text);
    m.origin = kDown;
    buildSeenByPath(m, lists, area, links);
    ASSERT_EQ(writeEchomail(writer(), tables(), m, false, allLinked(2)), 0);
    // What went out: the text and the rebuilt control lines after it.
    sentTexts[e.subject] =
        std::string(m.text) + std::string(m.seenByLines) + std::string(m.pathLines);
    if (i % 2 == 1) {
      ASSERT_EQ(commitPackets(writer(), tables(), bundles()), 0);  // after each "inbound packet"
    }
  }
  ASSERT_EQ(commitPackets(writer(), tables(), bundles()), 0);
  ASSERT_EQ(packetOf(0).closedPackets.size(), 1u);
  ASSERT_FALSE(packetOf(0).tempName.empty());

  ASSERT_EQ(finishEchomailPackets(writer(), tables(), bundles()), 0);

  // Then netmail from this system to 2:250/40, routed through the hub, in a
  // packet of its own that goes into the same bundle.
  MessageRecord& net = echo("", "Routed netmail");
  setFieldText(net.toUserName, "Far Sysop");
  setFieldText(net.text, "\x01INTL 2:250/40 2:250/1\r\x01MSGID: 2:250/1 77\rHello there.\r");
  net.origin = {2, 250, 1, 0};
  net.destination = {2, 250, 40, 0};
  net.attribute = kAttrPrivate;
  ASSERT_EQ(writeNetmail(writer(), tables(), net, entry(0)), 0);

  ASSERT_EQ(finishNetmailPacket(writer(), tables(), bundles(), entry(0)), 0);
  EXPECT_TRUE(packets(".qqq").empty()) << log();
  const std::vector<std::string> bundles = test::flowFileEntries(outbound() + "00fa000a.flo");
  ASSERT_EQ(bundles.size(), 1u) << log();
  std::filesystem::copy_file(bundles[0], w + "in/" + std::string(platform::baseNameOf(bundles[0])));

  const test::RunResult tossed = runPeer("crashmail", {"SETTINGS", sys.file("hub.prefs"), "TOSS"});
  ASSERT_EQ(tossed.exitCode, 0) << tossed.output;
  const std::string crashLog = readFile(w + "crashmail.log");
  EXPECT_THAT(crashLog, HasSubstr("Read messages:      6")) << crashLog;
  EXPECT_THAT(crashLog, HasSubstr("Bad messages:      0")) << crashLog;
  EXPECT_FALSE(std::filesystem::exists(w + "bad.jhr")) << crashLog;
  // Everything was seen by this system and 2:250/20 (SEEN-BY): nothing
  // goes back to them.
  EXPECT_FALSE(std::filesystem::exists(w + "out/00fa0001.flo"));
  EXPECT_FALSE(std::filesystem::exists(w + "out/00fa0014.flo"));

  // What the hub forwarded to 2:250/40, read as 2:250/40.
  config().akaList[0].address = {2, 250, 40, 0};
  config().akaList[1].address = {};
  tables().nodes[0].packetPwd[0] = '\0';  // the hub sends 2:250/40 none
  std::vector<MessageRecord> got;
  // Echomail in packets listed in the flow file, netmail in the ".out"
  // packet.
  std::vector<std::string> forwarded = test::flowFileEntries(w + "out/00fa0028.flo");
  forwarded.push_back(w + "out/00fa0028.out");
  for (const std::string& packet : forwarded) {
    PacketReader reader(tables());
    ASSERT_EQ(reader.open(packet, false), kPacketOpened) << packet;
    EXPECT_EQ(reader.info().origin, kHub);
    while (reader.read(*message) == 0) got.push_back(*message);
    EXPECT_FALSE(reader.readFailed());
  }
  ASSERT_EQ(got.size(), echoes.size() + 1) << crashLog;
  size_t echoCount = 0;
  for (const MessageRecord& m : got) {
    const std::string subject(fieldText(m.subject));
    const std::string text(m.text);
    SCOPED_TRACE(subject);
    if (subject == "Routed netmail") {
      EXPECT_EQ(fieldText(m.toUserName), "Far Sysop");
      EXPECT_EQ(m.destination.node, 40);
      EXPECT_THAT(text, ::testing::StartsWith("\x01INTL 2:250/40 2:250/1\r\x01MSGID: 2:250/1 "
                                              "77\rHello there.\r"));
      EXPECT_THAT(text, ::testing::HasSubstr("\x01Via 2:250/10 "));
      continue;
    }
    ASSERT_EQ(sentTexts.count(subject), 1u);
    ++echoCount;
    // Our SEEN-BY and PATH came in as 250/1 10 20 30 and 250/30 1; the hub
    // adds its link 2:250/40 and itself.
    std::string want = sentTexts[subject];
    const size_t seenBy = want.find("SEEN-BY: ");
    ASSERT_NE(seenBy, std::string::npos);
    EXPECT_EQ(want.substr(seenBy), "SEEN-BY: 250/1 10 20 30\r\x01PATH: 250/30 1\r");
    want = want.substr(0, seenBy) + "SEEN-BY: 250/1 10 20 30 40\r\x01PATH: 250/30 1 10\r";
    EXPECT_EQ(text, want);
    EXPECT_EQ(fieldText(m.fromUserName), "Some Author");
    EXPECT_EQ(fieldText(m.toUserName), "All");
    EXPECT_EQ(fieldText(m.dateText), "05 Mar 24  10:11:12");
  }
  EXPECT_EQ(echoCount, echoes.size());
}

std::string binkdConfig(const std::string& side, const std::string& outbound,
                        const std::string& addresses, int ownPort, int peerPort,
                        const std::vector<std::string>& peers) {
  std::string c;
  c += "log " + side + "binkd.log\nloglevel 6\nconlog 0\n";
  c += "domain fidonet " + outbound + " 2\n";
  c += "address " + addresses + "\n";
  c += "sysname \"peer\"\nsysop \"Peer Sysop\"\nlocation \"loopback\"\n";
  c += "nodeinfo 115200,TCP,BINKP\n";
  c += "iport " + std::to_string(ownPort) + "\noport " + std::to_string(peerPort) + "\n";
  c += "bindaddr 127.0.0.1\npid-file " + side + "binkd.pid\n";
  c += "inbound " + side + "in\ninbound-nonsecure " + side + "in\ntemp-inbound " + side + "tmp\n";
  // One session at a time: the first one carries the mail of every AKA.
  c += "minfree 1\ntry 1\nmaxclients 1\n";
  for (const std::string& peer : peers) {
    c += "node " + peer + "@fidonet 127.0.0.1:" + std::to_string(peerPort) + " pairpw\n";
  }
  return c;
}

TEST_F(OutboundPeersTest, BinkdSendsTheBinkleyStyleOutbound) {
  if (!test::havePeer("binkd") || !test::havePeer("zip") || !test::havePeer("timeout")) {
    GTEST_SKIP() << "binkd or zip is not installed (scripts/peers installs them)";
  }
  // The receiving system has the addresses 2:250/10, 3:300/10 and the
  // point 2:250/10.5; this system is 2:250/1 and 3:300/1.
  config().akaList[1].address = {3, 300, 1, 0};
  const NodeAddress zoneThree{3, 300, 10, 0};
  const NodeAddress point{2, 250, 10, 5};
  // Entries of no area: each takes the AKA of its zone.
  nodes({makeNode(kHub), makeNode(zoneThree), makeNode(point)}, 3, kOriginAkaNone);
  ASSERT_EQ(entry(1).ownAddress, (NodeAddress{3, 300, 1, 0}));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(writeEchomail(writer(), tables(), echo("Message " + std::to_string(i) + "\r"), false,
                            allLinked(3)),
              0);
  }
  ASSERT_EQ(commitPackets(writer(), tables(), bundles()), 0);
  ASSERT_EQ(finishEchomailPackets(writer(), tables(), bundles()), 0);

  // The flow files where binkd looks for them, each naming one bundle.
  const std::string out = outbound().substr(0, outbound().size() - 1);
  const std::vector<std::string> flows = {out + "/00fa000a.flo", out + ".003/012c000a.flo",
                                          out + "/00fa000a.pnt/00000005.flo"};
  std::map<std::string, std::string> bundles;  // name -> bytes
  for (const std::string& flow : flows) {
    const std::vector<std::string> listed = test::flowFileEntries(flow);
    ASSERT_EQ(listed.size(), 1u) << flow << "\n" << log();
    const std::string bytes = readFile(listed[0]);
    EXPECT_EQ(bytes.substr(0, 2), "PK");
    bundles[std::string(platform::baseNameOf(listed[0]))] = bytes;
  }
  ASSERT_EQ(bundles.size(), 3u);

  const std::string a = sys.file("binkd-a/");
  const std::string b = sys.file("binkd-b/");
  for (const std::string& side : {a, b}) {
    for (const char* sub : {"in", "tmp", "outb"}) std::filesystem::create_directories(side + sub);
  }
  const int portA = test::freePort();
  const int portB = test::freePort();
  ASSERT_GT(portA, 0);
  ASSERT_GT(portB, 0);
  writeFile(a + "binkd.cfg", binkdConfig(a, out, "2:250/1@fidonet 3:300/1@fidonet", portA, portB,
                                         {"2:250/10", "3:300/10", "2:250/10.5"}));
  writeFile(b + "binkd.cfg",
            binkdConfig(b, b + "outb", "2:250/10@fidonet 3:300/10@fidonet 2:250/10.5@fidonet",
                        portB, portA, {"2:250/1"}));

  test::RunningProgram server =
      test::startProgram(test::peerProgram("timeout"),
                         {"60", test::peerProgram("binkd"), "-s", b + "binkd.cfg"}, sys.path());
  const int64_t start = platform::monotonicMillis();
  while (readFile(b + "binkd.log").find("servmgr listen") == std::string::npos &&
         platform::monotonicMillis() - start < 10000) {
    platform::sleepMillis(100);
  }
  const test::RunResult client = runPeer("binkd", {"-p", "-c", a + "binkd.cfg"}, 60);
  ::kill(server.pid(), SIGTERM);
  const test::RunResult serverResult = server.wait();
  ASSERT_EQ(client.exitCode, 0) << client.output << readFile(a + "binkd.log");

  for (const auto& [name, bytes] : bundles) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile(b + "in/" + name), bytes) << readFile(b + "binkd.log");
  }
  // binkd emptied the bundles ("#") and removed the flow files.
  for (const std::string& flow : flows) EXPECT_FALSE(std::filesystem::exists(flow)) << flow;
}

}  // namespace
}  // namespace norva
