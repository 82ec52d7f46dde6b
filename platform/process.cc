/*
 * Implements process-wide services on POSIX. A SIGINT/SIGTERM handler reads a flag pointer and a
 * message from file-scope globals that installBreakHandler fills before installing it. The
 * open-file soft limit is read and raised through getrlimit and setrlimit, and malloc thresholds
 * are raised so that freed memory is kept. The file also looks up the executable's directory,
 * environment variables and whether a process id exists.
 */
#include "platform/process.h"

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "platform/terminal.h"

namespace norva::platform {
namespace {

// What the signal handler needs; set once before the handler is installed.
volatile std::sig_atomic_t* gBreakFlag = nullptr;
const char* gBreakText = nullptr;
size_t gBreakTextSize = 0;

void onBreak(int) {
  // write may change errno, and the interrupted code may be about to read it.
  int saved = errno;
  // writeDescriptor only calls write(2): safe in a signal handler.
  if (gBreakText != nullptr) {
    (void)writeDescriptor(STDOUT_FILENO, std::string_view(gBreakText, gBreakTextSize));
  }
  if (gBreakFlag != nullptr) *gBreakFlag = 1;
  errno = saved;
}

}  // namespace

void installBreakHandler(volatile std::sig_atomic_t* flag, std::string_view text) {
  // The globals are filled before sigaction, so the handler never runs with a half-set state.
  gBreakFlag = flag;
  gBreakText = text.data();
  gBreakTextSize = text.size();
  struct sigaction action {};
  action.sa_handler = onBreak;
  sigemptyset(&action.sa_mask);
  // Both signals are blocked while the handler runs, so a second break cannot interrupt a write in
  // progress. SA_RESTART restarts interrupted slow calls instead of failing them with EINTR.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool raiseHandleLimit(unsigned count) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= count) return true;
  if (limit.rlim_cur == RLIM_INFINITY) return true;
  // If the hard limit is too low, the soft limit is set to it and the result is false. For
  // example, count 4096 with hard 2048 gives soft 2048 and false.
  bool enough = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= count;
  limit.rlim_cur = enough ? count : limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && enough;
}

unsigned handleLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  // 1 << 20 = 1048576, which keeps the result within unsigned.
  constexpr rlim_t kLarge = 1u << 20;
  return static_cast<unsigned>(limit.rlim_cur == RLIM_INFINITY ? kLarge
                                                               : std::min(limit.rlim_cur, kLarge));
}

void keepFreedMemory() {
  // 256 << 20 is 256 MiB. Blocks below it come from the heap instead of their own mappings, and
  // free space up to it at the heap's top is not given back.
  constexpr int kLarge = 256 << 20;
  (void)::mallopt(M_MMAP_THRESHOLD, kLarge);
  (void)::mallopt(M_TRIM_THRESHOLD, kLarge);
}

std::string executableDirectory() {
  char buffer[PATH_MAX];
  // readlink writes no terminator; the length n bounds the string instead. A failure, or a path
  // with no slash, yields "./".
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "./";
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool setEnvironment(const char* name, const std::string& value) {
  return ::setenv(name, value.c_str(), 1) == 0;
}

}  // namespace norva::platform

namespace norva::platform {

bool processRunning(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 only checks that the process exists. EPERM means it exists but belongs to another
  // user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace norva::platform
