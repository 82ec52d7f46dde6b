// Start-up of a working command of the mail processor and the tools
// program: read and check NORVA.CFG, take the suite lock NORVA.LOC (waiting
// for another program of the suite, with a time-out and the Esc key), check
// the main address and the directories, clamp settings, open the log and
// raise the handle limit. At the end of a run the run-time part of the
// configuration is written back and the lock released.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/interrupted_writes.h"

namespace norva {

// The suite lock could not be opened for a reason other than another
// program holding it (file, reason); the run ends with errorlevel 4.
inline constexpr char kLockFileErrorFormat[] = "Can't open the lock file %s: %s";

// Everything from reading the configuration to the empty lines after the
// log header. Returns with the configuration in run().config, the lock held
// and the log open, or ends the program with its errorlevel.
void openSystem(std::string_view commandName, uint32_t switches);

// Reads NORVA.CFG before the switches are checked, without any message,
// so that a bad switch can be logged in the configured log. Leaves the
// configuration unloaded when the file is unreadable or of another revision;
// openSystem reads and checks it properly afterwards.
void peekConfiguration();

// The log line of a run that did not get the suite lock (the time-out or
// the Esc key); the console shows the designed text.
inline constexpr char kLockTimeOutLogText[] =
    "Another copy of Norva, Tolvik or Halden did not finish in time";

// Takes NORVA.LOC in the "Message base" directory (no lock when that
// directory is not set or does not exist), waiting for another program of
// the suite with the time-out and the Esc key. A time-out, the Esc key or
// a lock file that cannot be opened end the program with errorlevel 4: the
// console shows the designed text, and the log gets a run header for
// commandName and switches, the reason and the exit line (standard error
// the reason when there is no log to write to). Part of openSystem; the
// tools program calls it alone.
void takeSuiteLock(std::string_view commandName, uint32_t switches);

// Under the suite lock, before anything is read for the run's work: what
// killed programs left in systemDir settled (common/interrupted_writes.h).
// reportSettled logs each line once the log is open and ends the program
// with errorlevel 4 when an interrupted configuration import cannot be
// finished.
SettleReport settleUnderLock(const std::string& systemDir);
void reportSettled(const SettleReport& report);

// Writes msgIdSerial and the uplink table back into NORVA.CFG; on failure
// logs "Can't write Norva.CFG" and goes on.
void writeBackConfig();

// Closes NORVA.LOC; the last step of a run.
void releaseLock();

// The system directory: $NORVA (a '/' appended when missing) or the
// directory of the running program. Always ends with '/'.
std::string findSystemDirectory();

// A directory setting as a host path: '\' taken as '/', ending with '/'
// (empty stays empty).
std::string directorySetting(std::string_view stored);

}  // namespace norva
