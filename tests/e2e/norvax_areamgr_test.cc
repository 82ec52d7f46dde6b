#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mailproc/areamgr/bcl_file.h"
#include "tests/support/mgr_system.h"
#include "tests/support/packets.h"

namespace norva {
namespace {

using test::MgrSystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(NorvaxAreaMgr, ConnectsAndAnswersWithTheStatusReport) {
  MgrSystem system;
  system.request(1, MgrSystem::kNodeA, "secret", "+BETA\rgamma\r-ALPHA\rNOSUCH\r---\r");
  const test::RunResult r = test::runNorvax({"mgr"}, system.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<test::StoredAnswer> answers = system.messages();
  ASSERT_EQ(answers.size(), 1u) << r.output;
  const test::StoredAnswer& report = answers[0];
  EXPECT_EQ(report.subject, "Norva AreaMgr status report");
  EXPECT_EQ(report.from, "Norva AreaMgr");
  EXPECT_EQ(report.body(),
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
  EXPECT_THAT(report.text, HasSubstr("\x01REPLY: 2:250/10 1234abcd\r"));
  EXPECT_EQ(report.to, "SysOp Name");
  EXPECT_EQ(report.destNode, 10);
  const std::vector<AreaRecord> areas = system.readAreas();
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(findExportLink(areas[1], MgrSystem::kNodeA), 0);
  EXPECT_EQ(findExportLink(areas[2], MgrSystem::kNodeA), 0);
  EXPECT_EQ(findExportLink(areas[0], MgrSystem::kNodeA), -1);
}

test::PacketSpec packetFrom(const NodeAddress& origin) {
  test::PacketSpec spec;
  spec.origin = origin;
  return spec;
}

// Every file of the system but the netmail directory, the log and the
// suite lock, by path relative to the system directory; NORVA.CFG without
// its MSGID serial.
std::map<std::string, std::string> systemFiles(const MgrSystem& system) {
  std::map<std::string, std::string> files;
  const std::filesystem::path root = system.sys.path();
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string relative = std::filesystem::relative(e.path(), root).string();
    // The log, and the suite lock that every run takes, are no system files.
    if (relative.starts_with("netmail/") || relative == "norva.log" ||
        relative == "msgbase/NORVA.LOC") {
      continue;
    }
    std::string bytes = test::readFile(e.path().string());
    // Every answer takes a MSGID serial, which the configuration keeps.
    if (relative == "NORVA.CFG" && bytes.size() > kMsgIdSerialOffset + 4) {
      bytes.replace(kMsgIdSerialOffset, 4, 4, '\0');
    }
    files[relative] = bytes;
  }
  return files;
}

// The files that differ between two snapshots (added, removed or changed).
std::vector<std::string> changedFiles(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [name, bytes] : before) {
    const auto at = after.find(name);
    if (at == after.end() || at->second != bytes) changed.push_back(name);
  }
  for (const auto& [name, bytes] : after) {
    if (!before.contains(name)) changed.push_back(name);
  }
  return changed;
}

// A request that the robot refuses changes nothing of the system: every
// file is as it was, byte for byte; the refusal is logged and answered with
// an error report, and the password tried is in neither.
TEST(NorvaxAreaMgr, RefusedRequestsChangeNothing) {
  struct Case {
    const char* name;
    NodeAddress from;
    std::string subject;
    std::string lines;
    std::string logLine;
    std::string answer;  // a line of the error report
    NodeAddress answeredTo;
  } cases[] = {
      {"node not in the node manager",
       {2, 250, 99, 0},
       "SECRET",
       "+BETA\r",
       "Unauthorized AreaMgr request from node 2:250/99",
       "2:250/99 is not authorized to make AreaMgr requests.\rPlease contact Sysop Name.\r",
       {2, 250, 99, 0}},
      {"wrong password", MgrSystem::kNodeA, "SECRTE -L", "+BETA\r%PWD NEWPASSWORD\r",
       "Bad AreaMgr request from 2:250/10",
       "Your AreaMgr request contained a wrong password: '******** -L'\r", MgrSystem::kNodeA},
      {"empty password", MgrSystem::kNodeA, "", "+BETA\r", "Bad AreaMgr request from 2:250/10",
       "Your AreaMgr request contained a wrong password: ''\r", MgrSystem::kNodeA},
      {"password of another node", MgrSystem::kNodeA, "OTHER", "+BETA\r",
       "Bad AreaMgr request from 2:250/10", "wrong password: '********'", MgrSystem::kNodeA},
      {"remote maintenance not allowed", MgrSystem::kNodeB, "OTHER",
       "%FROM 2:250/10\r+BETA\r%PASSIVE\r",
       "Illegal attempt to perform remote maintenance by 2:250/20",
       "Illegal attempt to perform remote maintenance by 2:250/20\r", MgrSystem::kNodeB},
      {"remote maintenance for a stranger", MgrSystem::kNodeA, "SECRET", "%FROM 2:250/77\r+BETA\r",
       "Invalid AreaMgr request: 2:250/77 is not listed in Node Manager",
       "Invalid AreaMgr request: 2:250/77 is not listed in Node Manager\r", MgrSystem::kNodeA},
      {"remote maintenance without an address", MgrSystem::kNodeA, "SECRET",
       "%FROM nowhere\r+BETA\r", "Bad FROM node used", "Bad FROM node used\r", MgrSystem::kNodeA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MgrSystem system;
    if (std::string(c.name) == "empty password") {
      setFieldText(system.nodes[0].password, "");
      system.saveNodes();
    }
    system.request(1, c.from, c.subject, c.lines);
    const std::map<std::string, std::string> before = systemFiles(system);
    const test::RunResult r = test::runNorvax({"mgr"}, system.sys.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(changedFiles(before, systemFiles(system)), ::testing::IsEmpty());
    const std::string log = test::readFile(system.sys.file("norva.log"));
    EXPECT_THAT(log, HasSubstr(c.logLine));
    const std::vector<test::StoredAnswer> answers = system.messages();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].subject, "AreaMgr error report");
    EXPECT_EQ(answers[0].destNode, c.answeredTo.node);
    EXPECT_THAT(answers[0].body(), HasSubstr(c.answer));
    for (const char* secret : {"SECRTE", "NEWPASSWORD"}) {
      EXPECT_THAT(log, Not(HasSubstr(secret)));
      EXPECT_THAT(r.output, Not(HasSubstr(secret)));
      EXPECT_THAT(answers[0].text, Not(HasSubstr(secret)));
    }
  }
}

// A request in a packet must come from the system that sent the packet: one
// that claims another origin is logged and dropped, answered to nobody.
TEST(NorvaxAreaMgr, RequestFromAnotherSystemInAPacketIsRefused) {
  MgrSystem system;
  const test::MessageSpec request{.from = "Forger",
                                  .to = "AreaFix",
                                  .subject = "OTHER",
                                  .text = "\x01INTL 2:250/1 2:250/20\r-ALPHA\r",
                                  .dateText = "01 Jan 24  12:00:00",
                                  .attribute = kAttrPrivate,
                                  .origin = MgrSystem::kNodeB,
                                  .destination = MgrSystem::kOwn};
  // A first toss makes the bases and NORVA.DUP that every toss keeps.
  ASSERT_EQ(test::runNorvax({"toss"}, system.sys.path()).exitCode, 0);
  const std::map<std::string, std::string> before = systemFiles(system);
  test::writeFile(system.sys.path() + "inbound/forged.pkt",
                  test::buildPacket(packetFrom(MgrSystem::kNodeA), {request}));
  const test::RunResult r = test::runNorvax({"toss"}, system.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(changedFiles(before, systemFiles(system)), ::testing::IsEmpty());
  EXPECT_THAT(
      test::readFile(system.sys.file("norva.log")),
      HasSubstr("AreaMgr request from 2:250/20 refused: it came in a packet from 2:250/10"));
  EXPECT_TRUE(system.messages().empty());
}

// A request of the packet's own system is answered in the toss: the link
// is made and the status report written, the request itself not stored.
// The answers are no netmail of the packet: with "Max. netmail" 2 the
// five answers to a request do not make it a mail bomb.
TEST(NorvaxAreaMgr, RequestInAPacketIsAnsweredByTheToss) {
  MgrSystem system;
  system.sys.config.maxNetMsgs = 2;
  system.sys.save();
  const test::MessageSpec request{.from = "Bert",
                                  .to = "areamgr",
                                  .subject = "other",
                                  .text =
                                      "\x01INTL 2:250/1 2:250/20\r-ALPHA\r+BETA\r"
                                      "%LIST\r%QUERY\r%UNLINKED\r%HELP\r",
                                  .dateText = "01 Jan 24  12:00:00",
                                  .attribute = kAttrPrivate,
                                  .origin = MgrSystem::kNodeB,
                                  .destination = MgrSystem::kOwn};
  test::writeFile(system.sys.path() + "inbound/request.pkt",
                  test::buildPacket(packetFrom(MgrSystem::kNodeB), {request}));
  const test::RunResult r = test::runNorvax({"toss"}, system.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<test::StoredAnswer> answers = system.messages();
  ASSERT_EQ(answers.size(), 4u) << r.output;
  EXPECT_EQ(answers[0].subject, "Norva AreaMgr status report");
  EXPECT_THAT(answers[0].body(), HasSubstr("- ALPHA ................................... removed\r"
                                           "- BETA .................................... added\r"));
  const std::vector<AreaRecord> areas = system.readAreas();
  EXPECT_EQ(findExportLink(areas[0], MgrSystem::kNodeB), -1);
  EXPECT_EQ(findExportLink(areas[1], MgrSystem::kNodeB), 0);
  EXPECT_FALSE(std::filesystem::exists(system.sys.path() + "inbound/request.pkt"));
}

// A node with remote maintenance acts for another: the other node's links
// change, and both get the report. "%+ALL" connects every area the node
// may connect, "%-ALL" disconnects them again.
TEST(NorvaxAreaMgr, RemoteMaintenanceAndAllAreas) {
  MgrSystem system;
  system.request(1, MgrSystem::kNodeA, "SECRET", "%FROM 2:250/20\r%+ALL\r");
  ASSERT_EQ(test::runNorvax({"mgr"}, system.sys.path()).exitCode, 0);
  std::vector<test::StoredAnswer> answers = system.messages();
  ASSERT_EQ(answers.size(), 2u);
  for (const test::StoredAnswer& a : answers) {
    EXPECT_EQ(a.subject, "Norva AreaMgr status report");
    EXPECT_THAT(a.body(), ::testing::StartsWith("Norva AreaMgr status report for 2:250/20 on "
                                                "2:250/1\rRemote maintenance performed by "
                                                "2:250/10\r"));
    EXPECT_THAT(a.body(), HasSubstr("You are connected to 3 areas."));
  }
  EXPECT_EQ(answers[0].destNode, 20);
  EXPECT_EQ(answers[1].destNode, 10);
  for (const AreaRecord& area : system.readAreas()) {
    EXPECT_GE(findExportLink(area, MgrSystem::kNodeB), 0) << area.areaName;
    EXPECT_EQ(findExportLink(area, MgrSystem::kNodeA), -1) << area.areaName;
  }
  const std::string log = test::readFile(system.sys.file("norva.log"));
  EXPECT_THAT(log, HasSubstr("Accepted AreaMgr request from 2:250/10"));
  EXPECT_THAT(log, HasSubstr("- doing remote maintenance for 2:250/20"));

  system.request(9, MgrSystem::kNodeB, "OTHER", "%-ALL\r");
  ASSERT_EQ(test::runNorvax({"mgr"}, system.sys.path()).exitCode, 0);
  for (const AreaRecord& area : system.readAreas()) {
    EXPECT_EQ(findExportLink(area, MgrSystem::kNodeB), -1) << area.areaName;
  }
  EXPECT_THAT(system.messages().back().body(), HasSubstr("You are not connected to any areas."));
}

// What a request asks to see comes as further messages after the status
// report, in the order help, list, query, unlinked; a subject switch asks
// as a command does.
TEST(NorvaxAreaMgr, ListingsFollowTheReport) {
  MgrSystem system;
  test::writeFile(system.sys.file("AREAMGR.HLP"), "Send +TAG to connect.\r");
  system.request(1, MgrSystem::kNodeB, "other -q", "%HELP\r%UNLINKED\r%LIST\r");
  ASSERT_EQ(test::runNorvax({"mgr"}, system.sys.path()).exitCode, 0);
  const std::vector<test::StoredAnswer> answers = system.messages();
  std::vector<std::string> subjects;
  for (const test::StoredAnswer& a : answers) subjects.push_back(a.subject);
  EXPECT_THAT(subjects,
              ::testing::ElementsAre("Norva AreaMgr status report", "Norva AreaMgr information",
                                     "Available areas", "Active areas for 2:250/20",
                                     "Unlinked areas for 2:250/20"));
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[1].body(), "Send +TAG to connect.\r");
  EXPECT_EQ(answers[2].body(),
            "Available areas for 2:250/20:\r"
            "\rGroup A\r\r"
            "* ALPHA                     The ALPHA area\r"
            "  BETA                      The BETA area\r"
            "  GAMMA                     The GAMMA area\r"
            "\r* indicates that you are connected to this area.\r"
            "You are connected to 1 of 3 available areas.\r");
  EXPECT_EQ(answers[3].body(),
            "You are active for the following areas:\r\r"
            "ALPHA                     The ALPHA area\r");
  EXPECT_EQ(answers[4].body(),
            "You are not active for the following areas:\r\r"
            "BETA                      The BETA area\r"
            "GAMMA                     The GAMMA area\r");
}

// With "Keep requests", or a line "%NOTE", the request stays in the
// netmail directory marked received; otherwise it goes.
TEST(NorvaxAreaMgr, KeptRequestsAreMarkedReceived) {
  struct Case {
    const char* name;
    uint16_t mgrOptions;
    std::string lines;
    bool kept;
  } cases[] = {
      {"deleted", 0, "+BETA\r", false},
      {"Keep requests", kMgrKeepRequests, "+BETA\r", true},
      {"%NOTE", 0, "+BETA\r%note for the sysop\r", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MgrSystem system;
    system.sys.config.mgrOptions |= c.mgrOptions;
    system.sys.save();
    system.request(1, MgrSystem::kNodeA, "SECRET", c.lines);
    ASSERT_EQ(test::runNorvax({"mgr"}, system.sys.path()).exitCode, 0);
    const std::vector<test::StoredAnswer> messages = system.messages();
    ASSERT_EQ(messages.size(), c.kept ? 2u : 1u);
    if (c.kept) {
      EXPECT_EQ(messages[0].number, 1u);
      EXPECT_EQ(messages[0].attribute & kAttrReceived, kAttrReceived);
    }
    EXPECT_EQ(messages.back().subject, "Norva AreaMgr status report");
    // A second run answers nothing again.
    ASSERT_EQ(test::runNorvax({"mgr"}, system.sys.path()).exitCode, 0);
    EXPECT_EQ(system.messages().size(), messages.size());
  }
}

// A request from the other side of the world: thousands of area lines, a
// line of 40 KB, tags that could name files elsewhere or carry control
// characters, once in the netmail directory and once in a packet. The
// answer stays bounded and nothing of the system changes.
TEST(NorvaxAreaMgr, HostileRequestGetsABoundedAnswer) {
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "+A" + std::to_string(i) + "\r";
  const std::string hostile =
      "+../../ETC\r+..\r+A\x01"
      "B\r+\x1b[2J\r-ALPHA/../BETA\r%FROMX\r";
  for (bool inPacket : {false, true}) {
    SCOPED_TRACE(inPacket ? "in a packet" : "in the netmail directory");
    MgrSystem system;
    ASSERT_EQ(test::runNorvax({"toss"}, system.sys.path()).exitCode, 0);
    const std::map<std::string, std::string> before = systemFiles(system);
    if (inPacket) {
      const test::MessageSpec request{
          .from = "Anna",
          .to = "AreaFix",
          .subject = "SECRET",
          .text = "\x01INTL 2:250/1 2:250/10\r" + std::string(40000, 'X') + "\r" + hostile,
          .dateText = "01 Jan 24  12:00:00",
          .attribute = kAttrPrivate,
          .origin = MgrSystem::kNodeA,
          .destination = MgrSystem::kOwn};
      test::writeFile(system.sys.path() + "inbound/request.pkt",
                      test::buildPacket(packetFrom(MgrSystem::kNodeA), {request}));
    } else {
      system.request(1, MgrSystem::kNodeA, "SECRET", lines + hostile);
    }
    const test::RunResult r = test::runNorvax({inPacket ? "toss" : "mgr"}, system.sys.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(changedFiles(before, systemFiles(system)), ::testing::IsEmpty());
    const std::vector<test::StoredAnswer> answers = system.messages();
    ASSERT_FALSE(answers.empty());
    size_t bytes = 0;
    for (const test::StoredAnswer& a : answers) {
      EXPECT_THAT(a.subject, ::testing::StartsWith("Norva AreaMgr"));
      bytes += a.text.size();
      EXPECT_EQ(a.text.find_first_of(std::string("\x1b\0", 2)), std::string::npos);
      EXPECT_THAT(a.text, Not(HasSubstr("../")));
    }
    EXPECT_LT(bytes, 1u << 20);
    EXPECT_FALSE(std::filesystem::exists(system.sys.path() + "../ETC"));
  }
}

// An area that this system does not carry is asked for at an uplink that
// offers it: the area is made from the area defaults at once, with the node
// and the uplink linked; the uplink's robot gets the request with its
// password in the subject (and nowhere else), the SysOp a notice.
TEST(NorvaxAreaMgr, AreasNotCarriedAreForwardedToTheUplink) {
  MgrSystem system;
  UplinkRecord& uplink = system.sys.config.uplinks[0];
  uplink.address = {2, 250, 30, 0};
  setFieldText(uplink.areaFixProg, "AreaFix");
  setFieldText(uplink.areaFixPwd, "UPPASS");
  setFieldText(uplink.fileName, "UPLINK.NA");
  uplink.fileType = 1;
  uplink.groups = 1;
  uplink.options = kUplinkAddPlus;
  system.sys.save();
  test::writeFile(system.sys.file("UPLINK.NA"), "NEW.ECHO    Brand new echo\r\nOTHER.ECHO x\r\n");
  AreaRecord defaults = MgrSystem::area("", {});
  setFieldText(defaults.msgBasePath, system.jamDir());
  defaults.board = 2;  // a JAM base for every new area
  test::writeAreaDefaultsFile(system.sys.path(), 64, defaults);
  system.nodes[0].options |= kNodeForwardRequests;
  system.saveNodes();
  system.request(1, MgrSystem::kNodeA, "SECRET", "+NEW.ECHO\r+NOT.OFFERED\r");
  const test::RunResult r = test::runNorvax({"mgr"}, system.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;

  const std::vector<AreaRecord> areas = system.readAreas();
  ASSERT_EQ(areas.size(), 4u);
  const AreaRecord& made = areas[3];  // after GAMMA
  EXPECT_STREQ(made.areaName, "NEW.ECHO");
  EXPECT_STREQ(made.comment, "Brand new echo");
  // Without long file names: cut to 8 characters, no dots.
  EXPECT_EQ(std::string(made.msgBasePath), system.jamDir() + "NEWECHO");
  EXPECT_EQ(findExportLink(made, MgrSystem::kNodeA), 0);
  EXPECT_EQ(findExportLink(made, uplink.address), 1);

  const std::vector<test::StoredAnswer> answers = system.messages();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_THAT(answers[0].body(),
              HasSubstr("- NEW.ECHO ................................ requested\r"
                        "- NOT.OFFERED ............................. not available from uplink\r"));
  EXPECT_EQ(answers[1].to, "AreaFix");
  EXPECT_EQ(answers[1].subject, "UPPASS");
  EXPECT_EQ(answers[1].destNode, 30);
  EXPECT_EQ(answers[1].body(), "+NEW.ECHO\r---\r");
  EXPECT_EQ(answers[2].subject, "Area(s) requested from uplink");
  EXPECT_EQ(answers[2].body(),
            "The following area(s) have been requested from 2:250/30 for 2:250/10:\r\r"
            "NEW.ECHO\r");
  EXPECT_THAT(test::readFile(system.sys.file("norva.log")), Not(HasSubstr("UPPASS")));
}

// "+TAG/R" connects an area and sends the node its messages at once; a node
// without "Allow rescan " is told that it may not.
TEST(NorvaxAreaMgr, RescanSendsTheAreasMessages) {
  MgrSystem system;
  std::vector<test::MessageSpec> echoes;
  for (int i = 0; i < 3; ++i) {
    test::EchoText text;
    text.area = "ALPHA";
    text.kludges = {"MSGID: 2:250/20 " + std::to_string(1000 + i)};
    text.lines = {"Message " + std::to_string(i)};
    text.origin = "Bert (2:250/20)";
    text.seenBy = {"250/20"};
    test::MessageSpec m;
    m.text = test::echomailText(text);
    m.dateText = "01 Jan 24  12:00:0" + std::to_string(i);
    m.origin = MgrSystem::kNodeB;
    m.destination = MgrSystem::kOwn;
    echoes.push_back(m);
  }
  test::writeFile(system.sys.path() + "inbound/echo.pkt",
                  test::buildPacket(packetFrom(MgrSystem::kNodeB), echoes));
  ASSERT_EQ(test::runNorvax({"toss"}, system.sys.path()).exitCode, 0);

  system.request(1, MgrSystem::kNodeA, "SECRET", "+ALPHA/R=2\r");
  const test::RunResult mgr = test::runNorvax({"mgr"}, system.sys.path());
  ASSERT_EQ(mgr.exitCode, 0) << mgr.output << test::readFile(system.sys.path() + "norva.log");
  const std::vector<test::StoredAnswer> answers = system.messages();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0].body(), HasSubstr("- ALPHA ................................... added\r"));
  EXPECT_THAT(answers[0].body(), HasSubstr("Rescanned 2 messages in area ALPHA\r"));
  const std::string packets = system.packetsForA();

  EXPECT_THAT(packets, Not(HasSubstr("Message 0")));
  EXPECT_THAT(packets, HasSubstr("Message 1"));
  EXPECT_THAT(packets, HasSubstr("Message 2"));

  // "Def. rescan size" bounds what a request may ask for.
  system.sys.config.defaultRescan = 1;
  system.sys.save();
  system.request(3, MgrSystem::kNodeA, "SECRET", "=ALPHA\r%RESCAN=60000\r");
  ASSERT_EQ(test::runNorvax({"mgr"}, system.sys.path()).exitCode, 0);
  EXPECT_THAT(system.messages().back().body(), HasSubstr("Rescanned 1 messages in area ALPHA\r"));

  // Without "Allow rescan ": connected, not rescanned.
  system.request(2, MgrSystem::kNodeB, "OTHER", "+BETA/R\r");
  ASSERT_EQ(test::runNorvax({"mgr"}, system.sys.path()).exitCode, 0);
  EXPECT_THAT(system.messages().back().body(),
              HasSubstr("Node 2:250/20 is not allowed to rescan the message base.\r"));
}

// "%BLIST" sends the node its list of areas as a BCL file; with "Uplink
// Areas List" the list of areas also names what the BCL uplinks offer and
// this system does not carry.
TEST(NorvaxAreaMgr, AreaListsAsBclFileAndFromTheUplinks) {
  MgrSystem system;
  system.sys.config.mgrOptions |= kMgrUplinkAreasList;
  UplinkRecord& uplink = system.sys.config.uplinks[0];
  uplink.address = {2, 250, 30, 0};
  setFieldText(uplink.fileName, "UPLINK.BCL");
  uplink.fileType = 2;
  uplink.groups = 1;
  system.sys.save();
  const std::vector<BclArea> offered = {{"ALPHA", "Carried here already"},
                                        {"UP.ONLY", "Only at the uplink"}};
  const std::vector<uint8_t> bcl = encodeBcl(makeBclHeader(uplink.address, 1), offered);
  test::writeFile(system.sys.file("UPLINK.BCL"), std::string(bcl.begin(), bcl.end()));
  system.request(1, MgrSystem::kNodeA, "SECRET", "%LIST\r%BLIST\r");
  ASSERT_EQ(test::runNorvax({"mgr"}, system.sys.path()).exitCode, 0);

  const std::vector<test::StoredAnswer> answers = system.messages();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].subject, "Areas available from uplinks");
  EXPECT_EQ(answers[2].body(),
            "Available areas from uplinks for 2:250/10:\r\r"
            "  UP.ONLY                   Only at the uplink\r");
  std::string sent;
  for (const auto& e : std::filesystem::directory_iterator(system.downADir())) {
    if (e.path().extension() == ".BCL" || e.path().extension() == ".bcl") {
      sent = test::readFile(e.path().string());
    }
  }
  ASSERT_GE(sent.size(), kBclHeaderSize);
  EXPECT_EQ(sent.substr(0, 4), std::string("BCL\0", 4));
  EXPECT_THAT(sent, HasSubstr(std::string("ALPHA\0The ALPHA area\0", 22)));
  EXPECT_THAT(sent, HasSubstr(std::string("GAMMA\0", 6)));
}

}  // namespace
}  // namespace norva
