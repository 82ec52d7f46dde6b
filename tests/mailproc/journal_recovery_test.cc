// Recovery from the journal of a run that died: each kind of entry on files
// made longer than committed, JAM and Hudson bases cut back to their last
// commit (and left alone when a reader wrote to them since), a Hudson merge
// cut short undone or completed, covered work finished only for the very
// files recorded, a damaged journal set aside, a failing step keeping the
// journal for the next run.
#include "mailproc/journal_recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "mailproc/durable_commit.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_merge.h"
#include "msgbase/jam_base.h"
#include "platform/faults.h"
#include "platform/names.h"
#include "tests/msgbase/hudson_fixture.h"
#include "tests/msgbase/jam_fixture.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Returns a std::string, so that appending '\0' to it adds a NUL byte; appending '\0' to a bare
// string literal would be pointer arithmetic.
std::string bytesOf(std::string_view text) { return std::string(text); }

// Fixture over the global run state: each test starts from a fresh config, an empty log file and
// the in, out, net and msgbase directories under a temporary root. Any JAM base is closed and the
// Hudson state is reset, both before and after the test, so nothing opened by one test is seen by
// the next.
class RecoveryTest : public ::testing::Test {
 protected:
  RecoveryTest() {
    // run() is shared process-wide, so every field a test relies on is overwritten here rather
    // than assumed.
    norva::Run& r = run();
    r.config = Config{};
    r.systemDir = root();
    r.console = ConsoleState{};
    r.log.mask = 0x8000;  // every category goes to the log
    // The JAM and Hudson fixtures write their bases under msgbase(), so the configured base path
    // must point there.
    setFieldText(r.config.bbsPath, msgbase());
    r.program = Program::Norva;
    setFieldText(r.config.logName, root() + "norva.log");
    // The log starts empty, so takeLog's first call returns only what the test itself caused.
    test::writeFile(root() + "norva.log", "");
    for (const char* sub : {"msgbase", "in", "out", "net"}) fs::create_directories(root() + sub);
    closeJamBase();
    // Lock state and Hudson state are reset so that a decision or open base left by an earlier
    // test is not reused.
    jamSession().lockState = JamLockState::Undecided;
    resetHudsonState();
    hudsonState().lockWaitMillis = 400;
  }
  ~RecoveryTest() override {
    // Clears any injected fault plan, so that a plan set up by one test cannot reach the next.
    platform::faults::clear();
    closeJamBase();
    resetHudsonState();
  }

  // Paths are built by plain concatenation (root() + "norva.log"), so the returned path must end
  // in a separator.
  std::string root() const { return dir_.path(); }
  std::string msgbase() const { return root() + "msgbase/"; }
  std::string journal() const { return root() + "NORVA.JNL"; }
  // Writes a journal holding the given entries, as a dead run would have left it. An ASSERT
  // failure here returns only from this helper, not from the calling test.
  void leave(std::vector<JournalEntry> entries) {
    Journal j;
    j.sequence = 7;
    j.entries = std::move(entries);
    ASSERT_TRUE(writeJournal(journal(), j));
  }
  // Captures stdout for the length of the call, so recovery's console output stays out of the test
  // output; the log file is what the tests check.
  RecoveryOutcome recover() {
    test::StdoutCapture console;
    return recoverJournal(root());
  }
  // The log written since the last call.
  std::string takeLog() {
    // Remembers how far the log was read. For example, with a 120-byte log and seen_ at 80, the
    // last 40 bytes are returned and seen_ becomes 120. std::min keeps substr in range if the file
    // ever got shorter.
    const std::string all = test::readFile(root() + "norva.log");
    const std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }
  void sharing(bool on) {
    uint16_t& options = run().config.mbOptions;
    // The | and & promote to int, so the result is cast back to the 16-bit options field; only the
    // kMbSharing bit changes.
    options = static_cast<uint16_t>(on ? options | kMbSharing : options & ~kMbSharing);
  }

  test::TempDir dir_;
  size_t seen_ = 0;
};

// One entry of each simple kind on a file the dead run left behind.
TEST_F(RecoveryTest, EachKindOfEntryRepairsItsFile) {
  // Table-driven test. For each case, setup creates the file, the entry is journaled alone, check
  // inspects the result, and logged is the line that must appear.
  const std::string base = root();
  struct Case {
    const char* name;
    std::function<void()> setup;
    JournalEntry entry;
    std::function<void()> check;
    std::string logged;  // "" when nothing is logged
  };
  // Lower- and upper-case packet names show that the renamed extension follows the case of the
  // original: .tmp becomes .qqq and .TMP becomes .QQQ.
  const std::string packet = base + "out/0000abcd.tmp";
  const std::string upperPacket = base + "out/0000ABCE.TMP";
  // 180 bytes, the committed length used by the three cut-back cases below.
  const std::string committed(180, 'c');
  const std::vector<Case> cases = {
      {"a file longer than committed is cut back",
       [&] { test::writeFile(base + "Norva.BDE", committed + "uncommitted"); },
       CutBackEntry{base + "Norva.BDE", 180},
       [&] { EXPECT_EQ(test::readFile(base + "Norva.BDE"), committed); },
       "Recovering from an interrupted run: " + base + "Norva.BDE cut back to 180 bytes"},
      {"a file at its committed length stays",
       [&] { test::writeFile(base + "Norva.BDE", committed); },
       CutBackEntry{base + "Norva.BDE", 180},
       [&] { EXPECT_EQ(test::readFile(base + "Norva.BDE"), committed); }, ""},
      {"a file shorter than committed is never made longer",
       [&] { test::writeFile(base + "Norva.BDE", "short"); }, CutBackEntry{base + "Norva.BDE", 180},
       [&] { EXPECT_EQ(test::readFile(base + "Norva.BDE"), "short"); },
       "Norva.BDE left as it is: it is shorter than its committed length 180"},
      {"a missing file is not made up", [] {}, CutBackEntry{base + "gone.dat", 10},
       [&] { EXPECT_FALSE(fs::exists(base + "gone.dat")); }, ""},
      {"a block is restored byte for byte",
       [&] { test::writeFile(base + "blocks.dat", std::string(3000, 'x')); },
       RestoreBlockEntry{base + "blocks.dat", 1000, std::vector<uint8_t>(24, 'o')},
       [&] {
         // Only bytes 1000 to 1023 change, and the length stays 3000 (1000 + 24 + 1976), so a
         // restore never cuts or extends the file.
         EXPECT_EQ(test::readFile(base + "blocks.dat"),
                   std::string(1000, 'x') + std::string(24, 'o') + std::string(1976, 'x'));
       },
       base + "blocks.dat restored at offset 1000 (24 bytes)"},
      {"a whole file is rewritten",
       [&] { test::writeFile(base + "NORVA.DUP", "newer and longer"); },
       ReplaceFileEntry{base + "NORVA.DUP", {'o', 'l', 'd'}},
       [&] { EXPECT_EQ(test::readFile(base + "NORVA.DUP"), "old"); },
       base + "NORVA.DUP rewritten (3 bytes)"},
      {"a .tmp packet is cut back, closed and becomes .qqq",
       [&] { test::writeFile(packet, "HEADER+MSG1|uncommitted MSG2"); },
       OutboundPacketEntry{packet, 11, false},
       [&] {
         EXPECT_FALSE(fs::exists(packet));
         // The committed 11 bytes are kept, two NUL closing bytes are appended (false: they were
         // not part of the commit), and the file is renamed.
         EXPECT_EQ(test::readFile(base + "out/0000abcd.qqq"), bytesOf("HEADER+MSG1") + '\0' + '\0');
       },
       packet + " renamed to " + base + "out/0000abcd.qqq"},
      {"a packet committed with its closing bytes gets no more",
       [&] { test::writeFile(upperPacket, std::string("HEADER+MSG1\0\0more", 18)); },
       OutboundPacketEntry{upperPacket, 13, true},
       [&] {
         // With true, the 13 committed bytes already end in the two NULs, so the file is only cut
         // back to 13 and no further NULs are added before the rename to .QQQ.
         EXPECT_EQ(test::readFile(base + "out/0000ABCE.QQQ"), std::string("HEADER+MSG1\0\0", 13));
       },
       upperPacket + " cut back to 13 bytes"},
      {"a packet without committed data goes",
       [&] { test::writeFile(packet, "HEADER+uncommitted"); },
       OutboundPacketEntry{packet, 0, false},
       [&] {
         // A committed length of 0 means the packet has nothing worth keeping: it is deleted, not
         // renamed.
         EXPECT_FALSE(fs::exists(packet));
         EXPECT_FALSE(fs::exists(base + "out/0000abcd.qqq"));
       },
       packet + " deleted"},
      {"a packet renamed already is left to the retry",
       [&] { test::writeFile(base + "out/0000abcd.qqq", "done"); },
       OutboundPacketEntry{packet, 4, false},
       [&] { EXPECT_EQ(test::readFile(base + "out/0000abcd.qqq"), "done"); }, ""},
  };
  // Cases run in sequence in one directory, so each case depends on the previous one having
  // deleted the journal (checked at the end of the loop).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Packet cases reuse the same names in out/, so leftovers from an earlier case are removed
    // first; other files are simply overwritten by setup.
    for (const auto& e : fs::directory_iterator(base + "out")) fs::remove(e.path());
    c.setup();
    leave({c.entry});
    (void)takeLog();
    // Every case counts as Recovered, including those where the file is left alone or does not
    // exist.
    EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
    c.check();
    const std::string log = takeLog();
    // An empty expectation means no file was changed, so no "Recovering from" line may appear. The
    // summary line below is still required in every case.
    if (c.logged.empty()) {
      EXPECT_THAT(log, Not(HasSubstr("Recovering from")));
    } else {
      EXPECT_THAT(log, HasSubstr(c.logged));
    }
    EXPECT_THAT(log, HasSubstr("Recovered from an interrupted run"));
    // Once every step has succeeded, the journal is gone, which is also what lets the next case
    // leave a new one.
    EXPECT_FALSE(fs::exists(journal())) << "a complete recovery deletes the journal";
  }
}

TEST_F(RecoveryTest, NoJournalNothingToDo) {
  // A leftover temporary from a journal write that never finished is removed, yet the outcome is
  // NoJournal and nothing is logged.
  test::writeFile(root() + ".NORVA.JNL.4711-12", "a journal write that never finished");
  EXPECT_EQ(recover(), RecoveryOutcome::NoJournal);
  EXPECT_FALSE(fs::exists(root() + ".NORVA.JNL.4711-12"));
  EXPECT_EQ(takeLog(), "");
}

// Builds a JAM base with two committed messages, records its committed state as the dead run's
// journal would, and snapshots the raw files for byte comparison.
class JamRecoveryTest : public RecoveryTest {
 protected:
  JamRecoveryTest() {
    append(2, false);
    JamBase base;
    EXPECT_TRUE(base.open(path_));
    EXPECT_TRUE(base.captureState(committed_));
    base.close();
    snapshot_ = jamtest::readRawBase(path_);
  }
  void append(int count, bool local) {
    for (int i = 0; i < count; ++i) {
      auto m = jamtest::makeMessage("text " + std::to_string(i) + "\r");
      EXPECT_TRUE(writeJamMessage(path_, *m, local));
    }
    // Closing after the writes puts the finished files on disk, which readRawBase and the next
    // open depend on.
    closeJamBase();
  }

  std::string path_ = msgbase() + "echo";
  JamCommittedState committed_;
  jamtest::RawBase snapshot_;
};

TEST_F(JamRecoveryTest, ABaseIsCutBackToItsLastCommit) {
  append(3, false);  // the dead run's uncommitted messages
  // The modification counter after the uncommitted writes; recovery must move it forward from
  // here, not back to the committed value.
  const uint32_t counterAtCrash = jamtest::readRawBase(path_).modCounter();
  leave({JamBaseEntry{path_, committed_}});
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);

  const jamtest::RawBase after = jamtest::readRawBase(path_);
  EXPECT_EQ(after.jdt, snapshot_.jdt);
  EXPECT_EQ(after.jdx, snapshot_.jdx);
  ASSERT_EQ(after.jhr.size(), snapshot_.jhr.size());
  // Bytes 8 to 11 of the header file are left out of the comparison; the counter is checked
  // separately below instead.
  EXPECT_EQ(after.jhr.substr(0, 8), snapshot_.jhr.substr(0, 8));
  EXPECT_EQ(after.jhr.substr(12), snapshot_.jhr.substr(12)) << "header block and headers";
  EXPECT_EQ(after.modCounter(), counterAtCrash + 1) << "the counter never goes back";
  EXPECT_EQ(jamtest::readRawMessages(path_).size(), 2u);

  const std::string log = takeLog();
  EXPECT_THAT(log, HasSubstr(path_ + ".jdt cut back to " + std::to_string(snapshot_.jdt.size()) +
                             " bytes"));
  // Two committed messages, each with an 8-byte JAM index record, give 16 bytes.
  EXPECT_THAT(log, HasSubstr(path_ + ".jdx cut back to 16 bytes"));
  EXPECT_THAT(log, HasSubstr("header block of " + path_ + ".jhr restored"));

  // The next run appends after the committed messages again.
  append(1, false);
  // Two committed messages plus the new one: the three uncommitted ones are gone, and the next
  // append lands right after the commit.
  EXPECT_EQ(jamtest::readRawMessages(path_).size(), 3u);
}

TEST_F(JamRecoveryTest, AMessageWrittenHereSinceIsNeverCutOff) {
  append(1, false);  // the dead run's
  // This message is written after the dead run's. Because of it, the whole base is kept, including
  // the dead run's own message.
  append(1, true);   // posted on this system before the next run
  const jamtest::RawBase before = jamtest::readRawBase(path_);
  leave({JamBaseEntry{path_, committed_}});
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  const jamtest::RawBase after = jamtest::readRawBase(path_);
  EXPECT_EQ(after.jhr, before.jhr);
  EXPECT_EQ(after.jdt, before.jdt);
  EXPECT_EQ(after.jdx, before.jdx);
  EXPECT_THAT(takeLog(), HasSubstr(path_ + " left as it is: it holds a message written on this "
                                           "system after the interrupted run"));
}

TEST_F(JamRecoveryTest, ABaseRewrittenOrRemovedSinceIsLeftAlone) {
  // Packed by a maintenance program: shorter than the commit.
  fs::resize_file(path_ + ".jdt", 3);
  const jamtest::RawBase packed = jamtest::readRawBase(path_);
  leave({JamBaseEntry{path_, committed_}});
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_EQ(jamtest::readRawBase(path_).jhr, packed.jhr);
  EXPECT_THAT(takeLog(), HasSubstr(".jdt left as it is: it is shorter than its committed length"));

  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) fs::remove(path_ + ext);
  // The first recovery deleted the journal, so it is left again for the removed-base case.
  leave({JamBaseEntry{path_, committed_}});
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_FALSE(fs::exists(path_ + ".jhr")) << "a removed base is not made up again";
}

class HudsonRecoveryTest : public RecoveryTest {
 protected:
  // Two non-local messages form the committed base. The commit state is built from the current
  // file sizes and the MSGINFO bytes, as a journal would hold it.
  HudsonRecoveryTest() {
    for (int i = 0; i < 2; ++i) appendRun();
    state_.headerPath = msgbase() + "MSGHDR.DAT";
    state_.textPath = msgbase() + "MSGTXT.DAT";
    state_.indexPath = msgbase() + "MSGIDX.DAT";
    state_.receiverPath = msgbase() + "MSGTOIDX.DAT";
    state_.infoPath = msgbase() + "MSGINFO.DAT";
    snapshot_ = hudsontest::readBase(msgbase());
    state_.headerBytes = snapshot_.hdr.size();
    state_.textBytes = snapshot_.txt.size();
    state_.indexBytes = snapshot_.idx.size();
    state_.receiverBytes = snapshot_.toidx.size();
    std::copy(snapshot_.info.begin(), snapshot_.info.end(), state_.info.begin());
  }
  // A message as a toss writes it: not local.
  void appendRun() {
    hudsontest::RawMessage m;
    m.attribute = 0;
    m.text = std::string(300, 't');
    hudsontest::appendRaw(msgbase(), m);
  }

  HudsonCommitState state_;
  hudsontest::RawBase snapshot_;
};

// Two more tossed messages stand in for the dead run's uncommitted work; recovery must return
// every file, MSGINFO included, to the snapshot.
TEST_F(HudsonRecoveryTest, TheFilesAndMsgInfoGoBackToTheCommit) {
  appendRun();
  appendRun();
  leave({HudsonBaseEntry{state_}});
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_EQ(hudsontest::readBase(msgbase()), snapshot_);
  const std::string log = takeLog();
  // The cut-back lengths are the committed sizes taken in the fixture. MSGINFO is rewritten whole
  // from offset 0.
  EXPECT_THAT(log, HasSubstr("MSGHDR.DAT cut back to 396 bytes"));
  EXPECT_THAT(log, HasSubstr("MSGTXT.DAT cut back to 1024 bytes"));
  EXPECT_THAT(log, HasSubstr("MSGINFO.DAT restored at offset 0 (1012 bytes)"));
}

TEST_F(HudsonRecoveryTest, ALocalMessageSinceKeepsTheBaseAsItIs) {
  appendRun();
  // A default RawMessage counts as local. Its presence after the crash keeps the whole base as it
  // is.
  hudsontest::RawMessage posted;  // local, written by the bulletin-board program
  hudsontest::appendRaw(msgbase(), posted);
  const hudsontest::RawBase before = hudsontest::readBase(msgbase());
  leave({HudsonBaseEntry{state_}});
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_EQ(hudsontest::readBase(msgbase()), before);
  EXPECT_THAT(takeLog(), HasSubstr("MSGHDR.DAT left as it is: it holds a message written"));
}

// The journal records files by identity as well as name. Only files that still match are finished:
// a covered inbound packet is deleted, and a covered temporary message is renamed to a .MSG. Newer
// files that reuse a recorded name are left alone.
TEST_F(RecoveryTest, CoveredWorkIsFinishedOnlyForTheFilesRecorded) {
  const std::string in = root() + "in/";
  const std::string net = root() + "net/";
  test::writeFile(in + "0000aaaa.pkt", "tossed and committed");
  test::writeFile(in + "0000bbbb.pkt", "old");
  test::writeFile(net + "7.MSG", "an older message");
  test::writeFile(net + "3.FMG", "netmail of a committed packet");
  test::writeFile(net + "4.FMG", "old");
  // Dereferences the identity without a check, so each named file must exist when the journal is
  // written.
  const auto id = [](const std::string& path) { return *platform::fileIdentity(path); };
  leave({InboundPacketEntry{in + "0000aaaa.pkt", id(in + "0000aaaa.pkt")},
         InboundPacketEntry{in + "0000bbbb.pkt", id(in + "0000bbbb.pkt")},
         TemporaryMessageEntry{net + "3.FMG", id(net + "3.FMG")},
         TemporaryMessageEntry{net + "4.FMG", id(net + "4.FMG")}});
  // Newer files that took two of the names since.
  fs::remove(in + "0000bbbb.pkt");
  // The recreated files are expected to have an identity other than the recorded one, so recovery
  // must skip them.
  test::writeFile(in + "0000bbbb.pkt", "a packet that arrived later");
  fs::remove(net + "4.FMG");
  test::writeFile(net + "4.FMG", "netmail of an uncommitted packet");

  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_FALSE(fs::exists(in + "0000aaaa.pkt"));
  EXPECT_EQ(test::readFile(in + "0000bbbb.pkt"), "a packet that arrived later");
  EXPECT_FALSE(fs::exists(net + "3.FMG"));
  // With 7.MSG already present, the covered .FMG gets the number after it, 8.
  EXPECT_EQ(test::readFile(net + "8.MSG"), "netmail of a committed packet");
  EXPECT_EQ(test::readFile(net + "4.FMG"), "netmail of an uncommitted packet");
  const std::string log = takeLog();
  EXPECT_THAT(log, HasSubstr(in + "0000aaaa.pkt deleted"));
  EXPECT_THAT(log, HasSubstr(net + "3.FMG renamed to " + net + "8.MSG"));
  EXPECT_THAT(log, Not(HasSubstr("0000bbbb")));
}

// A journal whose body fails its CRC is applied not at all, not partly. It is moved aside as
// NORVA.JBD with its bytes unchanged, and the run continues as if there were none.
TEST_F(RecoveryTest, ADamagedJournalIsSetAsideAndNothingIsApplied) {
  test::writeFile(root() + "Norva.BDE", std::string(200, 'b'));
  leave({CutBackEntry{root() + "Norva.BDE", 10}});
  std::string bytes = test::readFile(journal());
  // Flips one bit at byte 40, which has to lie in the journal body for the expected "body CRC
  // mismatch" message.
  bytes[40] ^= 1;
  test::writeFile(journal(), bytes);

  EXPECT_EQ(recover(), RecoveryOutcome::SetAside);
  EXPECT_EQ(test::readFile(root() + "Norva.BDE").size(), 200u) << "nothing cut on damaged data";
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(test::readFile(root() + "NORVA.JBD"), bytes) << "kept for the sysop";
  EXPECT_THAT(takeLog(), HasSubstr("Recovery journal " + journal() +
                                   " is damaged (body CRC mismatch): nothing was recovered, the "
                                   "file is kept as NORVA.JBD"));
  EXPECT_EQ(recover(), RecoveryOutcome::NoJournal) << "the run goes on as without a journal";
}

// One step fails and the other still runs. The journal stays, so the next recovery applies every
// entry again; the replace entry rewrites "old" over "old" with the same result.
TEST_F(RecoveryTest, AFailingStepKeepsTheJournalForTheNextRun) {
  const std::string bde = root() + "Norva.BDE";
  const std::string dup = root() + "NORVA.DUP";
  test::writeFile(bde, std::string(200, 'b'));
  test::writeFile(dup, "new");
  leave({CutBackEntry{bde, 10}, ReplaceFileEntry{dup, {'o', 'l', 'd'}}});
  {
    // The fault plan ends at the closing brace, so the second recovery runs without the injected
    // sync failure.
    platform::faults::ScopedFaults faults(platform::faults::FaultPlan::failingSync("Norva.BDE"));
    EXPECT_EQ(recover(), RecoveryOutcome::Incomplete);
  }
  EXPECT_TRUE(fs::exists(journal()));
  EXPECT_EQ(test::readFile(dup), "old") << "the other steps are done all the same";
  EXPECT_THAT(takeLog(), HasSubstr(bde + " could not be repaired: Input/output error"));
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered) << "done again, as often as it takes";
  EXPECT_EQ(test::readFile(bde), std::string(10, 'b'));
  EXPECT_FALSE(fs::exists(journal()));
}

// A merge of the Hudson ".FMG" twins, killed at a chosen point by a child
// process, and the recovery of what it left.
class MergeRecoveryTest : public RecoveryTest {
 protected:
  // The real base gets two messages (one of 300 bytes, one on board 7). With sharing on, three
  // more messages are written through the normal path into the .FMG twins. before_ and twins_ hold
  // the state the merge begins from.
  MergeRecoveryTest() {
    hudsontest::RawMessage a;
    a.text = std::string(300, 'a');
    hudsontest::appendRaw(msgbase(), a);
    hudsontest::RawMessage b;
    b.board = 7;
    hudsontest::appendRaw(msgbase(), b);
    sharing(true);
    openHudsonBase(false);
    for (int i = 0; i < 3; ++i) {
      auto m = hudsontest::makeMessage("new " + std::to_string(i) + "\r");
      EXPECT_EQ(writeHudsonMessage(*m, hudsontest::kEchoBoard, false), 0);
    }
    EXPECT_EQ(flushHudsonBuffers(), 0);
    EXPECT_EQ(commitHudsonBase(false), 0);
    closeHudsonBase(false);
    before_ = hudsontest::readBase(msgbase());
    twins_ = hudsontest::readBase(msgbase(), "FMG");
  }

  enum class DieAt { BeforeDone, AfterDone };

  // A merge in a child process that dies at the point given.
  void mergeAndDie(DieAt at) {
    // Wraps the real journal recorder. The merge start is journaled as usual; at mergeDone the
    // process exits, either before the done mark is recorded or right after it.
    class Dying : public HudsonMergeJournal {
     public:
      Dying(DurableCommit& commit, DieAt at) : inner_(commit), at_(at) {}
      bool mergeStarting(const HudsonCommitState& real) override {
        return inner_.mergeStarting(real);
      }
      bool mergeDone() override {
        if (at_ == DieAt::BeforeDone) _exit(9);
        const bool ok = inner_.mergeDone();
        // Exit code 9 means the process died where planned, and 8 means recording the done mark
        // failed. A merge returning without reaching mergeDone exits with 0, which the parent
        // rejects.
        _exit(ok ? 9 : 8);
      }
      void mergeFinished() override {}

     private:
      JournalMergeRecorder inner_;
      DieAt at_;
    };
    // Flushes stdout before forking, so buffered output is not written twice by parent and child.
    fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      test::StdoutCapture console;
      DurableCommit commit(journal());
      Dying journal(commit, at);
      (void)mergeHudsonUpdates(&journal);
      // _exit skips static destructors and stdio flushing, so the child cannot run test teardown
      // or flush the parent's buffers.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
    // Two messages plus three merged ones: the child got past writing the real files before it
    // died.
    ASSERT_EQ(hudsontest::readBase(msgbase()).headers(), 5u) << "the real files were written";
  }

  hudsontest::RawBase before_, twins_;
};

TEST_F(MergeRecoveryTest, AMergeCutShortIsUndoneAndDoneOnceMore) {
  mergeAndDie(DieAt::BeforeDone);
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_EQ(hudsontest::readBase(msgbase()), before_) << "back to where the merge began";
  EXPECT_EQ(hudsontest::readBase(msgbase(), "FMG"), twins_) << "the twins wait for the merge";
  // With no done mark in the journal, recovery undoes the merge and keeps the twins for a later
  // merge.
  EXPECT_THAT(takeLog(), HasSubstr(kRecoveryMergeUndoneText));

  {
    test::StdoutCapture console;
    EXPECT_EQ(mergeHudsonUpdates(), 0);
  }
  const hudsontest::RawBase merged = hudsontest::readBase(msgbase());
  // Had the undo not happened, a second merge would add the three messages again, giving 8.
  ASSERT_EQ(merged.headers(), 5u) << "merged once, not twice";
  EXPECT_EQ(merged.parsedInfo().highest, 5u);
  // Index 4 is the fifth message, the last of the three merged ones.
  EXPECT_EQ(merged.text(4), "new 2\r");
}

TEST_F(MergeRecoveryTest, ACompleteMergeLosesItsTwinsAndIsNotDoneAgain) {
  // The done mark was recorded, so recovery keeps the merged base and only removes the twins.
  mergeAndDie(DieAt::AfterDone);
  const hudsontest::RawBase merged = hudsontest::readBase(msgbase());
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_EQ(hudsontest::readBase(msgbase()), merged);
  EXPECT_TRUE(hudsontest::readBase(msgbase(), "FMG").hdr.empty());
  for (const char* name :
       {"MSGHDR.FMG", "MSGINFO.FMG", "MSGTXT.FMG", "MSGIDX.FMG", "MSGTOIDX.FMG"}) {
    EXPECT_FALSE(fs::exists(msgbase() + name)) << name;
  }
  EXPECT_THAT(takeLog(), HasSubstr(msgbase() + "MSGHDR.FMG deleted"));
  test::StdoutCapture console;
  // With the twins gone, a fresh merge has nothing to add and the base stays byte for byte the
  // same.
  EXPECT_EQ(mergeHudsonUpdates(), 0);
  EXPECT_EQ(hudsontest::readBase(msgbase()), merged);
}

TEST_F(MergeRecoveryTest, TwinsOfALaterRunAreNotTaken) {
  mergeAndDie(DieAt::AfterDone);
  // Say the twins were merged and deleted, and a later toss wrote new ones
  // before the journal could be cleared.
  fs::remove(msgbase() + "MSGHDR.FMG");
  // A new file under the recorded name stands in for a later toss's twins. Recovery must leave it
  // at its 396 bytes rather than delete it.
  test::writeFile(msgbase() + "MSGHDR.FMG", std::string(198 * 2, 'n'));
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_EQ(test::readFile(msgbase() + "MSGHDR.FMG").size(), 396u);
  EXPECT_THAT(takeLog(), HasSubstr("MSGHDR.FMG left as it is: the temporary files belong to a "
                                   "later run"));
}

TEST_F(MergeRecoveryTest, AJournaledMergeLeavesNoJournalWhetherItEndsOrStops) {
  {
    // Stopped after it began: numbers would pass 2^31.
    std::vector<uint8_t> info = before_.info;
    // Sets the stored value near 2^31 so that the merge must stop after it has begun; it returns 1
    // and the base is unchanged.
    storeLe32(info.data() + 4, 0x7FFFFFFE);
    test::writeFile(msgbase() + "MSGINFO.DAT", std::string(info.begin(), info.end()));
    const hudsontest::RawBase stopped = hudsontest::readBase(msgbase());
    DurableCommit commit(journal());
    test::StdoutCapture console;
    EXPECT_EQ(mergeHudsonUpdatesJournaled(commit), 1);
    // Even a merge that stops leaves no journal behind.
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(hudsontest::readBase(msgbase()), stopped);
    // Restores the original MSGINFO so that the second merge can run in full.
    test::writeFile(msgbase() + "MSGINFO.DAT",
                    std::string(before_.info.begin(), before_.info.end()));
  }
  DurableCommit commit(journal());
  test::StdoutCapture console;
  EXPECT_EQ(mergeHudsonUpdatesJournaled(commit), 0);
  EXPECT_FALSE(fs::exists(journal()));
  // The full merge ends with five headers and no twins, and leaves no journal.
  EXPECT_EQ(hudsontest::readBase(msgbase()).headers(), 5u);
  EXPECT_FALSE(fs::exists(msgbase() + "MSGHDR.FMG"));
}

}  // namespace
}  // namespace norva
