// Test helper: another process holding a lock on a file, as another program
// would while a test runs. The child takes the lock before the constructor
// returns (held() says whether it did) and keeps it until release(), the
// destructor, a time limit or a file that tells it to let go.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace norva::test {

enum class LockKind {
  // A POSIX record lock (fcntl F_SETLK) on a byte range, as BBS programs
  // and message editors take it on a message base; the file must exist.
  Record,
  // The suite's own region lock (platform::File::lockRegion); the file is
  // made when missing.
  Region,
  // A lock on the whole file (flock), as the programs of the suite hold
  // NORVA.LOC; the file is made when missing.
  WholeFile,
};

struct LockSpec {
  LockKind kind = LockKind::Record;
  uint64_t offset = 0;  // Record and Region
  uint64_t length = 1;
  // Let go on its own after this many milliseconds (-1: never).
  int releaseAfterMillis = -1;
  // Let go on its own once this file exists ("": never).
  std::string releaseWhenExists;
};

class LockHolder {
 public:
  LockHolder(const std::string& path, const LockSpec& spec);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // The child took the lock (a failure was also reported to the test).
  bool held() const { return held_; }
  // Ends the child; the lock goes with it. Safe to call more than once.
  void release();

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace norva::test
