/*
 * Builds a lock held by a separate process so that tests can see how the suite behaves while
 * another program holds a lock. The constructor forks a child that takes a Record, Region or
 * WholeFile lock and reports back through a pipe. The constructor waits for that report, so
 * `held()` is settled before it returns. The child then polls until its time limit runs out or its
 * release file appears. `release()` or the destructor kills the child and reaps it, which drops
 * the lock.
 */
#include "tests/support/lock_holder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "platform/clock.h"
#include "platform/file.h"

namespace norva::test {
namespace {

// In the child: takes the lock and keeps the handle open; false when it
// could not.
bool takeLock(const std::string& path, const LockSpec& spec, platform::File& file) {
  // Each kind keeps its handle open after returning true, so the lock lasts as long as the child
  // does.
  switch (spec.kind) {
    case LockKind::Record: {
      // The file is opened without O_CREAT, so a missing file makes the open fail and the function
      // returns false.
      const int fd = ::open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      // F_SETLK does not wait: if another process already holds an overlapping lock, the call
      // fails at once.
      lock.l_start = static_cast<off_t>(spec.offset);
      lock.l_len = static_cast<off_t>(spec.length);
      return fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
    }
    case LockKind::Region: {
      platform::OpenMode mode;
      mode.access = platform::Access::ReadWrite;
      mode.create = platform::Create::OpenOrCreate;
      // The handle is stored in the caller's File, which outlives this function, so the region
      // lock stays in place.
      file = platform::File::open(path, mode);
      return file.lockRegion(spec.offset, spec.length);
    }
    case LockKind::WholeFile: {
      // This kind creates the file when it is missing; LOCK_NB makes flock fail instead of
      // blocking when another process holds the file.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
      return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
  }
  // Reached only if spec.kind holds a value outside the three enumerators.
  return false;
}

}  // namespace

LockHolder::LockHolder(const std::string& path, const LockSpec& spec) {
  // The child writes one byte after it has the lock, and the parent blocks reading it, so the lock
  // is either held or reported as failed before the constructor returns.
  int ready[2];
  if (::pipe(ready) != 0) {
    ADD_FAILURE() << "no pipe for the lock holder of " << path;
    return;
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "the lock holder of " << path << " could not be started";
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  // The child ends only through _exit, so no destructors or test-framework exit handlers run in
  // the forked copy.
  if (pid_ == 0) {
    ::close(ready[0]);
    platform::File file;
    if (!takeLock(path, spec, file)) ::_exit(1);
    (void)!::write(ready[1], "L", 1);
    const int64_t start = platform::monotonicMillis();
    for (;;) {
      // When a time limit is set, it is checked before the release file, and the loop polls every
      // 1 ms; with no time limit it polls every 20 ms.
      if (spec.releaseAfterMillis >= 0 &&
          platform::monotonicMillis() - start >= spec.releaseAfterMillis) {
        ::_exit(0);
      }
      if (!spec.releaseWhenExists.empty() && std::filesystem::exists(spec.releaseWhenExists)) {
        ::_exit(0);
      }
      platform::sleepMillis(spec.releaseAfterMillis >= 0 ? 1 : 20);
    }
  }
  ::close(ready[1]);
  char byte = 0;
  // The write end is closed above, so if the child exits without writing, read returns 0 and held_
  // stays false.
  held_ = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  EXPECT_TRUE(held_) << "the lock holder did not take the lock on " << path;
}

LockHolder::~LockHolder() { release(); }

void LockHolder::release() {
  // A pid of -1 means the child was never started or was already killed and reaped, so further
  // calls do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace norva::test
