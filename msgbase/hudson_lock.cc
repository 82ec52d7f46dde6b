/*
 * Takes and releases the base's lock byte through the MSGINFO.DAT handle kept in the HudsonState,
 * and tracks MBUNLOCK.NOW by its modification time. lockHudsonBase notes the request file's time
 * before trying, and again after creating the file itself. hudsonUnlockRequested then reports only
 * a time that changed after the last note. While the lock is refused, it is retried every
 * kLockRetryMillis until lockWaitMillis has passed.
 */
#include "msgbase/hudson_lock.h"

#include <optional>

#include "common/config.h"
#include "common/log.h"
#include "common/run.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_format.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {
namespace {

constexpr int kLockRetryMillis = 100;

// The modification time of MBUNLOCK.NOW, or nothing when it does not exist.
std::optional<int64_t> unlockRequestTime() {
  for (const platform::DirEntry& entry :
       platform::findFiles(hudsonDirectory(), kUnlockRequestFile)) {
    // Only a regular file counts; a directory of that name is ignored.
    if (entry.regular) return static_cast<int64_t>(entry.mtime);
  }
  return std::nullopt;
}

void noteUnlockRequest(HudsonState& s) {
  const std::optional<int64_t> time = unlockRequestTime();
  s.unlockNoted = time.has_value();
  s.unlockNotedTime = time.value_or(0);
}

// Creates MBUNLOCK.NOW unless it exists (an existing file is not touched).
void requestUnlock() {
  platform::OpenMode mode;
  mode.access = platform::Access::Write;
  mode.create = platform::Create::OpenOrCreate;
  platform::File file = platform::File::open(hudsonPath(kUnlockRequestFile), mode);
  (void)file.close();
}

}  // namespace

bool lockHudsonBase(HudsonState& s) {
  platform::OpenMode mode;
  mode.access = platform::Access::ReadWrite;
  mode.share = platform::Share::DenyNone;
  mode.create = platform::Create::OpenOrCreate;
  s.lockFile = platform::File::open(hudsonPath("MSGINFO.DAT"), mode);
  if (!s.lockFile.isOpen()) {
    logWrite(kHudsonCantWriteInfoText, kLogAlways);
    return false;
  }
  if (!hudsonSharing()) return true;
  noteUnlockRequest(s);
  // Only a refusal reported as a lock violation leads to the wait.
  if (s.lockFile.lockRegion(kHudsonLockOffset, 1) ||
      s.lockFile.lastError() != platform::FileError::LockViolation) {
    return true;
  }
  s.reporter.show(kRetryingLockText);
  requestUnlock();
  // Noting again after creating the file makes this program's own request the noted one, so it is
  // not taken as another program's.
  noteUnlockRequest(s);
  const int64_t start = platform::monotonicMillis();
  while (platform::monotonicMillis() - start < s.lockWaitMillis) {
    platform::sleepMillis(kLockRetryMillis);
    if (s.lockFile.lockRegion(kHudsonLockOffset, 1) ||
        s.lockFile.lastError() != platform::FileError::LockViolation) {
      return true;
    }
  }
  logWrite(kCantLockText, kLogAlways);
  s.lockFile = platform::File();
  return false;
}

void unlockHudsonBase(HudsonState& s) {
  if (!s.lockFile.isOpen()) return;
  if (hudsonSharing()) (void)s.lockFile.unlockRegion(kHudsonLockOffset, 1);
  (void)s.lockFile.close();
}

bool hudsonUnlockRequested(HudsonState& s) {
  if (!hudsonSharing()) return false;
  const std::optional<int64_t> time = unlockRequestTime();
  if (!time) {
    s.unlockNoted = false;
    return false;
  }
  // Example: a noted time of 100 and a file time of 100 give false. After the file is touched to
  // 160, the call gives true and notes 160, so the next call gives false.
  const bool differs = !s.unlockNoted || *time != s.unlockNotedTime;
  s.unlockNoted = true;
  s.unlockNotedTime = *time;
  return differs;
}

}  // namespace norva
