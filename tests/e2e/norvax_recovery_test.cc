// End-to-end recovery: a system directory as a run that died leaves it (a
// journal, a JAM base and files longer than committed, a ".tmp" packet, an
// inbound packet already covered) is repaired by the next working command
// before it does anything else; a damaged journal is set aside, and a
// recovery that cannot finish stops the run and keeps the journal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/run.h"
#include "mailproc/journal/journal_file.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/jam_base.h"
#include "platform/names.h"
#include "tests/support/toss_system.h"
#include "tests/support/jam_raw.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

struct DeadRun {
  test::RunScope runScope;
  // stamp: the date processed that the dead run wrote on its messages and
  // recorded in its journal (0: none, as the previous release).
  explicit DeadRun(uint32_t stamp = 0) {
    // A JAM base written through the library: two committed messages and
    // two more that the dead run appended after its last commit.
    norva::Run& r = run();
    r.config = sys.config;
    r.log.mask = 0;
    test::writeAreaFile(sys.path(), sys.config.maxExports, {test::makeArea("ECHO", {}, 0, echo)});
    closeJamBase(runScope.session().jam);
    runScope.session().jam.lockState = JamLockState::Undecided;
    append(2);
    JamBase base(runScope.session().jam);
    EXPECT_TRUE(base.open(echo));
    EXPECT_TRUE(base.captureState(jam));
    base.close();
    committedJdt = test::readFile(echo + ".jdt");
    runScope.session().jam.processedStamp = stamp;
    append(2);
    runScope.session().jam.processedStamp = 0;

    test::writeFile(sys.file("Norva.BDE"), std::string(61, 'a') + std::string(61, 'b'));
    test::writeFile(packet, "committed" + std::string("uncommitted"));
    test::writeFile(inbound, "tossed and committed");
    journal.entries = {
        JamBaseEntry{echo, jam, stamp},
        CutBackEntry{sys.file("Norva.BDE"), 61},
        OutboundPacketEntry{packet, 9, false},
        InboundPacketEntry{inbound, *platform::fileIdentity(inbound)},
    };
    EXPECT_TRUE(writeJournal(sys.file("NORVA.JNL"), journal));
  }
  void append(int count, bool local = false) {
    for (int i = 0; i < count; ++i) {
      auto m = test::messageRecord({.text = "text " + std::to_string(i) + "\r"});
      EXPECT_TRUE(writeJamMessage(runScope.session().jam, echo, *m, local));
    }
    closeJamBase(runScope.session().jam);
  }
  std::string log() const { return test::readFile(sys.file("norva.log")); }

  test::SystemDir sys;
  std::string echo = sys.path() + "msgbase/echo";
  std::string packet = sys.path() + "outbound/0000abcd.tmp";
  std::string inbound = sys.path() + "inbound/0000feed.pkt";
  JamCommittedState jam;
  std::string committedJdt;
  Journal journal;
};

TEST(NorvaxRecovery, MgrRepairsWhatTheDeadRunLeftFirst) {
  DeadRun dead;
  ASSERT_EQ(jamtest::readRawMessages(dead.echo).size(), 4u);
  test::RunResult r = test::runNorvax({"mgr"}, dead.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;

  EXPECT_EQ(jamtest::readRawMessages(dead.echo).size(), 2u);
  EXPECT_EQ(test::readFile(dead.echo + ".jdt"), dead.committedJdt);
  EXPECT_EQ(test::readFile(dead.sys.file("Norva.BDE")), std::string(61, 'a'));
  EXPECT_FALSE(fs::exists(dead.packet));
  EXPECT_EQ(test::readFile(dead.sys.path() + "outbound/0000abcd.qqq"),
            std::string("committed") + std::string(2, '\0'));
  EXPECT_FALSE(fs::exists(dead.inbound));
  EXPECT_FALSE(fs::exists(dead.sys.file("NORVA.JNL")));

  const std::string log = dead.log();
  EXPECT_THAT(log,
              HasSubstr("Recovering from an interrupted run: " + dead.echo + ".jdt cut back to " +
                        std::to_string(dead.committedJdt.size()) + " bytes"));
  EXPECT_THAT(log, HasSubstr("Recovering from an interrupted run: " + dead.sys.file("Norva.BDE") +
                             " cut back to 61 bytes"));
  EXPECT_THAT(log, HasSubstr(dead.packet + " renamed to "));
  EXPECT_THAT(log, HasSubstr(dead.inbound + " deleted"));
  EXPECT_THAT(log, HasSubstr("Recovered from an interrupted run"));
  EXPECT_LT(log.find("Recovered from an interrupted run"), log.find("Netmail: 0"))
      << "before the command's own work";

  // The next run finds nothing to do.
  r = test::runNorvax({"mgr"}, dead.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(dead.log().substr(log.size()), Not(HasSubstr("interrupted run")));
}

// The dead run stamped its messages; a reader posted one on this system
// before the next run. The next run takes back only the dead run's.
TEST(NorvaxRecovery, AMessagePostedAfterTheDeadRunIsKeptAndOnlyItsOwnGo) {
  DeadRun dead(0x40000003);
  dead.append(1, true);
  ASSERT_EQ(jamtest::readRawMessages(dead.echo).size(), 5u);

  test::RunResult r = test::runNorvax({"mgr"}, dead.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<jamtest::RawMessage> listed = jamtest::readRawMessages(dead.echo);
  ASSERT_EQ(listed.size(), 3u) << "two committed and the posted one";
  EXPECT_EQ(listed[2].number, 5u);
  EXPECT_EQ(listed[2].attribute & kJamLocal, kJamLocal);
  EXPECT_THAT(dead.log(), HasSubstr("2 messages of the interrupted run in " + dead.echo +
                                    " marked deleted, 1 written there since kept"));
  EXPECT_FALSE(fs::exists(dead.sys.file("NORVA.JNL")));
}

// A toss whose group commit failed leaves its messages in the JAM base and
// its journal behind; a reader posts into the base before the next run.
// The next run takes back only the failed run's messages and tosses the
// packet again: every message is there once, and so is the post.
TEST(NorvaxRecovery, AFailedTossIsTossedAgainOnceBesideAPostMadeMeanwhile) {
  test::RunScope runScope;
  test::TossSystem system;
  const std::string one = system.jamOne();
  system.drop("00000100.PKT", test::TossSystem::packet(0, 5, "JAM.ONE"));
  test::RunResult r =
      test::runNorvax({"toss"}, system.sys.path(), {"NORVA_FAULTS=syncfail:one.jdt"});
  ASSERT_NE(r.exitCode, 0) << r.output;
  ASSERT_TRUE(fs::exists(system.sys.file("NORVA.JNL")));
  ASSERT_EQ(jamtest::readRawMessages(one).size(), 5u) << "written, never committed";

  norva::Run& run = norva::run();
  run.config = system.sys.config;
  run.log.mask = 0;
  closeJamBase(runScope.session().jam);
  runScope.session().jam.lockState = JamLockState::Undecided;
  auto posted = test::messageRecord({.text = "Posted by a reader\r"});
  ASSERT_TRUE(writeJamMessage(runScope.session().jam, one, *posted, true));
  closeJamBase(runScope.session().jam);

  r = test::runNorvax({"toss"}, system.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<jamtest::RawMessage> listed = jamtest::readRawMessages(one);
  ASSERT_EQ(listed.size(), 6u) << "five tossed once, and the post";
  EXPECT_EQ(listed[0].text, "Posted by a reader\r");
  for (int n = 0; n < 5; ++n) {
    const std::string body = "of message " + std::to_string(n) + " in JAM.ONE";
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                            [&](const jamtest::RawMessage& m) {
                              return m.text.find(body) != std::string::npos;
                            }),
              1)
        << n;
  }
  EXPECT_THAT(test::readFile(system.sys.file("norva.log")),
              HasSubstr("5 messages of the interrupted run in " + one +
                        " marked deleted, 1 written there since kept"));
  EXPECT_FALSE(fs::exists(system.sys.file("NORVA.JNL")));
}

// A journal that names files outside the suite's directories, or a base
// the area file does not name, changes none of them; the run goes on.
TEST(NorvaxRecovery, AHandWrittenJournalReachesNothingOutside) {
  DeadRun dead;
  test::TempDir elsewhere;
  const std::string victim = elsewhere.path() + "victim.dat";
  test::writeFile(victim, std::string(100, 'v'));
  dead.journal.entries.push_back(CutBackEntry{victim, 1});
  dead.journal.entries.push_back(CutBackEntry{dead.sys.path() + "inbound/../Norva.BDE", 1});
  ASSERT_TRUE(writeJournal(dead.sys.file("NORVA.JNL"), dead.journal));
  test::RunResult r = test::runNorvax({"mgr"}, dead.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(test::readFile(victim), std::string(100, 'v'));
  EXPECT_EQ(test::readFile(dead.sys.file("Norva.BDE")), std::string(61, 'a'))
      << "cut back by its own entry, not by the one with \"..\"";
  const std::string log = dead.log();
  EXPECT_THAT(log, HasSubstr(victim + " left as it is: it lies outside the suite's directories"));
  EXPECT_THAT(log, HasSubstr("Recovered from an interrupted run"));
  EXPECT_FALSE(fs::exists(dead.sys.file("NORVA.JNL")));
}

TEST(NorvaxRecovery, ADamagedJournalIsSetAsideAndTheRunGoesOn) {
  DeadRun dead;
  std::string bytes = test::readFile(dead.sys.file("NORVA.JNL"));
  bytes[bytes.size() - 1] ^= 0x55;
  test::writeFile(dead.sys.file("NORVA.JNL"), bytes);
  test::RunResult r = test::runNorvax({"scan"}, dead.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(test::readFile(dead.sys.file("NORVA.JBD")), bytes);
  EXPECT_FALSE(fs::exists(dead.sys.file("NORVA.JNL")));
  EXPECT_EQ(jamtest::readRawMessages(dead.echo).size(), 4u) << "nothing applied";
  EXPECT_THAT(dead.log(), HasSubstr("is damaged (body CRC mismatch): nothing was recovered, the "
                                    "file is kept as NORVA.JBD"));
}

TEST(NorvaxRecovery, ARecoveryThatCannotFinishStopsTheRun) {
  DeadRun dead;
  test::RunResult r =
      test::runNorvax({"mgr"}, dead.sys.path(), {"NORVA_FAULTS=syncfail:Norva.BDE"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Exiting with errorlevel 1\n"));
  EXPECT_TRUE(fs::exists(dead.sys.file("NORVA.JNL")));
  const std::string log = dead.log();
  EXPECT_THAT(log,
              HasSubstr(dead.sys.file("Norva.BDE") + " could not be repaired: Input/output error"));
  EXPECT_THAT(log, HasSubstr("Recovery from an interrupted run is incomplete; NORVA.JNL is kept "
                             "for the next run"));
  EXPECT_THAT(log, Not(HasSubstr("Netmail: 0"))) << "the command did not run";

  r = test::runNorvax({"mgr"}, dead.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(test::readFile(dead.sys.file("Norva.BDE")), std::string(61, 'a'));
  EXPECT_FALSE(fs::exists(dead.sys.file("NORVA.JNL")));
}

}  // namespace
}  // namespace norva
