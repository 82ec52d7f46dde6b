// The inbound packet reader: destination and password checks with the
// renames, and messages read into the MessageRecord from whole, truncated
// and damaged packets.
#include "mailproc/packet/packet_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "mailproc/tables/mail_tables.h"
#include "mailproc/tables/node_table.h"
#include "tests/support/packets.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using test::MessageSpec;
using test::PacketSpec;
using test::TestPacketType;
using ::testing::HasSubstr;
using ::testing::Not;

// A run of node 2:250/1 (AKA 1: 2:280/2) with its log in a temporary
// directory, an empty node table and the console captured.
class PacketReaderTest : public ::testing::Test {
 protected:
  // Also called again by the password test for each case, so it rebuilds everything it needs: the
  // reader over the freshly cleared node table with a default node, a new message, and an emptied
  // console capture so later checks only see the test's own output.
  void SetUp() override {
    norva::Run& r = run();
    r.config.akaList[0].address = {2, 250, 1, 0};
    r.config.akaList[1].address = {2, 280, 2, 0};
    r.config.mailOptions = kMailCheckPktDest;
    r.config.logStyle = kLogStyleBinkley;
    r.config.logInfo = 0x8000;  // log every category
    setFieldText(r.config.logName, dir.path() + "norva.log");
    consoleInit();
    openLog("TOSS", 0);
    runScope.session().tables.nodes.clear();
    runScope.session().tables.defaultNode = newNodeRecord(0);
    reader = std::make_unique<PacketReader>(runScope.session().tables);
    message = std::make_unique<MessageRecord>();
    capture.take();
  }

  // The default name is the one the rename checks look for: refused packets keep "0000ABCD." and
  // change only the extension.
  std::string write(const std::string& bytes, const std::string& name = "0000ABCD.PKT") {
    const std::string path = dir.path() + name;
    test::writeFile(path, bytes);
    return path;
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(dir.path() + name); }

  std::string logText() const { return test::readFile(dir.path() + "norva.log"); }

  // Reads every message of an open packet.
  std::vector<MessageRecord> readAll() {
    std::vector<MessageRecord> all;
    // read returns 0 for each message and something else at the end; more than 1000 messages stops
    // the loop even if the end is never reported.
    while (reader->read(*message) == 0) {
      all.push_back(*message);
      if (all.size() > 1000) break;
    }
    return all;
  }

  // Appends a node with the given packet password and extra option bits and returns the stored
  // copy, so a test can check fields the reader updates there.
  NodeRecord& addNode(const NodeAddress& address, const char* packetPwd, uint16_t options = 0) {
    NodeRecord node = test::makeNode(address);
    setFieldText(node.packetPwd, packetPwd);
    node.options |= options;
    runScope.session().tables.nodes.push_back(node);
    return runScope.session().tables.nodes.back();
  }

  test::RunScope runScope;
  test::StdoutCapture capture;
  test::TempDir dir;
  std::unique_ptr<PacketReader> reader;
  std::unique_ptr<MessageRecord> message;
};

// Subject, MSGID and first text line carry n, so each read message can be matched to the one sent.
MessageSpec echomail(int n) {
  MessageSpec m = test::kPacketMessage;
  m.subject = "Message " + std::to_string(n);
  test::EchoText t;
  t.area = "TEST.ECHO";
  t.kludges = {"MSGID: 2:250/30.1 0000000" + std::to_string(n), "TID: Test 1.0"};
  t.lines = {"Line one of message " + std::to_string(n), "", "Line three"};
  t.seenBy = {"250/1 10 20 30"};
  t.path = {"250/30 10"};
  m.text = test::echomailText(t);
  return m;
}

// The middle message is netmail with different addresses, attribute, cost, names, date and text,
// so a field carried over from the previous message would show.
std::vector<MessageSpec> threeMessages() {
  std::vector<MessageSpec> all = {echomail(1), echomail(2), echomail(3)};
  all[1].origin = {0, 280, 1, 0};
  all[1].destination = {0, 280, 2, 0};
  all[1].attribute = kAttrPrivate | kAttrCrash;
  all[1].cost = 7;
  all[1].to = "Sysop Name";
  all[1].from = "Someone Else";
  all[1].dateText = "Tue 12 Mar 24 17:45";
  all[1].text = "Hello,\rthis is netmail.\r";
  return all;
}

TEST_F(PacketReaderTest, ReadsEveryFieldOfEveryMessage) {
  const std::vector<MessageSpec> sent = threeMessages();
  ASSERT_EQ(reader->open(write(test::buildPacket(PacketSpec{}, sent)), false), kPacketOpened);
  // Left over from an earlier message: cleared by every read.
  message->seenByLines[0] = 'x';
  message->pathLines[0] = 'x';
  message->tinySeenByLines[0] = 'x';
  // Also left over: a read must give zone 0, as the check below expects.
  message->origin.zone = 9;

  for (const MessageSpec& m : sent) {
    ASSERT_EQ(reader->read(*message), 0) << m.subject;
    // Only net and node come from the packed message head, so zone and point are expected as 0.
    EXPECT_EQ(message->origin, (NodeAddress{0, m.origin.net, m.origin.node, 0}));
    EXPECT_EQ(message->destination, (NodeAddress{0, m.destination.net, m.destination.node, 0}));
    EXPECT_EQ(message->attribute, m.attribute);
    EXPECT_EQ(message->cost, m.cost);
    EXPECT_EQ(fieldText(message->dateText), m.dateText);
    EXPECT_EQ(fieldText(message->toUserName), m.to);
    EXPECT_EQ(fieldText(message->fromUserName), m.from);
    EXPECT_EQ(fieldText(message->subject), m.subject);
    EXPECT_EQ(std::string(message->text), m.text);
    EXPECT_EQ(message->seenByLines[0], '\0');
    EXPECT_EQ(message->pathLines[0], '\0');
    EXPECT_EQ(message->tinySeenByLines[0], '\0');
  }
  // The message now holds the third one, whose date is kPacketMessage's, not the netmail's "12
  // Mar".
  EXPECT_EQ(message->year, 2024);
  EXPECT_EQ(message->month, 1);
  EXPECT_EQ(message->hour, 12);
  // The end is reported again on a second read, and readFailed stays false after a clean end.
  EXPECT_EQ(reader->read(*message), -1);
  EXPECT_EQ(reader->read(*message), -1);
  EXPECT_FALSE(reader->readFailed());
  EXPECT_THAT(capture.take(), Not(HasSubstr("garbage")));
}

TEST_F(PacketReaderTest, MessagesAcrossBufferRefillsAreWhole) {
  // Sizes that vary so that the buffer's refills fall at every place of a
  // message: in the type word, the six words, the strings and the text.
  std::vector<MessageSpec> sent;
  size_t total = 0;
  // Enough messages to refill the buffer about sixteen times.
  for (int i = 0; total < 16 * kPacketBufferSize; ++i) {
    MessageSpec m = test::kPacketMessage;
    // Lengths taken modulo 36, 50 and 301 with different factors, so each message ends at a
    // different offset against the buffer.
    m.to = std::string(static_cast<size_t>(i % 36), 'T');
    m.from = std::string(static_cast<size_t>(i * 7 % 36), 'F');
    m.subject = "Message " + std::to_string(i) + std::string(static_cast<size_t>(i % 50), 's');
    m.origin.node = static_cast<uint16_t>(i);
    m.text = std::string(static_cast<size_t>(i * 37 % 301), static_cast<char>('a' + i % 26));
    total += test::packedMessage(m).size();
    sent.push_back(m);
  }
  ASSERT_EQ(reader->open(write(test::buildPacket(PacketSpec{}, sent)), false), kPacketOpened);
  for (const MessageSpec& m : sent) {
    ASSERT_EQ(reader->read(*message), 0) << m.subject;
    ASSERT_EQ(fieldText(message->subject), m.subject);
    ASSERT_EQ(fieldText(message->toUserName), m.to);
    ASSERT_EQ(fieldText(message->fromUserName), m.from);
    ASSERT_EQ(message->origin.node, m.origin.node);
    ASSERT_EQ(std::string(message->text), m.text);
  }
  EXPECT_EQ(reader->read(*message), -1);
  EXPECT_THAT(capture.take(), Not(HasSubstr("garbage")));
}

TEST_F(PacketReaderTest, OpenChecksDestinationAndPassword) {
  struct Case {
    const char* name;
    NodeAddress destination;
    bool checkDest;
    bool local;
    const char* nodePwd;  // nullptr: node not in the table
    uint16_t nodeOptions;
    const char* packetPwd;
    int result;
    const char* renamedTo;  // extension, or ""
    int aka;
    int passwordState;
    const char* logged;  // a line expected in the log, or ""
  };
  // clang-format off
  const Case cases[] = {
      {"main AKA", {2, 250, 1, 0}, true, false, nullptr, 0, "", kPacketOpened, "", 0, 0, ""},
      {"second AKA", {2, 280, 2, 0}, true, false, nullptr, 0, "", kPacketOpened, "", 1, 0, ""},
      {"other node, check on", {2, 280, 99, 0}, true, false, nullptr, 0, "",
       kPacketNotForUs, "DST", 0, 0, ""},
      {"other node, check off", {2, 280, 99, 0}, false, false, nullptr, 0, "",
       kPacketOpened, "", 0, 0, ""},
      {"other node, local packet", {2, 280, 99, 0}, true, true, nullptr, 0, "",
       kPacketOpened, "", 0, 0, ""},
      {"password in lower case", {2, 250, 1, 0}, true, false, "SECRET", 0, "secret",
       kPacketOpened, "", 0, 2, ""},
      {"eight characters, no NUL", {2, 250, 1, 0}, true, false, "ABCDEFGH", 0, "abcdefgh",
       kPacketOpened, "", 0, 2, ""},
      {"node password in lower case never matches", {2, 250, 1, 0}, true, false, "secret", 0,
       "secret", kPacketBadPassword, "SEC", 0, 1,
       "Received password \"********\" from node 2:250/10, expected \"********\""},
      {"wrong password", {2, 250, 1, 0}, true, false, "SECRET", 0, "WRONG",
       kPacketBadPassword, "SEC", 0, 1,
       "Received password \"********\" from node 2:250/10, expected \"********\""},
      {"no password sent", {2, 250, 1, 0}, true, false, "SECRET", 0, "",
       kPacketBadPassword, "SEC", 0, 0,
       "Received password \"\" from node 2:250/10, expected \"********\""},
      {"password ignored", {2, 250, 1, 0}, true, false, "SECRET", kNodeIgnorePwd, "WRONG",
       kPacketOpened, "", 0, 1, ""},
      {"local packet: no password check", {2, 250, 1, 0}, true, true, "SECRET", 0, "WRONG",
       kPacketOpened, "", 0, 1, ""},
      {"unexpected password", {2, 250, 1, 0}, true, false, "", 0, "HELLO",
       kPacketOpened, "", 0, 1, "Unexpected packet password \"********\" from node 2:250/10"},
      {"unknown node with a password", {2, 250, 1, 0}, true, false, nullptr, 0, "HELLO",
       kPacketOpened, "", 0, 1, "Unexpected packet password"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Removes the packet and any renamed copy from the previous case, since a leftover name would
    // make a rename take another name.
    SCOPED_TRACE(c.name);
    for (const char* ext : {"PKT", "DST", "SEC"}) {
      std::filesystem::remove(dir.path() + "0000ABCD." + ext);
    }
    // A fresh reader and an empty node table for each case; the mail options are set again after
    // it, as SetUp sets the destination check.
    SetUp();
    run().config.mailOptions = c.checkDest ? kMailCheckPktDest : 0;
    // 2:250/10 is the origin of the built packet, as the expected log lines show.
    if (c.nodePwd != nullptr) addNode({2, 250, 10, 0}, c.nodePwd, c.nodeOptions);
    PacketSpec spec;
    spec.destination = c.destination;
    spec.password = c.packetPwd;
    const std::string path = write(test::buildPacket(spec, {echomail(1)}));

    EXPECT_EQ(reader->open(path, c.local), c.result);
    // A refused packet is renamed away from .PKT and the reader is left closed; otherwise the file
    // stays where it was.
    if (*c.renamedTo != '\0') {
      EXPECT_FALSE(exists("0000ABCD.PKT"));
      EXPECT_TRUE(exists(std::string("0000ABCD.") + c.renamedTo));
      EXPECT_FALSE(reader->isOpen());
    } else {
      EXPECT_TRUE(exists("0000ABCD.PKT"));
    }
    if (c.result == kPacketOpened) {
      EXPECT_EQ(reader->info().aka, c.aka);
      EXPECT_EQ(reader->read(*message), 0);
    }
    // In the cases this is 0 whenever the packet carries no password, 2 when the packet's password
    // matched the node's after being upper-cased, and 1 otherwise.
    EXPECT_EQ(reader->info().passwordState, c.passwordState);
    if (*c.logged != '\0') {
      // Log lines are checked with the " NORVA  " text in front of the message.
      EXPECT_THAT(logText(), HasSubstr(std::string(" NORVA  ") + c.logged));
    }
    // The passwords never reach the log in clear.
    EXPECT_THAT(logText(), Not(HasSubstr("SECRET")));
    EXPECT_THAT(logText(), Not(HasSubstr("WRONG")));
    EXPECT_THAT(logText(), Not(HasSubstr("HELLO")));
  }
}

TEST_F(PacketReaderTest, TypeTwoPacketMatchesByNetAndNodeAndFindsTheNodeWithoutZone) {
  // Stored with zone 2; the packet below gives the origin without zone, and the node must still be
  // found by net and node.
  NodeRecord& node = addNode({2, 280, 1, 0}, "PW");
  PacketSpec spec;
  spec.type = TestPacketType::kType2;
  spec.productCode = 0;
  spec.origin = {0, 280, 1, 0};
  spec.destination = {0, 280, 2, 0};
  // Lower case, matched against the node's "PW".
  spec.password = "pw";
  // The node's last-received date is expected to become this run start time.
  run().log.startTime = 1700000000;
  ASSERT_EQ(reader->open(write(test::buildPacket(spec, {})), false), kPacketOpened);
  EXPECT_EQ(reader->info().variant, PacketVariant::kType2);
  // Type 2 matches the destination 280/2 by net and node to AKA 1, 2:280/2.
  EXPECT_EQ(reader->info().aka, 1);
  EXPECT_EQ(reader->info().origin, (NodeAddress{0, 280, 1, 0}));
  EXPECT_EQ(reader->info().destination, (NodeAddress{0, 280, 2, 0}));
  EXPECT_EQ(reader->info().passwordState, kPacketPasswordChecked);
  EXPECT_EQ(node.lastMsgRcvdDate, 1700000000u);
  // The packet holds no messages, so the first read already reports the end.
  EXPECT_EQ(reader->read(*message), -1);
}

TEST_F(PacketReaderTest, FakenetAddressesAreTurnedBack) {
  // This system is the point 2:250/1.5, known to its boss's type 2 links as
  // 31000/5.
  run().config.akaList[2] = {{2, 250, 1, 5}, 31000};
  PacketSpec spec;
  spec.type = TestPacketType::kType2;
  spec.destination = {0, 31000, 5, 0};
  ASSERT_EQ(reader->open(write(test::buildPacket(spec, {})), false), kPacketOpened);
  EXPECT_EQ(reader->info().aka, 2);
  // The fakenet address 31000/5 is reported as the point address of AKA 2.
  EXPECT_EQ(reader->info().destination, (NodeAddress{2, 250, 1, 5}));
}

TEST_F(PacketReaderTest, ShortHeaderIsRenamedToErrAndMissingFileFails) {
  // Lengths from empty to one byte short of a whole header all count as a damaged header.
  for (size_t length : {size_t{0}, size_t{1}, size_t{57}}) {
    SCOPED_TRACE(length);
    const std::string path = write(test::buildPacket(PacketSpec{}, {}).substr(0, length));
    EXPECT_EQ(reader->open(path, false), kPacketCannotOpen);
    EXPECT_FALSE(exists("0000ABCD.PKT"));
    EXPECT_TRUE(exists("0000ABCD.ERR"));
    EXPECT_THAT(logText(),
                HasSubstr("Damaged packet " + path + ": header is " + std::to_string(length) +
                          " bytes, expected 58; renamed to 0000ABCD.ERR\n"));
    std::filesystem::remove(dir.path() + "0000ABCD.ERR");
  }
  // A missing file also gives kPacketCannotOpen, but nothing is renamed, and a read afterwards
  // reports the end.
  EXPECT_EQ(reader->open(dir.path() + "MISSING.PKT", false), kPacketCannotOpen);
  EXPECT_EQ(reader->read(*message), -1);
  EXPECT_THAT(logText(),
              HasSubstr("Can't open packet " + dir.path() + "MISSING.PKT: file not found\n"));
}

// A refused packet whose name an earlier one set aside holds takes the next
// free name of its pattern: "ERR", "ER0" to "ER9", "E00" to "E99" (and so
// for "DST" and "SEC"), never replacing one and never staying in the
// "*.PKT" search while a name is free.
TEST_F(PacketReaderTest, ARefusedPacketTakesTheNextFreeNameOfItsPattern) {
  PacketSpec elsewhere;
  elsewhere.destination = {2, 280, 99, 0};
  // Addressed to 2:280/99, not to an own AKA, so it is refused with DST.
  const std::string foreign = test::buildPacket(elsewhere, {});
  struct Case {
    const char* extension;
    std::string bytes;
    int result;
  };
  // "short" is a five-byte header and gives ERR; the plain packet carries no password while the
  // node added below has one, so it gives SEC.
  std::vector<Case> cases = {
      {"ERR", "short", kPacketCannotOpen},
      {"DST", foreign, kPacketNotForUs},
      {"SEC", test::buildPacket(PacketSpec{}, {}), kPacketBadPassword},
  };
  // Added once; the node table is not rebuilt between steps, as SetUp is not called again.
  addNode({2, 250, 10, 0}, "PW");
  // The names taken earlier, and the one the packet takes then.
  struct Taken {
    int earlier;  // the first this many names of the pattern exist
    std::string (*name)(const std::string& extension);
  };
  // With the pattern ERR, ER0..ER9, E00..E99: nothing taken gives ERR, one taken gives ER0, five
  // give ER4, eleven give E00 and 110 give E99, the last name.
  const Taken steps[] = {
      {0, [](const std::string& e) { return e; }},
      {1, [](const std::string& e) { return e.substr(0, 2) + "0"; }},
      {5, [](const std::string& e) { return e.substr(0, 2) + "4"; }},
      {11, [](const std::string& e) { return e.substr(0, 1) + "00"; }},
      {110, [](const std::string& e) { return e.substr(0, 1) + "99"; }},
  };
  for (const Case& c : cases) {
    const std::string ext = c.extension;
    // 111 names: the plain extension, ten with one digit and a hundred with two.
    const std::vector<std::string> names = packetAsideNames("0000ABCD.", ext);
    ASSERT_EQ(names.size(), 111u);
    for (const Taken& step : steps) {
      SCOPED_TRACE(ext + " after " + std::to_string(step.earlier));
      // Clears everything but the log, whose lines accumulate for the checks after the loops.
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path().filename() != "norva.log") std::filesystem::remove(e.path());
      }
      // The first step.earlier names of the pattern are taken before the packet is opened.
      for (int i = 0; i < step.earlier; ++i) test::writeFile(dir.path() + names[i], "earlier");
      const std::string path = write(c.bytes);
      EXPECT_EQ(reader->open(path, false), c.result);
      const std::string taken = "0000ABCD." + step.name(ext);
      EXPECT_FALSE(exists("0000ABCD.PKT"));
      EXPECT_EQ(test::readFile(dir.path() + taken), c.bytes);
      // setAsideAs reports the name the packet took.
      EXPECT_EQ(reader->info().setAsideAs, taken);
      for (int i = 0; i < step.earlier; ++i) {
        EXPECT_EQ(test::readFile(dir.path() + names[i]), "earlier") << names[i];
      }
    }
    // Every name taken: the packet stays for the SysOp, and the log says why.
    const std::string path = write(c.bytes);
    EXPECT_EQ(reader->open(path, false), c.result);
    EXPECT_TRUE(exists("0000ABCD.PKT"));
    EXPECT_EQ(reader->info().setAsideAs, "");
    EXPECT_THAT(logText(),
                HasSubstr("Can't rename " + path + " to " + dir.path() + "0000ABCD." + ext +
                          ": files set aside earlier take every name from " + "0000ABCD." + ext +
                          " to 0000ABCD." + ext.substr(0, 1) + "99\n"));
  }
  // The ERR case's last step, renamed to E99; the line after it is the same case with every name
  // taken, logged without a rename.
  EXPECT_THAT(logText(), HasSubstr("Damaged packet " + dir.path() +
                                   "0000ABCD.PKT: header is 5 bytes, expected 58; renamed to "
                                   "0000ABCD.E99\n"));
  EXPECT_THAT(logText(), HasSubstr("Damaged packet " + dir.path() +
                                   "0000ABCD.PKT: header is 5 bytes, expected 58\n"));
}

TEST_F(PacketReaderTest, EveryTruncationYieldsTheWholeMessagesBeforeIt) {
  const std::vector<MessageSpec> sent = threeMessages();
  const std::string packet = test::buildPacket(PacketSpec{}, sent);
  // Where each message ends (after its text's NUL).
  std::vector<size_t> ends;
  // The messages follow the header; each end is counted after the text's NUL.
  size_t at = kPacketHeaderSize;
  for (const MessageSpec& m : sent) {
    at += test::packedMessage(m).size();
    ends.push_back(at);
  }
  // Every length from a bare header to the whole packet.
  for (size_t length = kPacketHeaderSize; length <= packet.size(); ++length) {
    SCOPED_TRACE(length);
    ASSERT_EQ(reader->open(write(packet.substr(0, length)), false), kPacketOpened);
    const std::vector<MessageRecord> got = readAll();
    size_t whole = 0;
    size_t lastEnd = kPacketHeaderSize;
    while (whole < ends.size() && ends[whole] <= length) lastEnd = ends[whole++];
    ASSERT_EQ(got.size(), whole);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(std::string(got[i].text), sent[i].text);
      EXPECT_EQ(fieldText(got[i].subject), sent[i].subject);
    }
    // A cut message (type word read, the rest missing) is reported once.
    const bool cutMessage = whole < ends.size() && length >= lastEnd + 2;
    const std::string console = capture.take();
    EXPECT_EQ(console.find("Skipping garbage in PKT file...") != std::string::npos, cutMessage)
        << console;
    // Closed before the next length opens the same name again.
    reader->close();
  }
}

TEST_F(PacketReaderTest, GarbageCostsOnlyTheDamagedMessage) {
  const MessageSpec good = echomail(2);
  MessageSpec longName = echomail(9);
  longName.to = std::string(36, 'N');  // 37 bytes with its NUL
  MessageSpec shortDate = echomail(9);
  shortDate.dateText = "1 Jan 24 1:2:3";  // 14 characters
  MessageSpec longDate = echomail(9);
  longDate.dateText = std::string(23, '1');
  MessageSpec longSubject = echomail(9);
  longSubject.subject = std::string(72, 'S');
  struct Case {
    const char* name;
    std::string between;
    bool logged;
  };
  // The first 14 bytes of a packed message: the two-byte type word and the six words after it.
  const std::string header = test::packedMessage(echomail(9)).substr(0, 14);
  const Case cases[] = {
      {"noise without a type word", "\x05\x07\x01\xFFnoise", false},
      {"a lone type word", std::string("\x02\x00", 2), true},
      {"a header cut short", header.substr(0, 9), true},
      {"date too short", test::packedMessage(shortDate), true},
      {"date without its NUL", test::packedMessage(longDate), true},
      {"to-name over 36 bytes", test::packedMessage(longName), true},
      {"subject over 72 bytes", test::packedMessage(longSubject), true},
      {"a header with a hole", header + std::string(40, '\0'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string packet = test::packetHeader(PacketSpec{}) + test::packedMessage(echomail(1)) +
                               c.between + test::packedMessage(good) + std::string(2, '\0');
    ASSERT_EQ(reader->open(write(packet), false), kPacketOpened);
    const std::vector<MessageRecord> got = readAll();
    // Only the damaged part is lost: the good message after it is still read whole.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(fieldText(got[0].subject), "Message 1");
    EXPECT_EQ(fieldText(got[1].subject), "Message 2");
    EXPECT_EQ(std::string(got[1].text), good.text);
    const std::string console = capture.take();
    EXPECT_EQ(console.find("Skipping garbage in PKT file...") != std::string::npos, c.logged);
    if (c.logged) {
      EXPECT_THAT(logText(), HasSubstr(" NORVA  Skipping garbage in PKT file...\n"));
      // Once per message, however many false starts.
      EXPECT_EQ(console.find("Skipping garbage"), console.rfind("Skipping garbage"));
    }
    reader->close();
  }
}

TEST_F(PacketReaderTest, OverLongTextIsCutAndTheRestPassedOver) {
  struct Case {
    size_t length;
    size_t kept;
  };
  // 47103 characters is the most a text may keep: 47104 loses one, 100000 loses 52897.
  const Case cases[] = {
      {47102, 47102},
      {47103, 47103},
      {47104, 47103},
      {100000, 47103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    MessageSpec big = echomail(1);
    // The text holds type words and header-like bytes that must not be
    // taken for messages.
    big.text = std::string(c.length, 'x');
    // Type-word bytes every 500 characters from 47000 on, inside the part that is dropped, so the
    // reader must pass over it to the text's NUL instead of taking them for the next message.
    for (size_t i = 47000; i + 2 < c.length; i += 500) big.text[i] = '\x02';
    const std::string packet = test::buildPacket(PacketSpec{}, {big, echomail(2)});
    ASSERT_EQ(reader->open(write(packet), false), kPacketOpened);
    const std::vector<MessageRecord> got = readAll();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::string(got[0].text), big.text.substr(0, c.kept));
    EXPECT_EQ(fieldText(got[1].subject), "Message 2");
    // A cut text is not garbage: the next message follows without the message.
    EXPECT_THAT(capture.take(), Not(HasSubstr("garbage")));
    reader->close();
    // The cut is logged with the packet and how much was dropped; a text
    // that fits is not.
    const std::string cut = "Message text in packet " + dir.path() +
                            "0000ABCD.PKT cut to 47103 characters, the maximum message size (" +
                            std::to_string(c.length - c.kept) + " bytes dropped)\n";
    if (c.length > c.kept) {
      EXPECT_THAT(logText(), HasSubstr(cut));
    } else {
      EXPECT_THAT(logText(), Not(HasSubstr("cut to")));
    }
  }
}

TEST_F(PacketReaderTest, TextCutByTheEndOfTheFileIsDropped) {
  // A short text and one over the maximum text size, both missing their NUL at the end of the
  // file.
  for (size_t length : {size_t{100}, size_t{60000}}) {
    SCOPED_TRACE(length);
    MessageSpec cut = echomail(2);
    cut.text = std::string(length, 'y');
    std::string packet = test::packetHeader(PacketSpec{}) + test::packedMessage(echomail(1)) +
                         test::packedMessage(cut);
    packet.pop_back();  // the text's NUL
    ASSERT_EQ(reader->open(write(packet), false), kPacketOpened);
    const std::vector<MessageRecord> got = readAll();
    // Only the first message is read; the cut one is reported as garbage.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(capture.take(), HasSubstr("Skipping garbage in PKT file..."));
    reader->close();
  }
}

TEST_F(PacketReaderTest, DateFormsAndTheStrayByteAfterAShortDate) {
  struct Case {
    const char* name;
    std::string date;
    std::string afterDate;  // bytes between the date's NUL and the to-name
    const char* toName;
    uint16_t year, month, day, hour, minute, second;
    bool warned;
  };
  // After a date in the weekday form a control byte or 0xFF is skipped but a letter is not; after
  // the usual full date even a control byte is kept as the start of the to-name, as "\001All"
  // shows.
  const Case cases[] = {
      {"usual", "01 Jan 86  02:34:56", "", "All", 1986, 1, 1, 2, 34, 56, false},
      {"weekday, control byte skipped", "Mon  1 Jan 01 02:34", "\x0D", "All", 2001, 1, 1, 2, 34, 0,
       false},
      {"weekday, FF skipped", "Mon  1 Jan 01 02:34", "\xFF", "All", 2001, 1, 1, 2, 34, 0, false},
      {"weekday, a letter is kept", "Mon  1 Jan 01 02:34", "", "All", 2001, 1, 1, 2, 34, 0, false},
      {"full date: control byte kept", "01 Jan 86  02:34:56", "\x01", "\001All", 1986, 1, 1, 2, 34,
       56, false},
      {"numeric", "15-06-99 12:00:00", "", "All", 1999, 6, 15, 12, 0, 0, false},
      {"no date", "garbage date xx", "", "All", 1980, 1, 1, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = test::packedMessage(echomail(1));
    // The date begins right after the 14-byte message head.
    const size_t dateAt = 14;
    const size_t dateEnd = bytes.find('\0', dateAt);
    bytes.replace(dateAt, dateEnd - dateAt, c.date);
    // The stray bytes go after the date's NUL, before the to-name.
    bytes.insert(dateAt + c.date.size() + 1, c.afterDate);
    const std::string packet = test::packetHeader(PacketSpec{}) + bytes + std::string(2, '\0');
    ASSERT_EQ(reader->open(write(packet), false), kPacketOpened);
    ASSERT_EQ(reader->read(*message), 0);
    EXPECT_EQ(fieldText(message->dateText), c.date);
    EXPECT_EQ(fieldText(message->toUserName), c.toName);
    EXPECT_EQ(fieldText(message->fromUserName), "Test User");
    EXPECT_EQ(message->year, c.year);
    EXPECT_EQ(message->month, c.month);
    EXPECT_EQ(message->day, c.day);
    EXPECT_EQ(message->hour, c.hour);
    EXPECT_EQ(message->minute, c.minute);
    EXPECT_EQ(message->second, c.second);
    newLine();
    const std::string console = capture.take();
    if (c.warned) {
      // A text that is no date at all is warned about with the text, and the date fields are set
      // to 1980-01-01 00:00:00.
      EXPECT_THAT(console, HasSubstr(" Error in date: garbage date xx"));
    } else {
      EXPECT_THAT(console, Not(HasSubstr("Error in date")));
    }
    reader->close();
  }
}

TEST_F(PacketReaderTest, RunReaderMakesAndReleasesItsBuffer) {
  // The session's own reader, used through the free functions rather than its members.
  PacketReader& runReader = runScope.session().packets;
  allocPacketBuffer(runReader);
  EXPECT_TRUE(runReader.hasBuffer());
  freePacketBuffer(runReader);
  EXPECT_FALSE(runReader.hasBuffer());
  // Allocated again after being freed, so the buffer can be made more than once.
  allocPacketBuffer(runReader);
  ASSERT_EQ(openPacket(runReader, write(test::buildPacket(PacketSpec{}, {echomail(1)})), false),
            kPacketOpened);
  // 2:250/10 is the built packet's origin, the same as in the password cases.
  EXPECT_EQ(packetInfo(runReader).origin, (NodeAddress{2, 250, 10, 0}));
  EXPECT_EQ(readPacketMessage(runReader, *message), 0);
  EXPECT_EQ(readPacketMessage(runReader, *message), -1);
  closePacket(runReader);
  EXPECT_FALSE(packetReadFailed(runReader));
  freePacketBuffer(runReader);
}

}  // namespace
}  // namespace norva
