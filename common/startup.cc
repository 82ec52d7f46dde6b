#include "common/startup.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "common/config_file.h"
#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace norva {
namespace {

constexpr std::string_view kWaitingText =
    "Waiting for another copy of Norva, Tolvik or Halden to finish...\n";
constexpr std::string_view kTimeOutText =
    "\nAnother copy of Norva, Tolvik or Halden did not finish in time...\n\nExiting...\n";
constexpr std::string_view kBreakText = "\n+++ Ctrl-break +++\n";
constexpr int kEscKey = 27;
constexpr int kStandardError = 2;

// Start-up failures are printed on the console only: the log is not open.
[[noreturn]] void failStartup(std::string_view text, int code) {
  writeText(text);
  endProgram(code);
}

int configFailureCode() { return run().program == Program::Tolvik ? 1 : 4; }

void readConfiguration() {
  Run& r = run();
  ConfigLoadResult load = loadConfigStrict(r.systemDir + "Norva.CFG", r.config);
  if (load == ConfigLoadResult::ReadError) {
    failStartup("Can't read Norva.CFG\n", configFailureCode());
  }
  if (load == ConfigLoadResult::RevisionError) {
    writeText("ERROR: Norva.CFG is not created by Halden ");
    writeText("0");
    writeText(".");
    writeText("94");
    writeText(" or later.\n");
    if (r.config.versionMajor == 0 && r.config.versionMinor == '$') {
      writeText("Running Halden will update the config files.\n");
    }
    endProgram(configFailureCode());
  }
  r.configLoaded = true;
}

// Waits until the clock shows the second after next, or a key is pressed.
void waitForNextSecond() {
  uint32_t start = platform::nowSeconds();
  while (platform::nowSeconds() < start + 2) {
    platform::sleepMillis(50);
  }
}

// Who takes the lock: the command's name and switches for the run header
// of a failure in the log.
struct LockTaker {
  std::string_view commandName;
  uint32_t switches;
};

// Appends the run header of the taker, text and the exit line of exitCode
// to the configured log file (made when missing). False when there is no
// log to write to: no log file set, no command, or the file cannot be
// opened or written.
bool logBeforeStart(const LockTaker& taker, std::string_view text, int exitCode) {
  const Run& r = run();
  const std::string_view name = fieldText(r.config.logName);
  if (name.empty() || taker.commandName.empty()) return false;
  const uint16_t style = r.config.logStyle;
  const platform::LocalTime now = platform::localNow();
  std::string lines = formatLogHeader(style, r.program, now,
                                      formatRunHeaderText(taker.commandName, taker.switches));
  lines += formatLogLine(style, r.program, now, text);
  lines += formatLogLine(style, r.program, now, formatExitText(r.program, exitCode));
  platform::OpenMode mode;
  mode.access = platform::Access::Write;
  mode.share = platform::Share::DenyNone;
  mode.create = platform::Create::OpenOrCreate;
  mode.append = true;
  platform::File file = platform::File::open(name, mode);
  return file.isOpen() && file.writeAll(lines) && file.close();
}

// The suite lock cannot be had: the console shows consoleText; the log,
// which is not open yet, gets a run header of its own with logText and the
// exit line, or standard error logText when there is no log to write to. A
// run started by cron or a mailer that ends here thus leaves a trace.
[[noreturn]] void failSuiteLock(std::string_view consoleText, const std::string& logText,
                                const LockTaker& taker) {
  writeText(consoleText);
  if (!logBeforeStart(taker, logText, 4)) {
    const char* program = run().program == Program::Tolvik ? "tolvikx" : "norvax";
    (void)platform::writeDescriptor(kStandardError, std::string(program) + ": " + logText + "\n");
  }
  endProgram(4);
}

// Only another program holding the lock is worth waiting for; any other
// failure to open the lock file (permissions, a directory of that name,
// the handle table) is no conflict that time cures.
[[noreturn]] void failLockFile(const std::string& path, int err, const LockTaker& taker) {
  const std::string text = format(kLockFileErrorFormat, shownText(path).c_str(),
                                  err != 0 ? std::strerror(err) : "unknown error");
  failSuiteLock(text + "\n", text, taker);
}

void checkDirectories() {
  Run& r = run();
  const Config& c = r.config;
  if (c.akaList[0].address.zone == 0) failStartup("Main nodenumber not defined in Halden!\n", 4);
  if (fieldText(c.netPath).empty() || fieldText(c.bbsPath).empty() || fieldText(c.inPath).empty() ||
      fieldText(c.outPath).empty()) {
    failStartup("Not all required subdirectories are defined in Halden!\n", 4);
  }
  struct Check {
    std::string_view setting;
    const char* name;
    bool required;
  };
  const Check checks[] = {
      {fieldText(c.netPath), "netmail", true},
      {fieldText(c.bbsPath), "message base", true},
      {fieldText(c.inPath), "inbound", true},
      {fieldText(c.outPath), "outbound", true},
      {fieldText(c.pmailPath), "personal mail", false},
      {fieldText(c.sentEchoPath), "sent echomail", false},
      {fieldText(c.autoGoldEdPath), "AREAS.GLD", false},
  };
  for (const Check& check : checks) {
    if (!check.required && check.setting.empty()) continue;
    if (platform::directoryExists(directorySetting(check.setting))) continue;
    logWrite(format("The %s directory does not exist", check.name), kLogAlways);
    failStartup("Please enter the required subdirectories first!\n", 4);
  }
}

void clampSettings() {
  Config& c = run().config;
  if (c.maxExports < 64) c.maxExports = 64;
  if (c.maxMsgSize < 45) c.maxMsgSize = 45;
  if (c.recBoard > 500) c.recBoard = 0;
  if (c.badBoard > 500) c.badBoard = 0;
  if (c.dupBoard > 500) c.dupBoard = 0;
}

void upperCase(char* text, size_t size) {
  for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
    text[i] = platform::asciiUpper(text[i]);
  }
}

}  // namespace

void takeSuiteLock(std::string_view commandName, uint32_t switches) {
  Run& r = run();
  const LockTaker taker{commandName, switches};
  std::string dir = directorySetting(fieldText(r.config.bbsPath));
  if (dir.empty() || !platform::directoryExists(dir)) return;
  std::string path = dir + "NORVA.LOC";

  platform::FileError error = platform::FileError::None;
  r.suiteLock = platform::File::open(
      path, {platform::Access::Write, platform::Share::DenyWrite, platform::Create::Truncate},
      &error);
  if (r.suiteLock.isOpen()) return;
  if (error == platform::FileError::PathNotFound) return;
  if (error != platform::FileError::SharingViolation) failLockFile(path, errno, taker);

  writeText(kWaitingText);
  int64_t startMs = platform::monotonicMillis();
  bool escape = false;
  for (;;) {
    r.suiteLock = platform::File::open(
        path, {platform::Access::Write, platform::Share::DenyAll, platform::Create::Truncate},
        &error);
    if (r.suiteLock.isOpen()) break;
    if (error != platform::FileError::SharingViolation) failLockFile(path, errno, taker);
    if (r.config.activTimeOut != 0 &&
        platform::monotonicMillis() - startMs >= int64_t{r.config.activTimeOut} * 1000) {
      break;
    }
    int key = platform::pollKey();
    if (key == kEscKey) {
      escape = true;
      break;
    }
    if (key >= 0) continue;
    waitForNextSecond();
  }
  if (!escape) {
    while (platform::pollKey() >= 0) {
    }
  }
  if (!r.suiteLock.isOpen()) failSuiteLock(kTimeOutText, kLockTimeOutLogText, taker);
}

std::string directorySetting(std::string_view stored) {
  std::string path = platform::hostPath(stored);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path;
}

std::string findSystemDirectory() {
  std::optional<std::string> env = platform::environment("NORVA");
  if (env && !env->empty()) return directorySetting(*env);
  return platform::executableDirectory();
}

void peekConfiguration() {
  Run& r = run();
  Config config{};
  if (loadConfigStrict(r.systemDir + "Norva.CFG", config) == ConfigLoadResult::Ok)
    r.config = config;
}

SettleReport settleUnderLock(const std::string& systemDir) {
  return settleSystemDirectory(systemDir);
}

void reportSettled(const SettleReport& report) {
  for (const std::string& line : report.done) logWrite(line, kLogAlways);
  for (const std::string& line : report.failed) logWrite(line, kLogAlways);
  // A configuration import that cannot be finished leaves the files a mix
  // of old and new: no run works on them.
  if (!report.failed.empty() &&
      report.failed.front().find(kImportJournalName) != std::string::npos) {
    logWriteAndEnd("The interrupted configuration import cannot be finished", kLogAlways, 4);
  }
}

void openSystem(std::string_view commandName, uint32_t switches) {
  Run& r = run();
  readConfiguration();
  if (r.config.genOptions & kGenCtrlBreak) {
    platform::installBreakHandler(&r.breakFlag, kBreakText);
  }
  takeSuiteLock(commandName, switches);
  // What a killed program left: an import finished (its NORVA.CFG is the
  // one to run with), temporary files removed.
  const SettleReport settled = settleUnderLock(r.systemDir);
  if (settled.configReplaced) readConfiguration();
  checkDirectories();
  clampSettings();
  openLog(commandName, switches);
  reportSettled(settled);
  upperCase(r.config.topic1, sizeof r.config.topic1);
  upperCase(r.config.topic2, sizeof r.config.topic2);
  if (r.config.extraHandles != 0) {
    unsigned extra = r.config.extraHandles < 235 ? r.config.extraHandles : 235;
    if (!platform::raiseHandleLimit(20 + extra)) endProgram(232);
  }
  writeText("\n");
  setColour(kLightGrey, kBlack, 0x07);
  writeText("\n\n");
}

void writeBackConfig() {
  Run& r = run();
  if (!writeBackRunTimePart(r.systemDir + "Norva.CFG", r.config)) {
    logWrite("Can't write Norva.CFG", kLogAlways);
    restoreCursor();
  }
}

void releaseLock() {
  Run& r = run();
  if (r.suiteLock.isOpen()) (void)r.suiteLock.close();
}

}  // namespace norva
