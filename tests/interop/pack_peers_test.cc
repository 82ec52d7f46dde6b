// Netmail leaves with `norvax pack`: files of this system's netmail
// directory (2:250/1 and its point 2:250/1.4) are routed by a Norva.PCK rule
// through the hub 2:250/10, packed and bundled (ZIP, with the hub's packet
// password) into the Binkley-style outbound. crashmail, as the hub, tosses
// the bundle into its *.MSG netmail area: every message once, with its
// INTL, FMPT and TOPT lines and this system's Via line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/config_defaults.h"
#include "common/le.h"
#include "common/msg_format.h"
#include "common/node_record.h"
#include "tests/support/pack_system.h"
#include "tests/support/crashmail.h"
#include "tests/support/peers.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// One message as crashmail stored it in its *.MSG area: the header's names and net/node numbers,
// plus the text cut at the first NUL.
struct StoredAtHub {
  std::string from, to, subject, text;
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0;
};

// Reads every file in dir, skips any shorter than the fixed header, and keys the result by
// subject, so two stored files with one subject collapse into a single entry.
std::map<std::string, StoredAtHub> storedBySubject(const std::string& dir) {
  std::map<std::string, StoredAtHub> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string bytes = test::readFile(entry.path().string());
    if (bytes.size() < kStoredHeaderSize) continue;
    const StoredMessageHeader h = decodeStoredHeader(std::span<const uint8_t, kStoredHeaderSize>(
        reinterpret_cast<const uint8_t*>(bytes.data()), kStoredHeaderSize));
    StoredAtHub m;
    m.from = fieldText(h.fromUserName);
    m.to = fieldText(h.toUserName);
    m.subject = fieldText(h.subject);
    m.origNode = h.origNode;
    m.destNode = h.destNode;
    m.origNet = h.origNet;
    m.destNet = h.destNet;
    m.text = bytes.substr(kStoredHeaderSize);
    // If the text has no NUL, find gives npos and substr keeps the whole rest of the file.
    m.text = m.text.substr(0, m.text.find('\0'));
    found[m.subject] = m;
  }
  return found;
}

// The node side uses ZIP both ways as the default archiver and has a sent path; the hub's node
// record carries the packet password that crashmail is given for 2:250/1 below.
TEST(PackPeersTest, CrashmailAtTheNextHopReadsThePackedNetmail) {
  for (const char* peer : {"crashmail", "zip", "unzip", "timeout"}) {
    if (!test::havePeer(peer)) GTEST_SKIP() << peer << " is not installed";
  }
  test::SystemDir sys;
  Config& c = sys.config;
  const DefaultArcProgram& zip = defaultArcPrograms()[kArcZIP];
  setFieldText(c.arc16[kArcZIP].command, zip.compress);
  setFieldText(c.unArc16[kArcZIP].command, zip.decompress);
  c.defaultArc = kArcZIP;
  setFieldText(c.sentPath, sys.path() + "sent/");
  sys.save();
  fs::create_directories(sys.path() + "sent");
  NodeRecord hub = test::makeNode({2, 250, 10, 0}, kArcZIP, "Hub Sysop");
  setFieldText(hub.packetPwd, "SECRET");
  test::writeNodeFile(sys.path(), {hub});
  // The rule that routes it all; the hub's points go to the hub anyway.
  test::writeFile(sys.file("Norva.PCK"), test::packFile({"2:* VIA 2:250/10"}));

  // One netmail file with the INTL, FMPT and TOPT arguments expected at the hub; an empty FMPT or
  // TOPT means that line must be absent.
  struct Sent {
    test::NetmailFile file;
    const char* intl;
    const char* fmpt;  // "" for none
    const char* topt;
  };
  std::vector<Sent> sent;
  {
    // All three messages come from this one record, so each keeps what it does not reassign:
    // message 2 still goes to "Hub Sysop" at 2:250/10 with kill-sent, and message 3 keeps the
    // point user's subject only until it is replaced.
    test::NetmailFile m;
    m.number = 1;
    m.destination = {2, 250, 10, 0};
    m.attribute = kAttrLocal | kAttrPrivate | kAttrKillSent;
    m.to = "Hub Sysop";
    m.subject = "From the node";
    m.body = "Straight to the hub.";
    sent.push_back({m, "2:250/10 2:250/1", "", ""});
    m.number = 2;
    m.origin = {2, 250, 1, 4};
    m.from = "Point User";
    m.subject = "From a point";
    m.body = "Written at 2:250/1.4.";
    sent.push_back({m, "2:250/10 2:250/1", "4", ""});
    m.number = 3;
    m.origin = {2, 250, 1, 0};
    m.from = "Local User";
    m.destination = {2, 250, 10, 3};
    m.to = "Hub Point";
    // Messages 1 and 2 carry kill-sent and message 3 does not, which is why exactly one file is
    // expected in the sent directory after packing.
    m.attribute = kAttrLocal | kAttrPrivate;
    m.subject = "To a point of the hub";
    m.body = "For 2:250/10.3.";
    sent.push_back({m, "2:250/10 2:250/1", "", "3"});
  }
  for (const Sent& s : sent)
    test::writeFile(sys.path() + "netmail/" + std::to_string(s.file.number) + ".MSG",
                    test::netmailBytes(s.file));

  const test::RunResult pack = test::runNorvax({"pack"}, sys.path());
  ASSERT_EQ(pack.exitCode, 0) << pack.output << test::readFile(sys.file("norva.log"));
  // Gone or marked sent; nothing left half done in the outbound.
  for (const auto& entry : fs::directory_iterator(sys.path() + "netmail")) {
    ADD_FAILURE() << "left in the netmail directory: " << entry.path();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(sys.path() + "sent"), fs::directory_iterator()),
            1);
  // The flow file for 2:250/10 is net 250 and node 10 in hex (00fa, 000a); it must name exactly
  // one bundle.
  const std::vector<std::string> bundles = test::flowFileEntries(sys.file("outbound/00fa000a.flo"));
  ASSERT_EQ(bundles.size(), 1u) << test::readFile(sys.file("norva.log"));
  ASSERT_EQ(test::readFile(bundles[0]).substr(0, 2), "PK");

  // The hub: crashmail 2:250/10 with a *.MSG netmail area and the point
  // 2:250/10.3 as an AKA of its own.
  const std::string w = sys.file("hub/");
  fs::create_directories(w + "netmail");
  std::string prefs = test::crashmailPrefs(w, "2:250/10", {{"2:250/1", "ZIP", "SECRET"}}, {});
  // With 2:250/10.3 as its own AKA, the hub keeps message 3 in its netmail area.
  prefs += "AKA 2:250/10.3\nDOMAIN \"fidonet\"\n";
  prefs += "NETMAIL \"NETMAIL\" 2:250/10 MSG \"" + w + "netmail\"\n";
  test::writeFile(w + "hub.prefs", prefs);
  // A copy goes to the hub's inbound, so the bundle stays in this system's outbound.
  fs::copy_file(bundles[0], w + "in/" + fs::path(bundles[0]).filename().string());
  const test::RunResult toss = test::runPeer("crashmail", {"SETTINGS", w + "hub.prefs", "TOSS"}, w);
  ASSERT_EQ(toss.exitCode, 0) << toss.output;
  const std::string hubLog = test::readFile(w + "crashmail.log");
  const test::CrashmailTotals totals = test::crashmailTotals(hubLog);
  // Three messages read and none bad or duplicate: each was packed once.
  EXPECT_EQ(totals.read, 3) << hubLog;
  EXPECT_EQ(totals.bad + totals.duplicates, 0) << hubLog;

  const std::map<std::string, StoredAtHub> stored = storedBySubject(w + "netmail");
  ASSERT_EQ(stored.size(), sent.size()) << hubLog;
  for (const Sent& s : sent) {
    SCOPED_TRACE(s.file.subject);
    const auto it = stored.find(s.file.subject);
    ASSERT_TRUE(it != stored.end());
    const StoredAtHub& m = it->second;
    EXPECT_EQ(m.from, s.file.from);
    EXPECT_EQ(m.to, s.file.to);
    // The header holds net and node only, so messages from the point 2:250/1.4 or to 2:250/10.3
    // still read 250/1 to 250/10; the point numbers travel in FMPT and TOPT.
    EXPECT_EQ(m.origNet, 250);
    EXPECT_EQ(m.origNode, 1);
    EXPECT_EQ(m.destNet, 250);
    EXPECT_EQ(m.destNode, 10);
    EXPECT_THAT(m.text, HasSubstr("\x01INTL " + std::string(s.intl) + "\r"));
    // Presence must match the expectation both ways, so a stray FMPT on a message from the node
    // fails too.
    EXPECT_EQ(m.text.find("\x01"
                          "FMPT ") != std::string::npos,
              *s.fmpt != '\0');
    if (*s.fmpt != '\0') {
      EXPECT_THAT(m.text, HasSubstr("\x01"
                                    "FMPT " +
                                    std::string(s.fmpt) + "\r"));
    }
    EXPECT_EQ(m.text.find("\x01TOPT ") != std::string::npos, *s.topt != '\0');
    if (*s.topt != '\0') {
      EXPECT_THAT(m.text, HasSubstr("\x01TOPT " + std::string(s.topt) + "\r"));
    }
    EXPECT_THAT(m.text, HasSubstr(s.file.body + "\r"));
    // This system's Via line with a stamp of eight digits, a dot and six digits, anywhere in a
    // text whose lines end in CR.
    EXPECT_THAT(m.text, MatchesRegex(
                            "(.|\r)*\x01Via 2:250/1 @[0-9]{8}\\.[0-9]{6} NorvaXG 1\\.60\r(.|\r)*"));
  }
}

}  // namespace
}  // namespace norva
