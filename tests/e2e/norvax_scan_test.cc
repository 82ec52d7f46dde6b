// End-to-end scan: the real norvax finds the messages that users wrote on
// this system into JAM bases and the Hudson base, through ECHOMAIL.JAM,
// ECHOMAIL.DAT and NETMAIL.DAT or by scanning the bases whole, sends the
// echomail to every linked downlink with tearline, origin, SEEN-BY and
// PATH, moves Hudson netmail into the netmail directory, and marks every
// message sent, so that the next scan finds nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "msgbase/jam_format.h"
#include "tests/support/scan_system.h"
#include "tests/support/toss_system.h"
#include "tests/support/jam_raw.h"
#include "tests/support/lock_holder.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::map<std::string, int> localIds(const std::string& where) {
  return test::msgIdsIn(where, "\x01MSGID: 2:250/1 ");
}

std::map<std::string, int> onceEach(std::initializer_list<int> numbers) {
  std::map<std::string, int> ids;
  for (int n : numbers) ids[test::scanMsgId(n)] = 1;
  return ids;
}

class ScanTest : public ::testing::Test {
 protected:
  test::RunScope scope;
  test::ScanSystem system{scope.session()};
  const std::string& root() const { return system.sys.path(); }
  test::RunResult scan(const std::vector<std::string>& switches = {}) {
    std::vector<std::string> args = {"scan"};
    args.insert(args.end(), switches.begin(), switches.end());
    return test::runNorvax(args, root());
  }
};

TEST_F(ScanTest, LocalJamMessagesGoToEveryLinkOnceAndAreMarkedSent) {
  for (int n : {1, 2, 3}) system.postJam(system.jamOne(), n);
  system.postJam(system.jamTwo(), 4);
  ASSERT_TRUE(fs::exists(root() + "msgbase/ECHOMAIL.JAM"));

  test::RunResult r = scan();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Scanning JAM message bases for outgoing messages..."));
  EXPECT_EQ(localIds(root() + "downA"), onceEach({1, 2, 3, 4}));
  EXPECT_EQ(localIds(root() + "downB"), onceEach({1, 2, 3}));
  EXPECT_FALSE(fs::exists(root() + "msgbase/ECHOMAIL.JAM"));
  EXPECT_FALSE(fs::exists(root() + "NORVA.JNL"));

  // The control lines of an exported message, as the downlink gets them.
  const std::string packets = [&] {
    std::string all;
    for (const auto& e : fs::directory_iterator(root() + "downB")) all += test::readFile(e.path());
    return all;
  }();
  EXPECT_THAT(packets, HasSubstr("AREA:JAM.ONE\r"));
  EXPECT_THAT(packets, HasSubstr(" * Origin: A system that scans (2:250/1)\r"));
  EXPECT_THAT(packets, HasSubstr("SEEN-BY: 250/1 2 20\r"));
  EXPECT_THAT(packets, HasSubstr("\x01PATH: 250/1\r"));

  for (const auto& m : jamtest::readRawMessages(system.jamOne())) {
    EXPECT_NE(m.attribute & kJamSent, 0u) << "message " << m.number;
  }

  // Nothing is new any more, through the list or with a full scan.
  for (const std::vector<std::string>& switches : {std::vector<std::string>{}, {"/S"}}) {
    r = scan(switches);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("No new outgoing messages"));
    EXPECT_EQ(localIds(root() + "downA"), onceEach({1, 2, 3, 4}));
  }
}

// A list line that leads to no new message makes the scan look through
// that area whole: a message missing from the list is found there, and one
// written into a base whose numbers begin above 1 too.
TEST_F(ScanTest, AListLineWithoutNewMessageRescansItsArea) {
  system.postJam(system.jamOne(), 1);
  system.postJam(system.jamOne(), 2);
  test::writeFile(root() + "msgbase/ECHOMAIL.JAM",
                  system.jamOne() + " 99\r\n" + root() + "msgbase/unknown 1\r\n");
  test::RunResult r = scan();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Rescanning selected JAM areas"));
  EXPECT_THAT(r.output, HasSubstr("Scanning JAM area JAM.ONE..."));
  EXPECT_THAT(r.output, Not(HasSubstr("Scanning JAM area JAM.TWO")));
  EXPECT_EQ(localIds(root() + "downA"), onceEach({1, 2}));
}

TEST_F(ScanTest, HudsonEchomailAndNetmailLeaveAndAreMarked) {
  system.postHudson({11, 12}, false);
  system.postHudson({13}, true);
  test::RunResult r = scan();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Scanning QuickBBS Gold message base for outgoing messages..."));
  EXPECT_EQ(localIds(root() + "downB"), onceEach({11, 12}));
  EXPECT_TRUE(localIds(root() + "downA").empty());
  // The netmail waits in the netmail directory for Pack, with kill-sent
  // and local, since exported netmail is not kept.
  ASSERT_EQ(localIds(root() + "netmail"), onceEach({13}));
  const std::string msg = test::readFile(root() + "netmail/1.MSG");
  ASSERT_GE(msg.size(), 190u);
  const uint16_t attribute =
      static_cast<uint16_t>(static_cast<uint8_t>(msg[186]) | static_cast<uint8_t>(msg[187]) << 8);
  EXPECT_EQ(attribute & (kAttrKillSent | kAttrLocal), kAttrKillSent | kAttrLocal);
  EXPECT_FALSE(fs::exists(root() + "msgbase/ECHOMAIL.DAT"));
  EXPECT_FALSE(fs::exists(root() + "msgbase/NETMAIL.DAT"));
  EXPECT_THAT(test::readFile(root() + "norva.log"),
              HasSubstr("Netmail message for 2:250/20 moved to netmail directory"));

  r = scan({"/S"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(localIds(root() + "downB"), onceEach({11, 12}));
  EXPECT_EQ(localIds(root() + "netmail"), onceEach({13}));
}

// The marks and copies that follow a batch's commit use each message as
// its own export left it: with "Update text after Scan" every stored text
// becomes the exported one (tearline and origin, no AREA line), and the
// "Sent echomail" directory gets one copy of each. A message listed twice
// goes out once, whether the batch holds all of them or one at a time.
TEST(ScanBatchTest, EachMessageOfABatchIsMarkedWithItsOwnTextAndListedTwiceLeavesOnce) {
  for (const char* batch : {"NORVA_SCAN_BATCH=100", "NORVA_SCAN_BATCH=1"}) {
    SCOPED_TRACE(batch);
    test::RunScope scope;
    test::ScanSystem system(scope.session());
    const std::string root = system.sys.path();
    fs::create_directories(root + "sent");
    system.sys.config.mbOptions |= kMbUpdateTextAfterScan;
    setFieldText(system.sys.config.sentEchoPath, root + "sent/");
    system.sys.save();
    for (int n : {1, 2, 3}) system.postJam(system.jamOne(), n);
    system.postJam(system.jamTwo(), 4);
    system.postHudson({11, 12}, false);
    // The second message of JAM.ONE and the first Hudson one listed again.
    const std::string jamList = root + "msgbase/ECHOMAIL.JAM";
    test::writeFile(jamList, test::readFile(jamList) + system.jamOne() + " 2\r\n");
    const std::string hudsonList = root + "msgbase/ECHOMAIL.DAT";
    const std::string entries = test::readFile(hudsonList);
    test::writeFile(hudsonList, entries + entries.substr(0, 4));

    test::RunResult r = test::runNorvax({"scan"}, root, {batch});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(localIds(root + "downA"), onceEach({1, 2, 3, 4}));
    EXPECT_EQ(localIds(root + "downB"), onceEach({1, 2, 3, 11, 12}));
    EXPECT_EQ(localIds(root + "sent"), onceEach({1, 2, 3, 4, 11, 12}));
    for (const std::string& base : {system.jamOne(), system.jamTwo()}) {
      for (const auto& m : jamtest::readRawMessages(base)) {
        if ((m.attribute & kJamDeleted) != 0) continue;  // the header the new text replaced
        EXPECT_NE(m.attribute & kJamSent, 0u) << base << " message " << m.number;
        EXPECT_THAT(m.text, HasSubstr(" * Origin: ")) << base << " message " << m.number;
        EXPECT_THAT(m.text, Not(HasSubstr("AREA:"))) << base << " message " << m.number;
      }
    }
    r = test::runNorvax({"scan", "/S"}, root);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("No new outgoing messages"));
    EXPECT_EQ(localIds(root + "downB"), onceEach({1, 2, 3, 11, 12}));
    if (HasFailure()) {
      ADD_FAILURE() << test::readFile(root + "norva.log");
      break;
    }
  }
}

// The switches choose the phases and the lists.
TEST_F(ScanTest, SwitchesChooseWhatIsScanned) {
  system.postJam(system.jamOne(), 1);
  system.postHudson({11}, false);
  system.postHudson({13}, true);
  test::RunResult r = scan({"/N"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, Not(HasSubstr("Scanning JAM message bases")));
  EXPECT_TRUE(fs::exists(root() + "msgbase/ECHOMAIL.DAT")) << "not read with /N";
  EXPECT_EQ(localIds(root() + "netmail"), onceEach({13}));
  EXPECT_TRUE(localIds(root() + "downB").empty());

  r = scan({"/E", "/H"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(localIds(root() + "downB"), onceEach({11}));
  EXPECT_TRUE(localIds(root() + "downA").empty()) << "no JAM scan with /H";

  r = scan({"/J"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, Not(HasSubstr("Scanning QuickBBS Gold")));
  EXPECT_EQ(localIds(root() + "downA"), onceEach({1}));
}

// A line that a reader adds to ECHOMAIL.JAM while the scan runs is not
// deleted unread: the scan took the list when it started, the line went to
// a new list, and the next scan sends its message, once.
TEST_F(ScanTest, ALineWrittenWhileTheScanRunsIsLeftForTheNextScan) {
  system.postJam(system.jamOne(), 1);
  system.postJam(system.jamTwo(), 2);
  // A reader holds JAM.TWO: the scan waits there to mark message 2, after
  // it has read the list and marked message 1.
  test::LockSpec spec;
  spec.kind = test::LockKind::Region;
  spec.releaseWhenExists = root() + "go";
  test::LockHolder reader(system.jamTwo() + ".jhr", spec);
  ASSERT_TRUE(reader.held());
  test::RunningProgram program = test::startNorvax({"scan"}, root());
  const auto firstSent = [&] {
    const auto messages = jamtest::readRawMessages(system.jamOne());
    return !messages.empty() && (messages[0].attribute & kJamSent) != 0;
  };
  for (int i = 0; i < 1000 && !firstSent(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(firstSent());
  system.postJam(system.jamOne(), 3);  // posted while the scan runs
  test::writeFile(root() + "go", "");
  test::RunResult r = program.wait();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(localIds(root() + "downA"), onceEach({1, 2}));
  // JAM.ONE message number 2 (its MSGID says 3)
  EXPECT_EQ(test::readFile(root() + "msgbase/ECHOMAIL.JAM"), system.jamOne() + " 2\r\n");

  r = scan();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(localIds(root() + "downA"), onceEach({1, 2, 3}));
  EXPECT_EQ(localIds(root() + "downB"), onceEach({1, 3}));
  for (const auto& e : fs::directory_iterator(root() + "msgbase")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("ECHOMAIL.JAM")) << e.path();
  }
}

// A mark that cannot be written after the export was committed (a failing
// write, a full disk): the message is in a packet that goes out, so the
// journal keeps the mark and the run ends with errorlevel 1 and a log line
// that names the file and the reason; the next run's recovery makes the
// mark (a run while the file still cannot be written stops in its
// recovery). Both messages are exported in one batch, whose marks all fail
// and are kept. Every message leaves once, JAM and Hudson.
TEST(ScanMarkTest, AMarkThatCannotBeWrittenIsMadeByTheNextRun) {
  struct Case {
    const char* name;
    bool jam;
    std::string faults;
    std::string file;
    std::string reason;
  } cases[] = {
      {"JAM, a failing write", true, "writefail:msgbase/one.jhr", "msgbase/one.jhr",
       "Input/output error"},
      {"JAM, the disk full", true, "enospc:msgbase/one.jhr:0", "msgbase/one.jhr",
       "No space left on device"},
      {"Hudson, a failing write", false, "writefail:MSGHDR.DAT", "msgbase/MSGHDR.DAT",
       "Input/output error"},
      {"Hudson, the disk full", false, "enospc:MSGHDR.DAT:0", "msgbase/MSGHDR.DAT",
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunScope scope;
    test::ScanSystem system(scope.session());
    const std::string root = system.sys.path();
    if (c.jam) {
      system.postJam(system.jamOne(), 1);
      system.postJam(system.jamOne(), 2);
    } else {
      system.postHudson({1, 2}, false);
    }
    test::RunResult r = test::runNorvax({"scan"}, root, {"NORVA_FAULTS=" + c.faults});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    const std::string log = test::readFile(root + "norva.log");
    EXPECT_THAT(log, HasSubstr("Cannot mark the exported message in " + root + c.file));
    EXPECT_THAT(log, HasSubstr(c.reason));
    EXPECT_TRUE(fs::exists(root + "NORVA.JNL"));
    EXPECT_EQ(localIds(root + "downB"), onceEach({1, 2}));

    // While the file still cannot be written the recovery cannot make the
    // mark either: the journal stays and the run stops before its command.
    r = test::runNorvax({"scan"}, root, {"NORVA_FAULTS=" + c.faults});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_THAT(test::readFile(root + "norva.log"),
                HasSubstr("Recovering from an interrupted run: " + root + c.file +
                          " could not be repaired: " + c.reason));
    EXPECT_TRUE(fs::exists(root + "NORVA.JNL"));
    EXPECT_EQ(localIds(root + "downB"), onceEach({1, 2}));

    r = test::runNorvax({"scan"}, root);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(fs::exists(root + "NORVA.JNL"));
    EXPECT_EQ(localIds(root + "downB"), onceEach({1, 2}));
    r = test::runNorvax({"scan", "/S"}, root);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("No new outgoing messages"));
    EXPECT_EQ(localIds(root + "downB"), onceEach({1, 2}));
    if (HasFailure()) break;
  }
}

// A scan whose work cannot be made durable says so in its own words.
TEST_F(ScanTest, ACommitThatFailsNamesTheScannedMail) {
  system.postJam(system.jamOne(), 1);
  test::RunResult r = test::runNorvax({"scan"}, root(), {"NORVA_FAULTS=syncfail:.tmp"});
  EXPECT_NE(r.exitCode, 0) << r.output;
  const std::string log = test::readFile(root() + "norva.log");
  EXPECT_THAT(log, HasSubstr("Cannot make the scanned mail durable"));
  EXPECT_THAT(log, Not(HasSubstr("tossed")));
  r = scan();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(localIds(root() + "downA"), onceEach({1}));
  EXPECT_EQ(localIds(root() + "downB"), onceEach({1}));
}

}  // namespace
}  // namespace norva
