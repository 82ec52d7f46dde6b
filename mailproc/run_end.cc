/*
 * Ends a mail-processor command. It logs the statistics, creates the mailer's semaphore files,
 * then ends with an errorlevel. The errorlevel is chosen in order: fatal error, mail bomb, break,
 * failed commit, pending msgbase update, success. rescanSemaphores only computes the file list
 * from the run's statistics, so touchSemaphores and callers get the same set.
 */
#include "mailproc/run_end.h"

#include "common/config.h"
#include "common/console.h"
#include "common/fatal_states.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/startup.h"
#include "mailproc/exit_codes.h"
#include "mailproc/session/mail_session.h"
#include "platform/file.h"

namespace norva {
namespace {

void logStatistics() {
  const RunStatistics& s = run().stats;
  logWrite(format("Netmail: %u,  Personal: %u,  QuickBBS Gold: %u,  JAMbase: %u", s.netmailReceived,
                  s.personalMessages, s.hudsonMessages,
                  // One of the two is 0: the toss stores, the scan reads.
                  s.jamStored + s.jamScanned),
           kLogStatistics);
  logWrite(format("Msgbase net: %u, echo: %u, dup: %u, bad: %u", s.netmailStored, s.echomailStored,
                  s.duplicates, s.badMessages),
           kLogStatistics);
}

void touchSemaphores() {
  // An empty semaphore path disables semaphores; names are appended directly to the directory
  // string.
  std::string dir = directorySetting(fieldText(run().config.semaphorePath));
  if (dir.empty()) return;
  for (const SemaphoreFile& file : rescanSemaphores()) {
    platform::FileError error = platform::FileError::None;
    platform::File f = platform::File::open(
        dir + file.name,
        {platform::Access::Write, platform::Share::DenyNone, platform::Create::Truncate}, &error);
    // The chain stops at the first failing step, and a failure logs one line and moves on to the
    // next file.
    bool ok = f.isOpen() && f.writeAll(file.contents) && f.close();
    if (!ok) {
      logWrite(format("Can't create %s%s", dir.c_str(), file.name.c_str()), kLogFileOpenErrors);
    }
  }
}

}  // namespace

std::vector<SemaphoreFile> rescanSemaphores() {
  const Run& r = run();
  std::vector<SemaphoreFile> files;
  // Only the low byte of the mailer setting picks the mailer.
  uint16_t mailer = r.config.mailer & 0xFF;
  bool netmailChanged = r.stats.netmailFilesWritten != 0 || r.stats.netmailDirectoryChanged;
  // Rescan files are made only when netmail was written or its directory changed, and never for
  // Binkley.
  if (mailer != kMailerBinkley && netmailChanged) {
    switch (mailer) {
      case kMailerFrontDoor:
        files.push_back({"FDRESCAN.NOW", ""});
        files.push_back({"FMRESCAN.NOW", ""});
        break;
      case kMailerInterMail:
        files.push_back({"IERESCAN.NOW", ""});
        files.push_back({"IMRESCAN.NOW", ""});
        break;
      case kMailerDBridge:
        files.push_back({"DBRIDGE.RSN", ""});
        break;
      case kMailerMainDoor:
        files.push_back({"MDRESCAN.NOW", ""});
        break;
      case kMailerXenia:
        files.push_back({"XMRESCAN.FLG", ""});
        break;
      default:
        break;
    }
  }
  // D'Bridge's mail-waiting flags depend on the counters alone, not on netmail changes; EMW gets
  // the contents "Mail".
  if (mailer == kMailerDBridge) {
    if (r.stats.hudsonMessages != 0) files.push_back({"DBRIDGE.EMW", "Mail"});
    if (r.stats.netmailToSysop != 0) files.push_back({"DBRIDGE.NMW", ""});
  }
  return files;
}

void endOfRun(MailSession& session) {
  Run& r = run();
  logStatistics();
  touchSemaphores();
  // Statistics and semaphores come first so they are written even when the run ends on a fatal
  // error; a fatal error outranks a break.
  if (r.fatalError != 0) {
    writeText("\n");
    logWriteAndEnd(fatalErrorMessage(r.fatalError), kLogAlways, kExitFatal);
  }
  if (r.breakFlag != 0) {
    writeText("\n");
    // Within a break, mail-bomb protection gets its own errorlevel ahead of the plain
    // control-break one.
    if (session.mailBomb) logWriteAndEnd("Mail bomb protection", kLogAlways, kExitMailBomb);
    logWriteAndEnd("Control-break pressed", kLogAlways, kExitBreak);
  }
  // Cursor, configuration write-back and lock release happen only on this non-fatal path.
  logActiveTime();
  restoreCursor();
  writeBackConfig();
  releaseLock();
  // A failure the run went on after outranks a pending Hudson update, as
  // a fatal error does.
  if (session.commit.failed()) endProgram(kExitFatal);
  // A pending Hudson update gives its own errorlevel instead of success.
  endProgram(session.msgbaseUpdatePending ? kExitUpdatePending : kExitOk);
}

}  // namespace norva
