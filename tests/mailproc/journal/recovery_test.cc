// Recovery from the journal of a run that died: each kind of entry on files
// made longer than committed, JAM and Hudson bases cut back to their last
// commit (and left alone when a reader wrote to them since), a Hudson merge
// cut short undone or completed, covered work finished only for the very
// files recorded, a damaged journal set aside, a failing step keeping the
// journal for the next run.
#include "mailproc/journal/recovery.h"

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
#include "mailproc/journal/durable_commit.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_merge.h"
#include "msgbase/jam_base.h"
#include "platform/faults.h"
#include "platform/names.h"
#include "tests/support/hudson_raw.h"
#include "tests/support/jam_raw.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string bytesOf(std::string_view text) { return std::string(text); }

// The fixture points a Run at a fresh temporary directory and fills in its config paths, log file
// and area file. Each test writes a journal with leave(), runs recoverJournal through recover(),
// and reads only the new part of the log through takeLog().
class RecoveryTest : public ::testing::Test {
 protected:
  RecoveryTest() {
    norva::Run& r = run();
    // recover() passes root() as the directory to recover, so the journal and the system files of
    // each test live here.
    r.systemDir = root();
    r.log.mask = 0x8000;  // every category goes to the log
    setFieldText(r.config.bbsPath, msgbase());
    setFieldText(r.config.inPath, root() + "in/");
    setFieldText(r.config.outPath, root() + "out/");
    setFieldText(r.config.netPath, root() + "net/");
    r.config.maxExports = 64;
    setFieldText(r.config.logName, root() + "norva.log");
    // The log starts out existing and empty, so takeLog() can read it before anything has been
    // logged.
    test::writeFile(root() + "norva.log", "");
    // The area file and the paths set above name these four subdirectories, so they must exist
    // before any test writes into them.
    for (const char* sub : {"msgbase", "in", "out", "net"}) fs::create_directories(root() + sub);
    // Recovery touches only the JAM bases of the area file.
    test::writeAreaFile(root(), 64, {test::makeArea("ECHO", {}, 0, msgbase() + "echo")});
    runScope_.session().hudson.lockWaitMillis = 400;
  }
  // Fault plans and an open JAM base would otherwise carry over into the next test that reuses the
  // same session objects.
  ~RecoveryTest() override {
    platform::faults::clear();
    closeJamBase(runScope_.session().jam);
  }

  // The temporary path is used with plain string concatenation ("msgbase/", "NORVA.JNL"), so it
  // must end with a separator.
  std::string root() const { return dir_.path(); }
  std::string msgbase() const { return root() + "msgbase/"; }
  std::string journal() const { return root() + "NORVA.JNL"; }
  // The journal gets sequence 7 and the given entries. ASSERT_TRUE inside a void helper returns
  // only from the helper, so a failed write is reported but the calling test goes on.
  void leave(std::vector<JournalEntry> entries) {
    Journal j;
    j.sequence = 7;
    j.entries = std::move(entries);
    ASSERT_TRUE(writeJournal(journal(), j));
  }
  // Console output of the recovery is captured so that it stays out of the test output. The
  // session's JAM and Hudson state are what recovery works through.
  RecoveryOutcome recover() {
    test::StdoutCapture console;
    MailSession& session = runScope_.session();
    return recoverJournal(root(), {session.jam, session.hudson});
  }
  // The log written since the last call.
  std::string takeLog() {
    // Only the bytes past seen_ are new. For example, with a 120-byte log and seen_ at 80, this
    // returns the last 40 bytes and sets seen_ to 120. std::min keeps substr from throwing if the
    // log has become shorter than what was already seen.
    const std::string all = test::readFile(root() + "norva.log");
    const std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }
  // Turns the kMbSharing bit of mbOptions on or off. The bit operators promote to int, so the
  // result is cast back to uint16_t.
  void sharing(bool on) {
    uint16_t& options = run().config.mbOptions;
    options = static_cast<uint16_t>(on ? options | kMbSharing : options & ~kMbSharing);
  }

  test::RunScope runScope_;
  test::TempDir dir_;
  // The number of log bytes takeLog() has already handed out.
  size_t seen_ = 0;
};

// One entry of each simple kind on a file the dead run left behind.
TEST_F(RecoveryTest, EachKindOfEntryRepairsItsFile) {
  // Every case runs against the same fixture directory, so each case's setup has to leave exactly
  // the file its entry names.
  const std::string base = root();
  // setup writes the file the dead run left behind, entry is the single journal entry, check
  // verifies the file afterwards, and logged is the text the recovery must write.
  struct Case {
    const char* name;
    std::function<void()> setup;
    JournalEntry entry;
    std::function<void()> check;
    std::string logged;  // "" when nothing is logged
  };
  // A lower-case packet name. The rename keeps that case, so it becomes .qqq.
  const std::string packet = base + "out/0000abcd.tmp";
  const std::string upperPacket = base + "out/0000ABCE.TMP";
  // 180 bytes, matching the committed length of 180 in the entries below.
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
         // The 24 restored bytes replace bytes 1000 to 1023 of the 3000-byte file. The file keeps
         // its length: 1000 + 24 + 1976 = 3000.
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
         // Committed length 11 is exactly "HEADER+MSG1". The packet is cut to 11 bytes, two zero
         // bytes are appended, and the .tmp name gives way to .qqq, 13 bytes in all.
         EXPECT_FALSE(fs::exists(packet));
         EXPECT_EQ(test::readFile(base + "out/0000abcd.qqq"), bytesOf("HEADER+MSG1") + '\0' + '\0');
       },
       packet + " renamed to " + base + "out/0000abcd.qqq"},
      {"a packet committed with its closing bytes gets no more",
       [&] { test::writeFile(upperPacket, std::string("HEADER+MSG1\0\0more", 18)); },
       OutboundPacketEntry{upperPacket, 13, true},
       [&] {
         // The true flag says the committed 13 bytes already include the two zero bytes. The
         // 18-byte file is only cut back to 13 and renamed, with nothing appended.
         EXPECT_EQ(test::readFile(base + "out/0000ABCE.QQQ"), std::string("HEADER+MSG1\0\0", 13));
       },
       upperPacket + " cut back to 13 bytes"},
      {"a packet without committed data goes",
       [&] { test::writeFile(packet, "HEADER+uncommitted"); },
       OutboundPacketEntry{packet, 0, false},
       [&] {
         // With nothing committed, neither the .tmp nor a .qqq may remain.
         EXPECT_FALSE(fs::exists(packet));
         EXPECT_FALSE(fs::exists(base + "out/0000abcd.qqq"));
       },
       packet + " deleted"},
      {"a packet renamed already is left to the retry",
       [&] { test::writeFile(base + "out/0000abcd.qqq", "done"); },
       OutboundPacketEntry{packet, 4, false},
       [&] { EXPECT_EQ(test::readFile(base + "out/0000abcd.qqq"), "done"); }, ""},
  };
  // The cases run in order in one directory. This order matters for the last case, which relies on
  // only the .qqq being present.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing out/ keeps a .qqq made by an earlier case from turning the "packet without
    // committed data" case into the "renamed already" one, or from breaking its check that no .qqq
    // exists.
    for (const auto& e : fs::directory_iterator(base + "out")) fs::remove(e.path());
    c.setup();
    leave({c.entry});
    (void)takeLog();
    // Every case, including those that change nothing, counts as a full recovery.
    EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
    c.check();
    const std::string log = takeLog();
    if (c.logged.empty()) {
      EXPECT_THAT(log, Not(HasSubstr("Recovering from")));
    } else {
      EXPECT_THAT(log, HasSubstr(c.logged));
    }
    EXPECT_THAT(log, HasSubstr("Recovered from an interrupted run"));
    EXPECT_FALSE(fs::exists(journal())) << "a complete recovery deletes the journal";
  }
}

// The dot-prefixed file stands for a journal write that never finished. Recovery removes it,
// reports NoJournal and logs nothing, so a half-written journal is never applied.
TEST_F(RecoveryTest, NoJournalNothingToDo) {
  test::writeFile(root() + ".NORVA.JNL.4711-12", "a journal write that never finished");
  EXPECT_EQ(recover(), RecoveryOutcome::NoJournal);
  EXPECT_FALSE(fs::exists(root() + ".NORVA.JNL.4711-12"));
  EXPECT_EQ(takeLog(), "");
}

// The fixture builds a JAM base with two committed messages. It records their committed state as
// the journal would, and keeps a raw copy of the three files to compare against after recovery.
class JamRecoveryTest : public RecoveryTest {
 protected:
  JamRecoveryTest() {
    append(2, false);
    JamBase base(runScope_.session().jam);
    EXPECT_TRUE(base.open(path_));
    EXPECT_TRUE(base.captureState(committed_));
    base.close();
    // The snapshot is taken after close(), from the files as they stand with two messages.
    snapshot_ = jamtest::readRawBase(path_);
  }
  // Writes count messages with the texts "text 0\r", "text 1\r" and so on, local or not. It then
  // closes the session's base, so every batch ends with the base closed before the raw reads or
  // the recovery.
  void append(int count, bool local) {
    for (int i = 0; i < count; ++i) {
      auto m = test::messageRecord({.text = "text " + std::to_string(i) + "\r"});
      EXPECT_TRUE(writeJamMessage(runScope_.session().jam, path_, *m, local));
    }
    closeJamBase(runScope_.session().jam);
  }

  // The base name has no extension; the .jhr, .jdt, .jdx and .jlr files are named by appending
  // one.
  std::string path_ = msgbase() + "echo";
  JamCommittedState committed_;
  jamtest::RawBase snapshot_;
};

TEST_F(JamRecoveryTest, ABaseIsCutBackToItsLastCommit) {
  append(3, false);  // the dead run's uncommitted messages
  // The counter at the moment of the "crash" is kept, so the test can show that recovery moves it
  // on rather than restoring the committed value.
  const uint32_t counterAtCrash = jamtest::readRawBase(path_).modCounter();
  leave({JamBaseEntry{path_, committed_}});
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);

  // Data and index go back byte for byte to the two-message snapshot. The header file keeps its
  // size and all bytes except 8 to 11, which are the only ones allowed to differ.
  const jamtest::RawBase after = jamtest::readRawBase(path_);
  EXPECT_EQ(after.jdt, snapshot_.jdt);
  EXPECT_EQ(after.jdx, snapshot_.jdx);
  ASSERT_EQ(after.jhr.size(), snapshot_.jhr.size());
  EXPECT_EQ(after.jhr.substr(0, 8), snapshot_.jhr.substr(0, 8));
  EXPECT_EQ(after.jhr.substr(12), snapshot_.jhr.substr(12)) << "header block and headers";
  EXPECT_EQ(after.modCounter(), counterAtCrash + 1) << "the counter never goes back";
  EXPECT_EQ(jamtest::readRawMessages(path_).size(), 2u);

  const std::string log = takeLog();
  EXPECT_THAT(log, HasSubstr(path_ + ".jdt cut back to " + std::to_string(snapshot_.jdt.size()) +
                             " bytes"));
  EXPECT_THAT(log, HasSubstr(path_ + ".jdx cut back to 16 bytes"));
  EXPECT_THAT(log, HasSubstr("header block of " + path_ + ".jhr restored"));

  // The next run appends after the committed messages again.
  append(1, false);
  // The new message is number 3. It is appended after the two committed messages, not after the
  // three removed ones: 2 + 1 = 3.
  EXPECT_EQ(jamtest::readRawMessages(path_).size(), 3u);
}

// After the dead run, a reader posted a message on this system (local) and
// another tosser wrote one (not local, another date processed). Only the
// dead run's messages go; the base is not left whole (which would make
// the re-toss store them twice).
TEST_F(JamRecoveryTest, OnlyTheDeadRunsMessagesAreTakenBack) {
  constexpr uint32_t kStamp = 0x40000001;
  runScope_.session().jam.processedStamp = kStamp;
  append(2, false);  // the dead run's
  // Back to 0, so that the local message and the other tosser's message do not carry the dead
  // run's stamp.
  runScope_.session().jam.processedStamp = 0;
  append(1, true);   // posted here before the next run
  append(1, false);  // another tosser's
  const jamtest::RawBase before = jamtest::readRawBase(path_);
  // 6 = 2 committed + 2 from the dead run + 1 local + 1 from another tosser.
  ASSERT_EQ(before.activeMsgs(), 6u);
  leave({JamBaseEntry{path_, committed_, kStamp}});
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);

  const jamtest::RawBase after = jamtest::readRawBase(path_);
  // Messages 5 and 6 lie after the dead run's data, so cutting back is not possible and nothing is
  // truncated. Deletion happens in place instead.
  EXPECT_EQ(after.jdt, before.jdt) << "nothing cut";
  EXPECT_EQ(after.jhr.size(), before.jhr.size());
  std::vector<uint32_t> listed;
  for (const jamtest::RawMessage& m : jamtest::readRawMessages(path_)) listed.push_back(m.number);
  // Numbers 3 and 4, the dead run's messages, drop out of the listing. The later messages keep
  // numbers 5 and 6.
  EXPECT_EQ(listed, (std::vector<uint32_t>{1, 2, 5, 6}));
  for (uint32_t number : {3u, 4u}) {
    // The index record of message n starts at (n-1)*8: byte 16 for message 3, byte 24 for message
    // 4.
    const size_t at = (number - 1) * 8;
    EXPECT_EQ(jamtest::le32(after.jdx, at), 0xFFFFFFFFu) << number << ": deleted index form";
    EXPECT_EQ(jamtest::le32(after.jdx, at + 4), 0xFFFFFFFFu) << number;
    // The header offset is read from the index as it was before recovery, since after recovery
    // that field holds 0xFFFFFFFF. The deleted bit is checked in the word at byte 52 of that
    // header.
    const uint32_t header = jamtest::le32(before.jdx, at + 4);
    EXPECT_EQ(jamtest::le32(after.jhr, header + 52) & kJamDeleted, kJamDeleted) << number;
  }
  EXPECT_EQ(after.activeMsgs(), 4u);
  // Marking messages deleted is itself a change, so the counter must rise.
  EXPECT_GT(after.modCounter(), before.modCounter());
  EXPECT_THAT(takeLog(), HasSubstr("Recovering from an interrupted run: 2 messages of the "
                                   "interrupted run in " +
                                   path_ + " marked deleted, 2 written there since kept"));

  // A reader through the JAM read code finds the four that stay.
  JamBase reader(runScope_.session().jam);
  ASSERT_TRUE(reader.open(path_));
  int readable = 0;
  // Goes through all six numbers with the JAM read code. Records in the deleted index form read as
  // kJamNoMessage and are skipped. Every other header must be free of kJamDeleted, which gives 4
  // readable messages.
  for (uint32_t number = 1; number <= 6; ++number) {
    JamIndexRecord index;
    ASSERT_TRUE(reader.readIndex(number, index));
    if (index.headerOffset == kJamNoMessage) continue;
    JamMessageHeader header;
    ASSERT_TRUE(reader.readHeader(index.headerOffset, header));
    EXPECT_EQ(header.attribute & kJamDeleted, 0u) << number;
    ++readable;
  }
  EXPECT_EQ(readable, 4);
  reader.close();

  // The packets are tossed again: the two messages are there once.
  runScope_.session().jam.processedStamp = kStamp + 60;
  append(2, false);
  runScope_.session().jam.processedStamp = 0;
  // 4 kept + 2 re-tossed = 6, so each of the two messages is stored exactly once.
  EXPECT_EQ(jamtest::readRawMessages(path_).size(), 6u);
}

// The dead run wrote a header but died before its index record; a reader
// posted after it. The header is marked deleted, so that no rebuild that
// finds headers by their signature brings it back.
TEST_F(JamRecoveryTest, AHeaderWithoutItsIndexRecordIsTakenBackToo) {
  constexpr uint32_t kStamp = 0x40000002;
  runScope_.session().jam.processedStamp = kStamp;
  append(1, false);
  runScope_.session().jam.processedStamp = 0;
  // This is the header offset in the third index record, whose 8 bytes start at 16, just after the
  // two committed records.
  const uint32_t orphan = jamtest::le32(jamtest::readRawBase(path_).jdx, 16 + 4);
  // Cutting the index back to its two committed records leaves the dead run's header without an
  // index record, as if the run died between the two writes.
  fs::resize_file(path_ + ".jdx", 16);
  // The local message written afterwards takes the third index record, but its header comes after
  // the orphan's.
  append(1, true);
  leave({JamBaseEntry{path_, committed_, kStamp}});
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  const jamtest::RawBase after = jamtest::readRawBase(path_);
  EXPECT_EQ(jamtest::le32(after.jhr, orphan + 52) & kJamDeleted, kJamDeleted);
  // The listing has three messages and the third is the local one. The orphaned header is not
  // among them.
  ASSERT_EQ(jamtest::readRawMessages(path_).size(), 3u);
  EXPECT_EQ(jamtest::readRawMessages(path_)[2].attribute & kJamLocal, kJamLocal);
}

// Without the area file nobody can tell whether a base is one of the
// suite's: the base is not touched, and the journal waits for a run that
// can read it.
TEST_F(JamRecoveryTest, WithoutTheAreaFileTheJournalIsKept) {
  // These are the dead run's uncommitted messages on top of the two committed ones.
  append(2, false);
  const jamtest::RawBase before = jamtest::readRawBase(path_);
  leave({JamBaseEntry{path_, committed_}});
  // With the area file gone, recovery cannot confirm the base belongs to an area. It reports
  // Incomplete, keeps the journal and leaves the index untouched.
  fs::rename(root() + "NORVA.AR", root() + "NORVA.AR.away");
  EXPECT_EQ(recover(), RecoveryOutcome::Incomplete);
  EXPECT_EQ(jamtest::readRawBase(path_).jdx, before.jdx);
  EXPECT_TRUE(fs::exists(journal()));
  EXPECT_THAT(takeLog(), HasSubstr(path_ + " could not be repaired: the area file cannot be read"));
  // Once the area file is back, the same journal is applied and the base returns to its two
  // committed messages.
  fs::rename(root() + "NORVA.AR.away", root() + "NORVA.AR");
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_EQ(jamtest::readRawMessages(path_).size(), 2u);
}

// A journal restored with a backup (or a directory copied) names a base
// that has been replaced since: the files are not the ones recorded.
TEST_F(JamRecoveryTest, AStaleJournalLeavesABaseReplacedSinceAlone) {
  append(3, false);
  JamBaseEntry entry{path_, committed_};
  const char* extensions[] = {".jhr", ".jdt", ".jdx"};
  // Each of the three files gets the identity it has at the time of the journal write.
  for (size_t i = 0; i < 3; ++i) entry.ids[i] = journalFileId(path_ + extensions[i]);
  leave({entry});
  // A copy renamed over the original keeps the path and the contents but gets a new file identity.
  // The recorded ids therefore no longer match.
  for (const char* ext : extensions) {  // a copy put in place of each file
    fs::copy_file(path_ + ext, path_ + ext + ".copy");
    fs::rename(path_ + ext + ".copy", path_ + ext);
  }
  const jamtest::RawBase before = jamtest::readRawBase(path_);
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  const jamtest::RawBase after = jamtest::readRawBase(path_);
  EXPECT_EQ(after.jhr, before.jhr);
  EXPECT_EQ(after.jdt, before.jdt);
  EXPECT_EQ(after.jdx, before.jdx);
  EXPECT_THAT(takeLog(),
              HasSubstr(path_ + " left as it is: it is not the file the journal recorded"));
  EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(JamRecoveryTest, ABaseRewrittenOrRemovedSinceIsLeftAlone) {
  // Packed by a maintenance program: shorter than the commit.
  fs::resize_file(path_ + ".jdt", 3);
  const jamtest::RawBase packed = jamtest::readRawBase(path_);
  leave({JamBaseEntry{path_, committed_}});
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_EQ(jamtest::readRawBase(path_).jhr, packed.jhr);
  EXPECT_THAT(takeLog(), HasSubstr(".jdt left as it is: it is shorter than its committed length"));

  // With all four files of the base removed, recovery still counts as Recovered and does not
  // create them again.
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) fs::remove(path_ + ext);
  leave({JamBaseEntry{path_, committed_}});
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_FALSE(fs::exists(path_ + ".jhr")) << "a removed base is not made up again";
}

class HudsonRecoveryTest : public RecoveryTest {
 protected:
  // The fixture writes two non-local messages straight into the raw files. It fills state_ with
  // the five file paths, their current sizes and the MSGINFO bytes, so the entry describes this
  // two-message base as committed.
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

TEST_F(HudsonRecoveryTest, TheFilesAndMsgInfoGoBackToTheCommit) {
  // These are the dead run's two messages, which have no later message after them, so every file
  // can simply go back to the commit.
  appendRun();
  appendRun();
  leave({HudsonBaseEntry{state_}});
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_EQ(hudsontest::readBase(msgbase()), snapshot_);
  const std::string log = takeLog();
  EXPECT_THAT(log, HasSubstr("MSGHDR.DAT cut back to 396 bytes"));
  EXPECT_THAT(log, HasSubstr("MSGTXT.DAT cut back to 1024 bytes"));
  EXPECT_THAT(log, HasSubstr("MSGINFO.DAT restored at offset 0 (1012 bytes)"));
}

// After the dead run, the bulletin-board program posted a message (local).
// Only the dead run's messages are taken back, marked deleted in place in
// all three index files; the posted message stays with its number, and
// MSGINFO counts the live messages: a re-toss stores the dead run's
// messages once. Entries beyond the last header (an index written ahead of
// its header) belong to no message and go.
TEST_F(HudsonRecoveryTest, ALocalMessageSinceKeepsItAndTakesBackOnlyTheDeadRunsMessages) {
  // The scenario runs once with whole messages and once with index entries written ahead of their
  // header. Each pass first resets the files to the snapshot.
  for (const bool indexAhead : {false, true}) {
    SCOPED_TRACE(indexAhead ? "an index entry beyond the last header" : "whole messages");
    // Writes a base file from its snapshot bytes, with optional extra bytes appended.
    const auto put = [&](const char* name, const std::vector<uint8_t>& bytes,
                         const std::string& more = "") {
      test::writeFile(msgbase() + name, std::string(bytes.begin(), bytes.end()) + more);
    };
    // Every pass starts from the committed two-message base, so the second pass does not build on
    // the result of the first.
    put("MSGHDR.DAT", snapshot_.hdr);
    put("MSGIDX.DAT", snapshot_.idx);
    put("MSGTOIDX.DAT", snapshot_.toidx);
    put("MSGTXT.DAT", snapshot_.txt);
    put("MSGINFO.DAT", snapshot_.info);
    appendRun();
    appendRun();
    hudsontest::RawMessage posted;  // local, written by the bulletin-board program
    posted.to = "Dora";
    hudsontest::appendRaw(msgbase(), posted);
    // Adds one extra 6-byte MSGIDX record and one extra 36-byte MSGTOIDX record after the last
    // header. They belong to no message.
    if (indexAhead) {
      const hudsontest::RawBase now = hudsontest::readBase(msgbase());
      put("MSGIDX.DAT", now.idx, std::string(6, '\x07'));
      put("MSGTOIDX.DAT", now.toidx, std::string(36, '\x07'));
    }
    const hudsontest::RawBase before = hudsontest::readBase(msgbase());
    leave({HudsonBaseEntry{state_}});
    EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
    const hudsontest::RawBase after = hudsontest::readBase(msgbase());
    // 5 headers = 2 committed + 2 from the dead run + 1 posted. The index files hold exactly one
    // record per header, so the extra records of the second pass are gone.
    ASSERT_EQ(after.headers(), 5u);
    EXPECT_EQ(after.idx.size(), 5u * 6);
    EXPECT_EQ(after.toidx.size(), 5u * 36);
    // The text file is not cut, because the posted message's text follows the dead run's text.
    EXPECT_EQ(after.txt, before.txt) << "the posted message's text stays where it is";
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(after.header(i).attribute, before.header(i).attribute) << "committed " << i;
      EXPECT_EQ(after.indexNumber(i), before.indexNumber(i));
    }
    for (size_t i = 2; i < 4; ++i) {
      SCOPED_TRACE(i);
      // The dead run's headers get bit 0x01 added and nothing else changed. Their index numbers
      // become 0xFFFFFFFF, their board stays, and the receiver index reads "* Deleted *".
      EXPECT_EQ(after.header(i).attribute, before.header(i).attribute | 0x01) << "deleted";
      EXPECT_EQ(after.indexNumber(i), 0xFFFFFFFFu);
      EXPECT_EQ(after.indexBoard(i), before.indexBoard(i));
      EXPECT_EQ(after.receiver(i), "* Deleted *");
    }
    EXPECT_EQ(after.header(4).attribute, before.header(4).attribute) << "the posted one stays";
    // The posted message keeps number 5 in its header and in MSGIDX, so nothing that refers to it
    // by number breaks.
    EXPECT_EQ(after.header(4).number, 5u);
    EXPECT_EQ(after.indexNumber(4), 5u);
    EXPECT_EQ(after.receiver(4), "Dora");
    const hudsontest::RawInfo info = after.parsedInfo();
    EXPECT_EQ(info.total, 3u) << "two committed messages and the posted one";
    EXPECT_EQ(info.active[5 - 1], 3u);
    // The highest number stays 5 even though two of the five messages are now deleted.
    EXPECT_EQ(info.highest, 5u);
    EXPECT_THAT(takeLog(), HasSubstr("Recovering from an interrupted run: 2 messages of the "
                                     "interrupted run in " +
                                     msgbase() +
                                     "MSGHDR.DAT marked deleted, 1 written there "
                                     "since kept"));
  }
}

TEST_F(RecoveryTest, CoveredWorkIsFinishedOnlyForTheFilesRecorded) {
  const std::string in = root() + "in/";
  const std::string net = root() + "net/";
  test::writeFile(in + "0000aaaa.pkt", "tossed and committed");
  test::writeFile(in + "0000bbbb.pkt", "old");
  test::writeFile(net + "7.MSG", "an older message");
  test::writeFile(net + "3.FMG", "netmail of a committed packet");
  test::writeFile(net + "4.FMG", "old");
  // Each file's identity is taken at the moment the journal is written. All four files exist at
  // that point, so the result is dereferenced directly.
  const auto id = [](const std::string& path) { return *platform::fileIdentity(path); };
  leave({InboundPacketEntry{in + "0000aaaa.pkt", id(in + "0000aaaa.pkt")},
         InboundPacketEntry{in + "0000bbbb.pkt", id(in + "0000bbbb.pkt")},
         TemporaryMessageEntry{net + "3.FMG", id(net + "3.FMG")},
         TemporaryMessageEntry{net + "4.FMG", id(net + "4.FMG")}});
  // Newer files that took two of the names since.
  fs::remove(in + "0000bbbb.pkt");
  test::writeFile(in + "0000bbbb.pkt", "a packet that arrived later");
  fs::remove(net + "4.FMG");
  test::writeFile(net + "4.FMG", "netmail of an uncommitted packet");

  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_FALSE(fs::exists(in + "0000aaaa.pkt"));
  EXPECT_EQ(test::readFile(in + "0000bbbb.pkt"), "a packet that arrived later");
  EXPECT_FALSE(fs::exists(net + "3.FMG"));
  EXPECT_EQ(test::readFile(net + "8.MSG"), "netmail of a committed packet");
  EXPECT_EQ(test::readFile(net + "4.FMG"), "netmail of an uncommitted packet");
  const std::string log = takeLog();
  EXPECT_THAT(log, HasSubstr(in + "0000aaaa.pkt deleted"));
  EXPECT_THAT(log, HasSubstr(net + "3.FMG renamed to " + net + "8.MSG"));
  EXPECT_THAT(log, Not(HasSubstr("0000bbbb")));
}

// The mark that a message was sent goes in only where the old bytes are
// still there, in the file that was recorded.
TEST_F(RecoveryTest, ACoveredChangeIsMadeWhereTheOldBytesAreStillThere) {
  const std::string net = root() + "net/";
  // The dead run meant to turn the bytes 00 01 at offset 4 into 08 01.
  const std::vector<uint8_t> unsent = {0x00, 0x01}, sent = {0x08, 0x01};
  struct Case {
    const char* name;
    std::string content;  // bytes 4 and 5 as the dead run left them
    bool replacedSince;   // another file took the name
    std::string after;
    const char* logged;  // "" for nothing
  };
  // The five cases are: old bytes still present, so the change is made; already changed, so
  // nothing is done and nothing logged; other bytes, so it is left; file replaced since, so it is
  // left; and a 4-byte file that has no bytes at offset 4, so it is left.
  const Case cases[] = {
      {"1.MSG", std::string("head\x00\x01tail", 10), false, std::string("head\x08\x01tail", 10),
       "1.MSG changed at offset 4 (2 bytes)"},
      {"2.MSG", std::string("head\x08\x01tail", 10), false, std::string("head\x08\x01tail", 10),
       ""},
      {"3.MSG", std::string("head\x04\x01tail", 10), false, std::string("head\x04\x01tail", 10),
       "3.MSG left as it is: the bytes to change were changed since"},
      {"4.MSG", std::string("head\x00\x01tail", 10), true, std::string("head\x00\x01tail", 10),
       "4.MSG left as it is: it is not the file the journal recorded"},
      {"5.MSG", "head", false, "head",
       "5.MSG left as it is: the bytes to change were changed since"},
  };
  std::vector<JournalEntry> entries;
  for (const Case& c : cases) {
    test::writeFile(net + c.name, c.content);
    entries.push_back(ChangeBlockEntry{net + c.name, 4, unsent, sent, journalFileId(net + c.name)});
  }
  // This entry has an empty identity and no file behind it. Recovery must neither create 6.MSG nor
  // fail.
  entries.push_back(ChangeBlockEntry{net + "6.MSG", 4, unsent, sent, {}});  // gone: moved, killed
  leave(entries);
  for (const Case& c : cases) {
    if (!c.replacedSince) continue;
    // Made while the old file still exists, so that it cannot get its inode.
    test::writeFile(net + "new.tmp", c.content);
    fs::rename(net + "new.tmp", net + c.name);
  }
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  const std::string log = takeLog();
  for (const Case& c : cases) {
    EXPECT_EQ(test::readFile(net + c.name), c.after) << c.name;
    // An empty logged text means the file's path must not appear in the log at all.
    if (*c.logged != '\0') {
      EXPECT_THAT(log, HasSubstr(net + c.logged));
    } else {
      EXPECT_THAT(log, Not(HasSubstr(net + c.name))) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(net + "6.MSG"));
  EXPECT_FALSE(fs::exists(journal()));
}

// A new NORVA.AR that a commit covered replaces the old one, as long as it
// is the file written aside; a version another run wrote since, one that
// is already installed or one aimed at another directory is left alone.
TEST_F(RecoveryTest, ACoveredNewVersionOfAFileIsInstalled) {
  const std::string sys = root();
  const std::string net = root() + "net/";
  // The four entries are: the temp AR file to install; a temp NOD file that a later run will
  // replace; an AR entry whose temp file no longer exists; and a temp AR file in net/, a directory
  // other than its target's.
  test::writeFile(sys + "NORVA.AR", "old areas");
  test::writeFile(sys + ".NORVA.AR.1-1", "new areas");
  test::writeFile(sys + "NORVA.NOD", "old nodes");
  test::writeFile(sys + ".NORVA.NOD.1-2", "written by the dead run");
  test::writeFile(net + ".NORVA.AR.1-3", "aimed elsewhere");
  const auto id = [](const std::string& path) { return *platform::fileIdentity(path); };
  leave({InstallFileEntry{sys + ".NORVA.AR.1-1", id(sys + ".NORVA.AR.1-1"), sys + "NORVA.AR"},
         InstallFileEntry{sys + ".NORVA.NOD.1-2", id(sys + ".NORVA.NOD.1-2"), sys + "NORVA.NOD"},
         InstallFileEntry{sys + ".NORVA.AR.1-4", {}, sys + "NORVA.AR"},  // installed already
         InstallFileEntry{net + ".NORVA.AR.1-3", id(net + ".NORVA.AR.1-3"), sys + "NORVA.AR"}});
  // A later run wrote a version of its own under the name.
  test::writeFile(sys + "new.tmp", "a later run's nodes");
  fs::rename(sys + "new.tmp", sys + ".NORVA.NOD.1-2");

  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  // Only the first entry is installed, and its temporary file is gone afterwards. The 1-4 entry,
  // whose file is missing, does not touch the newly installed NORVA.AR.
  EXPECT_EQ(test::readFile(sys + "NORVA.AR"), "new areas");
  EXPECT_FALSE(fs::exists(sys + ".NORVA.AR.1-1"));
  EXPECT_EQ(test::readFile(sys + "NORVA.NOD"), "old nodes");
  EXPECT_EQ(test::readFile(net + ".NORVA.AR.1-3"), "aimed elsewhere");
  const std::string log = takeLog();
  EXPECT_THAT(log, HasSubstr(sys + ".NORVA.AR.1-1 renamed to " + sys + "NORVA.AR"));
  EXPECT_THAT(log, HasSubstr(net + ".NORVA.AR.1-3 left as it is: it lies outside"));
}

// A tossed packet that still cannot be deleted is made read-only, which
// every toss skips; the recovery is complete and does not block the runs.
TEST_F(RecoveryTest, ATossedPacketThatCannotBeDeletedIsMadeReadOnly) {
  const std::string in = root() + "in/";
  test::writeFile(in + "0000aaaa.pkt", "tossed and committed");
  leave({InboundPacketEntry{in + "0000aaaa.pkt", *platform::fileIdentity(in + "0000aaaa.pkt")}});
  platform::faults::FaultPlan undeletable;
  undeletable.removeFailPath = "0000aaaa";
  {
    // The faults apply only within this block, so the checks after it see the file system
    // unchanged.
    platform::faults::ScopedFaults faults(undeletable);
    EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  }
  // A packet that cannot be deleted does not keep the journal. Read-only is enough, and the
  // outcome stays Recovered.
  EXPECT_FALSE(fs::exists(journal()));
  ASSERT_TRUE(fs::exists(in + "0000aaaa.pkt"));
  // The owner write permission is cleared, which is what the log calls read-only.
  EXPECT_EQ(fs::status(in + "0000aaaa.pkt").permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_THAT(takeLog(), HasSubstr(in + "0000aaaa.pkt left as it is: it was tossed but cannot be "
                                        "deleted (Permission denied): made read-only"));
}

TEST_F(RecoveryTest, ADamagedJournalIsSetAsideAndNothingIsApplied) {
  test::writeFile(root() + "Norva.BDE", std::string(200, 'b'));
  // Without the damage, this entry would cut the 200-byte file down to 10 bytes.
  leave({CutBackEntry{root() + "Norva.BDE", 10}});
  std::string bytes = test::readFile(journal());
  // Flips the lowest bit of byte 40. The log reports a body CRC mismatch, so that byte lies in the
  // part the body CRC covers.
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

TEST_F(RecoveryTest, AFailingStepKeepsTheJournalForTheNextRun) {
  const std::string bde = root() + "Norva.BDE";
  const std::string dup = root() + "NORVA.DUP";
  test::writeFile(bde, std::string(200, 'b'));
  test::writeFile(dup, "new");
  // Two independent entries, so the test can show that a failure in one does not stop the other.
  leave({CutBackEntry{bde, 10}, ReplaceFileEntry{dup, {'o', 'l', 'd'}}});
  {
    // Syncing Norva.BDE fails while the plan is active. That step fails with an I/O error and the
    // outcome is Incomplete.
    platform::faults::ScopedFaults faults(platform::faults::FaultPlan::failingSync("Norva.BDE"));
    EXPECT_EQ(recover(), RecoveryOutcome::Incomplete);
  }
  EXPECT_TRUE(fs::exists(journal()));
  // The replace entry is carried out even though the cut-back failed. The journal keeps both
  // entries, so both run again next time.
  EXPECT_EQ(test::readFile(dup), "old") << "the other steps are done all the same";
  EXPECT_THAT(takeLog(), HasSubstr(bde + " could not be repaired: Input/output error"));
  // With the faults gone, the journal is applied a second time. Replacing NORVA.DUP again gives
  // the same "old" contents, and the cut-back now succeeds.
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered) << "done again, as often as it takes";
  EXPECT_EQ(test::readFile(bde), std::string(10, 'b'));
  EXPECT_FALSE(fs::exists(journal()));
}

// A journal written by hand (or by anything but the suite) names files
// outside the suite's directories: none of them is touched, each refusal
// is logged, and the entries that are inside are still applied.
TEST_F(RecoveryTest, NothingOutsideTheSuitesDirectoriesIsTouched) {
  // A second temporary directory outside the fixture's root. Its files must keep their 100 bytes.
  test::TempDir elsewhere;
  const std::string victim = elsewhere.path() + "victim.dat";
  const std::string packet = elsewhere.path() + "0000abcd.tmp";
  const std::string bde = root() + "Norva.BDE";
  test::writeFile(victim, std::string(100, 'v'));
  test::writeFile(packet, std::string(100, 'p'));
  test::writeFile(bde, std::string(200, 'b'));
  fs::create_symlink(victim, root() + "link.dat");
  // A JAM base in the message base directory that the area file does not name.
  const std::string other = msgbase() + "other";
  for (int i = 0; i < 2; ++i) {
    auto m = test::messageRecord({.text = "text\r"});
    ASSERT_TRUE(writeJamMessage(runScope_.session().jam, other, *m, false));
  }
  closeJamBase(runScope_.session().jam);
  const jamtest::RawBase otherBefore = jamtest::readRawBase(other);
  // elsewhere.path() ends with a separator, so parent_path() yields the temporary directory itself
  // and filename() its own name. When both temporary directories lie in one parent, this climbs
  // two levels from in/ and comes back down to the victim.
  const std::string viaParent = root() + "in/../../" +
                                fs::path(elsewhere.path()).parent_path().filename().string() +
                                "/victim.dat";
  struct Refused {
    JournalEntry entry;
    std::string path;
  };
  // Every entry names its path as written, so the log check can look for it literally. This
  // includes "in/../Norva.BDE", which points at a file inside yet is refused, and the relative
  // "Norva.BDE".
  const std::vector<Refused> refused = {
      {CutBackEntry{victim, 10}, victim},
      {CutBackEntry{viaParent, 10}, viaParent},
      {CutBackEntry{root() + "in/../Norva.BDE", 10}, root() + "in/../Norva.BDE"},
      {CutBackEntry{root() + "link.dat", 10}, root() + "link.dat"},
      {CutBackEntry{"Norva.BDE", 10}, "Norva.BDE"},
      {ReplaceFileEntry{elsewhere.path() + "new.dat", {'x'}}, elsewhere.path() + "new.dat"},
      {RestoreBlockEntry{victim, 0, {'x'}}, victim},
      {OutboundPacketEntry{packet, 0, false}, packet},
      {InboundPacketEntry{victim, *platform::fileIdentity(victim)}, victim},
  };
  std::vector<JournalEntry> entries;
  for (const Refused& r : refused) entries.push_back(r.entry);
  entries.push_back(JamBaseEntry{other, JamCommittedState{}});
  entries.push_back(CutBackEntry{bde, 10});  // inside: applied
  leave(entries);
  (void)takeLog();

  EXPECT_EQ(recover(), RecoveryOutcome::Recovered) << "a refusal is no failed step";
  EXPECT_EQ(test::readFile(victim), std::string(100, 'v'));
  EXPECT_EQ(test::readFile(packet), std::string(100, 'p'));
  EXPECT_FALSE(fs::exists(elsewhere.path() + "new.dat"));
  const jamtest::RawBase otherAfter = jamtest::readRawBase(other);
  EXPECT_EQ(otherAfter.jhr, otherBefore.jhr);
  EXPECT_EQ(otherAfter.jdx, otherBefore.jdx);
  EXPECT_EQ(test::readFile(bde), std::string(10, 'b'));
  EXPECT_FALSE(fs::exists(journal()));
  const std::string log = takeLog();
  for (const Refused& r : refused) {
    EXPECT_THAT(log, HasSubstr("Recovering from an interrupted run: " + r.path +
                               " left as it is: it lies outside the suite's directories"));
  }
  EXPECT_THAT(log, HasSubstr(other + " left as it is: it is not a JAM base of the area file"));
  EXPECT_THAT(log, HasSubstr("Recovered from an interrupted run"));
}

// The outbound directory's tree: its point directories, and the zone
// directories "<name>.xxx" beside it; nothing else beside it.
TEST_F(RecoveryTest, TheOutboundZoneAndPointDirectoriesAreInside) {
  test::TempDir mail;
  // The outbound path is moved into its own temporary directory, so that siblings such as out.002
  // and outbox can be created next to it.
  setFieldText(run().config.outPath, mail.path() + "out/");
  struct Case {
    std::string path;
    bool inside;
  };
  // The cases show that point directories inside out/ count as inside, as do siblings whose suffix
  // is like 002 or 01F, matched regardless of case. A suffix like 0g2, a similar name without a
  // dot, and a file beside out/ count as outside.
  const std::vector<Case> cases = {
      {mail.path() + "out/0000abcd.tmp", true},
      {mail.path() + "out/00010002.pnt/0000abcd.tmp", true},
      {mail.path() + "out.002/0000abcd.tmp", true},
      {mail.path() + "OUT.01F/00010002.pnt/0000abcd.tmp", true},
      {mail.path() + "out.0g2/0000abcd.tmp", false},
      {mail.path() + "outbox/0000abcd.tmp", false},
      {mail.path() + "0000abcd.tmp", false},
  };
  std::vector<JournalEntry> entries;
  for (const Case& c : cases) {
    fs::create_directories(fs::path(c.path).parent_path());
    test::writeFile(c.path, std::string(50, 'x'));
    // Each file is 50 bytes and its entry cuts it to 20, so the file size alone shows whether the
    // entry was applied.
    entries.push_back(CutBackEntry{c.path, 20});
  }
  leave(entries);
  (void)takeLog();
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  const std::string log = takeLog();
  for (const Case& c : cases) {
    EXPECT_EQ(fs::file_size(c.path), c.inside ? 20u : 50u) << c.path;
    // The "lies outside" text must appear for exactly the cases marked outside.
    EXPECT_EQ(log.find(c.path + " left as it is: it lies outside") == std::string::npos, c.inside)
        << c.path;
  }
}

// A journal restored from a backup names files by their paths; a file that
// has taken the path since (another device or inode) is not the one the
// journal describes.
TEST_F(RecoveryTest, AFileReplacedSinceTheJournalIsLeftAlone) {
  const std::string bde = root() + "Norva.BDE";
  const std::string packet = root() + "out/0000abcd.tmp";
  test::writeFile(bde, std::string(200, 'b'));
  test::writeFile(packet, std::string(200, 'p'));
  // Both entries carry the identity the file has now. The copy and rename below give each path a
  // new one.
  leave({CutBackEntry{bde, 10, journalFileId(bde)},
         OutboundPacketEntry{packet, 20, false, journalFileId(packet)}});
  for (const std::string& path : {bde, packet}) {
    fs::copy_file(path, path + ".copy");
    fs::rename(path + ".copy", path);
  }
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_EQ(fs::file_size(bde), 200u);
  EXPECT_EQ(fs::file_size(packet), 200u);
  // The packet entry is refused as a whole, so it is neither cut nor renamed to .qqq.
  EXPECT_FALSE(fs::exists(root() + "out/0000abcd.qqq"));
  const std::string log = takeLog();
  EXPECT_THAT(log, HasSubstr(bde + " left as it is: it is not the file the journal recorded"));
  EXPECT_THAT(log, HasSubstr(packet + " left as it is: it is not the file the journal recorded"));
}

// CRC-32 as the journal has it, for a journal built byte by byte.
uint32_t journalCrc(const std::string& bytes, size_t from, size_t size) {
  // The loop is bitwise over the bytes from from to from + size - 1, least significant bit first.
  // The register starts at all ones and is inverted at the end.
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = from; i < from + size; ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

// A journal of the previous release (version 1) of cut-back entries.
std::string version1Journal(const std::vector<std::pair<std::string, uint64_t>>& cuts) {
  std::string body;
  // Appends the low bytes of v to body, least significant first. For example, le(30, 4) appends 1E
  // 00 00 00.
  const auto le = [&body](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) body += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  for (const auto& [path, length] : cuts) {
    // Each record has a two-byte 1, a two-byte 0, a four-byte size, a two-byte path length, the
    // path itself and an eight-byte length.
    le(1, 2);
    le(0, 2);
    // The size counts the path length field, the path and the length field. A 30-character path
    // gives 2 + 30 + 8 = 40.
    le(2 + path.size() + 8, 4);
    le(path.size(), 2);
    body += path;
    le(length, 8);
  }
  std::string out = "NORVAJNL";
  out += std::string("\x01\x00\x20\x00", 4);
  // The 20 header bytes hold the entry count at 0, the body size at 4 and the body CRC at 8. The
  // rest stays zero until the header CRC is stored.
  std::string header(20, '\0');
  storeLe32(reinterpret_cast<uint8_t*>(header.data()), static_cast<uint32_t>(cuts.size()));
  storeLe32(reinterpret_cast<uint8_t*>(header.data()) + 4, static_cast<uint32_t>(body.size()));
  storeLe32(reinterpret_cast<uint8_t*>(header.data()) + 8, journalCrc(body, 0, body.size()));
  out += header;
  // The header CRC covers the first 28 bytes (8 of name, 4 fixed bytes, 16 of header). It is
  // stored in the last 4 bytes of the 32-byte prefix, which it does not cover itself.
  storeLe32(reinterpret_cast<uint8_t*>(out.data()) + 28, journalCrc(out, 0, 28));
  return out + body;
}

// A journal of the previous release carries no file ids: it is applied,
// within the suite's directories only.
TEST_F(RecoveryTest, AVersion1JournalIsAppliedWithinTheSuitesDirectories) {
  test::TempDir elsewhere;
  const std::string victim = elsewhere.path() + "victim.dat";
  const std::string bde = root() + "Norva.BDE";
  test::writeFile(victim, std::string(100, 'v'));
  test::writeFile(bde, std::string(200, 'b'));
  // A version 1 journal has no file identities. Only the path check stands between its entries and
  // a file, so the inside cut is applied and the outside one is refused.
  test::writeFile(journal(), version1Journal({{bde, 10}, {victim, 10}}));
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_EQ(test::readFile(bde), std::string(10, 'b'));
  EXPECT_EQ(test::readFile(victim), std::string(100, 'v'));
  EXPECT_THAT(takeLog(), HasSubstr(victim + " left as it is: it lies outside the suite's"));
  EXPECT_FALSE(fs::exists(journal()));
}

// A merge of the Hudson ".FMG" twins, killed at a chosen point by a child
// process, and the recovery of what it left.
class MergeRecoveryTest : public RecoveryTest {
 protected:
  MergeRecoveryTest() {
    hudsontest::RawMessage a;
    a.text = std::string(300, 'a');
    hudsontest::appendRaw(msgbase(), a);
    hudsontest::RawMessage b;
    b.board = 7;
    hudsontest::appendRaw(msgbase(), b);
    sharing(true);
    openHudsonBase(runScope_.session().hudson, false);
    for (int i = 0; i < 3; ++i) {
      auto m = test::messageRecord(
          {.text = "new " + std::to_string(i) + "\r", .date = hudsontest::kMessageDate});
      EXPECT_EQ(writeHudsonMessage(runScope_.session().hudson, *m, hudsontest::kEchoBoard, false),
                0);
    }
    EXPECT_EQ(flushHudsonBuffers(runScope_.session().hudson), 0);
    EXPECT_EQ(commitHudsonBase(runScope_.session().hudson, false), 0);
    closeHudsonBase(runScope_.session().hudson, false);
    before_ = hudsontest::readBase(msgbase());
    twins_ = hudsontest::readBase(msgbase(), "FMG");
  }

  enum class DieAt { BeforeDone, AfterDone };

  // A merge in a child process that dies at the point given.
  void mergeAndDie(DieAt at) {
    // The recorder is wrapped so the merge journal is written as in a real run, but the process
    // dies at a chosen point. _exit skips destructors and exit handlers, so nothing is tidied up.
    class Dying : public HudsonMergeJournal {
     public:
      Dying(DurableCommit& commit, DieAt at) : inner_(commit), at_(at) {}
      bool mergeStarting(const HudsonCommitState& real) override {
        return inner_.mergeStarting(real);
      }
      bool mergeDone() override {
        // Dies before the merge is recorded as done. The journal then describes a merge in
        // progress over real files already written.
        if (at_ == DieAt::BeforeDone) _exit(9);
        const bool ok = inner_.mergeDone();
        // The merge is recorded as done first, then the process dies. Exit code 8 marks a failed
        // record, which the parent rejects.
        _exit(ok ? 9 : 8);
      }
      // Never reached: both paths of mergeDone end the process first.
      void mergeFinished() override {}

     private:
      JournalMergeRecorder inner_;
      DieAt at_;
    };
    // Flushing before fork() keeps buffered output from being written twice, once by each process.
    fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      test::StdoutCapture console;
      DurableCommit commit(journal());
      Dying journal(commit, at);
      (void)mergeHudsonUpdates(runScope_.session().hudson, &journal);
      // Reached only if the merge never called mergeDone. The parent then fails on the exit code,
      // because it accepts only 9.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
    // Both dying points come after the real files were written, so recovery always starts from a
    // merged-looking base.
    ASSERT_EQ(hudsontest::readBase(msgbase()).headers(), 5u) << "the real files were written";
  }

  hudsontest::RawBase before_, twins_;
};

TEST_F(MergeRecoveryTest, AMergeCutShortIsUndoneAndDoneOnceMore) {
  mergeAndDie(DieAt::BeforeDone);
  // The merge was not recorded as done, so recovery restores the real files to before_ and leaves
  // the twins to be merged again.
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_EQ(hudsontest::readBase(msgbase()), before_) << "back to where the merge began";
  EXPECT_EQ(hudsontest::readBase(msgbase(), "FMG"), twins_) << "the twins wait for the merge";
  EXPECT_THAT(takeLog(), HasSubstr(kRecoveryMergeUndoneText));

  {
    test::StdoutCapture console;
    EXPECT_EQ(mergeHudsonUpdates(runScope_.session().hudson), 0);
  }
  const hudsontest::RawBase merged = hudsontest::readBase(msgbase());
  // The new merge adds the three twins once: 2 + 3 = 5 headers, not 8. The last message holds the
  // text of the third twin.
  ASSERT_EQ(merged.headers(), 5u) << "merged once, not twice";
  EXPECT_EQ(merged.parsedInfo().highest, 5u);
  EXPECT_EQ(merged.text(4), "new 2\r");
}

TEST_F(MergeRecoveryTest, ACompleteMergeLosesItsTwinsAndIsNotDoneAgain) {
  // The base is read after the child died but before recovery, to show that recovery does not
  // change the merged files.
  mergeAndDie(DieAt::AfterDone);
  const hudsontest::RawBase merged = hudsontest::readBase(msgbase());
  EXPECT_EQ(recover(), RecoveryOutcome::Recovered);
  EXPECT_EQ(hudsontest::readBase(msgbase()), merged);
  // With the merge recorded as done, recovery deletes all five .FMG files. A later merge then has
  // nothing to add, and the base stays equal to merged.
  EXPECT_TRUE(hudsontest::readBase(msgbase(), "FMG").hdr.empty());
  for (const char* name :
       {"MSGHDR.FMG", "MSGINFO.FMG", "MSGTXT.FMG", "MSGIDX.FMG", "MSGTOIDX.FMG"}) {
    EXPECT_FALSE(fs::exists(msgbase() + name)) << name;
  }
  EXPECT_THAT(takeLog(), HasSubstr(msgbase() + "MSGHDR.FMG deleted"));
  test::StdoutCapture console;
  EXPECT_EQ(mergeHudsonUpdates(runScope_.session().hudson), 0);
  EXPECT_EQ(hudsontest::readBase(msgbase()), merged);
}

TEST_F(MergeRecoveryTest, TwinsOfALaterRunAreNotTaken) {
  mergeAndDie(DieAt::AfterDone);
  // Say the twins were merged and deleted, and a later toss wrote new ones
  // before the journal could be cleared.
  fs::remove(msgbase() + "MSGHDR.FMG");
  // A new MSGHDR.FMG with the size of two 198-byte headers has a new identity. Recovery does not
  // take it for the dead merge's twin and leaves it in place.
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
    // Writes 0x7FFFFFFE into byte 4 of MSGINFO, which the comment above ties to message numbers
    // that would pass 2^31.
    storeLe32(info.data() + 4, 0x7FFFFFFE);
    test::writeFile(msgbase() + "MSGINFO.DAT", std::string(info.begin(), info.end()));
    const hudsontest::RawBase stopped = hudsontest::readBase(msgbase());
    DurableCommit commit(journal());
    test::StdoutCapture console;
    // The journaled merge returns 1 and stops. It removes its journal and leaves the base exactly
    // as it was.
    EXPECT_EQ(mergeHudsonUpdatesJournaled(runScope_.session().hudson, commit), 1);
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(hudsontest::readBase(msgbase()), stopped);
    // The original MSGINFO is put back, so that the second merge below can run to its end.
    test::writeFile(msgbase() + "MSGINFO.DAT",
                    std::string(before_.info.begin(), before_.info.end()));
  }
  DurableCommit commit(journal());
  test::StdoutCapture console;
  // A merge that completes also leaves no journal. It brings the base to 5 headers and removes the
  // twins.
  EXPECT_EQ(mergeHudsonUpdatesJournaled(runScope_.session().hudson, commit), 0);
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(hudsontest::readBase(msgbase()).headers(), 5u);
  EXPECT_FALSE(fs::exists(msgbase() + "MSGHDR.FMG"));
}

}  // namespace
}  // namespace norva
