// End-to-end Notify: which nodes the masks of the command line reach (a
// node named exactly always, one reached by a wildcard only with its
// "Notify" option), the reports as *.MSG netmail with the node's attach
// status, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/tools_site.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class NotifyTest : public ::testing::Test {
 protected:
  NotifyTest() {
    // Four nodes named "Sysop <address>". 2:280/3 is given a crash/direct status, and ECHO.ONE is
    // linked to 2:280/1 and 2:280/3 while ECHO.TWO is linked to 2:280/2.
    const NodeAddress addresses[] = {
        {2, 280, 1, 0}, {2, 280, 2, 0}, {2, 280, 3, 0}, {2, 290, 1, 0}};
    for (const NodeAddress& a : addresses) {
      NodeRecord n = test::makeNode(a, kArcZIP, "Sysop " + formatAddress(a));
      // 2:280/2 and 2:290/1 want their reports.
      if (a.node == 2 || a.net == 290) n.options |= kNodeNotify;
      nodes.push_back(n);
    }
    nodes[2].outStatus = kOutStatusCrashDirect;
    test::writeNodeFile(sys.path(), nodes);
    test::writeAreaFile(sys.path(), sys.config.maxExports,
                        {test::makeArea("ECHO.ONE", {{2, 280, 1, 0}, {2, 280, 3, 0}}, 5),
                         test::makeArea("ECHO.TWO", {{2, 280, 2, 0}}, 6)});
  }
  std::string net() const { return sys.path() + "netmail/"; }
  // The destinations of the reports written, as "net/node: subject".
  std::set<std::string> reports() const {
    std::set<std::string> found;
    for (const std::string& name : test::msgFiles(net())) {
      const test::StoredRaw m = test::readStored(net() + name);
      found.insert(std::to_string(m.destNet) + "/" + std::to_string(m.destNode) + ": " + m.subject);
    }
    return found;
  }
  void clear() const {
    for (const std::string& name : test::msgFiles(net())) fs::remove(net() + name);
  }
  test::RunScope scope;
  test::SystemDir sys;
  std::vector<NodeRecord> nodes;
};

TEST_F(NotifyTest, MasksChooseTheNodes) {
  const std::string node = "Norva node status report";
  const std::string area = "Norva area status report";
  const struct {
    std::vector<std::string> args;
    std::set<std::string> reports;
  } cases[] = {
      {{"/N"}, {"280/2: " + node, "290/1: " + node}},
      {{"2:280/1", "/N"}, {"280/1: " + node}},
      {{"2:280/*", "/N"}, {"280/2: " + node}},
      {{"2:280/1", "3", "/A"}, {"280/1: " + area, "280/3: " + area}},
      {{"2:*", "/A", "/N"},
       {"280/2: " + node, "290/1: " + node, "280/2: " + area, "290/1: " + area}},
      {{"2:280/9", "/N"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    clear();
    std::vector<std::string> args = {"notify"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::RunResult r = test::runTolvikx(args, sys.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(reports(), c.reports);
  }
  EXPECT_THAT(test::readFile(sys.path() + "norva.log"),
              HasSubstr("Sending area status message to node 2:280/3"));
}

TEST_F(NotifyTest, AReportIsPrivateKillSentNetmailWithTheNodesAttachStatus) {
  test::RunResult r = test::runTolvikx({"notify", "2:280/3", "/N"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(test::msgFiles(net()).size(), 1u);
  const test::StoredRaw m = test::readStored(net() + test::msgFiles(net())[0]);
  // 2:280/3 is crash/direct, so its report carries the crash attribute and a "FLAGS DIR" control
  // line.
  EXPECT_EQ(m.attribute, kAttrPrivate | kAttrKillSent | kAttrLocal | kAttrCrash);
  EXPECT_EQ(m.to, "Sysop 2:280/3");
  EXPECT_EQ(m.from, "Sysop Name");
  EXPECT_THAT(m.text, StartsWith("\x01"
                                 "FLAGS DIR\r\x01INTL 2:280/3 2:250/1\r\x01MSGID: 2:250/1 "));
  EXPECT_THAT(m.text, HasSubstr("\x01PID: TolvikX 1.60\rFollowing are the options"));
  EXPECT_THAT(m.text, HasSubstr("\rMail archive status  Crash/Direct\r"));
  // The area report lists only the areas the node is linked to.
  EXPECT_THAT(m.text, HasSubstr("\rECHO.ONE    "));
  EXPECT_THAT(m.text, ::testing::Not(HasSubstr("ECHO.TWO")));
}

TEST_F(NotifyTest, RefusalsAndNothingToDo) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string text;
  } cases[] = {
      {{"notify"}, 0, "Nothing to do!"},
      {{"notify", "2:280/1"}, 0, "Nothing to do!"},
      {{"notify", "280/1", "/A"}, 4, "Bad node on command line"},
      {{"notify", "2:2*0/1", "/A"}, 4, "Asterisk only allowed as last character of node number"},
      {{"notify", "/X"}, 4, "Illegal switch: /X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    test::RunResult r = test::runTolvikx(c.args, sys.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.text));
    EXPECT_TRUE(test::msgFiles(net()).empty());
  }
  // A damaged node file ends the run with 1 before any report is written.
  test::writeFile(sys.file("NORVA.NOD"), "damaged");
  test::RunResult r = test::runTolvikx({"notify", "/N"}, sys.path());
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Can't open file Norva.Nod"));
}

}  // namespace
}  // namespace norva
