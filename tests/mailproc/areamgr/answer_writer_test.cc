/*
 * Tests the AreaMgr answer writer in two layers. The paging layer (AnswerPager and the build*List
 * functions) splits listings into pages of at most 128 line units, with a head, a continuation
 * tail and a "(continued)" subject. The file layer (sendAreaMgrAnswer and the send* wrappers)
 * writes each page as a stored message in the netmail directory, with kludges, attribute and
 * destination chosen from the node's capability and out status. Fixture tests read the written
 * files back and hide the random MSGID serial so whole texts can be compared.
 */
#include "mailproc/areamgr/answer_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/le.h"
#include "common/msg_format.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "mailproc/areamgr/listings.h"
#include "platform/faults.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// Own address, used as the answer origin and placed in akaList[0] by the fixture, so it appears as
// the INTL source and the MSGID address.
constexpr NodeAddress kOwn{2, 250, 1, 0};

// ---- pages ---------------------------------------------------------------

std::string queryLine(int i) {
  // Builds the expected connected-list line for area i: the tag padded to 24 columns, two spaces,
  // the comment and CR. For example, i = 7 gives "AREA.0007", 15 spaces, then "  Comment\r".
  char tag[32];
  std::snprintf(tag, sizeof tag, "AREA.%04d", i);
  return std::string(tag) + std::string(24 - std::strlen(tag), ' ') + "  Comment\r";
}

// Every area is active and AreaFix-enabled, has group 1, and lists the node in export slot 0, so
// the node counts as connected to all of them.
std::vector<AreaRecord> connectedAreas(int count, const NodeAddress& node) {
  std::vector<AreaRecord> areas(count);
  for (int i = 0; i < count; ++i) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "AREA.%04d", i);
    setFieldText(areas[i].areaName, tag);
    setFieldText(areas[i].comment, "Comment");
    areas[i].options = kAreaActive | kAreaAreaFix;
    areas[i].group = 1;
    areas[i].exports[0].address = node;
  }
  return areas;
}

// Expected listing body for the half-open area range [from, to), in the same order connectedAreas
// creates them.
std::string lines(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) text += queryLine(i);
  return text;
}

// The line budget: 128 lines fill one message; the 129th starts the next,
// which has the continued subject and begins with the continuation head.
TEST(AnswerPagesTest, OneHundredTwentyEightLinesAMessage) {
  // Expected page split as half-open ranges of area indices, one range per written message.
  struct Case {
    int areas;
    std::vector<std::pair<int, int>> pages;  // area ranges per message
  };
  // 128 areas still fit one page, 129 spill one area onto a second page, and 300 split 128 + 128 +
  // 44.
  const Case cases[] = {
      {1, {{0, 1}}},
      {128, {{0, 128}}},
      {129, {{0, 128}, {128, 129}}},
      {300, {{0, 128}, {128, 256}, {256, 300}}},
  };
  NodeRecord node;
  node.node = {2, 250, 9, 0};
  // The same value connectedAreas gives each area's group.
  node.groups = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.areas);
    std::vector<AreaRecord> areas = connectedAreas(c.areas, node.node);
    std::vector<AnswerPage> pages = buildConnectedList(node, areas);
    ASSERT_EQ(pages.size(), c.pages.size());
    for (size_t p = 0; p < pages.size(); ++p) {
      SCOPED_TRACE(p);
      bool last = p + 1 == pages.size();
      // Only the first page has the "You are active" head. Later pages start with the continuation
      // head, and every page except the last ends with the continuation tail.
      std::string expected = p == 0 ? "You are active for the following areas:\r\r"
                                    : "*** Following list is a continuation of the previous "
                                      "message ***\r\r";
      expected += lines(c.pages[p].first, c.pages[p].second);
      if (!last) expected += "\r*** Listing is continued in the next message ***\r";
      EXPECT_EQ(pages[p].text, expected);
      EXPECT_EQ(pages[p].subject,
                p == 0 ? "Active areas for 2:250/9" : "Active areas for 2:250/9 (continued)");
    }
  }
}

// An entry on two lines takes two units and is never split across messages.
TEST(AnswerPagesTest, TwoLineEntryCountsTwiceAndMovesWhole) {
  // 127 one-line entries plus a two-line entry make 129 units, one over the budget, so the whole
  // two-line entry moves to page 2 and the trailing text follows it there.
  AnswerPager pager("S", "S (continued)");
  for (int i = 0; i < 127; ++i) pager.addEntry("1\r");
  pager.addEntry("LONG\r  comment\r");
  pager.addText("end\r");
  std::vector<AnswerPage> pages = std::move(pager).finish();
  ASSERT_THAT(pages, SizeIs(2));
  EXPECT_EQ(std::count(pages[0].text.begin(), pages[0].text.end(), '1'), 127);
  EXPECT_EQ(pages[1].text, std::string(kContinuationHead) + "LONG\r  comment\rend\r");

  // 63 two-line entries take 126 units, and two one-line entries bring the total to exactly 128,
  // which still fits one page.
  AnswerPager exact("S", "S (continued)");
  for (int i = 0; i < 63; ++i) exact.addEntry("LONG\r  comment\r");
  exact.addEntry("y\r");
  exact.addEntry("z\r");
  EXPECT_THAT(std::move(exact).finish(), SizeIs(1));
}

// The uplink list has its own subject, and its tail carries an extra CR compared with the
// connected list's tail.
TEST(AnswerPagesTest, UplinkListHasItsOwnTailAndSubject) {
  Config config{};
  config.uplinks[0].address = {2, 250, 100, 0};
  config.uplinks[0].groups = 1;
  NodeRecord node;
  node.node = {2, 250, 9, 0};
  node.groups = 1;
  UplinkOffer offer{0, {}};
  // 129 offered areas put exactly the last one, NEW.128, alone on the second page.
  for (int i = 0; i < 129; ++i) offer.areas.push_back({"NEW." + std::to_string(i), "d"});
  std::vector<UplinkOffer> offers{offer};
  std::vector<AnswerPage> pages = buildUplinkAreaList(node, config, {}, offers);
  ASSERT_THAT(pages, SizeIs(2));
  EXPECT_TRUE(pages[0].text.ends_with("\r*** Listing is continued in the next message ***\r\r"));
  EXPECT_EQ(pages[1].subject, "Available areas from uplinks (continued)");
  EXPECT_EQ(pages[1].text, std::string(kContinuationHead) + "  NEW.128                   d\r");
}

// 5,000 areas with the longest tags and comments: every entry takes two
// lines, so 64 entries a message, and no line is wider than the listing's
// 78 columns except the fixed explanation texts.
TEST(AnswerPagesTest, FiveThousandAreasStayBounded) {
  const std::string tag50(50, 'T');
  const std::string comment50(50, 'c');
  NodeRecord node;
  node.node = {2, 250, 9, 0};
  node.groups = 0x3FFFFFF;
  std::vector<AreaRecord> areas(5000);
  for (size_t i = 0; i < areas.size(); ++i) {
    // 44 'T's plus a six-digit number give every area a unique 50-character tag, the longest the
    // test uses.
    std::string tag = tag50.substr(0, 44) + std::to_string(100000 + i);
    setFieldText(areas[i].areaName, tag);
    setFieldText(areas[i].comment, comment50);
    areas[i].options = kAreaActive | kAreaAreaFix;
    // Groups cycle through all 26 bits, and node.groups 0x3FFFFFF has all 26 set, so every area is
    // visible to the node.
    areas[i].group = 1u << (i % 26);
    // Only even areas export to the node: 2500 connected and 2500 unlinked.
    if (i % 2 == 0) areas[i].exports[0].address = node.node;
  }
  Config config{};
  for (int g = 0; g < 26; ++g) setFieldText(config.groupDescr[g], std::string(26, 'G'));
  const std::vector<std::vector<AnswerPage>> listings = {buildAreaList(node, config, areas),
                                                         buildConnectedList(node, areas),
                                                         buildUnlinkedList(node, areas)};
  // Every entry takes two lines, so 64 entries fit a page. That gives ceil(5000 / 64) = 79 pages
  // for the full list and ceil(2500 / 64) = 40 for each half.
  const size_t expectedPages[] = {(5000 + 63) / 64, (2500 + 63) / 64, (2500 + 63) / 64};
  for (size_t l = 0; l < listings.size(); ++l) {
    SCOPED_TRACE(l);
    EXPECT_EQ(listings[l].size(), expectedPages[l]);
    for (const AnswerPage& page : listings[l]) {
      // Each page stays at least 512 bytes below the message text size, which leaves room for the
      // kludges added when it is written.
      EXPECT_LT(page.text.size(), kMessageTextSize - 512);
      size_t start = 0;
      while (start < page.text.size()) {
        size_t end = page.text.find('\r', start);
        std::string_view line(page.text.data() + start, end - start);
        // Explanation lines ending in "yourself." and the "*** " head and tail lines are exempt
        // from the 78-column limit.
        if (!line.ends_with("yourself.") && !line.starts_with("*** ")) {
          ASSERT_LE(line.size(), 78u) << line;
        }
        start = end + 1;
      }
    }
  }
}

// ---- answer files --------------------------------------------------------

struct WrittenAnswer {
  // Header decoded from the first kStoredHeaderSize bytes of the file.
  StoredMessageHeader header{};
  std::string text;  // with the MSGID serial as "SERIAL"
};

// Each test gets its own system directory and run. akaList[0] is the own node with fakenet 30001
// for stone-age points, and akaList[1] is the own point 2:250/1.3. netDir is the message directory
// the answers are written to.
class AnswerFileTest : public ::testing::Test {
 protected:
  AnswerFileTest() {
    norva::Run& r = run();
    r.systemDir = sys.path();
    r.config = sys.config;
    r.config.akaList[0].address = kOwn;
    r.config.akaList[0].fakeNet = 30001;
    r.config.akaList[1].address = {2, 250, 1, 3};
    netDir = messageDirectory(fieldText(r.config.netPath));
  }

  // Reads a written message back. The text is cut at the first NUL, and the eight hex digits of
  // the MSGID serial become "SERIAL" so whole texts can be compared.
  WrittenAnswer read(uint32_t number) const {
    std::ifstream in(storedMessagePath(netDir, number), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WrittenAnswer answer;
    // A missing or short file yields a default header and empty text, so assertions fail instead
    // of reading past the data.
    if (bytes.size() < kStoredHeaderSize) return answer;
    answer.header = decodeStoredHeader(std::span<const uint8_t, kStoredHeaderSize>(
        reinterpret_cast<const uint8_t*>(bytes.data()), kStoredHeaderSize));
    std::string text = bytes.substr(kStoredHeaderSize);
    text = text.substr(0, text.find('\0'));
    answer.text =
        std::regex_replace(text, std::regex("MSGID: ([^ ]+) [0-9a-f]{8}\r"), "MSGID: $1 SERIAL\r");
    return answer;
  }

  // Refills the one reused MessageRecord with a subject and body, then returns the message numbers
  // sendAreaMgrAnswer wrote, which are empty when the write fails.
  std::vector<uint32_t> send(const NodeRecord& node, const AreaMgrAnswerContext& context,
                             std::string_view subject = "Norva AreaMgr status report",
                             std::string_view body = "Body line\r") {
    MessageRecord& message = *record;
    clearMessage(message);
    setFieldText(message.subject, subject);
    setFieldText(message.text, body);
    return sendAreaMgrAnswer(message, node, context);
  }

  test::RunScope runScope;
  test::SystemDir sys;
  test::StdoutCapture console;
  std::string netDir;
  std::unique_ptr<MessageRecord> record = std::make_unique<MessageRecord>();
};

// A point 2:250/1.7 of the own node, whose capability and out status steer the kludges and
// attribute.
NodeRecord pointNode(uint8_t capability, uint8_t outStatus, const char* sysOp = "Pat Point") {
  NodeRecord node;
  node.node = {2, 250, 1, 7};
  node.capability = capability;
  node.outStatus = outStatus;
  setFieldText(node.sysOpName, sysOp);
  return node;
}

TEST_F(AnswerFileTest, WholeAnswerToAType2PlusPoint) {
  // The context holds the origin address, the request's MSGID text (repeated in REPLY), and an
  // optional requester that gets a copy.
  AreaMgrAnswerContext context{kOwn, "2:250/1.7 1234abcd", nullptr};
  std::vector<uint32_t> numbers =
      send(pointNode(kCapabilityType2Plus, kOutStatusHoldDirect), context);
  ASSERT_THAT(numbers, SizeIs(1));
  WrittenAnswer answer = read(numbers[0]);
  EXPECT_EQ(fieldText(answer.header.fromUserName), "Norva AreaMgr");
  EXPECT_EQ(fieldText(answer.header.toUserName), "Pat Point");
  EXPECT_EQ(fieldText(answer.header.subject), "Norva AreaMgr status report");
  // Hold-direct gives Hold plus KillSent in the attribute and "FLAGS DIR" in the text. The point
  // is addressed through its boss net/node 250/1, with TOPT 7.
  EXPECT_EQ(answer.header.attribute, kAttrPrivate | kAttrLocal | kAttrKillSent | kAttrHold);
  EXPECT_EQ(answer.header.destNet, 250);
  EXPECT_EQ(answer.header.destNode, 1);
  EXPECT_EQ(answer.text,
            "\x01INTL 2:250/1 2:250/1\r"
            "\x01TOPT 7\r"
            "\001FLAGS DIR\r"
            "\x01MSGID: 2:250/1 SERIAL\r"
            "\x01REPLY: 2:250/1.7 1234abcd\r"
            "\x01PID: NorvaX 1.60\r"
            "Body line\r");
}

// Attribute, FLAGS DIR, REPLY and the fakenet form for each kind of node.
TEST_F(AnswerFileTest, KludgesAndAttributeByNode) {
  struct Case {
    const char* name;
    NodeRecord node;
    NodeAddress origin;
    std::string_view msgId;
    bool keepReceipts;
    uint16_t attribute;
    std::string kludges;
    uint16_t destNet, destNode;
  };
  NodeRecord plain;
  plain.node = {2, 250, 9, 0};
  plain.capability = kCapabilityType2Plus;
  // The crash status sets Crash instead of Hold. Direct adds FLAGS DIR. Keeping receipts drops
  // KillSent. A stone-age point is addressed as 30001/7 with no TOPT. A point origin adds FMPT and
  // a point MSGID.
  const Case cases[] = {
      {"node, no MSGID, no status, no name", plain, kOwn, "", false,
       kAttrPrivate | kAttrLocal | kAttrKillSent,
       "\x01INTL 2:250/9 2:250/1\r\x01MSGID: 2:250/1 SERIAL\r\x01PID: NorvaX 1.60\r", 250, 9},
      {"keep receipts, crash", pointNode(kCapabilityType2Plus, kOutStatusCrash), kOwn, "", true,
       kAttrPrivate | kAttrLocal | kAttrCrash,
       "\x01INTL 2:250/1 2:250/1\r\x01TOPT 7\r\x01MSGID: 2:250/1 SERIAL\r"
       "\x01PID: NorvaX 1.60\r",
       250, 1},
      {"crash direct", pointNode(kCapabilityType2Plus, kOutStatusCrashDirect), kOwn, "", false,
       kAttrPrivate | kAttrLocal | kAttrKillSent | kAttrCrash,
       "\x01INTL 2:250/1 2:250/1\r\x01TOPT 7\r\001FLAGS DIR\r\x01MSGID: 2:250/1 SERIAL\r"
       "\x01PID: NorvaX 1.60\r",
       250, 1},
      {"direct, hold", pointNode(kCapabilityType2Plus, kOutStatusDirect), kOwn, "", false,
       kAttrPrivate | kAttrLocal | kAttrKillSent,
       "\x01INTL 2:250/1 2:250/1\r\x01TOPT 7\r\001FLAGS DIR\r\x01MSGID: 2:250/1 SERIAL\r"
       "\x01PID: NorvaX 1.60\r",
       250, 1},
      {"stone-age point goes by fakenet", pointNode(kCapabilityStoneAge, kOutStatusHold), kOwn,
       "1:2/3 abc", false, kAttrPrivate | kAttrLocal | kAttrKillSent | kAttrHold,
       "\x01INTL 2:30001/7 2:250/1\r\x01MSGID: 2:250/1 SERIAL\r\x01REPLY: 1:2/3 abc\r"
       "\x01PID: NorvaX 1.60\r",
       30001, 7},
      {"own point address as origin",
       plain,
       {2, 250, 1, 3},
       "",
       false,
       kAttrPrivate | kAttrLocal | kAttrKillSent,
       "\x01INTL 2:250/9 2:250/1\r\001FMPT 3\r\x01MSGID: 2:250/1.3 SERIAL\r"
       "\x01PID: NorvaX 1.60\r",
       250,
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // mgrOptions lives in the shared run config, so each case must set it before sending.
    run().config.mgrOptions = c.keepReceipts ? kMgrKeepReceipts : 0;
    AreaMgrAnswerContext context{c.origin, c.msgId, nullptr};
    std::vector<uint32_t> numbers = send(c.node, context, "S", "B\r");
    ASSERT_THAT(numbers, SizeIs(1));
    WrittenAnswer answer = read(numbers[0]);
    EXPECT_EQ(answer.header.attribute, c.attribute);
    EXPECT_EQ(answer.text, c.kludges + "B\r");
    EXPECT_EQ(answer.header.destNet, c.destNet);
    EXPECT_EQ(answer.header.destNode, c.destNode);
  }
  // Message 1 is the first case's node, which has no sysop name, so its answer is addressed to
  // "SysOp".
  EXPECT_EQ(fieldText(read(1).header.toUserName), "SysOp");  // the node without a name
}

// The MSGID value is the requesting system's text: REPLY repeats it only up
// to a control character and at most 126 bytes, never a kludge of its own.
TEST(AnswerKludgesTest, ReplyValueCannotStartAnotherKludge) {
  // Expected REPLY line, or empty when no REPLY may be written.
  struct Case {
    std::string msgId;
    std::string reply;  // "" for no REPLY line
  };
  // A CR or LF ends the value before a following kludge. A value that starts with a control
  // character writes no REPLY. 200 bytes are cut to 126.
  const Case cases[] = {
      {"", ""},
      {"1:2/3 abcd", "\x01REPLY: 1:2/3 abcd\r"},
      {"1:2/3 ab\r\x01"
       "FLAGS DIR",
       "\x01REPLY: 1:2/3 ab\r"},
      {"1:2/3 ab\n\x01"
       "FLAGS DIR",
       "\x01REPLY: 1:2/3 ab\r"},
      {"\x01"
       "FLAGS DIR",
       ""},
      {std::string(200, 'm'), "\x01REPLY: " + std::string(126, 'm') + "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msgId);
    // The serial argument 0x1234abcd appears in the MSGID as lowercase "1234abcd".
    EXPECT_EQ(areaMgrKludges(kOwn, {2, 250, 9, 0}, kOutStatusNone, c.msgId, 0x1234abcd),
              "\x01INTL 2:250/9 2:250/1\r\x01MSGID: 2:250/1 1234abcd\r" + c.reply +
                  "\x01PID: NorvaX 1.60\r");
  }
  EXPECT_EQ(statusReportContinuedSubject({2, 250, 9, 0}),
            "Norva AreaMgr confirmation report for 2:250/9 (continued)");
}

TEST_F(AnswerFileTest, RemoteMaintenanceCopyGoesToTheRequester) {
  NodeRecord maintained;
  maintained.node = {2, 250, 9, 0};
  maintained.capability = kCapabilityType2Plus;
  setFieldText(maintained.sysOpName, "Maintained");
  NodeRecord requester = pointNode(kCapabilityStoneAge, kOutStatusNone, "Requester");
  // A non-null requester means the answer concerns another node, so a second copy goes to the
  // requester.
  AreaMgrAnswerContext context{kOwn, "", &requester};
  std::vector<uint32_t> numbers = send(maintained, context, "Active areas", "List\r");
  ASSERT_THAT(numbers, SizeIs(2));
  WrittenAnswer first = read(numbers[0]);
  WrittenAnswer second = read(numbers[1]);
  EXPECT_EQ(fieldText(first.header.toUserName), "Maintained");
  EXPECT_EQ(fieldText(second.header.toUserName), "Requester");
  EXPECT_EQ(fieldText(second.header.subject), "Active areas");
  EXPECT_TRUE(first.text.starts_with("\x01INTL 2:250/9 2:250/1\r"));
  // The requester is a stone-age point, so its copy is addressed through fakenet 30001.
  EXPECT_TRUE(second.text.starts_with("\x01INTL 2:30001/7 2:250/1\r"));
  EXPECT_TRUE(first.text.ends_with("\x01PID: NorvaX 1.60\rList\r"));
  EXPECT_TRUE(second.text.ends_with("\x01PID: NorvaX 1.60\rList\r"));
  EXPECT_EQ(fieldText(record->text), "List\r");  // the caller's body is left as it was
}

TEST_F(AnswerFileTest, ListingPagesBecomeOneFileEach) {
  NodeRecord node;
  node.node = {2, 250, 9, 0};
  node.groups = 1;
  node.capability = kCapabilityType2Plus;
  std::vector<AreaRecord> areas = connectedAreas(300, node.node);
  // 300 connected areas make three pages, and each page becomes its own message file.
  std::vector<uint32_t> numbers = sendConnectedList(node, areas, {kOwn, "", nullptr});
  ASSERT_THAT(numbers, SizeIs(3));
  EXPECT_EQ(fieldText(read(numbers[1]).header.subject), "Active areas for 2:250/9 (continued)");
  EXPECT_TRUE(
      read(numbers[2])
          .text.ends_with("*** Following list is a continuation of the previous message ***\r\r" +
                          lines(256, 300)));
}

// LIST is followed by the uplinks' areas only with "Uplink Areas List" and
// only when an uplink offers something new.
TEST_F(AnswerFileTest, AreaListWithAndWithoutUplinkAreas) {
  NodeRecord node;
  node.node = {2, 250, 9, 0};
  node.groups = 1;
  node.capability = kCapabilityType2Plus;
  Config& config = run().config;
  config.uplinks[0].address = {2, 250, 100, 0};
  config.uplinks[0].groups = 1;
  std::vector<AreaRecord> areas = connectedAreas(2, node.node);
  std::vector<UplinkOffer> offers{{0, {{"NEW.ECHO", "New"}}}};
  // "area.0001" matches the existing AREA.0001 apart from case and still counts as known, so no
  // uplink page follows.
  std::vector<UplinkOffer> nothingNew{{0, {{"area.0001", "Known"}}}};
  struct Case {
    uint16_t mgrOptions;
    // A reference to the offer vectors above, which outlive the cases.
    const std::vector<UplinkOffer>& offers;
    std::vector<std::string> subjects;
  };
  const Case cases[] = {
      {0, offers, {"Available areas"}},
      {kMgrUplinkAreasList, offers, {"Available areas", "Areas available from uplinks"}},
      {kMgrUplinkAreasList, nothingNew, {"Available areas"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subjects.size());
    // config refers to run().config, so sendAreaList sees each case's options.
    config.mgrOptions = c.mgrOptions;
    std::vector<uint32_t> numbers =
        sendAreaList(node, config, areas, c.offers, {kOwn, "", nullptr});
    std::vector<std::string> subjects;
    for (uint32_t number : numbers) {
      subjects.emplace_back(fieldText(read(number).header.subject));
    }
    EXPECT_EQ(subjects, c.subjects);
  }
}

// An answer that cannot be written is named in the log and leaves no file.
TEST_F(AnswerFileTest, FailedWriteIsLoggedAndNotReturned) {
  // The net directory reports a full disk until faults are cleared.
  platform::faults::set(platform::faults::FaultPlan::diskFull(netDir, 0));
  NodeRecord node;
  node.node = {2, 250, 9, 0};
  std::vector<uint32_t> numbers = send(node, {kOwn, "", nullptr}, "Active areas", "x\r");
  platform::faults::clear();
  EXPECT_THAT(numbers, SizeIs(0));
  EXPECT_THAT(console.take(), HasSubstr("Can't write AreaMgr answer \"Active areas\" to 2:250/9"));
  // The failed write leaves no .MSG file behind, so the highest number stays 0.
  EXPECT_EQ(highestMessageNumber(netDir, "*.MSG"), 0u);
}

// A body that leaves no room for the kludges is cut to the message text,
// and the cut is logged.
TEST_F(AnswerFileTest, OverlongBodyIsCutAndLogged) {
  NodeRecord node;
  node.node = {2, 250, 9, 0};
  // The body alone fills all but one byte of the message text, so adding the kludges forces a cut.
  std::string body(kMessageTextSize - 1, 'b');
  std::vector<uint32_t> numbers = send(node, {kOwn, "", nullptr}, "Big", body);
  ASSERT_THAT(numbers, SizeIs(1));
  WrittenAnswer answer = read(numbers[0]);
  // read() shows the eight hex digits of the serial as "SERIAL".
  EXPECT_EQ(answer.text.size(), kMessageTextSize - 1 - 2);
  EXPECT_THAT(answer.text, HasSubstr("\x01PID: NorvaX 1.60\rbbbb"));
  EXPECT_TRUE(answer.text.starts_with("\x01INTL 2:250/9 2:250/1\r"));
  EXPECT_THAT(console.take(), HasSubstr("AreaMgr answer \"Big\" to 2:250/9 cut to 49151 bytes"));
}

TEST_F(AnswerFileTest, HelpFileOrNothing) {
  NodeRecord node;
  node.node = {2, 250, 9, 0};
  // Without AREAMGR.HLP in the system directory, no message is written.
  EXPECT_THAT(sendHelp(node, {kOwn, "", nullptr}), SizeIs(0));

  std::ofstream(sys.file("AREAMGR.HLP"), std::ios::binary) << std::string(40000, 'h');
  std::vector<uint32_t> numbers = sendHelp(node, {kOwn, "", nullptr});
  ASSERT_THAT(numbers, SizeIs(1));
  WrittenAnswer answer = read(numbers[0]);
  EXPECT_EQ(fieldText(answer.header.subject), "Norva AreaMgr information");
  // A 40000-byte help file is cut to its first 32767 bytes.
  EXPECT_TRUE(answer.text.ends_with("\x01PID: NorvaX 1.60\r" + std::string(32767, 'h')));
}

}  // namespace
}  // namespace norva
