// AreaMgr requests between real peers. crashwrite, as the requesting node
// (2:250/10 or 2:250/20), writes the request netmail into a packet for this
// system (2:250/1); `norvax toss` hands it to the robot and `norvax pack`
// sends the answers; crashmail at the requesting node tosses what it got
// into its *.MSG netmail area (and its JAM areas): every answer arrives, to
// its SysOp, with the subject and text the robot wrote, and a rescan brings
// the area's messages. A request that crashmail stored in the netmail
// directory is answered by the netmail directory pass the same way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/msg_format.h"
#include "tests/support/mgr_system.h"
#include "tests/support/pack_system.h"
#include "tests/support/jam_raw.h"
#include "tests/support/crashmail.h"
#include "tests/support/peers.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using test::MgrSystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A netmail as crashmail stored it at the requesting node.
struct Received {
  // from, to and subject come from the stored header's fields; text is everything after the header
  // up to the first NUL, kludge lines included.
  std::string from, to, subject, text;
  uint16_t origNode = 0, destNode = 0;
  // The text without kludge lines and without the Via lines of the hops.
  std::string body() const {
    // Splits text at each CR and keeps every line that starts neither with \x01 nor with SEEN-BY,
    // each ending in CR, blank lines included. Example: "\x01INTL 2:250/10 2:250/1\rHi\r\rSEEN-BY:
    // 250/1\r" gives "Hi\r\r"; a last line without a CR still gets one.
    std::string out;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\r', start);
      if (end == std::string::npos) end = text.size();
      const std::string_view line(text.data() + start, end - start);
      if (!line.starts_with('\x01') && !line.starts_with("SEEN-BY")) {
        out += std::string(line) + "\r";
      }
      // Steps past the CR; after a final unterminated line, start goes one past the size and the
      // loop ends.
      start = end + 1;
    }
    return out;
  }
};

// The peer system at one of the requesting nodes: crashwrite writes its
// requests, crashmail tosses the answers.
class Peer {
 public:
  // Each peer works under the system's directory in peer<node>/ (peer10/ or peer20/). cw takes
  // crashwrite's output, netmail holds the *.MSG area, and in is the inbound that PeerSystem
  // points the node's packet path at.
  Peer(const MgrSystem& system, const NodeAddress& address)
      : address_(address),
        dir_(system.sys.path() + "peer" + std::to_string(address.node) + "/"),
        ours_(system.sys.path()) {
    fs::create_directories(dir_ + "cw");
    fs::create_directories(dir_ + "netmail");
    fs::create_directories(dir_ + "in");
  }

  const std::string& dir() const { return dir_; }
  std::string inbound() const { return dir_ + "in/"; }

  // A request as a packet from this node to 2:250/1, put into dir.
  void writeRequest(const std::string& subject, const std::string& lines, const std::string& dir,
                    const std::string& to = "AreaFix") const {
    // crashwrite takes the text from a file, so the lines go into request.txt, which is
    // overwritten on each call.
    const std::string body = dir_ + "request.txt";
    test::writeFile(body, lines);
    const std::string from = formatAddress(address_);
    // Both the packet and the message go from this node to 2:250/1; crashwrite runs in dir_.
    const test::RunResult r = test::runPeer(
        "crashwrite",
        {"DIR", dir_ + "cw", "FROMNAME", "Peer Sysop", "FROMADDR", from, "TONAME", to, "TOADDR",
         "2:250/1", "SUBJECT", subject, "TEXT", body, "PKTFROMADDR", from, "PKTTOADDR", "2:250/1"},
        dir_);
    // ASSERT returns from this void function on failure, so nothing is moved when crashwrite
    // failed.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Every file in cw is moved into dir, which leaves cw empty for the next request. dir must end
    // with a separator because the file name is appended to it.
    for (const auto& e : fs::directory_iterator(dir_ + "cw")) {
      fs::rename(e.path(), dir + e.path().filename().string());
    }
  }

  // crashmail tosses what this system sent; the netmails it stored there,
  // by subject (each subject once: a second one fails the test).
  std::map<std::string, Received> toss() const {
    // 2:250/1 is the one link, and ALPHA is stored under dir_/alpha and exported to it; the rescan
    // test reads that base.
    std::string prefs = test::crashmailPrefs(dir_, formatAddress(address_), {{"2:250/1", "", ""}},
                                             {{"ALPHA", dir_ + "alpha", {"2:250/1"}}});
    std::string netmail = dir_ + "netmail";
    // The NETMAIL line stores netmail for this node's address as *.MSG files in dir_/netmail,
    // which the loop below reads.
    prefs += "NETMAIL \"NETMAIL\" " + formatAddress(address_) + " MSG \"" + netmail + "\"\n";
    test::writeFile(dir_ + "peer.prefs", prefs);
    const test::RunResult r =
        test::runPeer("crashmail", {"SETTINGS", dir_ + "peer.prefs", "TOSS"}, dir_);
    // EXPECT rather than ASSERT, so the stored netmails are still read and reported after a failed
    // run.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string log = test::readFile(dir_ + "crashmail.log");
    const test::CrashmailTotals totals = test::crashmailTotals(log);
    // Bad or duplicate messages in crashmail's log count as a failure, because an answer that
    // crashmail rejected would never show up in the netmail directory.
    EXPECT_EQ(totals.bad + totals.duplicates, 0) << log;
    std::map<std::string, Received> found;
    for (const auto& e : fs::directory_iterator(netmail)) {
      const std::string bytes = test::readFile(e.path().string());
      // Files too short to hold a stored header are skipped.
      if (bytes.size() < kStoredHeaderSize) continue;
      const StoredMessageHeader h = decodeStoredHeader(std::span<const uint8_t, kStoredHeaderSize>(
          reinterpret_cast<const uint8_t*>(bytes.data()), kStoredHeaderSize));
      Received m;
      m.from = fieldText(h.fromUserName);
      m.to = fieldText(h.toUserName);
      m.subject = fieldText(h.subject);
      m.origNode = h.origNode;
      m.destNode = h.destNode;
      m.text = bytes.substr(kStoredHeaderSize);
      // The text ends at the first NUL; with none, find gives npos and substr keeps all of it.
      m.text = m.text.substr(0, m.text.find('\0'));
      // The map is keyed by subject, so a second message with the same subject would silently
      // replace the first; this check turns that into a failure.
      EXPECT_EQ(found.count(m.subject), 0u) << "received twice: " << m.subject;
      found[m.subject] = m;
    }
    return found;
  }

 private:
  NodeAddress address_;
  std::string dir_;
  std::string ours_;
};

// A MgrSystem whose two nodes take plain packets into their peers' inbound
// directories, a pack rule that sends netmail to them directly, and an
// AREAMGR.HLP.
struct PeerSystem {
  // system is declared before a and b, so it is constructed first and the Peers can take its path.
  PeerSystem() : a(system, MgrSystem::kNodeA), b(system, MgrSystem::kNodeB) {
    // Record 0 gets a's inbound and every other record gets b's, matching peer(). kArcNone leaves
    // the packets unarchived.
    for (size_t i = 0; i < system.nodes.size(); ++i) {
      NodeRecord& n = system.nodes[i];
      n.archiver = kArcNone;
      setFieldText(n.pktOutPath, (i == 0 ? a : b).inbound());
      // Each answer is addressed to this SysOp name; the main test checks m.to against it.
      setFieldText(n.sysOpName, "Peer Sysop");
    }
    // Saved before any test reads NORVA.NOD for its byte-for-byte snapshot.
    system.saveNodes();
    // The help case looks for these two lines in the information message.
    test::writeFile(system.sys.file("AREAMGR.HLP"),
                    "Send +TAG to connect an area.\r\nSend -TAG to leave it.\r\n");
    // The answers go straight to the requesting node.
    test::writeFile(system.sys.file("Norva.PCK"), test::packFile({"2:250/*"}));
  }
  const Peer& peer(const NodeAddress& address) const {
    // Any address other than kNodeA gives b.
    return address == MgrSystem::kNodeA ? a : b;
  }
  std::string log() const { return test::readFile(system.sys.file("norva.log")); }
  // "ALPHA:20 BETA: GAMMA:10": each area's links by node number.
  std::string links() const {
    std::string out;
    for (const AreaRecord& area : system.readAreas()) {
      if (!out.empty()) out += " ";
      out += std::string(fieldText(area.areaName)) + ":";
      std::string nodes;
      for (const ExportLink& link : area.exports) {
        // Links with zone 0 are skipped as empty slots, so an area with no links prints as
        // "BETA:".
        if (link.address.zone == 0) continue;
        if (!nodes.empty()) nodes += ",";
        nodes += std::to_string(link.address.node);
      }
      out += nodes;
    }
    return out;
  }

  MgrSystem system;
  Peer a, b;
};

// All three programs must be found; otherwise each test is skipped rather than failed.
bool havePeers() {
  for (const char* peer : {"crashmail", "crashwrite", "timeout"}) {
    if (!test::havePeer(peer)) return false;
  }
  return true;
}

const std::string kStatus = "Norva AreaMgr status report";
const std::string kError = "AreaMgr error report";

// One answer a peer must receive: its subject, and lines that must each appear somewhere in its
// body. Lines not listed are not checked, so a case names only the ones it cares about.
struct Expected {
  std::string subject;
  std::vector<std::string> lines;  // each in the body
};

// One request: the sending node, the subject carrying the password and switches, the request
// lines, and the links expected after toss and pack.
struct RequestCase {
  const char* name;
  NodeAddress from;
  std::string subject;
  std::string lines;  // LF line ends, as crashwrite reads them
  // Compared with PeerSystem::links() after the request was tossed and answered.
  std::string linksAfter;
  // What each peer receives, by subject.
  std::map<uint16_t, std::vector<Expected>> answers;
  bool refused = false;  // NORVA.AR and NORVA.NOD stay byte for byte
};

// The links as set up: only 2:250/20 is in ALPHA. Cases that must change nothing expect this.
const std::string kUnchanged = "ALPHA:20 BETA: GAMMA:";

// Each case's password goes in the subject. 2:250/10 uses secret in any case, and 2:250/20 uses
// other in any case. A trailing -h after the password is accepted too.
std::vector<RequestCase> requestCases() {
  const NodeAddress a = MgrSystem::kNodeA;
  const NodeAddress b = MgrSystem::kNodeB;
  // An answers entry with an empty list, as for node 10 in the last case, requires that peer to
  // receive nothing. When 2:250/10 acts for 2:250/20, both nodes get a status report. The reverse
  // is refused with an error sent only to 2:250/20.
  return {
      {"connect",
       a,
       "secret",
       "BETA\n+GAMMA\n",
       "ALPHA:20 BETA:10 GAMMA:10",
       {{10,
         {{kStatus,
           {"- BETA .................................... added\r",
            "- GAMMA ................................... added\r",
            "You are connected to 2 areas.\r"}}}}}},
      {"disconnect",
       b,
       "OTHER",
       "-ALPHA\n-BETA\n",
       "ALPHA: BETA: GAMMA:",
       {{20,
         {{kStatus,
           {"- ALPHA ................................... removed\r",
            "- BETA .................................... not active\r",
            "You are not connected to any areas.\r"}}}}}},
      {"list",
       a,
       "secret",
       "%LIST\n",
       kUnchanged,
       {{10,
         {{kStatus, {"Norva AreaMgr status report for 2:250/10 on 2:250/1\r"}},
          {"Available areas",
           {"Available areas for 2:250/10:\r", "  ALPHA                     The ALPHA area\r",
            "  GAMMA                     The GAMMA area\r",
            "You are connected to 0 of 3 available areas.\r"}}}}}},
      {"query",
       b,
       "other",
       "%QUERY\n",
       kUnchanged,
       {{20,
         {{kStatus, {"You are connected to 1 area.\r"}},
          {"Active areas for 2:250/20",
           {"You are active for the following areas:\r\r",
            "ALPHA                     The ALPHA area\r"}}}}}},
      {"unlinked",
       b,
       "other",
       "%UNLINKED\n",
       kUnchanged,
       {{20,
         {{kStatus, {}},
          {"Unlinked areas for 2:250/20",
           {"You are not active for the following areas:\r\r",
            "BETA                      The BETA area\r",
            "GAMMA                     The GAMMA area\r"}}}}}},
      {"help by subject switch",
       a,
       "secret -h",
       "%HELP\n",
       kUnchanged,
       {{10,
         {{kStatus, {}},
          {"Norva AreaMgr information",
           {"Send +TAG to connect an area.", "Send -TAG to leave it."}}}}}},
      {"+ALL",
       a,
       "SECRET",
       "%+ALL\n",
       "ALPHA:10,20 BETA:10 GAMMA:10",
       {{10,
         {{kStatus,
           {"- ALPHA ................................... added\r",
            "You are connected to 3 areas.\r"}}}}}},
      {"-ALL",
       b,
       "other",
       "%-ALL\n",
       "ALPHA: BETA: GAMMA:",
       {{20, {{kStatus, {"- ALPHA ................................... removed\r"}}}}}},
      {"wrong password",
       a,
       "guessed",
       "BETA\n",
       kUnchanged,
       {{10, {{kError, {"Your AreaMgr request contained a wrong password: '********'\r"}}}}},
       true},
      {"remote maintenance allowed",
       a,
       "secret",
       "%FROM 2:250/20\n-ALPHA\n",
       "ALPHA: BETA: GAMMA:",
       {{10,
         {{kStatus,
           {"Norva AreaMgr status report for 2:250/20 on 2:250/1\r",
            "Remote maintenance performed by 2:250/10\r",
            "- ALPHA ................................... removed\r"}}}},
        {20,
         {{kStatus,
           {"Remote maintenance performed by 2:250/10\r",
            "- ALPHA ................................... removed\r"}}}}}},
      {"remote maintenance refused",
       b,
       "other",
       "%FROM 2:250/10\nBETA\n",
       kUnchanged,
       {{20, {{kError, {"Illegal attempt to perform remote maintenance by 2:250/20\r"}}}},
        {10, {}}},
       true},
  };
}

TEST(AreaMgrPeersTest, RequestsFromCrashmailAreAnsweredAndTheAnswersArrive) {
  if (!havePeers()) GTEST_SKIP() << "crashmail or crashwrite is not installed";
  // Each case gets a fresh PeerSystem, so no case sees another case's links or files.
  for (const RequestCase& c : requestCases()) {
    SCOPED_TRACE(c.name);
    PeerSystem s;
    const std::string root = s.system.sys.path();
    // The area and node files are read before the request so that refused cases can be compared
    // byte for byte.
    const std::string areaFile = test::readFile(root + "NORVA.AR");
    const std::string nodeFile = test::readFile(root + "NORVA.NOD");
    s.peer(c.from).writeRequest(c.subject, c.lines, root + "inbound/");
    const test::RunResult toss = test::runNorvax({"toss"}, root);
    ASSERT_EQ(toss.exitCode, 0) << toss.output << s.log();
    // An empty inbound shows that the request packet was consumed.
    EXPECT_TRUE(fs::is_empty(root + "inbound")) << s.log();
    const test::RunResult pack = test::runNorvax({"pack"}, root);
    ASSERT_EQ(pack.exitCode, 0) << pack.output << s.log();
    // After pack, no answer may remain in the system's message store.
    EXPECT_TRUE(s.system.messages().empty()) << "answers left unsent";

    EXPECT_EQ(s.links(), c.linksAfter);
    if (c.refused) {
      EXPECT_EQ(test::readFile(root + "NORVA.AR"), areaFile);
      EXPECT_EQ(test::readFile(root + "NORVA.NOD"), nodeFile);
    }
    // Each node with expected answers tosses what pack put into its inbound.
    for (const auto& [node, expected] : c.answers) {
      SCOPED_TRACE("at 2:250/" + std::to_string(node));
      const std::map<std::string, Received> got = s.peer({2, 250, node, 0}).toss();
      std::vector<std::string> subjects;
      // Map iteration already yields the subjects sorted, so the expected subjects are sorted too
      // before the comparison.
      for (const auto& [subject, m] : got) subjects.push_back(subject);
      std::vector<std::string> wanted;
      for (const Expected& e : expected) wanted.push_back(e.subject);
      std::sort(wanted.begin(), wanted.end());
      ASSERT_EQ(subjects, wanted);
      for (const Expected& e : expected) {
        const Received& m = got.at(e.subject);
        EXPECT_EQ(m.from, "Norva AreaMgr");
        EXPECT_EQ(m.to, "Peer Sysop");
        // Answers come from node 1 to the requesting node; the INTL kludge names the destination
        // first, then the origin.
        EXPECT_EQ(m.origNode, 1);
        EXPECT_EQ(m.destNode, node);
        EXPECT_THAT(m.text, HasSubstr("\x01INTL 2:250/" + std::to_string(node) + " 2:250/1\r"));
        EXPECT_THAT(m.text, HasSubstr("\x01REPLY: "));
        for (const std::string& line : e.lines) EXPECT_THAT(m.body(), HasSubstr(line));
        // The password must not be echoed in either case; the wrong password case shows it as
        // asterisks.
        EXPECT_THAT(m.body(), Not(HasSubstr("secret")));
        EXPECT_THAT(m.body(), Not(HasSubstr("SECRET")));
      }
    }
    // The first failing case appends the log and stops the loop, so later cases don't bury it.
    if (HasFailure()) {
      ADD_FAILURE() << s.log();
      break;
    }
  }
}

// The exact status report, as crashmail stored it at the requesting node.
TEST(AreaMgrPeersTest, TheStatusReportArrivesByteForByte) {
  if (!havePeers()) GTEST_SKIP() << "crashmail or crashwrite is not installed";
  PeerSystem s;
  const std::string root = s.system.sys.path();
  // The lines arrive unsorted and with gamma in lower case, yet the report lists the tags in
  // alphabetical order and upper case. ALPHA is not active because only 2:250/20 is linked to it,
  // and NOSUCH is reported as not available.
  s.a.writeRequest("secret", "+BETA\ngamma\n-ALPHA\nNOSUCH\n", root + "inbound/");
  ASSERT_EQ(test::runNorvax({"toss"}, root).exitCode, 0) << s.log();
  ASSERT_EQ(test::runNorvax({"pack"}, root).exitCode, 0) << s.log();
  const std::map<std::string, Received> got = s.a.toss();
  // The request yields a single status report and nothing else.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->second.body(),
            "Norva AreaMgr status report for 2:250/10 on 2:250/1\r"
            "\rResult of requested mutations:\r"
            "- ALPHA ................................... not active\r"
            "- BETA .................................... added\r"
            "- GAMMA ................................... added\r"
            "- NOSUCH .................................. not available from uplink\r"
            "\rYou are connected to 2 areas.\r"
            "Node status : ACTIVE\r"
            "Notify      : OFF\r"
            "Compression : None\r"
            "- available :\r"
            "\rUse %HELP in a message to NORVA for more information.\r\r");
}

// A rescan: 2:250/20 posts echomail into ALPHA (tossed here into its JAM
// base); 2:250/10 connects ALPHA under %RESCAN and crashmail there receives
// the area's messages with the answer.
TEST(AreaMgrPeersTest, ARescanBringsTheAreasMessagesToTheRequester) {
  if (!havePeers()) GTEST_SKIP() << "crashmail or crashwrite is not installed";
  PeerSystem s;
  const std::string root = s.system.sys.path();
  // Four echomails from 2:250/20, each written as its own packet straight into this system's
  // inbound.
  constexpr int kPosted = 4;
  for (int i = 0; i < kPosted; ++i) {
    const std::string body = s.b.dir() + "echo.txt";
    test::writeFile(body, "Echo number " + std::to_string(i) + " in ALPHA.\n");
    const test::RunResult r =
        test::runPeer("crashwrite", {"DIR",         root + "inbound",
                                     "FROMNAME",    "Poster",
                                     "FROMADDR",    "2:250/20",
                                     "TONAME",      "All",
                                     "AREA",        "ALPHA",
                                     "ORIGIN",      "Peer origin",
                                     "SUBJECT",     "Echo " + std::to_string(i),
                                     "TEXT",        body,
                                     "PKTFROMADDR", "2:250/20",
                                     "PKTTOADDR",   "2:250/1"},
                      s.b.dir());
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  ASSERT_EQ(test::runNorvax({"toss"}, root).exitCode, 0) << s.log();
  // All four must be in ALPHA's JAM base before the rescan is requested.
  ASSERT_EQ(jamtest::readRawMessages(s.system.jamDir() + "alpha").size(), size_t{kPosted})
      << s.log();

  s.a.writeRequest("secret", "%RESCAN\nALPHA\n", root + "inbound/");
  ASSERT_EQ(test::runNorvax({"toss"}, root).exitCode, 0) << s.log();
  ASSERT_EQ(test::runNorvax({"pack"}, root).exitCode, 0) << s.log();
  // 2:250/10 is added to ALPHA beside 2:250/20.
  EXPECT_EQ(s.links(), "ALPHA:10,20 BETA: GAMMA:");
  const std::map<std::string, Received> got = s.a.toss();
  ASSERT_EQ(got.count(kStatus), 1u) << s.log();
  EXPECT_THAT(got.at(kStatus).body(),
              HasSubstr("- ALPHA ................................... added\r"));
  EXPECT_THAT(got.at(kStatus).body(), HasSubstr("Rescanned 4 messages in area ALPHA"));
  // The rescanned messages reach crashmail's ALPHA base in the peer's alpha directory, as toss()
  // configured it.
  const std::vector<jamtest::RawMessage> rescanned = jamtest::readRawMessages(s.a.dir() + "alpha");
  ASSERT_EQ(rescanned.size(), size_t{kPosted}) << test::readFile(s.a.dir() + "crashmail.log");
  std::vector<std::string> texts;
  for (const jamtest::RawMessage& m : rescanned) texts.push_back(m.text);
  // crashwrite read the text with LF endings, but the stored text ends lines with CR; the order of
  // the messages is not checked.
  for (int i = 0; i < kPosted; ++i) {
    EXPECT_THAT(
        texts, ::testing::Contains(HasSubstr("Echo number " + std::to_string(i) + " in ALPHA.\r")));
  }
}

// A request that crashmail, tossing for this system, stored in the netmail
// directory: the pass of the next run answers it and deletes it.
TEST(AreaMgrPeersTest, ARequestInTheNetmailDirectoryIsAnsweredByThePass) {
  if (!havePeers()) GTEST_SKIP() << "crashmail or crashwrite is not installed";
  PeerSystem s;
  const std::string root = s.system.sys.path();
  // A second crashmail, acting as this system, tosses the request from its own directory.
  const std::string tossDir = root + "ourcrashmail/";
  fs::create_directories(tossDir + "pkt");
  // Addressed to AreaMgr instead of the default AreaFix, and the packet goes into tossDir/pkt.
  s.a.writeRequest("secret", "+BETA\n%QUERY\n", tossDir + "pkt/", "AreaMgr");
  std::string netDir = s.system.netDir();
  // Drops the final character, the trailing separator, from netDir before it goes into the quoted
  // NETMAIL line.
  netDir.pop_back();
  test::writeFile(tossDir + "crashmail.prefs", test::crashmailPrefs(tossDir, "2:250/1", {}, {}) +
                                                   "NETMAIL \"NETMAIL\" 2:250/1 MSG \"" + netDir +
                                                   "\"\n");
  const test::RunResult stored = test::runPeer(
      "crashmail",
      {"SETTINGS", tossDir + "crashmail.prefs", "TOSSDIR", tossDir + "pkt", "NOSECURITY"}, tossDir);
  ASSERT_EQ(stored.exitCode, 0) << stored.output;
  // Exactly one *.MSG, the request, must be in the netmail directory.
  ASSERT_EQ(std::distance(fs::directory_iterator(s.system.netDir()), fs::directory_iterator()), 1)
      << test::readFile(tossDir + "crashmail.log");

  // mgr rather than toss, because the request exists only as a file in the netmail directory.
  const test::RunResult mgr = test::runNorvax({"mgr"}, root);
  ASSERT_EQ(mgr.exitCode, 0) << mgr.output << s.log();
  EXPECT_EQ(s.links(), "ALPHA:20 BETA:10 GAMMA:");
  const test::RunResult pack = test::runNorvax({"pack"}, root);
  ASSERT_EQ(pack.exitCode, 0) << pack.output << s.log();
  // Pack sends the answers and the request has been deleted, so the directory must end up empty.
  EXPECT_TRUE(fs::is_empty(s.system.netDir())) << "request or answers left";

  const std::map<std::string, Received> got = s.a.toss();
  std::vector<std::string> subjects;
  for (const auto& [subject, m] : got) subjects.push_back(subject);
  // The subjects come back sorted: %QUERY yields the Active areas message, which sorts before the
  // status report.
  EXPECT_THAT(subjects, ::testing::ElementsAre("Active areas for 2:250/10", kStatus));
  ASSERT_EQ(got.count(kStatus), 1u);
  EXPECT_THAT(got.at(kStatus).body(),
              HasSubstr("- BETA .................................... added\r"));
  EXPECT_THAT(got.at("Active areas for 2:250/10").body(),
              HasSubstr("BETA                      The BETA area\r"));
}

}  // namespace
}  // namespace norva
