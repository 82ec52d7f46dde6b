// Starting external programs (archivers, pre- and post-commands) and
// waiting for their exit code. A program is started directly, never through
// a shell: its arguments are passed as given, one word each. The child reads
// /dev/null as standard input and writes to the suite's standard output and
// error; it inherits no other descriptor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::platform {

// The program a name stands for, as a shell finds it: a name holding '/' is
// taken as it is, any other name is looked for in each directory of PATH in
// order (an empty entry is the current directory). Only an executable
// regular file counts. nullopt when there is none.
std::optional<std::string> findProgram(std::string_view name);

// A started child process. The destructor of a child that was not waited
// for kills it and collects it, so that no child outlives its owner.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts program (a path, see findProgram) with arguments as argv[1..].
  // workingDirectory, when not empty, becomes the child's current directory
  // (the suite's own stays). On failure the child is not running and *error
  // holds the errno of the failed start (ENOENT, ENOEXEC, E2BIG, ...).
  static ChildProcess start(const std::string& program, const std::vector<std::string>& arguments,
                            std::string_view workingDirectory, int* error);

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits for the child to end. Returns its exit code (0..255), 128 plus
  // the signal number when a signal ended it, or -1 when it was not running.
  [[nodiscard]] int wait();

  // Waits like wait(), and while the child runs calls keepGoing every
  // interval. When keepGoing returns false the child is killed (SIGKILL),
  // collected, and *stopped set; the result is then 128 plus SIGKILL.
  // Helpers the child started itself are not reached.
  [[nodiscard]] int waitWatched(const std::function<bool()>& keepGoing,
                                std::chrono::milliseconds interval, bool* stopped);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace norva::platform
