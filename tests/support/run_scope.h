// Test helper: gives a test a fresh run state and a fresh mail session. On
// entry and again on exit it drops everything the Run owns (the work
// buffers) and puts every field back to its initial value, and it opens a
// mail session of its own for the test (session(), which also holds the
// message bases), so no test sees what another one left behind when several
// run in one process.
// Declare it first in a fixture, before the members that set up the run.
#pragma once

#include <memory>

#include "mailproc/session/mail_session.h"

namespace norva::test {

class RunScope {
 public:
  RunScope();
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  MailSession& session() { return *session_; }

 private:
  std::unique_ptr<MailSession> session_;
};

// Puts run() back to the state of a process that has just started.
void resetRun();

// Empties the tables of the session and the working state that goes with
// them (bundles, waiting bytes, the outbound writer, the forward lists), as
// a command that loads them anew finds them.
void resetSessionTables(MailSession& session);

}  // namespace norva::test
