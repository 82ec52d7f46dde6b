// What the commands of the tools program share: the context that start-up
// hands them, and the end of a command.
#pragma once

#include "tools/board_names.h"

namespace norva {

struct ToolsSystem {
  BoardNames boards;
};

// The end of a command: when it handed out MSGID serials, the last one is
// written into NORVA.CFG (msgIdSerial only), so that the next run of any
// program of the suite continues after it; when that write fails, the
// command waits until the clock times 16 has passed the last serial, which
// is where a later run starts counting. Then errorlevel 0.
[[noreturn]] void endToolsCommand();

// Writes the last serial handed out into NORVA.CFG, when there is one;
// false when that failed. A command that ends with an error keeps its
// serials too (the run's beforeExit hook).
bool storeSerial();

}  // namespace norva
