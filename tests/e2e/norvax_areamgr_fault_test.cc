// The AreaMgr robot when a file fails it: a request (connect BETA, connect
// the JAM area ALPHA with a rescan of its six messages) whose answer, whose
// rescan packet or whose netmail directory's sync fails is answered by no
// one: the run ends with a non-zero errorlevel, NORVA.AR is as it was and
// the request (the *.MSG, or the inbound packet that carried it) is still
// there. The next run answers it once, links the node once and sends each
// rescanned message once. A handled request that cannot be deleted is made
// read-only and not answered a second time; one too long for a message is
// set aside once; `norvax mgr` sends the packets a recovery put back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/node_record.h"
#include "tests/support/mgr_system.h"
#include "tests/support/toss_system.h"
#include "tests/support/packets.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using test::MgrSystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kEchoes = 6;
constexpr int kFirstId = 82000000;
constexpr char kLines[] = "%RESCAN\r+BETA\rALPHA\r---\r";

// 2:250/10 takes plain packets in downA/; ALPHA holds six messages of
// 2:250/20.
class FaultSystem {
 public:
  FaultSystem() {
    std::vector<test::MessageSpec> echoes;
    for (int i = 0; i < kEchoes; ++i) {
      test::MessageSpec echo = test::kPacketMessage;
      echo.origin = MgrSystem::kNodeB;
      test::EchoText text;
      text.area = "ALPHA";
      text.kludges = {"MSGID: 2:250/20 " + std::to_string(kFirstId + i)};
      text.lines = {"Echo " + std::to_string(i) + "."};
      text.seenBy = {"250/1 20"};
      text.path = {"250/20"};
      echo.text = test::echomailText(text);
      echoes.push_back(echo);
    }
    test::PacketSpec fromB;
    fromB.origin = MgrSystem::kNodeB;
    test::writeFile(root() + "inbound/00000014.pkt", test::buildPacket(fromB, echoes));
    const test::RunResult tossed = test::runNorvax({"toss"}, root());
    EXPECT_EQ(tossed.exitCode, 0) << tossed.output;
    areaFile = test::readFile(m.sys.file("NORVA.AR"));
  }

  std::string root() const { return m.sys.path(); }
  std::string log() const { return test::readFile(m.sys.file("norva.log")); }
  void placeStored() const { m.request(1, MgrSystem::kNodeA, "secret", kLines); }
  void placeInPacket() const {
    test::MessageSpec request = test::kPacketMessage;
    request.to = "AreaFix";
    request.subject = "secret";
    request.text = std::string("\x01INTL 2:250/1 2:250/10\r") + kLines;
    test::writeFile(root() + "inbound/0000000a.pkt", test::buildPacket({}, {request}));
  }
  bool inboundPacketThere() const { return fs::exists(root() + "inbound/0000000a.pkt"); }
  std::map<std::string, int> rescanned() const {
    return test::msgIdsIn(m.downADir(), "\x01MSGID: 2:250/20 ");
  }
  // The status reports in the netmail directory.
  int reports() const {
    int n = 0;
    for (const test::StoredAnswer& a : m.messages()) {
      if (a.subject == "Norva AreaMgr status report") ++n;
    }
    return n;
  }
  int requests() const {
    int n = 0;
    for (const test::StoredAnswer& a : m.messages()) {
      if (a.to == "AreaFix") ++n;
    }
    return n;
  }
  bool linked() const {
    const std::vector<AreaRecord> areas = m.readAreas();
    return findExportLink(areas[0], MgrSystem::kNodeA) >= 0 &&
           findExportLink(areas[1], MgrSystem::kNodeA) >= 0;
  }

  MgrSystem m;
  std::string areaFile;
};

// What the next clean run must leave: one report, the links, each
// rescanned message once.
void expectAnsweredOnce(const FaultSystem& s) {
  EXPECT_EQ(s.reports(), 1) << s.log();
  EXPECT_TRUE(s.linked());
  std::map<std::string, int> expected;
  for (int i = 0; i < kEchoes; ++i) expected[std::to_string(kFirstId + i)] = 1;
  EXPECT_EQ(s.rescanned(), expected) << s.log();
  EXPECT_FALSE(fs::exists(s.root() + "NORVA.JNL"));
}

TEST(NorvaxAreaMgrFaults, ARequestNotAnsweredInFullStaysForTheNextRun) {
  struct Case {
    const char* name;
    bool inPacket;  // else stored in the netmail directory
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"stored, the answer cannot be written", false, "writefail:/netmail/"},
      {"stored, the netmail directory is full", false, "enospc:/netmail/:300"},
      {"stored, the netmail directory cannot be synced", false, "syncfail:/netmail/"},
      {"stored, the rescan packet cannot be written", false, "writefail:/outbound/"},
      {"stored, the outbound directory is full", false, "enospc:/outbound/:100"},
      {"in a packet, the answer cannot be written", true, "writefail:/netmail/"},
      {"in a packet, the netmail directory is full", true, "enospc:/netmail/:300"},
      {"in a packet, the netmail directory cannot be synced", true, "syncfail:/netmail/"},
      {"in a packet, the rescan packet cannot be written", true, "writefail:/outbound/"},
      {"in a packet, the outbound directory is full", true, "enospc:/outbound/:100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultSystem s;
    if (c.inPacket) {
      s.placeInPacket();
    } else {
      s.placeStored();
    }
    const std::vector<std::string> command = {c.inPacket ? "toss" : "mgr"};
    const test::RunResult failed = test::runNorvax(command, s.root(), {"NORVA_FAULTS=" + c.fault});
    EXPECT_NE(failed.exitCode, 0) << failed.output << s.log();
    // The robot says so itself, unless the commit failed after it.
    // (the toss's commit for a request in a packet, the netmail pass's own
    // for a stored one).
    EXPECT_THAT(s.log(), HasSubstr(c.fault == "syncfail:/netmail/"
                                       ? (c.inPacket ? "Cannot make the tossed mail durable"
                                                     : "Cannot make the answered mail durable")
                                       : "AreaMgr request from 2:250/10 could not be answered in "
                                         "full: it stays for the next run"));
    EXPECT_EQ(test::readFile(s.m.sys.file("NORVA.AR")), s.areaFile) << s.log();
    if (c.inPacket) {
      EXPECT_TRUE(s.inboundPacketThere()) << s.log();
    } else {
      EXPECT_EQ(s.requests(), 1) << s.log();
    }
    EXPECT_EQ(s.reports(), 0) << s.log();

    const test::RunResult again = test::runNorvax(command, s.root());
    ASSERT_EQ(again.exitCode, 0) << again.output << s.log();
    EXPECT_FALSE(s.inboundPacketThere());
    EXPECT_EQ(s.requests(), 0);
    expectAnsweredOnce(s);
    // Nothing more for a third run to do.
    ASSERT_EQ(test::runNorvax(command, s.root()).exitCode, 0);
    expectAnsweredOnce(s);
  }
}

TEST(NorvaxAreaMgrFaults, AHandledRequestThatCannotBeDeletedIsNotAnsweredAgain) {
  FaultSystem s;
  s.placeStored();
  const std::string request = s.m.netDir() + "1.MSG";
  const test::RunResult r =
      test::runNorvax({"mgr"}, s.root(), {"NORVA_FAULTS=removefail:/netmail/1.MSG"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_THAT(s.log(), HasSubstr("Cannot delete AreaMgr request " + request +
                                 " (Permission denied): made read-only so that it is not "
                                 "answered again; delete it"));
  EXPECT_EQ(fs::status(request).permissions() & fs::perms::owner_write, fs::perms::none);
  expectAnsweredOnce(s);
  // The next runs leave it alone: one report, each message once.
  for (const char* command : {"mgr", "scan"}) {
    const test::RunResult next = test::runNorvax({command}, s.root());
    EXPECT_EQ(next.exitCode, 0) << command << next.output;
  }
  expectAnsweredOnce(s);
  EXPECT_TRUE(fs::exists(request));
}

TEST(NorvaxAreaMgrFaults, ARequestThatCannotBeMarkedReceivedIsMarkedByTheNextRun) {
  FaultSystem s;
  s.m.sys.config.mgrOptions |= kMgrKeepRequests;
  s.m.sys.save();
  s.placeStored();
  const std::string request = s.m.netDir() + "1.MSG";
  const test::RunResult r =
      test::runNorvax({"mgr"}, s.root(), {"NORVA_FAULTS=writefail:/netmail/1.MSG"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_THAT(s.log(), HasSubstr("Cannot mark AreaMgr request " + request + " received"));
  const test::RunResult next = test::runNorvax({"mgr"}, s.root());
  EXPECT_EQ(next.exitCode, 0) << next.output;
  expectAnsweredOnce(s);
  const std::vector<test::StoredAnswer> kept = s.m.messages();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept[0].to, "AreaFix");
  EXPECT_NE(kept[0].attribute & kAttrReceived, 0);
}

TEST(NorvaxAreaMgrFaults, MgrSendsThePacketsThatARecoveryPutBack) {
  MgrSystem m;
  // A packet that a recovery closed and named ".qqq" for 2:250/10.
  test::PacketSpec spec;
  spec.origin = MgrSystem::kOwn;
  spec.destination = MgrSystem::kNodeA;
  test::MessageSpec echo = test::kPacketMessage;
  echo.origin = MgrSystem::kOwn;
  echo.destination = MgrSystem::kNodeA;
  test::EchoText text;
  text.area = "BETA";
  text.kludges = {"MSGID: 2:250/1 77777777"};
  text.lines = {"Put back."};
  text.seenBy = {"250/1 10"};
  text.path = {"250/1"};
  echo.text = test::echomailText(text);
  test::writeFile(m.sys.path() + "outbound/0000abcd.qqq", test::buildPacket(spec, {echo}));
  const test::RunResult r = test::runNorvax({"mgr"}, m.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(fs::exists(m.sys.path() + "outbound/0000abcd.qqq"));
  EXPECT_EQ(test::msgIdsIn(m.downADir(), "\x01MSGID: 2:250/1 "),
            (std::map<std::string, int>{{"77777777", 1}}));
}

}  // namespace
}  // namespace norva
