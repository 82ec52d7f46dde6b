// End-to-end runs of `norvax mgr` for the links kept without the SysOp's
// hand: a list received from a BCL uplink replaces the uplink's areas file
// (and NORVA.CFG names it afterwards), a list from anyone else stays as it
// came, an idle node is made passive with both notices, and a node due for
// its automatic list gets it in a real ZIP bundle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config_defaults.h"
#include "common/config_file.h"
#include "common/le.h"
#include "common/node_record.h"
#include "tests/support/peers.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::runNorvax;
using test::SystemDir;
using test::writeFile;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const NodeAddress kUplink{2, 250, 9, 0};
const NodeAddress kDown{2, 250, 2, 0};
constexpr uint32_t kDay = 86400;

// A BCL file laid out by hand with one entry per tag.
std::string handBcl(std::string_view origin, const std::vector<std::string>& tags) {
  // The list is built to fixed offsets: the 9-byte "BCL\0NORVA" is padded to 35 bytes, the origin
  // starts at 35, a 4-byte little-endian word sits at 90, and the per-tag entries start at 350. An
  // origin longer than 55 bytes would push the word past 90.
  std::string b("BCL\0NORVA", 9);
  b.resize(35, '\0');
  b += origin;
  b.resize(90, '\0');
  b += std::string("\x01\0\0\0", 4);
  b.resize(350, '\0');
  for (const std::string& tag : tags) {
    // The first two bytes hold the whole entry's length. That is 10 header bytes, the tag and
    // three trailing NULs: "OLDAREA" gives 10 + 7 + 3 = 20, written as the bytes 0x14, 0x00.
    const size_t length = 10 + tag.size() + 1 + 1 + 1;
    // The length goes in low byte first, then high byte.
    b += static_cast<char>(length);
    b += static_cast<char>(length >> 8);
    b += std::string("\x08\0\0\0\0\0\0\0", 8);
    b += tag + std::string(3, '\0');
  }
  return b;
}

// The names are sorted, so results can be compared with expected vectors whatever order the
// directory iterator yields.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// NORVA.CFG is reloaded from disk, so this returns the file name norvax saved, not the one in
// sys.config.
std::string savedUplinkFile(const SystemDir& sys, int index) {
  Config saved{};
  EXPECT_EQ(loadConfigStrict(sys.file("NORVA.CFG"), saved), ConfigLoadResult::Ok);
  return std::string(fieldText(saved.uplinks[index].fileName));
}

// Uplink slot 2 is typed as BCL and starts with FIRST.BCL. An inbound list whose origin matches
// kUplink should replace it, while one claiming 2:250/2 should not.
TEST(NorvaxBcl, MgrTakesTheUplinksListAndLeavesAStrangersListAsItCame) {
  SystemDir sys;
  UplinkRecord& uplink = sys.config.uplinks[2];
  uplink.address = kUplink;
  uplink.fileType = 2;  // BCL
  setFieldText(uplink.fileName, "FIRST.BCL");
  sys.save();
  test::writeNodeFile(sys.path(), {test::makeNode(kDown), test::makeNode(kUplink)});
  writeFile(sys.file("FIRST.BCL"), handBcl("2:250/9", {"OLDAREA"}));
  const std::string fromUplink = handBcl("2:250/9", {"NEWAREA", "OTHER"});
  const std::string fromStranger = handBcl("2:250/2", {"FAKE"});
  // The extensions differ in case (".bcl" and ".BCL"), so both spellings must be picked up.
  writeFile(sys.file("inbound/0000beef.bcl"), fromUplink);
  writeFile(sys.file("inbound/0000f00d.BCL"), fromStranger);

  const test::RunResult r = runNorvax({"mgr"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string taken = savedUplinkFile(sys, 2);
  // The taken list is renamed to eight uppercase hex digits with an uppercase .BCL.
  EXPECT_THAT(taken, MatchesRegex("[0-9A-F]{8}\\.BCL"));
  EXPECT_EQ(readFile(sys.file(taken)), fromUplink);
  // The old areas file is deleted once the new one is named in the config.
  EXPECT_FALSE(fs::exists(sys.file("FIRST.BCL")));
  // Only the stranger's list remains in inbound, and its bytes are untouched.
  EXPECT_EQ(names(sys.file("inbound")), std::vector<std::string>{"0000f00d.BCL"});
  EXPECT_EQ(readFile(sys.file("inbound/0000f00d.BCL")), fromStranger);
  const std::string log = readFile(sys.file("norva.log"));
  EXPECT_THAT(log, HasSubstr("New BCL file received from uplink 2:250/9"));
  EXPECT_THAT(log, HasSubstr("0000f00d.BCL left in the inbound directory"));

  // A second list from the uplink replaces the first one.
  writeFile(sys.file("inbound/0000beee.bcl"), handBcl("2:250/9", {"NEWEST"}));
  // A second run must save a new name in the config and delete the previously taken file.
  const test::RunResult again = runNorvax({"mgr"}, sys.path());
  ASSERT_EQ(again.exitCode, 0) << again.output;
  const std::string second = savedUplinkFile(sys, 2);
  EXPECT_NE(second, taken);
  EXPECT_TRUE(fs::exists(sys.file(second)));
  EXPECT_FALSE(fs::exists(sys.file(taken)));
}

// The list reaches inbound only inside a ZIP bundle, so the toss must unpack it before it can
// recognise the list.
TEST(NorvaxBcl, ATossTakesTheListThatABundleBrought) {
  if (!test::havePeer("zip") || !test::havePeer("unzip")) GTEST_SKIP() << "zip is not installed";
  SystemDir sys;
  // The ZIP unpacker command is taken from the default programs, so the real unzip is used.
  setFieldText(sys.config.unArc16[kArcZIP].command, defaultArcPrograms()[kArcZIP].decompress);
  UplinkRecord& uplink = sys.config.uplinks[0];
  uplink.address = kUplink;
  uplink.fileType = 2;  // BCL
  sys.save();
  test::writeNodeFile(sys.path(), {test::makeNode(kUplink)});
  const std::string list = handBcl("2:250/9", {"FROMBUNDLE"});
  writeFile(sys.file("0000abcd.bcl"), list);
  // With -j the member is stored without its directory, so it unpacks as the bare 0000abcd.bcl.
  const std::string zip = "cd '" + sys.path() + "' && zip -jq inbound/0000abcd.mo0 0000abcd.bcl";
  ASSERT_EQ(std::system(zip.c_str()), 0);
  // The loose copy is removed so that only the bundle can deliver the list.
  fs::remove(sys.file("0000abcd.bcl"));

  const test::RunResult r = runNorvax({"toss"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string taken = savedUplinkFile(sys, 0);
  EXPECT_THAT(taken, MatchesRegex("[0-9A-F]{8}\\.BCL"));
  EXPECT_EQ(readFile(sys.file(taken)), list);
  // An empty inbound means the bundle was consumed and the list moved out of it.
  EXPECT_TRUE(names(sys.file("inbound")).empty());
}

TEST(NorvaxBcl, MgrMakesAnIdleNodePassiveAndTellsBothSides) {
  SystemDir sys;
  // The node is given a SysOp name, so the notice to the node can be checked for it.
  NodeRecord idle = test::makeNode(kDown, kArcZIP, "Dora Down");
  // Thirty days is the threshold. Both dates lie 365 days before now, far past it.
  idle.passiveDays = 30;
  // Idle for a year, by the clock of this run.
  idle.referenceDate = idle.lastNewBundleDate =
      static_cast<uint32_t>(std::time(nullptr)) - 365 * kDay;
  NodeRecord busy = test::makeNode({2, 250, 3, 0});
  busy.passiveDays = 30;
  test::writeNodeFile(sys.path(), {idle, busy});

  const test::RunResult r = runNorvax({"mgr"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<NodeRecord> after = test::readNodeFile(sys.path());
  ASSERT_EQ(after.size(), 2u);
  // Only the idle record loses kNodeActive; the second record keeps it.
  EXPECT_EQ(after[0].options & kNodeActive, 0);
  EXPECT_NE(after[1].options & kNodeActive, 0);

  std::vector<std::string> mails;
  for (const std::string& name : names(sys.file("netmail"))) {
    mails.push_back(readFile(sys.file("netmail/" + name)));
  }
  // Exactly two messages are written, one to the SysOp and one to the node.
  ASSERT_EQ(mails.size(), 2u);
  std::string toSysOp;
  std::string toNode;
  for (const std::string& m : mails) {
    // The first 18 bytes hold the sender name with its NUL terminator.
    EXPECT_EQ(m.substr(0, 18), std::string("Norva AutoPassive\0", 18));
    (m.substr(36, 10) == "Sysop Name" ? toSysOp : toNode) = m;
  }
  EXPECT_THAT(toSysOp, HasSubstr("The status of system 2:250/2 (SysOp Dora Down) has been changed "
                                 "to Passive because the system did not poll for at least 30 "
                                 "days.\r\r--- NorvaX 1.60\r"));
  // Bytes 36 to 45 hold the recipient name, here the node's SysOp name padded with a NUL.
  EXPECT_EQ(toNode.substr(36, 10), std::string("Dora Down\0", 10));
  EXPECT_THAT(toNode, HasSubstr("You can reactivate your system by sending a message containing "
                                "%ACTIVE to Norva.\r\r--- NorvaX 1.60\r"));

  // The next run leaves everything as it is.
  const std::string nodeFile = readFile(sys.file("NORVA.NOD"));
  // A node that is already passive must not be processed again: the node file stays byte-identical
  // and no third message appears.
  ASSERT_EQ(runNorvax({"mgr"}, sys.path()).exitCode, 0);
  EXPECT_EQ(readFile(sys.file("NORVA.NOD")), nodeFile);
  EXPECT_EQ(names(sys.file("netmail")).size(), 2u);
}

TEST(NorvaxBcl, AnAutomaticListGoesOutInARealZipBundle) {
  if (!test::havePeer("zip") || !test::havePeer("unzip")) GTEST_SKIP() << "zip is not installed";
  SystemDir sys;
  // ZIP compression is configured from the defaults, so a real archive is produced.
  setFieldText(sys.config.arc16[kArcZIP].command, defaultArcPrograms()[kArcZIP].compress);
  sys.save();
  NodeRecord node = test::makeNode(kDown, kArcZIP);
  node.autoBclDays = 7;
  // A last date of 1 with a 7-day interval makes the list long overdue.
  node.lastBclDate = 1;
  test::writeNodeFile(sys.path(), {node});
  // The node is linked to ALPHA, so its list has an area to show.
  test::writeAreaFile(sys.path(), sys.config.maxExports, {test::makeArea("ALPHA", {kDown})});

  const test::RunResult r = runNorvax({"mgr"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string bundle;
  for (const std::string& name : names(sys.file("outbound"))) {
    // Only outbound names starting with 0000ffff. are taken as the bundle.
    if (name.starts_with("0000ffff.")) bundle = sys.file("outbound/" + name);
  }
  ASSERT_FALSE(bundle.empty()) << r.output;

  std::string listing;
  // unzip -l lists the members. A nonzero status from pclose means the bundle is not a valid ZIP.
  FILE* pipe = ::popen(("unzip -l '" + bundle + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 256> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) listing += buffer.data();
  ASSERT_EQ(::pclose(pipe), 0) << listing;
  // MatchesRegex must match the whole listing. The (.|\n)* on each side lets one line end in an
  // 8-hex-digit .BCL or .bcl name.
  EXPECT_THAT(listing, MatchesRegex("(.|\n)*[0-9A-Fa-f]{8}\\.(BCL|bcl)\n(.|\n)*"));

  const std::vector<NodeRecord> after = test::readNodeFile(sys.path());
  // A date above 1 shows the run recorded the send.
  EXPECT_GT(after[0].lastBclDate, 1u);
  // Not due again for seven days: the next run sends nothing.
  ASSERT_EQ(runNorvax({"mgr"}, sys.path()).exitCode, 0);
  // Inside the seven days, lastBclDate stays exactly as the first run left it.
  EXPECT_EQ(test::readNodeFile(sys.path())[0].lastBclDate, after[0].lastBclDate);
  const std::string log = readFile(sys.file("norva.log"));
  size_t sent = 0;
  // Each search resumes one byte after the previous hit. The single match expected across both
  // runs means only the first run sent a list.
  for (size_t at = log.find("from 2:250/1 to 2:250/2"); at != std::string::npos;
       at = log.find("from 2:250/1 to 2:250/2", at + 1)) {
    ++sent;
  }
  EXPECT_EQ(sent, 1u) << log;
}

}  // namespace
}  // namespace norva
