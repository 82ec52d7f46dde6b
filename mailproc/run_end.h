// The end of every command of the mail processor that passed the prologue:
// the two statistics lines, the mailer's rescan semaphores, the fatal error
// state, the break and mail-bomb exits, the active time, the write-back of
// the configuration's run-time part and the errorlevel.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norva {

struct MailSession;

// A failure the command went on after (noted in the session's unit of
// work) ends the run with errorlevel 1.
[[noreturn]] void endOfRun(MailSession& session);

// The files endOfRun creates in the semaphore directory for the mailer, as
// (name, contents) pairs, given the run's statistics.
struct SemaphoreFile {
  std::string name;
  std::string contents;
};
std::vector<SemaphoreFile> rescanSemaphores();

}  // namespace norva
