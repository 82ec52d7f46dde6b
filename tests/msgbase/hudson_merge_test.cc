/*
 * Tests the merge that moves messages tossed into the ".FMG" twin files into the real Hudson base
 * files. The fixture builds a real base of two messages, then tosses three more with sharing on,
 * so they land only in the twins. Each test calls mergeHudsonUpdates, sometimes with injected
 * faults, a scripted journal, a forked crash or a lock held elsewhere. It then checks the result
 * with expectMerged (twins appended, renumbered, counted and deleted) or expectUntouched (real
 * files byte-equal to before_, all five twins kept). Captured console text pins the lines printed
 * on each path.
 */
#include "msgbase/hudson_merge.h"
#include "mailproc/session/mail_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/run.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_lock.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "tests/support/hudson_raw.h"
#include "tests/support/lock_holder.h"
#include "tests/support/stdout_capture.h"

namespace norva::hudsontest {
namespace {

using ::testing::HasSubstr;

class HudsonMergeTest : public HudsonTest {
 protected:
  // Text records are 256 bytes (see expectMerged). Message a's 300 characters take two records and
  // b's default text takes one, so the real base ends after text record 2.
  HudsonMergeTest() {
    // The real base: two messages (two and one text records).
    RawMessage a;
    a.text = std::string(300, 'a');
    a.board = kEchoBoard;
    appendRaw(dir(), a);
    RawMessage b;
    b.board = 7;
    b.to = "Carl";
    appendRaw(dir(), b);
    // A toss with sharing on: three messages into the ".FMG" files.
    sharing(true);
    openHudsonBase(session().hudson, false);
    for (int i = 0; i < 3; ++i) {
      auto m = test::messageRecord({.from = "Anna",
                                    .to = "To " + std::to_string(i),
                                    .subject = "Subject",
                                    .text = "new " + std::to_string(i) + "\r",
                                    .date = kMessageDate});
      // The third message (i == 2) goes to board 7 and the first two to kEchoBoard. expectMerged
      // relies on this split for its board counts.
      EXPECT_EQ(writeHudsonMessage(session().hudson, *m, i == 2 ? 7 : kEchoBoard, false), 0);
    }
    // Flush, commit and close must all run before the snapshots below, or the twins on disk would
    // not yet hold the toss.
    EXPECT_EQ(flushHudsonBuffers(session().hudson), 0);
    EXPECT_EQ(commitHudsonBase(session().hudson, false), 0);
    closeHudsonBase(session().hudson, false);
    before_ = base();
    // fmg_ lets the full-disk test put the twins back between its cases after a merge has deleted
    // them.
    fmg_ = readBase(dir(), "FMG");
  }

  // The ".FMG" files of the directory, by name.
  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".FMG")) names.push_back(name);
    }
    // Sorting makes the list independent of directory order, so expectUntouched can compare it
    // with a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  void expectMerged() {
    const RawBase b = base();
    ASSERT_EQ(b.headers(), 5u);
    EXPECT_EQ(b.txt.size(), 6u * 256) << "3 real records + 3 new ones";
    // Worked case i = 2, the first new header: number 3 (after the real highest 2), firstText 3
    // (after real records 0 to 2), text "new 0", receiver "To 0".
    for (size_t i = 2; i < 5; ++i) {
      const RawHeader h = b.header(i);
      EXPECT_EQ(h.number, i + 1) << "renumbered after the real highest number";
      EXPECT_EQ(h.firstText, 3 + (i - 2)) << "behind the real text records";
      EXPECT_EQ(b.text(i), "new " + std::to_string(i - 2) + "\r");
      EXPECT_EQ(b.indexNumber(i), i + 1);
      EXPECT_EQ(b.receiver(i), "To " + std::to_string(i - 2));
    }
    // Header 4 is the toss's third message, the one written to board 7.
    EXPECT_EQ(b.indexBoard(4), 7);
    EXPECT_EQ(b.text(0), std::string(300, 'a')) << "the real messages are unchanged";
    const RawInfo info = b.parsedInfo();
    EXPECT_EQ(info.lowest, 1u);
    EXPECT_EQ(info.highest, 5u);
    EXPECT_EQ(info.total, 5u);
    // kEchoBoard holds real message a plus new 0 and new 1; board 7 holds b plus new 2.
    EXPECT_EQ(info.active[kEchoBoard - 1], 3);
    EXPECT_EQ(info.active[7 - 1], 2);
    // A finished merge deletes every twin.
    EXPECT_TRUE(temporaryFiles().empty());
  }

  // A failed or refused merge must keep all five twins, so a later run can still merge them.
  void expectUntouched() {
    EXPECT_EQ(base(), before_) << "the real files are as they were";
    EXPECT_EQ(temporaryFiles(), (std::vector<std::string>{"MSGHDR.FMG", "MSGIDX.FMG", "MSGINFO.FMG",
                                                          "MSGTOIDX.FMG", "MSGTXT.FMG"}));
  }

  // Real base as the fixture left it; the toss wrote only to the twins, so this is also the state
  // before any merge.
  RawBase before_;
  RawBase fmg_;  // the twins as the toss left them
};

TEST_F(HudsonMergeTest, RenumbersTheNewMessagesAfterTheRealOnes) {
  test::StdoutCapture console;
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 0);
  // A successful merge prints exactly this one line.
  EXPECT_EQ(console.take(), "Updating actual message base files...\n");
  expectMerged();
}

TEST_F(HudsonMergeTest, NothingToDoWithoutSharingOrWithoutTemporaryHeaders) {
  // With sharing off the merge returns 0 and touches neither the twins nor the real files.
  sharing(false);
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 0);
  expectUntouched();
  sharing(true);
  // With no twins there is nothing to merge, and the merge prints nothing, not even its opening
  // line.
  for (const std::string& name : temporaryFiles()) fs::remove(file(name));
  test::StdoutCapture console;
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 0);
  EXPECT_EQ(console.take(), "");
  EXPECT_EQ(base(), before_);
}

// A merge cut short between deleting MSGHDR.FMG and MSGINFO.FMG leaves the
// counts of messages already merged. The next toss must not count on from
// them, or the merge after it adds them twice (absurd totals) or refuses
// the twins as damaged.
TEST_F(HudsonMergeTest, TwinsLeftByAMergeCutShortAreRemoved) {
  ASSERT_EQ(mergeHudsonUpdates(session().hudson), 0);
  // Recreate what a cut-short merge leaves behind: an MSGINFO.FMG whose counts are nonzero (every
  // byte 5) and a stray text record, but no MSGHDR.FMG.
  test::writeFile(file("MSGINFO.FMG"), std::string(before_.info.size(), '\x05'));
  test::writeFile(file("MSGTXT.FMG"), std::string(256, 'x'));
  const RawBase merged = base();
  {
    test::StdoutCapture console;
    EXPECT_EQ(mergeHudsonUpdates(session().hudson), 0);
    EXPECT_THAT(console.take(), HasSubstr("MSGINFO.FMG, left by an update of the message base "
                                          "that was cut short\n"));
  }
  // The leftovers are deleted without changing the real base.
  EXPECT_TRUE(temporaryFiles().empty());
  EXPECT_EQ(base(), merged);

  // The next toss numbers from 1 in fresh twins; its merge counts right.
  openHudsonBase(session().hudson, false);
  auto m = test::messageRecord(
      {.from = "Anna", .to = "Bob", .subject = "Subject", .text = "later\r", .date = kMessageDate});
  ASSERT_EQ(writeHudsonMessage(session().hudson, *m, kEchoBoard, false), 0);
  ASSERT_EQ(flushHudsonBuffers(session().hudson), 0);
  ASSERT_EQ(commitHudsonBase(session().hudson, false), 0);
  closeHudsonBase(session().hudson, false);
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 0);
  const RawInfo info = base().parsedInfo();
  // 5 merged messages plus this one make total and highest 6, and kEchoBoard goes from 3 to 4.
  EXPECT_EQ(info.total, 6u);
  EXPECT_EQ(info.highest, 6u);
  EXPECT_EQ(info.active[kEchoBoard - 1], 4);
}

TEST_F(HudsonMergeTest, IntoAnEmptyBase) {
  // With every real file gone, the merged headers start at number 1 and text record 0.
  for (const char* name :
       {"MSGHDR.DAT", "MSGIDX.DAT", "MSGTOIDX.DAT", "MSGTXT.DAT", "MSGINFO.DAT"}) {
    fs::remove(file(name));
  }
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 0);
  const RawBase b = base();
  ASSERT_EQ(b.headers(), 3u);
  EXPECT_EQ(b.header(0).number, 1u);
  EXPECT_EQ(b.header(0).firstText, 0u);
  EXPECT_EQ(b.parsedInfo().lowest, 1u);
  EXPECT_EQ(b.parsedInfo().highest, 3u);
}

TEST_F(HudsonMergeTest, AFailedWriteLeavesTheRealFilesAndKeepsTheTemporaryOnes) {
  struct Case {
    const char* name;
    platform::faults::FaultPlan plan;
  };
  // Each case fails one write, a sync, or the disk on the .DAT files. Every case must return 1,
  // print the failure line last and leave real files and twins as before.
  const Case cases[] = {
      {"text", platform::faults::FaultPlan::failingWrite("MSGTXT.DAT")},
      {"headers", platform::faults::FaultPlan::failingWrite("MSGHDR.DAT")},
      {"index", platform::faults::FaultPlan::failingWrite("MSGIDX.DAT")},
      {"receivers", platform::faults::FaultPlan::failingWrite("MSGTOIDX.DAT")},
      {"info record", platform::faults::FaultPlan::failingWrite("MSGINFO.DAT")},
      {"disk full", platform::faults::FaultPlan::diskFull(".DAT", 900)},
      {"sync", platform::faults::FaultPlan::failingSync("MSGINFO.DAT")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::StdoutCapture console;
    {
      // The faults are scoped to the merge call alone, so the checks after it read the files
      // normally.
      platform::faults::ScopedFaults faults(c.plan);
      EXPECT_EQ(mergeHudsonUpdates(session().hudson), 1);
    }
    EXPECT_THAT(console.take(), ::testing::EndsWith("Can't update the message base files\n"));
    expectUntouched();
  }
  // The next run merges them.
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 0);
  expectMerged();
}

// A full disk while the merged MSGINFO.DAT is written lets the counters at
// its start reach the file (lowest, highest, total) and not the boards'
// counts, and the record cannot be put back either. The next merge must
// not add to those raised counters: MSGINFO.DAT is recomputed from the
// headers first, and the merge then counts every message once. The raised
// highest number stays (a gap in the numbers; no number is given twice).
TEST_F(HudsonMergeTest, AMsgInfoTornByAFullDiskIsRecomputedBeforeTheNextMerge) {
  // As the damage cases below store them, MSGINFO.DAT opens with lowest (bytes 0 to 3), highest (4
  // to 7) and total (8 to 11). Writing 12 bytes carries all three counters; 10 bytes cut the total
  // in half.
  for (const uint64_t written : {12u, 10u}) {
    SCOPED_TRACE(written);
    // untouched is taken before each case's failing merge, so it holds the fixture's real files.
    const RawBase untouched = base();
    {
      test::StdoutCapture console;
      platform::faults::ScopedFaults faults(
          platform::faults::FaultPlan::diskFull("MSGINFO.DAT", written));
      EXPECT_EQ(mergeHudsonUpdates(session().hudson), 1);
    }
    const RawBase torn = base();
    // The failed merge cuts the real headers back but cannot undo the counters, which is what the
    // second merge must cope with.
    EXPECT_EQ(torn.hdr, untouched.hdr) << "the real headers are cut back";
    EXPECT_NE(torn.info, untouched.info) << "the counters at the start reached the file";
    test::StdoutCapture console;
    ASSERT_EQ(mergeHudsonUpdates(session().hudson), 0);
    const RawBase b = base();
    ASSERT_EQ(b.headers(), 5u);
    const RawInfo info = b.parsedInfo();
    EXPECT_EQ(info.total, 5u) << "totals " << info.total << " over 5 headers";
    EXPECT_EQ(info.active[kEchoBoard - 1], 3);
    EXPECT_EQ(info.active[7 - 1], 2);
    EXPECT_EQ(info.lowest, 1u);
    EXPECT_EQ(info.highest, b.header(4).number);
    // Only increasing order is required of the new numbers, since the torn highest may leave a gap
    // before them.
    for (size_t i = 2; i < 5; ++i) {
      EXPECT_GT(b.header(i).number, b.header(i - 1).number);
      EXPECT_EQ(b.indexNumber(i), b.header(i).number);
      EXPECT_EQ(b.text(i), "new " + std::to_string(i - 2) + "\r");
    }
    EXPECT_TRUE(temporaryFiles().empty());
    // Restoring stops on a failure rather than feeding a broken base into the next case.
    if (HasFailure()) return;
    // Back to the base before the merge for the next case.
    const auto put = [&](const char* name, const std::vector<uint8_t>& bytes) {
      test::writeFile(file(name),
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    // Both twins and real files are rewritten, because the successful merge above deleted the
    // twins and changed the real files.
    put("MSGHDR.FMG", fmg_.hdr);
    put("MSGTXT.FMG", fmg_.txt);
    put("MSGIDX.FMG", fmg_.idx);
    put("MSGTOIDX.FMG", fmg_.toidx);
    put("MSGINFO.FMG", fmg_.info);
    put("MSGHDR.DAT", untouched.hdr);
    put("MSGTXT.DAT", untouched.txt);
    put("MSGIDX.DAT", untouched.idx);
    put("MSGTOIDX.DAT", untouched.toidx);
    put("MSGINFO.DAT", untouched.info);
  }
}

// A damaged MSGINFO.FMG would put absurd counts into MSGINFO.DAT: it is
// checked before anything is written, and the twins stay for the SysOp.
TEST_F(HudsonMergeTest, ADamagedInfoTwinIsNeverMerged) {
  // 1012 bytes is the size every damage case is measured against.
  const std::vector<uint8_t> good = test::readBytes(file("MSGINFO.FMG"));
  ASSERT_EQ(good.size(), 1012u);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* fact;
  };
  // Counts are 32-bit little-endian at 0 (lowest), 4 (highest) and 8 (total), and 16-bit at 12 + 2
  // * (board - 1). The toss counts two on kEchoBoard and one on board 7. Board 9 at 65535 thus
  // makes the boards sum 2 + 1 + 65535 = 65538. kEchoBoard at 65535 plus the real base's one
  // message there gives 65536, past 16 bits.
  const Case cases[] = {
      {"cut short", [](std::vector<uint8_t>& b) { b.resize(1000); }, "1000 bytes, expected 1012"},
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, "0 bytes, expected 1012"},
      {"too long", [](std::vector<uint8_t>& b) { b.resize(2024); }, "2024 bytes, expected 1012"},
      {"total above the headers",
       [](std::vector<uint8_t>& b) {
         // The board counts still sum to the forged total (60000 + 9999 + board 7's one = 70000),
         // so only the comparison with the 3 headers can catch it.
         storeLe32(&b[8], 70000);
         storeLe16(&b[12 + 2 * (kEchoBoard - 1)], 60000);
         storeLe16(&b[12 + 2 * (8 - 1)], 9999);
       },
       "total 70000, but MSGHDR.FMG holds 3 headers"},
      {"a count gone below zero", [](std::vector<uint8_t>& b) { storeLe32(&b[8], 0xFFFFFFFF); },
       "total 4294967295, but MSGHDR.FMG holds 3 headers"},
      {"board counts off the total",
       [](std::vector<uint8_t>& b) { storeLe16(&b[12 + 2 * (9 - 1)], 0xFFFF); },
       "the boards count 65538 messages, the total is 3"},
      {"a board count that would wrap around",
       [](std::vector<uint8_t>& b) { storeLe16(&b[12 + 2 * (kEchoBoard - 1)], 0xFFFF); },
       "board 5 would count 65536 messages"},
      {"highest number above the headers", [](std::vector<uint8_t>& b) { storeLe32(&b[4], 900); },
       "highest number 900, but MSGHDR.FMG holds 3 headers"},
      {"lowest above highest", [](std::vector<uint8_t>& b) { storeLe32(&b[0], 3000); },
       "lowest number 3000 above the highest 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    test::writeFile(file("MSGINFO.FMG"), std::string(bytes.begin(), bytes.end()));
    std::string printed;
    {
      test::StdoutCapture console;
      EXPECT_EQ(mergeHudsonUpdates(session().hudson), 1);
      printed = console.take();
    }
    // The damaged file is named in full, and the merge refuses before printing any other failure.
    EXPECT_EQ(printed, "Updating actual message base files...\n" + file("MSGINFO.FMG") +
                           " is damaged: " + c.fact +
                           "; the update is not merged\n"
                           "Can't update the message base files\n");
    expectUntouched();
    EXPECT_EQ(test::readBytes(file("MSGINFO.FMG")), bytes) << "kept as it was";
  }
  // A missing one with headers waiting is damaged too.
  fs::remove(file("MSGINFO.FMG"));
  // A missing MSGINFO.FMG fails the merge while MSGHDR.FMG still holds headers.
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 1);
  EXPECT_EQ(base(), before_);
  // Repaired, it merges.
  test::writeFile(file("MSGINFO.FMG"), std::string(good.begin(), good.end()));
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 0);
  expectMerged();
}

TEST_F(HudsonMergeTest, TwinsWithoutMessagesNeedNoInfo) {
  // Empty header twins mean zero messages, so here a missing MSGINFO.FMG is no damage, and the
  // empty twins are simply deleted.
  for (const char* name : {"MSGHDR.FMG", "MSGTXT.FMG", "MSGIDX.FMG", "MSGTOIDX.FMG"}) {
    test::writeFile(file(name), "");
  }
  fs::remove(file("MSGINFO.FMG"));
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 0);
  EXPECT_EQ(base(), before_);
  EXPECT_TRUE(temporaryFiles().empty());
}

// A journal that runs a step of the test at each point of the merge.
class ScriptedJournal : public HudsonMergeJournal {
 public:
  // Both hooks default to accepting, so a test scripts only the hook it needs.
  std::function<bool(const HudsonCommitState&)> starting = [](const HudsonCommitState&) {
    return true;
  };
  std::function<bool()> done = [] { return true; };
  // Counts mergeFinished calls; a successful merge makes exactly one.
  int finished = 0;
  // Returning false from either hook makes the merge fail and leave the base as before (see
  // ARefusingJournalStopsTheMerge).
  bool mergeStarting(const HudsonCommitState& real) override { return starting(real); }
  bool mergeDone() override { return done(); }
  void mergeFinished() override { ++finished; }
};

TEST_F(HudsonMergeTest, JournalLearnsTheRealLengthsBeforeTheFirstWrite) {
  ScriptedJournal journal;
  HudsonCommitState seen;
  // starting runs before any write, and done runs after MSGINFO.DAT is written but before the
  // twins are deleted.
  journal.starting = [&](const HudsonCommitState& real) {
    seen = real;
    EXPECT_EQ(base(), before_) << "nothing written yet";
    return true;
  };
  journal.done = [&] {
    EXPECT_EQ(base().parsedInfo().highest, 5u) << "MSGINFO.DAT is written when done";
    EXPECT_FALSE(temporaryFiles().empty()) << "the temporary files go after";
    return true;
  };
  EXPECT_EQ(mergeHudsonUpdates(session().hudson, &journal), 0);
  EXPECT_EQ(journal.finished, 1);
  // The lengths are those of the real files before the merge: 2 headers of 198 bytes, 2 index
  // entries of 6, 2 receiver entries of 36 and 3 text records of 256.
  EXPECT_EQ(seen.headerBytes, 2u * 198);
  EXPECT_EQ(seen.indexBytes, 2u * 6);
  EXPECT_EQ(seen.receiverBytes, 2u * 36);
  EXPECT_EQ(seen.textBytes, 3u * 256);
  EXPECT_EQ(std::vector<uint8_t>(seen.info.begin(), seen.info.end()), before_.info);
  EXPECT_THAT(seen.headerPath, ::testing::EndsWith("MSGHDR.DAT"));
  expectMerged();
}

TEST_F(HudsonMergeTest, ARefusingJournalStopsTheMerge) {
  ScriptedJournal journal;
  // Refusing at done comes after the real files were written, yet expectUntouched still holds, so
  // the merge puts them back itself.
  journal.done = [] { return false; };
  EXPECT_EQ(mergeHudsonUpdates(session().hudson, &journal), 1);
  expectUntouched();
  journal.done = [] { return true; };
  journal.starting = [](const HudsonCommitState&) { return false; };
  EXPECT_EQ(mergeHudsonUpdates(session().hudson, &journal), 1);
  expectUntouched();
}

TEST_F(HudsonMergeTest, AMergeCutShortByACrashIsUndoneAndDoneOnce) {
  // The child dies right after MSGINFO.DAT was written, before the journal
  // learnt that the merge was done: the recovery undoes it from the state
  // that mergeStarting recorded, and the next merge does it again.
  HudsonCommitState recorded;
  // The state mergeStarting would record is built by hand from the fixture, since the child dies
  // before the parent could see its journal.
  recorded.headerPath = file("MSGHDR.DAT");
  recorded.indexPath = file("MSGIDX.DAT");
  recorded.receiverPath = file("MSGTOIDX.DAT");
  recorded.textPath = file("MSGTXT.DAT");
  recorded.infoPath = file("MSGINFO.DAT");
  recorded.headerBytes = before_.hdr.size();
  recorded.indexBytes = before_.idx.size();
  recorded.receiverBytes = before_.toidx.size();
  recorded.textBytes = before_.txt.size();
  std::copy(before_.info.begin(), before_.info.end(), recorded.info.begin());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ScriptedJournal journal;
    // _exit ends the child inside mergeDone without returning to the merge, as a crash would. Exit
    // status 9 tells the parent it got that far.
    journal.done = [] {
      _exit(9);
      return true;
    };
    (void)mergeHudsonUpdates(session().hudson, &journal);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
  ASSERT_EQ(base().headers(), 5u) << "the child got as far as the merged files";

  // Restoring from the recorded lengths and info gives back before_, and the twins, still present,
  // merge exactly once.
  ASSERT_TRUE(restoreHudsonCommitState(recorded));
  EXPECT_EQ(base(), before_);
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 0);
  expectMerged();
}

TEST_F(HudsonMergeTest, AnUnlockRequestDuringTheMergeStopsIt) {
  ScriptedJournal journal;
  // The request appears only after the merge has begun, which makes the merge fail with nothing
  // written.
  journal.starting = [&](const HudsonCommitState&) {
    test::writeFile(file("MBUNLOCK.NOW"), "");  // another program asks for the lock
    return true;
  };
  test::StdoutCapture console;
  EXPECT_EQ(mergeHudsonUpdates(session().hudson, &journal), 1);
  EXPECT_THAT(console.take(), HasSubstr("Can't update the message base files\n"));
  expectUntouched();
}

TEST_F(HudsonMergeTest, TheOwnUnlockRequestFileDoesNotStopTheMerge) {
  test::writeFile(file("MBUNLOCK.NOW"), "");  // left by an earlier request
  // A request file present before the merge starts does not stop it; only one appearing during the
  // merge does (previous test).
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 0);
  expectMerged();
}

TEST_F(HudsonMergeTest, MessageNumbersStayBelow2To31) {
  std::vector<uint8_t> info = before_.info;
  // With the real highest at 0x7FFFFFFE, the three new messages would need 0x7FFFFFFF through
  // 0x80000001. The whole update is refused rather than part of it numbered.
  storeLe32(info.data() + 4, 0x7FFFFFFE);  // the real highest number
  test::writeFile(file("MSGINFO.DAT"), std::string(info.begin(), info.end()));
  // before_ is taken again so expectUntouched compares against the altered MSGINFO.DAT.
  before_ = base();
  test::StdoutCapture console;
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 1);
  EXPECT_EQ(console.take(),
            "Updating actual message base files...\n"
            "Highest allowed message number has been reached\n"
            "Can't update the message base files\n");
  expectUntouched();
}

// Another program holding the lock byte of MSGINFO.DAT. With giveUp set it
// releases the lock once MBUNLOCK.NOW appears.
test::LockSpec msginfoLock(const std::string& dir, bool giveUp) {
  test::LockSpec spec;
  spec.kind = test::LockKind::Region;
  spec.offset = 1013;
  if (giveUp) spec.releaseWhenExists = dir + "MBUNLOCK.NOW";
  return spec;
}

TEST_F(HudsonMergeTest, ALockHeldElsewhereMakesTheMergeWaitAndFail) {
  test::LockHolder holder(file("MSGINFO.DAT"), msginfoLock(dir(), false));
  test::StdoutCapture console;
  const int64_t start = platform::monotonicMillis();
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 1);
  // The merge fails only after waiting at least lockWaitMillis, and meanwhile creates
  // MBUNLOCK.NOW, which this holder ignores.
  EXPECT_GE(platform::monotonicMillis() - start, session().hudson.lockWaitMillis);
  EXPECT_EQ(console.take(),
            "Updating actual message base files...\n"
            "Retrying to lock the message base\n\n"
            "Can't lock the message base for update\n");
  EXPECT_TRUE(fs::exists(file("MBUNLOCK.NOW"))) << "the holder was asked to give the lock up";
  expectUntouched();
}

TEST_F(HudsonMergeTest, AHolderThatGivesTheLockUpLetsTheMergeThrough) {
  // The longer wait gives the holder time to see MBUNLOCK.NOW and release the byte.
  session().hudson.lockWaitMillis = 10000;
  test::LockHolder holder(file("MSGINFO.DAT"), msginfoLock(dir(), true));
  test::StdoutCapture console;
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 0);
  EXPECT_THAT(console.take(), HasSubstr("Retrying to lock the message base\n\n"));
  expectMerged();
}

TEST_F(HudsonMergeTest, TheLockIsReleasedAfterTheMerge) {
  EXPECT_EQ(mergeHudsonUpdates(session().hudson), 0);
  platform::OpenMode mode;
  mode.access = platform::Access::ReadWrite;
  platform::File info = platform::File::open(file("MSGINFO.DAT"), mode);
  // Taking the same byte right after the merge shows the merge has released it.
  EXPECT_TRUE(info.lockRegion(1013, 1));
}

}  // namespace
}  // namespace norva::hudsontest
