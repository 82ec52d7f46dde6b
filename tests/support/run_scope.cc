#include "tests/support/run_scope.h"

#include "common/run.h"

namespace norva::test {

void resetRun() {
  Run& r = run();
  // What the run owns goes first, the later owners before the earlier ones:
  // their deleters may still look at the configuration and the log state.
  r.beforeExit = nullptr;
  r.suiteLock = platform::File{};
  r = Run{};
}

void resetSessionTables(MailSession& session) {
  session.tables = MailTables{};
  session.bundles.clear();
  session.waitingBytes.clear();
  session.outbound = OutboundWriterState{};
  session.forward = ForwardLists{};
}

RunScope::RunScope() {
  resetRun();
  session_ = std::make_unique<MailSession>();
}

RunScope::~RunScope() {
  session_.reset();
  resetRun();
}

}  // namespace norva::test
