// The tools program's entry: start-up (configuration without a revision
// check, the suite lock, the checks of the main address and directories,
// the area file, the board name table) and the command table.
#pragma once

namespace norva {

// Runs tolvikx with its command line; returns the errorlevel (most paths
// end the process through endProgram instead).
int tolvikxMain(int argc, char** argv);

}  // namespace norva
