// A file written under a temporary name that takes its real name only when
// it is complete. commit() makes it the real file durably: the file is
// synced and closed, renamed over the real name and, unless the caller
// says otherwise, the directory is synced. A PendingFile that goes out of
// scope without commit() or release() closes and deletes its temporary
// file (discard() does it at once); a deletion that fails is reported
// through the reporter (see setPendingFileReporter), never dropped. errno
// is kept across the clean-up of a failure, so the caller can still name
// its reason.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace norva::platform {

class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Opens tempPath with mode (Create::Truncate or Create::Exclusive) to
  // become finalPath. On failure the result is not pending and *error (when
  // given) says why; nothing is removed then.
  static PendingFile open(std::string_view tempPath, std::string_view finalPath, OpenMode mode,
                          FileError* error = nullptr);
  // Creates a new file of its own beside finalPath, named "." + its name +
  // ".<pid>-<n>", write-only with permissions 0666 & ~umask. On failure the
  // result is not pending and errno says why.
  static PendingFile createBeside(std::string_view finalPath);
  // Takes over file, which the caller has just created under its temporary
  // name, to become finalPath.
  static PendingFile adopt(File file, std::string finalPath);

  // A temporary file is held (not committed, released or discarded).
  bool pending() const { return !path_.empty(); }
  File& file() { return file_; }
  // The temporary name, as the file was opened.
  const std::string& path() const { return path_; }
  const std::string& finalPath() const { return finalPath_; }

  enum class Sync { Data, All };  // fdatasync / fsync of the file
  struct CommitSteps {
    Sync sync = Sync::Data;
    bool syncDirectory = true;  // make the rename itself durable
  };
  // Syncs the file, closes it, renames it over the real name (keeping the
  // case of a name that exists) and syncs the directory when asked. False
  // with errno set when a step fails: before the rename the temporary file
  // is deleted (the real file is as it was); after it the file is the real
  // one and only its directory entry may not be durable yet.
  [[nodiscard]] bool commit(CommitSteps steps);
  [[nodiscard]] bool commit();  // fdatasync, rename, sync of the directory
  // Closes and deletes the temporary file now. False (errno set) when it
  // cannot be deleted, which is reported as when the PendingFile goes out
  // of scope. A file that is gone already counts as deleted.
  bool discard();
  // The temporary file stays under its name for the caller to finish (a
  // later rename, a recovery); its open File is handed over.
  [[nodiscard]] File release();

 private:
  File file_;
  std::string path_;
  std::string finalPath_;
};

// Told of each temporary file that a PendingFile going out of scope could
// not delete: the path and the errno of the failure. The layer that logs
// installs one; until then the fact goes to standard error.
using PendingFileReporter = void (*)(const std::string& path, int err);
void setPendingFileReporter(PendingFileReporter reporter);

}  // namespace norva::platform
