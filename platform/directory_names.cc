/*
 * Keeps, for each directory path, a cached listing of its entry names keyed by their ASCII
 * upper-case form and by upper-case stem, so case-insensitive lookups need no rescan. listing()
 * revalidates a cached entry with stat and rereads the whole directory only when the inode or
 * modification time changed. created() patches a cached listing in place after this process adds a
 * file, so a burst of creates in one directory does not force a reread each time.
 */
#include "platform/directory_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/ascii_case.h"

namespace norva::platform {
namespace {

// Folding maps only ASCII letters, so "Área" and "ÁREA" differ while "abc" and "ABC" collide.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

bool statDirectory(const std::string& dir, struct stat& st) {
  return ::stat(dir.empty() ? "." : dir.c_str(), &st) == 0;
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void DirectoryNames::add(Listing& listing, std::string_view name) {
  // emplace never overwrites, so when two entries fold to the same key the one read first from
  // readdir stays.
  listing.byFolded.emplace(folded(name), std::string(name));
  const size_t dot = name.rfind('.');
  // A name with no dot, or only a leading one such as ".hidden", has no stem and is kept out of
  // byStem.
  if (dot == std::string_view::npos || dot == 0) return;
  listing.byStem[folded(name.substr(0, dot))].emplace_back(name);
}

DirectoryNames::Listing* DirectoryNames::listing(const std::string& dir) {
  struct stat st;
  if (!statDirectory(dir, st)) return nullptr;
  Listing& listing = listings_[dir];
  // A hit needs both the inode and the nanosecond mtime to match, so a directory replaced at the
  // same path is reread.
  if (listing.inode == st.st_ino && sameTime(listing.modified, st.st_mtim)) return &listing;
  listing = Listing{};
  DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str());
  if (handle == nullptr) {
    const int err = errno;
    // Drops the empty listing that listings_[dir] just made, so a failed read is not cached; errno
    // from opendir survives the erase for find's caller.
    listings_.erase(dir);
    errno = err;
    return nullptr;
  }
  while (const dirent* entry = ::readdir(handle)) add(listing, entry->d_name);
  ::closedir(handle);
  listing.inode = st.st_ino;
  listing.modified = st.st_mtim;
  return &listing;
}

std::optional<std::string> DirectoryNames::find(const std::string& dir, std::string_view name) {
  const Listing* found = listing(dir);
  if (found == nullptr) return std::nullopt;
  const auto entry = found->byFolded.find(folded(name));
  if (entry == found->byFolded.end()) {
    errno = ENOENT;
    return std::nullopt;
  }
  return entry->second;
}

std::optional<std::vector<std::string>> DirectoryNames::withStem(const std::string& dir,
                                                                 std::string_view stem) {
  const Listing* found = listing(dir);
  if (found == nullptr) return std::nullopt;
  const auto entry = found->byStem.find(folded(stem));
  return entry != found->byStem.end() ? entry->second : std::vector<std::string>{};
}

void DirectoryNames::created(const std::string& dir, std::string_view name) {
  const auto at = listings_.find(dir);
  if (at == listings_.end()) return;
  struct stat st;
  // A vanished or replaced directory loses its listing and is reread on next use.
  if (!statDirectory(dir, st) || st.st_ino != at->second.inode) {
    listings_.erase(at);
    return;
  }
  // The directory changed by this create; anything else that changed it
  // in the same instant is taken as not there (the next change of the
  // directory reads it again).
  at->second.modified = st.st_mtim;
  add(at->second, name);
}

}  // namespace norva::platform
