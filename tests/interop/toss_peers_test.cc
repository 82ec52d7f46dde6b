// A toss between real peers. Points post echomail with crashwrite; crashmail,
// as the hub 2:250/10, tosses it and forwards it to this system (2:250/1) in
// several password-protected packets and a ZIP bundle. `norvax toss` stores
// every message in the JAM base of its area (read back through jamnntpd)
// and forwards it to the downlinks 2:250/2 (ZIP bundles in the
// Binkley-style outbound) and 2:250/20 (plain packets in its own
// directory), where crashmail tosses it again: every message once
// everywhere, with this system in SEEN-BY and PATH. The same feed tossed a
// second time gives only duplicates and changes no base and no outbound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/config_defaults.h"
#include "common/le.h"
#include "common/node_record.h"
#include "tests/support/crashmail.h"
#include "tests/support/nntp.h"
#include "tests/support/peers.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using ::testing::HasSubstr;

constexpr int kMessages = 360;
constexpr int kAreas = 3;
constexpr int kPoints = 8;
constexpr int kHubRuns = 4;  // one feed file each; the last one a ZIP bundle
const char* const kTags[kAreas] = {"TEST.ECHO1", "TEST.ECHO2", "TEST.ECHO3"};
const char* const kTearline = "--- CrashWrite II/Linux 1.7";

struct Posting {
  int point = 0;  // posted from 2:250/30.<point>
  std::string area, from, to, subject;
  std::string body;  // lines ending in LF, as crashwrite reads them
};

// Bodies of 1 to 73 lines, one of 600 (about 35 KB); each begins with a
// line of its own.
const std::vector<Posting>& postings() {
  static const std::vector<Posting> all = [] {
    std::vector<Posting> list;
    for (int i = 0; i < kMessages; ++i) {
      Posting p;
      p.point = 1 + i % kPoints;
      p.area = kTags[i % kAreas];
      p.from = "Point User " + std::to_string(p.point);
      p.to = i % 7 == 0 ? "Norva Sysop" : "All";
      p.subject = "Feed message " + std::to_string(i);
      p.body = "Posting " + std::to_string(i) + " in " + p.area + ".\n";
      const int lines = i == 100 ? 600 : (i % 4) * (i % 4) * 8;
      for (int line = 1; line <= lines; ++line) {
        p.body += "Line " + std::to_string(line) + " of posting " + std::to_string(i) +
                  ", quoting nothing in particular.\n";
      }
      list.push_back(p);
    }
    return list;
  }();
  return all;
}

// The posting an article's subject names, or -1.
int postingOf(const test::Article& article) {
  const std::string subject = article.header("Subject");
  if (!subject.starts_with("Feed message ")) return -1;
  const int i = std::stoi(subject.substr(13));
  return i >= 0 && i < kMessages ? i : -1;
}

// The body that a reader sees: the posted lines, crashwrite's tearline and
// the origin line.
std::string expectedBody(const Posting& p) {
  return p.body + kTearline + "\n * Origin: Peer origin (2:250/30." + std::to_string(p.point) +
         ")\n";
}

std::string bodyOf(const test::Article& article) {
  std::string body;
  for (const std::string& line : article.body) body += line + "\n";
  return body;
}

// Regular files below dir with their sizes, by path relative to dir.
std::map<std::string, uintmax_t> filesBelow(const std::string& dir) {
  std::map<std::string, uintmax_t> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), dir).string()] = entry.file_size();
    }
  }
  return files;
}

bool hasExtension(const std::string& name, const std::string& ext) {
  std::string lower = fs::path(name).extension().string();
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  return lower == ext;
}

// The last toss summary of the file, from the line after its header on.
std::string lastSummary(const std::string& text) {
  const std::string head = " - Toss Summary\n\n\n";
  const size_t at = text.rfind(head);
  return at == std::string::npos ? "" : text.substr(at + head.size());
}

// One message of a packet that this system sent, read byte by byte here.
struct SentMessage {
  std::string subject, msgId;
  std::string seenBy;  // the SEEN-BY lines, each ending in CR
  std::string path;    // the PATH lines (with the byte 1), each ending in CR
};

struct SentPacket {
  NodeAddress origin, destination;
  std::string password;
  std::vector<SentMessage> messages;
  bool complete = false;  // ends with the zero word after whole messages
};

// A type 2+ packet: the 58-byte header, packed messages (type word 2, six
// words, date, to, from, subject and text, each ending in NUL) and a zero
// word.
SentPacket readSentPacket(const std::string& bytes) {
  SentPacket packet;
  if (bytes.size() < 58) return packet;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  packet.origin = {loadLe16(b + 34), loadLe16(b + 20), loadLe16(b + 0), loadLe16(b + 50)};
  packet.destination = {loadLe16(b + 36), loadLe16(b + 22), loadLe16(b + 2), loadLe16(b + 52)};
  packet.password = bytes.substr(26, 8).c_str();
  size_t at = 58;
  auto cString = [&](std::string& out) {
    const size_t end = bytes.find('\0', at);
    if (end == std::string::npos) return false;
    out = bytes.substr(at, end - at);
    at = end + 1;
    return true;
  };
  while (at + 2 <= bytes.size()) {
    const uint16_t type = loadLe16(b + at);
    if (type == 0) {
      packet.complete = at + 2 == bytes.size();
      break;
    }
    if (type != 2 || at + 14 > bytes.size()) break;
    at += 14;
    std::string date, to, from, text;
    SentMessage m;
    if (!cString(date) || !cString(to) || !cString(from) || !cString(m.subject) || !cString(text)) {
      break;
    }
    for (size_t line = 0; line < text.size();) {
      size_t end = text.find('\r', line);
      if (end == std::string::npos) end = text.size();
      const std::string l = text.substr(line, end - line);
      if (l.starts_with("\x01MSGID: ")) m.msgId = l.substr(8);
      if (l.starts_with("SEEN-BY: ")) m.seenBy += l + "\r";
      if (l.starts_with("\x01PATH: ")) m.path += l + "\r";
      line = end + 1;
    }
    packet.messages.push_back(m);
  }
  return packet;
}

class TossPeersTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { feedRoot_.reset(); }

  void SetUp() override {
    for (const char* peer : {"crashmail", "crashwrite", "jamnntpd", "zip", "unzip", "timeout"}) {
      if (!test::havePeer(peer)) GTEST_SKIP() << peer << " is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(buildFeedOnce());
    ASSERT_NO_FATAL_FAILURE(setUpNorva());
  }

  // The feed: crashwrite posts every message from a point to the hub;
  // crashmail as the hub tosses them in kHubRuns runs and forwards them to
  // 2:250/1, the last run as a ZIP bundle. Made once for the suite.
  static void buildFeedOnce() {
    if (feedRoot_ != nullptr) return;
    auto root = std::make_unique<test::TempDir>();
    const std::string w = root->path();
    for (const char* sub : {"cw", "bodies", "feed"}) fs::create_directories(w + sub);
    const std::vector<Posting>& posted = postings();
    for (size_t i = 0; i < posted.size(); ++i) {
      const Posting& p = posted[i];
      const std::string bodyFile = w + "bodies/" + std::to_string(i);
      writeFile(bodyFile, p.body);
      const std::string point = "2:250/30." + std::to_string(p.point);
      const test::RunResult r = test::runProgram(
          test::peerProgram("crashwrite"),
          {"DIR",  w + "cw", "FROMNAME",    p.from,    "FROMADDR",  point,     "TONAME",
           p.to,   "AREA",   p.area,        "SUBJECT", p.subject,   "ORIGIN",  "Peer origin",
           "TEXT", bodyFile, "PKTFROMADDR", point,     "PKTTOADDR", "2:250/10"},
          w);
      ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    // crashwrite numbers its packets (and the MSGIDs in them) after the
    // packets already in its directory: they move only now.
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(w + "cw")) written.push_back(entry.path());
    std::sort(written.begin(), written.end());
    ASSERT_EQ(written.size(), posted.size());

    const std::string hub = w + "hub/";
    for (int run = 0; run < kHubRuns; ++run) {
      const bool bundle = run == kHubRuns - 1;
      writeFile(w + "hub.prefs",
                test::crashmailPrefs(hub, "2:250/10", {{"2:250/1", bundle ? "ZIP" : "", "SECRET"}},
                                     {{kTags[0], "", {"2:250/1"}},
                                      {kTags[1], "", {"2:250/1"}},
                                      {kTags[2], "", {"2:250/1"}}}));
      const size_t from = written.size() * run / kHubRuns;
      const size_t to = written.size() * (run + 1) / kHubRuns;
      for (size_t i = from; i < to; ++i) {
        fs::rename(written[i], hub + "in/" + fs::path(written[i]).filename().string());
      }
      const test::RunResult r =
          test::runPeer("crashmail", {"SETTINGS", w + "hub.prefs", "TOSS", "NOSECURITY"}, w);
      ASSERT_EQ(r.exitCode, 0) << r.output;
      // One packet or bundle per run. crashmail names them by the time, so
      // each is moved away before the next run.
      const std::vector<std::string> listed = test::flowFileEntries(hub + "out/00fa0001.flo");
      ASSERT_EQ(listed.size(), 1u) << readFile(hub + "crashmail.log");
      const std::string name =
          bundle ? fs::path(listed[0]).filename().string() : "feed" + std::to_string(run) + ".pkt";
      fs::rename(listed[0], w + "feed/" + name);
      fs::remove(hub + "out/00fa0001.flo");
    }
    const test::CrashmailTotals totals = test::crashmailTotals(readFile(hub + "crashmail.log"));
    ASSERT_EQ(totals.runs, kHubRuns);
    ASSERT_EQ(totals.read, kMessages);
    ASSERT_EQ(totals.written, kMessages);
    ASSERT_EQ(totals.bad + totals.duplicates, 0);
    feedRoot_ = std::move(root);
  }

  // This system: the hub 2:250/10 and the downlinks 2:250/2 (ZIP) and
  // 2:250/20 (no archiver: packets go to its own directory), each with a
  // packet password, linked to three JAM areas; dupe detection on.
  void setUpNorva() {
    Config& c = sys.config;
    const DefaultArcProgram& zip = defaultArcPrograms()[kArcZIP];
    setFieldText(c.arc16[kArcZIP].command, zip.compress);
    setFieldText(c.unArc16[kArcZIP].command, zip.decompress);
    c.defaultArc = kArcZIP;
    ASSERT_NE(c.mailOptions & kMailDupeDetection, 0);
    setFieldText(c.summaryLogName, sys.file("summary.log"));
    setFieldText(c.tossedAreasList, sys.file("tossed.lst"));
    sys.save();

    fs::create_directories(pktOut());
    NodeRecord down2 = test::makeNode(kDown2, kArcZIP);
    setFieldText(down2.packetPwd, "DOWNTWO");
    NodeRecord hub = test::makeNode(kHub, kArcZIP);
    setFieldText(hub.packetPwd, "SECRET");
    NodeRecord down20 = test::makeNode(kDown20, kArcNone);
    setFieldText(down20.packetPwd, "DOWN20");
    setFieldText(down20.pktOutPath, pktOut());
    test::writeNodeFile(sys.path(), {down2, hub, down20});

    std::vector<AreaRecord> areas;
    for (int a = 0; a < kAreas; ++a) {
      areas.push_back(test::makeArea(kTags[a], {kDown2, kHub, kDown20}, 0, jamBase(a)));
    }
    test::writeAreaFile(sys.path(), sys.config.maxExports, areas);
  }

  std::string jamBase(int area) const {
    return sys.file("msgbase/echo" + std::to_string(area + 1));
  }
  std::string pktOut() const { return sys.file("pktout/"); }
  std::string inbound() const { return sys.file("inbound/"); }
  std::string outbound() const { return sys.file("outbound/"); }

  // Copies the feed into the inbound and runs `norvax toss`.
  test::RunResult toss() {
    for (const auto& entry : fs::directory_iterator(feedRoot_->path() + "feed")) {
      fs::copy_file(entry.path(), inbound() + entry.path().filename().string(),
                    fs::copy_options::overwrite_existing);
    }
    return test::runNorvax({"toss"}, sys.path());
  }

  // The messages of each JAM base, from the size of its index.
  std::vector<uintmax_t> jamCounts() const {
    std::vector<uintmax_t> counts;
    for (int a = 0; a < kAreas; ++a) {
      const std::string jdx = jamBase(a) + ".jdx";
      counts.push_back(fs::exists(jdx) ? fs::file_size(jdx) / 8 : 0);
    }
    return counts;
  }

  std::string log() const { return readFile(sys.file("norva.log")); }

  static inline std::unique_ptr<test::TempDir> feedRoot_;
  const NodeAddress kDown2{2, 250, 2, 0};
  const NodeAddress kHub{2, 250, 10, 0};
  const NodeAddress kDown20{2, 250, 20, 0};
  test::SystemDir sys;
};

TEST_F(TossPeersTest, EveryMessageIsStoredOnceAndForwardedOnceToEachDownlink) {
  const test::RunResult r = toss();
  ASSERT_EQ(r.exitCode, 0) << r.output << log();
  EXPECT_TRUE(filesBelow(inbound()).empty()) << "left in the inbound";
  const std::string runLog = log();
  EXPECT_THAT(runLog, HasSubstr("Netmail: 0,  Personal: 0,  QuickBBS Gold: 0,  JAMbase: 360"));
  EXPECT_THAT(runLog, HasSubstr("Msgbase net: 0, echo: 360, dup: 0, bad: 0"));
  const std::vector<uintmax_t> perArea(kAreas, kMessages / kAreas);
  EXPECT_EQ(jamCounts(), perArea);
  EXPECT_EQ(readFile(sys.file("tossed.lst")), "TEST.ECHO1\nTEST.ECHO2\nTEST.ECHO3\n");
  EXPECT_EQ(lastSummary(readFile(sys.file("summary.log"))),
            "Board  Area name                                           #Msgs  Dupes\n"
            "-----  --------------------------------------------------  -----  -----\n"
            "  JAM  TEST.ECHO1                                            120      0\n"
            "  JAM  TEST.ECHO2                                            120      0\n"
            "  JAM  TEST.ECHO3                                            120      0\n"
            "-----  --------------------------------------------------  -----  -----\n"
            "    3                                                        360      0\n"
            "\n\nReceived from node        #Msgs  Dupes  Sec V\n"
            "------------------------  -----  -----  -----\n"
            "2:250/10                    360      0      0\n"
            "\n\nSent to node              #Msgs\n"
            "------------------------  -----\n"
            "2:250/2                     360\n"
            "2:250/20                    360\n"
            "\n\n\n");

  // What went out: bundles listed in the flow file of 2:250/2, packets in
  // the directory of 2:250/20, nothing back to the hub and nothing left
  // half done.
  const std::vector<std::string> bundles = test::flowFileEntries(outbound() + "00fa0002.flo");
  ASSERT_FALSE(bundles.empty()) << runLog;
  for (const std::string& bundle : bundles) {
    ASSERT_TRUE(fs::exists(bundle)) << bundle;
    EXPECT_EQ(readFile(bundle).substr(0, 2), "PK") << bundle;
  }
  for (const auto& [name, size] : filesBelow(outbound())) {
    EXPECT_FALSE(hasExtension(name, ".tmp") || hasExtension(name, ".qqq") ||
                 hasExtension(name, ".pkt"))
        << name;
    EXPECT_NE(name, "00fa000a.flo") << "mail back to the hub";
    EXPECT_NE(name, "00fa0014.flo") << "2:250/20 takes packets";
  }
  const std::map<std::string, uintmax_t> packets = filesBelow(pktOut());
  ASSERT_FALSE(packets.empty()) << runLog;
  for (const auto& [name, size] : packets) EXPECT_TRUE(hasExtension(name, ".pkt")) << name;

  // Every JAM base here, through jamnntpd: each posting of the area once,
  // with its sender, receiver, subject and body.
  const std::string w = sys.file("peers/");
  const std::vector<Posting>& posted = postings();
  std::vector<std::string> msgIds(kMessages);  // as stored here
  {
    std::vector<std::pair<std::string, std::string>> groups;
    for (int a = 0; a < kAreas; ++a) groups.push_back({kTags[a], jamBase(a)});
    fs::create_directories(w + "nntp");
    test::JamNntpd server(w + "nntp/", groups);
    ASSERT_GT(server.port(), 0) << "jamnntpd did not start";
    test::NntpClient nntp(test::connectTo(server.port()));
    const std::string greeting = nntp.readLine();
    ASSERT_TRUE(greeting.starts_with("200 ") || greeting.starts_with("201 ")) << greeting;
    for (int a = 0; a < kAreas; ++a) {
      SCOPED_TRACE(kTags[a]);
      std::vector<int> seen;
      for (const test::Article& article : test::readGroup(nntp, kTags[a], kMessages / kAreas)) {
        const int i = postingOf(article);
        ASSERT_GE(i, 0) << article.header("Subject");
        SCOPED_TRACE(article.header("Subject"));
        const Posting& p = posted[i];
        seen.push_back(i);
        EXPECT_EQ(p.area, kTags[a]);
        EXPECT_EQ(article.header("X-JAM-From"), p.from);
        EXPECT_EQ(article.header("X-JAM-To"), p.to);
        EXPECT_EQ(bodyOf(article), expectedBody(p));
        msgIds[i] = article.header("X-JAM-MSGID");
        EXPECT_TRUE(msgIds[i].starts_with("2:250/30." + std::to_string(p.point) + " "))
            << msgIds[i];
        // The hub's PATH and this system; SEEN-BY is not kept here.
        EXPECT_EQ(article.header("X-JAM-PATH2D"), "250/10 1");
        EXPECT_EQ(article.header("X-JAM-SEENBY2D"), "(none)");
      }
      std::sort(seen.begin(), seen.end());
      std::vector<int> wanted;
      for (int i = a; i < kMessages; i += kAreas) wanted.push_back(i);
      EXPECT_EQ(seen, wanted) << "each posting of the area once";
    }
    EXPECT_TRUE(nntp.command("QUIT").starts_with("205"));
  }
  const std::multiset<std::string> allIds(msgIds.begin(), msgIds.end());
  ASSERT_EQ(std::set<std::string>(allIds.begin(), allIds.end()).size(), size_t{kMessages});

  // The packets each downlink gets (those in the bundles unpacked here):
  // from 2:250/1 with the downlink's password, every MSGID once, SEEN-BY of
  // all links of the area, PATH extended by 250/1.
  struct Downlink {
    std::string name, aka, password;
    NodeAddress address;
    std::vector<std::string> packets;
  };
  std::vector<Downlink> downlinks = {{"down2", "2:250/2", "DOWNTWO", kDown2, {}},
                                     {"down20", "2:250/20", "DOWN20", kDown20, {}}};
  fs::create_directories(w + "unzipped");
  for (const std::string& bundle : bundles) {
    const test::RunResult r =
        test::runProgram(test::peerProgram("unzip"), {"-joqq", bundle, "-d", w + "unzipped"}, w);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  for (const auto& [name, size] : filesBelow(w + "unzipped")) {
    downlinks[0].packets.push_back(w + "unzipped/" + name);
  }
  for (const auto& [name, size] : packets) downlinks[1].packets.push_back(pktOut() + name);
  for (const Downlink& d : downlinks) {
    SCOPED_TRACE(d.aka);
    std::multiset<std::string> ids;
    for (const std::string& path : d.packets) {
      SCOPED_TRACE(path);
      const SentPacket packet = readSentPacket(readFile(path));
      EXPECT_TRUE(packet.complete);
      EXPECT_EQ(packet.origin, (NodeAddress{2, 250, 1, 0}));
      EXPECT_EQ(packet.destination, d.address);
      EXPECT_EQ(packet.password, d.password);
      for (const SentMessage& m : packet.messages) {
        ids.insert(m.msgId);
        EXPECT_EQ(m.seenBy, "SEEN-BY: 250/1 2 10 20\r") << m.subject;
        EXPECT_EQ(m.path, "\x01PATH: 250/10 1\r") << m.subject;
      }
    }
    EXPECT_EQ(ids, allIds) << "each MSGID once";
  }

  // The downlinks toss what they were sent, with their packet passwords and
  // area security, each into JAM bases of its own.
  for (const Downlink& d : downlinks) {
    SCOPED_TRACE(d.aka);
    const std::string dir = w + d.name + "/";
    std::vector<test::CrashmailArea> areas;
    for (int a = 0; a < kAreas; ++a) {
      areas.push_back({kTags[a], dir + "echo" + std::to_string(a + 1), {"2:250/1"}});
    }
    writeFile(w + d.name + ".prefs", test::crashmailPrefs(dir, d.aka, {{"2:250/1", "", d.password}},
                                                          areas, "CHECKPKTDEST\n"));
    if (d.name == "down2") {
      for (const std::string& bundle : bundles) {
        fs::copy_file(bundle, dir + "in/" + fs::path(bundle).filename().string());
      }
    } else {
      for (const auto& [name, size] : packets) fs::copy_file(pktOut() + name, dir + "in/" + name);
    }
    const test::RunResult tossed =
        test::runPeer("crashmail", {"SETTINGS", w + d.name + ".prefs", "TOSS"}, w);
    ASSERT_EQ(tossed.exitCode, 0) << tossed.output;
    const std::string crashLog = readFile(dir + "crashmail.log");
    const test::CrashmailTotals totals = test::crashmailTotals(crashLog);
    EXPECT_EQ(totals.read, kMessages) << crashLog;
    EXPECT_EQ(totals.bad, 0) << crashLog;
    EXPECT_EQ(totals.duplicates, 0) << crashLog;
    EXPECT_TRUE(filesBelow(dir + "in").empty()) << crashLog;
  }

  // What the downlinks stored, through jamnntpd: each posting once, the
  // PATH with 250/1 and the downlink. (crashmail keeps no SEEN-BY in its
  // JAM bases, adds the origin address to the sender, and garbles the
  // serial of the MSGID it stores: only the address part is compared.)
  std::vector<std::pair<std::string, std::string>> groups;
  for (const Downlink& d : downlinks) {
    for (int a = 0; a < kAreas; ++a) {
      groups.push_back({d.name + "." + kTags[a], w + d.name + "/echo" + std::to_string(a + 1)});
    }
  }
  fs::create_directories(w + "nntp-down");
  test::JamNntpd server(w + "nntp-down/", groups);
  ASSERT_GT(server.port(), 0) << "jamnntpd did not start";
  test::NntpClient nntp(test::connectTo(server.port()));
  const std::string greeting = nntp.readLine();
  ASSERT_TRUE(greeting.starts_with("200 ") || greeting.starts_with("201 ")) << greeting;
  for (const Downlink& d : downlinks) {
    for (int a = 0; a < kAreas; ++a) {
      SCOPED_TRACE(d.name + "." + kTags[a]);
      std::vector<int> seen;
      for (const test::Article& article :
           test::readGroup(nntp, d.name + "." + kTags[a], kMessages / kAreas)) {
        const int i = postingOf(article);
        ASSERT_GE(i, 0) << article.header("Subject");
        SCOPED_TRACE(article.header("Subject"));
        const Posting& p = posted[i];
        const std::string point = "2:250/30." + std::to_string(p.point);
        seen.push_back(i);
        EXPECT_EQ(article.header("X-JAM-From"), p.from + " <" + point + ">");
        EXPECT_EQ(article.header("X-JAM-To"), p.to);
        EXPECT_EQ(bodyOf(article), expectedBody(p));
        EXPECT_TRUE(article.header("X-JAM-MSGID").starts_with(point + " "));
        EXPECT_EQ(article.header("X-JAM-PATH2D"), "250/10 1 " + std::to_string(d.address.node));
      }
      std::sort(seen.begin(), seen.end());
      std::vector<int> wanted;
      for (int i = a; i < kMessages; i += kAreas) wanted.push_back(i);
      EXPECT_EQ(seen, wanted) << "each posting of the area once";
    }
  }
  EXPECT_TRUE(nntp.command("QUIT").starts_with("205"));
}

TEST_F(TossPeersTest, TheSameFeedTossedAgainGivesOnlyDuplicates) {
  const test::RunResult first = toss();
  ASSERT_EQ(first.exitCode, 0) << first.output << log();
  const std::vector<uintmax_t> counts = jamCounts();
  std::map<std::string, uintmax_t> bases;
  for (int a = 0; a < kAreas; ++a) {
    for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
      bases[jamBase(a) + ext] = fs::file_size(jamBase(a) + ext);
    }
  }
  const std::map<std::string, uintmax_t> outbound = filesBelow(this->outbound());
  const std::map<std::string, uintmax_t> packets = filesBelow(pktOut());
  const std::string flow = readFile(this->outbound() + "00fa0002.flo");
  const std::string tossedAreas = readFile(sys.file("tossed.lst"));
  ASSERT_FALSE(outbound.empty());
  ASSERT_FALSE(packets.empty());

  const test::RunResult second = toss();
  ASSERT_EQ(second.exitCode, 0) << second.output << log();
  EXPECT_TRUE(filesBelow(inbound()).empty()) << "left in the inbound";
  const std::string runLog = log();
  const std::string secondRun = runLog.substr(runLog.rfind("TOSS"));
  EXPECT_THAT(secondRun, HasSubstr("Netmail: 0,  Personal: 0,  QuickBBS Gold: 0,  JAMbase: 0"));
  EXPECT_THAT(secondRun, HasSubstr("Msgbase net: 0, echo: 0, dup: 360, bad: 0"));

  // No base grew; nothing new went out.
  EXPECT_EQ(jamCounts(), counts);
  for (const auto& [path, size] : bases) EXPECT_EQ(fs::file_size(path), size) << path;
  EXPECT_EQ(filesBelow(this->outbound()), outbound);
  EXPECT_EQ(readFile(this->outbound() + "00fa0002.flo"), flow);
  EXPECT_EQ(filesBelow(pktOut()), packets);

  // Only duplicates: no line in the tossed-areas list, a summary of dupes.
  EXPECT_EQ(readFile(sys.file("tossed.lst")), tossedAreas);
  EXPECT_EQ(lastSummary(readFile(sys.file("summary.log"))),
            "Board  Area name                                           #Msgs  Dupes\n"
            "-----  --------------------------------------------------  -----  -----\n"
            "  JAM  TEST.ECHO1                                              0    120\n"
            "  JAM  TEST.ECHO2                                              0    120\n"
            "  JAM  TEST.ECHO3                                              0    120\n"
            "-----  --------------------------------------------------  -----  -----\n"
            "    3                                                          0    360\n"
            "\n\nReceived from node        #Msgs  Dupes  Sec V\n"
            "------------------------  -----  -----  -----\n"
            "2:250/10                      0    360      0\n"
            "\n\n\n");
}

}  // namespace
}  // namespace norva
