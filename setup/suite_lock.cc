/*
 * Takes the suite lock file in the message base directory by opening it for writing. A first open
 * that still lets others read settles the matter at once. Only when another program holds the file
 * does a window show the wait text. The open is then retried, sharing nothing, about once a second
 * until it succeeds, fails for another reason, times out or Esc is pressed.
 */
#include "setup/suite_lock.h"

#include <cerrno>
#include <cstring>

#include "common/le.h"
#include "common/startup.h"
#include "platform/clock.h"
#include "platform/names.h"
#include "setup/keys.h"

namespace norva::setup {
namespace {

constexpr int kRetryMillis = 1000;

platform::File openLock(const std::string& path, platform::Share share,
                        platform::FileError* error) {
  return platform::File::open(path, {platform::Access::Write, share, platform::Create::Truncate},
                              error);
}

platform::Error lockError(const std::string& path, int err) {
  char text[512];
  // The text is cut at 512 bytes, and an errno of 0 reads as "unknown error".
  std::snprintf(text, sizeof text, kLockFileErrorFormat, path.c_str(),
                err != 0 ? std::strerror(err) : "unknown error");
  return platform::Error{.reason = text};
}

}  // namespace

platform::Expected<LockResult> takeSetupLock(Toolkit& tk, const Config& config,
                                             platform::File& lock) {
  std::string dir = directorySetting(fieldText(config.bbsPath));
  // When there is no usable directory, or the path is not found, the program runs without a lock.
  if (dir.empty() || !platform::directoryExists(dir)) return LockResult::kNoLock;
  std::string path = dir + "NORVA.LOC";
  platform::FileError fault = platform::FileError::None;
  lock = openLock(path, platform::Share::DenyWrite, &fault);
  if (lock.isOpen()) return LockResult::kHeld;
  if (fault == platform::FileError::PathNotFound) return LockResult::kNoLock;
  if (fault != platform::FileError::SharingViolation) return lockError(path, errno);

  int width = static_cast<int>(std::strlen(kLockWaitText)) + 4;
  int left = (kScreenColumns - width) / 2;
  // If the window cannot open, the wait goes on without the message.
  bool window = tk.openWindow("", left, 10, left + width - 1, 14);
  if (window) {
    const ColorSet& c = tk.colors();
    tk.putText(kLockWaitText, left + 2, 12, c.question, c.windowBackground, kMonoBright);
  }
  int64_t start = platform::monotonicMillis();
  platform::Expected<LockResult> result = LockResult::kTimedOut;
  for (;;) {
    lock = openLock(path, platform::Share::DenyAll, &fault);
    if (lock.isOpen()) {
      result = LockResult::kHeld;
      break;
    }
    if (fault != platform::FileError::SharingViolation) {
      result = lockError(path, errno);
      break;
    }
    // activTimeOut is in seconds, and 0 means no limit.
    if (config.activTimeOut != 0 &&
        platform::monotonicMillis() - start >= int64_t{config.activTimeOut} * 1000) {
      break;
    }
    tk.host().show(tk.screen());
    // Each wait for a key lasts at most one second, and keys other than Esc are ignored.
    int k = tk.host().nextKey(kRetryMillis);
    if (k == key::kEsc) {
      result = LockResult::kEscape;
      break;
    }
  }
  if (window) tk.closeWindow();
  return result;
}

}  // namespace norva::setup
