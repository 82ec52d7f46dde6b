// Directory entries taken exactly as they are, for directories that a
// foreign program filled (an archiver unpacking a bundle): a symbolic link
// is never followed, names are used byte for byte (no case rule, no '\'
// taken as '/'), and every operation works relative to the directory, so a
// name can never lead out of it. Paths of the directories themselves are
// exact paths too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::platform {

enum class EntryKind {
  Regular,  // a regular file with one name (one hard link)
  Directory,
  Link,        // a symbolic link
  HardLinked,  // a regular file that has other names too, maybe outside
  Other,       // FIFO, device, socket
};

struct RawEntry {
  std::string name;  // byte for byte as stored
  EntryKind kind = EntryKind::Other;
  uint64_t size = 0;
};

// The entries of dir as lstat sees them ("." and ".." left out), in
// directory order. nullopt when dir cannot be read; errno says why.
std::optional<std::vector<RawEntry>> listEntries(const std::string& dir);

// True when dir holds a regular file of that exact name (not a link).
bool hasRegularEntry(const std::string& dir, std::string_view name);

// Removes the entry name of dir without opening or following anything: a
// directory goes with everything below it (links inside are removed, never
// followed; a directory restored without permissions is opened up first).
// A missing entry counts as removed. false on failure, errno set.
[[nodiscard]] bool removeEntry(const std::string& dir, std::string_view name);
// The same for an exact path (a trailing '/' is allowed).
[[nodiscard]] bool removeTree(const std::string& path);

// Makes the directory path as it is spelled (no case rule). An existing
// directory (not a link) counts as made. false on failure, errno set.
[[nodiscard]] bool makeExactDirectory(const std::string& path);
// Removes the directory path when it is empty; false otherwise (errno
// ENOTEMPTY when it holds entries).
bool removeEmptyDirectory(const std::string& path);

// Each entry below dir counts at least this much: the space a small file
// or a directory takes, so that a flood of empty files is bounded too.
inline constexpr uint64_t kMinimumEntryBytes = 4096;
// The space the entries below dir take: per entry the larger of its size,
// the blocks it holds on disk and kMinimumEntryBytes. Entries that vanish
// while the tree is walked are left out; an unreadable directory counts
// with its own entry only.
uint64_t treeBytes(const std::string& dir);

// Gives the regular file name of dir read and write permission for its
// owner and makes its contents durable (fdatasync). Refuses (ELOOP,
// EINVAL) anything but a regular file with one name. The fault plan's
// failing sync applies.
[[nodiscard]] bool settleRegularEntry(const std::string& dir, std::string_view name);

// Renames the entry name of dir to the path to (same file system), never
// replacing anything: fails with EEXIST when an entry equal to the target
// name ignoring case exists or appears meanwhile.
[[nodiscard]] bool moveEntryNoReplace(const std::string& dir, std::string_view name,
                                      const std::string& to);

}  // namespace norva::platform
