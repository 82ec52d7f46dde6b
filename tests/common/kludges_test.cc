/*
 * Tests the kludge-line helpers on message text. It covers resolving zones from MSGID and INTL
 * lines, moving point numbers between TOPT/FMPT lines and fakenet addresses, adding INTL, MSGID,
 * Via, tearline and origin lines, and the per-run MSGID serial counter. Every test fills one
 * MessageRecord owned by the fixture and sets its addresses afterwards. The functions under test
 * read the AKAs and start time that the fixture writes into the shared run() state. Texts are
 * compared as raw strings that use carriage-return line ends and 0x01 kludge markers.
 */
#include "common/kludges.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/run.h"
#include "common/text_lines.h"
#include "tests/support/message_builder.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

// 2024-03-05 06:07:08 UTC.
constexpr uint32_t kStartTime = 1709618828;

// A node 2:280/1 whose points are known as 2:30001/n, with AKA 1 2:280/2 and
// AKA 2 1:100/3.
class KludgesTest : public testing::Test {
 protected:
  // Writes into the shared run() state before any test body runs, so every call below sees these
  // three AKAs. Only the first AKA has a fakenet; the other two store 0. The fixed start time is
  // what makes the serial and Via expectations exact.
  KludgesTest() {
    norva::Run& state = run();
    state.config.akaList[0] = AkaEntry{{2, 280, 1, 0}, 30001};
    state.config.akaList[1] = AkaEntry{{2, 280, 2, 0}, 0};
    state.config.akaList[2] = AkaEntry{{1, 100, 3, 0}, 0};
    state.log.startTime = kStartTime;
    message_ = std::make_unique<MessageRecord>();
  }

  // Refills the single owned record through test::fillMessage with only the given text and returns
  // it. Callers set origin and destination after this call.
  MessageRecord& message(std::string_view text) {
    test::fillMessage(*message_, {.text = std::string(text)});
    return *message_;
  }
  std::string text() const { return message_->text; }

  test::RunScope runScope_;
  std::unique_ptr<MessageRecord> message_;
};

// The packet header carries only net and node, so each case starts with zone 0 on both addresses
// and checks which zone resolveZones fills in.
TEST_F(KludgesTest, ResolveZonesTakesZonesFromMsgidAndIntl) {
  struct Case {
    const char* name;
    std::string_view text;
    NodeAddress origin, destination;  // net and node as in the packet
    uint16_t originZone, destinationZone;
  };
  // From the table: with no kludge, both sides get the main AKA's zone 2. A MSGID zone goes to
  // both sides, and INTL wins over MSGID. An INTL zone is taken only for the side whose net/node
  // matches. In "intl origin only", 1:100/5 matches the origin and gives zone 1, while 4:280/9
  // does not match 280/1, so the destination keeps 2. An INTL zone of 0 counts as absent.
  const Case cases[] = {
      {"main zone", "Hi\r", {0, 280, 5}, {0, 280, 1}, 2, 2},
      {"msgid", "\x01MSGID: 3:633/2 1234abcd\rHi\r", {0, 633, 2}, {0, 280, 1}, 3, 3},
      {"msgid without zone", "\x01MSGID: 633/2 1234abcd\rHi\r", {0, 633, 2}, {0, 280, 1}, 2, 2},
      {"intl", "\x01INTL 2:280/1 1:100/5\rHi\r", {0, 100, 5}, {0, 280, 1}, 1, 2},
      {"intl over msgid",
       "\x01MSGID: 3:1/1 1\r\x01INTL 4:280/1 1:100/5\r",
       {0, 100, 5},
       {0, 280, 1},
       1,
       4},
      {"intl for other nodes", "\x01INTL 4:280/9 1:100/9\r", {0, 100, 5}, {0, 280, 1}, 2, 2},
      {"intl zone 0", "\x01INTL 0:280/1 0:100/5\r", {0, 100, 5}, {0, 280, 1}, 2, 2},
      {"intl origin only", "\x01INTL 4:280/9 1:100/5\r", {0, 100, 5}, {0, 280, 1}, 1, 2},
  };
  for (const Case& c : cases) {
    MessageRecord& m = message(c.text);
    m.origin = c.origin;
    m.destination = c.destination;
    resolveZones(m);
    EXPECT_EQ(m.origin.zone, c.originZone) << c.name;
    EXPECT_EQ(m.destination.zone, c.destinationZone) << c.name;
    EXPECT_EQ(text(), c.text) << c.name;  // no points: the text stays
  }
}

TEST_F(KludgesTest, ResolveZonesRebuildsPointKludgesAtTheStart) {
  MessageRecord& m = message("\x01MSGID: 2:280/5.3 1\rHi\r\x01TOPT 4\r\001FMPT  3\r");
  m.origin = {0, 280, 5, 0};
  m.destination = {0, 280, 1, 0};
  // TOPT 4 and FMPT 3 set the points, and the MSGID zone gives both addresses zone 2.
  resolveZones(m);
  EXPECT_EQ(m.origin, (NodeAddress{2, 280, 5, 3}));
  EXPECT_EQ(m.destination, (NodeAddress{2, 280, 1, 4}));
  // The point kludges are written again at the front, TOPT before FMPT. The doubled space in "FMPT
  // 3" disappears, so the lines are parsed and rebuilt rather than moved.
  EXPECT_EQ(text(), "\x01TOPT 4\r\001FMPT 3\r\x01MSGID: 2:280/5.3 1\rHi\r");
}

TEST_F(KludgesTest, RebuildPointKludgesTurnsFakenetAddressesBack) {
  MessageRecord& m = message("Hi\r");
  m.origin = {2, 30001, 7, 0};
  m.destination = {2, 280, 1, 0};
  // Net 30001 is the first AKA's fakenet, so 2:30001/7 turns back into point 7 of 2:280/1. An FMPT
  // line is added at the front; the destination has no point, so no TOPT line is added.
  rebuildPointKludges(m);
  EXPECT_EQ(m.origin, (NodeAddress{2, 280, 1, 7}));
  EXPECT_EQ(text(), "\001FMPT 7\rHi\r");
}

TEST_F(KludgesTest, ApplyFakenetDeletesPointKludgeOnlyWhenConverted) {
  MessageRecord& m = message("\x01TOPT 7\r\001FMPT 2\rHi\r");
  m.destination = {2, 280, 1, 0};  // an own point: 2:30001/7
  m.origin = {2, 281, 9, 0};       // no fakenet for 281/9
  // The destination 280/1 with TOPT 7 is an own point, so it moves to 2:30001/7 and its TOPT line
  // is deleted. The origin 281/9 has no fakenet, so FMPT 2 only sets its point and that line
  // stays.
  applyFakenetToPointKludges(m);
  EXPECT_EQ(m.destination, (NodeAddress{2, 30001, 7, 0}));
  EXPECT_EQ(m.origin, (NodeAddress{2, 281, 9, 2}));
  EXPECT_EQ(text(), "\001FMPT 2\rHi\r");
}

TEST_F(KludgesTest, AddIntlOnlyWhenThereIsNone) {
  MessageRecord& m = message("Hi\r");
  m.origin = {1, 100, 3, 0};
  m.destination = {2, 280, 2, 5};
  // INTL names the destination first and the origin second, with zones but without the point:
  // 2:280/2.5 is written as 2:280/2.
  addIntl(m);
  EXPECT_EQ(text(), "\x01INTL 2:280/2 1:100/3\rHi\r");
  message("\x01INTL garbage\rHi\r");
  // Any existing INTL line blocks a second one, even one that does not parse.
  addIntl(*message_);
  EXPECT_EQ(text(), "\x01INTL garbage\rHi\r");
}

TEST_F(KludgesTest, RemoveNetmailKludgesDeletesTheFirstOfEach) {
  message("\x01INTL 1:1/1 2:2/2\r\x01TOPT 1\rHi\r\001FMPT 2\r\x01INTL x\r");
  // Only the first INTL, TOPT and FMPT lines are deleted, wherever they stand, so the second INTL
  // survives. The function takes the text string, not the record.
  removeNetmailKludges(message_->text);
  EXPECT_EQ(text(), "Hi\r\x01INTL x\r");
}

TEST_F(KludgesTest, SerialsStartAtSixteenPerSecondAndCountUp) {
  const uint32_t base = kStartTime * 16u;  // wraps in 32 bits
  struct Case {
    const char* name;
    uint32_t stored, first;
  };
  // The first serial of a run is the larger of base and stored + 1, so "stored ahead" at base +
  // 100 gives base + 101. A stored value 2^24 above base is rejected and base is used. One at 2^24
  // - 2 above is still accepted and gives base + 2^24 - 1.
  const Case cases[] = {
      {"nothing stored", 0, base},
      {"stored behind", base - 1, base},
      {"stored ahead", base + 100, base + 101},
      {"same second, one serial", base, base + 1},
      {"stored too far ahead", base + (1u << 24), base},
      {"just inside", base + (1u << 24) - 2, base + (1u << 24) - 1},
  };
  for (const Case& c : cases) {
    // Clearing serialStarted makes the next call act as the first of a run, so it recomputes from
    // the stored value.
    run().serialStarted = false;
    run().config.msgIdSerial = c.stored;
    EXPECT_EQ(nextSerial(), c.first) << c.name;
    EXPECT_EQ(nextSerial(), c.first + 1) << c.name;
    EXPECT_EQ(run().config.msgIdSerial, c.first + 1) << c.name;  // written back at the end
  }
}

TEST_F(KludgesTest, NextRunContinuesAboveTheLastSerial) {
  run().config.msgIdSerial = 0;
  uint32_t last = 0;
  // Forty serials starting at base end at base + 39, which is past the new run's base of base +
  // 16.
  for (int i = 0; i < 40; ++i) last = nextSerial();  // more than 16 in one second
  run().serialStarted = false;                       // a new run, 1 second later
  run().log.startTime = kStartTime + 1;
  // The stored base + 39 wins over the new base, so the next run continues at base + 40 instead of
  // repeating serials.
  EXPECT_EQ(nextSerial(), last + 1);
}

TEST_F(KludgesTest, AddMsgIdUsesOriginAndSerial) {
  MessageRecord& m = message("Hi\r");
  m.origin = {2, 280, 1, 5};
  run().config.msgIdSerial = 0;
  addMsgId(m);
  // The serial is base: the start time times 16, wrapped to 32 bits, is 0x5e6b68c0. The MSGID goes
  // at the front with the full origin including the point.
  EXPECT_EQ(text(), "\x01MSGID: 2:280/1.5 5e6b68c0\rHi\r");
  // A message that already has a MSGID is left unchanged.
  addMsgId(m);
  EXPECT_EQ(text(), "\x01MSGID: 2:280/1.5 5e6b68c0\rHi\r");
  EXPECT_EQ(nextSerial(), 0x5e6b68c1u);  // no serial spent on the second call
}

TEST_F(KludgesTest, AppendViaEndsTheLastLineFirst) {
  struct Case {
    std::string_view text, expected;
  };
  // A text ending in CR, or in CR then LF, counts as ended. A bare LF or no line end gets a CR
  // before the Via line. The stamp is the run's start time in UTC, and index 1 picks the AKA
  // 2:280/2.
  const Case cases[] = {
      {"Hi\r", "Hi\r\x01Via 2:280/2 @20240305.060708 NorvaXG 1.60\r"},
      {"Hi", "Hi\r\x01Via 2:280/2 @20240305.060708 NorvaXG 1.60\r"},
      {"Hi\r\n", "Hi\r\n\x01Via 2:280/2 @20240305.060708 NorvaXG 1.60\r"},
      {"Hi\n", "Hi\n\r\x01Via 2:280/2 @20240305.060708 NorvaXG 1.60\r"},
  };
  for (const Case& c : cases) {
    message(c.text);
    appendVia(message_->text, 1);
    EXPECT_EQ(text(), c.expected);
  }
}

TEST_F(KludgesTest, AppendViaTakesYearsBefore1980AsNextCentury) {
  run().log.startTime = 0;
  message("Hi\r");
  // Start time 0 falls in 1970, and the stamp shows 2070, so years before 1980 are read as the
  // next century. Index 0 picks the main AKA 2:280/1.
  appendVia(message_->text, 0);
  EXPECT_EQ(text(), "Hi\r\x01Via 2:280/1 @20700101.000000 NorvaXG 1.60\r");
}

TEST_F(KludgesTest, AppendViaDropsTheLineWhenTheTextIsFull) {
  std::string full(kMessageTextSize - 10, 'x');
  message(full);
  // With 10 bytes left, the missing CR still fits but the Via line does not. Only the CR is added,
  // and the Via line is dropped without error.
  appendVia(message_->text, 0);
  EXPECT_EQ(text(), full + "\r");
}

// One tearline case: tearType selects the tear style, and reTear sets kMbReTear in the
// message-base options.
struct TearCase {
  const char* name;
  uint8_t tearType;
  bool reTear;
  std::string_view text, expected;
};

class AddTearlineAndOriginTest : public KludgesTest,
                                 public testing::WithParamInterface<TearCase> {};

TEST_P(AddTearlineAndOriginTest, BuildsTheLines) {
  const TearCase& c = GetParam();
  run().config.tearType = c.tearType;
  std::strcpy(run().config.tearLine, "My tear");
  run().config.mbOptions = c.reTear ? kMbReTear : 0;
  message(c.text);
  // AREA:<tag> always goes first, and true means every line fit. The last OriginArea field picks
  // the AKA for the origin address, so 1 gives (2:280/2).
  EXPECT_TRUE(addTearlineAndOrigin(*message_, OriginArea{"TEST.ECHO", "The BBS", 1}));
  EXPECT_EQ(text(), c.expected);
}

#define ORIGIN " * Origin: The BBS (2:280/2)\r"

// From the cases: type 0 and unknown types write the program's own tearline without a TID line.
// Type 1 writes the configured text, 2 and 3 an empty tearline, and 5 no tearline at all. Any type
// but 0 puts a TID line after AREA, replacing an existing one. Without re-tear, an existing origin
// leaves the body untouched. With re-tear, the tearline just above the last origin is replaced or
// inserted, while a line of five dashes counts as text.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddTearlineAndOriginTest,
    testing::Values(
        TearCase{"DefaultAppendsTearAndOrigin", 0, false, "Hi\r",
                 "AREA:TEST.ECHO\rHi\r--- NorvaX 1.60\r" ORIGIN},
        TearCase{"UnknownTypeIsDefault", 9, false, "Hi\r",
                 "AREA:TEST.ECHO\rHi\r--- NorvaX 1.60\r" ORIGIN},
        TearCase{"CustomWithTid", 1, false, "\x01TID: Other\rHi\r",
                 "AREA:TEST.ECHO\r\x01TID: NorvaX 1.60\rHi\r--- My tear\r" ORIGIN},
        TearCase{"EmptyWithTid", 3, false, "Hi\r",
                 "AREA:TEST.ECHO\r\x01TID: NorvaX 1.60\rHi\r--- \r" ORIGIN},
        TearCase{"TwoReadAsEmpty", 2, false, "Hi\r",
                 "AREA:TEST.ECHO\r\x01TID: NorvaX 1.60\rHi\r--- \r" ORIGIN},
        TearCase{"AbsentWithTid", 5, false, "Hi\r",
                 "AREA:TEST.ECHO\r\x01TID: NorvaX 1.60\rHi\r" ORIGIN},
        TearCase{"LastLineWithoutCr", 0, false, "Hi",
                 "AREA:TEST.ECHO\rHi\r--- NorvaX 1.60\r" ORIGIN},
        TearCase{"EmptyText", 0, false, "", "AREA:TEST.ECHO\r--- NorvaX 1.60\r" ORIGIN},
        TearCase{"OriginKeptWithoutReTear", 0, false, "Hi\r--- Ed\r * Origin: Mine (1:1/1)\r",
                 "AREA:TEST.ECHO\rHi\r--- Ed\r * Origin: Mine (1:1/1)\r"},
        TearCase{"ReTearReplacesTearline", 0, true, "Hi\r--- Ed 1.0\r\n\r * Origin: Mine\r",
                 "AREA:TEST.ECHO\rHi\r--- NorvaX 1.60\r\r * Origin: Mine\r"},
        TearCase{"ReTearReplacesBareTearline", 1, true, "Hi\r---\r * Origin: Mine\r",
                 "AREA:TEST.ECHO\r\x01TID: NorvaX 1.60\rHi\r--- My tear\r * Origin: Mine\r"},
        TearCase{"ReTearKeepsSeparatorLine", 0, true, "Hi\r-----\r * Origin: Mine\r",
                 "AREA:TEST.ECHO\rHi\r-----\r--- NorvaX 1.60\r * Origin: Mine\r"},
        TearCase{"ReTearWithoutTearline", 0, true, "Hi\r * Origin: Mine\r",
                 "AREA:TEST.ECHO\rHi\r--- NorvaX 1.60\r * Origin: Mine\r"},
        TearCase{
            "ReTearBeforeTheLastOfTwoOrigins", 0, true,
            "Hi\r * Origin: Quoted (1:1/1)\r--- Ed\r * Origin: Mine\r",
            "AREA:TEST.ECHO\rHi\r * Origin: Quoted (1:1/1)\r--- NorvaX 1.60\r * Origin: Mine\r"},
        TearCase{"ReTearOriginFirstLine", 0, true, " * Origin: Mine\r",
                 "AREA:TEST.ECHO\r--- NorvaX 1.60\r * Origin: Mine\r"},
        TearCase{"ReTearAbsentRemovesTearline", 5, true, "Hi\r--- Ed\r * Origin:Mine\r",
                 "AREA:TEST.ECHO\r\x01TID: NorvaX 1.60\rHi\r * Origin:Mine\r"}),
    [](const testing::TestParamInfo<TearCase>& info) { return std::string(info.param.name); });

#undef ORIGIN

TEST_F(KludgesTest, AddTearlineAndOriginReportsLinesThatDidNotFit) {
  std::string full(kMessageTextSize - 20, 'x');
  message(full);
  // With 20 bytes left, the tearline and origin cannot both fit. The call returns false, and the
  // text still stays below kMessageTextSize.
  EXPECT_FALSE(addTearlineAndOrigin(*message_, OriginArea{"TEST", "The BBS", 0}));
  EXPECT_LT(text().size(), kMessageTextSize);
}

}  // namespace
}  // namespace norva
