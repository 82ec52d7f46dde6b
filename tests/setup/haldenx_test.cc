// The setup program's run on the in-memory screen: switches, the lock
// wait, the new-areas question, editing through the menus and saving.
#include "setup/haldenx.h"

#include <gtest/gtest.h>

#include "common/area_record.h"
#include "common/log.h"
#include "common/run.h"
#include "platform/file.h"
#include "platform/names.h"
#include "setup/item_kinds.h"
#include "setup/keys.h"
#include "setup/suite_lock.h"
#include "tests/support/scripted_screen.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva::setup {
namespace {

namespace k = key;
using testing::screenShows;

// Each test runs against a temporary system directory. The bytes of NORVA.CFG are kept so that
// each test can compare the file after the session.
class SetupRun : public ::testing::Test {
 protected:
  // Both directory fields must point at the test directory before loadSetupState runs.
  SetupRun() {
    run().systemDir = sys.path();
    state.systemDir = sys.path();
    loadSetupState(state);
    original = test::readBytes(sys.file("NORVA.CFG"));
  }

  // Runs the session and notes whether the save question was shown.
  int runSession() {
    // The flag latches: once the save question has been seen, it stays true for the rest of the
    // session.
    f.host.beforeKey = [&](int) { asked = asked || screenShows(f.tk.screen(), kSaveChangesText); };
    return runSetupSession(f.tk, state, Editors{});
  }

  // Members are built in the order they are declared, so the run scope and the system directory
  // exist before the state and the screen fixture, and outlive them.
  test::RunScope scope;
  test::SystemDir sys;
  SetupState state;
  testing::ToolkitFixture f;
  std::vector<uint8_t> original;
  bool asked = false;
};

// Main menu -> Miscellaneous -> General options -> SysOp name.
void typeSysOpName(testing::ScriptedHost& host, std::string_view name) {
  // Each Enter opens the first item of its menu, and the third one edits the name field. Ctrl-Y
  // clears the old name. The three Esc keys then close two submenus and leave the main menu, which
  // brings the save question.
  host.press({k::kEnter, k::kEnter, k::kEnter, k::kCtrlY});
  host.type(name);
  host.press({k::kEnter, k::kEsc, k::kEsc, k::kEsc});
}

TEST_F(SetupRun, EditingOneFieldAndSavingChangesOnlyThatField) {
  typeSysOpName(f.host, "Jane Doe");
  f.host.press({'y'});
  EXPECT_EQ(runSession(), 0);
  EXPECT_TRUE(f.host.allKeysUsed());
  std::vector<uint8_t> saved = test::readBytes(sys.file("NORVA.CFG"));
  ASSERT_EQ(saved.size(), kConfigSize);
  for (size_t i = 0; i < kConfigSize; ++i) {
    // Bytes from offsetof(Config, sysOpName) up to 36 further may differ. Every other byte must
    // match the original.
    bool inField = i >= offsetof(Config, sysOpName) && i < offsetof(Config, sysOpName) + 36;
    if (!inField) {
      EXPECT_EQ(saved[i], original[i]) << "offset " << i;
    }
  }
  // Read as a C string, so the saved name must be zero-terminated inside its field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&saved[offsetof(Config, sysOpName)])),
            "Jane Doe");
}

TEST_F(SetupRun, SavingWritesTheOldVersionCopyOrSaysWhyNot) {
  // "Norva 1.02 cfg" names another directory: the 8192-byte copy goes there.
  setFieldText(state.config.oldCfgPath, sys.file("old/"));
  std::filesystem::create_directory(sys.file("old"));
  // Marking the state changed brings the save question without any editing. Esc leaves the main
  // menu and 'y' saves.
  state.changed = true;
  f.host.press({k::kEsc, 'y'});
  runSession();
  EXPECT_EQ(test::readBytes(sys.file("old/NORVA.CFG")).size(), kOldConfigSize);

  // The system directory itself: no copy, and the user is told.
  setFieldText(state.config.oldCfgPath, sys.path());
  // A second fixture starts with a fresh key script and hook. It runs on the same state.
  testing::ToolkitFixture g;
  bool told = false;
  g.host.beforeKey = [&](int key) {
    if (key == ' ') told = screenShows(g.tk.screen(), kOldCfgSameDirText);
  };
  // Space closes the message about the same directory. The main file is still written at its full
  // size.
  g.host.press({k::kEsc, 'y', ' '});
  runSetupSession(g.tk, state, Editors{});
  EXPECT_TRUE(told);
  EXPECT_TRUE(g.host.allKeysUsed());
  EXPECT_EQ(test::readBytes(sys.file("NORVA.CFG")).size(), kConfigSize);
}

// After the question comes, Esc goes back to the main menu with the edit still in the state. The
// next Esc asks again, and 'n' quits without writing.
TEST_F(SetupRun, EscAtTheSaveQuestionGoesBackWithTheEditsAndNKeepsTheFile) {
  typeSysOpName(f.host, "Jane Doe");
  f.host.press({k::kEsc, k::kEsc, 'n'});
  EXPECT_EQ(runSession(), 0);
  EXPECT_TRUE(f.host.allKeysUsed());
  EXPECT_STREQ(state.config.sysOpName, "Jane Doe");
  EXPECT_EQ(test::readBytes(sys.file("NORVA.CFG")), original);
}

TEST_F(SetupRun, NothingChangedAsksNothingAndWritesNothing) {
  // Two Enters open two menus and three Esc keys leave them. With nothing edited, no question
  // comes and the file is not written.
  f.host.press({k::kEnter, k::kEnter, k::kEsc, k::kEsc, k::kEsc});
  EXPECT_EQ(runSession(), 0);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(f.host.allKeysUsed());
  EXPECT_EQ(test::readBytes(sys.file("NORVA.CFG")), original);
}

// The mail processor takes a to-name that begins with a robot name for
// the AreaMgr robot: the setup warns of such a SysOp or user name when it
// starts and again before it saves an edit.
TEST_F(SetupRun, NamesTheRobotWouldTakeAreWarnedOfAtStartAndBeforeSaving) {
  setFieldText(state.config.sysOpName, "Norva Halvorsen");
  setFieldText(state.config.users[2].name, "  areafix fan");
  setFieldText(state.config.users[4].name, "Bob Norvax");  // not at the start
  // Leading blanks do not stop a match, and the names come back as stored, blanks included. A
  // robot name later in the name is not matched.
  EXPECT_EQ(robotLikeNames(state.config),
            (std::vector<std::string>{"Norva Halvorsen", "  areafix fan"}));
  std::vector<std::string> warned;
  auto watch = [&](testing::ToolkitFixture& g) {
    g.host.beforeKey = [&warned, &g](int) {
      for (const std::string name : {"Norva Halvorsen", "  areafix fan", "Bob Norvax", "NORVA"}) {
        if (screenShows(g.tk.screen(), format(kRobotNameWarningFormat, name.c_str()))) {
          // A warning stays on screen over several key waits. Pushing only a name that differs
          // from the last one counts each warning once.
          if (warned.empty() || warned.back() != name) warned.push_back(name);
        }
      }
    };
  };
  watch(f);
  // Each of the two start warnings is closed with Space. Esc then leaves without a question, since
  // nothing was edited.
  f.host.press({' ', ' ', k::kEsc});
  runSetupSession(f.tk, state, Editors{});
  EXPECT_TRUE(f.host.allKeysUsed());
  EXPECT_EQ(warned, (std::vector<std::string>{"Norva Halvorsen", "  areafix fan"}));

  // A clean configuration starts without a warning; a SysOp name typed in
  // that the robot would take is warned of before the save question.
  loadSetupState(state);
  ASSERT_TRUE(robotLikeNames(state.config).empty());
  warned.clear();
  testing::ToolkitFixture g;
  watch(g);
  typeSysOpName(g.host, "NORVA");
  // Space closes the warning that comes just before the save question, and 'n' declines the save.
  g.host.press({' ', 'n'});
  runSetupSession(g.tk, state, Editors{});
  EXPECT_TRUE(g.host.allKeysUsed());
  EXPECT_EQ(warned, std::vector<std::string>{"NORVA"});
}

TEST_F(SetupRun, NewAreasFoundWhileTossingAreOffered) {
  struct Case {
    size_t bytes;
    int answer;  // 0: not asked
    bool kept;
  };
  // A file with any bytes in it raises the question and an empty one does not. 'n' deletes the
  // file, while Esc and 'y' keep it. The count of new areas stays 0 in every case.
  const Case cases[] = {{60, 'n', false}, {61, k::kEsc, true}, {0, 0, true}, {3100, 'y', true}};
  for (const Case& c : cases) {
    test::writeFile(sys.file("Norva.BDE"), std::string(c.bytes, 'A'));
    testing::ToolkitFixture g;
    bool offered = false;
    g.host.beforeKey = [&](int) {
      offered = offered || screenShows(g.tk.screen(), kNewAreasQuestionText);
    };
    if (c.answer != 0) g.host.press({c.answer});
    // After 'y' a message comes, and Space closes it before the final Esc leaves the main menu.
    if (c.answer == 'y') g.host.press({' '});  // the area manager is not there yet
    g.host.press({k::kEsc});
    runSetupSession(g.tk, state, Editors{});
    EXPECT_EQ(offered, c.answer != 0) << c.bytes;
    EXPECT_EQ(std::filesystem::exists(sys.file("Norva.BDE")), c.kept) << c.bytes;
    EXPECT_TRUE(g.host.allKeysUsed()) << c.bytes;
    EXPECT_EQ(state.newAreaCount, 0);
  }
}

TEST(SetupSwitches, OnlyTheFirstArgumentCountsExactly) {
  struct Case {
    std::vector<const char*> args;
    ScreenMode screen;
    bool wide;
  };
  // Only argv[1] is looked at, and its case must match exactly. "/m" and "/x32" are ignored, and
  // so is "/M" as the second argument. "/32", "/OS2", "/WIN" and "/X32" all set wide.
  const Case cases[] = {
      {{"haldenx"}, ScreenMode::kAuto, false},
      {{"haldenx", "/M"}, ScreenMode::kMonochrome, false},
      {{"haldenx", "/m"}, ScreenMode::kAuto, false},
      {{"haldenx", "/C"}, ScreenMode::kColour, false},
      {{"haldenx", "/32"}, ScreenMode::kAuto, true},
      {{"haldenx", "/OS2"}, ScreenMode::kAuto, true},
      {{"haldenx", "/WIN"}, ScreenMode::kAuto, true},
      {{"haldenx", "/X32"}, ScreenMode::kAuto, true},
      {{"haldenx", "/x32"}, ScreenMode::kAuto, false},
      {{"haldenx", "x", "/M"}, ScreenMode::kAuto, false},
  };
  for (const Case& c : cases) {
    SetupSwitches s = parseSetupSwitches(static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(s.screen, c.screen) << c.args.back();
    EXPECT_EQ(s.wide, c.wide) << c.args.back();
  }
  // The fixed text and "$_" come before the given prompt. A null prompt, or a 65-character one, is
  // replaced by "$n$g".
  EXPECT_EQ(shellPrompt("$p$g"), "Enter the command \"EXIT\" to return to Halden.$_$p$g");
  EXPECT_EQ(shellPrompt(nullptr), "Enter the command \"EXIT\" to return to Halden.$_$n$g");
  EXPECT_EQ(shellPrompt(std::string(65, 'x').c_str()),
            "Enter the command \"EXIT\" to return to Halden.$_$n$g");
}

// The item of a menu whose label starts with text, searched depth first.
const MenuItem* findItem(const Menu& menu, std::string_view text) {
  for (const MenuItem& item : menu.items) {
    // A label matches when it contains the text anywhere. It is tested before its submenu is
    // searched, so a matching parent is found before its children.
    if (item.label.rfind(text, 0) == 0 || item.label.find(text) != std::string::npos) {
      return &item;
    }
    if (item.submenu != nullptr) {
      if (const MenuItem* found = findItem(*item.submenu, text)) return found;
    }
  }
  return nullptr;
}

TEST_F(SetupRun, TheWideSwitchesOpenTheThirtyTwoBitSettings) {
  for (bool wide : {false, true}) {
    state.wide = wide;
    auto main = buildMainMenu(f.tk, state, Editors{});
    const MenuItem* dupRecs = findItem(*main, "Dup recs (x1024)  ");
    const MenuItem* ems = findItem(*main, "Use EMS           ");
    const MenuItem* handles = findItem(*main, "Extra handles");
    ASSERT_NE(handles, nullptr);
    EXPECT_EQ(dupRecs != nullptr, wide);
    EXPECT_EQ(ems != nullptr, !wide);
    // With wide on, "Dup recs" is present, "Use EMS" is gone and "Extra handles" is dimmed. With
    // wide off, it is the other way round.
    EXPECT_EQ((handles->kindWord & kind::kDimmed) != 0, wide);
  }
}

TEST_F(SetupRun, EveryLeafWithoutItsEditorSaysSoAndChangesNothing) {
  // Main menu: "Area manager", the last item.
  f.host.press({k::kEnd, k::kEnter});
  bool shown = false;
  f.host.beforeKey = [&](int key) {
    if (key == ' ') shown = screenShows(f.tk.screen(), "is not yet available");
  };
  f.host.press({' ', k::kEsc});
  runSetupSession(f.tk, state, Editors{});
  EXPECT_TRUE(shown);
  EXPECT_EQ(test::readBytes(sys.file("NORVA.CFG")), original);
}

TEST_F(SetupRun, SpecialBoardsArePickedAmongTheFreeOnes) {
  state.config.badBoard = 1;
  state.config.dupBoard = 2;
  state.config.netmailBoard[5] = 3;
  // Main -> Miscellaneous -> Message base -> Bad message board.
  f.host.press({k::kEnter, 'M', k::kEnter, 'B', k::kEnter, k::kRight, k::kEnter});
  f.host.press({k::kEsc, k::kEsc, k::kEsc, 'n'});
  runSession();
  EXPECT_TRUE(asked);
  // Boards 2 and 3 are held by other roles, and the pick lands on 4. The duplicate board stays as
  // it was. 'n' at the save question leaves only the state changed.
  EXPECT_EQ(state.config.badBoard, 4);
  EXPECT_EQ(state.config.dupBoard, 2);
}

TEST_F(SetupRun, TheLockWaitShowsItsWindowUntilTheLockIsFreeOrEsc) {
  const std::string lockPath = sys.file("msgbase/NORVA.LOC");
  platform::File lock;
  {
    // The other handle, opened with DenyAll, keeps the lock file from being opened, so
    // takeSetupLock has to wait.
    platform::File other = platform::File::open(
        lockPath, {platform::Access::Write, platform::Share::DenyAll, platform::Create::Truncate});
    ASSERT_TRUE(other.isOpen());
    bool shown = false;
    f.host.beforeKey = [&](int) { shown = screenShows(f.tk.screen(), kLockWaitText); };
    f.host.press({'x', k::kEsc});  // another key: try again at once
    // Esc ends the wait with kEscape, removes the window and leaves the lock unopened.
    EXPECT_EQ(takeSetupLock(f.tk, state.config, lock).value(), LockResult::kEscape);
    EXPECT_TRUE(shown);
    EXPECT_EQ(f.tk.windowCount(), 0);
    EXPECT_FALSE(lock.isOpen());

    // The other program ends while we wait.
    f.host.beforeKey = [&](int) { (void)other.close(); };
    f.host.press({'x'});
    EXPECT_EQ(takeSetupLock(f.tk, state.config, lock).value(), LockResult::kHeld);
    EXPECT_TRUE(lock.isOpen());
  }
  Config noBase = state.config;
  // With no message base directory there is nothing to lock. This is kNoLock, not an error.
  setFieldText(noBase.bbsPath, sys.file("missing/"));
  platform::File none;
  EXPECT_EQ(takeSetupLock(f.tk, noBase, none).value(), LockResult::kNoLock);
}

TEST_F(SetupRun, ALockFileThatCannotBeOpenedIsAnErrorNamingIt) {
  const std::string lockPath = sys.file("msgbase/NORVA.LOC");
  // A directory in place of the lock file makes the open fail for a reason other than sharing. The
  // error names the path and the system's message, and no wait window is left behind.
  ASSERT_TRUE(platform::makeDirectory(lockPath));
  platform::File lock;
  const platform::Expected<LockResult> taken = takeSetupLock(f.tk, state.config, lock);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().text(), "Can't open the lock file " + lockPath + ": Is a directory");
  EXPECT_FALSE(lock.isOpen());
  EXPECT_EQ(f.tk.windowCount(), 0);
}

}  // namespace
}  // namespace norva::setup
