/*
 * Tests the netmail directory pass and the outbound bundle cleanup against real files in per-test
 * directories. The fixture sets the run's weekday, creates the netmail and outbound directories,
 * writes a node table holding kLink and the point 2:250/3.5, and loads the tables. Each test then
 * writes *.MSG files through test::writeMsg, runs scanNetmailDirectory through pass(), and checks
 * the console text, directory listings, bundle table and session counters. Table-driven tests
 * reset the config fields they use and remove their files at the end of each case, so every case
 * starts from the same directory state. OutboundCleanTest calls cleanOutboundBundles both directly
 * and through a full pass.
 */
#include "mailproc/netmail/netmail_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/log.h"
#include "common/msg_format.h"
#include "common/stored_message.h"
#include "mailproc/bundles/bundle_names.h"
#include "mailproc/bundles/bundle_table.h"
#include "mailproc/netmail/outbound_clean.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "tests/support/stored_msg.h"
#include "tests/support/tables_test.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using test::MsgSpec;
using ::testing::HasSubstr;
using ::testing::Not;

const NodeAddress kOwn{2, 250, 1, 0};
const NodeAddress kLink{2, 250, 2, 0};
// kToday is written into the run's start weekday, so bundleDay(kToday) gives the day letters that
// the pass treats as today's.
constexpr int kToday = 1;  // the run's day: Monday

// The main address is 2:250/1; the node 2:250/2 is in the node table.
class NetmailPassTest : public test::TablesTest {
 protected:
  // The directories must exist and the node file must be written before load(), which reads the
  // tables for the whole test.
  NetmailPassTest() {
    run().log.startLocal.weekday = kToday;
    netDir = fieldText(config().netPath);
    outDir = fieldText(config().outPath);
    fs::create_directories(netDir);
    fs::create_directories(outDir);
    writeNodes({test::makeNode(kLink), test::makeNode({2, 250, 3, 5})});
    load();
  }
  // Tests install a FakeRobot that lives on their stack, so the handler is cleared here and cannot
  // outlive it.
  ~NetmailPassTest() override { setAreaMgrRequestHandler(nullptr); }

  std::string msg(uint32_t number, const MsgSpec& spec) {
    return test::writeMsg(netDir, number, spec);
  }
  // Returns only the console text taken after this one scan; skipAreaMgr goes straight to
  // scanNetmailDirectory, and the "/A" case sets it.
  std::string pass(bool skipAreaMgr = false) {
    scanNetmailDirectory(session(), skipAreaMgr);
    return console.take();
  }
  // A missing directory gives an empty set instead of letting directory_iterator throw.
  std::set<std::string> names(const std::string& dir) const {
    std::set<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
  // The trailing slash matters because every path in these tests is built by plain string
  // concatenation.
  std::string makeDirectory(std::string_view name) {
    const std::string dir = sys.path() + std::string(name) + "/";
    fs::create_directories(dir);
    return dir;
  }

  // An ARCmail attach of a bundle, as the bundler writes it.
  static MsgSpec arcmail(const std::string& bundlePath, const NodeAddress& to = kLink) {
    MsgSpec m;
    m.from = "ARCmail";
    m.to = "SysOp Name";
    m.subject = bundlePath;
    m.attribute = 0x0191;
    m.origNet = kOwn.net;
    m.origNode = kOwn.node;
    m.destNet = to.net;
    m.destNode = to.node;
    // INTL lists the destination first and the origin second, which is the order readIntlKludges
    // reads back; the point goes in a separate TOPT line only when it is nonzero.
    m.text = "\x01INTL " + formatAddress({to.zone, to.net, to.node, 0}) + " 2:250/1\r";
    if (to.point != 0) m.text += "\x01TOPT " + std::to_string(to.point) + "\r";
    m.text +=
        "\x01"
        "FLAGS TFS\r";
    return m;
  }

  std::string netDir;
  std::string outDir;
};

// A number is only the whole stem, in decimal, and it must fit in 32 bits, so 4294967296 gives 0.
// Leading zeros are allowed ("007" gives 7), the extension is matched without regard to case, and
// 0 also stands for "not a netmail file".
TEST_F(NetmailPassTest, NetmailFileNames) {
  struct Case {
    const char* name;
    uint32_t number;
  } cases[] = {
      {"12.MSG", 12},    {"12.msg", 12}, {"4294967295.MSG", 4294967295u},
      {"0.MSG", 0},      {"00.MSG", 0},  {"4294967296.MSG", 0},
      {"abc.MSG", 0},    {"12a.MSG", 0}, {"12.FMG", 0},
      {"12.MSG.bak", 0}, {".MSG", 0},    {"007.MSG", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(netmailFileNumber(c.name), c.number) << c.name;

  // Read-only and hidden files are no netmail files; the order is by number.
  for (const char* name : {"10.MSG", "9.MSG", "100.MSG", "3.MSG", ".5.MSG", "x.MSG"}) {
    test::writeFile(netDir + name, "x");
  }
  fs::permissions(netDir + "3.MSG", fs::perms::owner_write, fs::perm_options::remove);
  std::vector<uint32_t> numbers;
  for (const NetmailFile& f : listNetmailFiles(netDir)) numbers.push_back(f.number);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{9, 10, 100}));
}

// Text counts as empty when it holds only kludge lines (starting with \x01) and bare CR or LF line
// ends. A single space is content.
TEST_F(NetmailPassTest, EmptyText) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool empty;
  } cases[] = {
      {"", true},
      {"\r\r\n\r", true},
      {"\x01MSGID: 2:250/10 1\r\x01PID: X\r\r", true},
      {"\x01MSGID: 2:250/10 1\r\n\r\n", true},
      {"Hello\r", false},
      {"\x01MSGID: 2:250/10 1\rHello", false},
      {"\r\nHello\r", false},  // a line after LF is a line too
      {" \r", false},
      {"\r\0Hello"s, true},  // the text ends at its zero byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isEmptyNetmailText(c.text), c.empty) << ::testing::PrintToString(c.text);
  }
}

// Both INTL addresses must parse for intlComplete to be set. A lone destination address is still
// stored, FMPT and TOPT fill in the points, and TOPT is read even when there is no INTL line.
TEST_F(NetmailPassTest, IntlKludges) {
  struct Case {
    const char* text;
    bool complete;
    NodeAddress origin, destination;
  } cases[] = {
      {"\x01INTL 2:250/1 1:100/7\r", true, {1, 100, 7, 0}, {2, 250, 1, 0}},
      {"Hi\r\x01INTL 2:250/1 1:100/7\r\x01"
       "FMPT 3\r\x01TOPT 4\r",
       true,
       {1, 100, 7, 3},
       {2, 250, 1, 4}},
      {"\x01INTL 2:250/1\r", false, {0, 0, 0, 0}, {2, 250, 1, 0}},
      {"\x01INTL garbage\r", false, {}, {}},
      {"\x01TOPT 9\r", false, {}, {0, 0, 0, 9}},
      {"", false, {}, {}},
  };
  for (const Case& c : cases) {
    const IntlKludges k = readIntlKludges(c.text);
    EXPECT_EQ(k.intlComplete, c.complete) << c.text;
    EXPECT_EQ(k.origin, c.origin) << c.text;
    EXPECT_EQ(k.destination, c.destination) << c.text;
  }
}

// An empty message is killed only when kMailKillEmptyNetmail is set and none of the local,
// in-transit, receipt or audit attributes is present.
TEST_F(NetmailPassTest, KillsEmptyNetmailOnlyWhenNothingKeepsIt) {
  struct Case {
    const char* name;
    bool option;
    uint16_t attribute;
    std::string text;
    bool killed;
  } cases[] = {
      {"empty", true, 0, "", true},
      {"kludges and blank lines", true, kAttrPrivate, "\x01MSGID: 2:250/10 1\r\x01PID: X\r\r\n\r",
       true},
      {"option off", false, 0, "", false},
      {"local", true, kAttrLocal, "", false},
      {"in transit", true, kAttrInTransit, "", false},
      {"receipt requested", true, kAttrReturnReceiptRequest, "", false},
      {"is a receipt", true, kAttrIsReturnReceipt, "", false},
      {"audit requested", true, kAttrAuditRequest, "", false},
      {"text", true, 0, "\x01MSGID: 2:250/10 1\rHi\r", false},
      // n counts the zero byte too: 254 characters and the zero fill the 255 read.
      {"255 bytes read", true, 0, "\x01" + std::string(252, 'K') + "\r", false},
      {"254 bytes read", true, 0, "\x01" + std::string(251, 'K') + "\r", true},
  };
  // Each case uses a fresh message number and removes its file afterwards, so every pass sees
  // exactly one message.
  uint32_t number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The options are assigned, not OR'd, so each case sets the kill option and nothing else.
    config().mailOptions = c.option ? kMailKillEmptyNetmail : 0;
    MsgSpec m;
    m.attribute = c.attribute;
    m.text = c.text;
    const std::string path = msg(number, m);
    const std::string out = pass();
    EXPECT_EQ(!fs::exists(path), c.killed);
    const std::string line = "Killing empty netmail message #" + std::to_string(number);
    // The log line must appear exactly when the file is gone, never for a kept message.
    EXPECT_EQ(out.find(line) != std::string::npos, c.killed) << out;
    fs::remove(path);
    ++number;
  }
}

// The sent directory already holds 7.MSG, so moved messages get 8 and 9, the next free numbers.
// The empty received directory starts at 1.
TEST_F(NetmailPassTest, MovesSentAndReceived) {
  const std::string sent = makeDirectory("sent");
  const std::string rcvd = makeDirectory("rcvd");
  setFieldText(config().sentPath, sent);
  setFieldText(config().rcvdPath, rcvd);
  test::writeFile(sent + "7.MSG", "x");
  MsgSpec m;
  m.attribute = kAttrSent;
  const std::string a = msg(1, m);
  m.attribute = kAttrReceived;
  const std::string b = msg(2, m);
  m.attribute = kAttrSent | kAttrReceived;  // sent wins
  const std::string c = msg(3, m);
  const std::string out = pass();
  EXPECT_EQ(names(netDir), std::set<std::string>{});
  EXPECT_EQ(names(sent), (std::set<std::string>{"7.MSG", "8.MSG", "9.MSG"}));
  EXPECT_EQ(names(rcvd), std::set<std::string>{"1.MSG"});
  // Message 1 is moved first and takes 8.MSG, so moves go in message-number order.
  EXPECT_THAT(out, HasSubstr("Moving " + a + " to " + sent + "8.MSG"));
  EXPECT_TRUE(run().stats.netmailDirectoryChanged);
}

// The received path names a directory that does not exist, so the move fails, the message stays
// where it is, and the changed flag stays false.
TEST_F(NetmailPassTest, AMoveThatFailsIsLoggedAndTheMessageStays) {
  setFieldText(config().rcvdPath, sys.path() + "missing/");
  MsgSpec m;
  m.attribute = kAttrReceived;
  const std::string path = msg(1, m);
  const std::string out = pass();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_THAT(out, HasSubstr("Cannot move " + path + " to " + sys.path() + "missing/: "));
  EXPECT_FALSE(run().stats.netmailDirectoryChanged);
}

// No sent or received path is configured here, so nothing is moved. The sent ARCmail attach still
// reaches the bundle check, and the changed flag stays false.
TEST_F(NetmailPassTest, SentWithoutSentPathStaysAndGoesOnToTheArcmailTest) {
  const std::string bundle = outDir + "0001ffff.mo1";
  test::writeFile(bundle, std::string(3000, 'z'));
  MsgSpec m = arcmail(bundle);
  m.attribute |= kAttrSent;
  const std::string path = msg(1, m);
  MsgSpec received;
  received.attribute = kAttrReceived;
  received.to = "AreaFix";
  const std::string kept = msg(2, received);  // no received directory: stays
  pass();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::exists(kept));
  // find returns a non-negative index when the name is present; the table holds the name in upper
  // case even though the file on disk is lower case.
  EXPECT_GE(bundles().find("0001FFFF.MO1"), 0);
  EXPECT_FALSE(run().stats.netmailDirectoryChanged);
}

// A message is killed only when kMailKillBadArcmail is set, the sender is exactly "ARCmail" (the
// match is case-sensitive), the attached file is missing, and there is no text beyond kludges.
TEST_F(NetmailPassTest, KillsArcmailWhoseBundleIsGone) {
  const std::string present = outDir + "0001ffff.tu1";
  test::writeFile(present, "bundle");
  struct Case {
    const char* name;
    bool option;
    std::string sender;
    std::string subject;
    std::string extraText;
    bool killed;
  } cases[] = {
      {"gone", true, "ARCmail", outDir + "0001ffff.we0", "", true},
      {"option off", false, "ARCmail", outDir + "0001ffff.we0", "", false},
      {"sender in other case", true, "ARCMAIL", outDir + "0001ffff.we0", "", false},
      {"bundle there", true, "ARCmail", present, "", false},
      {"text", true, "ARCmail", outDir + "0001ffff.we0", "Hi\r", false},
  };
  uint32_t number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config().mailOptions = c.option ? kMailKillBadArcmail : 0;
    MsgSpec m = arcmail(c.subject);
    m.from = c.sender;
    m.text += c.extraText;
    const std::string path = msg(number, m);
    const std::string out = pass();
    EXPECT_EQ(!fs::exists(path), c.killed);
    EXPECT_EQ(out.find("Attached file not found, killing ARCmail message #" +
                       std::to_string(number)) != std::string::npos,
              c.killed)
        << out;
    fs::remove(path);
    ++number;
  }
}

// Each case writes one bundle and its attach, and checks whether the pass enters the bundle in the
// table as one that may still take packets.
TEST_F(NetmailPassTest, NotesAttachedBundlesAndWaitingBytes) {
  const int today = kToday;
  const std::string day(bundleDay(today));
  const std::string other(bundleDay((today + 1) % 7));
  const std::string elsewhere = makeDirectory("elsewhere");
  struct Case {
    const char* name;
    std::string file;  // in the outbound unless it has a '/'
    uint64_t size;
    uint16_t mailOptions;
    uint16_t maxBundleSize;
    uint16_t mailer;
    bool inTable;
  } cases[] = {
      {"plain", "0001ffff." + other + "1", 100, 0, 0, kMailerBinkley, true},
      {"daily, today", "0001ffff." + day + "1", 100, kMailDailyBundles, 0, kMailerBinkley, true},
      {"daily, other day", "0001ffff." + other + "1", 100, kMailDailyBundles, 0, kMailerBinkley,
       false},
      {"letter", "0001ffff." + day + "a", 100, 0, 0, kMailerBinkley, false},
      {"letter, extended names", "0001ffff." + day + "a", 100, kMailExtBundleNames, 0,
       kMailerBinkley, true},
      {"full", "0001ffff." + day + "1", 2048, 0, 2, kMailerBinkley, false},
      {"below the size", "0001ffff." + day + "1", 2047, 0, 2, kMailerBinkley, true},
      {"full, last sequence", "0001ffff." + day + "9", 2048, 0, 2, kMailerBinkley, true},
      {"full, last extended", "0001ffff." + day + "z", 2048, kMailExtBundleNames, 2, kMailerBinkley,
       true},
      {"full, D'Bridge", "0001ffff." + day + "1", 2048, 0, 2, kMailerDBridge, true},
      {"no weekday", "0001ffff.xx1", 100, 0, 0, kMailerBinkley, false},
      {"short name", "001ffff." + day + "1", 100, 0, 0, kMailerBinkley, false},
      {"other directory", elsewhere + "0001ffff." + day + "1", 100, 0, 0, kMailerBinkley, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config().mailOptions = c.mailOptions;
    config().maxBundleSize = c.maxBundleSize;
    config().mailer = c.mailer;
    // A name containing '/' is taken as a full path; any other name is placed in the outbound
    // directory.
    const std::string path = c.file.find('/') == std::string::npos ? outDir + c.file : c.file;
    test::writeFile(path, std::string(c.size, 'b'));
    const std::string attach = msg(1, arcmail(path));
    pass();
    const BundleTable& table = bundles();
    ASSERT_EQ(table.entries.size(), c.inTable ? 1u : 0u);
    if (c.inTable) {
      EXPECT_EQ(std::string(table.entries[0].name), std::string(fs::path(path).filename()));
      EXPECT_EQ(table.entries[0].own, kOwn);
      EXPECT_EQ(table.entries[0].destination, kLink);
    }
    // The bytes count whether or not the bundle may take more packets.
    EXPECT_EQ(session().waitingBytes, (std::vector<uint32_t>{static_cast<uint32_t>(c.size), 0}));
    // The attach itself is left in place; the pass only records its bundle and byte count.
    EXPECT_TRUE(fs::exists(attach));
    fs::remove(path);
    fs::remove(attach);
  }
}

// Here the sender check is not case-sensitive ("arcmail" still counts), unlike the kill check
// above. The waiting bytes go to the first slot for kLink and to the second for the point
// 2:250/3.5, as the cases show.
TEST_F(NetmailPassTest, ArcmailAttachesThatDoNotCount) {
  const std::string bundle = outDir + "0001ffff.mo1";
  test::writeFile(bundle, std::string(500, 'b'));
  struct Case {
    const char* name;
    MsgSpec spec;
    std::vector<uint32_t> waiting;
  };
  MsgSpec point = arcmail(bundle, {2, 250, 3, 5});
  MsgSpec noIntl = arcmail(bundle);
  noIntl.text =
      "\x01"
      "FLAGS TFS\r";
  MsgSpec otherNet = arcmail(bundle);
  otherNet.destNet = 251;
  MsgSpec noAttach = arcmail(bundle);
  // This is an attribute other than the one arcmail() writes, and the case expects no bytes to be
  // counted.
  noAttach.attribute = 0x0181;
  MsgSpec lowerCase = arcmail(bundle);
  lowerCase.from = "arcmail";
  MsgSpec missing = arcmail(outDir + "0001ffff.mo2");
  Case cases[] = {
      {"to a point", point, {0, 500}},
      {"sender in other case", lowerCase, {500, 0}},
      {"without INTL", noIntl, {0, 0}},
      {"INTL net differs from the header", otherNet, {0, 0}},
      {"no file attached", noAttach, {0, 0}},
      {"bundle missing: 0 bytes", missing, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string attach = msg(1, c.spec);
    pass();
    EXPECT_EQ(session().waitingBytes, c.waiting);
    fs::remove(attach);
  }
}

// Counts the requests it is given and answers with outcome.
struct FakeRobot final : AreaMgrRequestHandler {
  explicit FakeRobot(AreaMgrOutcome o) : outcome(o) {}
  // Records each message number and receiver name, then returns the fixed outcome, so the pass's
  // handling of each outcome can be checked without the real robot.
  AreaMgrOutcome handleRequest(MailSession&, uint32_t number, MessageRecord& message) override {
    seen.push_back(number);
    receivers.emplace_back(fieldText(message.toUserName));
    return outcome;
  }
  AreaMgrOutcome outcome;
  std::vector<uint32_t> seen;
  std::vector<std::string> receivers;
};

// The leading spaces in "  AreaFix" still reach the robot. Message 3 carries the received bit and
// is moved by the pass itself, message 4 is addressed to node 9 in both the header and INTL, and
// message 5 goes to a person, so the robot sees only 1 and 2.
TEST_F(NetmailPassTest, AreaMgrRequestsGoToTheRobot) {
  const std::string rcvd = makeDirectory("rcvd");
  setFieldText(config().rcvdPath, rcvd);
  MsgSpec request;
  request.to = "  AreaFix";
  request.text = "\x01INTL 2:250/1 2:250/2\r+NORVA.TEST\r";
  request.origNode = 2;
  MsgSpec note = request;
  note.to = "AreaMgr";
  note.text += "%note keep this\r";
  MsgSpec received = request;
  received.attribute = kAttrReceived;
  MsgSpec elsewhere = request;
  elsewhere.destNode = 9;
  elsewhere.text = "\x01INTL 2:250/9 2:250/2\r+X\r";
  MsgSpec person = request;
  person.to = "Sysop Name";

  struct Case {
    const char* name;
    AreaMgrOutcome outcome;
    uint16_t mgrOptions;
    bool skip;
    std::vector<uint32_t> seen;
    std::set<std::string> left;  // in the netmail directory
    uint32_t keptRequests;       // moved to the received directory, received bit set
  } cases[] = {
      {"not handled",
       AreaMgrOutcome::NotHandled,
       0,
       false,
       {1, 2},
       {"1.MSG", "2.MSG", "4.MSG", "5.MSG"},
       0},
      {"handled: deleted, the one with %NOTE kept",
       AreaMgrOutcome::Handled,
       0,
       false,
       {1, 2},
       {"4.MSG", "5.MSG"},
       1},
      {"handled, Keep requests",
       AreaMgrOutcome::Handled,
       kMgrKeepRequests,
       false,
       {1, 2},
       {"4.MSG", "5.MSG"},
       2},
      {"/A", AreaMgrOutcome::Handled, 0, true, {}, {"1.MSG", "2.MSG", "4.MSG", "5.MSG"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The received directory is emptied and rcvdHighest is reset, so each case's move numbering
    // starts from the same state and is not carried over from the previous case.
    fs::remove_all(rcvd);
    fs::create_directories(rcvd);
    run().storedMessages.rcvdHighest = -1;
    for (const std::string& name : names(netDir)) fs::remove(netDir + name);
    msg(1, request);
    msg(2, note);
    msg(3, received);  // moved to the received directory by the pass itself: 1.MSG
    msg(4, elsewhere);
    msg(5, person);
    config().mgrOptions = c.mgrOptions;
    FakeRobot robot(c.outcome);
    setAreaMgrRequestHandler(&robot);
    pass(c.skip);
    EXPECT_EQ(robot.seen, c.seen);
    EXPECT_EQ(names(netDir), c.left);
    std::set<std::string> expectedRcvd;
    // 1.MSG is the moved received message, and kept requests follow it from 2. For example, "Keep
    // requests" keeps two, which gives {1.MSG, 2.MSG, 3.MSG}.
    for (uint32_t n = 1; n <= c.keptRequests + 1; ++n)
      expectedRcvd.insert(std::to_string(n) + ".MSG");
    EXPECT_EQ(names(rcvd), expectedRcvd);
    // Starts at 2 to skip the moved message. The little-endian word at byte 186 of the 190-byte
    // header must equal kAttrReceived.
    for (uint32_t n = 2; n <= c.keptRequests + 1; ++n) {
      const std::vector<uint8_t> bytes = test::readBytes(rcvd + std::to_string(n) + ".MSG");
      ASSERT_GE(bytes.size(), 190u);
      EXPECT_EQ(loadLe16(bytes.data() + 186), kAttrReceived);
    }
  }
  // The robot itself: the sender is no node of the node file, so the
  // request is answered with an error report in its place.
  setAreaMgrRequestHandler(nullptr);
  for (const std::string& name : names(netDir)) fs::remove(netDir + name);
  msg(1, request);
  pass();
  // The request 1.MSG is gone, and the error report is written under the next free number, 2.MSG.
  ASSERT_EQ(names(netDir), std::set<std::string>{"2.MSG"});
  const std::vector<uint8_t> answer = test::readBytes(netDir + "2.MSG");
  ASSERT_GE(answer.size(), 190u);
  // Compares the zero-terminated string stored at byte 72 of the written header.
  EXPECT_STREQ(reinterpret_cast<const char*>(answer.data() + 72), "AreaMgr error report");
}

// A request longer than a stored message can be is never read: it is set
// aside once, with the file and the reason in the log, under a name no
// later pass reads and without replacing a file set aside before. One to
// another system's robot waits for the pack.
TEST_F(NetmailPassTest, ARequestTooLongForAMessageIsSetAsideOnce) {
  MsgSpec request;
  request.to = "AreaFix";
  request.origNode = 2;
  // kStoredFileMax bytes of body alone, plus the INTL line, make the text longer than a stored
  // message can hold.
  request.text = "\x01INTL 2:250/1 2:250/2\r" + std::string(kStoredFileMax, 'x') + "\r";
  MsgSpec elsewhere = request;
  elsewhere.destNode = 9;
  elsewhere.text = "\x01INTL 2:250/9 2:250/1\r" + std::string(kStoredFileMax, 'x') + "\r";
  MsgSpec fits = request;
  fits.text = "\x01INTL 2:250/1 2:250/2\r+NORVA.TEST\r";
  msg(1, request);
  msg(2, elsewhere);
  msg(3, fits);
  msg(4, request);
  // This existing file makes the pass choose 4.MSG.1.bad rather than replace it.
  test::writeFile(netDir + "4.MSG.bad", "set aside by an earlier run");
  FakeRobot robot(AreaMgrOutcome::NotHandled);
  setAreaMgrRequestHandler(&robot);
  // 4.MSG is written from the same spec as 1.MSG, so one size serves both expected log lines.
  const unsigned long long size = fs::file_size(netDir + "1.MSG");
  const std::string out = pass();
  EXPECT_THAT(out, HasSubstr(format(kRequestSetAsideTooLongFormat, (netDir + "1.MSG").c_str(),
                                    (netDir + "1.MSG.bad").c_str(), size)));
  EXPECT_THAT(out, HasSubstr(format(kRequestSetAsideTooLongFormat, (netDir + "4.MSG").c_str(),
                                    (netDir + "4.MSG.1.bad").c_str(), size)));
  // 2.MSG is for node 9, so it stays untouched for the pack and never reaches the robot.
  EXPECT_EQ(robot.seen, std::vector<uint32_t>{3});
  EXPECT_EQ(names(netDir),
            (std::set<std::string>{"1.MSG.bad", "2.MSG", "3.MSG", "4.MSG.bad", "4.MSG.1.bad"}));
  EXPECT_EQ(test::readFile(netDir + "4.MSG.bad"), "set aside by an earlier run");
  // The next pass says nothing more about them.
  robot.seen.clear();
  // The .bad names are no netmail file names (compare 12.MSG.bak above), so the second pass
  // neither logs nor reads them.
  EXPECT_THAT(pass(), Not(HasSubstr("set aside")));
  EXPECT_EQ(robot.seen, std::vector<uint32_t>{3});
}

// A handled request that cannot be deleted is made read-only, which every
// pass skips, so that it is never answered a second time; the run ends
// with errorlevel 1.
TEST_F(NetmailPassTest, AHandledRequestThatCannotBeDeletedIsMadeReadOnly) {
  MsgSpec request;
  request.to = "AreaFix";
  request.origNode = 2;
  request.text = "\x01INTL 2:250/1 2:250/2\r+NORVA.TEST\r";
  msg(1, request);
  FakeRobot robot(AreaMgrOutcome::Handled);
  setAreaMgrRequestHandler(&robot);
  std::string out;
  {
    // Only while this scope lasts, removing the path 1.MSG fails with the error text checked
    // below.
    platform::faults::FaultPlan plan;
    plan.removeFailPath = "1.MSG";
    platform::faults::ScopedFaults faults(plan);
    out = pass();
  }
  EXPECT_THAT(out, HasSubstr(format(kRequestSetAsideFormat, (netDir + "1.MSG").c_str(),
                                    "Permission denied")));
  // The failed commit is what yields errorlevel 1; fatalError stays 0 because the run carries on.
  EXPECT_TRUE(session().commit.failed());
  EXPECT_EQ(run().fatalError, 0);
  EXPECT_EQ(fs::status(netDir + "1.MSG").permissions() & fs::perms::owner_write, fs::perms::none);
  // The second pass skips the read-only file, so the robot still saw the request only once.
  pass();
  EXPECT_EQ(robot.seen, std::vector<uint32_t>{1});
}

// .FMG files left in the netmail and personal mail directories are deleted, while the .MSG files
// beside them stay.
TEST_F(NetmailPassTest, DeletesTemporaryFilesOfAnAbortedRun) {
  const std::string pmail = makeDirectory("pmail");
  setFieldText(config().pmailPath, pmail);
  test::writeFile(netDir + "5.FMG", "x");
  test::writeFile(pmail + "3.FMG", "x");
  test::writeFile(pmail + "3.MSG", "x");
  msg(5, MsgSpec{});
  pass();
  EXPECT_EQ(names(netDir), std::set<std::string>{"5.MSG"});
  EXPECT_EQ(names(pmail), std::set<std::string>{"3.MSG"});
}

// Files whose header is shorter than 190 bytes are logged and left in place even with the kill
// option on; all four files must remain afterwards.
TEST_F(NetmailPassTest, DamagedFilesArePassedOverWithALogLine) {
  config().mailOptions = kMailKillEmptyNetmail;
  test::writeFile(netDir + "1.MSG", std::string(100, 'x'));
  test::writeFile(netDir + "2.MSG", "");
  MsgSpec unterminated;
  unterminated.text = "\x01MSGID: 2:250/10 1\r";
  unterminated.terminated = false;
  msg(3, unterminated);  // no more than kludges so far, but cut short: never killed
  msg(4, MsgSpec{});
  const std::string out = pass();
  EXPECT_THAT(out, HasSubstr("Netmail file " + netDir +
                             "1.MSG: the header is 100 bytes, expected 190: passed over"));
  EXPECT_THAT(out, HasSubstr("Netmail file " + netDir +
                             "2.MSG: the header is 0 bytes, expected 190: passed over"));
  EXPECT_EQ(names(netDir), (std::set<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG"}));
}

class OutboundCleanTest : public NetmailPassTest {
 protected:
  // Writes size bytes under dir and returns the full path for later checks.
  std::string bundle(const std::string& dir, const std::string& name, size_t size) {
    test::writeFile(dir + name, std::string(size, 'b'));
    return dir + name;
  }
};

// Earlier-day empty bundles are deleted; bundles holding mail, today's bundles, read-only files
// and names that are no bundle name are kept. With D'Bridge, an unattached earlier-day bundle is
// deleted even if it holds mail, an attached one is kept unless empty, and today's unattached
// bundle is cut to 0 bytes.
TEST_F(OutboundCleanTest, StaleBundles) {
  const int today = 3;  // Wednesday
  struct Case {
    const char* name;
    uint16_t mailer;
    std::string file;
    size_t size;
    bool attached;
    bool readOnly;
    bool remains;
    size_t sizeAfter;
  } cases[] = {
      {"earlier day, empty", kMailerBinkley, "0001ffff.tu0", 0, false, false, false, 0},
      {"earlier day, mail", kMailerBinkley, "0001ffff.tu0", 9, false, false, true, 9},
      {"today, empty", kMailerBinkley, "0001ffff.we0", 0, false, false, true, 0},
      {"read-only", kMailerBinkley, "0001ffff.tu0", 0, false, true, true, 0},
      {"upper case", kMailerFrontDoor, "0001FFFF.MO5", 0, false, false, false, 0},
      {"no bundle", kMailerBinkley, "0001ffff.tux0", 0, false, false, true, 0},
      {"D'Bridge, earlier day, unattached", kMailerDBridge, "0001ffff.tu0", 9, false, false, false,
       0},
      {"D'Bridge, earlier day, attached", kMailerDBridge, "0001ffff.tu0", 9, true, false, true, 9},
      {"D'Bridge, earlier day, attached, empty", kMailerDBridge, "0001ffff.tu0", 0, true, false,
       false, 0},
      {"D'Bridge, today, unattached", kMailerDBridge, "0001ffff.we0", 9, false, false, true, 0},
      {"D'Bridge, today, attached", kMailerDBridge, "0001ffff.we0", 9, true, false, true, 9},
      // A hidden file is no bundle of the suite (a mailer's or an editor's
      // work file): it stays as it is, and nothing is said about it.
      {"hidden, earlier day, empty", kMailerBinkley, ".0001ffff.tu0", 0, false, false, true, 0},
      {"hidden, D'Bridge, earlier day", kMailerDBridge, ".0001ffff.tu0", 9, false, false, true, 9},
      {"hidden, D'Bridge, today", kMailerDBridge, ".0001ffff.we0", 9, false, false, true, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config().mailer = c.mailer;
    bundles().clear();
    if (c.attached) {
      // The table holds upper-case names while most files are lower case, so this matching ignores
      // case.
      ASSERT_TRUE(bundles().add("0001FFFF.TU0", kOwn, kLink));
      ASSERT_TRUE(bundles().add("0001FFFF.WE0", kOwn, kLink));
    }
    const std::string path = bundle(outDir, c.file, c.size);
    if (c.readOnly) fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
    cleanOutboundBundles(bundles(), outDir, today);
    // No case, the read-only one included, may log a failure.
    EXPECT_THAT(console.take(), Not(HasSubstr("Cannot")));
    EXPECT_EQ(fs::exists(path), c.remains);
    if (c.remains) {
      EXPECT_EQ(fs::file_size(path), c.sizeAfter);
    }
    // Write permission is restored first so that the read-only case's file can be removed.
    if (fs::exists(path)) {
      fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
      fs::remove(path);
    }
  }
}

TEST_F(OutboundCleanTest, DBridgeKeepsTheBundlesThatNetmailAttaches) {
  // With daily bundles, or a bundle at its size limit, the attached bundle
  // of an earlier day takes no more packets and is not in the bundle
  // table; it still waits to be sent.
  struct Case {
    const char* name;
    uint16_t mailOptions;
    uint16_t maxBundleSize;
  } cases[] = {
      {"plain", 0, 0},
      {"daily bundles", kMailDailyBundles, 0},
      {"full", 0, 1},
  };
  config().mailer = kMailerDBridge;
  const std::string other(bundleDay((kToday + 1) % 7));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config().mailOptions = c.mailOptions;
    config().maxBundleSize = c.maxBundleSize;
    // Only 0001ffff's bundle is attached below. 0001fffe's is an orphan from another day, and
    // 0001fffd's is today's unattached bundle, which is cut to 0 bytes.
    const std::string attached = bundle(outDir, "0001FFFF." + other + "1", 2048);
    const std::string orphan = bundle(outDir, "0001fffe." + other + "1", 9);
    const std::string todays =
        bundle(outDir, "0001fffd." + std::string(bundleDay(kToday)) + "1", 9);
    const std::string attach = msg(1, arcmail(outDir + "0001ffff." + other + "1"));
    pass();
    EXPECT_EQ(fs::file_size(attached), 2048u);
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_EQ(fs::file_size(todays), 0u);
    // The orphan is no longer in the list because the pass already deleted it.
    for (const std::string& path : {attached, todays, attach}) fs::remove(path);
  }
}

// With FrontDoor, only the outbound itself is cleaned. With Binkley, the zone directory
// outbound.001 beside it and the .pnt point directories inside either are cleaned as well, and a
// point directory is removed once it is empty. The stale name uses a day other than today, with no
// mail.
TEST_F(OutboundCleanTest, BinkleyZoneAndPointDirectories) {
  const int today = kToday;
  const std::string stale = "0001ffff." + std::string(bundleDay((today + 1) % 7)) + "0";
  const std::string zone = sys.path() + "outbound.001/";
  const std::string points = outDir + "00fa0002.pnt/";
  const std::string busyPoints = zone + "00fa0003.pnt/";
  const std::string other = sys.path() + "outbox/";
  for (const std::string& d : {zone, points, busyPoints, other}) fs::create_directories(d);
  for (const std::string& d : {outDir, zone, points, busyPoints, other}) bundle(d, stale, 0);
  // This .flo file keeps busyPoints from being emptied, so that directory survives the Binkley
  // pass.
  bundle(busyPoints, "00000001.flo", 5);

  config().mailer = kMailerFrontDoor;
  pass();
  EXPECT_FALSE(fs::exists(outDir + stale));
  EXPECT_TRUE(fs::exists(zone + stale));
  EXPECT_TRUE(fs::exists(points + stale));

  // outbox is not rewritten because its stale file was never deleted by the first pass.
  for (const std::string& d : {outDir, zone, points, busyPoints}) bundle(d, stale, 0);
  config().mailer = kMailerBinkley;
  pass();
  EXPECT_FALSE(fs::exists(outDir + stale));
  EXPECT_FALSE(fs::exists(zone + stale));
  EXPECT_FALSE(fs::exists(points));  // emptied, then removed
  EXPECT_FALSE(fs::exists(busyPoints + stale));
  EXPECT_TRUE(fs::exists(busyPoints + "00000001.flo"));
  EXPECT_TRUE(fs::exists(other + stale));  // not a zone directory of the outbound
}

}  // namespace
}  // namespace norva
