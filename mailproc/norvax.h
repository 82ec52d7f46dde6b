// The mail processor's entry: the command table, the shared prologue of the
// working commands and the end of every command (statistics, rescan
// semaphores, fatal error states, break and mail-bomb exits, errorlevels).
#pragma once

#include "common/fatal_states.h"
#include "mailproc/exit_codes.h"

namespace norva {

// Runs norvax with its command line; returns the errorlevel (most paths end
// the process through endProgram instead).
int norvaxMain(int argc, char** argv);

}  // namespace norva
