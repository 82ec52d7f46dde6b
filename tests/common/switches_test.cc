/*
 * Tests command-line switches: switchBit maps letters to bits, and parseSwitches strips trailing
 * /X switches off the argument vector, lowers argc and returns their set. Valid input is checked
 * in process. Invalid input ends the run with errorlevel 4, so it runs as death tests whose child
 * writes its console to a file and appends to a log the parent then reads. The mail processor and
 * tools rules differ in what gets logged, whether Bad parameters follows, and which words count as
 * switches.
 */
#include "common/switches.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/run.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

// An argument vector built from words, as main() receives it.
class Args {
 public:
  // Keeps its own copies of the words and points argv into them. pointers_ ends with a null
  // pointer as main's argv does, and argc leaves that pointer out.
  Args(std::initializer_list<const char*> words) : words_(words.begin(), words.end()) {
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
    argc = static_cast<int>(words_.size());
  }
  char** argv() { return pointers_.data(); }
  int argc = 0;

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Letters map to bits 0 to 25 in either case; other characters map to 0.
TEST(SwitchBit, LettersInEitherCase) {
  EXPECT_EQ(switchBit('A'), 1u);
  EXPECT_EQ(switchBit('a'), 1u);
  EXPECT_EQ(switchBit('Z'), 1u << 25);
  EXPECT_EQ(switchBit('z'), 1u << 25);
  EXPECT_EQ(switchBit('1'), 0u);
  EXPECT_EQ(switchBit('@'), 0u);
  // The Scan set is A, E, H, J, N and S.
  EXPECT_EQ(kSwitchesScan, switchBit('A') | switchBit('E') | switchBit('H') | switchBit('J') |
                               switchBit('N') | switchBit('S'));
}

// parseSwitches takes switches off the end of the arguments, returns their bits, and lowers argc
// to the words before them.
TEST(ParseSwitches, TakesAllowedSwitchesOffTheEnd) {
  struct Case {
    Args args;
    uint32_t allowed;
    SwitchRules rules;
    uint32_t expected;
    int argc;
  };
  constexpr SwitchRules kNorva = SwitchRules::kMailProcessor;
  constexpr SwitchRules kTools = SwitchRules::kTools;
  Case cases[] = {
      {{"norvax", "Toss", "/a", "/B"}, kSwitchesToss, kNorva, switchSet("AB"), 2},
      {{"norvax", "Toss"}, kSwitchesToss, kNorva, 0, 2},
      {{"norvax", "Pack", "2:280/1", "/C"}, kSwitchesPack, kNorva, switchSet("C"), 3},
      {{"norvax", "Pack", "2:280/1", "VIA", "2:280/2", "/h", "/O"},
       kSwitchesPack,
       kNorva,
       switchSet("HO"),
       5},
      {{"norvax", "Toss", "/A", "/a"}, kSwitchesToss, kNorva, switchSet("A"), 2},
      {{"norvax", "Pack", "", "/I"}, kSwitchesPack, kNorva, switchSet("I"), 3},
      // The command word is never a switch.
      {{"norvax", "/Z", "/B"}, kSwitchesToss, kNorva, switchSet("B"), 2},
      {{"norvax", "/Z"}, kSwitchesToss, kNorva, 0, 2},
      {{"norvax"}, kSwitchesToss, kNorva, 0, 1},
      {{"tolvikx", "Post", "msg.txt", "/c", "/D", "/t"},
       kSwitchesPost,
       kTools,
       switchSet("CDT"),
       3},
      {{"tolvikx", "Export", "/x"}, kSwitchesExport, kTools, switchSet("X"), 2},
      // The tools program's files may be absolute paths.
      {{"tolvikx", "Post", "/home/sysop/news.txt", "MYAREA", "/P"},
       kSwitchesPost,
       kTools,
       switchSet("P"),
       4},
      {{"tolvikx", "Export", "MYAREA", "/tmp/out.txt"}, kSwitchesExport, kTools, 0, 4},
  };
  // Traces: Toss /a /B gives A and B with argc 2. The repeated /A /a merge into A. An empty word
  // still counts as a parameter, so Pack keeps argc 3. The command word /Z stays, and only /B is
  // taken. The tools paths starting with a slash stay parameters.
  for (Case& c : cases) {
    // The first argument labels a failing case.
    const std::string first = c.args.argc > 1 ? c.args.argv()[1] : "";
    int argc = c.args.argc;
    EXPECT_EQ(parseSwitches(argc, c.args.argv(), c.allowed, c.rules), c.expected) << first;
    // argc now counts only the words before the switches.
    EXPECT_EQ(argc, c.argc) << first;
  }
}

// The fatal cases run in a child whose console goes to a file; the log is
// a file of the test's own directory that the child appends to.
class SwitchesDeathTest : public testing::Test {
 protected:
  // Runs the death tests in fast style, starts each test with an empty log file, and makes that
  // file the run's log.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    // Building and discarding the stream creates or empties the log.
    std::ofstream{logPath()};
    setFieldText(run().config.logName, logPath());
    ASSERT_EQ(fieldText(run().config.logName), logPath());
  }

  std::string logPath() const { return dir_.path() + "n.log"; }
  std::string screenPath() const { return dir_.path() + "screen"; }

  // Runs parseSwitches in a child that must end with errorlevel 4.
  void expectExit4(Args args, uint32_t allowed, const SwitchRules* rules) {
    // The child sends standard output to the screen file and then parses; the parse must end the
    // process with code 4. The empty pattern accepts any standard error text, and null rules
    // select the overload without them.
    EXPECT_EXIT(
        {
          int fd = ::open(screenPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          ::dup2(fd, STDOUT_FILENO);
          int argc = args.argc;
          if (rules != nullptr) {
            (void)parseSwitches(argc, args.argv(), allowed, *rules);
          } else {
            (void)parseSwitches(argc, args.argv(), allowed);
          }
        },
        testing::ExitedWithCode(4), "");
  }

  // Returns the whole file as one string, read in binary mode.
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string screen() const { return contents(screenPath()); }
  std::string log() const { return contents(logPath()); }

 private:
  test::RunScope runScope_;
  test::TempDir dir_;
};

constexpr SwitchRules kNorvaRules = SwitchRules::kMailProcessor;
constexpr SwitchRules kToolsRules = SwitchRules::kTools;

// A switch followed by a plain parameter is fatal in both programs; in the mail processor's case
// the log stays empty.
TEST_F(SwitchesDeathTest, SwitchBeforeAParameterEndsTheRun) {
  expectExit4({"norvax", "Pack", "/C", "2:280/1"}, kSwitchesPack, &kNorvaRules);
  EXPECT_EQ(screen(), "Switches should be last on command line\n");
  EXPECT_EQ(log(), "");

  expectExit4({"tolvikx", "Post", "/C", "msg.txt", "/D"}, kSwitchesPost, &kToolsRules);
  EXPECT_EQ(screen(), "Switches should be last on command line\n");
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST_F(SwitchesDeathTest, MailProcessorReportsEverySwitchThenBadParameters) {
  // Examined from the end: /E is fine, /1 and /AB are malformed (screen
  // only), /X is a letter that Scan does not allow (screen and log).
  expectExit4({"norvax", "Scan", "/AB", "/X", "/1", "/E"}, kSwitchesScan, &kNorvaRules);
  // The switches are reported from last to first, then Bad parameters. 73 is the length of that
  // expected text, and further screen text follows it.
  EXPECT_EQ(screen().substr(0, 73),
            "Illegal switch: /1\nIllegal switch: /X\nIllegal switch: /AB\nBad parameters\n");
  EXPECT_TRUE(contains(screen(), "errorlevel 4")) << screen();
  const std::string logText = log();
  EXPECT_TRUE(contains(logText, "Illegal switch: /X\n")) << logText;
  EXPECT_TRUE(contains(logText, "Bad parameters\n")) << logText;
  // Malformed switches go to the screen only.
  EXPECT_FALSE(contains(logText, "/1")) << logText;
  EXPECT_FALSE(contains(logText, "/AB")) << logText;
}

// Each case is fatal on its own. Letters the command does not allow are also logged and malformed
// forms are not, while every case logs Bad parameters.
TEST_F(SwitchesDeathTest, MailProcessorRefusesMalformedAndUnknownSwitches) {
  struct Case {
    Args args;
    uint32_t allowed;
    const char* shown;
    bool logged;
  };
  Case cases[] = {
      {{"norvax", "Scan", "/X"}, kSwitchesScan, "Illegal switch: /X\n", true},
      {{"norvax", "Scan", "/AB"}, kSwitchesScan, "Illegal switch: /AB\n", false},
      {{"norvax", "Toss", "/"}, kSwitchesToss, "Illegal switch: /\n", false},
      {{"norvax", "Toss", "/-"}, kSwitchesToss, "Illegal switch: /-\n", false},
      {{"norvax", "Mgr", "/A"}, kSwitchesMgr, "Illegal switch: /A\n", true},
      {{"norvax", "Import", "/b"}, kSwitchesImport, "Illegal switch: /b\n", true},
  };
  for (Case& c : cases) {
    // Empties the log before each case, since the child appends to it.
    std::ofstream{logPath(), std::ios::trunc};
    expectExit4(c.args, c.allowed, &kNorvaRules);
    // 15 is the length of Bad parameters with its newline.
    EXPECT_EQ(screen().substr(0, std::string_view(c.shown).size() + 15),
              std::string(c.shown) + "Bad parameters\n");
    EXPECT_EQ(contains(log(), "Illegal switch"), c.logged) << c.shown;
    EXPECT_TRUE(contains(log(), "Bad parameters")) << c.shown;
  }
}

// The tools program lists only its invalid switches, last first, with no Bad parameters line and
// nothing logged; /n is allowed for MsgM.
TEST_F(SwitchesDeathTest, ToolsProgramShowsInvalidSwitchesOnlyAndEndsQuietly) {
  expectExit4({"tolvikx", "MsgM", "/A", "/n", "/xy"}, kSwitchesMsgM, &kToolsRules);
  EXPECT_EQ(screen(), "Illegal switch: /xy\nIllegal switch: /A\n");
  EXPECT_EQ(log(), "");
}

TEST_F(SwitchesDeathTest, RunningProgramChoosesTheRules) {
  run().program = Program::Tolvik;
  // With no rules passed, the run's program chooses them; under the tools rules only the illegal
  // switch is printed.
  expectExit4({"tolvikx", "Notify", "2:280/*", "/S"}, kSwitchesNotify, nullptr);
  EXPECT_EQ(screen(), "Illegal switch: /S\n");

  run().program = Program::Norva;
  expectExit4({"norvax", "Pack", "/S"}, kSwitchesPack, nullptr);
  EXPECT_TRUE(contains(screen(), "Illegal switch: /S\nBad parameters\n")) << screen();
}

}  // namespace
}  // namespace norva
