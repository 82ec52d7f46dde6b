// A configuration import killed at every step: haldenx --import-config is
// killed with SIGKILL on entering its N-th write, rename, removal or sync
// (NORVA_FAULTS=killat:N), N = 1, 2, ... until a run ends by itself. After
// each kill the files are all old or all new unless IMPORT.JNL is there;
// the next program of the suite (norvax) finishes or undoes the import and
// leaves no temporary file behind. Temporary files of whole-file writes
// whose process is gone are removed at start-up; a running one's are not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/system_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string haldenxPath() { return std::string(NORVA_BINARY_DIR) + "/haldenx"; }

constexpr const char* kFiles[] = {"NORVA.CFG", "NORVA.AR", "NORVA.NOD"};

// The bytes of the three files; NORVA.CFG without its run-time serial
// (bytes 36-39), which every run of norvax writes back.
std::vector<std::string> snapshot(const test::SystemDir& sys) {
  std::vector<std::string> files;
  for (const char* name : kFiles) {
    std::string bytes = test::readFile(sys.file(name));
    if (std::string(name) == "NORVA.CFG" && bytes.size() > 40) bytes.replace(36, 4, 4, '\0');
    files.push_back(bytes);
  }
  return files;
}

// Names of the system directory that a killed run may leave: temporary
// files ".<name>.<pid>-<n>" and the import's journal.
std::vector<std::string> leftovers(const test::SystemDir& sys) {
  static const std::regex temporary(R"(\..+\.[0-9]+-[0-9]+)");
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(sys.path())) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, temporary) || name == "IMPORT.JNL") names.push_back(name);
  }
  return names;
}

class ConfigImportCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::runProgram(haldenxPath(), {"--export-config", oldText}, sys.path()).exitCode,
              0);
    // The new configuration: other settings in NORVA.CFG and other headers
    // in the area and node files.
    std::string text = test::readFile(oldText);
    text = std::regex_replace(text, std::regex(R"(\n  activTimeOut = [0-9]+\n)"), "\n");
    text = std::regex_replace(text, std::regex(R"(\nend config\n)"),
                              "\n  activTimeOut = 77\nend config\n");
    text = std::regex_replace(text, std::regex(R"(\n  updated = [0-9]+\n)"),
                              "\n  updated = 1700000000\n");
    test::writeFile(newText, text);
    ASSERT_NE(test::readFile(newText), test::readFile(oldText));
    oldFiles = snapshot(sys);
    importText(newText);
    newFiles = snapshot(sys);
    ASSERT_NE(newFiles[0], oldFiles[0]);
    ASSERT_NE(newFiles[1], oldFiles[1]);
    ASSERT_NE(newFiles[2], oldFiles[2]);
  }

  void importText(const std::string& path) {
    const test::RunResult r =
        test::runProgram(haldenxPath(), {"--import-config", path}, sys.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }

  test::SystemDir sys;
  const std::string oldText = sys.file("old.txt");
  const std::string newText = sys.file("new.txt");
  std::vector<std::string> oldFiles;
  std::vector<std::string> newFiles;
};

TEST_F(ConfigImportCrashTest, EveryKillPointEndsAllOldOrAllNew) {
  int killed = 0;
  int finished = 0;  // kills after which the next program finished the import
  bool ranThrough = false;
  for (int n = 1; n <= 80 && !ranThrough && !HasFailure(); ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    importText(oldText);
    ASSERT_EQ(snapshot(sys), oldFiles);
    const test::RunResult r =
        test::runProgram(haldenxPath(), {"--import-config", newText}, sys.path(),
                         {"NORVA_FAULTS=killat:" + std::to_string(n)});
    if (r.exitCode == 0) {
      ranThrough = true;
      EXPECT_EQ(snapshot(sys), newFiles);
      EXPECT_THAT(leftovers(sys), ::testing::IsEmpty());
      continue;
    }
    ASSERT_EQ(r.exitCode, -1) << r.output;
    ++killed;
    const bool journal = fs::exists(sys.file("IMPORT.JNL"));
    if (!journal) {
      const std::vector<std::string> now = snapshot(sys);
      EXPECT_TRUE(now == oldFiles || now == newFiles) << "a mix without IMPORT.JNL";
    }
    const test::RunResult next = test::runNorvax({"mgr"}, sys.path());
    EXPECT_EQ(next.exitCode, 0) << next.output;
    const std::vector<std::string> after = snapshot(sys);
    if (journal) {
      ++finished;
      EXPECT_EQ(after, newFiles) << "IMPORT.JNL was there: the import is finished";
      EXPECT_THAT(test::readFile(sys.file("norva.log")),
                  HasSubstr("Completed the configuration import that an interrupted run left"));
    } else {
      EXPECT_TRUE(after == oldFiles || after == newFiles);
    }
    EXPECT_THAT(leftovers(sys), ::testing::IsEmpty());
  }
  EXPECT_TRUE(ranThrough);
  EXPECT_GE(killed, 15);
  EXPECT_GE(finished, 3) << "no kill fell between IMPORT.JNL and its removal";
}

// A dead process's temporary file of a system file goes at the next
// start-up; one of a process that is still running stays, and so does a
// file of another name.
TEST_F(ConfigImportCrashTest, StartUpRemovesWhatDeadWritersLeft) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  const std::string alive = std::to_string(::getpid());
  const std::vector<std::string> gone = {".NORVA.DUP." + dead + "-17", ".NORVA.CFG." + dead + "-3",
                                         ".Norva.PCK." + dead + "-1"};
  const std::vector<std::string> kept = {".NORVA.AR." + alive + "-5", ".notes." + dead + "-1",
                                         ".NORVA.DUP.x-1"};
  for (const std::string& name : gone) test::writeFile(sys.file(name), "left");
  for (const std::string& name : kept) test::writeFile(sys.file(name), "kept");

  const test::RunResult run = test::runNorvax({"mgr"}, sys.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string log = test::readFile(sys.file("norva.log"));
  for (const std::string& name : gone) {
    EXPECT_FALSE(fs::exists(sys.file(name))) << name;
    EXPECT_THAT(log, HasSubstr("Removed " + sys.file(name) + ", left by an interrupted run"));
  }
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(sys.file(name))) << name;
}

}  // namespace
}  // namespace norva
