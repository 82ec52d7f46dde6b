/*
 * Works on directory entries strictly relative to an open directory descriptor, never following
 * symbolic links, for listing, measuring, removing, syncing and renaming. DirFd owns a descriptor
 * opened with O_NOFOLLOW, and readNames lists through a duplicate so that descriptor stays usable
 * for the *at calls that follow. Recursive removal runs removeAt, which empties a directory
 * through emptyDirectoryAt and emptyOpenDirectory before removing it, and those call removeAt
 * again for each child. bytesBelow walks a tree the same way to total its space. Failures come
 * back as false or nullopt with errno kept for the caller.
 */
#include "platform/entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/faults.h"
#include "platform/names.h"

namespace norva::platform {
namespace {

// A directory descriptor opened without following a link, closed on every
// path out.
class DirFd {
 public:
  // openat is retried while interrupted; O_NOFOLLOW makes a final component that is a symbolic
  // link fail instead of opening its target.
  DirFd(int at, const char* path) {
    do {
      fd_ = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
  }
  ~DirFd() {
    if (fd_ >= 0) {
      // close can change errno, and callers read errno after a failed operation whose DirFd is
      // destroyed on the way out.
      int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Reads the names of an open directory ("." and ".." left out). The
// descriptor stays open: the DIR stream works on a duplicate.
bool readNames(int dirFd, std::vector<std::string>& names) {
  // fdopendir takes ownership and closedir closes the descriptor it holds, so it gets a
  // close-on-exec duplicate.
  int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    int saved = errno;
    ::close(copy);
    errno = saved;
    return false;
  }
  ::rewinddir(stream);
  // readdir returns null both at the end and on error; errno left at zero marks a clean end.
  errno = 0;
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int saved = errno;
  ::closedir(stream);
  errno = saved;
  return saved == 0;
}

EntryKind kindOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  // A regular file with more than one link may share its data with a name outside this directory.
  if (S_ISREG(st.st_mode)) return st.st_nlink > 1 ? EntryKind::HardLinked : EntryKind::Regular;
  return EntryKind::Other;
}

// Declared ahead because removing a directory's contents and removing an entry call each other.
bool removeAt(int dirFd, const std::string& name);

// Empties the open directory sub.
bool emptyOpenDirectory(int sub) {
  // A directory restored with fewer permissions could not be emptied; it
  // is the suite's own now.
  (void)::fchmod(sub, S_IRWXU);
  std::vector<std::string> names;
  // All names are collected before any is removed, so removals do not disturb the readdir walk.
  if (!readNames(sub, names)) return false;
  for (const std::string& child : names) {
    if (!removeAt(sub, child)) return false;
  }
  return true;
}

// Empties the directory name of dirFd (which must not be a link).
bool emptyDirectoryAt(int dirFd, const std::string& name) {
  {
    DirFd sub(dirFd, name.c_str());
    if (sub.get() >= 0) return emptyOpenDirectory(sub.get());
    // Only missing read or search permission is worth repairing; any other open failure ends the
    // removal.
    if (errno != EACCES) return false;
  }
  // Restored without read permission: it cannot be opened before it gets
  // it back.
  if (::fchmodat(dirFd, name.c_str(), S_IRWXU, 0) != 0) return false;
  DirFd sub(dirFd, name.c_str());
  return sub.get() >= 0 && emptyOpenDirectory(sub.get());
}

bool removeAt(int dirFd, const std::string& name) {
  struct stat st;
  // An entry already gone counts as removed, so concurrent removals do not fail each other.
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    // AT_REMOVEDIR removes only an empty directory, so its contents go first.
    if (!emptyDirectoryAt(dirFd, name)) return false;
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0) return true;
    return errno == ENOENT;
  }
  if (::unlinkat(dirFd, name.c_str(), 0) == 0) return true;
  return errno == ENOENT;
}

uint64_t bytesOf(const struct stat& st) {
  uint64_t bytes = static_cast<uint64_t>(st.st_size);
  // st_blocks counts 512-byte units. A 100-byte file holding 8 blocks counts 4096, and a sparse 1
  // MiB file holding no blocks counts its 1 MiB size.
  const uint64_t disk = static_cast<uint64_t>(st.st_blocks) * 512;
  if (disk > bytes) bytes = disk;
  return bytes < kMinimumEntryBytes ? kMinimumEntryBytes : bytes;
}

uint64_t bytesBelow(int dirFd, int depth) {
  std::vector<std::string> names;
  // An unreadable directory adds nothing below it; its own entry is already counted by the caller.
  if (!readNames(dirFd, names)) return 0;
  uint64_t total = 0;
  for (const std::string& name : names) {
    struct stat st;
    // Entries that vanished since the listing are skipped rather than failing the total.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    total += bytesOf(st);
    // The depth an archive path can reach is bounded by the path length;
    // the guard only keeps a pathological tree from exhausting the stack.
    if (S_ISDIR(st.st_mode) && depth < 1024) {
      // Opening with O_NOFOLLOW means a directory swapped for a link is not descended into.
      DirFd sub(dirFd, name.c_str());
      if (sub.get() >= 0) total += bytesBelow(sub.get(), depth + 1);
    }
  }
  return total;
}

// Splits an exact path into its directory (".", when none) and last name.
void splitPath(std::string_view path, std::string& dir, std::string& name) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    dir.assign(".");
    name.assign(path);
    return;
  }
  dir.assign(slash == 0 ? std::string_view("/") : path.substr(0, slash));
  name.assign(path.substr(slash + 1));
}

}  // namespace

std::optional<std::vector<RawEntry>> listEntries(const std::string& dir) {
  DirFd fd(AT_FDCWD, dir.c_str());
  if (fd.get() < 0) return std::nullopt;
  std::vector<std::string> names;
  if (!readNames(fd.get(), names)) return std::nullopt;
  std::vector<RawEntry> entries;
  for (std::string& name : names) {
    struct stat st;
    if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Any other stat failure aborts the whole listing.
      if (errno == ENOENT) continue;  // gone meanwhile
      return std::nullopt;
    }
    RawEntry entry;
    entry.name = std::move(name);
    entry.kind = kindOf(st);
    entry.size = static_cast<uint64_t>(st.st_size);
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool hasRegularEntry(const std::string& dir, std::string_view name) {
  DirFd fd(AT_FDCWD, dir.c_str());
  if (fd.get() < 0) return false;
  struct stat st;
  return ::fstatat(fd.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

bool removeEntry(const std::string& dir, std::string_view name) {
  // These names would refer to dir itself, its parent or another directory, so they never reach
  // removeAt.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    errno = EINVAL;
    return false;
  }
  DirFd fd(AT_FDCWD, dir.c_str());
  if (fd.get() < 0) return false;
  return removeAt(fd.get(), std::string(name));
}

bool removeTree(const std::string& path) {
  std::string dir;
  std::string name;
  splitPath(path, dir, name);
  // For example, "/" splits to an empty name and is refused here.
  if (name.empty()) {
    errno = EINVAL;
    return false;
  }
  struct stat st;
  // A parent directory that does not exist means there is nothing to remove.
  if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT;
  return removeEntry(dir, name);
}

bool makeExactDirectory(const std::string& path) {
  // 0777 is reduced by the process umask.
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  // lstat is used so that a symbolic link to a directory does not count as the directory.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  errno = EEXIST;
  return false;
}

bool removeEmptyDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

uint64_t treeBytes(const std::string& dir) {
  DirFd fd(AT_FDCWD, dir.c_str());
  if (fd.get() < 0) return 0;
  return bytesBelow(fd.get(), 0);
}

bool settleRegularEntry(const std::string& dir, std::string_view name) {
  DirFd fd(AT_FDCWD, dir.c_str());
  if (fd.get() < 0) return false;
  const std::string entry(name);
  struct stat st;
  if (::fstatat(fd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // A symbolic link reports ELOOP; a directory, device or a file with other names reports EINVAL.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
    return false;
  }
  // Only the owner read and write bits are added; the other permission bits are kept.
  const mode_t wanted = (st.st_mode & 07777) | S_IRUSR | S_IWUSR;
  if (wanted != (st.st_mode & 07777) && ::fchmodat(fd.get(), entry.c_str(), wanted, 0) != 0) {
    return false;
  }
  int file;
  do {
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name since fstatat; the fstat
    // check below then refuses it.
    file = ::openat(fd.get(), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (file < 0 && errno == EINTR);
  if (file < 0) return false;
  int err = 0;
  struct stat opened;
  if (::fstat(file, &opened) != 0) {
    err = errno;
  } else if (!S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino) {
    err = EINVAL;  // replaced since it was looked at
  } else if (faults::active()) {
    err = faults::detail::beforeSync(dir + "/" + entry);
  }
  if (err == 0) {
    int rc;
    do {
      rc = ::fdatasync(file);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) err = errno;
  }
  ::close(file);
  // close may change errno, so the recorded error is put back for the caller.
  errno = err;
  return err == 0;
}

bool moveEntryNoReplace(const std::string& dir, std::string_view name, const std::string& to) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    errno = EINVAL;
    return false;
  }
  std::string target = pathForCreate(to);
  struct stat st;
  // An existing target is refused before the rename is even tried.
  if (::lstat(target.c_str(), &st) == 0) {  // the name itself or one equal ignoring case
    errno = EEXIST;
    return false;
  }
  DirFd fd(AT_FDCWD, dir.c_str());
  if (fd.get() < 0) return false;
  const std::string entry(name);
  if (faults::active()) faults::detail::beforeRename();
  // RENAME_NOREPLACE makes the rename itself fail with EEXIST if the target appears after the
  // lstat check.
  if (::renameat2(fd.get(), entry.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Only EINVAL, which means the flag is not supported, leads to the link-and-unlink path; any
  // other error is final.
  if (errno != EINVAL) return false;
  // A file system without RENAME_NOREPLACE: a link never replaces either.
  if (::linkat(fd.get(), entry.c_str(), AT_FDCWD, target.c_str(), 0) != 0) return false;
  return ::unlinkat(fd.get(), entry.c_str(), 0) == 0;
}

}  // namespace norva::platform
