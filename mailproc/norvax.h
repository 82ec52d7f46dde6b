// The mail processor's entry: the command table, the shared prologue of the
// working commands and the end of every command (statistics, rescan
// semaphores, fatal error states, break and mail-bomb exits, errorlevels).
#pragma once

#include <cstdint>
#include <string_view>

namespace norva {

// Runs norvax with its command line; returns the errorlevel (most paths end
// the process through endProgram instead).
int norvaxMain(int argc, char** argv);

// The message of a fatal error state ("Echo PKT write error" and so on).
std::string_view fatalErrorMessage(int state);

// Errorlevels of the mail processor.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitMemory = 2;
inline constexpr int kExitBreak = 3;
inline constexpr int kExitConfig = 4;
inline constexpr int kExitMailBomb = 5;
inline constexpr int kExitUpdatePending = 50;
inline constexpr int kExitHandles = 232;

}  // namespace norva
