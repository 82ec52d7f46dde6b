/*
 * Tests forwardEchomail, which sends an echomail message to an area's links, and
 * settleUnforwardedSeenBy, which handles the SEEN-BY lines of a message that goes nowhere. The
 * fixture's setUp builds the tables and the duplicate base. Its forward helper keeps the message
 * record in a member, calls forwardEchomail and then closes the writer's packets. The sent helper
 * then reads the per-link counters and the tests compare them, and the message's text and lines,
 * with what each case expects.
 */
#include "mailproc/forward/forward_echomail.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/text_lines.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/outbound/outbound_packets.h"
#include "tests/support/message_builder.h"
#include "tests/support/tables_test.h"

namespace norva {
namespace {

constexpr NodeAddress kTen{2, 250, 10, 0};
constexpr NodeAddress kTwenty{2, 250, 20, 0};
constexpr NodeAddress kThirty{2, 250, 30, 0};

// Area 0 "ECHO" is linked to 2:250/10, 2:250/20 and 2:250/30 (export
// entries 0, 1, 2), area 1 "SOLO" to 2:250/10 alone; the outbound
// directory and the duplicate base are there.
class ForwardEchomailTest : public test::TablesTest {
 protected:
  // The echoOptions are ORed into ECHO's options before the tables are loaded. The ASSERT_EQ
  // returns from this helper only, so a later EXPECT in the test still runs.
  void setUp(uint16_t echoOptions) {
    std::filesystem::create_directories(std::string(fieldText(run().config.outPath)));
    AreaRecord echo = test::makeArea("ECHO", {kTen, kTwenty, kThirty});
    echo.options |= echoOptions;
    writeNodes({test::makeNode(kTen), test::makeNode(kTwenty), test::makeNode(kThirty)});
    writeAreas({echo, test::makeArea("SOLO", {kTen})});
    load();
    ASSERT_EQ(tables().exportEntries.size(), 3u);
    loadDupeBase(session().dupes);
  }

  ForwardResult forward(const std::string& text, int area, const NodeAddress& origin,
                        ForwardKind kind) {
    // The record stays in the member so that tests can read its text, seenByLines and pathLines
    // after forwardEchomail has changed them.
    message = test::messageRecord({.text = text});
    const ForwardResult result = forwardEchomail(session(), *message, area, origin, kind);
    // Packets are closed after each forward, before the caller checks anything or the next case
    // runs.
    closeAllPackets(writer());
    return result;
  }

  std::array<int, 3> sent() {
    std::array<int, 3> counts{};
    // Index e is the export entry, so counts are ordered 2:250/10, 2:250/20, 2:250/30.
    for (size_t e = 0; e < 3; ++e) counts[e] = tables().exportEntries[e].sent;
    return counts;
  }

  std::unique_ptr<MessageRecord> message;
};

TEST_F(ForwardEchomailTest, GoesToTheLinksButTheSenderAndWhatSeenBySaysWithUseSeenBy) {
  struct Case {
    const char* name;
    uint16_t options;
    NodeAddress origin;
    ForwardKind kind;
    const char* seenBy;
    ForwardResult result;
    std::array<int, 3> sent;  // per link: 2:250/10, 2:250/20, 2:250/30
  };
  // Traced: from 2:250/10 without Use SeenBy only entry 0 drops, giving {0, 1, 1}; with Use
  // SeenBy, 250/20 in SEEN-BY drops too. When SEEN-BY names all three links the result is kNobody.
  // A local message with an empty origin reaches every link.
  const Case cases[] = {
      {"the sender's entry leaves the set",
       0,
       kTen,
       ForwardKind::kReceived,
       "SEEN-BY: 250/10 20\r",
       ForwardResult::kWritten,
       {0, 1, 1}},
      {"Use SeenBy: a system in SEEN-BY leaves the set",
       kAreaUseSeenBy,
       kTen,
       ForwardKind::kReceived,
       "SEEN-BY: 250/10 20\r",
       ForwardResult::kWritten,
       {0, 0, 1}},
      {"Use SeenBy takes the last one: nothing written",
       kAreaUseSeenBy,
       kTen,
       ForwardKind::kReceived,
       "SEEN-BY: 250/10 20 30\r",
       ForwardResult::kNobody,
       {0, 0, 0}},
      {"a message of this system goes to every link",
       0,
       NodeAddress{},
       ForwardKind::kLocal,
       "",
       ForwardResult::kWritten,
       {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session tables are reset before each setUp reloads them with the case's options, so one
    // case's sent counters do not carry into the next.
    test::resetSessionTables(session());
    setUp(c.options);
    // Area index 0 is ECHO, matching the AREA line.
    EXPECT_EQ(forward(std::string("AREA:ECHO\rHello\r") + c.seenBy, 0, c.origin, c.kind), c.result);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(run().fatalError, 0);
  }
}

// SOLO's only link is the sender 2:250/10, so no copy is sent.
TEST_F(ForwardEchomailTest, ReceivedForNobodyKeepsItsLinesAsTheBaseWantsThem) {
  setUp(0);
  EXPECT_EQ(forward("AREA:SOLO\rHello\rSEEN-BY: 250/10\r\x01PATH: 250/10\r", 1, kTen,
                    ForwardKind::kReceived),
            ForwardResult::kNobody);
  EXPECT_EQ(sent(), (std::array<int, 3>{0, 0, 0}));
  // Settled, not rebuilt: SEEN-BY deleted (no "Imp. SeenBy"), PATH as it came.
  EXPECT_EQ(textView(message->text), "AREA:SOLO\rHello\r\x01PATH: 250/10\r");
  // Both line buffers stay empty, since nothing was rebuilt for sending.
  EXPECT_EQ(textView(message->seenByLines), "");
  EXPECT_EQ(textView(message->pathLines), "");
}

TEST_F(ForwardEchomailTest, LocalForNobodyGetsItsLinesAndItsSignature) {
  setUp(0);
  // SOLO is unlinked from its one export entry (count 0, map value kNotLinked), so a local message
  // finds no receiver.
  tables().areas[1].exportCount = 0;
  setExportMapValue(tables(), 1, 0, kNotLinked);
  const std::string text = "AREA:SOLO\r\x01MSGID: 2:250/1 12345678\rHello\r";
  EXPECT_EQ(forward(text, 1, NodeAddress{}, ForwardKind::kLocal), ForwardResult::kNobody);
  EXPECT_EQ(sent(), (std::array<int, 3>{0, 0, 0}));
  // A SEEN-BY and a PATH line naming 250/1 are still built for the local message, even though it
  // goes to nobody.
  EXPECT_EQ(textView(message->seenByLines), "SEEN-BY: 250/1\r");
  EXPECT_EQ(textView(message->pathLines), "\x01PATH: 250/1\r");
  // The copy that comes back is a duplicate.
  auto back = test::messageRecord({.text = text});
  // A fresh record with the same text counts as a duplicate in SOLO, so the forward entered the
  // original into the duplicate base.
  EXPECT_TRUE(isDuplicate(session().dupes, *back, tables().areas[1].tagCrc));
}

TEST(SettleUnforwardedSeenBy, KeptAsTextOrKludgesOrDeleted) {
  struct Case {
    const char* name;
    uint16_t options;
    const char* jamPath;
    const char* after;
  };
  const std::string before = "AREA:X\rSEEN-BY: 250/1\rBody\rSEEN-BY: 250/2\r\x01PATH: 250/1\r";
  // Without kAreaImpSeenBy every SEEN-BY line goes, wherever it stands, and PATH stays. With it
  // and a JAM path the text is unchanged (after is nullptr, so before is expected). With it and an
  // empty JAM path each SEEN-BY becomes a kludge with a leading \x01.
  const Case cases[] = {
      {"deleted", 0, "", "AREA:X\rBody\r\x01PATH: 250/1\r"},
      {"kept for JAM", kAreaImpSeenBy, "/jam/x", nullptr},
      {"kludges for Hudson", kAreaImpSeenBy, "",
       "AREA:X\r\x01SEEN-BY: 250/1\rBody\r\x01SEEN-BY: 250/2\r\x01PATH: 250/1\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AreaEntry area;
    area.options = c.options;
    // jamPath is a fixed buffer, filled with the case's string, empty for two cases.
    std::strcpy(area.jamPath, c.jamPath);
    auto message = test::messageRecord({.text = before});
    settleUnforwardedSeenBy(*message, area);
    EXPECT_EQ(textView(message->text), c.after ? c.after : before);
  }
  AreaEntry area;
  // The last SEEN-BY has no closing \r and is still removed, with the default AreaEntry options.
  auto last = test::messageRecord({.text = "AREA:X\rSEEN-BY: 250/1"});
  settleUnforwardedSeenBy(*last, area);
  EXPECT_EQ(textView(last->text), "AREA:X\r");
}
}  // namespace
}  // namespace norva
