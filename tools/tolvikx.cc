/*
 * Runs the tools program. Start-up reads the configuration and looks at argv[1] only to name the
 * log header for takeSuiteLock. It then settles leftover state under the lock, checks the main
 * address, the four directories and the area file, and builds the board name table. The command
 * table is then searched again. A matching row either prints its usage, or parses its switches,
 * opens its log, replays any journal and calls its handler, which ends the program. Anything
 * unmatched falls through to the general usage.
 */
#include "tools/tolvikx.h"

#include <string>
#include <string_view>

#include "common/add_new_areas.h"
#include "common/auto_export.h"
#include "common/config_file.h"
#include "common/console.h"
#include "common/log.h"
#include "common/run.h"
#include "common/startup.h"
#include "common/switches.h"
#include "common/system_file.h"
#include "mailproc/journal/recovery.h"
#include "mailproc/session/console_reporter.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/names.h"
#include "platform/process.h"
#include "tools/export_command.h"
#include "tools/msgm_command.h"
#include "tools/notify_command.h"
#include "tools/post_command.h"
#include "tools/tool_texts.h"
#include "tools/tools_run.h"

namespace norva {
namespace {

using Handler = void (*)(int argc, char** argv, const ToolsSystem& system);

// One row of the command table: the word and letter that select it, the switches it accepts and
// the usage text shown for '?'.
struct ToolsCommand {
  std::string_view word;
  char letter;
  std::string_view logName;  // run header; empty: no working command
  uint32_t allowed;
  std::string_view usage;
  Handler handler;
};

// Prints to the console and ends with the given errorlevel; used where the log may not be open
// yet.
[[noreturn]] void failStartup(std::string_view text, int code) {
  writeText(text);
  endProgram(code);
}

// The whole NORVA.CFG, whatever its revision.
void readToolsConfiguration() {
  Run& r = run();
  const ConfigLoadResult load = loadConfigStrict(r.systemDir + "Norva.CFG", r.config);
  // Only ReadError stops the run; any other load result keeps what loadConfigStrict put into
  // r.config.
  if (load == ConfigLoadResult::ReadError) failStartup(kToolsCantReadConfigText, 1);
  r.configLoaded = true;
  Config& c = r.config;
  // Out-of-range values are forced rather than rejected: a maxExports of 10 becomes 64, and a
  // recBoard of 600 becomes 0.
  if (c.maxExports < 64) c.maxExports = 64;
  if (c.maxMsgSize < 45) c.maxMsgSize = 45;
  if (c.recBoard > 500) c.recBoard = 0;
  if (c.badBoard > 500) c.badBoard = 0;
  if (c.dupBoard > 500) c.dupBoard = 0;
  c.bbsProgram = 2;
}

void checkToolsDirectories() {
  const Config& c = run().config;
  // A zone of 0 in the first AKA counts as no main address.
  if (c.akaList[0].address.zone == 0) failStartup(kToolsNoMainAddressText, 4);
  const struct {
    std::string_view setting;
    const char* name;
  } checks[] = {
      {fieldText(c.netPath), "netmail"},
      {fieldText(c.bbsPath), "message base"},
      {fieldText(c.inPath), "inbound"},
      {fieldText(c.outPath), "outbound"},
  };
  // Every setting must be filled before any directory is looked at, so an empty one gives the "not
  // defined" text rather than a missing directory.
  for (const auto& check : checks) {
    if (check.setting.empty()) failStartup(kToolsDirectoriesNotSetText, 4);
  }
  for (const auto& check : checks) {
    // The first directory that does not exist is named in the log and ends the run with errorlevel
    // 4; later ones are not checked.
    if (platform::directoryExists(directorySetting(check.setting))) continue;
    logWrite(format("The %s directory does not exist", check.name), kLogAlways);
    failStartup(kToolsDirectoryMissingText, 4);
  }
}

// The area file must be readable before any command runs.
void checkAreaFile() {
  Run& r = run();
  SystemFile areas;
  if (!areas.open(kAreaFile, r.systemDir, r.config.maxExports, false) || !areas.close()) {
    if (!areas.failureText().empty()) logWrite(areas.failureText(), kLogAlways);
    logWriteAndEnd(kToolsCantReadAreaFileText, kLogAlways, 1);
  }
}

void runAbout(int, char**, const ToolsSystem&) {
  writeText(kToolsAboutText);
  endProgram(0);
}

// The areas the toss found become areas of NORVA.AR; with /A the files
// of AutoExport follow.
void runAddNew(int, char**, const ToolsSystem&) {
  Run& r = run();
  const AddNewResult result = addNewAreas(r.config);
  // A blank line follows only when addNewAreas reported any added or already present area.
  if (result.added + result.present > 0) newLine();
  if ((r.switches & switchBit('A')) != 0) {
    for (const std::string& failure : autoExport(r.config, r.systemDir, platform::localNow())) {
      logWrite(failure, kLogAlways);
    }
  }
}

const ToolsCommand kCommands[] = {
    {"NOTIFY", 'N', "NOTIFY", kSwitchesNotify, kNotifyUsage, notifyCommand},
    {"POST", 'P', "POST", kSwitchesPost, kPostUsage, postCommand},
    {"EXPORT", 'E', "EXPORT", kSwitchesExport, kExportUsage, exportCommand},
    {"MSGM", 'G', "MSGM", kSwitchesMsgM, kMsgMUsage, msgmCommand},
    {"AddNew", 'W', "ADDNEW", kSwitchesAddNew, kAddNewUsage, runAddNew},
    {"ABOUT", 'A', "", 0, "", runAbout},
};

bool matches(std::string_view arg, const ToolsCommand& command) {
  // A one-character argument selects by letter, ignoring case, so 'g' selects MSGM and 'w' selects
  // AddNew; anything longer must equal the whole word.
  if (arg.size() == 1) return platform::asciiUpper(arg[0]) == command.letter;
  return platform::equalsIgnoringAsciiCase(arg, command.word);
}

// True when the argument starts with '?' or has it as its second character, as in "/?" or "-?".
bool asksForUsage(const char* arg) { return arg[0] == '?' || (arg[0] != '\0' && arg[1] == '?'); }

}  // namespace

int tolvikxMain(int argc, char** argv) {
  Run& r = run();
  r.program = Program::Tolvik;
  consoleInit();
  clearScreen();
  drawBanner(kToolsBannerLine);
  r.systemDir = findSystemDirectory();
  readToolsConfiguration();
  if (r.config.genOptions & kGenCtrlBreak) {
    platform::installBreakHandler(&r.breakFlag, "\n+++ Ctrl-break +++\n");
  }
  // A run that cannot get the lock says so in the log under the header of
  // its command (its switches are not read yet).
  std::string_view logName;
  for (const ToolsCommand& command : kCommands) {
    // Only the log name is taken here; ABOUT, an unknown word or no argument leave it empty.
    if (argc >= 2 && matches(argv[1], command)) {
      logName = command.logName;
      break;
    }
  }
  takeSuiteLock(logName, 0);
  {
    const SettleReport settled = settleUnderLock(r.systemDir);
    // Settling can put a new configuration in place, so it is read and clamped again.
    if (settled.configReplaced) readToolsConfiguration();
    reportSettled(settled);
  }
  checkToolsDirectories();
  checkAreaFile();
  const ToolsSystem system{buildBoardNames(r.config)};
  // Exits that bypass endToolsCommand still save the last MSGID serial through this hook.
  r.beforeExit = [] { (void)storeSerial(); };

  if (argc >= 2) {
    for (const ToolsCommand& command : kCommands) {
      if (!matches(argv[1], command)) continue;
      // Usage is printed only for rows that have one, so "ABOUT ?" simply runs About.
      if (!command.usage.empty() && argc >= 3 && asksForUsage(argv[2])) {
        writeText(command.usage);
        endProgram(0);
      }
      // ABOUT has no log name, so it gets no switch parsing, no log and no journal recovery.
      if (!command.logName.empty()) {
        r.switches = parseSwitches(argc, argv, command.allowed);
        openLog(command.logName, r.switches);
        // A journal that a dead run of the mail processor left is only
        // right until the next writer appends to its files.
        ConsoleReporter reporter;
        JamSession jam{reporter};
        HudsonState hudson{reporter};
        recoverFromJournal({jam, hudson});
      }
      // The handler either ends the program itself, as runAbout does, or returns so that
      // endToolsCommand stores the serial and exits with 0; either way the loop never reaches
      // another row.
      command.handler(argc, argv, system);
      endToolsCommand();
    }
  }
  // Reached only without a command argument, or when argv[1] matches no row.
  writeText(kToolsGeneralUsage);
  endProgram(0);
}

}  // namespace norva
