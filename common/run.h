// The basics of a process of the suite: the program, the system directory,
// the configuration as read at the start, the switches, the console and log
// state, the run's statistics, the fatal error state and the stop request.
// There is one Run per process, reached through run(). What a command works
// with (tables, message bases, the unit of work) is not here: the command
// holds it and passes it down (mailproc/session/mail_session.h).
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include "common/config.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace norva {

enum class Program { Norva, Tolvik, Halden };

struct ConsoleState {
  int columns = 80;
  int rows = 25;
  int column = 0;
  int row = 0;
  uint8_t attribute = 7;  // light grey on black
  bool colour = true;     // colour screen (false: monochrome attributes)
  bool terminal = false;  // standard output is a terminal: ANSI sequences
  bool lineOpen = false;  // text written since the last line end
  // Terminal: the attribute of the last colour sequence sent (-1: none).
  int shownAttribute = -1;
  // Plain output: the current row as it would look on the screen; it goes
  // out when the cursor leaves the row. erased: text written on the row
  // was wiped again (progress that overwrote itself).
  std::string plainLine;
  bool plainErased = false;
};

struct LogState {
  uint32_t startTime = 0;          // taken by openLog
  platform::LocalTime startLocal;  // local date and time at start
  char timeSeparator = ':';        // the FrontDoor style's separator
  uint16_t mask = 0;               // category mask in effect (logInfo, or 0)
  bool headerWritten = false;      // the run header went to the log file
  bool areaMgrHeaderWritten = false;
};

// Counters of the mail processor, set to zero at start; read at the end.
struct RunStatistics {
  uint16_t netmailReceived = 0;
  uint16_t personalMessages = 0;
  uint16_t hudsonMessages = 0;
  uint16_t jamStored = 0;   // tossed into JAM bases by Toss
  uint16_t jamScanned = 0;  // JAM messages found to export by Scan
  uint16_t netmailStored = 0;   // netmail committed to the Hudson base (Import)
  uint16_t echomailStored = 0;  // echomail committed to the Hudson base
  uint16_t duplicates = 0;
  uint16_t badMessages = 0;
  uint16_t netmailFilesWritten = 0;
  uint16_t netmailToSysop = 0;
  // Echomail from systems that are not in the area's export list:
  // accepted, duplicates, refused for lack of write access.
  uint16_t unlistedReceived = 0;
  uint16_t unlistedDuplicates = 0;
  uint16_t unlistedViolations = 0;
  uint16_t netmailExported = 0;          // Hudson netmail moved to the netmail directory by Scan
  uint16_t echomailExported = 0;         // local echomail sent by Scan
  bool netmailDirectoryChanged = false;  // messages moved or killed there
};

// *.MSG bookkeeping (common/stored_message.h): the files written since the
// last commit of temporary messages, and the highest numbers of the sent and
// received directories, searched once per run (-1: not yet).
struct StoredMessageState {
  uint16_t netmailWritten = 0;   // netmail files (the mail-bomb guard reads it)
  uint16_t personalWritten = 0;  // personal copies
  int64_t sentHighest = -1;
  int64_t rcvdHighest = -1;
};


struct Run {
  Program program = Program::Norva;
  std::string systemDir;  // ends with '/'
  Config config{};
  bool configLoaded = false;
  ConsoleState console;
  LogState log;
  RunStatistics stats;
  StoredMessageState storedMessages;
  int16_t fatalError = 0;
  volatile std::sig_atomic_t breakFlag = 0;
  uint32_t switches = 0;
  // nextSerial has handed out a serial in this run; the last one is kept in
  // config.msgIdSerial.
  bool serialStarted = false;
  platform::File suiteLock;  // NORVA.LOC, held for the whole run
  // Run before the program ends with an errorlevel other than 100: the mail
  // processor saves its duplicate database, the tools program removes its
  // temporary Hudson files.
  std::function<void()> beforeExit;
};

Run& run();

// The fatal error state or the break flag is set: every work loop stops.
bool stopRequested();
// Sets the fatal error state unless one is set already (the first wins).
void setFatalError(int16_t state);

}  // namespace norva
