// The suite lock NORVA.LOC as the setup program takes it: in the message
// base directory, waiting in a window while another program of the suite
// holds it, until it is free, "Active time out" has passed or Esc is
// pressed.
#pragma once

#include <string>

#include "common/config.h"
#include "platform/file.h"
#include "platform/status.h"
#include "setup/toolkit.h"

namespace norva::setup {

inline constexpr char kLockWaitText[] =
    "Waiting for another copy of Norva, Tolvik or Halden to finish";
inline constexpr char kLockTimeOutText[] = "Another copy did not finish in time. Exiting...";

enum class LockResult {
  kHeld,
  kNoLock,    // no message base directory: the program goes on without a lock
  kEscape,    // the wait was given up with Esc: the program ends silently
  kTimedOut,  // kLockTimeOutText
};

// An error when the lock file cannot be opened for another reason than
// being held: its text is "Can't open the lock file <path>: <reason>".
platform::Expected<LockResult> takeSetupLock(Toolkit& tk, const Config& config,
                                             platform::File& lock);

}  // namespace norva::setup
