/*
 * Wraps POSIX descriptors in a movable File that maps errno values to FileError, retries
 * interrupted calls and applies the fault plan to opens, writes and syncs. File::open resolves a
 * name case-insensitively through the names helpers, then opens the file, refuses directories and
 * files without owner write permission when writing, takes an exclusive flock unless sharing is
 * allowed, and truncates only after that. A File opened while faults are active is counted as a
 * handle until reset releases it. Whole-file helpers build on File for reading and appending, and
 * on PendingFile for atomic replacement.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>

#include "platform/faults.h"
#include "platform/names.h"
#include "platform/pending_file.h"

namespace norva::platform {
namespace {

// The class of a failed open that said ENOENT: the file is missing when its
// directory exists, else the path is.
FileError missingError(const std::string& path) {
  // A path with no directory part is always reported as a missing file.
  std::string_view dir = directoryOf(path);
  if (dir.empty() || directoryExists(dir)) return FileError::NotFound;
  return FileError::PathNotFound;
}

int retryOpen(const std::string& path, int flags) {
  int fd;
  do {
    // 0666 applies only when O_CREAT creates the file, and the umask reduces it.
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void closeQuietly(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

// Writes all bytes to fd, looping on EINTR and short writes, with the fault
// plan applied for path. Returns 0 or the errno of the failure.
int writeLoop(int fd, const std::string& path, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  int injected = 0;
  // The allowed prefix is still written, so a limit crossed mid-write stores the bytes up to it
  // before the injected error is returned.
  if (faults::active()) size = faults::detail::allowWrite(path, size, &injected);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero-byte write would loop forever, so it is treated as an I/O error.
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return injected;
}

int syncFd(int fd, const std::string& path, bool dataOnly) {
  if (faults::active()) {
    if (int err = faults::detail::beforeSync(path)) return err;
  }
  int rc;
  do {
    rc = dataOnly ? ::fdatasync(fd) : ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace

const char* fileErrorText(FileError error) {
  switch (error) {
    case FileError::None:
      return "no error";
    case FileError::NotFound:
      return "file not found";
    case FileError::PathNotFound:
      return "path not found";
    case FileError::SharingViolation:
      return "sharing violation";
    case FileError::LockViolation:
      return "lock violation";
    case FileError::AccessDenied:
      return "access denied";
    case FileError::TooManyOpen:
      return "too many open files";
    case FileError::Exists:
      return "file exists";
    case FileError::DiskFull:
      return "disk full";
    case FileError::Io:
      return "input/output error";
  }
  return "unknown error";
}

// EWOULDBLOCK is EAGAIN on Linux, so both map to SharingViolation; any errno not listed becomes
// Io.
FileError fileErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return FileError::None;
    case ENOENT:
      return FileError::NotFound;
    case ENOTDIR:
      return FileError::PathNotFound;
    case EMFILE:
    case ENFILE:
      return FileError::TooManyOpen;
    case ENOSPC:
    case EDQUOT:
      return FileError::DiskFull;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return FileError::AccessDenied;
    case EEXIST:
      return FileError::Exists;
    case EWOULDBLOCK:
      return FileError::SharingViolation;
    default:
      return FileError::Io;
  }
}

// counted_ moves with the descriptor, so exactly one object calls closed() for a counted handle.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      lastError_(other.lastError_),
      counted_(std::exchange(other.counted_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    lastError_ = other.lastError_;
    counted_ = std::exchange(other.counted_, false);
  }
  return *this;
}

File::~File() { reset(); }

// Closes the descriptor and releases the fault handle count; both are idempotent, so destructor,
// move-assignment and close can all call it.
void File::reset() {
  if (fd_ >= 0) {
    closeQuietly(fd_);
    fd_ = -1;
  }
  if (counted_) {
    faults::detail::closed();
    counted_ = false;
  }
}

void File::fail(int err) { lastError_ = fileErrorFromErrno(err); }

File File::open(std::string_view path, OpenMode mode, FileError* error) {
  FileError unused;
  // A null error pointer is redirected to a local, so the code below can always assign result.
  FileError& result = error != nullptr ? *error : unused;
  result = FileError::None;
  bool injecting = faults::active();
  if (injecting) {
    // A refusal by the plan happens before any file system call, as a full handle table would.
    if (int err = faults::detail::beforeOpen()) {
      errno = err;
      result = FileError::TooManyOpen;
      return File();
    }
  }

  int flags = O_CLOEXEC;
  switch (mode.access) {
    case Access::Read:
      flags |= O_RDONLY;
      break;
    case Access::Write:
      flags |= O_WRONLY;
      break;
    case Access::ReadWrite:
      flags |= O_RDWR;
      break;
  }
  if (mode.append) flags |= O_APPEND;

  std::string real;
  bool created = false;  // no entry had the name in any case
  if (mode.create == Create::OpenExisting) {
    std::optional<std::string> found = findExisting(path);
    if (!found) {
      int err = errno;
      // Io is treated as missing too, so an unexpected lookup error still reports NotFound or
      // PathNotFound.
      result = err == ENOENT ? missingError(hostPath(path)) : fileErrorFromErrno(err);
      if (result == FileError::Io) result = missingError(hostPath(path));
      errno = err;
      return File();
    }
    real = std::move(*found);
  } else {
    if (mode.create == Create::Exclusive) {
      // The case-insensitive check catches a name that differs only in case; O_EXCL still guards
      // the exact name against a race.
      if (findExisting(path)) {
        errno = EEXIST;
        result = FileError::Exists;
        return File();
      }
      flags |= O_EXCL;
    }
    real = pathForCreate(path, mode.names, &created);
    flags |= O_CREAT;
  }
  // A resolved name ending in '/' can only be a directory.
  if (!real.empty() && real.back() == '/') {
    errno = EISDIR;
    result = FileError::AccessDenied;
    return File();
  }

  int fd = retryOpen(real, flags);
  if (fd < 0) {
    int err = errno;
    result = err == ENOENT ? missingError(real) : fileErrorFromErrno(err);
    errno = err;
    return File();
  }
  // Recording the new name keeps a cached DirectoryNames listing current without rereading the
  // directory.
  if (created && mode.names != nullptr) {
    mode.names->created(std::string(directoryOf(real)), baseNameOf(real));
  }
  // The descriptor is wrapped first, so each early return below closes it; counted_ is still
  // false, so these refusals use no handle.
  File file(fd, std::move(real));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    result = FileError::AccessDenied;
    return File();
  }
  // The DOS read-only attribute: the owner has no write permission. It
  // holds for every user, root included.
  if (mode.access != Access::Read && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
    errno = EACCES;
    result = FileError::AccessDenied;
    return File();
  }
  // Every share mode other than DenyNone takes an exclusive non-blocking flock, so a second such
  // open of the same file fails at once.
  if (mode.share != Share::DenyNone) {
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int err = errno;
      result = err == EWOULDBLOCK ? FileError::SharingViolation : fileErrorFromErrno(err);
      errno = err;
      return File();
    }
  }
  // Truncation waits for the lock: a refused open leaves the file alone.
  if (mode.create == Create::Truncate && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    result = fileErrorFromErrno(err);
    errno = err;
    return File();
  }
  // Counting only after every check pairs each opened() with exactly one closed() in reset.
  if (injecting) {
    faults::detail::opened();
    file.counted_ = true;
  }
  return file;
}

long File::read(void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    fail(errno);
    return -1;
  }
  return static_cast<long>(n);
}

bool File::readExact(void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    long n = read(p, size);
    if (n <= 0) {
      // n == 0 is an early end of file and sets Io here; a negative n already set the error in
      // read.
      if (n == 0) lastError_ = FileError::Io;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

File::ReadResult File::readUpTo(void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  ReadResult result;
  while (result.count < size) {
    const long n = read(p + result.count, size - result.count);
    // failed tells an error apart from end of file; count still holds the bytes read before
    // either.
    if (n < 0) result.failed = true;
    if (n <= 0) break;
    result.count += static_cast<size_t>(n);
  }
  return result;
}

bool File::writeAll(const void* data, size_t size) {
  if (int err = writeLoop(fd_, path_, data, size)) {
    fail(err);
    errno = err;
    return false;
  }
  return true;
}

bool File::readExactAt(uint64_t offset, void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    // Checked on every pass because offset grows with each partial read.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
      fail(EINVAL);
      return false;
    }
    ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return false;
    }
    if (n == 0) {
      lastError_ = FileError::Io;
      return false;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool File::writeAllAt(uint64_t offset, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  int injected = 0;
  // As in writeLoop, the allowed prefix is written before the injected error is reported.
  if (faults::active()) size = faults::detail::allowWrite(path_, size, &injected);
  while (size > 0) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
      fail(EINVAL);
      return false;
    }
    ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return false;
    }
    if (n == 0) {
      fail(EIO);
      errno = EIO;
      return false;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  if (injected != 0) {
    fail(injected);
    errno = injected;
    return false;
  }
  return true;
}

bool File::seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    fail(EINVAL);
    return false;
  }
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    fail(errno);
    return false;
  }
  return true;
}

bool File::seekEnd() {
  if (::lseek(fd_, 0, SEEK_END) < 0) {
    fail(errno);
    return false;
  }
  return true;
}

int64_t File::tell() {
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) fail(errno);
  // lseek's -1 on failure is returned as is.
  return pos;
}

bool File::stillAtPath() const {
  struct stat open;
  struct stat named;
  // stat follows links and the stored path, so false means the name is gone or now names another
  // file.
  if (fd_ < 0 || ::fstat(fd_, &open) != 0 || ::stat(path_.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

int64_t File::size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    fail(errno);
    return -1;
  }
  return st.st_size;
}

int64_t File::modifiedTime() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    fail(errno);
    return -1;
  }
  return st.st_mtime;
}

bool File::truncate(uint64_t length) {
  if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    fail(EINVAL);
    return false;
  }
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    fail(errno);
    return false;
  }
  return true;
}

bool File::sync() {
  if (int err = syncFd(fd_, path_, true)) {
    fail(err);
    errno = err;
    return false;
  }
  return true;
}

bool File::syncAll() {
  if (int err = syncFd(fd_, path_, false)) {
    fail(err);
    errno = err;
    return false;
  }
  return true;
}

bool File::close() {
  if (fd_ < 0) return true;
  int rc = ::close(fd_);
  int err = errno;
  // fd_ is cleared first so reset does not close it again, but still releases the handle count.
  fd_ = -1;
  reset();
  // After EINTR the descriptor is gone on Linux; the data is not lost.
  if (rc != 0 && err != EINTR) {
    fail(err);
    errno = err;
    return false;
  }
  return true;
}

namespace {

bool setRegionLock(int fd, short type, uint64_t offset, uint64_t length, int* err) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  // Written as a subtraction so offset + length cannot overflow; a length of 0 locks to the end of
  // the file, as fcntl defines.
  if (offset > kMax || length > kMax - offset) {
    *err = EINVAL;
    return false;
  }
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  int rc;
  do {
    // OFD locks belong to the open file description, so two Files in one process conflict with
    // each other, and F_OFD_SETLK fails at once instead of waiting.
    rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  *err = errno;
  return false;
}

}  // namespace

bool File::lockRegion(uint64_t offset, uint64_t length) {
  // A write lock needs a descriptor open for writing; a read-only one takes
  // a read lock, which still keeps every writer out.
  int accessMode = ::fcntl(fd_, F_GETFL);
  short type = (accessMode >= 0 && (accessMode & O_ACCMODE) == O_RDONLY) ? F_RDLCK : F_WRLCK;
  int err = 0;
  if (setRegionLock(fd_, type, offset, length, &err)) return true;
  // EAGAIN and EACCES are the two errors fcntl gives for a conflicting lock.
  lastError_ =
      (err == EAGAIN || err == EACCES) ? FileError::LockViolation : fileErrorFromErrno(err);
  errno = err;
  return false;
}

bool File::unlockRegion(uint64_t offset, uint64_t length) {
  int err = 0;
  if (setRegionLock(fd_, F_UNLCK, offset, length, &err)) return true;
  fail(err);
  errno = err;
  return false;
}

bool readWholeFile(std::string_view path, std::string& out, FileError* error) {
  File file = File::open(path, {}, error);
  if (!file.isOpen()) return false;
  out.clear();
  int64_t size = file.size();
  // The size is only a capacity hint; reading continues to end of file, so a file that grows
  // meanwhile is read in full.
  if (size > 0) out.reserve(static_cast<size_t>(size));
  char buffer[65536];
  while (true) {
    long n = file.read(buffer, sizeof buffer);
    if (n < 0) {
      if (error != nullptr) *error = file.lastError();
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool writeFileAtomic(std::string_view path, std::span<const uint8_t> data) {
  // The data goes to a temporary file beside the target, so the target is replaced in one step or
  // left unchanged.
  const std::string target = pathForCreate(path);
  PendingFile temp = PendingFile::createBeside(target);
  if (!temp.pending()) return false;
  struct stat old;
  if (::stat(target.c_str(), &old) == 0) {
    if (S_ISREG(old.st_mode) && (old.st_mode & S_IWUSR) == 0) {
      errno = EACCES;  // a read-only file is not replaced
      return false;
    }
    // The replacement takes the old file's permission bits, so atomic rewrites do not reset them.
    if (::fchmod(temp.file().fd(), old.st_mode & 07777) != 0) return false;
  }
  if (!temp.file().writeAll(data.data(), data.size())) return false;
  return temp.commit({PendingFile::Sync::All, true});
}

bool appendFileDurably(std::string_view path, std::span<const uint8_t> data) {
  OpenMode mode{Access::Write, Share::DenyNone, Create::OpenExisting};
  mode.append = true;
  File file = File::open(path, mode);
  // Short-circuiting leaves the descriptor to the destructor when a step fails; close is reached
  // only after a successful sync.
  return file.isOpen() && file.writeAll(data.data(), data.size()) && file.sync() && file.close();
}

bool writeFileAtomic(std::string_view path, std::string_view data) {
  // The characters are viewed as bytes without copying.
  return writeFileAtomic(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

}  // namespace norva::platform
