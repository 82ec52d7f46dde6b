// The log of the suite: one text file in one of four styles (FrontDoor,
// QuickBBS, D'Bridge, Binkley), filtered by the configured category mask,
// and the AreaMgr log. logWrite records a failure where it happened;
// logWriteAndEnd records it and ends the program. A failure that its caller
// must judge is returned instead (platform/status.h, docs/errors.md). The log file is opened and closed for every
// line, so a crash loses nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/run.h"
#include "platform/clock.h"

namespace norva {

// The version string of the mail processor (log header, summary, banner).
inline constexpr std::string_view kVersionString = "NorvaXG 1.60";

// Shows message on the console (unless category has 0x4000) and appends it
// to the log when the category passes the mask (0x8000 always passes).
void logWrite(std::string_view message, uint16_t category);

// logWrite, then ends the program with exitCode (not 0): shows "Exiting with
// errorlevel %u" (and logs it when the message was logged), runs the run's
// beforeExit hook once and ends with that errorlevel. exitCode 100 ends with
// errorlevel 0 quietly: no exit line, no hook.
[[noreturn]] void logWriteAndEnd(std::string_view message, uint16_t category, int exitCode);

// printf-style convenience: formats, then logWrite.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes the run header naming the command and the switches (bit n = 'A'+n).
void openLog(std::string_view commandName, uint32_t switches);
void logAreaMgr(std::string_view message);
void logActiveTime();

// Ends the program with code after restoring the cursor (no messages).
[[noreturn]] void endProgram(int code);

// The texts the log writer puts into files, without any file access.
// style is the configured "Log style" (0 FrontDoor, 1 QuickBBS,
// 2 D'Bridge, 3 Binkley; other values are taken as FrontDoor); every
// result ends with "\n". The message is written in UTF-8: its
// code-page-437 bytes as their Unicode characters and its control bytes
// other than '\n' as their screen glyphs (see screenTextUtf8), so the
// result holds no control byte but its line ends.
std::string formatLogLine(uint16_t style, Program program, const platform::LocalTime& time,
                          std::string_view message, char timeSeparator = ':');
// "NorvaXG 1.60 - TOSS /A /B": the version, the command and one " /X" per
// switch bit (bit n = 'A'+n, n < 26) in alphabetical order.
std::string formatRunHeaderText(std::string_view commandName, uint32_t switches);
// The run header of the main log for a header text.
std::string formatLogHeader(uint16_t style, Program program, const platform::LocalTime& time,
                            std::string_view headerText, char timeSeparator = ':');
// The run header of a separate AreaMgr log.
std::string formatAreaMgrHeader(uint16_t style, Program program, const platform::LocalTime& time,
                                char timeSeparator = ':');
// The exit line of the program ("Exiting with errorlevel %u", with a line
// end in the tools program).
std::string formatExitText(Program program, int exitCode);

}  // namespace norva
