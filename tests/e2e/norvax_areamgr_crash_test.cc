// Crash consistency of the AreaMgr robot: a large request (300 areas
// connected on a system of 600, one area forwarded to an uplink, a JAM
// area connected with a rescan, a new packet password, a listing of every
// area) and a small one of another node (a disconnect, a connect, its
// packet password) are answered by a run that is killed with SIGKILL at
// many points, then by a normal run. The requests lie either in the
// netmail directory (`norvax mgr`, the netmail directory pass) or in
// inbound packets (`norvax toss`). Afterwards each request is answered
// exactly once (the same answers as an uninterrupted run, none twice, none
// lost), its changes are in NORVA.AR and NORVA.NOD once, the rescanned
// messages reach the node once each, NORVA.AR is readable and in tag
// order, nothing is left half done, and the requests are gone (or kept,
// marked received, with "Keep requests").
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/config.h"
#include "common/node_record.h"
#include "tests/support/mgr_system.h"
#include "tests/support/toss_system.h"
#include "tests/support/packets.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::MgrSystem;

constexpr int kAreas = 600;
constexpr int kConnects = 300;
constexpr int kKills = 32;
constexpr int kRescanned = 20;  // echomail in ECHO.RESCAN
constexpr int kFirstEchoId = 70000000;
constexpr char kRobot[] = "AreaFix";

enum class Place { kNetmailDirectory, kInboundPacket };

std::string tagOf(int i) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "AREA.%04d", i);
  return tag;
}

std::string requestLines() {
  std::string lines = "%PKTPWD PKT1\r%LIST\r";
  for (int i = 0; i < kConnects; ++i) lines += "+" + tagOf(i) + "\r";
  lines += "+ECHO.RESCAN,R\rNEW.FORWARD\r---\r";
  return lines;
}

class CrashSystem {
 public:
  CrashSystem(Place place, bool keepRequests) : place_(place) {
    Config& c = m.sys.config;
    if (keepRequests) c.mgrOptions |= kMgrKeepRequests;
    UplinkRecord& uplink = c.uplinks[0];
    uplink.address = {2, 250, 99, 0};
    setFieldText(uplink.areaFixProg, "AreaMgr");
    setFieldText(uplink.areaFixPwd, "UPLINK");
    uplink.groups = 1;
    uplink.options = kUplinkUnconditional;
    m.sys.save();
    // 2:250/10 takes plain packets into downA/.
    fs::create_directories(downA());
    m.nodes[0].options |= kNodeForwardRequests;
    m.nodes[0].archiver = kArcNone;
    setFieldText(m.nodes[0].pktOutPath, downA());
    m.saveNodes();
    m.areas.clear();
    for (int i = 0; i < kAreas; ++i) {
      std::vector<NodeAddress> links;
      if (i % 7 == 0) links.push_back(MgrSystem::kNodeB);
      m.areas.push_back(MgrSystem::area(tagOf(i), links));
    }
    m.areas.push_back(
        MgrSystem::area("ECHO.RESCAN", {MgrSystem::kNodeB}, 0, m.jamDir() + "rescan"));
    m.saveAreas();
    // 2:250/20 fills the JAM area.
    std::vector<test::MessageSpec> echoes;
    for (int i = 0; i < kRescanned; ++i) {
      test::MessageSpec echo = test::kPacketMessage;
      echo.origin = MgrSystem::kNodeB;
      echo.subject = "Echo " + std::to_string(i);
      test::EchoText text;
      text.area = "ECHO.RESCAN";
      text.kludges = {"MSGID: 2:250/20 " + std::to_string(kFirstEchoId + i)};
      text.lines = {"Echo number " + std::to_string(i) + "."};
      text.origin = "Node B (2:250/20)";
      text.seenBy = {"250/1 20"};
      text.path = {"250/20"};
      echo.text = test::echomailText(text);
      echoes.push_back(echo);
    }
    test::PacketSpec packet;
    packet.origin = MgrSystem::kNodeB;
    test::writeFile(m.sys.path() + "inbound/00000014.pkt", test::buildPacket(packet, echoes));
    const test::RunResult tossed = test::runNorvax({"toss"}, m.sys.path());
    EXPECT_EQ(tossed.exitCode, 0) << tossed.output;
    areaFile_ = test::readFile(m.sys.file("NORVA.AR"));
    placeRequest(1, MgrSystem::kNodeA, "secret", requestLines());
    placeRequest(2, MgrSystem::kNodeB, "other", "-AREA.0007\r+AREA.0001\r%PKTPWD BPWD\r");
  }

  std::vector<std::string> command() const {
    return {place_ == Place::kNetmailDirectory ? "mgr" : "toss"};
  }
  // The command alone: `norvax mgr` sends the packets that its own
  // recovery put back, as the toss does.
  test::RunResult runToTheEnd() const { return test::runNorvax(command(), m.sys.path()); }
  bool areaFileChanged() const { return test::readFile(m.sys.file("NORVA.AR")) != areaFile_; }
  // A version of NORVA.AR written aside that is not yet installed.
  bool stagedAreaFile() const {
    for (const auto& e : fs::directory_iterator(m.sys.path())) {
      if (e.path().filename().string().starts_with(".NORVA.AR.")) return true;
    }
    return false;
  }
  std::string log() const { return test::readFile(m.sys.file("norva.log")); }
  // A request as netmail file n, or in an inbound packet of its own.
  void placeRequest(uint32_t n, const NodeAddress& from, const std::string& subject,
                    const std::string& lines) const {
    if (place_ == Place::kNetmailDirectory) {
      m.request(n, from, subject, lines, kRobot);
      return;
    }
    test::MessageSpec request = test::kPacketMessage;
    request.from = "Peer Sysop";
    request.to = kRobot;
    request.subject = subject;
    request.attribute = kAttrPrivate;
    request.origin = from;
    request.text = "\x01INTL 2:250/1 " + formatAddress(from) +
                   "\r\x01MSGID: " + formatAddress(from) + " 1234abc" + std::to_string(n) + "\r" +
                   lines;
    test::PacketSpec packet;
    packet.origin = from;
    test::writeFile(m.sys.path() + "inbound/0000000" + std::to_string(n) + ".pkt",
                    test::buildPacket(packet, {request}));
  }
  std::string downA() const { return m.sys.path() + "downA/"; }

  MgrSystem m;

 private:
  Place place_;
  std::string areaFile_;
};

// What a run leaves: the answers and the robot's other netmails (subject,
// to-name, text without kludges; a multiset), the requests still in the
// netmail directory with their attribute words, each area's links.
struct Outcome {
  std::map<std::tuple<std::string, std::string, std::string>, int> netmail;
  std::vector<uint16_t> requests;
  std::string links;
  std::map<std::string, int> rescanned;  // MSGIDs in 2:250/10's packets
};

Outcome outcomeOf(const CrashSystem& s) {
  Outcome o;
  o.rescanned = test::msgIdsIn(s.downA(), "\x01MSGID: 2:250/20 ");
  for (const test::StoredAnswer& a : s.m.messages()) {
    if (a.to == kRobot) {
      o.requests.push_back(a.attribute);
    } else {
      ++o.netmail[{a.subject, a.to, a.body()}];
    }
  }
  std::vector<AreaRecord> areas;
  try {
    areas = s.m.readAreas();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "NORVA.AR: " << e.what();
    return o;
  }
  std::string previous;
  for (const AreaRecord& area : areas) {
    const std::string tag(fieldText(area.areaName));
    EXPECT_LT(previous, tag) << "NORVA.AR is out of tag order";
    previous = tag;
    std::vector<std::string> nodes;
    for (const ExportLink& link : area.exports) {
      if (link.address.zone != 0) nodes.push_back(formatAddress(link.address));
    }
    std::vector<std::string> unique = nodes;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end())
        << tag << " lists a node twice";
    o.links += tag + ":";
    for (const std::string& n : nodes) o.links += n + ",";
    o.links += " ";
  }
  return o;
}

void checkFinal(const CrashSystem& s, const Outcome& reference, bool keepRequests) {
  const std::string root = s.m.sys.path();
  EXPECT_FALSE(fs::exists(root + "NORVA.JNL"));
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    // Versions of the robot's files written aside, and their own temporary
    // files, are gone.
    for (const char* file : {"NORVA.AR.", "NORVA.NOD.", "NORVA.JNL."}) {
      EXPECT_EQ(name.find(file), std::string::npos) << "left in the system directory: " << name;
    }
  }
  for (const auto& e : fs::directory_iterator(s.m.netDir())) {
    EXPECT_EQ(e.path().extension(), ".MSG") << "left in the netmail directory: " << e.path();
  }
  EXPECT_TRUE(fs::is_empty(root + "inbound"));
  EXPECT_TRUE(fs::is_empty(root + "outbound"));
  const Outcome o = outcomeOf(s);
  EXPECT_EQ(o.netmail, reference.netmail);
  for (const auto& [message, count] : o.netmail) {
    EXPECT_EQ(count, 1) << std::get<0>(message);
  }
  EXPECT_EQ(o.links, reference.links);
  EXPECT_EQ(o.rescanned, reference.rescanned);
  if (keepRequests) {
    ASSERT_EQ(o.requests.size(), 2u);
    for (uint16_t attribute : o.requests) EXPECT_NE(attribute & kAttrReceived, 0);
  } else {
    EXPECT_TRUE(o.requests.empty());
  }
  const std::vector<NodeRecord> nodes = s.m.readNodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(fieldText(nodes[0].packetPwd), "PKT1");
  EXPECT_EQ(fieldText(nodes[1].packetPwd), "BPWD");
}

// Starts the command and kills it after delay; false when it ended first.
bool killedAfter(const CrashSystem& s, std::chrono::microseconds delay) {
  test::RunningProgram program = test::startNorvax(s.command(), s.m.sys.path());
  std::this_thread::sleep_for(delay);
  const bool killed = ::kill(program.pid(), SIGKILL) == 0;
  const test::RunResult result = program.wait();
  return killed && result.exitCode == -1;
}

class AreaMgrCrashTest : public ::testing::TestWithParam<Place> {};

TEST_P(AreaMgrCrashTest, AKilledRobotAnswersOnceAndChangesOnce) {
  const Place place = GetParam();
  // An uninterrupted run: the answers and links every case must end with,
  // and how long it takes (the shortest of three).
  Clock::duration whole = Clock::duration::max();
  Outcome reference;
  for (int i = 0; i < 3; ++i) {
    CrashSystem s(place, false);
    const auto start = Clock::now();
    const test::RunResult r = s.runToTheEnd();
    whole = std::min(whole, Clock::now() - start);
    ASSERT_EQ(r.exitCode, 0) << r.output << s.log();
    reference = outcomeOf(s);
  }
  // The status report (three messages), the list (five), the request to
  // the uplink and the notice to the SysOp; the other node's report.
  std::string subjects;
  for (const auto& [message, count] : reference.netmail) subjects += std::get<0>(message) + "; ";
  ASSERT_EQ(reference.netmail.size(), 11u) << subjects;
  for (const char* links : {"AREA.0299:2:250/10, ", "AREA.0001:2:250/10,2:250/20, ",
                            "AREA.0007:2:250/10, ", "AREA.0300: "}) {
    ASSERT_TRUE(reference.links.find(links) != std::string::npos) << links;
  }
  ASSERT_EQ(reference.rescanned.size(), size_t{kRescanned});
  for (const auto& [id, count] : reference.rescanned) ASSERT_EQ(count, 1) << id;

  // Kill points spread over the run; then, should none have fallen between
  // the new NORVA.AR written aside and its install with the answers, more
  // between the last point before that and the first after it.
  int killedRuns = 0;
  int staged = 0;
  std::chrono::microseconds before{0};
  std::chrono::microseconds after = std::chrono::duration_cast<std::chrono::microseconds>(whole);
  auto runCase = [&](int k, std::chrono::microseconds delay) {
    SCOPED_TRACE("case " + std::to_string(k) + ", killed after " + std::to_string(delay.count()) +
                 " us");
    const bool keep = k % 2 == 1;
    CrashSystem s(place, keep);
    const bool killed = killedAfter(s, delay);
    if (killed) {
      ++killedRuns;
      // At the instant of the kill NORVA.AR is the old file or a whole new
      // one: readable, in tag order, the areas of the system (and the one
      // made for the uplink).
      try {
        const std::vector<AreaRecord> areas = s.m.readAreas();
        EXPECT_GE(areas.size(), size_t{kAreas + 1});
        EXPECT_LE(areas.size(), size_t{kAreas + 2});
        EXPECT_TRUE(std::is_sorted(areas.begin(), areas.end(),
                                   [](const AreaRecord& a, const AreaRecord& b) {
                                     return fieldText(a.areaName) < fieldText(b.areaName);
                                   }));
      } catch (const std::exception& e) {
        ADD_FAILURE() << "NORVA.AR after the kill: " << e.what();
      }
      if (s.stagedAreaFile() && !s.areaFileChanged()) {
        ++staged;
      } else if (s.areaFileChanged()) {
        after = std::min(after, delay);
      } else {
        before = std::max(before, delay);
      }
    } else {
      whole = whole * 9 / 10;
    }
    // Every third case is killed a second time, during its recovery.
    if (k % 3 == 0) (void)killedAfter(s, delay / 3);
    const test::RunResult final = s.runToTheEnd();
    ASSERT_EQ(final.exitCode, 0) << final.output << s.log();
    checkFinal(s, reference, keep);
    if (::testing::Test::HasFailure()) ADD_FAILURE() << s.log();
  };
  int k = 0;
  for (; killedRuns < kKills && k < 3 * kKills && !HasFailure(); ++k) {
    runCase(k, std::chrono::duration_cast<std::chrono::microseconds>(whole * (killedRuns + 1) /
                                                                     (kKills + 1)));
  }
  EXPECT_GE(killedRuns, kKills);
  for (int extra = 0; staged == 0 && extra < 16 && !HasFailure(); ++extra, ++k) {
    runCase(k, before + (after - before) / 2);
  }
  EXPECT_GE(staged, 1) << "no kill fell between the new NORVA.AR and its install";
}

INSTANTIATE_TEST_SUITE_P(Places, AreaMgrCrashTest,
                         ::testing::Values(Place::kNetmailDirectory, Place::kInboundPacket),
                         [](const ::testing::TestParamInfo<Place>& info) {
                           return info.param == Place::kNetmailDirectory ? "NetmailDirectory"
                                                                         : "InboundPacket";
                         });

}  // namespace
}  // namespace norva
