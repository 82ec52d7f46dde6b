// Process-wide services: Ctrl-Break as SIGINT/SIGTERM, the handle table
// (RLIMIT_NOFILE), the running executable's path and environment lookups.
#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <string_view>

namespace norva::platform {

// Installs SIGINT and SIGTERM handlers that write text to standard output
// and set *flag to 1; the program goes on. Only async-signal-safe calls run
// in the handler. text must stay valid for the life of the process.
void installBreakHandler(volatile std::sig_atomic_t* flag, std::string_view text);

// Raises the soft RLIMIT_NOFILE to at least count; false when impossible.
[[nodiscard]] bool raiseHandleLimit(unsigned count);
// The soft RLIMIT_NOFILE now (a large number when unlimited).
unsigned handleLimit();

// Memory given back by the program stays with it for the next allocation
// (no trimming, no mapping of large blocks of their own): a run that fills
// and empties the same buffers again and again does not fault fresh pages
// in each time. The peak stays what the buffers hold at once.
void keepFreedMemory();

// The directory of the running executable, ending with '/'.
std::string executableDirectory();

// The value of an environment variable; nullopt when unset.
std::optional<std::string> environment(const char* name);
// True when a process with this id exists (it may belong to another
// user); false for ids that no process has.
bool processRunning(long pid);

// Sets a variable of the program's environment (children inherit it).
bool setEnvironment(const char* name, const std::string& value);

}  // namespace norva::platform
