// Fault injection for tests: a failing write, a full disk and a full handle
// table, injected where File opens and writes. A plan is set in-process with
// set() or, for the real programs, read once from the environment variable
// NORVA_FAULTS (see docs/platform.md). Without a plan the check is one branch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace norva::platform::faults {

struct FaultPlan {
  // Disk full: after this many bytes have been written in total to files
  // whose path contains enospcPath, writes fail with ENOSPC (the write that
  // crosses the limit stores the bytes up to it first). Off when empty.
  std::string enospcPath{};
  uint64_t enospcBytes = 0;
  // A failing write: writes to files whose path contains writeFailPath fail
  // with EIO once writeFailAfterBytes bytes have gone to them. Off when empty.
  std::string writeFailPath{};
  uint64_t writeFailAfterBytes = 0;
  // A failing sync: fsync/fdatasync of files (and directories) whose path
  // contains syncFailPath fail with EIO. Off when empty.
  std::string syncFailPath{};
  // A file that cannot be deleted: removeFile of paths that contain
  // removeFailPath fails with EACCES. Off when empty.
  std::string removeFailPath{};
  // Handle table full: after this many further successful File::open calls,
  // every open fails with TooManyOpen. Off when negative.
  long emfileAfterOpens = -1;
  // Handle table of a fixed size: File::open fails with TooManyOpen while
  // this many Files opened under the plan are open. Off when negative.
  long handleLimit = -1;
  // A kill at an exact point: the process sends itself SIGKILL on entering
  // its killAtStep-th (from 1) write, rename, removal or sync of a file or
  // directory. Off when 0.
  uint64_t killAtStep = 0;

  static FaultPlan diskFull(std::string path, uint64_t afterBytes) {
    FaultPlan plan;
    plan.enospcPath = std::move(path);
    plan.enospcBytes = afterBytes;
    return plan;
  }
  static FaultPlan failingWrite(std::string path, uint64_t afterBytes = 0) {
    FaultPlan plan;
    plan.writeFailPath = std::move(path);
    plan.writeFailAfterBytes = afterBytes;
    return plan;
  }
  static FaultPlan failingSync(std::string path) {
    FaultPlan plan;
    plan.syncFailPath = std::move(path);
    return plan;
  }
  static FaultPlan handleTableFull(long afterOpens) {
    FaultPlan plan;
    plan.emfileAfterOpens = afterOpens;
    return plan;
  }
};

// Parses the NORVA_FAULTS form: comma-separated items
//   enospc:<path-substring>:<bytes>   writefail:<path-substring>[:<after-bytes>]
//   syncfail:<path-substring>         emfile:<after-n-opens>   handles:<n>
//   removefail:<path-substring>    killat:<n-th write/rename/removal/sync>
// Returns false (plan unchanged) when an item is malformed.
[[nodiscard]] bool parse(std::string_view text, FaultPlan& plan);

// Replaces the active plan (counters start at zero) / removes it.
void set(const FaultPlan& plan);
void clear();

// Sets a plan for the life of a scope (a test) and clears it at the end.
class ScopedFaults {
 public:
  explicit ScopedFaults(const FaultPlan& plan) { set(plan); }
  ~ScopedFaults() { clear(); }
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;
};

// Hooks for File. Each returns 0 or the errno to report.
namespace detail {
// -1: the environment has not been read yet; 0: no plan; 1: a plan is active.
extern int state;
bool activeSlow();
int beforeOpen();
void opened();  // a File was opened under the plan (counts handles)
void closed();
// How many of size bytes may be written to path; *err is set when the rest
// must fail.
size_t allowWrite(std::string_view path, size_t size, int* err);
int beforeSync(std::string_view path);
int beforeRemove(std::string_view path);
void beforeRename();
}  // namespace detail

inline bool active() {
  if (detail::state == 0) return false;
  return detail::activeSlow();
}

}  // namespace norva::platform::faults
