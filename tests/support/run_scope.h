// Test helper: gives a test a fresh run state. On entry and again on exit it
// drops everything the Run owns (the open message bases, the tables, the
// duplicate table, the journal, the packet buffer, the work buffers) and puts
// every field back to its initial value, so no test sees what another one
// left behind when several run in one process. Declare it first in a
// fixture, before the members that set up the run.
#pragma once

namespace norva::test {

class RunScope {
 public:
  RunScope();
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
};

// Puts run() back to the state of a process that has just started.
void resetRun();

}  // namespace norva::test
