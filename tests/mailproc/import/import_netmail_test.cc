/*
 * Tests importCommand, which moves *.MSG netmail from the net directory into the Hudson base. The
 * fixture gives three addresses: 2:250/1 with netmail board 1, 2:250/2 with board 2, and 2:250/3
 * with none. The helpers write numbered message files, run the import and return its console
 * output, list the files that remain and read the raw base back. The tests check which board a
 * message reaches and what header fields are stored. They also check that damaged or truncated
 * files, a failing write and an undeletable file leave files in place, with log lines and counters
 * to match.
 */
#include "mailproc/import/import_netmail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/fatal_states.h"
#include "common/le.h"
#include "mailproc/netmail/netmail_directory.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/hudson_base.h"
#include "platform/faults.h"
#include "tests/support/stored_msg.h"
#include "tests/support/tables_test.h"
#include "tests/support/hudson_raw.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using test::MsgSpec;
using ::testing::HasSubstr;

// 2:250/1 with netmail board 1, 2:250/2 with board 2, 2:250/3 without one.
class ImportNetmailTest : public test::TablesTest {
 protected:
  // Every config change is made before load(), which reads it into the tables.
  ImportNetmailTest() {
    norva::Run& r = run();
    r.config.akaList[1].address = {2, 250, 2, 0};
    r.config.akaList[2].address = {2, 250, 3, 0};
    r.config.netmailBoard[0] = 1;
    r.config.netmailBoard[1] = 2;
    r.config.mbOptions = 0;  // no message base sharing: the ".DAT" files directly
    setFieldText(r.config.inPath, "C:\\IN\\");
    session().hudson.lockWaitMillis = 400;
    netDir = fieldText(config().netPath);
    baseDir = fieldText(config().bbsPath);
    fs::create_directories(netDir);
    load();
  }
  // The fault plan is cleared even when a test fails partway, so no later test inherits it.
  ~ImportNetmailTest() override { platform::faults::clear(); }

  std::string msg(uint32_t number, const MsgSpec& spec) {
    return test::writeMsg(netDir, number, spec);
  }
  std::string import() {
    importCommand(session());
    return console.take();
  }
  std::set<std::string> netFiles() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(netDir)) out.insert(e.path().filename().string());
    return out;
  }
  hudsontest::RawBase base() const { return hudsontest::readBase(baseDir); }

  // The header's destination net and node agree with the INTL line, and the origin is always
  // 2:250/10.
  static MsgSpec to(std::string receiver, const NodeAddress& destination = {2, 250, 1, 0}) {
    MsgSpec m;
    m.to = std::move(receiver);
    m.destNet = destination.net;
    m.destNode = destination.node;
    m.text = "\x01INTL " + formatAddress(destination) + " 2:250/10\r\x01MSGID: 2:250/10 1\rHi\r";
    return m;
  }

  std::string netDir;
  std::string baseDir;
};

TEST_F(ImportNetmailTest, WhichMessagesGoToWhichBoard) {
  struct Case {
    const char* name;
    MsgSpec spec;
    uint16_t mbOptions;
    // The board a stored message is expected to reach; -1 means the file stays and nothing is
    // stored.
    int board;  // -1: stays
    const char* receiver;
  } cases[] = {
      {"a user at the main address", to("Bert Receiver"), 0, 1, "Bert Receiver"},
      {"an AKA with its own board", to("Bert Receiver", {2, 250, 2, 0}), 0, 2, "Bert Receiver"},
      {"an AKA without a board", to("Bert Receiver", {2, 250, 3, 0}), 0, -1, ""},
      {"not for this system", to("Bert Receiver", {2, 250, 9, 0}), 0, -1, ""},
      {"the SysOp", to("sysop name"), 0, -1, ""},
      {"the SysOp, imported", to("sysop name"), kMbImpNetmailToSysop, 1, "sysop name"},
      {"\"SysOp\" becomes the name", to("SYSOP"), kMbImpNetmailToSysop, 1, "Sysop Name"},
      {"\"SysOp\" stays", to("SysOp"), 0, -1, ""},
      {"a listed user", to("john doe"), 0, -1, ""},
      {"a listed user, imported", to("john doe"), kMbImpNetmailToSysop, 1, "john doe"},
      {"FileFix", to("FileFix"), kMbImpNetmailToSysop, -1, ""},
      {"allfix", to("allfix robot"), 0, -1, ""},
      {"FILEMGR", to("FILEMGR"), 0, -1, ""},
      {"Raid", to("Raid"), 0, -1, ""},
      {"FFGate", to("FFGate"), 0, -1, ""},
      {"a file robot's name inside", to("Not Raid"), 0, 1, "Not Raid"},
      {"an AreaMgr request", to("AreaFix"), kMbImpNetmailToSysop, -1, ""},
      {"an AreaMgr request", to(" norva"), 0, -1, ""},
  };
  // Sets the user entry that makes "john doe" a listed user in the cases.
  setFieldText(config().users[2].name, "John Doe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The base is rebuilt for each case, so header 0 is this case's message.
    fs::remove_all(baseDir);
    fs::create_directories(baseDir);
    config().mbOptions = c.mbOptions;
    const std::string path = msg(7, c.spec);
    const std::string out = import();
    const hudsontest::RawBase b = base();
    if (c.board < 0) {
      EXPECT_TRUE(fs::exists(path));
      EXPECT_EQ(b.headers(), 0u);
      // A file that stayed is removed, so the next case starts without it.
      fs::remove(path);
      continue;
    }
    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(b.headers(), 1u);
    EXPECT_EQ(b.header(0).board, c.board);
    EXPECT_EQ(b.header(0).receiver, c.receiver);
    EXPECT_EQ(b.text(0), std::string(c.spec.text));
    // Board 2 belongs to 2:250/2, so the log names that address; the imported cases of board 1
    // name 2:250/1.
    const std::string destination = c.board == 2 ? "2:250/2" : "2:250/1";
    EXPECT_THAT(out, HasSubstr("Importing msg #7 from 2:250/10 to " + destination + " (board #" +
                               std::to_string(c.board) + ")"));
  }
}

// Netmail from another net (and zone): the header's origin and destination
// nets are two fields, and the message goes by its destination, with both
// addresses kept.
TEST_F(ImportNetmailTest, NetmailFromAnotherNetGoesByItsDestination) {
  struct Case {
    const char* name;
    NodeAddress origin;
    NodeAddress destination;
    int board;
  } cases[] = {
      {"another net", {2, 280, 5, 0}, {2, 250, 1, 0}, 1},
      {"another net, to an AKA", {2, 280, 5, 0}, {2, 250, 2, 0}, 2},
      {"another zone", {1, 105, 42, 0}, {2, 250, 1, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(baseDir);
    fs::create_directories(baseDir);
    MsgSpec m;
    m.to = "Bert Receiver";
    m.origNet = c.origin.net;
    m.origNode = c.origin.node;
    m.destNet = c.destination.net;
    m.destNode = c.destination.node;
    // The INTL line puts the destination before the origin.
    m.text = "\x01INTL " + formatAddress(c.destination) + " " + formatAddress(c.origin) + "\rHi\r";
    const std::string path = msg(3, m);
    const std::string out = import();
    EXPECT_FALSE(fs::exists(path)) << out;
    const hudsontest::RawBase b = base();
    ASSERT_EQ(b.headers(), 1u) << out;
    EXPECT_EQ(b.header(0).board, c.board);
    EXPECT_EQ(b.header(0).origNet, c.origin.net);
    EXPECT_EQ(b.header(0).origNode, c.origin.node);
    EXPECT_EQ(b.header(0).destNet, c.destination.net);
    EXPECT_EQ(b.header(0).destNode, c.destination.node);
    EXPECT_THAT(
        out, HasSubstr("Importing msg #3 from " + formatAddress(c.origin) + " to " +
                       formatAddress(c.destination) + " (board #" + std::to_string(c.board) + ")"));
  }
}

TEST_F(ImportNetmailTest, AttachSubjectsAndPrivateBit) {
  struct Case {
    const char* name;
    uint16_t attribute;
    std::string subject;
    uint16_t mailOptions;
    std::string stored;
    bool privateBit;
  } cases[] = {
      {"attach", kAttrFileAttached, "FILE.ZIP", 0, "C:\\IN\\FILE.ZIP", false},
      {"attach with a path", kAttrFileAttached, "D:\\X\\FILE.ZIP", 0, "D:\\X\\FILE.ZIP", false},
      {"no attach", 0, "FILE.ZIP", 0, "FILE.ZIP", false},
      {"71 characters", kAttrFileAttached, std::string(65, 'a'), 0,
       "C:\\IN\\" + std::string(65, 'a'), false},
      {"72 characters", kAttrFileAttached, std::string(66, 'a'), 0, std::string(66, 'a'), false},
      {"Set Pvt on import", 0, "Hi", kMailSetPvtOnImport, "Hi", true},
      {"private already", kAttrPrivate, "Hi", 0, "Hi", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(baseDir);
    fs::create_directories(baseDir);
    config().mailOptions = c.mailOptions;
    MsgSpec m = to("Bert Receiver");
    m.attribute = c.attribute;
    m.subject = c.subject;
    msg(1, m);
    import();
    const hudsontest::RawBase b = base();
    ASSERT_EQ(b.headers(), 1u);
    EXPECT_EQ(b.header(0).subject, c.stored);
    EXPECT_EQ((b.header(0).attribute & 0x08) != 0, c.privateBit);  // Hudson "Private"
  }
}

TEST_F(ImportNetmailTest, DamagedFilesStayWithALogLine) {
  MsgSpec good = to("Bert Receiver");
  // The header is cut to 150 of its 190 bytes.
  test::writeFile(netDir + "1.MSG", test::msgBytes(good).substr(0, 150));
  MsgSpec unterminated = good;
  unterminated.terminated = false;
  msg(2, unterminated);
  MsgSpec badIntl = good;
  badIntl.text = "\x01INTL 2:250/1 garbage\rHi\r";
  msg(3, badIntl);
  MsgSpec otherIntl = good;
  // The INTL destination node 7 differs from the header's node 1.
  otherIntl.text = "\x01INTL 2:250/7 2:250/10\rHi\r";  // not the header's node
  msg(4, otherIntl);
  msg(5, good);
  const std::string out = import();
  EXPECT_THAT(out, HasSubstr("Netmail file " + netDir +
                             "1.MSG: the header is 150 bytes, expected 190: passed over"));
  EXPECT_THAT(out,
              HasSubstr("Netmail file " + netDir + "2.MSG: the text has no zero byte at its end"));
  EXPECT_THAT(out, HasSubstr("Netmail file " + netDir +
                             "3.MSG: wrong INTL line \"2:250/1 garbage\": passed over"));
  EXPECT_THAT(out, HasSubstr("Netmail file " + netDir +
                             "4.MSG: wrong INTL line \"2:250/7 2:250/10\": passed over"));
  // Files 1 to 4 stay and only 5.MSG is stored, without a fatal error.
  EXPECT_EQ(netFiles(), (std::set<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG"}));
  EXPECT_EQ(base().headers(), 1u);
  EXPECT_EQ(run().stats.netmailStored, 1);
  EXPECT_EQ(run().fatalError, 0);
}

TEST_F(ImportNetmailTest, EveryTruncationStaysUntouched) {
  // The kill options are set, yet no cut file is deleted or changed.
  config().mailOptions = kMailKillEmptyNetmail | kMailKillBadArcmail;
  MsgSpec m = to("Bert Receiver");
  m.text = "\x01INTL 2:250/1 2:250/10\rHi\r";
  const std::string whole = test::msgBytes(m);
  // Every prefix shorter than the whole file, from 0 bytes on, is scanned and imported and must
  // come out byte for byte.
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string cut = whole.substr(0, length);
    test::writeFile(netDir + "1.MSG", cut);
    scanNetmailDirectory(session(), false);
    import();
    EXPECT_EQ(test::readFile(netDir + "1.MSG"), cut);
    EXPECT_EQ(base().headers(), 0u);
    // The loop stops at the first failing length so that one fault does not repeat for every
    // longer cut.
    if (HasFailure()) break;
  }
  test::writeFile(netDir + "1.MSG", whole);
  import();
  EXPECT_EQ(base().headers(), 1u);
  EXPECT_TRUE(netFiles().empty());
}

TEST_F(ImportNetmailTest, AWriteFailureStopsTheImportAndKeepsTheMessage) {
  for (int i = 1; i <= 3; ++i) msg(i, to("Bert Receiver"));
  // The first message's text record gets through, the second one's not.
  platform::faults::set(platform::faults::FaultPlan::failingWrite("MSGTXT", 256));
  import();
  platform::faults::clear();
  // The failed write sets fatalError and stops the run: 2.MSG and 3.MSG stay, and only the first
  // message is counted.
  EXPECT_NE(run().fatalError, 0);
  EXPECT_EQ(base().headers(), 1u);
  EXPECT_EQ(netFiles(), (std::set<std::string>{"2.MSG", "3.MSG"}));
  EXPECT_EQ(run().stats.netmailStored, 1);
}

TEST_F(ImportNetmailTest, AFileThatCannotBeDeletedIsNotImportedAgain) {
  msg(1, to("Bert Receiver"));
  platform::faults::FaultPlan plan;
  plan.removeFailPath = "1.MSG";
  platform::faults::set(plan);
  const std::string out = import();
  platform::faults::clear();
  EXPECT_THAT(out, HasSubstr("Cannot delete imported netmail " + netDir +
                             "1.MSG (Permission denied): made read-only so that it is not "
                             "imported again; delete it"));
  // The commit reports a failure, though the message is stored.
  EXPECT_TRUE(session().commit.failed());
  EXPECT_EQ(base().headers(), 1u);
  // A later run passes over it.
  run().fatalError = 0;
  import();
  EXPECT_EQ(base().headers(), 1u);
  // The second import stores nothing more, and the file is still there.
  EXPECT_TRUE(fs::exists(netDir + "1.MSG"));
}

}  // namespace
}  // namespace norva
