/*
 * Decides whether a mailer's busy flag marks a node as on line and, when asked, creates this run's
 * own flag and hands it to a BusyFlag. acquireBusyFlag picks the directory, the own flag name and
 * the search pattern by mailer. For FrontDoor and InterMail it deletes the own flag left by an
 * earlier run before searching. Any non-directory match means on line. BusyFlag owns the open file
 * and deletes it on release or destruction.
 */
#include "mailproc/bundles/busy_flags.h"

#include "common/config.h"
#include "mailproc/bundles/bundle_names.h"
#include "platform/names.h"

namespace norva {

void BusyFlag::hold(platform::File file, std::string path) {
  // A flag held before is closed and deleted first, so replacing it never leaves a stale file
  // behind.
  release();
  file_ = std::move(file);
  path_ = std::move(path);
}

void BusyFlag::release() {
  // Nothing held: nothing happens, so the destructor after an explicit release does no harm.
  if (!file_.isOpen()) return;
  (void)file_.close();
  (void)platform::removeFile(path_);
  path_.clear();
}

BusyState acquireBusyFlag(uint16_t mailer, const NodeAddress& destination,
                          std::string_view semaphoreDir, std::string_view bundleDir, bool createOwn,
                          BusyFlag& flag) {
  std::string dir;
  std::string ownName;
  std::string onLinePattern;  // any match: the node is on line
  switch (mailer) {
    case kMailerFrontDoor: {
      if (semaphoreDir.empty()) return kNodeFree;
      dir = semaphoreDir;
      ownName = frontDoorFlagName(destination);
      // The own name minus its last two characters, plus "*", so flags with that stem are matched;
      // the own one is deleted just below, so it is not taken for the mailer's.
      onLinePattern = ownName.substr(0, ownName.size() - 2) + "*";  // "<crc>.`*"
      (void)platform::removeFile(dir + ownName);
      break;
    }
    case kMailerInterMail: {
      if (semaphoreDir.empty()) return kNodeFree;
      dir = semaphoreDir;
      ownName = interMailFlagName(destination);
      onLinePattern = ownName.substr(0, ownName.size() - 2) + "*";  // "X123456.7*"
      (void)platform::removeFile(dir + ownName);
      break;
    }
    case kMailerBinkley:
    case kMailerXenia:
      dir = bundleDir;
      ownName = bsoBaseName(destination) + ".bsy";
      onLinePattern = ownName;
      break;
    default:
      return kNodeFree;
  }
  // Only a match that is not a directory counts; a directory of that name is ignored.
  for (const platform::DirEntry& entry : platform::findFiles(dir, onLinePattern)) {
    if (!entry.directory) return kNodeOnLine;
  }
  if (!createOwn) return kNodeFree;

  platform::FileError error = platform::FileError::None;
  platform::File file = platform::File::open(
      dir + ownName,
      {platform::Access::Write, platform::Share::DenyNone, platform::Create::Exclusive}, &error);
  // Exists means the flag appeared between the search and this open, so the node is treated as on
  // line; any other error is a failure to create.
  if (!file.isOpen()) return error == platform::FileError::Exists ? kNodeOnLine : kFlagFailed;
  flag.hold(std::move(file), dir + ownName);
  return kNodeFree;
}

}  // namespace norva
