#include "tests/support/run_scope.h"

#include "common/run.h"

namespace norva::test {

void resetRun() {
  Run& r = run();
  // What the run owns goes first, the later owners before the earlier ones:
  // their deleters may still look at the configuration and the log state.
  r.workCommit.reset();
  r.jamRebuild.reset();
  r.jam.reset();
  r.hudson.reset();
  r.dupeTable.reset();
  r.packetReader.reset();
  r.mailTables.reset();
  r.beforeExit = nullptr;
  r.controlLists.reset();
  r.message.reset();
  r.suiteLock = platform::File{};
  r = Run{};
}

RunScope::RunScope() { resetRun(); }

RunScope::~RunScope() { resetRun(); }

}  // namespace norva::test
