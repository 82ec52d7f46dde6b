/*
 * Tests the log in two layers. Pure formatting comes first: formatLogLine, formatLogHeader,
 * formatAreaMgrHeader and formatExitText across the four log styles and both programs. File
 * behaviour follows through a fixture that points the log into a temporary directory and captures
 * console output. openLog sets run().log.mask from the configured mask and writes the run header,
 * and the later logWrite, logAreaMgr and logActiveTime calls follow it. Death tests run
 * logWriteAndEnd in a child process and check its exit code, console text and exit hook.
 */
#include "common/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/run.h"
#include "platform/clock.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Thursday, 7 March 2024, 09:05:03.
platform::LocalTime fixedTime() {
  // A fixed local time so the formatted lines can be compared exactly. Weekday 4 shows as Thu in
  // the headers below.
  platform::LocalTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 7;
  t.hour = 9;
  t.minute = 5;
  t.second = 3;
  t.weekday = 4;
  return t;
}

TEST(LogFormatTest, LinesOfTheFourStyles) {
  struct Case {
    uint16_t style;
    Program program;
    const char* expected;
  };
  // Each style writes the date differently. The first style has only the time, right-aligned in
  // ten columns. The next two give the date day-month-name and month/day before hours and minutes.
  // The last adds seconds and the program name padded to six columns. Style 7, like any unknown
  // number, falls back to the first style.
  const Case cases[] = {
      {kLogStyleFrontDoor, Program::Norva, "   9:05:03  Tossing\n"},
      {kLogStyleQuickBbs, Program::Norva, "07-Mar-24 09:05  Tossing\n"},
      {kLogStyleDBridge, Program::Norva, "03/07/24 09:05  Tossing\n"},
      {kLogStyleBinkley, Program::Norva, "> 07 Mar 24 09:05:03 NORVA  Tossing\n"},
      {kLogStyleBinkley, Program::Tolvik, "> 07 Mar 24 09:05:03 TOLVIK Tossing\n"},
      {kLogStyleFrontDoor, Program::Tolvik, "   9:05:03  Tossing\n"},
      {7, Program::Norva, "   9:05:03  Tossing\n"},  // unknown style: FrontDoor
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatLogLine(c.style, c.program, fixedTime(), "Tossing"), c.expected)
        << "style " << c.style;
  }

  platform::LocalTime late = fixedTime();
  late.year = 2000;
  late.month = 12;
  late.day = 31;
  late.hour = 23;
  late.minute = 59;
  late.second = 58;
  // The optional last argument replaces the time separator in the first style. Year 2000 prints as
  // 00.
  EXPECT_EQ(formatLogLine(kLogStyleFrontDoor, Program::Norva, late, "x", '.'), "  23.59.58  x\n");
  EXPECT_EQ(formatLogLine(kLogStyleQuickBbs, Program::Norva, late, "x"), "31-Dec-00 23:59  x\n");
  EXPECT_EQ(formatLogLine(kLogStyleDBridge, Program::Norva, late, "x"), "12/31/00 23:59  x\n");
  EXPECT_EQ(formatLogLine(kLogStyleBinkley, Program::Norva, late, "x"),
            "> 31 Dec 00 23:59:58 NORVA  x\n");
}

TEST(LogFormatTest, BinkleyMessageStartsInTheSameColumnForBothPrograms) {
  const std::string norva = formatLogLine(kLogStyleBinkley, Program::Norva, fixedTime(), "Msg");
  const std::string tolvik = formatLogLine(kLogStyleBinkley, Program::Tolvik, fixedTime(), "Msg");
  // "> ", the date, the time and a six-column program field take 28 characters. NORVA gets two
  // trailing spaces and TOLVIK one, so both messages start at index 28.
  EXPECT_EQ(norva.find("Msg"), 28u);
  EXPECT_EQ(tolvik.find("Msg"), 28u);
}

// The log is UTF-8 for less, tail and grep: the console's line characters
// as their Unicode forms, and no control byte but the line ends.
TEST(LogFormatTest, WritesUtf8AndNoControlByte) {
  struct Case {
    std::string message;
    std::string logged;
  };
  // Each high byte maps to one Unicode character, and so does every control byte except LF, so
  // ESC, BEL, CR, DEL and NUL are all replaced. The explicit length 8 keeps the trailing NUL in
  // the message.
  const Case cases[] = {
      {"Area \xB3 ok", "Area \u2502 ok"},
      {"Packet is addressed to another node \xCD\xCD\x10 packet is renamed to .DST",
       "Packet is addressed to another node \u2550\u2550\u25BA packet is renamed to .DST"},
      {"           \xC0\xC4 Program", "           \u2514\u2500 Program"},
      {"J\x94rgen", "J\u00F6rgen"},
      {std::string("\x1b[2J\x07\r\x7f\0", 8), "\u2190[2J\u2022\u266A\u2302 "},
      {"two\nlines", "two\nlines"},  // the suite's own line ends stay
  };
  for (const Case& c : cases) {
    const std::string line =
        formatLogLine(kLogStyleDBridge, Program::Norva, fixedTime(), c.message);
    EXPECT_EQ(line, "03/07/24 09:05  " + c.logged + "\n");
    // Checks every byte, including UTF-8 continuation bytes. The cast is needed because those
    // bytes are negative as plain char.
    for (const char ch : line) {
      EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << c.logged;
    }
  }
}

TEST(LogFormatTest, RunHeaderTextNamesTheSwitchesInOrder) {
  EXPECT_EQ(formatRunHeaderText("TOSS", 0), "NorvaXG 1.60 - TOSS");
  // Bit n of the switch mask prints as the letter A + n, in bit order. In the next call bit 25
  // gives Z and bit 30 prints nothing, so bits beyond Z are dropped.
  EXPECT_EQ(formatRunHeaderText("TOSS", (1u << 1) | 1u), "NorvaXG 1.60 - TOSS /A /B");
  EXPECT_EQ(formatRunHeaderText("SCAN", (1u << 25) | (1u << 3) | (1u << 30)),
            "NorvaXG 1.60 - SCAN /D /Z");
}

TEST(LogFormatTest, HeadersOfTheFourStyles) {
  const std::string stars(50, '*');
  struct Case {
    uint16_t style;
    std::string expected;
  };
  // The first style starts with a blank line and dashes, then the weekday and a date whose day is
  // padded to two columns. The second writes a row of 50 stars as its own log line before the
  // title. The third is one plain log line, and the last starts with a blank line.
  const Case cases[] = {
      {kLogStyleFrontDoor, "\n----------  Thu  7 Mar 24, NorvaXG 1.60 - TOSS /A\n"},
      {kLogStyleQuickBbs,
       "07-Mar-24 09:05  " + stars + "\n07-Mar-24 09:05  NorvaXG 1.60 - TOSS /A\n"},
      {kLogStyleDBridge, "03/07/24 09:05  NorvaXG 1.60 - TOSS /A\n"},
      {kLogStyleBinkley, "\n> 07 Mar 24 09:05:03 NORVA  NorvaXG 1.60 - TOSS /A\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatLogHeader(c.style, Program::Norva, fixedTime(), "NorvaXG 1.60 - TOSS /A"),
              c.expected)
        << "style " << c.style;
  }
  // The AreaMgr header is the style's normal header with the title "NorvaXG 1.60 - AreaMgr".
  EXPECT_EQ(formatAreaMgrHeader(kLogStyleFrontDoor, Program::Norva, fixedTime()),
            "\n----------  Thu  7 Mar 24, NorvaXG 1.60 - AreaMgr\n");
  EXPECT_EQ(formatAreaMgrHeader(kLogStyleBinkley, Program::Norva, fixedTime()),
            "\n> 07 Mar 24 09:05:03 NORVA  NorvaXG 1.60 - AreaMgr\n");
}

TEST(LogFormatTest, ExitText) {
  EXPECT_EQ(formatExitText(Program::Norva, 4), "Exiting with errorlevel 4");
  // Only the tools program's exit text ends with a line feed.
  EXPECT_EQ(formatExitText(Program::Tolvik, 232), "Exiting with errorlevel 232\n");
}

// A fresh run with its log file in a temporary directory and the console
// captured (plain output).
class LogFileTest : public ::testing::Test {
 protected:
  // The Binkley style and mask 0x0001 are the defaults here, so only category 1 is logged unless a
  // test changes the mask. consoleInit runs after all members, including the capture, have been
  // constructed.
  void SetUp() override {
    norva::Run& r = run();
    r.config.logStyle = kLogStyleBinkley;
    r.config.logInfo = 0x0001;
    logPath = dir.path() + "norva.log";
    setFieldText(r.config.logName, logPath);
    consoleInit();
  }

  std::string logText() const {
    return std::filesystem::exists(logPath) ? test::readFile(logPath) : std::string("<none>");
  }

  test::RunScope runScope;
  test::TempDir dir;
  test::StdoutCapture capture;
  std::string logPath;
};

TEST_F(LogFileTest, CategoryMaskDecidesWhatIsLoggedAndShown) {
  struct Case {
    const char* name;
    uint16_t mask;
    bool fileExists;
    uint16_t category;
    bool shown;
    bool logged;
  };
  // A message is logged when its category shares a bit with the mask, and mask bit 15 logs every
  // category. Category bit 15 marks a message logged regardless of mask. With mask 0 it reaches
  // only a file that already exists, and bit 14 hides it from the console. Category 0 is shown on
  // the console but never logged.
  const Case cases[] = {
      {"category outside the mask", 0x0001, true, 0x0040, true, false},
      {"category in the mask", 0x0041, true, 0x0040, true, true},
      {"mask logs all", 0x8001, true, 0x0040, true, true},
      {"always, mask 0, file exists", 0x0000, true, 0x8000, true, true},
      {"always, mask 0, no file", 0x0000, false, 0x8000, true, false},
      {"always, hidden from the console", 0x0001, true, 0x8000 | 0x4000, false, true},
      {"console only", 0xFFFF, true, 0x0000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets up its own file state before openLog, which decides whether a file gets
    // written.
    std::filesystem::remove(logPath);
    if (c.fileExists) test::writeFile(logPath, "old\n");
    run().config.logInfo = c.mask;
    openLog("TOSS", 0);
    // Discards whatever openLog printed, so only the message is compared.
    capture.take();

    logWrite("Some message", c.category);
    EXPECT_EQ(capture.take(), c.shown ? "Some message\n" : "");
    const std::string text = logText();
    if (c.logged) {
      EXPECT_THAT(text, HasSubstr(" NORVA  Some message\n"));
    } else {
      EXPECT_THAT(text, Not(HasSubstr("Some message")));
    }
    // With mask 0, openLog does not create a missing file, not even for its header.
    if (!c.fileExists && c.mask == 0) {
      EXPECT_EQ(text, "<none>");
    }
  }
}

TEST_F(LogFileTest, OpenLogAppendsTheHeaderOrSwitchesLoggingOff) {
  test::writeFile(logPath, "earlier run\n");
  // Switches 0x3 appear as /A /B. The header is appended to the earlier text after a blank line,
  // and the regex accepts any current time.
  openLog("TOSS", 0x3);
  EXPECT_TRUE(run().log.headerWritten);
  EXPECT_THAT(logText(), ::testing::MatchesRegex(
                             "earlier run\n\n> [0-9]{2} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} NORVA  "
                             "NorvaXG 1.60 - TOSS /A /B\n"));

  // Created when missing.
  std::filesystem::remove(logPath);
  run().config.logStyle = kLogStyleFrontDoor;
  openLog("SCAN", 0);
  EXPECT_THAT(logText(), ::testing::StartsWith("\n----------  "));
  EXPECT_THAT(logText(), ::testing::EndsWith(", NorvaXG 1.60 - SCAN\n"));

  // No log file name: mask 0, no header, no file, no warning.
  std::filesystem::remove(logPath);
  // An empty name turns the mask off silently, even though logInfo asks for every category.
  setFieldText(run().config.logName, "");
  run().config.logInfo = 0x7FFF;
  openLog("SCAN", 0);
  EXPECT_EQ(run().log.mask, 0);
  EXPECT_FALSE(run().log.headerWritten);
  EXPECT_EQ(capture.take(), "");

  // A log in a missing directory: a warning and logging off.
  setFieldText(run().config.logName, dir.path() + "missing/norva.log");
  // A path in a missing directory gives a warning followed by a blank line and sets the mask to 0.
  // The later logWrite must not create the directory.
  openLog("SCAN", 0);
  EXPECT_EQ(capture.take(), "WARNING: Can't open log file\n\n");
  EXPECT_EQ(run().log.mask, 0);
  logWrite("dropped", 0x0001);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "missing"));
}

TEST_F(LogFileTest, StoredLogNameWithBackslashesIsRelativeToTheCurrentDirectory) {
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::create_directory(dir.path() + "LOGS");
  std::filesystem::current_path(dir.path());
  // The backslash in the stored name is read as a path separator, relative to the current
  // directory. The file therefore lands in LOGS/norva.log under the temporary directory.
  setFieldText(run().config.logName, "LOGS\\norva.log");
  openLog("PACK", 0);
  logWrite("Packing", 0x0001);
  std::filesystem::current_path(saved);
  EXPECT_THAT(test::readFile(dir.path() + "LOGS/norva.log"), HasSubstr(" NORVA  Packing\n"));
}

TEST_F(LogFileTest, ToolsProgramLogsOnlyAfterItsOwnHeader) {
  run().program = Program::Tolvik;
  test::writeFile(logPath, "");
  run().config.logInfo = 0;
  // For the tools program, mask 0 means nothing at all is logged, not even a 0x8000 message to an
  // existing file. No header is written either.
  openLog("POST", 0);
  logWrite("Not logged", 0x8000);
  EXPECT_EQ(logText(), "");

  run().config.logInfo = 0x0001;
  // With a mask set, the header is written first and the 0x8000 message follows it.
  openLog("POST", 0);
  logWrite("Posted", 0x8000);
  EXPECT_THAT(logText(), HasSubstr(" TOLVIK NorvaXG 1.60 - POST\n"));
  EXPECT_THAT(logText(), HasSubstr(" TOLVIK Posted\n"));
}

TEST_F(LogFileTest, AreaMgrLogGetsItsHeaderOnceAndEveryMessage) {
  run().config.logStyle = kLogStyleFrontDoor;
  run().config.logInfo = 0x0001;
  const std::string areaMgrPath = dir.path() + "areamgr.log";
  setFieldText(run().config.areaMgrLogName, areaMgrPath);
  openLog("MGR", 0);
  // The AreaMgr log gets its header once, before the first message, and then each message as a
  // line in the first style. Both messages also reach the console, and none reach the main log.
  logAreaMgr("Request from 2:250/2");
  logAreaMgr("+ECHO.ONE added");
  EXPECT_EQ(capture.take(), "Request from 2:250/2\n+ECHO.ONE added\n");
  const std::string text = test::readFile(areaMgrPath);
  EXPECT_THAT(text, ::testing::MatchesRegex("\n----------  [A-Z][a-z]{2} [ 0-9]{2} [A-Z][a-z]{2} "
                                            "[0-9]{2}, NorvaXG 1.60 - AreaMgr\n"
                                            "  [ 0-9]{2}:[0-9]{2}:[0-9]{2}  Request from 2:250/2\n"
                                            "  [ 0-9]{2}:[0-9]{2}:[0-9]{2}  \\+ECHO.ONE added\n"));
  EXPECT_THAT(logText(), Not(HasSubstr("Request")));

  // The same file as the main log (ignoring case): no second header, and
  // the message goes there whatever the mask says.
  run().log = LogState{};
  run().config.logStyle = kLogStyleBinkley;
  std::filesystem::remove(logPath);
  setFieldText(run().config.logName, dir.path() + "NORVA.LOG");
  setFieldText(run().config.areaMgrLogName, dir.path() + "norva.log");
  test::writeFile(logPath, "");
  // The two names differ only in case, so the message goes into the main log with the main log's
  // style and no AreaMgr header. The regex requires the file to hold just that line.
  logAreaMgr("Same file");
  EXPECT_THAT(logText(), ::testing::MatchesRegex("> [^\n]* NORVA  Same file\n"));

  // No AreaMgr log: the main log.
  setFieldText(run().config.areaMgrLogName, "");
  // With no AreaMgr name, the message goes to the main log.
  logAreaMgr("Main log");
  EXPECT_THAT(logText(), HasSubstr(" NORVA  Main log\n"));
}

TEST_F(LogFileTest, ActiveTimeIsLoggedAsMinutesAndSeconds) {
  run().config.logInfo = kLogStatistics;
  openLog("TOSS", 0);
  // Moving the start 125 seconds back gives 2:05, or 2:06 if a second passes before logActiveTime.
  // Minutes are right-aligned in two columns.
  run().log.startTime = platform::nowSeconds() - 125;
  capture.take();
  logActiveTime();
  EXPECT_THAT(capture.take(), ::testing::MatchesRegex("Active:  2:0[56]\n"));
  EXPECT_THAT(logText(), ::testing::ContainsRegex(" NORVA  Active:  2:0[56]\n"));
}

using LogExitDeathTest = LogFileTest;

// The dying child sends its console to standard error, where EXPECT_EXIT
// looks.
void consoleToStderr() {
  // Descriptor 1 now refers to standard error, and consoleInit runs again after the switch.
  dup2(STDERR_FILENO, STDOUT_FILENO);
  consoleInit();
}

TEST_F(LogExitDeathTest, ErrorlevelEndsTheProgramWithTheExitLineAndTheHook) {
  run().config.logInfo = 0x0001;
  openLog("TOSS", 0);
  // The console regex fixes the order: the message, then the exit line, then the beforeExit hook,
  // then the exit with the errorlevel as code.
  EXPECT_EXIT(
      {
        consoleToStderr();
        run().beforeExit = [] { writeText("saving duplicates\n"); };
        logWriteAndEnd("Can't open the inbound directory", 0x8000, 4);
      },
      ::testing::ExitedWithCode(4),
      "^Can't open the inbound directory\nExiting with errorlevel 4\nsaving duplicates\n$");
  const std::string text = logText();
  // The "> " after the message shows that the exit line is logged as the next line in the same
  // style.
  EXPECT_THAT(text, HasSubstr(" NORVA  Can't open the inbound directory\n> "));
  EXPECT_THAT(text, ::testing::EndsWith(" NORVA  Exiting with errorlevel 4\n"));
}

TEST_F(LogExitDeathTest, ExitLineIsLoggedOnlyWithTheMessage) {
  run().config.logInfo = 0x0001;
  openLog("TOSS", 0);
  // Category 0x0040 is outside the mask. Both lines still reach the console, but the exit line is
  // logged only when the message itself was.
  EXPECT_EXIT(
      {
        consoleToStderr();
        logWriteAndEnd("Not enough memory available", 0x0040, 2);
      },
      ::testing::ExitedWithCode(2), "^Not enough memory available\nExiting with errorlevel 2\n$");
  EXPECT_THAT(logText(), Not(HasSubstr("Exiting")));
}

TEST_F(LogExitDeathTest, ErrorlevelHundredEndsQuietlyWithZero) {
  run().config.logInfo = 0x0001;
  openLog("TOSS", 0);
  // Errorlevel 100 exits with code 0, shows no exit line and runs no hook. The message is still
  // shown and logged.
  EXPECT_EXIT(
      {
        consoleToStderr();
        run().beforeExit = [] { writeText("hook\n"); };
        logWriteAndEnd("Nothing to do", 0x8000, 100);
      },
      ::testing::ExitedWithCode(0), "^Nothing to do\n$");
  EXPECT_THAT(logText(), ::testing::EndsWith(" NORVA  Nothing to do\n"));
}

TEST_F(LogExitDeathTest, ToolsProgramExitTextEndsWithALineEnd) {
  run().program = Program::Tolvik;
  run().config.logInfo = 0x0001;
  openLog("POST", 0);
  // The tools exit text carries its own line feed, so both the console and the log get an empty
  // line after it.
  EXPECT_EXIT(
      {
        consoleToStderr();
        run().beforeExit = [] { writeText("removing MSG*.$$$\n"); };
        logWriteAndEnd("Area not found", 0x8000, 4);
      },
      ::testing::ExitedWithCode(4),
      "^Area not found\nExiting with errorlevel 4\n\nremoving MSG\\*.\\$\\$\\$\n$");
  EXPECT_THAT(logText(), ::testing::EndsWith(" TOLVIK Exiting with errorlevel 4\n\n"));
}

TEST_F(LogExitDeathTest, HookThatFailsWithAnErrorlevelRunsOnce) {
  // The hook ends the program with errorlevel 1, so the final code is 1. Its lines appear once,
  // which shows the hook is not run again from the inner call.
  EXPECT_EXIT(
      {
        consoleToStderr();
        run().beforeExit = [] { logWriteAndEnd("Can't write NORVA.DUP", 0x8000, 1); };
        logWriteAndEnd("Ctrl-Break pressed", 0x8000, 3);
      },
      ::testing::ExitedWithCode(1),
      "^Ctrl-Break pressed\nExiting with errorlevel 3\n"
      "Can't write NORVA.DUP\nExiting with errorlevel 1\n$");
}

}  // namespace
}  // namespace norva
