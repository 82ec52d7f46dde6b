/*
 * Maps DOS-style paths onto Linux and builds file-system operations on that mapping. Every path
 * first has each '\' turned into '/' by hostPath. Existing files are then found through resolve,
 * which walks the path component by component and reads a directory only when a component does not
 * exist as spelled. Names for new entries come from pathForCreate, which keeps the case of an
 * entry that already exists. Failures are reported through errno, and the faults hooks run before
 * renames, removes and syncs whenever a fault plan is active.
 */
#include "platform/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/faults.h"
#include "platform/file.h"

namespace norva::platform {
namespace {

// lstat does not follow a symbolic link, so a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Closes a DIR* on every path out.
class DirHandle {
 public:
  // An empty dir opens "."; when opendir fails, dir_ stays null and errno keeps opendir's error.
  explicit DirHandle(const std::string& dir) : dir_(::opendir(dir.empty() ? "." : dir.c_str())) {}
  ~DirHandle() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// The first entry of dir (a path ending with '/' or empty for the current
// directory) whose name equals name ignoring ASCII case. When there is none,
// errno says why: ENOENT, or the error of reading the directory (EMFILE
// when the handle table is full).
std::optional<std::string> findInDirectory(const std::string& dir, std::string_view name) {
  DirHandle handle(dir);
  if (handle.get() == nullptr) return std::nullopt;
  // Returns the first match in readdir order, which is unsorted, so when "a.pkt" and "A.PKT" both
  // exist, which one wins depends on the directory.
  while (dirent* entry = ::readdir(handle.get())) {
    if (equalsIgnoringAsciiCase(entry->d_name, name)) return std::string(entry->d_name);
  }
  errno = ENOENT;
  return std::nullopt;
}

// Resolves each component of an already converted path: the exact name
// when it exists, else the first entry equal ignoring case.
std::optional<std::string> resolve(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  // Fast path: when the whole path exists as spelled, no directory is read at all.
  if (exists(path)) return path;
  std::vector<std::string_view> components;
  // Empty components from "//" or from a leading or trailing '/' are dropped: "a//B/" gives ["a",
  // "B"].
  for (size_t pos = 0; pos < path.size();) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) components.emplace_back(path.data() + pos, end - pos);
    pos = end + 1;
  }
  std::string result = path[0] == '/' ? "/" : "";
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) result += '/';
    std::string_view component = components[i];
    // result is now the directory to look in ("" for the current one).
    std::string candidate = result + std::string(component);
    // "." and ".." are kept as written, and a component that exists exactly costs no directory
    // read. Example: for "/Mail/OUT.PKT" with only "/mail" present, "Mail" is found in "/" as
    // "mail", then "OUT.PKT" is looked up in "/mail/".
    if (component == "." || component == ".." || exists(candidate)) {
      result = std::move(candidate);
      continue;
    }
    std::optional<std::string> found = findInDirectory(result, component);
    // The first component with no match in any case ends the search, and errno comes from
    // findInDirectory.
    if (!found) return std::nullopt;
    result += *found;
  }
  // The splitting dropped a trailing '/', so it is put back to keep a directory path recognisable.
  if (path.back() == '/' && result.back() != '/') result += '/';
  return result;
}

// Matches "C:" style prefixes; directoryExists uses it to refuse DOS drive roots.
bool isDriveLetterPath(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The name is found ignoring case, then stat follows symbolic links.
bool statPath(std::string_view path, struct stat& st) {
  std::optional<std::string> found = findExisting(path);
  return found && ::stat(found->c_str(), &st) == 0;
}

// Copies from to to (a new file) keeping the mode and modification time;
// the target is removed when the copy fails.
bool copyFile(const std::string& from, const std::string& to) {
  FileError error = FileError::None;
  // Default OpenMode: read, deny none, existing file only.
  File in = File::open(from, {}, &error);
  if (!in.isOpen()) return false;
  struct stat st;
  if (::fstat(in.fd(), &st) != 0) return false;
  File out = File::open(to, {Access::Write, Share::DenyNone, Create::Truncate}, &error);
  if (!out.isOpen()) return false;
  bool ok = true;
  char buffer[65536];
  // A negative count is an error and zero is the end; both stop the loop.
  while (ok) {
    long n = in.read(buffer, sizeof buffer);
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = out.writeAll(buffer, static_cast<size_t>(n));
  }
  // 07777 copies the setuid, setgid and sticky bits as well as the permissions.
  if (ok) ok = ::fchmod(out.fd(), st.st_mode & 07777) == 0;
  if (ok) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ::futimens(out.fd(), times) == 0;
  }
  // The data is synced before the close so that a later rename moves a durable copy.
  if (ok) ok = out.sync();
  if (!out.close()) ok = false;
  if (!ok) {
    // errno is saved across unlink so the caller sees the copy's error, not the cleanup's.
    int saved = errno;
    ::unlink(out.path().c_str());
    errno = saved;
  }
  return ok;
}

}  // namespace

std::string hostPath(std::string_view stored) {
  std::string path(stored);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Both separators are accepted so unconverted paths work too: "MAIL\OUT.PKT" gives "MAIL\".
std::string_view directoryOf(std::string_view path) {
  size_t pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? std::string_view() : path.substr(0, pos + 1);
}

// A path that ends in a separator has an empty base name.
std::string_view baseNameOf(std::string_view path) {
  size_t pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::optional<std::string> findExisting(std::string_view path) { return resolve(hostPath(path)); }

std::string pathForCreate(std::string_view path, DirectoryNames* names, bool* isNew) {
  if (isNew != nullptr) *isNew = false;
  std::string host = hostPath(path);
  // A name that exists exactly is used as it is, and isNew stays false.
  if (exists(host)) return host;
  std::string dir(directoryOf(host));
  std::string_view base = baseNameOf(host);
  if (!dir.empty()) {
    std::optional<std::string> found = resolve(dir);
    // The unresolved path is returned as it is, so the open that follows fails on the missing
    // directory.
    if (!found) return host;  // the open reports the missing directory
    dir = std::move(*found);
  }
  // A path ending in a separator yields the resolved directory itself.
  if (base.empty()) return dir;
  std::optional<std::string> entry =
      names != nullptr ? names->find(dir, base) : findInDirectory(dir, base);
  // An existing entry keeps its case: "Out/a.PKT" with "out/A.pkt" present yields "out/A.pkt".
  if (entry) return dir + *entry;
  if (isNew != nullptr) *isNew = true;
  return dir + std::string(base);
}

bool fileExists(std::string_view path) {
  struct stat st;
  return statPath(path, st) && S_ISREG(st.st_mode);
}

bool directoryExists(std::string_view path) {
  // An empty path or a drive-letter path such as "C:/" is never a directory here.
  if (path.empty() || isDriveLetterPath(path)) return false;
  struct stat st;
  return statPath(path, st) && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> deviceOf(std::string_view path) {
  struct stat st;
  if (!statPath(path, st)) return std::nullopt;
  return static_cast<uint64_t>(st.st_dev);
}

bool sameFileSystem(std::string_view a, std::string_view b) {
  struct stat sa;
  struct stat sb;
  return statPath(a, sa) && statPath(b, sb) && sa.st_dev == sb.st_dev;
}

// Greedy matching with backtracking: after a mismatch, the last '*' takes one more character and
// matching restarts. Example: "A*C" against "ABBC": '*' first takes nothing, then mismatches on
// "B" twice, then takes "BB" and 'C' matches.
bool wildcardMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t starP = std::string_view::npos;  // pattern position after the last '*'
  size_t starN = 0;                       // name position that '*' reached
  while (n < name.size()) {
    // '*' is tested first, so a '*' can match an empty run.
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || asciiLower(pattern[p]) == asciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP;
      n = ++starN;
    } else {
      return false;
    }
  }
  // The name is used up: the rest of the pattern must match nothing. As in
  // DOS, ".*" matches a missing extension ("OUTBOUND.*" finds OUTBOUND).
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // "OUTBOUND.*" against "OUTBOUND": the name ends with p on '.', the ".*" is skipped and p
  // reaches the end.
  if (p + 1 < pattern.size() && pattern[p] == '.' && pattern[p + 1] == '*') {
    p += 2;
    while (p < pattern.size() && pattern[p] == '*') ++p;
  }
  return p == pattern.size();
}

std::vector<DirEntry> findFiles(std::string_view dir, std::string_view pattern) {
  std::vector<DirEntry> result;
  std::string base;
  if (!dir.empty()) {
    std::optional<std::string> found = findExisting(dir);
    // A missing directory yields an empty list, not an error.
    if (!found) return result;
    base = std::move(*found);
    if (base.back() != '/') base += '/';
  }
  // An empty base makes DirHandle open the current directory.
  DirHandle handle(base);
  if (handle.get() == nullptr) return result;
  while (dirent* entry = ::readdir(handle.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A DOS name never holds a '\'; such a name would be read back as a
    // path ("..\\x.pkt" as "../x.pkt") by every open, so it is never found.
    if (name.find('\\') != std::string_view::npos) continue;
    if (!wildcardMatch(pattern, name)) continue;
    struct stat st;
    // The stat is relative to the open directory and follows symbolic links; entries that vanish
    // or cannot be examined are skipped.
    if (::fstatat(::dirfd(handle.get()), entry->d_name, &st, 0) != 0) continue;
    DirEntry e;
    e.name = std::string(name);
    e.size = static_cast<uint64_t>(st.st_size);
    e.mtime = st.st_mtime;
    e.regular = S_ISREG(st.st_mode);
    e.directory = S_ISDIR(st.st_mode);
    e.readOnly = (st.st_mode & S_IWUSR) == 0;
    e.hidden = name[0] == '.';
    result.push_back(std::move(e));
  }
  return result;
}

bool renameFile(std::string_view from, std::string_view to) {
  std::optional<std::string> source = findExisting(from);
  if (!source) {
    errno = ENOENT;
    return false;
  }
  // The target keeps the case of an existing entry, so the rename replaces that entry instead of
  // adding a second name differing only in case.
  std::string target = pathForCreate(to);
  if (faults::active()) faults::detail::beforeRename();
  if (::rename(source->c_str(), target.c_str()) == 0) return true;
  // Only a cross-device error falls back to copying; every other error is returned.
  if (errno != EXDEV) return false;
  // Another file system: copy, then delete the original.
  std::string temp = target + ".~cp";
  if (!copyFile(*source, temp)) return false;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  // The original is removed only after the target is in place; if that removal fails, both files
  // remain.
  return ::unlink(source->c_str()) == 0;
}

bool renameExactNoReplace(std::string_view from, std::string_view to) {
  // No separator conversion or case lookup: both names are used byte for byte.
  const std::string source(from);
  const std::string target(to);
  if (faults::active()) faults::detail::beforeRename();
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // EINVAL means the flag is unsupported. Any other error, EXDEV included, is returned as a
  // failure.
  if (errno != EINVAL) return false;
  if (::link(source.c_str(), target.c_str()) != 0) return false;
  return ::unlink(source.c_str()) == 0;
}

bool renameFileNoReplace(std::string_view from, std::string_view to) {
  std::optional<std::string> source = findExisting(from);
  if (!source) {
    errno = ENOENT;
    return false;
  }
  std::string target = pathForCreate(to);
  // pathForCreate returned any entry equal ignoring case, so this check catches case variants;
  // RENAME_NOREPLACE still covers an exact target that appears afterwards.
  if (exists(target)) {  // the name itself or an entry equal ignoring case
    errno = EEXIST;
    return false;
  }
  if (faults::active()) faults::detail::beforeRename();
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EINVAL) {
    // A file system without RENAME_NOREPLACE: link never replaces either.
    if (::link(source->c_str(), target.c_str()) != 0) return false;
    return ::unlink(source->c_str()) == 0;
  }
  if (errno != EXDEV) return false;
  // Another file system: copy to a temporary name, link it in (link never
  // replaces), then delete the temporary and the original.
  std::string temp = target + ".~cp";
  if (!copyFile(*source, temp)) return false;
  // link fails with EEXIST if the target appeared since the check, so nothing is ever replaced.
  if (::link(temp.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  ::unlink(temp.c_str());
  return ::unlink(source->c_str()) == 0;
}

bool setReadOnly(std::string_view path, bool readOnly) {
  std::optional<std::string> found = findExisting(path);
  if (!found) {
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if (::stat(found->c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Setting clears all three write bits, while clearing adds back only the owner's: 0664 becomes
  // 0444, then 0644.
  mode = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return ::chmod(found->c_str(), mode) == 0;
}

bool linkFile(std::string_view existing, std::string_view newName) {
  std::optional<std::string> source = findExisting(existing);
  if (!source) {
    errno = ENOENT;
    return false;
  }
  std::string target = pathForCreate(newName);
  if (exists(target)) {  // the name itself or an entry equal ignoring case
    errno = EEXIST;
    return false;
  }
  // Across file systems, link fails with EXDEV; there is no copy fallback.
  return ::link(source->c_str(), target.c_str()) == 0;
}

bool sameFile(std::string_view a, std::string_view b) {
  std::optional<std::string> first = findExisting(a);
  std::optional<std::string> second = findExisting(b);
  if (!first || !second) return false;
  struct stat one;
  struct stat two;
  // stat follows symbolic links, so a link and its target count as the same file.
  if (::stat(first->c_str(), &one) != 0 || ::stat(second->c_str(), &two) != 0) return false;
  return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

std::string absolutePath(std::string_view path) {
  std::string host = hostPath(path);
  // Only the separators are converted; nothing is resolved or checked.
  if (!host.empty() && host.front() == '/') return host;
  std::string cwd;
  if (char* here = ::getcwd(nullptr, 0)) {
    cwd = here;
    ::free(here);
  }
  // When getcwd fails, the relative path is returned unchanged.
  if (cwd.empty()) return host;
  if (cwd.back() != '/') cwd.push_back('/');
  return cwd + host;
}

std::optional<std::string> canonicalPath(std::string_view path) {
  std::optional<std::string> found = findExisting(path);
  if (!found) return std::nullopt;
  // The case-insensitive lookup runs first, so realpath sees the name as it is stored on disk.
  char* resolved = ::realpath(found->c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  ::free(resolved);
  return result;
}

bool syncDirectory(std::string_view dir) {
  std::string path = dir.empty() ? std::string(".") : hostPath(dir);
  // When the lookup fails, the converted path is kept, so the open below reports the error.
  if (std::optional<std::string> found = findExisting(path)) path = std::move(*found);
  if (faults::active()) {
    if (int err = faults::detail::beforeSync(path)) {
      errno = err;
      return false;
    }
  }
  int fd;
  // The open and the fsync are both retried when a signal interrupts them.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // errno from fsync is saved across close.
  int saved = errno;
  ::close(fd);
  errno = saved;
  return rc == 0;
}

bool removeFile(std::string_view path) {
  std::optional<std::string> found = findExisting(path);
  if (!found) {
    errno = ENOENT;
    return false;
  }
  if (faults::active()) {
    if (int err = faults::detail::beforeRemove(*found)) {
      errno = err;
      return false;
    }
  }
  struct stat st;
  // lstat is used, so a symbolic link is removed even when its target is read-only; only a regular
  // file without owner write is refused, with EACCES.
  if (::lstat(found->c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
    errno = EACCES;  // a read-only file is not deleted
    return false;
  }
  return ::unlink(found->c_str()) == 0;
}

bool makeDirectory(std::string_view path) {
  std::string host = hostPath(path);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  std::string target = pathForCreate(host);
  // When a directory with that name in another case exists, pathForCreate returns it and mkdir
  // fails with EEXIST.
  return ::mkdir(target.c_str(), 0777) == 0;
}

std::optional<uint64_t> freeSpace(std::string_view path) {
  std::optional<std::string> found = findExisting(path.empty() ? std::string_view(".") : path);
  if (!found) return std::nullopt;
  struct statvfs vfs;
  if (::statvfs(found->c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail counts the blocks available to unprivileged users, in units of f_frsize.
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::optional<FileIdentity> fileIdentity(std::string_view path) {
  std::optional<std::string> found = findExisting(path);
  if (!found) return std::nullopt;
  struct stat st;
  if (::stat(found->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<uint64_t>(st.st_size);
  // Example: 2 seconds plus 5 nanoseconds gives 2000000005.
  identity.mtimeNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return identity;
}

bool syncFileSystem(std::string_view path) {
  std::string host = path.empty() ? std::string(".") : hostPath(path);
  if (std::optional<std::string> found = findExisting(host)) host = std::move(*found);
  if (faults::active()) {
    if (int err = faults::detail::beforeSync(host)) {
      errno = err;
      return false;
    }
  }
  int fd;
  do {
    // Any file or directory on the file system serves; syncfs flushes the whole file system it
    // lies on.
    fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::syncfs(fd);
  } while (rc != 0 && errno == EINTR);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return rc == 0;
}

}  // namespace norva::platform
