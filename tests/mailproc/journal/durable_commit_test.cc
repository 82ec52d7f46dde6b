// Group commit: bases enlisted in the journal before the first write, the
// committed states written at each commit after the dirty files were synced
// (one by one, or one syncfs for many), covered work kept until the next
// commit, a failing sync or journal write that leaves the previous journal
// valid, and a child process killed after a commit whose files the
// recovery brings back to exactly the committed state.
#include "mailproc/journal/durable_commit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "common/run.h"
#include "mailproc/journal/recovery.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "platform/faults.h"
#include "tests/support/hudson_raw.h"
#include "tests/support/jam_raw.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
namespace faults = platform::faults;

// Fixture: each test gets its own temporary directory as the run's system directory. The in, out,
// net, msgbase and snap subdirectories are created, the configuration paths point inside it, and
// an area file lists only the echo base. root() is used as a plain prefix, so every path built
// here relies on dir_.path() ending in a separator.
class DurableCommitTest : public ::testing::Test {
 protected:
  DurableCommitTest() {
    norva::Run& r = run();
    r.systemDir = root();
    setFieldText(r.config.bbsPath, msgbase());
    setFieldText(r.config.inPath, root() + "in/");
    setFieldText(r.config.outPath, root() + "out/");
    setFieldText(r.config.netPath, root() + "net/");
    r.config.maxExports = 64;
    for (const char* sub : {"msgbase", "in", "out", "net", "snap"}) {
      fs::create_directories(root() + sub);
    }
    // The JAM base of the tests is an area of the area file: recovery
    // touches no other.
    test::writeAreaFile(root(), 64, {test::makeArea("ECHO", {}, 0, msgbase() + "echo")});
  }
  // Clearing the fault plans here means no injected failure outlives the test that armed it.
  // Closing the session's JAM handles releases whatever base a test left open.
  ~DurableCommitTest() override {
    faults::clear();
    closeJamBase(runScope_.session().jam);
  }

  std::string root() const { return dir_.path(); }
  std::string msgbase() const { return root() + "msgbase/"; }
  std::string journal() const { return root() + "NORVA.JNL"; }
  // A journal that is not Valid records a non-fatal failure with the reader's error text. The
  // journal is still returned, so the test goes on to report its own checks.
  Journal onDisk() const {
    JournalFile read = readJournal(journal());
    EXPECT_EQ(read.result, JournalRead::Valid) << read.error.text();
    return std::move(read.journal);
  }
  // The kinds come back in file order, so a comparison against a vector checks both which entries
  // the journal holds and their order.
  static std::vector<JournalEntryKind> kinds(const Journal& j) {
    std::vector<JournalEntryKind> out;
    for (const JournalEntry& e : j.entries) out.push_back(entryKind(e));
    return out;
  }
  // Opens the base through a fresh JamBase that shares the session's JAM context, then captures
  // its committed state. If opening or capturing fails, the failure is recorded and a
  // default-built state is returned.
  JamCommittedState jamState(const std::string& path) {
    JamBase base(runScope_.session().jam);
    JamCommittedState state;
    EXPECT_TRUE(base.open(path));
    EXPECT_TRUE(base.captureState(state));
    return state;
  }
  // Writes count messages, with texts "message 0\r", "message 1\r" and so on. It then closes the
  // session's JAM base, so the next jamState or raw read opens the base afresh.
  void appendJam(const std::string& path, int count) {
    for (int i = 0; i < count; ++i) {
      auto m = test::messageRecord({.text = "message " + std::to_string(i) + "\r"});
      EXPECT_TRUE(writeJamMessage(runScope_.session().jam, path, *m, false));
    }
    closeJamBase(runScope_.session().jam);
  }

  WorkCommit& workCommit() { return runScope_.session().commit; }

  test::RunScope runScope_;
  test::TempDir dir_;
};

// The state recorded for a base is the one it had at its first enlisting. Enlisting the same path
// again after writes changes neither the file nor that state.
TEST_F(DurableCommitTest, ABaseIsEnlistedBeforeItsFirstWriteOnce) {
  DurableCommit commit(journal());
  EXPECT_FALSE(fs::exists(journal())) << "nothing is written before there is something to say";
  const std::string echo = msgbase() + "echo";
  const JamCommittedState before = jamState(echo);
  ASSERT_TRUE(commit.enlistJamBase(echo, before));
  const Journal first = onDisk();
  ASSERT_EQ(kinds(first), std::vector<JournalEntryKind>{JournalEntryKind::JamBase});
  EXPECT_EQ(std::get<JamBaseEntry>(first.entries[0]).state, before);

  // Two appends move the base past the recorded state. The second enlisting offers the newer
  // state, which must be ignored.
  appendJam(echo, 2);
  ASSERT_TRUE(commit.enlistJamBase(echo, jamState(echo)));
  // Every whole write of the journal changes its sequence, so an unchanged sequence shows the file
  // was not rewritten.
  EXPECT_EQ(onDisk().sequence, first.sequence) << "enlisted already: no second write";
  EXPECT_EQ(std::get<JamBaseEntry>(onDisk().entries[0]).state, before);
}

// Bases first used after the journal was written are added as one
// addendum at the end of the file (one write and one sync, however many
// bases the journal holds); the next commit writes the journal whole again.
// After an append that failed the journal is written whole.
TEST_F(DurableCommitTest, BasesEnlistedLaterAreAppendedTogether) {
  // enlistFile creates the journal with a single CutBack entry. The three bases then follow it as
  // entries 1 to 3.
  DurableCommit commit(journal());
  ASSERT_TRUE(commit.enlistFile(root() + "Norva.BDE", 0));
  const uintmax_t firstSize = fs::file_size(journal());
  const uint32_t sequence = onDisk().sequence;
  std::vector<std::pair<std::string, JamCommittedState>> bases;
  for (const char* name : {"one", "two", "three"}) {
    const std::string base = msgbase() + name;
    bases.emplace_back(base, jamState(base));
  }
  // All three bases go in one call, so they become one addendum rather than three.
  ASSERT_TRUE(commit.enlistJamBases(bases));
  const Journal read = onDisk();
  EXPECT_EQ(read.sequence, sequence) << "appended, not written anew";
  EXPECT_GT(fs::file_size(journal()), firstSize);
  // Four entries: the CutBack entry first, then the bases in the order they were passed.
  ASSERT_EQ(read.entries.size(), 4u);
  for (size_t i = 0; i < bases.size(); ++i) {
    const auto& jam = std::get<JamBaseEntry>(read.entries[i + 1]);
    EXPECT_EQ(jam.basePath, bases[i].first);
    EXPECT_EQ(jam.state, bases[i].second);
  }
  // Enlisted already: nothing is appended.
  const uintmax_t size = fs::file_size(journal());
  ASSERT_TRUE(commit.enlistJamBases(bases));
  EXPECT_EQ(fs::file_size(journal()), size);

  // An append that fails: the next enlisting writes the journal whole.
  {
    // The write fault is armed only inside this block, so the enlisting of "four" fails while the
    // later ones do not.
    faults::ScopedFaults failing(faults::FaultPlan::failingWrite("NORVA.JNL", 10));
    EXPECT_FALSE(commit.enlistJamBase(msgbase() + "four", jamState(msgbase() + "four")));
  }
  // The journal still reads as valid with its four entries, so a reader drops the partial
  // addendum.
  EXPECT_EQ(onDisk().entries.size(), 4u) << "the cut addendum is left out";
  ASSERT_TRUE(commit.enlistJamBase(msgbase() + "five", jamState(msgbase() + "five")));
  // After the failed append, enlisting "five" rewrites the file and raises the sequence by exactly
  // one. Five entries means the old four plus "five"; the refused "four" is absent.
  EXPECT_EQ(onDisk().sequence, sequence + 1) << "written whole";
  EXPECT_EQ(onDisk().entries.size(), 5u);

  // A commit rewrites the journal from what is enlisted. The count stays five.
  ASSERT_TRUE(commit.commit());
  EXPECT_EQ(onDisk().entries.size(), 5u);
}

TEST_F(DurableCommitTest, ACommitRecordsTheNewStatesAndSyncsTheirFiles) {
  DurableCommit commit(journal());
  const std::string echo = msgbase() + "echo";
  ASSERT_TRUE(commit.enlistJamBase(echo, jamState(echo)));
  appendJam(echo, 3);
  const JamCommittedState after = jamState(echo);
  const std::string packet = root() + "out/0000abcd.tmp";
  // 58 + 100 = 158 bytes, the same length later recorded as the packet's committed length.
  test::writeFile(packet, std::string(58 + 100, 'p'));
  test::writeFile(root() + "net/1.FMG", "netmail");
  commit.setJamBase(echo, after);
  commit.setOutboundPacket(packet, 158, false);
  commit.markDirty(root() + "net/1.FMG");
  ASSERT_TRUE(commit.commit());
  // The three files of the echo base plus the packet plus the netmail make five synced files.
  EXPECT_EQ(commit.lastSync().files, 5u) << ".jhr .jdt .jdx, the packet, the netmail";
  // Five dirty files are below kSyncFileSystemFrom, so no whole file system is synced.
  EXPECT_EQ(commit.lastSync().fileSystems, 0u);
  // The dirty files lie in three directories: msgbase/ for the JAM files, out/ for the packet and
  // net/ for the netmail.
  EXPECT_EQ(commit.lastSync().directories, 3u);

  Journal j = onDisk();
  // The netmail is synced but gets no entry of its own. Only the JAM base and the packet are
  // recorded.
  ASSERT_EQ(kinds(j), (std::vector<JournalEntryKind>{JournalEntryKind::JamBase,
                                                     JournalEntryKind::OutboundPacket}));
  // The JAM entry now holds the state after the three appends, not the one enlisted.
  EXPECT_EQ(std::get<JamBaseEntry>(j.entries[0]).state, after);
  EXPECT_EQ(std::get<OutboundPacketEntry>(j.entries[1]).committedLength, 158u);

  // Handed to the bundler: the next commit forgets the packet.
  commit.dropOutboundPacket(packet);
  ASSERT_TRUE(commit.commit());
  EXPECT_EQ(kinds(onDisk()), std::vector<JournalEntryKind>{JournalEntryKind::JamBase});
  // With no new writes, the second commit syncs no files.
  EXPECT_EQ(commit.lastSync().files, 0u) << "nothing was written since";

  ASSERT_TRUE(commit.end());
  EXPECT_FALSE(fs::exists(journal())) << "a normal end deletes the journal";
}

// setOutboundPackets replaces the whole recorded list. A packet missing from the new list loses
// its entry, a kept one carries its new values, and a new one is added.
TEST_F(DurableCommitTest, ThePacketWritersListReplacesTheRecordedPackets) {
  DurableCommit commit(journal());
  const std::string a = root() + "out/0000000a.tmp";
  const std::string b = root() + "out/0000000b.tmp";
  const std::string c = root() + "out/0000000c.tmp";
  for (const std::string& path : {a, b, c}) test::writeFile(path, std::string(300, 'p'));
  // Each state is path, committed length and terminated, as read back through the OutboundPacket
  // entry.
  const std::vector<PacketCommitState> first = {{a, 200, false}, {b, 300, true}};
  commit.setOutboundPackets(first);
  ASSERT_TRUE(commit.commit());
  EXPECT_EQ(onDisk().entries.size(), 2u);
  // a became ".qqq" at the commit point, c is new.
  const std::vector<PacketCommitState> second = {{b, 300, true}, {c, 100, false}};
  commit.setOutboundPackets(second);
  ASSERT_TRUE(commit.commit());
  const Journal j = onDisk();
  ASSERT_EQ(j.entries.size(), 2u);
  EXPECT_EQ(entryPath(j.entries[0]), b);
  EXPECT_TRUE(std::get<OutboundPacketEntry>(j.entries[0]).terminated);
  EXPECT_EQ(entryPath(j.entries[1]), c);
  EXPECT_EQ(std::get<OutboundPacketEntry>(j.entries[1]).committedLength, 100u);
}

// Exactly kSyncFileSystemFrom dirty files is enough to use one file-system sync instead of
// per-file syncs, so the threshold is inclusive.
TEST_F(DurableCommitTest, ManyDirtyFilesAreSyncedWithOneSyncOfTheFileSystem) {
  DurableCommit commit(journal());
  for (size_t i = 0; i < DurableCommit::kSyncFileSystemFrom; ++i) {
    const std::string path = root() + "out/" + std::to_string(i) + ".tmp";
    test::writeFile(path, "data");
    commit.markDirty(path);
  }
  ASSERT_TRUE(commit.commit());
  EXPECT_EQ(commit.lastSync().fileSystems, 1u);
  EXPECT_EQ(commit.lastSync().files, 0u);
  // A failing sync of the file system fails the commit like any other.
  for (size_t i = 0; i < DurableCommit::kSyncFileSystemFrom; ++i) {
    commit.markDirty(root() + "out/" + std::to_string(i) + ".tmp");
  }
  faults::ScopedFaults failing(faults::FaultPlan::failingSync("out/"));
  EXPECT_FALSE(commit.commit());
}

TEST_F(DurableCommitTest, CoveredWorkStaysInTheJournalUntilTheNextCommit) {
  DurableCommit commit(journal());
  const std::string net = root() + "net/";
  // Only the names covered below, 3.FMG and 12.fmg, are numeric names with an .FMG extension in
  // either case. MSGHDR.FMG, 5.MSG and 7a.FMG stay out of the journal.
  for (const char* name : {"3.FMG", "12.fmg", "MSGHDR.FMG", "5.MSG", "7a.FMG"}) {
    test::writeFile(net + name, name);
  }
  test::writeFile(root() + "in/0000aaaa.pkt", "packet");
  commit.coverInboundPacket(root() + "in/0000aaaa.pkt");
  // Covering a path that does not exist adds no entry. Only one InboundPacket entry is found
  // below.
  commit.coverInboundPacket(root() + "in/missing.pkt");
  commit.coverTemporaryMessages(net);
  ASSERT_TRUE(commit.commit());
  // The two files synced are the two covered temporary messages.
  EXPECT_EQ(commit.lastSync().files, 2u) << "the temporary messages are synced first";
  Journal j = onDisk();
  ASSERT_EQ(kinds(j), (std::vector<JournalEntryKind>{JournalEntryKind::InboundPacket,
                                                     JournalEntryKind::TemporaryMessage,
                                                     JournalEntryKind::TemporaryMessage}));
  EXPECT_EQ(entryPath(j.entries[0]), root() + "in/0000aaaa.pkt");
  std::vector<std::string> names = {entryPath(j.entries[1]), entryPath(j.entries[2])};
  // The order of the two temporary entries is not fixed, so the paths are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{net + "12.fmg", net + "3.FMG"}));

  // The caller finishes the work; a later enlisting still carries it.
  fs::remove(root() + "in/0000aaaa.pkt");
  // Four entries: the inbound packet and the two messages are still carried, even though the
  // packet file is gone, plus the new CutBack entry.
  ASSERT_TRUE(commit.enlistFile(root() + "Norva.BDE", 0));
  EXPECT_EQ(onDisk().entries.size(), 4u);
  ASSERT_TRUE(commit.commit());
  // The commit after the work is finished drops the covered entries; only the enlisted file
  // remains.
  EXPECT_EQ(kinds(onDisk()), std::vector<JournalEntryKind>{JournalEntryKind::CutBack});
  // Two directories: in/, where the packet was removed, and net/, where the temporary messages
  // lie.
  EXPECT_EQ(commit.lastSync().directories, 2u) << "the directories of the finished work";

  // The end of the run makes the last covered work durable before the
  // journal goes.
  test::writeFile(root() + "in/0000bbbb.pkt", "packet");
  commit.coverInboundPacket(root() + "in/0000bbbb.pkt");
  ASSERT_TRUE(commit.commit());
  fs::remove(root() + "in/0000bbbb.pkt");
  {
    // With the sync of in failing, end() reports failure and the journal stays. The plain retry
    // after the block succeeds and deletes it.
    faults::ScopedFaults failing(faults::FaultPlan::failingSync(root() + "in"));
    EXPECT_FALSE(commit.end());
  }
  EXPECT_TRUE(fs::exists(journal()));
  EXPECT_TRUE(commit.end());
  EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(DurableCommitTest, AFailedSyncOrJournalWriteKeepsThePreviousJournal) {
  DurableCommit commit(journal());
  const std::string bde = root() + "Norva.BDE";
  test::writeFile(bde, std::string(61, 'b'));
  // The committed length 61 becomes a CutBack entry. The bytes written by this first commit are
  // the baseline each failing case must leave untouched.
  commit.setFileLength(bde, 61);
  ASSERT_TRUE(commit.commit());
  const std::string previous = test::readFile(journal());

  struct Case {
    const char* name;
    faults::FaultPlan plan;
  };
  const Case cases[] = {
      {"the journal cannot be synced", faults::FaultPlan::failingSync("NORVA.JNL")},
      {"the disk is full", faults::FaultPlan::diskFull("NORVA.JNL", 0)},
      {"the disk fills up midway", faults::FaultPlan::diskFull("NORVA.JNL", 40)},
      {"the journal cannot be written", faults::FaultPlan::failingWrite("NORVA.JNL", 10)},
      {"a dirty file cannot be synced", faults::FaultPlan::failingSync("Norva.BDE")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case grows the file to 122 bytes and records that length, so the commit has a new
    // journal to write and a dirty file to sync.
    test::writeFile(bde, std::string(122, 'b'));
    commit.setFileLength(bde, 122);
    {
      faults::ScopedFaults scoped(c.plan);
      EXPECT_FALSE(commit.commit());
    }
    EXPECT_EQ(test::readFile(journal()), previous) << "the previous journal stays valid";
    std::vector<std::string> leftovers;
    // Any file in the system directory whose name starts with .NORVA.JNL counts as a temporary
    // left behind by a failed commit.
    for (const auto& e : fs::directory_iterator(root())) {
      if (e.path().filename().string().starts_with(".NORVA.JNL")) leftovers.push_back(e.path());
    }
    EXPECT_TRUE(leftovers.empty()) << "no temporary file stays behind";
  }
  // The length 122 set in the last case is still pending, and with no fault it reaches the
  // journal.
  ASSERT_TRUE(commit.commit()) << "the next try goes through";
  EXPECT_EQ(std::get<CutBackEntry>(onDisk().entries[0]).length, 122u);
}

TEST_F(DurableCommitTest, AnEnlistingThatCannotBeWrittenRefusesTheWrite) {
  DurableCommit commit(journal());
  // Syncs of the journal fail, so the first enlisting cannot make its entry durable.
  faults::ScopedFaults scoped(faults::FaultPlan::failingSync("NORVA.JNL"));
  EXPECT_FALSE(commit.enlistJamBase(msgbase() + "echo", JamCommittedState{}));
  faults::clear();
  // Once faults are cleared, the next enlisting writes a journal holding only its own CutBack
  // entry.
  ASSERT_TRUE(commit.enlistFile(root() + "Norva.BDE", 0));
  EXPECT_EQ(kinds(onDisk()), std::vector<JournalEntryKind>{JournalEntryKind::CutBack})
      << "the refused base is not in the journal";
}

// The toss's roll-back of a failed packet: only the messages the packet
// appended go. The toss gathers a packet's appends under the base's lock,
// so what it never wrote simply goes. A base closed to make room for
// another (here one base is kept open at a time) writes what it gathered
// and lets its lock go; when another program (a reader posting through a
// news gateway, a BBS) appended then, its message stays and ours are marked
// deleted; when nobody did, the base is cut back as it was.
TEST_F(DurableCommitTest, APacketRolledBackTakesBackOnlyItsOwnMessages) {
  const std::string echo = msgbase() + "echo";
  const std::string elsewhere = msgbase() + "elsewhere";
  for (const bool foreign : {true, false}) {
    SCOPED_TRACE(foreign ? "another program wrote meanwhile" : "nobody else wrote");
    for (const std::string& base : {echo, elsewhere}) {
      // Deleting all four files of both bases makes each pass start from empty bases.
      for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) fs::remove(base + ext);
    }
    // The two committed messages are numbers 1 and 2, so the packet's first message is number 3.
    appendJam(echo, 2);  // committed before
    const jamtest::RawBase committed = jamtest::readRawBase(echo);
    ASSERT_TRUE(workCommit().begin());
    // Only one base may be open at a time. Tossing into elsewhere therefore closes echo, which
    // writes its gathered message 3 and releases the lock.
    runScope_.session().jam.writersOpen = 1;
    const auto toss = [&](const std::string& base, const char* text) {
      auto m = test::messageRecord({.text = text});
      ASSERT_TRUE(workCommit().beforeJamWrite(base));
      ASSERT_TRUE(writeJamMessage(runScope_.session().jam, base, *m, false));
      workCommit().afterJamWrite(base);
    };
    toss(echo, "first of the packet\r");
    toss(elsewhere, "in another area\r");  // echo is written and let go
    if (foreign) {
      // Another process: its own handles on the base, the lock byte taken.
      JamBase other(runScope_.session().jam);
      ASSERT_TRUE(other.open(echo));
      ASSERT_TRUE(jamLock(other));
      auto posted = test::messageRecord({.text = "posted by a reader\r"});
      // The foreign message takes number 4, between the packet's 3 and its 5.
      EXPECT_EQ(other.append(*posted, true), 4u);
      ASSERT_TRUE(jamUnlock(other));
    }
    // In the foreign case this message would be number 5. It stays gathered and never reaches the
    // files.
    toss(echo, "second of the packet\r");  // gathered, never written
    // The journal and raw files are captured before the roll-back, so the packet's stamp and
    // header offset can be checked afterwards.
    const Journal enlisted = onDisk();
    const jamtest::RawBase written = jamtest::readRawBase(echo);
    workCommit().rollBackPacket();

    const std::vector<jamtest::RawMessage> listed = jamtest::readRawMessages(echo);
    const jamtest::RawBase after = jamtest::readRawBase(echo);
    if (foreign) {
      ASSERT_EQ(listed.size(), 3u);
      EXPECT_EQ(listed[2].text, "posted by a reader\r");
      EXPECT_EQ(listed[2].number, 4u);
      // Number 3, the packet's, is marked deleted; number 5 never reached
      // the base.
      EXPECT_EQ(jamtest::le32(after.jdx, 16), 0xFFFFFFFFu);
      EXPECT_EQ(jamtest::le32(after.jdx, 20), 0xFFFFFFFFu);
      EXPECT_EQ(after.jdx.size(), 32u);
      // Three active messages: the two committed ones plus the foreign one.
      EXPECT_EQ(after.activeMsgs(), 3u);
      EXPECT_GT(after.modCounter(), written.modCounter());
    } else {
      // With no foreign write, the header, text and index files are byte for byte those captured
      // before the packet.
      EXPECT_EQ(after.jhr, committed.jhr);
      EXPECT_EQ(after.jdt, committed.jdt);
      EXPECT_EQ(after.jdx, committed.jdx);
    }
    EXPECT_EQ(jamtest::readRawMessages(elsewhere).size(), 0u);
    // The journal knows the stamp that the packet's messages carry.
    const JamBaseEntry* jam = nullptr;
    for (const JournalEntry& entry : enlisted.entries) {
      if (const auto* e = std::get_if<JamBaseEntry>(&entry); e != nullptr && e->basePath == echo) {
        jam = e;
      }
    }
    ASSERT_NE(jam, nullptr);
    EXPECT_NE(jam->stamp, 0u);
    EXPECT_EQ(jam->ids[0], journalFileId(echo + ".jhr"));
    // The second word of message 3's index record, at byte 20, gives the header offset used to
    // read the packet's date processed and its deleted attribute.
    const uint32_t first = jamtest::le32(written.jdx, 16 + 4);  // number 3, the packet's
    EXPECT_EQ(jamtest::le32(written.jhr, first + 44), jam->stamp) << "date processed";
    if (foreign) {
      EXPECT_EQ(jamtest::le32(after.jhr, first + 52) & kJamDeleted, kJamDeleted);
    }
    // writersOpen is restored to kJamWritersOpen so the next pass and the destructor use the
    // normal limit.
    workCommit().end();
    closeJamBase(runScope_.session().jam);
    runScope_.session().jam.writersOpen = kJamWritersOpen;
  }
}

// A packet's appends stay gathered until the group commit. A packet that
// fails takes back only its own: what the packets before it gathered in
// the same bases is written by the commit.
TEST_F(DurableCommitTest, AFailedPacketDropsOnlyItsOwnGatheredMessages) {
  const std::string echo = msgbase() + "echo";
  const std::string inbound = root() + "in/00000001.pkt";
  test::writeFile(inbound, "packet");
  ASSERT_TRUE(workCommit().begin());
  const auto toss = [&](const char* text) {
    auto m = test::messageRecord({.text = text});
    ASSERT_TRUE(workCommit().beforeJamWrite(echo));
    ASSERT_TRUE(writeJamMessage(runScope_.session().jam, echo, *m, false));
    workCommit().afterJamWrite(echo);
  };
  toss("first packet, one\r");
  toss("first packet, two\r");
  // Once the first packet is marked committed, its two appends are still only gathered, and the
  // echo files hold none of them.
  ASSERT_TRUE(workCommit().packetCommitted(inbound, 10, false));
  EXPECT_TRUE(jamtest::readRawMessages(echo).empty()) << "still gathered";
  toss("second packet, dropped\r");
  // The roll-back drops only the third message, which came after packetCommitted.
  workCommit().rollBackPacket();
  // The group commit writes the first packet's two messages and deletes its inbound file.
  ASSERT_TRUE(workCommit().commit());
  const std::vector<jamtest::RawMessage> listed = jamtest::readRawMessages(echo);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].text, "first packet, one\r");
  EXPECT_EQ(listed[1].text, "first packet, two\r");
  EXPECT_EQ(jamtest::readRawBase(echo).activeMsgs(), 2u);
  EXPECT_FALSE(fs::exists(inbound)) << "deleted by the commit";
  workCommit().end();
  closeJamBase(runScope_.session().jam);
}

// Recovery refuses relative paths and paths with "..": the journal keeps
// the suite's own paths absolute, whatever the configuration spells.
TEST_F(DurableCommitTest, TheJournalKeepsPathsAbsolute) {
  const std::string bde = root() + "Norva.BDE";
  test::writeFile(bde, std::string(200, 'b'));
  const std::string relative = fs::relative(bde, fs::current_path()).string();
  ASSERT_NE(relative.front(), '/');
  DurableCommit commit(journal());
  ASSERT_TRUE(commit.enlistFile(relative, 10));
  // "in/../Norva.BDE" names the same file. The later length, 20, replaces the enlisted 10, and
  // there is still one entry.
  commit.setFileLength(root() + "in/../Norva.BDE", 20);
  ASSERT_TRUE(commit.commit());
  const Journal written = onDisk();
  ASSERT_EQ(written.entries.size(), 1u) << "one file, one entry";
  const auto& cut = std::get<CutBackEntry>(written.entries[0]);
  EXPECT_EQ(cut.path.front(), '/') << cut.path;
  EXPECT_EQ(cut.path.find("/../"), std::string::npos) << cut.path;
  EXPECT_TRUE(fs::equivalent(cut.path, bde)) << cut.path;
  EXPECT_EQ(cut.length, 20u);
  EXPECT_EQ(cut.id, journalFileId(bde));
  // StdoutCapture keeps recovery's console output out of the test's output.
  test::StdoutCapture console;
  EXPECT_EQ(recoverJournal(root(), {runScope_.session().jam, runScope_.session().hudson}), RecoveryOutcome::Recovered);
  // Recovery finds the file through the stored absolute path and cuts it from 200 bytes back to
  // 20.
  EXPECT_EQ(fs::file_size(bde), 20u);
}

// A merge entry alone makes the journal exist, and clearing it with nothing else recorded deletes
// the file. With another entry present, clearing rewrites the journal without the merge.
TEST_F(DurableCommitTest, AMergeEntryComesAndGoes) {
  DurableCommit commit(journal());
  HudsonMergeEntry merge;
  HudsonCommitState& real = merge.realFiles;
  // Points each of the five real-file paths of the merge into the message base.
  for (auto [path, name] : {std::pair{&real.headerPath, "MSGHDR.DAT"},
                            {&real.textPath, "MSGTXT.DAT"},
                            {&real.indexPath, "MSGIDX.DAT"},
                            {&real.receiverPath, "MSGTOIDX.DAT"},
                            {&real.infoPath, "MSGINFO.DAT"}}) {
    *path = msgbase() + name;
  }
  ASSERT_TRUE(commit.recordMerge(merge));
  EXPECT_EQ(kinds(onDisk()), std::vector<JournalEntryKind>{JournalEntryKind::HudsonMerge});
  ASSERT_TRUE(commit.clearMerge());
  EXPECT_FALSE(fs::exists(journal())) << "nothing else to say: no journal";

  ASSERT_TRUE(commit.enlistFile(root() + "Norva.BDE", 0));
  ASSERT_TRUE(commit.recordMerge(merge));
  ASSERT_TRUE(commit.clearMerge());
  EXPECT_EQ(kinds(onDisk()), std::vector<JournalEntryKind>{JournalEntryKind::CutBack});
}

// A run in a child process: it writes a JAM base, the Hudson base and an
// outbound packet, commits durably, writes more and dies.
enum class Death { Exit, Kill };
enum class Point { BeforeTheFirstCommit, AfterACommit };

class CrashTest : public DurableCommitTest,
                  public ::testing::WithParamInterface<std::tuple<Death, Point>> {};

// Copies the file under its own name into dir, which must end in a separator. Overwriting lets the
// post-commit snapshot replace the one taken at the start.
void copyInto(const std::string& from, const std::string& dir) {
  fs::copy_file(from, dir + fs::path(from).filename().string(),
                fs::copy_options::overwrite_existing);
}

TEST_P(CrashTest, RecoveryFindsExactlyTheCommittedState) {
  const auto [death, point] = GetParam();
  const std::string echo = msgbase() + "echo";
  const std::string packet = root() + "out/0000abcd.tmp";
  const std::string inbound = root() + "in/0000feed.pkt";
  const std::string snap = root() + "snap/";
  test::writeFile(inbound, "the inbound packet");
  // The bases as the run finds them.
  appendJam(echo, 1);
  for (int i = 0; i < 2; ++i) {
    hudsontest::RawMessage m;
    m.attribute = 0;
    hudsontest::appendRaw(msgbase(), m);
  }
  const hudsontest::RawBase hudsonBefore = hudsontest::readBase(msgbase());
  // This snapshot is what recovery must restore when the child dies before its first commit.
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) copyInto(echo + ext, snap);

  // Flushing before fork keeps buffered output from being written once by each process.
  fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Failures in the child end it with status 3. The parent's status check then fails, because
    // child assertions cannot reach the parent's test result.
    const auto check = [](bool ok) {
      if (!ok) _exit(3);
    };
    // Both bases are enlisted before the child's first write, so recovery knows their starting
    // states.
    DurableCommit commit(journal());
    check(commit.enlistJamBase(echo, jamState(echo)));
    openHudsonBase(runScope_.session().hudson, false);
    HudsonCommitState hudson;
    check(hudsonCommitState(runScope_.session().hudson, hudson));
    check(commit.enlistHudsonBase(hudson));
    // Each call appends count messages to the JAM base and count to the Hudson base, flushes the
    // Hudson buffers, and appends 100 * count bytes to the packet.
    const auto write = [&](int count) {
      appendJam(echo, count);
      for (int i = 0; i < count; ++i) {
        auto m = test::messageRecord(
            {.text = "toss " + std::to_string(i) + "\r", .date = hudsontest::kMessageDate});
        check(writeHudsonMessage(runScope_.session().hudson, *m, hudsontest::kEchoBoard, false) ==
              0);
      }
      check(flushHudsonBuffers(runScope_.session().hudson) == 0);
      platform::OpenMode mode;
      mode.access = platform::Access::Write;
      mode.create = platform::Create::OpenOrCreate;
      mode.append = true;
      platform::File file = platform::File::open(packet, mode);
      check(file.writeAll(std::string(100 * count, 'm')));
    };
    // After this call: three JAM messages, four Hudson headers and a 200-byte packet.
    write(2);
    if (point == Point::AfterACommit) {
      check(commitHudsonBase(runScope_.session().hudson, false) == 0);
      check(hudsonCommitState(runScope_.session().hudson, hudson));
      commit.setHudsonBase(hudson);
      commit.setJamBase(echo, jamState(echo));
      commit.setOutboundPacket(packet, fs::file_size(packet), false);
      commit.coverInboundPacket(inbound);
      check(commit.commit());
      // The inbound packet is removed only after the commit that covers it succeeds.
      fs::remove(inbound);
      // What the parent must find again.
      for (const char* ext : {".jhr", ".jdt", ".jdx"}) copyInto(echo + ext, snap);
      for (const char* name :
           {"MSGHDR.DAT", "MSGTXT.DAT", "MSGIDX.DAT", "MSGTOIDX.DAT", "MSGINFO.DAT"}) {
        copyInto(msgbase() + name, snap);
      }
      copyInto(packet, snap);
    }
    // Three more of each, and 300 more packet bytes, that no commit ever covers.
    write(3);  // never committed
    // Both ways out skip destructors, because _exit runs none and SIGKILL runs nothing at all. The
    // journal therefore stays on disk for recovery in every case.
    if (death == Death::Kill) kill(getpid(), SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (death == Death::Kill) {
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  } else {
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // The JAM base holds six messages, more than three, in both points, so there is always
  // uncommitted work to undo.
  ASSERT_GT(jamtest::readRawMessages(echo).size(), 3u) << "the child wrote past its commit";

  {
    test::StdoutCapture console;
    EXPECT_EQ(recoverJournal(root(), {runScope_.session().jam, runScope_.session().hudson}), RecoveryOutcome::Recovered);
  }
  EXPECT_FALSE(fs::exists(journal()));

  const jamtest::RawBase jam = jamtest::readRawBase(echo);
  const jamtest::RawBase expected = jamtest::readRawBase(snap + "echo");
  EXPECT_EQ(jam.jdt, expected.jdt);
  EXPECT_EQ(jam.jdx, expected.jdx);
  // Everything in the header file except bytes 8 to 11 must match the snapshot, and the counter
  // read by modCounter() must have moved past it.
  EXPECT_EQ(jam.jhr.substr(0, 8), expected.jhr.substr(0, 8));
  EXPECT_EQ(jam.jhr.substr(12), expected.jhr.substr(12));
  EXPECT_GT(jam.modCounter(), expected.modCounter());

  if (point == Point::BeforeTheFirstCommit) {
    // Before any commit, recovery returns to the starting state: one JAM message, the original
    // Hudson base, no renamed packet, and the inbound packet still in place.
    EXPECT_EQ(jamtest::readRawMessages(echo).size(), 1u);
    EXPECT_EQ(hudsontest::readBase(msgbase()), hudsonBefore);
    EXPECT_FALSE(fs::exists(root() + "out/0000abcd.qqq")) << "nothing of it was committed";
    EXPECT_TRUE(fs::exists(inbound)) << "tossed again by the next run";
  } else {
    // Three JAM messages and 2 + 2 = 4 Hudson headers are the committed ones.
    EXPECT_EQ(jamtest::readRawMessages(echo).size(), 3u);
    EXPECT_EQ(hudsontest::readBase(msgbase()), hudsontest::readBase(snap));
    EXPECT_EQ(hudsontest::readBase(msgbase()).headers(), 4u);
    EXPECT_FALSE(fs::exists(packet));
    // The .tmp packet is gone. The .qqq file holds its 200 committed bytes followed by two zero
    // bytes.
    EXPECT_EQ(test::readFile(root() + "out/0000abcd.qqq"),
              test::readFile(snap + "0000abcd.tmp") + std::string(2, '\0'));
    EXPECT_FALSE(fs::exists(inbound));
  }
}

// All four combinations of how the child dies and whether it committed.
INSTANTIATE_TEST_SUITE_P(
    DeathAndPoint, CrashTest,
    ::testing::Combine(::testing::Values(Death::Exit, Death::Kill),
                       ::testing::Values(Point::BeforeTheFirstCommit, Point::AfterACommit)),
    [](const auto& info) {
      // Gives the cases names such as ExitBeforeTheFirstCommit and KillAfterACommit.
      return std::string(std::get<0>(info.param) == Death::Exit ? "Exit" : "Kill") +
             (std::get<1>(info.param) == Point::AfterACommit ? "AfterACommit"
                                                             : "BeforeTheFirstCommit");
    });

}  // namespace
}  // namespace norva
