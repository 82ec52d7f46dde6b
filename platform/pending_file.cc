/*
 * Implements PendingFile, which holds an open temporary file, its temporary name in path_ and its
 * destination in finalPath_. A non-empty path_ is the only mark of being pending. open,
 * createBeside and adopt set the names only when they succeed. commit, discard and release each
 * empty path_, so the destructor and move assignment discard only a file that nothing finished.
 * ErrnoKeeper wraps each clean-up so the errno of the failed step survives it, and a failed
 * deletion goes to the installed reporter or else to standard error.
 */
#include "platform/pending_file.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/names.h"

namespace norva::platform {
namespace {

// Process-wide and null until setPendingFileReporter installs one; report then falls back to
// standard error.
PendingFileReporter reporter = nullptr;

void report(const std::string& path, int err) {
  if (reporter != nullptr) {
    reporter(path, err);
    return;
  }
  // Last resort: no reporter means no log in this process (the log installs
  // one when a program starts), and a kept temporary file must not pass
  // unnoticed.
  std::fprintf(stderr, "Cannot delete temporary file %s: %s\n", path.c_str(), std::strerror(err));
}

// Keeps errno across a scope: the clean-up of a failed step must not change
// the reason the caller reports.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

}  // namespace

void setPendingFileReporter(PendingFileReporter newReporter) { reporter = newReporter; }

// std::exchange leaves other with an empty path_, so its destructor deletes nothing.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::exchange(other.path_, {})),
      finalPath_(std::exchange(other.finalPath_, {})) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    // The file held before the assignment is deleted first; otherwise its temporary file would
    // stay on disk with no owner.
    if (pending()) {
      ErrnoKeeper keep;
      discard();
    }
    file_ = std::move(other.file_);
    path_ = std::exchange(other.path_, {});
    finalPath_ = std::exchange(other.finalPath_, {});
  }
  return *this;
}

PendingFile::~PendingFile() {
  if (!pending()) return;
  ErrnoKeeper keep;
  discard();
}

PendingFile PendingFile::open(std::string_view tempPath, std::string_view finalPath, OpenMode mode,
                              FileError* error) {
  PendingFile pending;
  pending.file_ = File::open(tempPath, mode, error);
  if (pending.file_.isOpen()) {
    pending.path_ = std::string(tempPath);
    pending.finalPath_ = std::string(finalPath);
  }
  return pending;
}

PendingFile PendingFile::createBeside(std::string_view finalPath) {
  // Atomic, so two threads that read the same nanosecond still get different suffixes.
  static std::atomic<unsigned> counter{0};
  const std::string dir(directoryOf(finalPath));
  const std::string base(baseNameOf(finalPath));
  PendingFile pending;
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Only the low 20 bits are kept, so n is below 1048576; for example tv_nsec 5 with counter 1
    // gives 5 ^ 1 = 4.
    std::string candidate = dir + "." + base + "." + std::to_string(::getpid()) + "-" +
                            std::to_string((ts.tv_nsec ^ ++counter) & 0xFFFFF);
    int fd;
    do {
      // O_EXCL makes an existing name fail with EEXIST instead of opening someone else's file.
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      pending.file_ = File(fd, candidate);
      pending.path_ = std::move(candidate);
      pending.finalPath_ = std::string(finalPath);
      return pending;
    }
    // Only a name clash tries another name. Any other error returns at once with errno set; after
    // 100 clashes the result is not pending and errno is EEXIST.
    if (errno != EEXIST) return pending;
  }
  return pending;
}

PendingFile PendingFile::adopt(File file, std::string finalPath) {
  PendingFile pending;
  if (!file.isOpen()) return pending;
  pending.path_ = file.path();
  pending.file_ = std::move(file);
  pending.finalPath_ = std::move(finalPath);
  return pending;
}

bool PendingFile::commit(CommitSteps steps) {
  if (!pending()) {
    errno = EBADF;
    return false;
  }
  const bool synced = steps.sync == Sync::All ? file_.syncAll() : file_.sync();
  // Short-circuit order: the file is closed only after a successful sync, and renamed only after a
  // successful close. Any failure deletes the temporary name.
  if (!synced || !file_.close() || !renameFile(path_, finalPath_)) {
    ErrnoKeeper keep;
    discard();
    return false;
  }
  // The temporary name no longer exists after the rename. Clearing it first means a failed
  // directory sync never deletes what is now the real file.
  path_.clear();
  return !steps.syncDirectory || syncDirectory(directoryOf(finalPath_));
}

bool PendingFile::commit() { return commit(CommitSteps{}); }

bool PendingFile::discard() {
  if (!pending()) return true;
  file_ = File();
  const std::string path = std::exchange(path_, {});
  // Cleared so that a stale ENOENT from an earlier call is not taken for "already gone".
  errno = 0;
  if (removeFile(path) || errno == ENOENT) return true;
  const int err = errno;
  report(path, err);
  errno = err;
  return false;
}

File PendingFile::release() {
  // Only path_ is cleared, so the destructor leaves the file in place; finalPath_ stays readable.
  path_.clear();
  return std::move(file_);
}

}  // namespace norva::platform
