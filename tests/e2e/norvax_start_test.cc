// End-to-end runs of the real norvax binary in temporary system
// directories: usage texts, About, start-up checks, switches, the suite
// lock, the end of a run and its errorlevels, and what the log and the
// console show of a packet.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/config.h"
#include "common/le.h"
#include "mailproc/usage_texts.h"
#include "tests/support/toss_system.h"
#include "tests/support/lock_holder.h"
#include "tests/support/packets.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using test::afterBanner;
using test::readFile;
using test::runNorvax;
using test::SystemDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs norvax once for each argument list in one system directory and compares everything after
// the banner with a usage text. Commands are matched in any case ("SCAN", "Mgr") and by their
// first letter ("p", "T"), and "?" and "/?" both ask for help. No argument, or an unknown word
// like "frobnicate", gives kGeneralUsage. Every case must exit with 0.
TEST(NorvaxUsage, PrintsTheUsageTexts) {
  SystemDir sys;
  struct Case {
    std::vector<std::string> args;
    std::string_view text;
  };
  const Case cases[] = {
      {{}, kGeneralUsage},       {{"frobnicate"}, kGeneralUsage}, {{"toss", "?"}, kTossUsage},
      {{"T", "/?"}, kTossUsage}, {{"SCAN", "?"}, kScanUsage},     {{"import", "?"}, kImportUsage},
      {{"p", "?"}, kPackUsage},  {{"Mgr", "?"}, kMgrUsage},
  };
  for (const Case& c : cases) {
    test::RunResult r = runNorvax(c.args, sys.path());
    EXPECT_EQ(r.exitCode, 0);
    // All cases share one loop, so the printed argument list names the case that failed.
    EXPECT_EQ(afterBanner(r.output), c.text) << ::testing::PrintToString(c.args);
  }
  // The usage test comes before anything is read: no log was written.
  EXPECT_FALSE(std::filesystem::exists(sys.file("norva.log")));
}

TEST(NorvaxUsage, AboutNeedsNoConfiguration) {
  test::TempDir empty;
  // The empty temporary directory has no NORVA.CFG, so About must succeed before any configuration
  // is read.
  test::RunResult r = runNorvax({"about"}, empty.path());
  EXPECT_EQ(r.exitCode, 0);
  // The expected text is kAboutText followed by three fixed lines: the supported base formats and
  // the area and node limits.
  EXPECT_EQ(afterBanner(r.output), std::string(kAboutText) +
                                       "    Message bases    : JAM and QuickBBS Gold\n"
                                       "    Max. areas       : 8000\n"
                                       "    Max. nodes       : 1024\n");
}

TEST(NorvaxUsage, BannerIsABoxWithTheVersion) {
  SystemDir sys;
  // With no arguments the run prints the general usage, and that output also carries the banner
  // checked below.
  test::RunResult r = runNorvax({}, sys.path());
  EXPECT_THAT(r.output, HasSubstr("NorvaXG 1.60 \u2219 The Echomail Processor"));
  EXPECT_THAT(r.output, HasSubstr("\u2552"));      // top left corner of the box
  EXPECT_THAT(r.output, Not(HasSubstr("\x1b[")));  // plain output off a terminal
}

// One broken start-up. breakIt damages a fresh SystemDir, and the run must then print exactly text
// after the banner and end with exitCode. name only labels failures.
struct StartCase {
  const char* name;
  void (*breakIt)(SystemDir&);
  std::string text;
  int exitCode;
};

// Cuts NORVA.CFG to one byte less than kConfigSize, so the size alone must make the run refuse it,
// with the same message as a missing file.
void truncateConfig(SystemDir& s) {
  std::string bytes = readFile(s.file("NORVA.CFG"));
  test::writeFile(s.file("NORVA.CFG"), bytes.substr(0, kConfigSize - 1));
}

const StartCase kStartCases[] = {
    {"missing", [](SystemDir& s) { std::filesystem::remove(s.file("NORVA.CFG")); },
     "Can't read Norva.CFG\n", 4},
    {"short", truncateConfig, "Can't read Norva.CFG\n", 4},
    {"revision36",
     [](SystemDir& s) {
       // '$' is character code 36, the revision this case is named for. This revision gets the
       // extra hint to run Halden; revision 95 below gets only the error line.
       s.config.versionMinor = '$';
       s.save();
     },
     "ERROR: Norva.CFG is not created by Halden 0.94 or later.\n"
     "Running Halden will update the config files.\n",
     4},
    {"revision95",
     [](SystemDir& s) {
       // A revision above the accepted range is refused too, but without the hint.
       s.config.versionMinor = 95;
       s.save();
     },
     "ERROR: Norva.CFG is not created by Halden 0.94 or later.\n", 4},
    {"nomain",
     [](SystemDir& s) {
       // Clearing the first AKA leaves the system with no main address.
       s.config.akaList[0].address = {};
       s.save();
     },
     "Main nodenumber not defined in Halden!\n", 4},
    {"nooutbound",
     [](SystemDir& s) {
       // An empty outbound path counts as an undefined directory, which gives a different message
       // from a path that is set but missing.
       setFieldText(s.config.outPath, "");
       s.save();
     },
     "Not all required subdirectories are defined in Halden!\n", 4},
    {"missinginbound", [](SystemDir& s) { std::filesystem::remove(s.file("inbound")); },
     "The inbound directory does not exist\n"
     "Please enter the required subdirectories first!\n",
     4},
    {"missingpmail",
     [](SystemDir& s) {
       // Points the personal mail path at a subdirectory that SystemDir never creates, so the path
       // is set but absent.
       setFieldText(s.config.pmailPath, s.path() + "personal/");
       s.save();
     },
     "The personal mail directory does not exist\n"
     "Please enter the required subdirectories first!\n",
     4},
    {"dosdrive",
     [](SystemDir& s) {
       // A DOS-style drive path cannot exist here, so the run reports it as a missing netmail
       // directory rather than refusing its form.
       setFieldText(s.config.netPath, "C:\\FD\\NETMAIL\\");
       s.save();
     },
     "The netmail directory does not exist\n"
     "Please enter the required subdirectories first!\n",
     4},
};

TEST(NorvaxStart, ChecksTheConfigurationAndDirectories) {
  for (const StartCase& c : kStartCases) {
    // Each case gets its own SystemDir, so one break never leaks into the next case.
    SystemDir sys;
    c.breakIt(sys);
    test::RunResult r = runNorvax({"mgr"}, sys.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(afterBanner(r.output), c.text) << c.name;
  }
}

TEST(NorvaxStart, MissingDirectoryIsLoggedWhenTheLogExists) {
  SystemDir sys;
  // The empty norva.log is created first. The missing directory is written to the log, with the
  // NORVA program field in front, only because the file is already there.
  test::writeFile(sys.file("norva.log"), "");
  std::filesystem::remove(sys.file("outbound"));
  test::RunResult r = runNorvax({"mgr"}, sys.path());
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_THAT(readFile(sys.file("norva.log")),
              HasSubstr(" NORVA  The outbound directory does not exist\n"));
}

// A node or area file of 0 bytes lost its contents: the run ends as for a
// missing or damaged file, says which file and why, and leaves it as it is
// for the SysOp (never an empty list written over it).
TEST(NorvaxStart, AnEmptyNodeOrAreaFileIsDamagedNotNew) {
  struct Case {
    const char* file;
    const char* text;
    int exitCode;
  };
  // The node file ends the run with errorlevel 2 and the area file with 1, and each is checked
  // under both "mgr" and "toss".
  const Case cases[] = {
      {"NORVA.NOD", "Bad or missing NORVA.NOD\n", 2},
      {"NORVA.AR", "Bad or missing NORVA.AR\n", 1},
  };
  for (const Case& c : cases) {
    for (const char* command : {"mgr", "toss"}) {
      SCOPED_TRACE(std::string(c.file) + " " + command);
      SystemDir sys;
      // Writing an empty string leaves a file of 0 bytes, which is not the same as a missing file.
      test::writeFile(sys.file(c.file), "");
      test::RunResult r = runNorvax({command}, sys.path());
      EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
      const std::string fact =
          sys.file(c.file) + ": the file is empty (0 bytes): damaged, not a new file\n";
      // On the console the fact line must come directly before the "Bad or missing" line; the log
      // must hold the fact line too.
      EXPECT_THAT(r.output, HasSubstr(fact + c.text));
      EXPECT_THAT(readFile(sys.file("norva.log")), HasSubstr(fact));
      EXPECT_EQ(std::filesystem::file_size(sys.file(c.file)), 0u);
    }
  }
}

// True when text holds a control byte other than the line end '\n'.
bool holdsControlByte(const std::string& text) {
  // Each byte is cast to unsigned char, so bytes from 0x80 up, such as the UTF-8 box characters
  // checked below, count as large values and pass. Only C0 controls other than '\n', and DEL 0x7F,
  // are caught.
  return std::any_of(text.begin(), text.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return (b < 0x20 && b != '\n') || b == 0x7F;
  });
}

// A packet whose file name, names, subject and area tag hold an escape
// sequence and a BEL: neither the log nor the console gets a raw control
// byte, and the log shows the line characters of the packet report in
// UTF-8.
TEST(NorvaxRun, ControlBytesFromAPacketReachNeitherLogNorConsole) {
  test::TossSystem t;
  const std::string evil = "\x1b[2J\x07";
  // Starts from the shared kPacketMessage and puts the control bytes into from, to and subject.
  // The echo text names HUDSON.ECHO, so this message goes to a known area.
  test::MessageSpec echo = test::kPacketMessage;
  echo.from = evil + "Mallory";
  echo.to = evil + "All";
  echo.subject = evil + "Subject";
  echo.text = test::TossSystem::echo("HUDSON.ECHO", 1);
  // This copy has the control bytes inside its area tag, so the unknown-area path and its log line
  // are covered too. Its MSGID kludge is given explicitly.
  test::MessageSpec unknown = echo;
  test::EchoText text;
  text.area = "NO" + evil + "WHERE";
  text.kludges = {"MSGID: 2:250/10 12345678"};
  text.lines = {"Hello"};
  unknown.text = test::echomailText(text);
  // A third copy with its own addressee holding the control bytes and a one-line body ending in
  // '\r'.
  test::MessageSpec netmail = echo;
  netmail.to = evil + "Sysop";
  netmail.text = "Hello\r";
  // The packet file name also holds the bytes, so the "Processing" line shows how names are
  // rendered.
  t.drop("A" + evil + ".PKT", test::buildPacket(test::PacketSpec{}, {echo, unknown, netmail}));

  test::RunResult r = runNorvax({"toss"}, t.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string log = readFile(t.sys.file("norva.log"));
  EXPECT_FALSE(holdsControlByte(r.output)) << r.output;
  EXPECT_FALSE(holdsControlByte(log)) << log;
  // The escape byte and the BEL appear as the text \x1B and \x07, with upper-case hex, the same in
  // the log and on the console. "[2J" is printable and stays as it is.
  EXPECT_THAT(log, HasSubstr("Processing A\\x1B[2J\\x07.PKT from 2:250/10 to 2:250/1\n"));
  EXPECT_THAT(r.output, HasSubstr("Processing A\\x1B[2J\\x07.PKT from 2:250/10 to 2:250/1\n"));
  EXPECT_THAT(log, HasSubstr("           \u2514\u2500 "));  // the corner and line, UTF-8
}

// Twins whose MSGINFO.FMG does not fit their headers are never merged: the
// run says which file and why, and ends with "update pending" (50) while
// the twins wait for the SysOp.
TEST(NorvaxRun, ADamagedInfoTwinLeavesTheUpdatePending) {
  SystemDir sys;
  // MSGHDR.FMG is 198 zero bytes, which the run counts as 1 header, as the expected message below
  // states.
  test::writeFile(sys.file("msgbase/MSGHDR.FMG"), std::string(198, '\0'));
  test::writeFile(sys.file("msgbase/MSGTXT.FMG"), "");
  // MSGINFO.FMG is 1012 bytes, and its little-endian 32-bit value at byte 8 claims 70000 messages.
  // That is far more than the single header, so the twins do not match.
  std::string info(1012, '\0');
  storeLe32(reinterpret_cast<uint8_t*>(info.data()) + 8, 70000);  // total
  test::writeFile(sys.file("msgbase/MSGINFO.FMG"), info);
  test::RunResult r = runNorvax({"scan"}, sys.path());
  // 50 is the "update pending" errorlevel, which differs from the errorlevel 4 of start-up
  // failures.
  EXPECT_EQ(r.exitCode, 50) << r.output;
  const std::string fact = sys.file("msgbase/MSGINFO.FMG") +
                           " is damaged: total 70000, but MSGHDR.FMG holds 1 headers; the update "
                           "is not merged\n";
  EXPECT_THAT(r.output, HasSubstr(fact));
  EXPECT_THAT(readFile(sys.file("norva.log")), HasSubstr(fact));
  // The twins stay as they were written: the info file still equals info byte for byte, and the
  // header file is still there.
  EXPECT_EQ(readFile(sys.file("msgbase/MSGINFO.FMG")), info);
  EXPECT_TRUE(std::filesystem::exists(sys.file("msgbase/MSGHDR.FMG")));
  // MSGINFO.DAT (made empty by the lock of the merge) got no count.
  if (std::filesystem::exists(sys.file("msgbase/MSGINFO.DAT"))) {
    const std::string real = readFile(sys.file("msgbase/MSGINFO.DAT"));
    EXPECT_EQ(real, std::string(real.size(), '\0'));
  }
}

TEST(NorvaxSwitches, BadSwitchesEndWithErrorlevel4) {
  SystemDir sys;
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // A lone "/" and the two-letter "/AB" are refused like an unknown letter. A switch placed before
  // the address in "pack" gets its own message and no errorlevel line.
  const Case cases[] = {
      {{"scan", "/X"}, "Illegal switch: /X\nBad parameters\nExiting with errorlevel 4\n"},
      {{"scan", "/AB"}, "Illegal switch: /AB\nBad parameters\nExiting with errorlevel 4\n"},
      {{"mgr", "/A"}, "Illegal switch: /A\nBad parameters\nExiting with errorlevel 4\n"},
      {{"toss", "/"}, "Illegal switch: /\nBad parameters\nExiting with errorlevel 4\n"},
      {{"pack", "/C", "2:280/1"}, "Switches should be last on command line\n"},
  };
  for (const Case& c : cases) {
    test::RunResult r = runNorvax(c.args, sys.path());
    EXPECT_EQ(r.exitCode, 4) << c.text;
    EXPECT_EQ(afterBanner(r.output), c.text);
  }
}

TEST(NorvaxSwitches, WellFormedIllegalSwitchesAreLogged) {
  SystemDir sys;
  // The log is created empty first so the run writes to it. /X is well formed and logged, while
  // /AB reaches only the console.
  test::writeFile(sys.file("norva.log"), "");
  test::RunResult r = runNorvax({"scan", "/X", "/AB"}, sys.path());
  EXPECT_EQ(r.exitCode, 4);
  std::string log = readFile(sys.file("norva.log"));
  EXPECT_THAT(log, HasSubstr(" NORVA  Illegal switch: /X\n"));
  EXPECT_THAT(log, HasSubstr(" NORVA  Bad parameters\n"));
  EXPECT_THAT(log, HasSubstr(" NORVA  Exiting with errorlevel 4\n"));
  EXPECT_THAT(log, Not(HasSubstr("/AB")));  // malformed: screen only
}

TEST(NorvaxRun, MgrRunLogsHeaderStatisticsAndActiveTime) {
  SystemDir sys;
  // "m" is short for mgr, which the log header spells out as MGR.
  test::RunResult r = runNorvax({"m"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // A run with no mail still prints and logs every counter, all of them zero.
  EXPECT_THAT(r.output, HasSubstr("Netmail: 0,  Personal: 0,  QuickBBS Gold: 0,  JAMbase: 0\n"
                                  "Msgbase net: 0, echo: 0, dup: 0, bad: 0\n"));
  std::string log = readFile(sys.file("norva.log"));
  EXPECT_THAT(log, HasSubstr(" NORVA  NorvaXG 1.60 - MGR\n"));
  EXPECT_THAT(log, HasSubstr(" NORVA  Msgbase net: 0, echo: 0, dup: 0, bad: 0\n"));
  // Only the start of the active time is checked, since its exact value depends on how long the
  // run took.
  EXPECT_THAT(log, HasSubstr(" NORVA  Active:  0:0"));
}

TEST(NorvaxRun, SwitchesAppearInTheLogHeader) {
  SystemDir sys;
  // The switches are typed as "/b /A" but logged upper-cased as "/A /B", not in the order they
  // were given.
  test::RunResult r = runNorvax({"toss", "/b", "/A"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(readFile(sys.file("norva.log")), HasSubstr(" NORVA  NorvaXG 1.60 - TOSS /A /B\n"));
}

TEST(NorvaxRun, WriteBackTouchesOnlyTheRunTimePart) {
  SystemDir sys;
  sys.config.maxExports = 10;  // clamped in memory, never in the file
  sys.config.maxMsgSize = 10;
  // The serial lies inside a window the run may rewrite, so its value itself is not compared
  // below.
  sys.config.msgIdSerial = 0x12345678;
  sys.save();
  std::string before = readFile(sys.file("NORVA.CFG"));
  test::RunResult r = runNorvax({"mgr"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string after = readFile(sys.file("NORVA.CFG"));
  // The file must keep exactly kConfigSize bytes. The three comparisons leave only two windows
  // free to differ: from kMsgIdSerialOffset up to byte 40, and the kUplinksSize bytes at
  // kUplinksOffset.
  ASSERT_EQ(after.size(), kConfigSize);
  EXPECT_EQ(after.substr(0, kMsgIdSerialOffset), before.substr(0, kMsgIdSerialOffset));
  EXPECT_EQ(after.substr(40, kUplinksOffset - 40), before.substr(40, kUplinksOffset - 40));
  EXPECT_EQ(after.substr(kUplinksOffset + kUplinksSize),
            before.substr(kUplinksOffset + kUplinksSize));
}

TEST(NorvaxRun, FailedWriteBackIsLoggedAndTheRunEndsNormally) {
  SystemDir sys;
  // NORVA_FAULTS makes the write of NORVA.CFG fail. The run must still exit with 0 and report the
  // failure on screen and in the log.
  test::RunResult r = runNorvax({"mgr"}, sys.path(), {"NORVA_FAULTS=writefail:NORVA.CFG"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Can't write Norva.CFG\n"));
  EXPECT_THAT(readFile(sys.file("norva.log")), HasSubstr(" NORVA  Can't write Norva.CFG\n"));
}

TEST(NorvaxRun, NorvaWithoutTrailingSlashFindsTheSystem) {
  SystemDir sys;
  std::string dir = sys.path();
  // sys.path() ends in '/', as the "personal/" concatenation above relies on. pop_back drops that
  // slash to give the bare directory name.
  dir.pop_back();
  test::RunResult r = runNorvax({"mgr"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Holds NORVA.LOC the way another program of the suite does.
test::LockSpec suiteLock() {
  // A LockSpec that locks the whole file; its other fields keep their defaults.
  test::LockSpec spec;
  spec.kind = test::LockKind::WholeFile;
  return spec;
}

TEST(NorvaxLock, WaitsThenTimesOut) {
  SystemDir sys;
  // With activTimeOut at 2, the run waits while holder keeps NORVA.LOC locked, then gives up with
  // errorlevel 4.
  sys.config.activTimeOut = 2;
  sys.save();
  test::LockHolder holder(sys.file("msgbase/NORVA.LOC"), suiteLock());
  // steady_clock measures the time the whole run took and is not affected by changes to the system
  // clock.
  auto start = std::chrono::steady_clock::now();
  test::RunResult r = runNorvax({"mgr"}, sys.path());
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(afterBanner(r.output),
            "Waiting for another copy of Norva, Tolvik or Halden to finish...\n"
            "\nAnother copy of Norva, Tolvik or Halden did not finish in time...\n\nExiting...\n");
  // The bound of 1.9 instead of 2 leaves a little slack for timing, yet still proves the run
  // waited rather than failing at once.
  EXPECT_GE(seconds, 1.9);
}

// A run from cron or a mailer that cannot get the lock (haldenx is open,
// say) leaves a trace: in the log, under a run header of its own, with
// the exit line; on standard error when there is no log to write. The
// same for every working command of norvax and tolvikx.
TEST(NorvaxLock, EveryCommandThatTimesOutSaysSoInTheLog) {
  struct Case {
    bool tolvik;
    std::vector<std::string> args;
    std::string header;  // after the program field of the Binkley style
  };
  const Case cases[] = {
      {false, {"toss"}, "NorvaXG 1.60 - TOSS"},
      {false, {"scan", "/E"}, "NorvaXG 1.60 - SCAN /E"},
      {false, {"import"}, "NorvaXG 1.60 - IMPORT"},
      {false, {"pack"}, "NorvaXG 1.60 - PACK"},
      {false, {"m"}, "NorvaXG 1.60 - MGR"},
      {true, {"post"}, "NorvaXG 1.60 - POST"},
      {true, {"n"}, "NorvaXG 1.60 - NOTIFY"},
      {true, {"msgm"}, "NorvaXG 1.60 - MSGM"},
      {true, {"w"}, "NorvaXG 1.60 - ADDNEW"},
      {true, {"export"}, "NorvaXG 1.60 - EXPORT"},
  };
  // Each member is held by unique_ptr so every object keeps its address while the vector grows.
  // Members are destroyed in reverse order: program, then holder, then sys.
  struct Waiting {
    std::unique_ptr<SystemDir> sys;
    std::unique_ptr<test::LockHolder> holder;
    std::unique_ptr<test::RunningProgram> program;
  };
  // All wait at once, each for the lock of its own system.
  std::vector<Waiting> waiting;
  // All programs start before any of them is awaited, so the test takes about one time-out in
  // total instead of one per case. Each holder stays alive in waiting, so every lock is held for
  // the whole wait.
  for (const Case& c : cases) {
    Waiting w;
    w.sys = std::make_unique<SystemDir>();
    w.sys->config.activTimeOut = 1;
    w.sys->save();
    w.holder = std::make_unique<test::LockHolder>(w.sys->file("msgbase/NORVA.LOC"), suiteLock());
    w.program =
        std::make_unique<test::RunningProgram>(c.tolvik ? test::startTolvikx(c.args, w.sys->path())
                                                        : test::startNorvax(c.args, w.sys->path()));
    waiting.push_back(std::move(w));
  }
  for (size_t i = 0; i < waiting.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.header);
    // waiting and cases are in the same order, so index i pairs each run with its own case.
    const test::RunResult r = waiting[i].program->wait();
    EXPECT_EQ(r.exitCode, 4) << r.output;
    EXPECT_THAT(r.output, HasSubstr("\nAnother copy of Norva, Tolvik or Halden did not finish in "
                                    "time...\n\nExiting...\n"));
    // The program field has one width: NORVA is followed by two spaces, TOLVIK by one.
    const std::string program = c.tolvik ? " TOLVIK " : " NORVA  ";
    const std::string log = readFile(waiting[i].sys->file("norva.log"));
    // Each find starts at the previous hit, so the three lines must appear in this order. If one
    // is missing, its npos is passed on and every later find also gives npos.
    const size_t header = log.find(program + c.header + "\n");
    const size_t text = log.find(
        program + "Another copy of Norva, Tolvik or Halden did not finish in time\n", header);
    const size_t exit = log.find(program + "Exiting with errorlevel 4\n", text);
    EXPECT_NE(header, std::string::npos) << log;
    EXPECT_NE(text, std::string::npos) << log;
    EXPECT_NE(exit, std::string::npos) << log;
  }
}

TEST(NorvaxLock, ATimeOutWithoutALogGoesToStandardError) {
  for (bool tolvik : {false, true}) {
    SCOPED_TRACE(tolvik ? "tolvikx" : "norvax");
    SystemDir sys;
    sys.config.activTimeOut = 1;
    // An empty logName leaves the run without a log, so the time-out goes to standard error,
    // prefixed with the program name. The check only works because r.output carries standard
    // error.
    setFieldText(sys.config.logName, "");
    sys.save();
    test::LockHolder holder(sys.file("msgbase/NORVA.LOC"), suiteLock());
    const test::RunResult r =
        tolvik ? test::runTolvikx({"post"}, sys.path()) : test::runNorvax({"toss"}, sys.path());
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_THAT(r.output, HasSubstr(std::string(tolvik ? "tolvikx" : "norvax") +
                                    ": Another copy of Norva, Tolvik or Halden did not finish in "
                                    "time\n"));
  }
}

TEST(NorvaxLock, SecondRunWaitsForTheFirstAndGoesOn) {
  SystemDir sys;
  // A time-out of 30 is far longer than the test needs, so the run cannot give up before the
  // release.
  sys.config.activTimeOut = 30;
  sys.save();
  test::LockHolder holder(sys.file("msgbase/NORVA.LOC"), suiteLock());
  test::RunningProgram running = test::startNorvax({"mgr"}, sys.path());
  // Waiting for this text before releasing proves the run really blocked. If the lock were
  // released first, the run could take it without ever waiting.
  EXPECT_TRUE(running.waitForOutput("Waiting for another copy"));
  holder.release();
  test::RunResult r = running.wait();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Waiting for another copy of Norva, Tolvik or Halden to finish"));
  EXPECT_THAT(r.output, Not(HasSubstr("did not finish in time")));
}

// A lock file that cannot be opened for another reason than a program
// holding it is no conflict to wait for: the run says which file and why.
TEST(NorvaxLock, ALockFileThatCannotBeOpenedSaysWhy) {
  struct Case {
    const char* name;
    void (*breakIt)(const std::string& lock);
    const char* reason;
  };
  // The reasons are the C library texts for opening a directory and for opening a file without
  // write permission. In both cases the run exits with 4 and shows the path and the reason on
  // screen and in the log.
  const Case cases[] = {
      {"a directory of that name",
       [](const std::string& lock) { std::filesystem::create_directory(lock); }, "Is a directory"},
      // Read-only: the owner's write permission is gone, which binds root too.
      {"read-only",
       [](const std::string& lock) {
         test::writeFile(lock, "");
         std::filesystem::permissions(
             lock, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
       },
       "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemDir sys;
    sys.config.activTimeOut = 2;
    sys.save();
    c.breakIt(sys.file("msgbase/NORVA.LOC"));
    test::RunResult r = runNorvax({"mgr"}, sys.path());
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(afterBanner(r.output),
              "Can't open the lock file " + sys.file("msgbase/NORVA.LOC") + ": " + c.reason + "\n");
    EXPECT_THAT(readFile(sys.file("norva.log")),
                HasSubstr(" NORVA  Can't open the lock file " + sys.file("msgbase/NORVA.LOC") +
                          ": " + c.reason + "\n"));
  }
}

TEST(NorvaxLock, StaleLockFileFromAKilledRunIsNoLock) {
  SystemDir sys;
  // An empty NORVA.LOC that no one locks, as a killed run leaves it. Only a held lock counts, so
  // the run goes on without waiting.
  test::writeFile(sys.file("msgbase/NORVA.LOC"), "");
  test::RunResult r = runNorvax({"mgr"}, sys.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, Not(HasSubstr("Waiting")));
}

TEST(NorvaxLock, CtrlBreakDuringTheWaitEndsTheRunWithErrorlevel3) {
  SystemDir sys;
  sys.config.activTimeOut = 0;
  sys.config.genOptions |= kGenCtrlBreak;
  sys.save();
  test::LockHolder holder(sys.file("msgbase/NORVA.LOC"), suiteLock());
  // The program is started in the background so the test can signal it while it waits.
  test::RunningProgram running = test::startNorvax({"mgr"}, sys.path());
  // The run waits for the lock and has taken the break before the lock goes.
  EXPECT_TRUE(running.waitForOutput("Waiting for another copy"));
  // SIGINT stands for Ctrl-break here.
  kill(running.pid(), SIGINT);
  EXPECT_TRUE(running.waitForOutput("+++ Ctrl-break +++"));
  // The lock is released only after the break was seen. Getting the lock afterwards must not let
  // the run go on: it still ends with errorlevel 3.
  holder.release();
  test::RunResult r = running.wait();
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_THAT(r.output, HasSubstr("\n+++ Ctrl-break +++\n"));
  EXPECT_THAT(r.output, HasSubstr("\nControl-break pressed\nExiting with errorlevel 3\n"));
  EXPECT_THAT(readFile(sys.file("norva.log")), HasSubstr(" NORVA  Control-break pressed\n"));
}

}  // namespace
}  // namespace norva
