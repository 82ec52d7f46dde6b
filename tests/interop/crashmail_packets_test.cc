// Packets of another tosser read by ours: crashwrite posts echomail and
// netmail from a point, crashmail (as the hub 2:250/10) tosses them and
// forwards them to this system (2:250/1) with its own SEEN-BY, PATH, Via
// and packet password. Every message must come out of our reader with the
// fields, kludges, SEEN-BY and PATH that the peers wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "mailproc/packet/packet_date.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/tables/mail_tables.h"
#include "tests/support/crashmail.h"
#include "tests/support/peers.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

struct Posted {
  std::string area;  // empty: netmail to 2:250/1
  std::string subject;
  std::string body;  // lines ending in LF, as crashwrite reads them
};

// A body of n lines, each different.
std::string bodyOf(int n, const std::string& tag) {
  std::string body;
  for (int i = 1; i <= n; ++i) {
    body += "Line " + std::to_string(i) + " of " + tag + ", quoting nothing in particular.\n";
  }
  return body;
}

std::string withCr(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = '\r';
  }
  return text;
}

std::string hubPrefs(const std::string& w) {
  return "SYSOP \"Hub Sysop\"\n"
         "LOGFILE \"" +
         w +
         "hub/crashmail.log\"\n"
         "LOGLEVEL 3\n"
         "DUPEFILE \"" +
         w +
         "hub/dupes\" 200\n"
         "DUPEMODE IGNORE\n"
         "DEFAULTZONE 2\n"
         "INBOUND \"" +
         w +
         "hub/in\"\n"
         "OUTBOUND \"" +
         w +
         "hub/out\"\n"
         "TEMPDIR \"" +
         w +
         "hub/tmp\"\n"
         "CREATEPKTDIR \"" +
         w +
         "hub/tmp\"\n"
         "PACKETDIR \"" +
         w +
         "hub/out\"\n"
         "STATSFILE \"" +
         w +
         "hub/stats\"\n"
         "AKA 2:250/10\n"
         "DOMAIN \"fidonet\"\n"
         "NODE 2:250/1 \"\" \"Secret\" PACKNETMAIL\n"
         "NODE 2:250/20 \"\" \"\"\n"
         "ROUTE \"2:250/1\" \"2:250/1\" 2:250/10\n"
         "AREA \"BAD\" 2:250/10 JAM \"" +
         w +
         "hub/bad\"\n"
         "AREA \"TEST.ECHO1\" 2:250/10\n"
         "EXPORT 2:250/1 2:250/20\n"
         "AREA \"TEST.ECHO2\" 2:250/10\n"
         "EXPORT 2:250/1 2:250/20\n";
}

// The packets that a flow file of crashmail's outbound lists.
std::vector<std::string> flowPackets(const std::string& flowFile) {
  std::vector<std::string> packets;
  for (const std::string& path : test::flowFileEntries(flowFile)) {
    if (path.ends_with(".pkt")) packets.push_back(path);
  }
  return packets;
}

class CrashmailPacketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norva::Run& r = run();
    r.config.mailOptions = kMailCheckPktDest;
    r.config.logStyle = kLogStyleBinkley;
    r.config.logInfo = 0x8000;
    setFieldText(r.config.logName, dir.path() + "norva.log");
    consoleInit();
    openLog("TOSS", 0);
    runScope.session().tables.nodes.clear();
    runScope.session().tables.defaultNode = newNodeRecord(0);
    message = std::make_unique<MessageRecord>();
  }

  // Runs a peer program; fails the test when it does not end with 0.
  void runPeer(const std::string& name, const std::vector<std::string>& args) {
    const test::RunResult result = test::runProgram(test::peerProgram(name), args, dir.path());
    ASSERT_EQ(result.exitCode, 0) << name << ":\n" << result.output;
  }

  std::vector<MessageRecord> readAll(const std::string& path) {
    std::vector<MessageRecord> all;
    PacketReader reader(runScope.session().tables);
    EXPECT_EQ(reader.open(path, false), kPacketOpened) << path;
    while (reader.read(*message) == 0) all.push_back(*message);
    EXPECT_FALSE(reader.readFailed());
    info = reader.info();
    return all;
  }

  test::RunScope runScope;
  test::StdoutCapture capture;
  test::TempDir dir;
  std::unique_ptr<MessageRecord> message;
  PacketInfo info;
};

TEST_F(CrashmailPacketsTest, EveryMessageWrittenAndForwardedByCrashmailIsRead) {
  if (!test::havePeer("crashmail") || !test::havePeer("crashwrite")) {
    GTEST_SKIP() << "crashmail is not installed (scripts/peers installs it)";
  }
  const std::string w = dir.path();
  for (const char* sub : {"cw", "hub/in", "hub/out", "hub/tmp"}) {
    std::filesystem::create_directories(w + sub);
  }
  test::writeFile(w + "hub.prefs", hubPrefs(w));

  // Bodies of a few lines, and one of about 40 KB, longer than the read
  // buffer.
  const std::vector<Posted> posted = {
      {"TEST.ECHO1", "First echo", bodyOf(3, "the first echo")},
      {"TEST.ECHO2", "Second echo", bodyOf(1, "the second echo")},
      {"", "Netmail to the SysOp", bodyOf(4, "a netmail")},
      {"TEST.ECHO1", "Long echo", bodyOf(700, "a long echo")},
      {"TEST.ECHO2", "Last echo", bodyOf(2, "the last echo")},
  };
  for (size_t i = 0; i < posted.size(); ++i) {
    const Posted& p = posted[i];
    const std::string bodyFile = w + "body" + std::to_string(i);
    test::writeFile(bodyFile, p.body);
    std::vector<std::string> args = {
        "DIR",     w + "cw", "FROMNAME", "Point One",   "FROMADDR",   "2:250/30.1", "SUBJECT",
        p.subject, "TEXT",   bodyFile,   "PKTFROMADDR", "2:250/30.1", "PKTTOADDR",  "2:250/10"};
    if (p.area.empty()) {
      args.insert(args.end(), {"TONAME", "Norva Sysop", "TOADDR", "2:250/1"});
    } else {
      args.insert(args.end(), {"TONAME", "All", "AREA", p.area, "ORIGIN", "Peer origin"});
    }
    runPeer("crashwrite", args);
  }

  // The point's packets, as crashwrite wrote them: read as the hub would.
  run().config.akaList[0].address = {2, 250, 10, 0};
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(w + "cw")) {
    written.push_back(entry.path().string());
  }
  std::sort(written.begin(), written.end());
  ASSERT_EQ(written.size(), posted.size());
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(written[i]);
    const std::vector<MessageRecord> got = readAll(written[i]);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(fieldText(got[0].subject), posted[i].subject);
    EXPECT_EQ(info.origin, (NodeAddress{2, 250, 30, 1}));
    EXPECT_NE(std::string(got[0].text).find(withCr(posted[i].body)), std::string::npos);
    std::filesystem::rename(written[i],
                            w + "hub/in/" + std::filesystem::path(written[i]).filename().string());
  }

  // The hub tosses them and forwards to 2:250/1 and 2:250/20.
  runPeer("crashmail", {"SETTINGS", w + "hub.prefs", "TOSS", "NOSECURITY"});
  const std::vector<std::string> forUs = flowPackets(w + "hub/out/00fa0001.flo");
  const std::vector<std::string> forOther = flowPackets(w + "hub/out/00fa0014.flo");
  ASSERT_FALSE(forUs.empty());
  ASSERT_FALSE(forOther.empty());

  // This system: 2:250/1, the hub's packet password on record.
  run().config.akaList[0].address = {2, 250, 1, 0};
  NodeRecord hub = test::makeNode({2, 250, 10, 0});
  setFieldText(hub.packetPwd, "SECRET");
  runScope.session().tables.nodes.push_back(hub);

  std::vector<MessageRecord> got;
  for (const std::string& packet : forUs) {
    const std::vector<MessageRecord> some = readAll(packet);
    got.insert(got.end(), some.begin(), some.end());
    EXPECT_EQ(info.variant, PacketVariant::kType2Plus);
    EXPECT_EQ(info.origin, (NodeAddress{2, 250, 10, 0}));
    EXPECT_EQ(info.destination, (NodeAddress{2, 250, 1, 0}));
    EXPECT_EQ(info.productCode, 0x00FE);
    EXPECT_EQ(info.passwordState, kPacketPasswordChecked);
  }
  ASSERT_EQ(got.size(), posted.size());
  // Each posted message once, found by its subject.
  std::vector<bool> seen(posted.size(), false);
  for (size_t i = 0; i < got.size(); ++i) {
    const MessageRecord& m = got[i];
    const auto found = std::find_if(posted.begin(), posted.end(), [&](const Posted& p) {
      return p.subject == fieldText(m.subject);
    });
    ASSERT_NE(found, posted.end()) << fieldText(m.subject);
    const size_t index = static_cast<size_t>(found - posted.begin());
    EXPECT_FALSE(seen[index]);
    seen[index] = true;
    const Posted& p = *found;
    const std::string text = m.text;
    SCOPED_TRACE(p.subject);
    EXPECT_EQ(fieldText(m.fromUserName), "Point One");
    EXPECT_EQ(m.origin.net, 250);
    EXPECT_EQ(m.destination.net, 250);
    EXPECT_EQ(m.seenByLines[0], '\0');
    // The date as crashwrite wrote it ("12 Dec 26  17:09:06"), parsed.
    const std::string date(fieldText(m.dateText));
    EXPECT_THAT(date, MatchesRegex("[0-9]{2} [A-Z][a-z]{2} [0-9]{2}  [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    const PacketDate parsed = parsePacketDate(date).date;
    EXPECT_EQ(m.year, parsed.year);
    EXPECT_GE(m.year, 2000);
    EXPECT_EQ(m.day, std::stoi(date.substr(0, 2)));
    EXPECT_EQ(m.second, std::stoi(date.substr(17, 2)));
    EXPECT_NE(text.find("\r" + withCr(p.body)), std::string::npos);
    if (p.area.empty()) {
      EXPECT_EQ(fieldText(m.toUserName), "Norva Sysop");
      EXPECT_EQ(m.origin.node, 30);
      EXPECT_EQ(m.destination.node, 1);
      EXPECT_EQ(m.attribute & kAttrPrivate, kAttrPrivate);
      EXPECT_THAT(text, StartsWith("\x01"
                                   "FMPT 1\r\x01INTL 2:250/1 2:250/30\r\x01MSGID: 2:250/30.1 "));
      EXPECT_THAT(text, MatchesRegex("(.|\r)*\x01Via 2:250/10 @[0-9.]+ CrashMail II/Linux 1.7\r"));
    } else {
      EXPECT_EQ(fieldText(m.toUserName), "All");
      // Forwarded by the hub: from 2:250/10 to 2:250/1.
      EXPECT_EQ(m.origin.node, 10);
      EXPECT_EQ(m.destination.node, 1);
      EXPECT_THAT(text, StartsWith("AREA:" + p.area + "\r\x01MSGID: 2:250/30.1 "));
      EXPECT_THAT(text, HasSubstr("\r * Origin: Peer origin (2:250/30.1)\r"));
      // SEEN-BY of the hub and its links, PATH of the hub, at the end.
      const std::string tail = "\rSEEN-BY: 250/1 10 20\r\x01PATH: 250/10\r";
      ASSERT_GE(text.size(), tail.size());
      EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    }
  }

  // The packet for 2:250/20 is not for this system: set aside as .DST.
  for (const std::string& packet : forOther) {
    PacketReader reader(runScope.session().tables);
    EXPECT_EQ(reader.open(packet, false), kPacketNotForUs);
    EXPECT_TRUE(std::filesystem::exists(packet.substr(0, packet.size() - 3) + "DST"));
  }
}

}  // namespace
}  // namespace norva
