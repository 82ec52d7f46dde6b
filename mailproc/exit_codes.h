// Errorlevels of the mail processor, which batch files and mailers test.
#pragma once

namespace norva {

enum ExitCode : int {
  kExitOk = 0,
  kExitFatal = 1,           // a message base or file failure, a fatal error state
  kExitMemory = 2,          // out of memory, NORVA.NOD missing or damaged
  kExitBreak = 3,           // Ctrl-Break (SIGINT/SIGTERM with "Ctrl-Break" on)
  kExitConfig = 4,          // a configuration or command-line error
  kExitMailBomb = 5,        // mail-bomb protection
  kExitUpdatePending = 50,  // the Hudson base could not be updated; the next run finishes it
  kExitHandles = 232,       // the file handle limit could not be raised
};

}  // namespace norva
