// End-to-end runs of `norvax mgr` on system directories with node and area
// files: the errors that end the run while the tables load, the warnings
// that let it go on, and the automatic disconnection of pass-through areas
// with its netmails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/le.h"
#include "common/msg_format.h"
#include "common/node_record.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using test::afterBanner;
using test::makeArea;
using test::makeNode;
using test::readFile;
using test::runNorvax;
using test::SystemDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// A system with two known nodes and three areas that load cleanly.
struct MgrSystem {
  // Nodes 2:250/2 and 2:250/3 are written first, then three areas that link only to those nodes.
  // ALPHA also gets a message base path under the system directory.
  MgrSystem() {
    test::writeNodeFile(sys.path(), {makeNode({2, 250, 2, 0}), makeNode({2, 250, 3, 0})});
    areas = {makeArea("ALPHA", {{2, 250, 2, 0}, {2, 250, 3, 0}}, 0, sys.path() + "msgbase/alpha"),
             makeArea("BETA", {{2, 250, 2, 0}}, 5), makeArea("GAMMA", {{2, 250, 3, 0}})};
    saveAreas();
  }
  // The area file is written with the config's current maxExports. A case that changes maxExports
  // must save the config before calling this.
  void saveAreas() const { test::writeAreaFile(sys.path(), sys.config.maxExports, areas); }
  test::RunResult mgr() const { return runNorvax({"mgr"}, sys.path()); }
  std::string log() const { return readFile(sys.file("norva.log")); }

  SystemDir sys;
  std::vector<AreaRecord> areas;
};

// A clean run must leave NORVA.AR and NORVA.NOD byte for byte as they were and write no netmail.
TEST(NorvaxMgrTables, ACleanSystemRunsAndLeavesItsFilesAlone) {
  MgrSystem m;
  const std::string areaFile = readFile(m.sys.file("NORVA.AR"));
  const std::string nodeFile = readFile(m.sys.file("NORVA.NOD"));
  test::RunResult r = m.mgr();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, Not(HasSubstr("Warning")));
  EXPECT_EQ(readFile(m.sys.file("NORVA.AR")), areaFile);
  EXPECT_EQ(readFile(m.sys.file("NORVA.NOD")), nodeFile);
  EXPECT_TRUE(fs::is_empty(m.sys.file("netmail")));
}

// Each file is removed in its own fresh system. A missing node file ends the run with errorlevel 2
// and a missing area file with errorlevel 1, and neither is created.
TEST(NorvaxMgrTables, AMissingNodeOrAreaFileIsNeverMadeUp) {
  {
    SystemDir sys;
    fs::remove(sys.file("NORVA.NOD"));
    test::RunResult r = runNorvax({"mgr"}, sys.path());
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_THAT(afterBanner(r.output), HasSubstr("Bad or missing NORVA.NOD\n"));
    EXPECT_FALSE(fs::exists(sys.file("NORVA.NOD")));
  }
  {
    SystemDir sys;
    fs::remove(sys.file("NORVA.AR"));
    test::RunResult r = runNorvax({"mgr"}, sys.path());
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_THAT(afterBanner(r.output), HasSubstr("Bad or missing NORVA.AR\n"));
    EXPECT_FALSE(fs::exists(sys.file("NORVA.AR")));
  }
}

// One way to break a clean MgrSystem before the run, with the lines the run must print and the
// errorlevel it must end with.
struct ErrorCase {
  const char* name;
  void (*breakIt)(MgrSystem&);
  std::string text;  // the lines before "Exiting with errorlevel"
  int exitCode;
};

const ErrorCase kErrorCases[] = {
    {"node file of 341 records",
     [](MgrSystem& m) {
       std::vector<NodeRecord> nodes;
       // 341 node records, all on net 251, make the node file rejected with errorlevel 2.
       for (uint16_t i = 1; i <= 341; ++i) nodes.push_back(makeNode({2, 251, i, 0}));
       test::writeNodeFile(m.sys.path(), nodes);
     },
     "Bad or missing NORVA.NOD\n", 2},
    {"node file without a header",
     [](MgrSystem& m) { test::writeFile(m.sys.file("NORVA.NOD"), std::string(300, 'x')); },
     "Bad or missing NORVA.NOD\n", 2},
    {"area file without a header",
     [](MgrSystem& m) { test::writeFile(m.sys.file("NORVA.AR"), std::string(2000, 'x')); },
     "Bad or missing NORVA.AR\n", 1},
    {"empty area tag",
     [](MgrSystem& m) {
       // One area with an empty tag is enough for errorlevel 4.
       m.areas.push_back(makeArea(""));
       m.saveAreas();
     },
     "One or more area tags are not defined. Please run Halden.\n", 4},
    {"8001 areas",
     [](MgrSystem& m) {
       // Tags AREA00000 to AREA08000 give 8001 areas, one more than the 8000 in the expected
       // message.
       m.areas.clear();
       for (int i = 0; i < 8001; ++i) {
         char tag[16];
         std::snprintf(tag, sizeof tag, "AREA%05d", i);
         m.areas.push_back(makeArea(tag));
       }
       m.saveAreas();
     },
     "More than 8000 areas listed in Norva.Ar\n", 4},
    {"1025 export entries",
     [](MgrSystem& m) {
       // maxExports is raised before the areas are saved, so each area can hold 256 links. Four
       // areas of 256 links plus one of a single link give 4 × 256 + 1 = 1025 distinct nodes,
       // 2:251/1 to 2:251/1025. That is one over the 1024 named in the expected line.
       m.sys.config.maxExports = 256;
       m.sys.save();
       m.areas.clear();
       uint16_t node = 1;
       for (int a = 0; a < 5; ++a) {
         std::vector<NodeAddress> links;
         for (int k = 0; k < (a < 4 ? 256 : 1); ++k) links.push_back({2, 251, node++, 0});
         m.areas.push_back(makeArea(std::string("AREA") + char('A' + a), links));
       }
       m.saveAreas();
     },
     "Can't send mail to more than 1024 nodes in one run\n", 4},
    {"undefined origin AKA",
     [](MgrSystem& m) {
       // BETA is pointed at origin AKA 3. The expected text names that area and AKA on its first
       // line.
       m.areas[1].originAka = 3;
       m.saveAreas();
     },
     "ERROR: Origin address of area BETA (AKA 3) is not defined\n"
     "One or more origin addresses are not defined\n",
     4},
};

// Each case must end the output with its lines followed by the errorlevel line. The log must hold
// the first of those lines. No "Msgbase net:" line may appear, which shows the command itself
// never started.
TEST(NorvaxMgrTables, LoadErrorsEndTheRunWithTheirErrorlevel) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.name);
    MgrSystem m;
    c.breakIt(m);
    test::RunResult r = m.mgr();
    EXPECT_EQ(r.exitCode, c.exitCode);
    const std::string exitLine = "Exiting with errorlevel " + std::to_string(c.exitCode) + "\n";
    EXPECT_THAT(r.output, EndsWith(c.text + exitLine));
    // Only the first line of the text is looked for in the log. For the two-line origin case, that
    // is the line naming area BETA.
    EXPECT_THAT(m.log(), HasSubstr(c.text.substr(0, c.text.find('\n'))));
    EXPECT_THAT(r.output, Not(HasSubstr("Msgbase net:")));  // the command never ran
  }
}

// The setup makes AKA 1 the point 2:250/1.1 and adds node 2:250/1.7 with kCapabilityStoneAge.
// ALPHA links to the local AKA, and BETA links to the stone-age node and to 2:250/9, which is not
// in the node file. The run must show the three warnings below and still end with errorlevel 0.
TEST(NorvaxMgrTables, WarningsAreShownAndLoggedAndTheRunGoesOn) {
  MgrSystem m;
  m.sys.config.akaList[1].address = {2, 250, 1, 1};
  m.sys.save();
  NodeRecord stoneAge = makeNode({2, 250, 1, 7});
  stoneAge.capability = kCapabilityStoneAge;
  test::writeNodeFile(m.sys.path(), {makeNode({2, 250, 2, 0}), makeNode({2, 250, 3, 0}), stoneAge});
  m.areas[0] = makeArea("ALPHA", {{2, 250, 1, 1}, {2, 250, 2, 0}});
  m.areas[1] = makeArea("BETA", {{2, 250, 1, 7}, {2, 250, 9, 0}});
  m.saveAreas();

  test::RunResult r = m.mgr();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string warnings =
      "Warning: Can't forward area ALPHA to a local AKA\n"
      "Warning: Fakenet not defined but required for the main node number\n"
      "Warning: Node 2:250/9 is not defined in the node manager\n";
  // The warnings come together as one block, followed by a blank line.
  EXPECT_THAT(afterBanner(r.output), HasSubstr(warnings + "\n"));
  const std::string log = m.log();
  // In the log each warning follows a " NORVA  " field.
  EXPECT_THAT(log, HasSubstr(" NORVA  Warning: Can't forward area ALPHA to a local AKA\n"));
  EXPECT_THAT(log, HasSubstr(" NORVA  Warning: Node 2:250/9 is not defined in the node manager\n"));
  // The command ran to its end despite the warnings and imported nothing.
  EXPECT_THAT(r.output, HasSubstr("Msgbase net: 0, echo: 0, dup: 0, bad: 0\n"));
}

// A stored message as its bytes say.
struct StoredMessage {
  StoredMessageHeader header;
  std::string text;
};

// The header is the first kStoredHeaderSize bytes, and the text is the rest minus its last byte,
// which must be zero. A file no longer than the header fails the test and yields a default
// message, so the caller's checks fail instead of reading out of range.
StoredMessage readMessage(const std::string& path) {
  const std::vector<uint8_t> bytes = test::readBytes(path);
  EXPECT_GT(bytes.size(), kStoredHeaderSize) << path;
  StoredMessage message{};
  if (bytes.size() <= kStoredHeaderSize) return message;
  message.header = decodeStoredHeader(
      std::span<const uint8_t, kStoredHeaderSize>(bytes.data(), kStoredHeaderSize));
  EXPECT_EQ(bytes.back(), 0) << "the text ends with one zero byte";
  message.text.assign(bytes.begin() + kStoredHeaderSize, bytes.end() - 1);
  return message;
}

// The text with its MSGID serial, which changes from run to run, as "########".
std::string maskSerial(std::string text) {
  // The serial begins after the first blank that follows the 8 characters of "\x01MSGID: ". For
  // example, "\x01MSGID: 1:100/5 1a2b3c4d\r" becomes "\x01MSGID: 1:100/5 ########\r".
  const size_t msgid = text.find("\x01MSGID: ");
  if (msgid == std::string::npos) return text;
  const size_t blank = text.find(' ', msgid + 8);
  if (blank != std::string::npos) text.replace(blank + 1, 8, "########");
  return text;
}

// Uplink 1:100/1 is set up with robot "AreaFix", password "SECRET" and origin AKA 1 (1:100/5).
// ALPHA.PASS and DELTA.PASS link only to the uplink and are expected to leave. BETA.JAM, which has
// a message base path, and GAMMA.PASS, which also links 2:250/2, stay. So does OMEGA.HUDSON, made
// with a third argument of 7.
TEST(NorvaxMgrAutoDisconnect, PassThroughAreasWithOnlyTheUplinkLeave) {
  MgrSystem m;
  Config& config = m.sys.config;
  config.mgrOptions |= kMgrAutoDisconnect;
  config.akaList[1].address = {1, 100, 5, 0};
  const NodeAddress uplink{1, 100, 1, 0};
  config.uplinks[2].address = uplink;
  setFieldText(config.uplinks[2].areaFixProg, "AreaFix");
  setFieldText(config.uplinks[2].areaFixPwd, "SECRET");
  config.uplinks[2].originAka = 1;
  m.sys.save();
  test::writeNodeFile(m.sys.path(), {makeNode({2, 250, 2, 0}), makeNode(uplink)});
  m.areas = {
      makeArea("ALPHA.PASS", {uplink}),
      makeArea("BETA.JAM", {uplink}, 0, m.sys.path() + "msgbase/beta"),
      makeArea("DELTA.PASS", {uplink}),
      makeArea("GAMMA.PASS", {uplink, {2, 250, 2, 0}}),
      makeArea("OMEGA.HUDSON", {uplink}, 7),
  };
  m.saveAreas();

  test::RunResult r = m.mgr();
  ASSERT_EQ(r.exitCode, 0) << r.output;

  // The two areas left the file; the others are as they were.
  const std::vector<AreaRecord> after = test::readAreaFile(m.sys.path(), config.maxExports);
  // The three kept areas stay in their original order with their options and first export
  // unchanged.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(fieldText(after[0].areaName), "BETA.JAM");
  EXPECT_EQ(fieldText(after[1].areaName), "GAMMA.PASS");
  EXPECT_EQ(fieldText(after[2].areaName), "OMEGA.HUDSON");
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].options, kAreaActive);
    EXPECT_EQ(after[i].exports[0].address, uplink);
  }

  const std::string lines =
      "Area ALPHA.PASS has been disconnected from 1:100/1\n"
      "Area DELTA.PASS has been disconnected from 1:100/1\n";
  EXPECT_THAT(r.output, HasSubstr(lines));
  EXPECT_THAT(m.log(), HasSubstr(" NORVA  Area ALPHA.PASS has been disconnected from 1:100/1\n"));
  EXPECT_THAT(m.log(), HasSubstr(" NORVA  Area DELTA.PASS has been disconnected from 1:100/1\n"));

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(m.sys.file("netmail"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Exactly two netmails are written: the request to the uplink's robot and a report to the sysop.
  ASSERT_EQ(names, (std::vector<std::string>{"1.MSG", "2.MSG"}));

  // The request goes from the AKA chosen by the uplink's originAka (1:100/5) to 1:100/1. The
  // password is in the subject, and each disconnected area appears as a "-TAG" line in one
  // message.
  const StoredMessage request = readMessage(m.sys.file("netmail/1.MSG"));
  EXPECT_EQ(fieldText(request.header.fromUserName), "Sysop Name");
  EXPECT_EQ(fieldText(request.header.toUserName), "AreaFix");
  EXPECT_EQ(fieldText(request.header.subject), "SECRET");
  EXPECT_EQ(request.header.attribute, 0x0181);  // private, kill/sent, local
  EXPECT_EQ(request.header.origNet, 100);
  EXPECT_EQ(request.header.origNode, 5);
  EXPECT_EQ(request.header.destNet, 100);
  EXPECT_EQ(request.header.destNode, 1);
  EXPECT_EQ(maskSerial(request.text),
            "\x01INTL 1:100/1 1:100/5\r"
            "\x01MSGID: 1:100/5 ########\r"
            "\x01PID: NorvaX 1.60\r"
            "-ALPHA.PASS\r"
            "-DELTA.PASS\r"
            "--- NorvaX 1.60\r");

  // The report goes from the main address 2:250/1 to itself, with one line per disconnected area,
  // as printed on screen.
  const StoredMessage report = readMessage(m.sys.file("netmail/2.MSG"));
  EXPECT_EQ(fieldText(report.header.fromUserName), "Norva");
  EXPECT_EQ(fieldText(report.header.toUserName), "Sysop Name");
  EXPECT_EQ(fieldText(report.header.subject), "Areas disconnected from uplink");
  EXPECT_EQ(report.header.attribute, 0x0101);  // private, local
  EXPECT_EQ(report.header.origNet, 250);
  EXPECT_EQ(report.header.origNode, 1);
  EXPECT_EQ(report.header.destNet, 250);
  EXPECT_EQ(report.header.destNode, 1);
  EXPECT_EQ(maskSerial(report.text),
            "\x01INTL 2:250/1 2:250/1\r"
            "\x01MSGID: 2:250/1 ########\r"
            "\x01PID: NorvaX 1.60\r"
            "Area ALPHA.PASS has been disconnected from 1:100/1\r"
            "Area DELTA.PASS has been disconnected from 1:100/1\r"
            "\r--- NorvaX 1.60\r");

  // A second run finds nothing more to disconnect.
  test::RunResult again = m.mgr();
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_THAT(again.output, Not(HasSubstr("has been disconnected")));
  EXPECT_EQ(test::readAreaFile(m.sys.path(), config.maxExports).size(), 3u);
  EXPECT_FALSE(fs::exists(m.sys.file("netmail/3.MSG")));
}

// ALPHA.PASS qualifies for disconnection, but BETA's origin AKA 9 is not defined. The run ends at
// load time with errorlevel 4, leaving the area file byte for byte as it was and writing no
// netmail.
TEST(NorvaxMgrAutoDisconnect, NothingLeavesWhenTheRunEndsWithALoadError) {
  MgrSystem m;
  Config& config = m.sys.config;
  config.mgrOptions |= kMgrAutoDisconnect;
  const NodeAddress uplink{2, 250, 10, 0};
  config.uplinks[0].address = uplink;
  m.sys.save();
  m.areas = {makeArea("ALPHA.PASS", {uplink}), makeArea("BETA")};
  m.areas[1].originAka = 9;
  m.saveAreas();
  const std::string before = readFile(m.sys.file("NORVA.AR"));

  test::RunResult r = m.mgr();
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(readFile(m.sys.file("NORVA.AR")), before);
  EXPECT_TRUE(fs::is_empty(m.sys.file("netmail")));
}

}  // namespace
}  // namespace norva
