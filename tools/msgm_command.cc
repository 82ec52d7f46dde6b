/*
 * Runs MsgM over the *.MSG directories named on the command line. It first finishes any
 * renumbering that a killed run left in its journal. Without /N it logs that there is nothing to
 * do and ends with 0. With /N it matches each argument from argv[2] on, ignoring case, against the
 * four directory words, and renumbers the configured directory for each. For the netmail
 * directory, when a semaphore directory is set and the mailer is kMailerInterMail, IMRENUM.NOW is
 * held locked during the renumbering. Afterwards rescan semaphores are created unless the mailer
 * is kMailerBinkley.
 */
#include "tools/msgm_command.h"

#include <string>

#include "common/config.h"
#include "common/log.h"
#include "common/run.h"
#include "common/startup.h"
#include "common/switches.h"
#include "mailproc/run_end.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "tools/msgm_renumber.h"
#include "tools/tool_texts.h"

namespace norva {
namespace {

// InterMail's renumber semaphore, held with bytes 0-999 locked.
platform::File takeRenumberSemaphore(const std::string& semaphoreDir) {
  platform::File file = platform::File::open(
      semaphoreDir + "IMRENUM.NOW",
      {platform::Access::ReadWrite, platform::Share::DenyAll, platform::Create::Truncate});
  // If the lock fails, the file is closed, so the caller sees it as not open and skips the netmail
  // directory.
  if (file.isOpen() && !file.lockRegion(0, 1000)) (void)file.close();
  return file;
}

void createRescanSemaphores(const std::string& semaphoreDir) {
  Run& r = run();
  // The netmail directory is marked changed in the run's statistics. A semaphore that can't be
  // created is logged, and the rest are still tried.
  r.stats.netmailDirectoryChanged = true;
  for (const SemaphoreFile& semaphore : rescanSemaphores()) {
    platform::File f = platform::File::open(
        semaphoreDir + semaphore.name,
        {platform::Access::Write, platform::Share::DenyNone, platform::Create::Truncate});
    if (!(f.isOpen() && f.writeAll(semaphore.contents) && f.close())) {
      logWrite(format("Can't create %s%s", semaphoreDir.c_str(), semaphore.name.c_str()),
               kLogAlways);
    }
  }
}

// One directory word: the command-line word, the name used in log lines and the progress text.
struct DirectoryOption {
  std::string_view word;
  const char* name;  // for the log line
  const char* processing;
};

const DirectoryOption kOptions[] = {
    {"-net", "netmail", "Processing netmail directory"},
    {"-sent", "sent messages", "Processing sent messages directory"},
    {"-rcvd", "received messages", "Processing received messages directory"},
    {"-pmail", "personal mail", "Processing personal mail directory"},
};

// Any word other than the first three gives the personal mail path; it is only called with a
// matched option.
std::string_view settingOf(const Config& c, std::string_view word) {
  if (word == "-net") return fieldText(c.netPath);
  if (word == "-sent") return fieldText(c.sentPath);
  if (word == "-rcvd") return fieldText(c.rcvdPath);
  return fieldText(c.pmailPath);
}

}  // namespace

void msgmCommand(int argc, char** argv, const ToolsSystem&) {
  Run& r = run();
  (void)finishInterruptedRenumbering();
  if ((r.switches & switchBit('N')) == 0) {
    logWrite(kNothingToDoText, kLogAlways);
    endProgram(0);
  }
  const Config& c = r.config;
  const std::string semaphoreDir = directorySetting(fieldText(c.semaphorePath));
  // Only the low byte of the mailer setting is compared.
  const uint16_t mailer = c.mailer & 0xFF;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const DirectoryOption* option = nullptr;
    for (const DirectoryOption& o : kOptions) {
      if (platform::equalsIgnoringAsciiCase(arg, o.word)) option = &o;
    }
    if (option == nullptr) {
      logWrite(format(kUnknownOptionFormat, std::string(arg).c_str()), kLogAlways);
      continue;
    }
    const bool netmail = option->word == "-net";
    platform::File renumberSemaphore;
    if (netmail && !semaphoreDir.empty() && mailer == kMailerInterMail) {
      renumberSemaphore = takeRenumberSemaphore(semaphoreDir);
      if (!renumberSemaphore.isOpen()) {
        logWrite(kCantRenumberNetmailText, kLogAlways);
        continue;
      }
    }
    logWrite(option->processing, kLogAlways);
    const std::string_view setting = settingOf(c, option->word);
    // Without a directory the files would be looked for in the current one.
    if (setting.empty()) {
      // option->word comes from a string literal, so data() ends in a NUL and can be given to
      // format.
      logWrite(format(kDirectoryNotSetFormat, option->name, option->word.data()), kLogAlways);
      continue;
    }
    (void)renumberDirectory(directorySetting(setting));
    if (netmail) {
      if (mailer != kMailerBinkley && !semaphoreDir.empty()) createRescanSemaphores(semaphoreDir);
      // The semaphore is released only after the rescan semaphores exist.
      if (renumberSemaphore.isOpen()) {
        (void)renumberSemaphore.unlockRegion(0, 1000);
        (void)renumberSemaphore.close();
      }
    }
  }
}

}  // namespace norva
