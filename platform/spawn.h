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

// Where a child runs: in the suite's process group (it gets the terminal's
// Ctrl-C with the suite), or as the leader of a process group of its own,
// which takes every process it starts itself: whenever such a child is
// killed or ends, the whole group is ended (SIGKILL), so that no helper it
// left keeps writing (the bound of an unpacker).
enum class ProcessGroup { Shared, Own };

// A started child process. The destructor of a child that was not waited
// for kills it (its group, when it has its own) and collects it, so that no
// child outlives its owner.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), ownGroup_(other.ownGroup_) {
    other.pid_ = -1;
  }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts program (a path, see findProgram) with arguments as argv[1..].
  // workingDirectory, when not empty, becomes the child's current directory
  // (the suite's own stays). On failure the child is not running and *error
  // holds the errno of the failed start (ENOENT, ENOEXEC, E2BIG, ...).
  // With ProcessGroup::Own the child leads a new process group; it ignores
  // SIGTTOU, so that writing to the terminal from outside the foreground
  // group never stops it.
  static ChildProcess start(const std::string& program, const std::vector<std::string>& arguments,
                            std::string_view workingDirectory, int* error,
                            ProcessGroup group = ProcessGroup::Shared);

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits for the child to end. Returns its exit code (0..255), 128 plus
  // the signal number when a signal ended it, or -1 when it was not running.
  // A child with its own process group: what is left of the group when it
  // ends is killed before it is collected.
  [[nodiscard]] int wait();

  // Waits like wait(), and while the child runs calls keepGoing every
  // interval. When keepGoing returns false the child is killed (SIGKILL; a
  // child with its own process group with every process of the group),
  // collected, and *stopped set; the result is then 128 plus SIGKILL. Only
  // a child with its own process group has the helpers it started reached.
  // keepGoing is asked once more after the child ended on its own (what it
  // did in its last moments counts too): false then sets *stopped as well,
  // and the child's own result is returned.
  [[nodiscard]] int waitWatched(const std::function<bool()>& keepGoing,
                                std::chrono::milliseconds interval, bool* stopped);

 private:
  ChildProcess(pid_t pid, bool ownGroup) : pid_(pid), ownGroup_(ownGroup) {}
  // SIGKILL to the child, or to its whole group.
  void kill() const;
  // Collects the ended child (after a kill or its exit); with its own group
  // the rest of the group is killed first, while the child's id still
  // names it.
  int collect(bool block);
  pid_t pid_ = -1;
  bool ownGroup_ = false;
};

}  // namespace norva::platform
