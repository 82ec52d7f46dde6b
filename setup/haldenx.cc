/*
 * Runs the setup program. haldenxMain handles the three command-line tools before anything else.
 * Otherwise it reads the switches, requires a terminal, sets the shell prompt, loads the
 * configuration, opens the screen and toolkit and takes the suite lock. It then settles what an
 * interrupted run left, checks the configuration revision and binds the editors to closures over
 * the toolkit and state. runSetupSession then runs the main menu, the save question and the
 * automatic export.
 */
#include "setup/haldenx.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/auto_export.h"
#include "common/bad_echo_file.h"
#include "common/config_file.h"
#include "common/interrupted_writes.h"
#include "common/log.h"
#include "common/run.h"
#include "common/startup.h"
#include "common/system_file_image.h"
#include "mailproc/areamgr/request_reader.h"
#include "platform/curses_screen.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "setup/area_manager.h"
#include "setup/config_text.h"
#include "setup/dialogs.h"
#include "setup/keys.h"
#include "setup/netmail_board.h"
#include "setup/node_manager.h"
#include "setup/pack_manager.h"
#include "setup/suite_lock.h"
#include "setup/terminal_host.h"
#include "setup/uplink_editor.h"

namespace norva::setup {
namespace {

constexpr int kMainMenuColumn = 3;
constexpr int kMainMenuRow = 6;
constexpr size_t kMaxKeptPrompt = 64;
constexpr char kTitle[] = "NorvaXG 1.60 \xF9 Setup Utility";
constexpr char kBanner[] = "Configuration of the Norva FidoNet mail processor";

// Offers to install the areas that the mail processor met while tossing.
void askNewAreas(Toolkit& tk, SetupState& state, const Editors& editors) {
  // The count of records is kept in state only while the question is asked and is zero again
  // afterwards. An empty file ends here with nothing shown.
  std::vector<BadEchoRecord> records;
  readBadEchoFile(BadEchoCount::RoundUp, records);
  state.newAreaCount = static_cast<int>(records.size());
  if (state.newAreaCount == 0) return;
  tk.showStatus(kNewAreasStatusText);
  int answer = askYesNo(tk, kNewAreasQuestionText, 'Y');
  if (answer == 'Y') {
    if (editors.areaManager) {
      // The manager is called first, so it runs even when state.changed is already set, and an
      // earlier change is not lost when it reports none.
      state.changed = editors.areaManager() || state.changed;
    } else {
      messageBox(tk, notAvailableText("The area manager"));
    }
  } else if (answer == 'N' && !removeBadEchoFile()) {
    messageBox(tk, "Can't delete " + state.systemDir + kBadEchoFileName);
  }
  state.newAreaCount = 0;
}

}  // namespace

SetupSwitches parseSetupSwitches(int argc, const char* const* argv) {
  SetupSwitches s;
  if (argc < 2) return s;
  std::string_view first = argv[1];
  if (first == "/M") s.screen = ScreenMode::kMonochrome;
  if (first == "/C") s.screen = ScreenMode::kColour;
  if (first == "/OS2" || first == "/WIN" || first == "/X32" || first == "/32") s.wide = true;
  return s;
}

// The DOS prompt codes $_ (new line), $n (drive) and $g ('>') put the hint on its own line above
// the prompt. A null prompt, or a 70-character one, gets the hint followed by "$n$g".
std::string shellPrompt(const char* currentPrompt) {
  std::string prompt = "Enter the command \"EXIT\" to return to Halden.$_";
  if (currentPrompt != nullptr && std::strlen(currentPrompt) <= kMaxKeptPrompt) {
    return prompt + currentPrompt;
  }
  return prompt + "$n$g";
}

void loadSetupState(SetupState& state) {
  SetupConfig loaded = loadConfigForSetup(state.systemDir + kConfigFileName);
  state.config = loaded.config;
  state.changed = loaded.changed;
  state.revisionOk = loaded.revisionOk;
  state.areaDefaults = loadAreaDefaults(state.systemDir, state.config.maxExports, true);
}

void drawDesktop(Toolkit& tk) {
  const ColorSet& c = tk.colors();
  tk.fill(' ', 0, 0, kScreenColumns - 1, kScreenRows - 1, c.statusForeground, c.statusBackground,
          kMonoNormal);
  int length = static_cast<int>(std::strlen(kTitle));
  tk.putText(kTitle, (kScreenColumns - length) / 2, 1, c.titleForeground, c.statusBackground,
             kMonoBright);
  length = static_cast<int>(std::strlen(kBanner));
  tk.putText(kBanner, (kScreenColumns - length) / 2, 2, c.statusForeground, c.statusBackground,
             kMonoNormal);
  tk.fill(0xDC, 0, 4, kScreenColumns - 1, 4, c.frame, c.statusBackground, kMonoNormal);
  tk.fill(0xDF, 0, 23, kScreenColumns - 1, 23, c.frame, c.statusBackground, kMonoNormal);
}

std::vector<std::string> robotLikeNames(const Config& config) {
  std::vector<std::string> names;
  auto check = [&names](std::string_view name) {
    if (!name.empty() && isRobotName(name)) names.emplace_back(name);
  };
  check(fieldText(config.sysOpName));
  for (const UserEntry& user : config.users) check(fieldText(user.name));
  return names;
}

void warnOfRobotLikeNames(Toolkit& tk, const Config& config) {
  for (const std::string& name : robotLikeNames(config)) {
    messageBox(tk, format(kRobotNameWarningFormat, name.c_str()));
  }
}

int runSetupSession(Toolkit& tk, SetupState& state, const Editors& editors) {
  warnOfRobotLikeNames(tk, state.config);
  askNewAreas(tk, state, editors);
  // The main menu is built once per session. current starts at -1 so the first run picks the first
  // selectable item. runMenu writes the position back, so returning to the menu after Esc at the
  // save question lands on the same item.
  std::unique_ptr<Menu> main = buildMainMenu(tk, state, editors);
  tk.genOptions = &state.config.genOptions;
  tk.akas = state.config.akaList;
  int current = -1;
  // answer starts as N, so a session with no change leaves the loop without the question and saves
  // nothing.
  int answer = 'N';
  for (;;) {
    if (runMenu(tk, *main, kMainMenuColumn, kMainMenuRow, &current)) state.changed = true;
    if (!state.changed) break;
    warnOfRobotLikeNames(tk, state.config);
    answer = askYesNo(tk, kSaveChangesText, 'Y');
    // Esc at the question reopens the menu; any other answer ends the loop.
    if (answer != key::kEsc) break;
  }
  tk.working();
  if (answer == 'Y') {
    for (const std::string& text : saveConfig(state.systemDir, state.config, state.areaDefaults)) {
      messageBox(tk, text);
    }
  }
  // The automatic export runs whatever the answer was, whether or not anything was saved.
  if (editors.autoExport) editors.autoExport();
  return 0;
}

namespace {

// The groups file of jamnntpd from NORVA.CFG and NORVA.AR, written whole
// in one rename. 0, or 1 with the reason on standard error.
int jamnntpdGroupsCommand(const std::string& systemDir, const std::string& path) {
  Config config{};
  // Only a read error stops the command; any other load result goes on with what was loaded.
  if (loadConfigStrict(systemDir + "NORVA.CFG", config) == ConfigLoadResult::ReadError) {
    std::fprintf(stderr, "haldenx: %sNORVA.CFG cannot be read\n", systemDir.c_str());
    return 1;
  }
  const auto image = readSystemFileImage(kAreaFile, systemDir, config.maxExports);
  if (!image.ok()) {
    std::fprintf(stderr, "haldenx: %s\n", image.error().text().c_str());
    return 1;
  }
  std::vector<std::string> skipped;
  // jamnntpdGroupsText lists in skipped the tags of the areas it left out. Each gets a line on
  // standard error, but the file is still written and the result can still be 0.
  const std::string text = jamnntpdGroupsText(config, areaRecordsOf(*image), skipped);
  for (const std::string& tag : skipped) {
    std::fprintf(stderr, "haldenx: area %s left out: its tag or JAM path holds a blank\n",
                 tag.c_str());
  }
  if (!platform::writeFileAtomic(path, text)) {
    std::fprintf(stderr, "haldenx: %s: cannot be written\n", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int haldenxMain(int argc, char** argv) {
  // The three tools are handled before the terminal check and take exactly one FILE argument.
  if (argc >= 2 && (std::strcmp(argv[1], "--export-config") == 0 ||
                    std::strcmp(argv[1], "--import-config") == 0 ||
                    std::strcmp(argv[1], "--jamnntpd-groups") == 0)) {
    if (argc != 3) {
      std::fprintf(stderr, "usage: haldenx %s FILE\n", argv[1]);
      return 1;
    }
    std::string systemDir = findSystemDirectory();
    // The character after "--" tells the tools apart: 'j' in "--jamnntpd-groups", 'e' in
    // "--export-config", 'i' in "--import-config".
    if (argv[1][2] == 'j') return jamnntpdGroupsCommand(systemDir, argv[2]);
    return argv[1][2] == 'e' ? exportConfigCommand(systemDir, argv[2])
                             : importConfigCommand(systemDir, argv[2]);
  }
  SetupSwitches switches = parseSetupSwitches(argc, argv);
  // Loading may make or convert files: without a terminal nothing is done.
  if (!platform::stdinIsTerminal() || !platform::stdoutIsTerminal()) {
    std::fputs("haldenx: standard input and output must be a terminal\n", stderr);
    return 1;
  }
  std::optional<std::string> prompt = platform::environment("PROMPT");
  (void)platform::setEnvironment("PROMPT", shellPrompt(prompt ? prompt->c_str() : nullptr));
  Run& r = run();
  r.program = Program::Halden;
  SetupState state;
  state.systemDir = findSystemDirectory();
  state.wide = switches.wide;
  r.systemDir = state.systemDir;
  loadSetupState(state);

  // /M forces monochrome and /C colour; with neither switch, the configuration's kGenMonochrome
  // flag decides.
  bool mono = switches.screen == ScreenMode::kMonochrome ||
              (switches.screen == ScreenMode::kAuto && (state.config.genOptions & kGenMonochrome));
  auto opened = platform::CursesScreen::open(mono);
  if (!opened.ok()) {
    std::fprintf(stderr, "haldenx: %s\n", opened.error().text().c_str());
    return 1;
  }
  const std::unique_ptr<platform::CursesScreen> terminal = std::move(*opened);
  TerminalHost host(*terminal);
  Toolkit tk(host, mono, colorSet(state.config.colorSet));
  tk.buildDate = __DATE__;
  tk.systemDir = state.systemDir;
  drawDesktop(tk);

  platform::File lock;
  int code = 0;
  const platform::Expected<LockResult> locked = takeSetupLock(tk, state.config, lock);
  if (!locked.ok()) {
    terminal->close();
    std::fprintf(stderr, "haldenx: %s\n", locked.error().text().c_str());
    return 1;
  }
  // A held lock, or no lock at all, goes on. Escape ends the program with 0. A timeout closes the
  // screen before printing, so the text lands on the normal terminal.
  switch (*locked) {
    case LockResult::kHeld:
    case LockResult::kNoLock:
      break;
    case LockResult::kEscape:
      return 0;
    case LockResult::kTimedOut:
      terminal->close();
      std::puts(kLockTimeOutText);
      return 0;
  }
  {
    // What a killed program left: an interrupted configuration import is
    // finished (and the files read again), temporary files removed.
    const SettleReport settled = settleSystemDirectory(state.systemDir);
    // The state is loaded again when settling replaced the configuration or did anything else, so
    // the menus show the files as they now are. Each failure gets its own box.
    if (settled.configReplaced || !settled.done.empty()) loadSetupState(state);
    for (const std::string& line : settled.failed) messageBox(tk, line);
  }
  // With a configuration of the wrong revision only the message is shown, no menu is run and the
  // exit code stays 0.
  if (!state.revisionOk) {
    messageBox(tk, kConfigRevisionText);
  } else {
    Editors editors;
    // The editors capture tk and state by reference; both live until runSetupSession has returned.
    editors.areaManager = [&tk, &state] { return areaManager(tk, state); };
    editors.nodeManager = [&tk, &state] { return nodeManager(tk, state); };
    editors.packManager = [&tk, &state] { return packManager(tk, state); };
    editors.uplink = [&tk, &state](int entry) { return editUplink(tk, state, entry); };
    editors.areaDefaults = [&tk, &state] { return editAreaDefaults(tk, state); };
    editors.netmailBoard = [&tk, &state](int aka) { return editNetmailBoard(tk, state, aka); };
    // The files other programs read, written from what the session leaves.
    editors.autoExport = [&tk, &state] {
      for (const std::string& failure :
           autoExport(state.config, state.systemDir, platform::localNow())) {
        messageBox(tk, failure);
      }
    };
    code = runSetupSession(tk, state, editors);
  }
  terminal->close();
  return code;
}

}  // namespace norva::setup
