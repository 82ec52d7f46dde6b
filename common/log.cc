#include "common/log.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/pending_file.h"

namespace norva {
namespace {

constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr std::string_view kWeekdays = "SunMonTueWedThuFriSat";

std::string_view monthName(int month) {
  if (month < 1 || month > 12) month = 1;
  return kMonths.substr(static_cast<size_t>(month - 1) * 3, 3);
}

std::string_view weekdayName(int weekday) {
  if (weekday < 0 || weekday > 6) weekday = 0;
  return kWeekdays.substr(static_cast<size_t>(weekday) * 3, 3);
}

unsigned u(int value) { return static_cast<unsigned>(value); }

std::string printed(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), fmt, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string printed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = printed(fmt, args);
  va_end(args);
  return text;
}

// "Sun  1 Jan 24" style date of the FrontDoor run headers.
std::string frontDoorDate(const platform::LocalTime& t) {
  const std::string_view weekday = weekdayName(t.weekday);
  const std::string_view month = monthName(t.month);
  return printed("%.3s %2u %.3s %02u", weekday.data(), u(t.day), month.data(), u(t.year % 100));
}

// The log is UTF-8: a message's code-page-437 bytes become their Unicode
// characters and its control bytes their screen glyphs, as on the console;
// only the line ends of the suite's own texts stay line ends.
void appendLogText(std::string& line, std::string_view message) {
  size_t start = 0;
  for (size_t end = message.find('\n'); end != std::string_view::npos;
       start = end + 1, end = message.find('\n', start)) {
    line += screenTextUtf8(message.substr(start, end - start));
    line += '\n';
  }
  line += screenTextUtf8(message.substr(start));
}

constexpr std::string_view kStars = "**************************************************";  // fifty

// Appends bytes to a log file. OpenExisting: the line is dropped when the
// file does not exist. Returns whether the file was opened.
bool appendToLog(std::string_view name, std::string_view bytes, platform::Create create) {
  if (name.empty()) return false;
  platform::OpenMode mode;
  mode.access = platform::Access::Write;
  mode.share = platform::Share::DenyNone;
  mode.create = create;
  mode.append = true;
  platform::File file = platform::File::open(name, mode);
  if (!file.isOpen()) return false;
  // A line that cannot be written is dropped silently.
  if (file.writeAll(bytes)) {
    (void)file.close();
  }
  return true;
}

// Appends one line to the main log. Returns whether the log file was
// opened. The tools program logs only after its own run header.
bool appendLogLine(std::string_view message) {
  Run& r = run();
  if (r.program == Program::Tolvik && !r.log.headerWritten) return false;
  const std::string line = formatLogLine(r.config.logStyle, r.program, platform::localNow(),
                                         message, r.log.timeSeparator);
  return appendToLog(fieldText(r.config.logName), line, platform::Create::OpenExisting);
}

bool sameLogName(std::string_view a, std::string_view b) {
  const std::string x = platform::hostPath(a);
  const std::string y = platform::hostPath(b);
  return platform::equalsIgnoringAsciiCase(x, y);
}

// Shows the message on the console unless the category says not to and
// appends it to the main log when the category passes the mask. Returns
// whether the log file was opened.
bool showAndLog(std::string_view message, uint16_t category) {
  Run& r = run();
  if (!(category & kLogNoConsole)) {
    writeText(message);
    newLine();
  }
  if (category == 0) return false;
  if ((category & (r.log.mask | kLogAlways)) == 0 && (r.log.mask & kLogAlways) == 0) return false;
  return appendLogLine(message);
}

// A temporary file that could not be deleted is logged with the reason.
void logKeptTemporaryFile(const std::string& path, int err) {
  logWrite(format("Cannot delete temporary file %s: %s", path.c_str(), std::strerror(err)),
           kLogAlways);
}

// Installed when the program starts, before anything can write a file.
[[maybe_unused]] const bool kTemporaryFileReporterSet =
    (platform::setPendingFileReporter(logKeptTemporaryFile), true);

}  // namespace

std::string formatLogLine(uint16_t style, Program program, const platform::LocalTime& t,
                          std::string_view message, char timeSeparator) {
  const std::string_view month = monthName(t.month);
  std::string line;
  switch (style) {
    case kLogStyleQuickBbs:
      line = printed("%02u-%.3s-%02u %02u:%02u  ", u(t.day), month.data(), u(t.year % 100),
                     u(t.hour), u(t.minute));
      break;
    case kLogStyleDBridge:
      line = printed("%02u/%02u/%02u %02u:%02u  ", u(t.month), u(t.day), u(t.year % 100), u(t.hour),
                     u(t.minute));
      break;
    case kLogStyleBinkley:
      // The program field is seven characters wide: "NORVA  ", "TOLVIK ".
      line = printed("> %02u %.3s %02u %02u:%02u:%02u %s", u(t.day), month.data(), u(t.year % 100),
                     u(t.hour), u(t.minute), u(t.second),
                     program == Program::Tolvik ? "TOLVIK " : "NORVA  ");
      break;
    default:
      line = printed("  %2u%c%02u%c%02u  ", u(t.hour), timeSeparator, u(t.minute), timeSeparator,
                     u(t.second));
      break;
  }
  appendLogText(line, message);
  line += '\n';
  return line;
}

std::string formatRunHeaderText(std::string_view commandName, uint32_t switches) {
  std::string text(kVersionString);
  text += " - ";
  text += commandName;
  for (int bit = 0; bit < 26; ++bit) {
    if (switches & (uint32_t{1} << bit)) {
      text += " /";
      text += static_cast<char>('A' + bit);
    }
  }
  return text;
}

std::string formatLogHeader(uint16_t style, Program program, const platform::LocalTime& t,
                            std::string_view headerText, char timeSeparator) {
  switch (style) {
    case kLogStyleQuickBbs:
      return formatLogLine(style, program, t, kStars, timeSeparator) +
             formatLogLine(style, program, t, headerText, timeSeparator);
    case kLogStyleDBridge:
      return formatLogLine(style, program, t, headerText, timeSeparator);
    case kLogStyleBinkley:
      return "\n" + formatLogLine(style, program, t, headerText, timeSeparator);
    default:
      return "\n----------  " + frontDoorDate(t) + ", " + std::string(headerText) + "\n";
  }
}

// The AreaMgr log has the separator of its style; for the styles without a
// dated separator line, a log line naming the version and "AreaMgr"
// follows it, like the FrontDoor separator's text.
std::string formatAreaMgrHeader(uint16_t style, Program program, const platform::LocalTime& t,
                                char timeSeparator) {
  const std::string text = std::string(kVersionString) + " - AreaMgr";
  return formatLogHeader(style, program, t, text, timeSeparator);
}

std::string formatExitText(Program program, int exitCode) {
  std::string text = printed("Exiting with errorlevel %u", static_cast<unsigned>(exitCode));
  if (program == Program::Tolvik) text += '\n';
  return text;
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = printed(fmt, args);
  va_end(args);
  return text;
}

void logWrite(std::string_view message, uint16_t category) { (void)showAndLog(message, category); }

void logWriteAndEnd(std::string_view message, uint16_t category, int exitCode) {
  assert(exitCode != 0);
  Run& r = run();
  const bool logged = showAndLog(message, category);
  if (exitCode == 100) endProgram(0);

  const std::string exitText = formatExitText(r.program, exitCode);
  writeText(exitText);
  newLine();
  if (logged) appendLogLine(exitText);
  // The hook runs once: a failure it reports with an exit code must not
  // call it again.
  if (std::function<void()> hook = std::exchange(r.beforeExit, nullptr)) hook();
  endProgram(exitCode);
}

void openLog(std::string_view commandName, uint32_t switches) {
  Run& r = run();
  r.log.startTime = platform::nowSeconds();
  r.log.startLocal = platform::localTime(r.log.startTime);
  r.log.headerWritten = false;
  r.log.mask = r.config.logInfo;
  const std::string_view name = fieldText(r.config.logName);
  if (name.empty()) r.log.mask = 0;
  if (r.log.mask == 0) return;
  r.log.timeSeparator = ':';

  platform::OpenMode mode;
  mode.access = platform::Access::Write;
  mode.share = platform::Share::DenyNone;
  mode.create = platform::Create::OpenOrCreate;
  mode.append = true;
  platform::File file = platform::File::open(name, mode);
  if (!file.isOpen()) {
    writeText("WARNING: Can't open log file\n\n");
    r.log.mask = 0;
    return;
  }
  const std::string header =
      formatLogHeader(r.config.logStyle, r.program, r.log.startLocal,
                      formatRunHeaderText(commandName, switches), r.log.timeSeparator);
  r.log.headerWritten = file.writeAll(header) && file.close();
}

void logAreaMgr(std::string_view message) {
  Run& r = run();
  writeText(message);
  newLine();
  const std::string_view areaMgrName = fieldText(r.config.areaMgrLogName);
  const std::string_view mainName = fieldText(r.config.logName);
  if (!areaMgrName.empty() && !r.log.areaMgrHeaderWritten && !sameLogName(areaMgrName, mainName)) {
    r.log.areaMgrHeaderWritten = true;
    appendToLog(areaMgrName,
                formatAreaMgrHeader(r.config.logStyle, r.program, platform::localNow(),
                                    r.log.timeSeparator),
                platform::Create::OpenOrCreate);
  }
  const std::string line = formatLogLine(r.config.logStyle, r.program, platform::localNow(),
                                         message, r.log.timeSeparator);
  appendToLog(areaMgrName.empty() ? mainName : areaMgrName, line, platform::Create::OpenExisting);
}

void logActiveTime() {
  const uint32_t now = platform::nowSeconds();
  const uint32_t start = run().log.startTime;
  const uint32_t elapsed = now > start ? now - start : 0;
  logWrite(format("Active: %2u:%02u", elapsed / 60, elapsed % 60), kLogStatistics);
}

void endProgram(int code) {
  restoreCursor();
  std::exit(code);
}

}  // namespace norva
