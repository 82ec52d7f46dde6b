/*
 * Tests retossBadBoard. It walks the Hudson bad board and strips each message's NORVA lines, then
 * hands the message to a BadBoardTosser, which finds its area, checks write access and duplicates,
 * and forwards or stores it. Depending on the result, a message is deleted from the bad board,
 * copied to the duplicate board, or left where it is. FakeTosser stands in for the toss engine and
 * records what it was given. The fixture seeds a Hudson base with bad messages and runs the walk
 * between an open and a close of the base.
 */
#include "mailproc/toss/hudson_retoss.h"
#include "mailproc/session/mail_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run.h"
#include "common/text_lines.h"
#include "mailproc/tables/mail_tables.h"
#include "msgbase/hudson_base.h"
#include "tests/support/hudson_raw.h"
#include "tests/support/stdout_capture.h"

namespace norva::hudsontest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint16_t kAreaBoard = 20;

// The toss engine's part, played by the test: areas found by the tag of the
// AREA line, Hudson areas stored with writeHudsonMessage.
class FakeTosser : public BadBoardTosser {
 public:
  FakeTosser(const MailTables& tables, HudsonState& hudson) : tables_(tables), hudson_(hudson) {}

  // Records each origin and AKA, then matches the tag exactly, case included, up to the first
  // carriage return. Text that does not start with "AREA:" and a tag that is not listed each
  // return their own negative value.
  int findMessageArea(MessageRecord& record, const NodeAddress& origin, int aka) override {
    origins.push_back(origin);
    akas.push_back(aka);
    const std::string_view text = textView(record.text);
    if (!text.starts_with("AREA:")) return -1;
    const std::string_view tag = text.substr(5, text.find('\r') - 5);
    const std::vector<AreaEntry>& areas = tables_.areas;
    for (size_t i = 0; i < areas.size(); ++i) {
      if (fieldText(areas[i].tag) == tag) return static_cast<int>(i);
    }
    return -4;
  }
  bool mayWrite(int area, const NodeAddress&) override {
    return fieldText(tables_.areas[static_cast<size_t>(area)].tag) != "SECURE";
  }
  bool isDuplicate(const MessageRecord&, int area) override {
    return fieldText(tables_.areas[static_cast<size_t>(area)].tag) == "DUPED";
  }
  // The text is recorded before storeOk is tested, so stored counts every attempt, including
  // failed ones. A board of 0 stores nothing in the Hudson base.
  bool forwardAndStore(MessageRecord& record, int area, const NodeAddress&) override {
    stored.emplace_back(textView(record.text));
    const AreaEntry& entry = tables_.areas[static_cast<size_t>(area)];
    if (!storeOk) return false;
    return entry.board == 0 || writeHudsonMessage(hudson_, record, entry.board, false) == 0;
  }
  bool closePackets() override { return packetsOk; }
  void closeJamBase() override { ++jamClosed; }

  std::vector<NodeAddress> origins;
  std::vector<int> akas;
  std::vector<std::string> stored;
  bool storeOk = true;
  bool packetsOk = true;
  int jamClosed = 0;

 private:
  const MailTables& tables_;
  HudsonState& hudson_;
};

AreaEntry area(const char* tag, uint16_t board, const char* jamPath = "") {
  AreaEntry entry;
  setFieldText(entry.tag, tag);
  setFieldText(entry.jamPath, jamPath);
  entry.board = board;
  return entry;
}

class HudsonRetossTest : public HudsonTest {
 protected:
  HudsonRetossTest() : record_(test::messageRecord({.text = "", .date = kMessageDate})) {
    // DUPED and SECURE have Hudson boards, JAMMED has a JAM path and PASS has neither. Their
    // indexes follow this order.
    session().tables.areas = {area("DUPED", kAreaBoard + 1), area("HUDSON", kAreaBoard),
                              area("JAMMED", 0, "/jam/base"), area("PASS", 0), area("SECURE", 22)};
  }
  void addBad(const std::string& tag) {
    RawMessage m;
    m.board = kBadBoard;
    m.attribute = 0;
    // The text looks like a message that the toss moved to the bad board. The SRC line is where
    // the walk takes the origin that it passes to the tosser.
    m.text = "AREA:" + tag +
             "\r\x01NORVA SRC: 2:250/7\r\x01NORVA DEST: 2:250/1\r"
             "\x01NORVA BAD: 2:250/7 is not connected to this area\rBody of " +
             tag + "\r";
    appendRaw(dir(), m);
  }
  void retoss() {
    // The base is opened and closed with the same flag, around the walk only, so that each test
    // reads what the close left on disk.
    openHudsonBase(session().hudson, true);
    retossBadBoard(session(), *record_, tosser_);
    closeHudsonBase(session().hudson, true);
  }
  FakeTosser& tosser() { return tosser_; }

 private:
  std::unique_ptr<MessageRecord> record_;
  FakeTosser tosser_{session().tables, session().hudson};
};

TEST_F(HudsonRetossTest, MessagesWhoseAreaIsKnownNowLeaveTheBadBoard) {
  addBad("UNKNOWN");  // #1 stays
  addBad("HUDSON");   // #2 moved to board 20
  // A default message, which does not sit on the bad board and is therefore skipped.
  RawMessage echo;    // #3 on another board: not looked at
  appendRaw(dir(), echo);
  addBad("SECURE");  // #4 stays: no write access
  addBad("DUPED");   // #5 to the duplicate board
  addBad("JAMMED");  // #6 moved to the JAM base
  addBad("PASS");    // #7 forwarded only
  test::StdoutCapture console;
  retoss();
  const std::string shown = console.take();

  EXPECT_THAT(shown, HasSubstr("(1) (2) Moving message #2 to QuickBBS Gold area HUDSON\n"));
  EXPECT_THAT(shown, HasSubstr("(4) Security violation for area SECURE\n"));
  EXPECT_THAT(shown, HasSubstr("(6) Moving message #6 to JAM area JAMMED\n"));
  EXPECT_THAT(shown, HasSubstr("(7) Deleting message #7 for pass through area PASS\n"));
  EXPECT_EQ(tosser().jamClosed, 1);
  EXPECT_EQ(tosser().origins[0], (NodeAddress{2, 250, 7, 0}));
  EXPECT_EQ(tosser().akas[0], 0) << "the AKA of the NORVA DEST line";
  // HUDSON, JAMMED and PASS reach forwardAndStore. DUPED is diverted by the duplicate check and
  // SECURE by the write check before it.
  ASSERT_EQ(tosser().stored.size(), 3u);
  EXPECT_EQ(tosser().stored[0], "AREA:HUDSON\rBody of HUDSON\r") << "the NORVA lines are gone";

  const RawBase b = base();
  // The seven seeded headers are followed by the HUDSON copy (header 7) and the DUPED copy (header
  // 8). The JAMMED and PASS messages add nothing to the Hudson base.
  ASSERT_EQ(b.headers(), 9u);
  // Zero-based header positions of messages #2, #5, #6 and #7: each message that left the bad
  // board is marked deleted in place.
  const std::vector<size_t> deleted = {1, 4, 5, 6};
  for (size_t i = 0; i < 7; ++i) {
    const bool gone = std::find(deleted.begin(), deleted.end(), i) != deleted.end();
    EXPECT_EQ(b.indexNumber(i), gone ? 0xFFFFFFFFu : i + 1) << i;
    EXPECT_EQ(b.receiver(i), gone ? "* Deleted *" : "Bert Receiver") << i;
    EXPECT_EQ(b.header(i).attribute & 0x01, gone ? 1 : 0) << i;
  }
  EXPECT_EQ(b.header(7).board, kAreaBoard);
  EXPECT_EQ(b.text(7), "Body of HUDSON\r");
  EXPECT_EQ(b.header(8).board, kDupBoard);
  EXPECT_THAT(b.text(8), HasSubstr("\x01NORVA SRC: 2:250/7\r")) << "a duplicate is kept as it was";
  const RawInfo info = b.parsedInfo();
  // Nine headers less the four deleted leave 5 active. Messages #1 and #4 still sit on the bad
  // board.
  EXPECT_EQ(info.total, 5u);
  EXPECT_EQ(info.highest, 9u);
  EXPECT_EQ(info.active[kBadBoard - 1], 2);
  EXPECT_EQ(info.active[kAreaBoard - 1], 1);
  EXPECT_EQ(info.active[kDupBoard - 1], 1);
  EXPECT_EQ(run().stats.duplicates, 1);
  EXPECT_EQ(run().stats.badMessages, 1);
  EXPECT_EQ(run().stats.hudsonMessages, 2);
}

TEST_F(HudsonRetossTest, AMessageStaysOnTheBadBoardUntilItsCopiesAreCommitted) {
  addBad("HUDSON");
  const RawBase before = base();
  // When the packets cannot be closed, the run fails with error 2 and the base is left exactly as
  // it was before the walk.
  tosser().packetsOk = false;
  retoss();
  EXPECT_EQ(run().fatalError, 2);
  EXPECT_EQ(base(), before) << "the bad board keeps it, the copy is rolled back";
}

TEST_F(HudsonRetossTest, AStoringFailureStopsTheWalk) {
  addBad("HUDSON");
  addBad("HUDSON");
  const RawBase before = base();
  tosser().storeOk = false;
  retoss();
  // The first failed store ends the walk, so the second message is never attempted.
  EXPECT_EQ(tosser().stored.size(), 1u);
  EXPECT_EQ(base(), before);
}

TEST_F(HudsonRetossTest, TheWalkStopsAtABreak) {
  addBad("HUDSON");
  // With the break flag set before the walk, no message is handed to the tosser.
  run().breakFlag = 1;
  const RawBase before = base();
  retoss();
  EXPECT_TRUE(tosser().stored.empty());
  EXPECT_EQ(base(), before);
}

}  // namespace
}  // namespace norva::hudsontest
