// A rescan that a request asks for reaches the requesting node, whichever
// run answers the request: `norvax mgr` and the netmail directory pass of
// another command (a stored request), or `norvax toss` (a request in an
// inbound packet). 2:250/20 fills the JAM area ALPHA through a toss;
// 2:250/10 connects it under %RESCAN and must get each message once in its
// packets, with the rescan's line in the status report.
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

constexpr int kEchoes = 6;
constexpr int kFirstId = 81000000;

struct RescanCase {
  const char* name;
  bool inPacket;  // else stored in the netmail directory
  std::vector<std::string> command;
};

TEST(NorvaxAreaMgrRescan, TheRescannedMessagesReachTheNodeOnce) {
  const std::vector<RescanCase> cases = {
      {"stored, norvax mgr", false, {"mgr"}},
      {"stored, the pass of norvax scan", false, {"scan"}},
      {"in a packet, norvax toss", true, {"toss"}},
  };
  for (const RescanCase& c : cases) {
    SCOPED_TRACE(c.name);
    MgrSystem system;
    const std::string root = system.sys.path();
    const std::string down = root + "downA/";
    fs::create_directories(down);
    system.nodes[0].archiver = kArcNone;
    setFieldText(system.nodes[0].pktOutPath, down);
    system.saveNodes();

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
    test::writeFile(root + "inbound/00000014.pkt", test::buildPacket(fromB, echoes));
    ASSERT_EQ(test::runNorvax({"toss"}, root).exitCode, 0);

    const std::string lines = "%RESCAN\rALPHA\r---\r";
    if (c.inPacket) {
      test::MessageSpec request = test::kPacketMessage;
      request.to = "AreaFix";
      request.subject = "secret";
      request.text = "\x01INTL 2:250/1 2:250/10\r" + lines;
      test::writeFile(root + "inbound/0000000a.pkt", test::buildPacket({}, {request}));
    } else {
      system.request(1, MgrSystem::kNodeA, "secret", lines);
    }
    const test::RunResult r = test::runNorvax(c.command, root);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    std::map<std::string, int> expected;
    for (int i = 0; i < kEchoes; ++i) expected[std::to_string(kFirstId + i)] = 1;
    EXPECT_EQ(test::msgIdsIn(down, "\x01MSGID: 2:250/20 "), expected)
        << test::readFile(root + "norva.log");
    const std::vector<test::StoredAnswer> answers = system.messages();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_THAT(answers[0].body(), HasSubstr("Rescanned 6 messages in area ALPHA"));
  }
}

}  // namespace
}  // namespace norva
