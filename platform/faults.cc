/*
 * Holds one process-wide fault plan and its counters behind a mutex, and exposes hooks that the
 * file layer calls before opens, writes, syncs, renames and removals. The plan comes from set(),
 * or lazily from the NORVA_FAULTS variable the first time active() finds detail::state still at
 * -1. parse builds a whole new plan and installs it only if every item is valid. Each write, sync,
 * removal and rename hook counts one change, and a kill point can end the process at a given
 * change. allowWrite shrinks writes to the bytes left under the size limits and reports the error
 * for the remainder.
 */
#include "platform/faults.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace norva::platform::faults {
namespace detail {
// Starts at -1 so the first active() call goes to activeSlow and reads the environment exactly
// once.
int state = -1;
}  // namespace detail

namespace {

// The plan and its counters. Injection is test machinery: the one piece of
// process state kept outside the run state.
struct Injector {
  std::mutex mutex;
  FaultPlan plan;
  uint64_t enospcWritten = 0;
  uint64_t writeFailWritten = 0;
  // opens counts every successful open since set(); openHandles counts only those not yet closed.
  long opens = 0;
  long openHandles = 0;
  uint64_t changes = 0;
};

Injector& injector() {
  static Injector instance;
  return instance;
}

// The whole text must be digits that fit in 64 bits: "12x", "" and values over the limit are
// refused.
bool parseNumber(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Empty parts are kept, so "a::b" gives "a", "", "b" and a trailing separator gives an empty last
// part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

bool contains(std::string_view path, const std::string& part) {
  // An empty part means the rule is off, not that every path matches.
  return !part.empty() && path.find(part) != std::string_view::npos;
}

// One more change of a file; the one the plan names kills the process
// before it is made. Called with the mutex held.
void countChange(Injector& in) {
  if (in.plan.killAtChange == 0) return;
  // With killat:3, the third write, sync, removal or rename kills the process before it acts.
  if (++in.changes == in.plan.killAtChange) ::kill(::getpid(), SIGKILL);
}

}  // namespace

bool parse(std::string_view text, FaultPlan& plan) {
  FaultPlan result;
  for (std::string_view item : split(text, ',')) {
    // Empty items are skipped, so "a,,b" and a trailing comma still parse.
    if (item.empty()) continue;
    std::vector<std::string_view> f = split(item, ':');
    uint64_t n = 0;
    if (f[0] == "enospc" && f.size() == 3 && !f[1].empty() && parseNumber(f[2], n)) {
      result.enospcPath = f[1];
      result.enospcBytes = n;
    } else if (f[0] == "writefail" && (f.size() == 2 || f.size() == 3) && !f[1].empty() &&
               (f.size() == 2 || parseNumber(f[2], n))) {
      result.writeFailPath = f[1];
      result.writeFailAfterBytes = n;
    } else if (f[0] == "syncfail" && f.size() == 2 && !f[1].empty()) {
      result.syncFailPath = f[1];
    } else if (f[0] == "removefail" && f.size() == 2 && !f[1].empty()) {
      result.removeFailPath = f[1];
    } else if (f[0] == "emfile" && f.size() == 2 && parseNumber(f[1], n)) {
      result.emfileAfterOpens = static_cast<long>(n);
    } else if (f[0] == "handles" && f.size() == 2 && parseNumber(f[1], n)) {
      result.handleLimit = static_cast<long>(n);
    } else if (f[0] == "killat" && f.size() == 2 && parseNumber(f[1], n) && n > 0) {
      result.killAtChange = n;
    } else {
      // One bad item rejects all the text; plan is untouched because result is assigned only after
      // the loop.
      return false;
    }
  }
  plan = std::move(result);
  return true;
}

void set(const FaultPlan& plan) {
  Injector& in = injector();
  std::lock_guard lock(in.mutex);
  in.plan = plan;
  in.enospcWritten = 0;
  in.writeFailWritten = 0;
  in.opens = 0;
  in.openHandles = 0;
  in.changes = 0;
  // A parsed but empty plan still marks injection active, so the hooks run and find nothing to do.
  detail::state = 1;
}

void clear() {
  Injector& in = injector();
  std::lock_guard lock(in.mutex);
  in.plan = FaultPlan{};
  // Files opened under the old plan still call closed(); the guard in closed() keeps the count
  // from going negative.
  in.openHandles = 0;
  detail::state = 0;
}

namespace detail {

bool activeSlow() {
  if (state < 0) {
    // First use: read NORVA_FAULTS once.
    const char* text = std::getenv("NORVA_FAULTS");
    FaultPlan plan;
    if (text != nullptr && *text != '\0') {
      if (parse(text, plan)) {
        set(plan);
      } else {
        // Last resort: the fault plan is read on the first file operation,
        // below the log and before any caller could be told; a test that
        // mistyped its plan must see why no fault is injected.
        std::fprintf(stderr, "NORVA_FAULTS: cannot parse \"%s\"\n", text);
        state = 0;
      }
    } else {
      state = 0;
    }
  }
  return state == 1;
}

int beforeOpen() {
  Injector& in = injector();
  std::lock_guard lock(in.mutex);
  // With emfile:2, the third open is refused. With handles:2, opens are refused while two counted
  // Files stay open.
  if (in.plan.handleLimit >= 0 && in.openHandles >= in.plan.handleLimit) return EMFILE;
  if (in.plan.emfileAfterOpens >= 0 && in.opens >= in.plan.emfileAfterOpens) return EMFILE;
  return 0;
}

void opened() {
  Injector& in = injector();
  std::lock_guard lock(in.mutex);
  ++in.opens;
  ++in.openHandles;
}

void closed() {
  Injector& in = injector();
  std::lock_guard lock(in.mutex);
  if (in.openHandles > 0) --in.openHandles;
}

// Worked example: writefail:x:10 with 6 bytes already written and a request for 8 gives room 4, so
// 4 bytes are allowed with EIO. The ENOSPC check only takes over if it cuts lower still. The
// counters grow by the allowed bytes only.
size_t allowWrite(std::string_view path, size_t size, int* err) {
  Injector& in = injector();
  std::lock_guard lock(in.mutex);
  // Every write counts as a change, even one of zero bytes or one that is refused outright.
  countChange(in);
  size_t allowed = size;
  if (contains(path, in.plan.writeFailPath)) {
    uint64_t room = in.plan.writeFailAfterBytes > in.writeFailWritten
                        ? in.plan.writeFailAfterBytes - in.writeFailWritten
                        : 0;
    if (room < allowed) {
      allowed = static_cast<size_t>(room);
      *err = EIO;
    }
  }
  if (contains(path, in.plan.enospcPath)) {
    uint64_t room =
        in.plan.enospcBytes > in.enospcWritten ? in.plan.enospcBytes - in.enospcWritten : 0;
    if (room < allowed) {
      allowed = static_cast<size_t>(room);
      *err = ENOSPC;
    }
  }
  if (contains(path, in.plan.writeFailPath)) in.writeFailWritten += allowed;
  if (contains(path, in.plan.enospcPath)) in.enospcWritten += allowed;
  return allowed;
}

int beforeSync(std::string_view path) {
  Injector& in = injector();
  std::lock_guard lock(in.mutex);
  countChange(in);
  return contains(path, in.plan.syncFailPath) ? EIO : 0;
}

int beforeRemove(std::string_view path) {
  Injector& in = injector();
  std::lock_guard lock(in.mutex);
  countChange(in);
  return contains(path, in.plan.removeFailPath) ? EACCES : 0;
}

void beforeRename() {
  Injector& in = injector();
  std::lock_guard lock(in.mutex);
  countChange(in);
}

}  // namespace detail
}  // namespace norva::platform::faults
