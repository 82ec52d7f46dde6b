/*
 * Tests rescanArea on a Hudson message base. The fixture registers a Hudson board area, a JAM area
 * with a nonexistent base, and a pass-through area. A fake JamRescanWriter records the open, write
 * and close calls. The first test builds the base with raw appends, marks one message deleted in
 * MSGIDX.DAT, and sets the board's count in MSGINFO.DAT. It then checks which messages are sent,
 * how their text is rewritten, what the requester is told, and what goes to the log.
 */
#include "mailproc/areamgr/area_rescan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/le.h"
#include "common/run.h"
#include "common/text_lines.h"
#include "mailproc/tables/mail_tables.h"
#include "tests/support/hudson_raw.h"
#include "tests/support/stdout_capture.h"

namespace norva::hudsontest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint16_t kAreaBoard = 20;

struct Sent {
  std::string text;
  NodeAddress origin, destination;
};

// Records each node opened, each message written (text, origin, destination) and how many times
// close was called, and reports success every time.
class FakeWriter : public JamRescanWriter {
 public:
  bool open(const NodeRecord& node) override {
    opened.push_back(node.node);
    return true;
  }
  bool write(MessageRecord& message) override {
    sent.push_back({std::string(textView(message.text)), message.origin, message.destination});
    return true;
  }
  void close() override { ++closed; }
  std::vector<NodeAddress> opened;
  std::vector<Sent> sent;
  int closed = 0;
};

AreaEntry area(const char* tag, uint16_t board, const char* jamPath = "") {
  AreaEntry entry;
  setFieldText(entry.tag, tag);
  setFieldText(entry.jamPath, jamPath);
  entry.board = board;
  return entry;
}

class AreaRescanTest : public HudsonTest {
 protected:
  // Only HUD is a Hudson board. JAMMED points at a JAM base that does not exist, and PASS has
  // neither a board nor a JAM path.
  AreaRescanTest() : message_(test::messageRecord({.text = "", .date = kMessageDate})) {
    session().tables.areas = {area("HUD", kAreaBoard), area("JAMMED", 0, "/nonexistent/base"),
                              area("PASS", 0)};
    node_.node = {2, 250, 9, 0};
  }
  // Each reply line for the requester is collected in replies_.
  int rescan(std::string_view tag, uint32_t count) {
    return rescanArea(session(), tag, count, node_, *message_, writer_,
                      [this](std::string_view line) { replies_.emplace_back(line); });
  }
  FakeWriter writer_;
  std::vector<std::string> replies_;

 private:
  std::unique_ptr<MessageRecord> message_;
  NodeRecord node_;
};

TEST_F(AreaRescanTest, SendsTheNewestMessagesOfTheBoard) {
  for (int i = 1; i <= 5; ++i) {
    RawMessage m;
    m.board = kAreaBoard;
    m.attribute = 0;  // long exported: the rescan does not care
    m.text = "Message " + std::to_string(i) + "\r\x01SEEN-BY: 100/1\r";
    appendRaw(dir(), m);
    // A message of another board follows message 2, so board messages 3 to 5 sit at index entries
    // 3 to 5.
    if (i == 2) appendRaw(dir(), RawMessage{});  // another board in between
  }
  // Message 3 is deleted (index entry 3, behind the other board's message).
  std::vector<uint8_t> idx = fileBytes(file("MSGIDX.DAT"));
  storeLe32(idx.data() + 3 * 6, 0xFFFFFFFF);
  test::writeFile(file("MSGIDX.DAT"), std::string(idx.begin(), idx.end()));
  std::vector<uint8_t> info = fileBytes(file("MSGINFO.DAT"));
  // The board's count in MSGINFO.DAT becomes 4 to match the deleted message.
  storeLe16(info.data() + 12 + 2 * (kAreaBoard - 1), 4);
  test::writeFile(file("MSGINFO.DAT"), std::string(info.begin(), info.end()));

  test::StdoutCapture console;
  // A count of 2 sends the newest two live messages, 4 and 5, to the one node opened.
  EXPECT_EQ(rescan("HUD", 2), 2);
  EXPECT_THAT(console.take(), HasSubstr("Scanning for messages in area HUD...\n"));
  ASSERT_EQ(writer_.sent.size(), 2u);
  // The text gains the AREA line and a RESCANNED kludge. The old SEEN-BY is replaced by one for
  // the own and target nodes, and a PATH of the own node is added.
  EXPECT_EQ(writer_.sent[0].text,
            "AREA:HUD\r\x01RESCANNED 2:250/1\rMessage 4\rSEEN-BY: 250/1 9\r\x01PATH: 250/1\r");
  EXPECT_THAT(writer_.sent[1].text, HasSubstr("Message 5\r"));
  EXPECT_EQ(writer_.sent[1].origin, (NodeAddress{2, 250, 1, 0}));
  EXPECT_EQ(writer_.sent[1].destination, (NodeAddress{2, 250, 9, 0}));
  EXPECT_THAT(writer_.opened, ElementsAre(NodeAddress{2, 250, 9, 0}));
  EXPECT_EQ(writer_.closed, 1);
  EXPECT_THAT(replies_, ElementsAre("Rescanned 2 messages in area HUD\r"));
  EXPECT_THAT(takeLog(), HasSubstr("Rescanned 2 messages in area HUD\n"));

  writer_.sent.clear();
  // The count is capped at the board's four live messages: 1, 2, 4 and 5.
  EXPECT_EQ(rescan("HUD", 100), 4) << "a count above the board's messages sends them all";
}

TEST_F(AreaRescanTest, PassThroughJamAndUnknownAreas) {
  EXPECT_EQ(rescan("PASS", 10), 0);
  EXPECT_EQ(rescan("JAMMED", 10), 0);
  // An unknown tag returns -1 and adds no reply.
  EXPECT_EQ(rescan("hud", 10), -1) << "tags compare exactly";
  // The pass-through area is refused, while the JAM area with no base reports 0 messages
  // rescanned.
  EXPECT_THAT(replies_, ElementsAre("Can't rescan pass-through area PASS\r",
                                    "Rescanned 0 messages in area JAMMED\r"));
  EXPECT_THAT(takeLog(), HasSubstr("Can't rescan pass-through area PASS\n"));
}

}  // namespace
}  // namespace norva::hudsontest
