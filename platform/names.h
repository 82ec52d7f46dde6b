// Path and file-name rules of the Linux layer. DOS names are case-
// insensitive and use '\'; here the separator is '/', stored settings with
// '\' are read with every '\' taken as '/', and an existing file is found
// by its exact name or else by the first directory entry that equals the
// name ignoring ASCII case. Created files take the name as the suite
// spells it, unless an entry equal ignoring case exists.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_names.h"

namespace norva::platform {

// "C:\FD\MAIL\" -> "C:/FD/MAIL/"; every '\' becomes '/'.
std::string hostPath(std::string_view stored);

// Directory part of a path including its final '/', or "" when none.
std::string_view directoryOf(std::string_view path);
std::string_view baseNameOf(std::string_view path);

// The path of an existing entry: exact match first, then ignoring case for
// each component that does not exist as spelled. nullopt when none exists;
// errno is then ENOENT, or the error that kept a directory from being read
// (EMFILE when the handle table is full).
std::optional<std::string> findExisting(std::string_view path);

// The path to use for creating a file: the existing entry when one equals
// the name ignoring case, else path as given (separators converted).
// With names, the directory's listing is taken from there (read once and
// kept) instead of being read; isNew tells that no entry had the name in
// any case.
std::string pathForCreate(std::string_view path, DirectoryNames* names = nullptr,
                          bool* isNew = nullptr);

bool fileExists(std::string_view path);       // a regular file
bool directoryExists(std::string_view path);  // a directory (trailing '/' allowed)
// The file system (st_dev) of an existing file or directory.
std::optional<uint64_t> deviceOf(std::string_view path);
// True when two existing paths are on the same file system (st_dev).
bool sameFileSystem(std::string_view a, std::string_view b);

// DOS wildcard match ignoring ASCII case: '?' one character, '*' any run.
bool wildcardMatch(std::string_view pattern, std::string_view name);

struct DirEntry {
  std::string name;  // name only, as stored on disk
  uint64_t size = 0;
  time_t mtime = 0;
  bool regular = false;
  bool directory = false;
  bool readOnly = false;  // the owner has no write permission
  bool hidden = false;    // the name starts with '.'
};

// The entries of dir that match pattern (wildcards, case ignored), in
// directory order. Names that hold a '\' (impossible on DOS, and read as a
// path by every open here) are never found. dir may be empty (current directory).
std::vector<DirEntry> findFiles(std::string_view dir, std::string_view pattern);

// Rename, keeping the case of an existing target name; falls back to copy
// and delete across file systems.
[[nodiscard]] bool renameFile(std::string_view from, std::string_view to);
[[nodiscard]] bool removeFile(std::string_view path);
// Rename that never replaces: fails with errno EEXIST when an entry equal to
// the target ignoring case exists (or appears meanwhile). Across file systems
// the file is copied (keeping its date) and the original deleted.
[[nodiscard]] bool renameFileNoReplace(std::string_view from, std::string_view to);
// The same for a caller that has listed the directory and knows that no
// entry equal to the target ignoring case exists: the exact names are used
// as given, without a search of the directory (renaming many files of one
// directory stays linear). Still never replaces the exact target.
[[nodiscard]] bool renameExactNoReplace(std::string_view from, std::string_view to);
// Sets or clears the read-only attribute (the owner's write permission).
[[nodiscard]] bool setReadOnly(std::string_view path, bool readOnly);
// A second name for an existing file (a hard link on the same file system).
// Never replaces: fails with errno EEXIST when an entry equal to the new
// name ignoring case exists.
[[nodiscard]] bool linkFile(std::string_view existing, std::string_view newName);
// True when both paths exist and name the same file (device and inode).
bool sameFile(std::string_view a, std::string_view b);
// The path made absolute against the current directory ('\' taken as '/');
// an absolute path is returned converted but otherwise as it is.
std::string absolutePath(std::string_view path);
// The canonical absolute form of an existing path: symbolic links, "." and
// ".." resolved. nullopt when it does not exist.
std::optional<std::string> canonicalPath(std::string_view path);
// Makes the entries of a directory (creates, renames) durable: fsync.
[[nodiscard]] bool syncDirectory(std::string_view dir);
[[nodiscard]] bool makeDirectory(std::string_view path);
std::optional<uint64_t> freeSpace(std::string_view path);

// What tells a file from another one that later takes its name: the device
// and inode, with the size and the modification time in nanoseconds.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtimeNanos = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// The identity of an existing regular file; nullopt when there is none.
std::optional<FileIdentity> fileIdentity(std::string_view path);
// Makes everything written to the file system that holds path durable at
// once (syncfs): cheaper than syncing many files one by one. The fault
// plan's failing sync applies to path.
[[nodiscard]] bool syncFileSystem(std::string_view path);

}  // namespace norva::platform
