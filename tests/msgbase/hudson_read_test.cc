/*
 * Tests reading a Hudson base with readHudsonMessage and marking messages with markHudsonExported.
 * The fixture opens the base on the first read and fills one MessageRecord, while tests append raw
 * messages with appendRaw. A read returns the board when read, -1 when the message is passed over,
 * and 0 at the end of the headers or on a read error. Scan mode takes only local messages whose
 * waiting bit suits their board. Marking clears that bit and writes a subject tail; for kill-sent
 * netmail it also deletes the message in headers, both indexes and the counts.
 */
#include "msgbase/hudson_read.h"
#include "mailproc/session/mail_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/run.h"
#include "common/text_lines.h"
#include "msgbase/hudson_base.h"
#include "tests/support/hudson_raw.h"
#include "tests/support/stdout_capture.h"

namespace norva::hudsontest {
namespace {

using ::testing::HasSubstr;

// Attribute bits as used here: kLocal for local messages, kEchoWaiting or kNetWaiting for messages
// waiting for export; 0x01 marks a deleted message (see the scan cases).
constexpr uint16_t kLocal = 0x40;
constexpr uint16_t kEchoWaiting = 0x20;
constexpr uint16_t kNetWaiting = 0x02;

class HudsonReadTest : public HudsonTest {
 protected:
  HudsonReadTest() : record_(test::messageRecord({.text = "", .date = kMessageDate})) {}
  // Opens the base only when none is open, so one open serves the rest of the test.
  int read(uint32_t position, HudsonReadMode mode = HudsonReadMode::kScan) {
    if (!session().hudson.base) openHudsonBase(session().hudson, true);
    return readHudsonMessage(session().hudson, position, *record_, mode);
  }
  MessageRecord& record() { return *record_; }

 private:
  std::unique_ptr<MessageRecord> record_;
};

TEST_F(HudsonReadTest, ReadsAnEchomailWaitingForExport) {
  RawMessage m;
  m.board = kEchoBoard;
  m.attribute = kLocal | kEchoWaiting | 0x08;
  m.subject = std::string(72, 's');
  m.text = "Line one\r\x01SEEN-BY: 250/1\rLine two\r\x01PATH: 250/1\r" + std::string(300, 't');
  appendRaw(dir(), m);
  test::StdoutCapture console;
  EXPECT_EQ(read(0), kEchoBoard);
  newLine();
  // The progress counter "(1)" is printed by the read and ended by newLine.
  EXPECT_EQ(console.take(), "(1)\n") << "plain output drops trailing blanks";
  EXPECT_EQ(fieldText(record().fromUserName), "Anna Sender");
  EXPECT_EQ(fieldText(record().toUserName), "Bert Receiver");
  EXPECT_EQ(fieldText(record().subject), std::string(71, 's'))
      << "a stored subject of 72 characters is cut to the record's 71";
  EXPECT_EQ(record().dateText[0], '\0') << "the subject does not run into the next field";
  // Of local, echo waiting and 0x08, the record keeps only kAttrPrivate.
  EXPECT_EQ(record().attribute, kAttrPrivate);
  const std::array<int, 5> date = {record().year, record().month, record().day, record().hour,
                                   record().minute};
  EXPECT_EQ(date, (std::array<int, 5>{2001, 9, 8, 7, 6}));
  // Scan mode drops the SEEN-BY and PATH control lines from the text, unlike bad-board mode below.
  EXPECT_EQ(fieldText(record().text), "Line one\rLine two\r" + std::string(300, 't'));
}

TEST_F(HudsonReadTest, ScanModePassesOverWhatIsNotWaitingForExport) {
  struct Case {
    uint16_t board;
    uint16_t attribute;
    bool exported;
  };
  const Case cases[] = {
      {kEchoBoard, kLocal | kEchoWaiting, true},
      {kEchoBoard, kEchoWaiting, false},          // not local
      {kEchoBoard, kLocal | kNetWaiting, false},  // netmail bit on an echo board
      {kNetBoard, kLocal | kNetWaiting | 0x04, true},
      {kNetBoard, kLocal | kEchoWaiting, false},          // echomail bit on a netmail board
      {kEchoBoard, kLocal | kEchoWaiting | 0x01, false},  // deleted
      {kEchoBoard, kLocal, false},
  };
  for (const Case& c : cases) {
    RawMessage m;
    m.board = c.board;
    m.attribute = c.attribute;
    // The destination is off the own addresses, so the netmail cases are not dropped as mail to an
    // own aka.
    m.destZone = 2;
    m.destNet = 999;
    appendRaw(dir(), m);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(read(static_cast<uint32_t>(i)), cases[i].exported ? cases[i].board : -1) << i;
  }
  EXPECT_EQ(read(std::size(cases)), 0) << "end of MSGHDR";
  // The other modes read every message that is not deleted.
  EXPECT_EQ(read(1, HudsonReadMode::kRescan), kEchoBoard);
  // Position 5 is the deleted case; rescan passes over it too.
  EXPECT_EQ(read(5, HudsonReadMode::kRescan), -1);
}

TEST_F(HudsonReadTest, MessagesOf185TextRecordsAreSkipped) {
  RawMessage ok;
  // 184 × 255 characters are kept whole, while one more record's worth is refused.
  ok.text = std::string(184 * 255, 'x');
  appendRaw(dir(), ok);
  RawMessage big;
  big.text = std::string(185 * 255, 'y');
  appendRaw(dir(), big);
  EXPECT_EQ(read(0), kEchoBoard);
  EXPECT_EQ(textView(record().text).size(), 184u * 255);
  EXPECT_EQ(read(1), -1);
  // The log names the message by position + 1 and its board.
  EXPECT_THAT(takeLog(),
              HasSubstr("Message too big: message #2 in board #5 \u2550\u2550\u25BA Skipped\n"));
}

TEST_F(HudsonReadTest, PostingDatesAreCorrectedOrRefused) {
  struct Case {
    std::string date, time;
    int year, month, day, hour, minute;  // year 0: refused
  };
  // Years below 80 read as 20xx, 80 and above as 19xx. A month or day out of range becomes 1, an
  // hour or minute out of range 0, and year 100 becomes 1980. A date without three parts or a time
  // without a colon is refused.
  const Case cases[] = {
      {"09-08-79", "23:59", 2079, 9, 8, 23, 59}, {"09-08-80", "00:00", 1980, 9, 8, 0, 0},
      {"13-00-99", "24:60", 1999, 1, 1, 0, 0},   {"1-32-100", "12:30", 1980, 1, 1, 12, 30},
      {"09-08", "12:30", 0, 0, 0, 0, 0},         {"09-08-01", "1230", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    RawMessage m;
    m.date = c.date;
    m.time = c.time;
    appendRaw(dir(), m);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.date + " " + c.time);
    const int board = read(static_cast<uint32_t>(i));
    if (c.year == 0) {
      EXPECT_EQ(board, -1);
      EXPECT_THAT(takeLog(),
                  HasSubstr("Bad date in message base: message #" + std::to_string(i + 1) +
                            " in board #5 \u2550\u2550\u25BA Skipped\n"));
      continue;
    }
    EXPECT_EQ(board, kEchoBoard);
    const std::array<int, 5> date = {record().year, record().month, record().day, record().hour,
                                     record().minute};
    EXPECT_EQ(date, (std::array<int, 5>{c.year, c.month, c.day, c.hour, c.minute}));
  }
}

TEST_F(HudsonReadTest, SecondsCountUpFromZeroAndWrapAfter59) {
  appendRaw(dir(), RawMessage{});
  for (int i = 0; i < 62; ++i) {
    ASSERT_EQ(read(0), kEchoBoard);
    // Each read takes the next second from a counter: 0 to 59, then 0 and 1 again over 62 reads.
    EXPECT_EQ(record().second, i % 60);
  }
}

TEST_F(HudsonReadTest, NetmailGetsItsAddressesAttributesAndFullZones) {
  RawMessage m;
  m.board = kNetBoard;
  m.attribute = kLocal | kNetWaiting | 0x04;
  m.netAttribute = 0x01 | 0x02 | 0x08;  // kill-sent, sent, crash
  // The header keeps only the low byte of the zone (300 stores as 44). The read takes zone 300 and
  // point 3 from the MSGID and FMPT lines.
  m.origZone = 300 & 0xFF;
  m.origNet = 5;
  m.origNode = 6;
  m.destZone = 2;
  m.destNet = 280;
  m.destNode = 7;
  m.cost = 12;
  m.text = "\x01MSGID: 300:5/6 12345678\r\001FMPT 3\rHi\r";
  appendRaw(dir(), m);
  EXPECT_EQ(read(0), kNetBoard);
  // Sent (0x02) is not carried into the record; kill-sent and crash are.
  EXPECT_EQ(record().attribute, kAttrKillSent | kAttrCrash);
  EXPECT_EQ(record().cost, 12);
  EXPECT_EQ(record().origin, (NodeAddress{300, 5, 6, 3}));
  EXPECT_EQ(record().destination, (NodeAddress{2, 280, 7, 0}));
  // The FMPT line stays in the text.
  EXPECT_THAT(std::string(textView(record().text)), HasSubstr("\001FMPT 3\r"));
}

TEST_F(HudsonReadTest, NetmailToTheOwnAkaOfItsBoardIsNotExported) {
  RawMessage own;
  own.board = kNetBoard2;  // the board of 2:250/2
  own.attribute = kLocal | kNetWaiting;
  own.destZone = 2;
  own.destNet = 250;
  own.destNode = 2;
  appendRaw(dir(), own);
  RawMessage other = own;
  other.board = kNetBoard;  // the board of 2:250/1
  appendRaw(dir(), other);
  EXPECT_EQ(read(0), -1);
  EXPECT_EQ(read(1), kNetBoard);
}

TEST_F(HudsonReadTest, LockedMessagesAndStrippingOptions) {
  RawMessage locked;
  locked.text =
      "\x01"
      "FLAGS DIR LOK\rBody\r";
  appendRaw(dir(), locked);
  // A ^AFLAGS line holding LOK makes the read pass the message over.
  EXPECT_EQ(read(0), -1);

  RawMessage soft;
  soft.text = "One\r\nTwo\x8Dx\n";
  appendRaw(dir(), soft);
  EXPECT_EQ(read(1), kEchoBoard);
  EXPECT_EQ(fieldText(record().text), "One\r\nTwo\x8Dx\n");
  // With kMbRemoveLfSoftCr, the LF after CR and the soft CR 0x8D are dropped and a lone LF becomes
  // CR: "Two\x8Dx\n" reads as "Twox\r".
  run().config.mbOptions |= kMbRemoveLfSoftCr;
  EXPECT_EQ(read(1), kEchoBoard);
  EXPECT_EQ(fieldText(record().text), "One\rTwox\r");
}

TEST_F(HudsonReadTest, BadBoardModeKeepsControlLinesAndShowsNoProgress) {
  RawMessage m;
  m.board = kBadBoard;
  m.text = "AREA:X\r\x01NORVA SRC: 2:250/7\rBody\r\x01SEEN-BY: 250/7\r\x01PATH: 250/7\r";
  appendRaw(dir(), m);
  test::StdoutCapture console;
  // Bad-board mode returns kBadBoard, prints no progress counter and keeps the text verbatim,
  // control lines included.
  EXPECT_EQ(read(0, HudsonReadMode::kBadBoard), kBadBoard);
  EXPECT_EQ(console.take(), "");
  EXPECT_EQ(fieldText(record().text), m.text);
}

TEST_F(HudsonReadTest, DamagedFilesEndTheRead) {
  appendRaw(dir(), RawMessage{});
  RawMessage second;
  second.text = std::string(600, 'x');
  appendRaw(dir(), second);
  // The text of the second message is cut.
  fs::resize_file(file("MSGTXT.DAT"), 2 * 256);
  test::StdoutCapture console;
  EXPECT_EQ(read(1), 0);
  EXPECT_EQ(console.take(), "(2)\nError reading MsgTxt.DAT.\n");
  // A cut header.
  fs::resize_file(file("MSGHDR.DAT"), 198 + 100);
  // Closing forces the next read to reopen the base and meet the cut header.
  closeHudsonBase(session().hudson, true);
  EXPECT_EQ(read(1), 0);
  // MSGINFO.DAT counts two messages over one whole header: the open
  // recomputes it first.
  EXPECT_THAT(console.take(), ::testing::EndsWith("recomputed from the headers\nCan't read "
                                                  "MsgHdr.DAT\n"));
}

class HudsonMarkTest : public HudsonReadTest {
 protected:
  // Reads message position for the scan and marks it exported.
  void readAndMark(uint32_t position) {
    ASSERT_GT(read(position), 0);
    ASSERT_EQ(markHudsonExported(session().hudson, record()), 0);
  }
};

TEST_F(HudsonMarkTest, EchomailLosesItsWaitingBitAndGetsAFreshTail) {
  RawMessage m;
  m.board = kEchoBoard;
  m.subject = "Re: Plans";
  appendRaw(dir(), m);
  const RawBase before = base();
  readAndMark(0);
  EXPECT_EQ(session().hudson.marked, 1u);
  const RawBase after = base();
  const RawHeader h = after.header(0);
  // Marking clears kEchoWaiting and keeps kLocal.
  EXPECT_EQ(h.attribute, kLocal);
  // The expected tail is built from the subject, the message date with second 0 and kRunStart;
  // word 2 is left unchecked.
  const SubjectTail tail =
      makeSubjectTail("Re: Plans", tailMessageDate(2001, 9, 8, 7, 6, 0), kRunStart);
  const auto word = [&](size_t i) {
    return loadLe32(reinterpret_cast<const uint8_t*>(h.tail.data()) + 4 * i);
  };
  EXPECT_EQ(word(0), tail.subjectCrc);
  EXPECT_EQ(word(1), tail.messageDate);
  EXPECT_EQ(word(3), tail.check);
  // Marking an echomail rewrites only its header.
  EXPECT_EQ(after.idx, before.idx);
  EXPECT_EQ(after.txt, before.txt);
  EXPECT_EQ(read(0), -1) << "not exported twice";
}

TEST_F(HudsonMarkTest, KillSentNetmailIsDeletedInAllThreeIndexFiles) {
  RawMessage keep;
  keep.board = kNetBoard;
  keep.attribute = kLocal | kNetWaiting | 0x04;
  keep.destZone = 2;
  keep.destNet = 280;
  keep.destNode = 7;
  appendRaw(dir(), keep);
  RawMessage kill = keep;
  kill.netAttribute = 0x01;
  appendRaw(dir(), kill);

  readAndMark(0);
  readAndMark(1);
  // The close comes before reading the files so every write has reached them.
  closeHudsonBase(session().hudson, true);
  const RawBase b = base();
  // The kept message loses kNetWaiting and gains sent. The kill-sent one also gains deleted
  // (0x01), its index number becomes 0xFFFFFFFF with the board kept, and its receiver becomes "*
  // Deleted *".
  EXPECT_EQ(b.header(0).attribute, kLocal | 0x04);
  EXPECT_EQ(b.header(0).netAttribute, 0x02);
  EXPECT_EQ(b.indexNumber(0), 1u);
  EXPECT_EQ(b.header(1).attribute, kLocal | 0x04 | 0x01);
  EXPECT_EQ(b.header(1).netAttribute, 0x01 | 0x02);
  EXPECT_EQ(b.indexNumber(1), 0xFFFFFFFFu);
  EXPECT_EQ(b.indexBoard(1), kNetBoard);
  EXPECT_EQ(b.receiver(1), "* Deleted *");
  const RawInfo info = b.parsedInfo();
  EXPECT_EQ(info.total, 1u) << "and the close did not write the old counts back";
  EXPECT_EQ(info.active[kNetBoard - 1], 1);
}

TEST_F(HudsonMarkTest, UpdateTextAfterScanStoresTheExportedText) {
  run().config.mbOptions |= kMbUpdateTextAfterScan;
  RawMessage m;
  m.board = kEchoBoard;
  m.text = "Body\r";
  appendRaw(dir(), m);
  ASSERT_EQ(read(0), kEchoBoard);
  setFieldText(record().text, "AREA:TEST\rBody\r--- \r * Origin: x (2:250/1)\r");
  setFieldText(record().seenByLines, "SEEN-BY: 250/1 7\r");
  setFieldText(record().pathLines, "\x01PATH: 250/1\r");
  ASSERT_EQ(markHudsonExported(session().hudson, record()), 0);
  closeHudsonBase(session().hudson, true);
  const RawBase b = base();
  // The exported text goes into fresh records after the old one. The AREA line is left out, and
  // the SEEN-BY line gets a ^A prefix.
  EXPECT_EQ(b.header(0).firstText, 1u) << "new records after the old one";
  EXPECT_EQ(b.text(0),
            "Body\r--- \r * Origin: x (2:250/1)\r\x01SEEN-BY: 250/1 7\r\x01PATH: 250/1\r");
  EXPECT_EQ(b.txt.size(), 2u * 256);
}

TEST_F(HudsonMarkTest, NothingReadNothingMarked) {
  appendRaw(dir(), RawMessage{});
  openHudsonBase(session().hudson, true);
  // Marking before any read refuses with 1.
  EXPECT_EQ(markHudsonExported(session().hudson, record()), 1);
  EXPECT_EQ(read(0, HudsonReadMode::kScan), kEchoBoard);
  EXPECT_EQ(read(5, HudsonReadMode::kScan), 0);
  // A read that reached the end of the headers leaves nothing to mark, so marking refuses again.
  EXPECT_EQ(markHudsonExported(session().hudson, record()), 1) << "the last read found nothing";
}

}  // namespace
}  // namespace norva::hudsontest
