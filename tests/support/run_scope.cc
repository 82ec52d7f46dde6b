#include "tests/support/run_scope.h"

#include <cstdio>
#include <cstdlib>

#include "common/run.h"

namespace norva::test {

void resetRun() {
  Run& r = run();
  // What the run owns goes first, the later owners before the earlier ones:
  // their deleters may still look at the configuration and the log state.
  r.beforeExit = nullptr;
  r.message.reset();
  r.suiteLock = platform::File{};
  r = Run{};
}

void resetSessionTables() {
  MailSession& session = currentMailSession();
  session.tables = MailTables{};
  session.bundles.clear();
  session.waitingBytes.clear();
  session.outbound = OutboundWriterState{};
  session.forward = ForwardLists{};
}

namespace {

RunScope* innermost = nullptr;

}  // namespace

RunScope::RunScope() : previous_(innermost) {
  resetRun();
  session_ = std::make_unique<MailSession>();
  innermost = this;
}

RunScope::~RunScope() {
  innermost = previous_;
  session_.reset();
  resetRun();
}

}  // namespace norva::test

namespace norva {

MailSession& currentMailSession() {
  if (test::innermost == nullptr) {
    std::fprintf(stderr, "currentMailSession: no test::RunScope is alive\n");
    std::abort();
  }
  return test::innermost->session();
}

}  // namespace norva
