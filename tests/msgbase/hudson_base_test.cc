/*
 * Tests the Hudson message base writer by driving writeHudsonMessage, flushHudsonBuffers,
 * commitHudsonBase and closeHudsonBase, then reading the raw files back through base() and
 * comparing their bytes. A message goes into in-memory buffers, a flush puts it into the files,
 * and a commit makes it count in MSGINFO and the run statistics; a close drops whatever was
 * written after the last commit. The cases cover how echomail text is shaped, text records of 255
 * characters, the subject tail, netmail fields, buffers spilling to disk, injected write faults,
 * the recompute of a torn MSGINFO and temporary files under sharing. They also cover number and
 * record limits, crash recovery from a recorded commit state, and death tests for runs that end
 * with errorlevel 1.
 */
#include "msgbase/hudson_base.h"
#include "mailproc/session/mail_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/run.h"
#include "platform/faults.h"
#include "tests/support/hudson_raw.h"
#include "tests/support/stdout_capture.h"

namespace norva::hudsontest {
namespace {

using ::testing::HasSubstr;

// Adds the post helper to the HudsonTest fixture; its write, flush, commit order is the one the
// base needs for a message to survive a close.
class HudsonWriteTest : public HudsonTest {
 protected:
  // Writes, flushes and commits one message; the test fails when any step does.
  void post(MessageRecord& m, uint16_t board, bool keepSeenBy = false, bool direct = false) {
    // An ASSERT inside a void helper returns only from post, so the calling test goes on with the
    // failure already recorded.
    ASSERT_EQ(writeHudsonMessage(session().hudson, m, board, keepSeenBy), 0);
    ASSERT_EQ(flushHudsonBuffers(session().hudson), 0);
    // direct must match how the base was opened; only the sharing test passes true, after opening
    // for direct use.
    ASSERT_EQ(commitHudsonBase(session().hudson, direct), 0);
  }
};

TEST_F(HudsonWriteTest, EchomailIsStoredWithoutItsAreaLineAndWithKludgedSeenBy) {
  openHudsonBase(session().hudson, false);
  auto m = test::messageRecord(
      {.text = "AREA:TEST\rHello there\r--- \r * Origin: Here (2:250/1)\r", .date = kMessageDate});
  // The SEEN-BY and PATH lines go into their own record fields, not the text, and have no kludge
  // byte in front.
  setFieldText(m->seenByLines, "SEEN-BY: 250/1 2\rSEEN-BY: 251/1\r");
  setFieldText(m->pathLines, "\x01PATH: 250/1\r");
  // Crash is a netmail flag, so on an echo board only private reaches the header.
  m->attribute = kAttrPrivate | kAttrCrash;
  post(*m, kEchoBoard, true);
  closeHudsonBase(session().hudson, false);

  const RawBase b = base();
  ASSERT_EQ(b.headers(), 1u);
  const RawHeader h = b.header(0);
  EXPECT_EQ(h.number, 1u);
  EXPECT_EQ(h.board, kEchoBoard);
  EXPECT_EQ(h.firstText, 0u);
  EXPECT_EQ(h.attribute, 0x08) << "private only: no netmail fields on an echo board";
  EXPECT_EQ(h.netAttribute, 0);
  EXPECT_EQ(h.destNet, 0);
  // kMessageDate is 2001-09-08 07:06:05, so the time keeps hours and minutes (07:06) and the date
  // is month-day-two-digit-year (09-08-01).
  EXPECT_EQ(h.time, "07:06");
  EXPECT_EQ(h.date, "09-08-01");
  EXPECT_EQ(h.receiver, "Bert Receiver");
  EXPECT_EQ(h.sender, "Anna Sender");
  EXPECT_EQ(h.subject, "Hello");
  // The AREA line is cut from the front, and every SEEN-BY line gains a leading 0x01 and follows
  // the body, ahead of PATH.
  EXPECT_EQ(b.text(0),
            "Hello there\r--- \r * Origin: Here (2:250/1)\r"
            "\x01SEEN-BY: 250/1 2\r\x01SEEN-BY: 251/1\r\x01PATH: 250/1\r");
  EXPECT_EQ(b.indexNumber(0), 1u);
  EXPECT_EQ(b.indexBoard(0), kEchoBoard);
  EXPECT_EQ(b.receiver(0), "Bert Receiver");
  const RawInfo info = b.parsedInfo();
  EXPECT_EQ(info.lowest, 1u);
  EXPECT_EQ(info.highest, 1u);
  EXPECT_EQ(info.total, 1u);
  // Board counts are indexed from zero, so board n sits in active[n - 1].
  EXPECT_EQ(info.active[kEchoBoard - 1], 1);
  EXPECT_EQ(run().stats.hudsonMessages, 1);
}

TEST_F(HudsonWriteTest, SeenByIsDroppedUnlessKeptAndBadBoardsKeepTheAreaLine) {
  openHudsonBase(session().hudson, false);
  auto m = test::messageRecord({.text = "AREA:TEST\rBody\r", .date = kMessageDate});
  setFieldText(m->seenByLines, "SEEN-BY: 250/1\r");
  post(*m, kEchoBoard, false);
  EXPECT_EQ(m->seenByLines[0], '\0') << "the record's SEEN-BY buffer is emptied";
  auto bad = test::messageRecord(
      {.text = "AREA:TEST\r\x01NORVA SRC: 2:250/7\rBody\r", .date = kMessageDate});
  // The bad and dup boards receive the message as tossed, with its AREA line and kludges intact.
  post(*bad, kBadBoard, false);
  auto dup = test::messageRecord({.text = "AREA:TEST\rBody\r", .date = kMessageDate});
  post(*dup, kDupBoard, false);
  closeHudsonBase(session().hudson, false);
  const RawBase b = base();
  // Only the echo board message loses its AREA line, and with keepSeenBy false its SEEN-BY lines
  // are not appended.
  EXPECT_EQ(b.text(0), "Body\r");
  EXPECT_EQ(b.text(1), "AREA:TEST\r\x01NORVA SRC: 2:250/7\rBody\r");
  EXPECT_EQ(b.text(2), "AREA:TEST\rBody\r");
}

TEST_F(HudsonWriteTest, TextIsCutIntoRecordsOf255Characters) {
  struct Case {
    size_t length;
    uint16_t records;
  };
  // Pairs of text length and expected record count around the 255-character boundary: 256
  // characters need 255 + 1, so two records; 511 need three.
  const Case cases[] = {{0, 0}, {1, 1}, {255, 1}, {256, 2}, {510, 2}, {511, 3}};
  openHudsonBase(session().hudson, false);
  uint32_t first = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string text;
    for (size_t n = 0; n < cases[i].length; ++n) text += static_cast<char>('a' + n % 26);
    auto m = test::messageRecord({.text = text, .date = kMessageDate});
    post(*m, kEchoBoard);
    // post commits, so the files hold every message so far and header i is the message of case i.
    const RawBase b = base();
    const RawHeader h = b.header(i);
    EXPECT_EQ(h.textCount, cases[i].records) << cases[i].length;
    EXPECT_EQ(h.firstText, first) << cases[i].length;
    EXPECT_EQ(b.text(i), text);
    if (cases[i].records > 0) {
      // Each text record takes 256 bytes, with a leading length byte; for 510 characters the last
      // record's length is 510 - 255 = 255.
      EXPECT_EQ(b.txt[(first + cases[i].records - 1) * 256],
                cases[i].length - 255u * (cases[i].records - 1u))
          << "only the last record is short";
    }
    // firstText advances by each message's record count, so the six cases start at records 0, 0,
    // 1, 2, 4 and 6.
    first += cases[i].records;
  }
}

TEST_F(HudsonWriteTest, SubjectTailOnlyForSubjectsUpTo56Characters) {
  openHudsonBase(session().hudson, false);
  // Four plus 52 characters make 56, the longest subject that still leaves room for the tail.
  auto shortSubject = test::messageRecord(
      {.subject = "Re: " + std::string(52, 's'), .text = "x\r", .date = kMessageDate});
  post(*shortSubject, kEchoBoard);
  auto longSubject =
      test::messageRecord({.subject = std::string(57, 'l'), .text = "x\r", .date = kMessageDate});
  post(*longSubject, kEchoBoard);
  const RawBase b = base();
  const std::string tail = b.header(0).tail;
  const auto word = [&](size_t i) {
    // The tail is four little-endian 32-bit words.
    return loadLe32(reinterpret_cast<const uint8_t*>(tail.data()) + 4 * i);
  };
  const SubjectTail expected = makeSubjectTail("Re: " + std::string(52, 's'),
                                               tailMessageDate(2001, 9, 8, 7, 6, 5), kRunStart);
  EXPECT_EQ(word(0), expected.subjectCrc);
  EXPECT_EQ(word(1), expected.messageDate);
  EXPECT_EQ(word(2), kRunStart);
  EXPECT_EQ(word(3), expected.check);
  EXPECT_EQ(b.header(1).tail, "l" + std::string(15, '\0'))
      << "the 57th character sits where a tail would start; nothing else is written";
}

TEST_F(HudsonWriteTest, NetmailBoardCarriesAddressesAndAttributes) {
  openHudsonBase(session().hudson, false);
  auto m = test::messageRecord({.text = "\x01INTL 2:250/1 300:5/6\rHi\r", .date = kMessageDate});
  // Zone 300 does not fit the one-byte zone field; only its low byte, 44, is stored.
  m->origin = {300, 5, 6, 0};
  m->destination = {2, 250, 1, 0};
  m->cost = 77;
  m->attribute = kAttrPrivate | kAttrKillSent | kAttrFileAttached | kAttrLocal;
  post(*m, kNetBoard2);
  const RawHeader h = base().header(0);
  // Of the four flags, only private and local stay in the attribute; kill-sent and file-attached
  // move to the network attribute.
  EXPECT_EQ(h.attribute, 0x04 | 0x08);
  EXPECT_EQ(h.netAttribute, 0x01 | 0x04 | 0x02) << "kill-sent, file attached, and always sent";
  EXPECT_EQ(h.origZone, 300 & 0xFF);
  EXPECT_EQ(h.origNet, 5);
  EXPECT_EQ(h.origNode, 6);
  EXPECT_EQ(h.destZone, 2);
  EXPECT_EQ(h.destNet, 250);
  EXPECT_EQ(h.destNode, 1);
  EXPECT_EQ(h.cost, 77);
}

TEST_F(HudsonWriteTest, RemoveReOptionStripsTheSubjectFirst) {
  run().config.mbOptions |= kMbRemoveRe;
  openHudsonBase(session().hudson, false);
  // Both reply prefixes and the blanks after them go, whatever their case, and the record's own
  // subject is rewritten as well.
  auto m = test::messageRecord({.subject = "Re: RE:  Plans", .text = "x\r", .date = kMessageDate});
  post(*m, kEchoBoard);
  EXPECT_EQ(base().header(0).subject, "Plans");
  EXPECT_EQ(fieldText(m->subject), "Plans");
}

TEST_F(HudsonWriteTest, BuffersSpillAcrossTheirLimits) {
  // 250 messages of 300 characters: 250 headers (104 per buffer) and 500
  // text records (200 per buffer).
  openHudsonBase(session().hudson, false);
  for (int i = 0; i < 250; ++i) {
    auto m = test::messageRecord(
        {.text = std::to_string(i) + std::string(300, '.'), .date = kMessageDate});
    // The boards rotate over 10, 11 and 12, whose counts are active[9] to active[11].
    ASSERT_EQ(writeHudsonMessage(session().hudson, *m, static_cast<uint16_t>(10 + i % 3), false),
              0);
  }
  ASSERT_EQ(flushHudsonBuffers(session().hudson), 0);
  ASSERT_EQ(commitHudsonBase(session().hudson, false), 0);
  closeHudsonBase(session().hudson, false);
  const RawBase b = base();
  ASSERT_EQ(b.headers(), 250u);
  // Each text has 301 to 303 characters, so it needs two records.
  ASSERT_EQ(b.txt.size(), 500u * 256);
  for (size_t i = 0; i < 250; ++i) {
    EXPECT_EQ(b.header(i).number, i + 1);
    EXPECT_EQ(b.indexNumber(i), i + 1);
    EXPECT_EQ(b.text(i), std::to_string(i) + std::string(300, '.'));
  }
  const RawInfo info = b.parsedInfo();
  EXPECT_EQ(info.highest, 250u);
  EXPECT_EQ(info.active[9] + info.active[10] + info.active[11], 250);
}

TEST_F(HudsonWriteTest, CloseDropsWhatWasWrittenAfterTheLastCommit) {
  openHudsonBase(session().hudson, false);
  auto m = test::messageRecord({.text = "committed\r", .date = kMessageDate});
  post(*m, kEchoBoard);
  const RawBase committed = base();
  ASSERT_EQ(committed.headers(), 1u);

  for (int i = 0; i < 3; ++i) {
    // Each of these needs three text records, so the flush puts 9 records and 3 headers into the
    // files.
    auto more = test::messageRecord({.text = std::string(600, 'u'), .date = kMessageDate});
    ASSERT_EQ(writeHudsonMessage(session().hudson, *more, kEchoBoard, false), 0);
  }
  ASSERT_EQ(flushHudsonBuffers(session().hudson), 0);
  EXPECT_EQ(base().headers(), 4u) << "flushed, but not committed";
  closeHudsonBase(session().hudson, false);

  // The close cuts the files back to their size at the last commit, so the base equals the earlier
  // snapshot.
  EXPECT_EQ(base(), committed);
  EXPECT_EQ(run().stats.hudsonMessages, 1) << "uncommitted messages are not counted";
}

TEST_F(HudsonWriteTest, PendingTossCountsBecomeStatisticsAtTheCommit) {
  openHudsonBase(session().hudson, false);
  HudsonPendingCounts& pending = session().hudson.pending;
  pending.echomailAccepted = 3;
  pending.duplicates = 2;
  pending.badMessages = 1;
  EXPECT_EQ(run().stats.echomailStored, 0);
  ASSERT_EQ(commitHudsonBase(session().hudson, false), 0);
  EXPECT_EQ(run().stats.echomailStored, 3);
  EXPECT_EQ(run().stats.duplicates, 2);
  EXPECT_EQ(run().stats.badMessages, 1);
  // A change made after the last commit is dropped at the close and never becomes statistics.
  pending.duplicates = 5;
  closeHudsonBase(session().hudson, false);
  EXPECT_EQ(run().stats.duplicates, 2);
}

TEST_F(HudsonWriteTest, FailedWritesLeaveTheCommittedBaseAsItWas) {
  struct Case {
    const char* name;
    platform::faults::FaultPlan plan;
  };
  const Case cases[] = {
      {"text write fails", platform::faults::FaultPlan::failingWrite("MSGTXT.DAT")},
      {"header write fails", platform::faults::FaultPlan::failingWrite("MSGHDR.DAT")},
      {"receiver index fails", platform::faults::FaultPlan::failingWrite("MSGTOIDX.DAT")},
      {"disk full midway", platform::faults::FaultPlan::diskFull("msgbase/", 5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty directory, so the committed snapshot holds only the first
    // message.
    fs::remove_all(dir());
    fs::create_directories(dir());
    openHudsonBase(session().hudson, false);
    auto m = test::messageRecord({.text = "first\r", .date = kMessageDate});
    post(*m, kEchoBoard);
    const RawBase committed = base();
    {
      platform::faults::ScopedFaults faults(c.plan);
      bool failed = false;
      // Up to 300 messages of 400 characters force the buffers to spill to disk until the injected
      // fault hits; the loop stops at the first failing write.
      for (int i = 0; i < 300 && !failed; ++i) {
        auto more = test::messageRecord({.text = std::string(400, 'f'), .date = kMessageDate});
        failed = writeHudsonMessage(session().hudson, *more, kEchoBoard, false) != 0;
      }
      // If every buffered write succeeded, the fault must surface when the remaining buffers are
      // flushed.
      if (!failed) failed = flushHudsonBuffers(session().hudson) != 0;
      EXPECT_TRUE(failed);
    }
    closeHudsonBase(session().hudson, false);
    EXPECT_EQ(base(), committed);
  }
}

TEST_F(HudsonWriteTest, CommitThatCannotWriteMsgInfoCommitsNothing) {
  openHudsonBase(session().hudson, false);
  auto m = test::messageRecord({.text = "first\r", .date = kMessageDate});
  post(*m, kEchoBoard);
  const RawBase committed = base();
  auto more = test::messageRecord({.text = "second\r", .date = kMessageDate});
  ASSERT_EQ(writeHudsonMessage(session().hudson, *more, kEchoBoard, false), 0);
  ASSERT_EQ(flushHudsonBuffers(session().hudson), 0);
  {
    test::StdoutCapture console;
    platform::faults::ScopedFaults faults(platform::faults::FaultPlan::failingWrite("MSGINFO"));
    // The commit fails with 1, and the second message counts neither in the statistics nor on disk
    // after the close.
    EXPECT_EQ(commitHudsonBase(session().hudson, false), 1);
    EXPECT_EQ(console.take(), "Can't open file MsgInfo.DAT for output\n");
  }
  EXPECT_EQ(run().stats.hudsonMessages, 1);
  closeHudsonBase(session().hudson, false);
  EXPECT_EQ(base(), committed);
}

TEST_F(HudsonWriteTest, QuickTossWritesMsgInfoOnlyAtTheClose) {
  run().config.mbOptions |= kMbQuickToss;
  openHudsonBase(session().hudson, false);
  auto m = test::messageRecord({.text = "x\r", .date = kMessageDate});
  post(*m, kEchoBoard);
  // With quick toss, MSGINFO.DAT is not written at the commit at all, only by the close.
  EXPECT_FALSE(fs::exists(file("MSGINFO.DAT")));
  closeHudsonBase(session().hudson, false);
  EXPECT_EQ(base().parsedInfo().highest, 1u);
}

// MSGINFO.DAT that no longer counts the headers (a write cut short by a
// full disk: the totals reached the file, the boards' counts did not) is
// recomputed from the headers before a run that writes the real files adds
// to it; a record that counts them stays as it is, byte for byte.
TEST_F(HudsonWriteTest, OpeningTheRealFilesRecomputesATornMsgInfoFirst) {
  const struct {
    const char* name;
    uint32_t total;  // written over the total of two messages
    bool recomputed;
  } cases[] = {{"torn total", 42, true}, {"whole", 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name :
         {"MSGHDR.DAT", "MSGIDX.DAT", "MSGTOIDX.DAT", "MSGTXT.DAT", "MSGINFO.DAT"}) {
      fs::remove(file(name));
    }
    // Three headers on the board that RawMessage uses by default, the middle one deleted, so
    // MSGINFO should count two live messages.
    appendRaw(dir(), RawMessage{});
    RawMessage deleted;
    deleted.attribute = 0x01;  // not counted
    appendRaw(dir(), deleted);
    appendRaw(dir(), RawMessage{});
    std::vector<uint8_t> info = base().info;
    // The total sits at offset 8 and the board counts start at offset 12, two bytes each.
    storeLe32(info.data() + 8, c.total);
    storeLe16(info.data() + 12 + 2 * (kEchoBoard - 1), 2);
    test::writeFile(file("MSGINFO.DAT"),
                    std::string_view(reinterpret_cast<const char*>(info.data()), info.size()));
    {
      test::StdoutCapture console;
      openHudsonBase(session().hudson, false);
      if (!c.recomputed) {
        // A record that counts the headers is left unchanged by the open.
        EXPECT_EQ(base().info, info);
      }
      auto m = test::messageRecord({.text = "x\r", .date = kMessageDate});
      post(*m, kEchoBoard);
      closeHudsonBase(session().hudson, false);
      EXPECT_EQ(console.take().find("does not count") != std::string::npos, c.recomputed);
    }
    const RawInfo counts = base().parsedInfo();
    // Both cases end with two live messages plus the new one, and the new message takes number 4,
    // after the three headers.
    EXPECT_EQ(counts.total, 3u);
    EXPECT_EQ(counts.active[kEchoBoard - 1], 3u);
    EXPECT_EQ(counts.highest, 4u);
    EXPECT_EQ(base().header(3).number, 4u);
  }
}

TEST_F(HudsonWriteTest, SharingWritesTemporaryFilesNumberedFromOne) {
  appendRaw(dir(), RawMessage{});
  appendRaw(dir(), RawMessage{});
  const RawBase real = base();
  // With sharing on, the writer works on separate files read back by base("FMG"), and numbering
  // starts again from 1.
  sharing(true);
  openHudsonBase(session().hudson, false);
  auto m = test::messageRecord({.text = "new\r", .date = kMessageDate});
  post(*m, kEchoBoard);
  closeHudsonBase(session().hudson, false);
  EXPECT_EQ(base(), real) << "the real files are not touched";
  const RawBase fmg = base("FMG");
  ASSERT_EQ(fmg.headers(), 1u);
  EXPECT_EQ(fmg.header(0).number, 1u);
  EXPECT_EQ(fmg.parsedInfo().highest, 1u);

  // Opening for direct use takes the real files even with sharing on.
  openHudsonBase(session().hudson, true);
  auto d = test::messageRecord({.text = "direct\r", .date = kMessageDate});
  post(*d, kEchoBoard, false, true);
  closeHudsonBase(session().hudson, true);
  // The direct message is appended to the real files after their two headers, so it gets number 3.
  EXPECT_EQ(base().header(2).number, 3u);
}

TEST_F(HudsonWriteTest, NumbersRunOutWithAMessage) {
  openHudsonBase(session().hudson, false);
  // With the highest number already at its maximum, no number is left for a new message, and the
  // write returns 1.
  session().hudson.base->working.highest = 0xFFFFFFFF;
  test::StdoutCapture console;
  auto m = test::messageRecord({.text = "x\r", .date = kMessageDate});
  EXPECT_EQ(writeHudsonMessage(session().hudson, *m, kEchoBoard, false), 1);
  EXPECT_EQ(console.take(), "Highest allowed message number has been reached\n");
}

TEST_F(HudsonWriteTest, TextRecordsRunOutWithAMessage) {
  appendRaw(dir(), RawMessage{});  // one text record in MSGTXT.DAT
  sharing(true);
  readHudsonBaseSizes(session().hudson);
  EXPECT_EQ(session().hudson.originalTextRecords, 1u);
  openHudsonBase(session().hudson, false);
  // A message of 300 characters needs two records, one more than the limit leaves.
  session().hudson.base->textRecords = 0xFFFFFFFD;  // + 1 of MSGTXT.DAT: room for one more
  test::StdoutCapture console;
  auto m = test::messageRecord({.text = std::string(300, 'x'), .date = kMessageDate});
  EXPECT_EQ(writeHudsonMessage(session().hudson, *m, kEchoBoard, false), 1);
  EXPECT_EQ(console.take(),
            "Maximum message base size has been reached (# records)\n"
            "- new txt recs: 65534, orig txt recs: 1\n");
  EXPECT_EQ(session().hudson.base->bufferedHeaders, 0u) << "no header for a failed message";
}

TEST_F(HudsonWriteTest, BoardZeroStoresNothing) {
  openHudsonBase(session().hudson, false);
  auto m = test::messageRecord({.text = "x\r", .date = kMessageDate});
  EXPECT_EQ(writeHudsonMessage(session().hudson, *m, 0, false), 0);
  EXPECT_EQ(session().hudson.base->bufferedHeaders, 0u);
  EXPECT_EQ(session().hudson.pending.hudsonMessages, 0);
}

TEST_F(HudsonWriteTest, RecordedCommitStateUndoesAppendsOfARunThatDied) {
  openHudsonBase(session().hudson, false);
  auto m = test::messageRecord({.text = "kept\r", .date = kMessageDate});
  post(*m, kEchoBoard);
  HudsonCommitState state;
  ASSERT_TRUE(hudsonCommitState(session().hudson, state));
  EXPECT_EQ(state.headerBytes, 198u);
  EXPECT_EQ(state.textBytes, 256u);
  EXPECT_THAT(state.infoPath, ::testing::EndsWith("MSGINFO.DAT"));
  // The sync makes this commit durable on disk before the snapshot is taken.
  ASSERT_TRUE(syncHudsonBase(session().hudson));
  const RawBase committed = base();

  // More work, committed in memory and on disk, but not in the journal:
  // the process dies before its next durable commit.
  for (int i = 0; i < 5; ++i) {
    auto more = test::messageRecord({.text = std::string(700, 'z'), .date = kMessageDate});
    post(*more, kEchoBoard);
  }
  session().hudson.base.reset();  // the files close as at a crash; no close

  // The recorded state alone, with no open base, must bring the files back to the synced commit.
  ASSERT_TRUE(restoreHudsonCommitState(state));
  EXPECT_EQ(base(), committed);
}

using HudsonOpenDeathTest = HudsonTest;
using HudsonCloseDeathTest = HudsonWriteTest;

// MSGINFO written at the close (deferred by "Quick toss") is synced before
// the close returns, so that the caller may let its recovery journal go; a
// sync that fails ends the run with errorlevel 1 (the journal stays).
TEST_F(HudsonCloseDeathTest, MsgInfoWrittenAtTheCloseIsSyncedOrTheRunEnds) {
  run().config.mbOptions |= kMbQuickToss;
  openHudsonBase(session().hudson, false);
  auto m = test::messageRecord({.text = "x\r", .date = kMessageDate});
  post(*m, kEchoBoard);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        consoleInit();
        platform::faults::set(platform::faults::FaultPlan::failingSync("MSGINFO"));
        closeHudsonBase(session().hudson, false);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      "Can't write .*MSGINFO.DAT: .*\nCan't open file MsgInfo.DAT for output\nExiting with "
      "errorlevel 1\n");
  closeHudsonBase(session().hudson, false);
}

TEST_F(HudsonOpenDeathTest, MissingDirectoryEndsTheRunWithErrorlevelOne) {
  // The configured base directory does not exist, so opening fails in the child and ends the run.
  setFieldText(run().config.bbsPath, dir() + "nowhere/");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        consoleInit();
        openHudsonBase(session().hudson, false);
      },
      ::testing::ExitedWithCode(1),
      "Can't open message base files for output\nExiting with errorlevel 1\n");
}

}  // namespace
}  // namespace norva::hudsontest
