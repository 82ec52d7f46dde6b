// End-to-end start of tolvikx: the command words and their one-letter
// forms, the usage and About texts, the configuration read without a
// revision check, and the start-up failures with their errorlevels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"
#include "tools/export_command.h"
#include "tools/msgm_command.h"
#include "tools/notify_command.h"
#include "tools/post_command.h"
#include "tools/tool_texts.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Command words match in any letter case and also by one letter ("p", "n", "G", "e", "A", "w"). An
// unknown word, a missing argument or "?" prints the usage text and ends with 0. "w" on its own
// runs the command and reports that no areas were added.
TEST(TolvikxStartTest, CommandWordsAndLettersPrintTheirTexts) {
  test::SystemDir sys;
  const struct {
    std::vector<std::string> args;
    std::string_view text;
    int exitCode;
  } cases[] = {
      {{}, kToolsGeneralUsage, 0},
      {{"nonsense"}, kToolsGeneralUsage, 0},
      {{"Post", "?"}, kPostUsage, 0},
      {{"p", "-?"}, kPostUsage, 0},
      {{"post"}, kPostUsage, 0},
      {{"post", "file.txt"}, kPostUsage, 0},
      {{"NOTIFY", "?"}, kNotifyUsage, 0},
      {{"n", "?"}, kNotifyUsage, 0},
      {{"msgm", "?"}, kMsgMUsage, 0},
      {{"G", "?"}, kMsgMUsage, 0},
      {{"export", "?"}, kExportUsage, 0},
      {{"e", "area"}, kExportUsage, 0},
      {{"about"}, kToolsAboutText, 0},
      {{"A"}, kToolsAboutText, 0},
      {{"addnew", "?"}, kAddNewUsage, 0},
      {{"w", "?"}, kAddNewUsage, 0},
      {{"w"}, "Areas added: 0, areas already present: 0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    test::RunResult r = test::runTolvikx(c.args, sys.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_THAT(r.output, HasSubstr(std::string(c.text)));
  }
}

TEST(TolvikxStartTest, AConfigurationOfAnotherRevisionIsStillRead) {
  test::SystemDir sys;
  // A revision byte that does not match is ignored. msgm -net still runs on the configuration and,
  // with no netmail to handle, says "Nothing to do!" and ends with 0.
  sys.config.versionMinor = '$';
  sys.save();
  test::RunResult r = test::runTolvikx({"msgm", "-net"}, sys.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Nothing to do!"));
}

TEST(TolvikxStartTest, StartUpFailuresEndWithTheirErrorlevel) {
  // Each case starts from a new SystemDir and spoils one thing. A missing or short configuration
  // (18431 bytes) or a damaged area file ends with errorlevel 1. Missing addresses, settings or
  // directories end with errorlevel 4.
  const struct {
    std::string name;
    void (*spoil)(test::SystemDir&);
    std::string text;
    int exitCode;
  } cases[] = {
      {"no configuration", [](test::SystemDir& s) { fs::remove(s.file("NORVA.CFG")); },
       "Can't read Norva.CFG\n", 1},
      {"short configuration",
       [](test::SystemDir& s) { fs::resize_file(s.file("NORVA.CFG"), 18431); },
       "Can't read Norva.CFG\n", 1},
      {"no main address",
       [](test::SystemDir& s) {
         s.config.akaList[0].address = {};
         s.save();
       },
       "Main nodenumber not defined in Halden\n", 4},
      {"no outbound setting",
       [](test::SystemDir& s) {
         setFieldText(s.config.outPath, "");
         s.save();
       },
       "Not all subdirectories are defined in Halden\n", 4},
      {"no inbound directory", [](test::SystemDir& s) { fs::remove(s.path() + "inbound"); },
       "Please enter the required subdirectories first!\n", 4},
      {"damaged area file", [](test::SystemDir& s) { test::writeFile(s.file("NORVA.AR"), "junk"); },
       "Can't read file NORVA.AR", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SystemDir sys;
    c.spoil(sys);
    // The same post command is used for every case, so the errorlevel comes from start-up and not
    // from the command itself.
    test::RunResult r = test::runTolvikx({"post", "-", "#netdir"}, sys.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.text));
  }
}

TEST(TolvikxStartTest, BadSwitchesAreShownAndEndWithErrorlevelFour) {
  test::SystemDir sys;
  // Every illegal switch is reported, not just the first one, and the run ends with errorlevel 4.
  test::RunResult r = test::runTolvikx({"msgm", "-net", "/N", "/X", "/NN"}, sys.path());
  EXPECT_EQ(r.exitCode, 4) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Illegal switch: /X\n"));
  EXPECT_THAT(r.output, HasSubstr("Illegal switch: /NN\n"));
  // A switch placed before an option is refused with errorlevel 4, because switches must come last
  // on the command line.
  r = test::runTolvikx({"msgm", "/N", "-net"}, sys.path());
  EXPECT_EQ(r.exitCode, 4) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Switches should be last on command line"));
}

TEST(TolvikxStartTest, AWorkingCommandFirstRecoversWhatTheMailProcessorLeft) {
  test::SystemDir sys;
  // A NORVA.JNL that is not a valid journal is reported as damaged. Afterwards NORVA.JNL is gone
  // and NORVA.JBD exists, and the post itself still writes 1.MSG with errorlevel 0.
  test::writeFile(sys.file("NORVA.JNL"), "not a journal");
  test::RunResult r = test::runTolvikx({"post", "-", "#netdir", "-dest", "2:280/1"}, sys.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("is damaged"));
  EXPECT_FALSE(fs::exists(sys.file("NORVA.JNL")));
  EXPECT_TRUE(fs::exists(sys.file("NORVA.JBD")));
  EXPECT_TRUE(fs::exists(sys.path() + "netmail/1.MSG"));
}

}  // namespace
}  // namespace norva
