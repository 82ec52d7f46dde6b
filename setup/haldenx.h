// The setup program haldenx: the switches, the start-up (system directory,
// configuration and area defaults, screen, suite lock, revision check, new
// areas), the main menu, and saving on exit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "setup/menu_tree.h"
#include "setup/setup_state.h"
#include "setup/toolkit.h"

namespace norva::setup {

inline constexpr char kSaveChangesText[] = "Save changes ?";
inline constexpr char kNewAreasStatusText[] =
    "Install new areas names found by Norva when it was tossing";
inline constexpr char kNewAreasQuestionText[] = "New areas found. Install in AreaManager ?";

// A name the system takes netmail for that the mail processor takes for
// its AreaMgr robot (a to-name that begins with a robot name).
inline constexpr char kRobotNameWarningFormat[] = "Warning: netmail to \"%s\" goes to AreaMgr";

enum class ScreenMode { kAuto, kMonochrome, kColour };

struct SetupSwitches {
  ScreenMode screen = ScreenMode::kAuto;
  bool wide = false;
};

// Only the first argument counts, compared exactly: "/M", "/C", "/OS2",
// "/WIN", "/X32", "/32". Anything else is ignored.
SetupSwitches parseSetupSwitches(int argc, const char* const* argv);

// The PROMPT of the DOS shell: the hint to type EXIT, then the current
// prompt when it has at most 64 characters, else "$n$g".
std::string shellPrompt(const char* currentPrompt);

// Loads NORVA.CFG (converting or making it) and the area defaults of the
// system directory into state.
void loadSetupState(SetupState& state);

// Rows 1..4, 23 and 24 of the screen: the title, the banner and the lines.
void drawDesktop(Toolkit& tk);

// The names netmail reaches this system's own addresses by, the SysOp
// name and the eight "Users", that the mail processor takes for a name of
// its AreaMgr robot ("AREAFIX", "AREAMGR", "AREALINK", "ECHOMGR" or
// "NORVA" at the start): netmail to them never reaches a reader.
std::vector<std::string> robotLikeNames(const Config& config);

// One message box per such name (kRobotNameWarningFormat).
void warnOfRobotLikeNames(Toolkit& tk, const Config& config);

// Everything after the lock: the warnings of robot-like names, the
// new-areas question, the menus until the user leaves them (with the
// warnings again before "Save changes ?") and the save. Returns the exit
// code.
int runSetupSession(Toolkit& tk, SetupState& state, const Editors& editors);

// The program.
int haldenxMain(int argc, char** argv);

}  // namespace norva::setup
