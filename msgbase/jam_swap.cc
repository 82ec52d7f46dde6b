#include "msgbase/jam_swap.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "msgbase/jam_base.h"
#include "platform/ascii_case.h"
#include "platform/directory_names.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {
namespace jam_rebuild_detail {
namespace {

// The files "<base>.<extension>" that exist, found with one read of the
// directory (names compared ignoring case).
class BaseFiles {
 public:
  BaseFiles(platform::DirectoryNames& names, std::string_view basePath) {
    const std::string host = platform::hostPath(basePath);
    directory_ = std::string(platform::directoryOf(host));
    const std::string stem(platform::baseNameOf(host));
    // The run's listing of the directory, when it can be read: thousands of
    // bases opened one after the other must not read it each time.
    if (std::optional<std::vector<std::string>> listed = names.withStem(directory_, stem)) {
      for (const std::string& name : *listed) {
        if (name.size() <= stem.size() || name[stem.size()] != '.') continue;
        if (!platform::fileExists(directory_ + name)) continue;
        names_.emplace_back(platform::toAsciiLower(std::string_view(name).substr(stem.size())),
                            directory_ + name);
      }
      return;
    }
    for (const platform::DirEntry& entry : platform::findFiles(directory_, stem + ".*")) {
      if (!entry.regular || entry.name.size() <= stem.size() || entry.name[stem.size()] != '.' ||
          !platform::startsWithIgnoringAsciiCase(entry.name, stem)) {
        continue;
      }
      names_.emplace_back(platform::toAsciiLower(std::string_view(entry.name).substr(stem.size())),
                          directory_ + entry.name);
    }
  }
  const std::string& directory() const { return directory_; }
  // The path of the file with the extension (lower case), or "".
  std::string path(std::string_view extension) const {
    for (const auto& [present, path] : names_) {
      if (present == extension) return path;
    }
    return {};
  }
  // Deletes the file with the extension if it exists.
  [[nodiscard]] bool remove(std::string_view extension) const {
    const std::string found = path(extension);
    return found.empty() || platform::removeFile(found);
  }

 private:
  std::string directory_;
  std::vector<std::pair<std::string, std::string>> names_;  // extension, path
};

}  // namespace

bool settleSwap(JamSession& session, std::string_view basePath, bool interrupted) {
  const BaseFiles files(session.names, basePath);
  const std::string base(basePath);
  const auto failed = [&](const char* what, const std::string& path) {
    const int err = errno;
    session.reporter.endLine();
    logWrite(format(kJamSwapFailedFormat, base.c_str(), what, path.c_str(), std::strerror(err)),
             kLogAlways);
    return false;
  };
  const auto removeAll = [&](auto extensions, bool& removed) {
    for (std::string_view extension : extensions) {
      const std::string path = files.path(extension);
      if (path.empty()) continue;
      if (!platform::removeFile(path)) return failed("deleting", path);
      removed = true;
    }
    return true;
  };
  // Old backups of earlier versions, and then the marker: "!lr" to "!hr".
  const std::array<std::string_view, 4> backups = {kJamBackupExtensions[3], kJamBackupExtensions[2],
                                                   kJamBackupExtensions[1],
                                                   kJamBackupExtensions[0]};
  bool removedWork = false;
  bool removedBackups = false;
  if (files.path(kJamSwapMarkerExtension).empty()) {
    // No swap under way: "$" files are what a rebuild that stopped left
    // (the last first, as the rebuild removes them), "!" files old backups.
    const std::array<std::string_view, 4> work = {kJamNewLastReadExtension, kJamNewIndexExtension,
                                                  kJamNewTextExtension, kJamNewHeaderExtension};
    if (!removeAll(work, removedWork) || !removeAll(backups, removedBackups)) return false;
    if (interrupted && removedWork) {
      logWrite(format(kJamSwapUndoneFormat, base.c_str()), kLogAlways);
    }
    return true;
  }
  // Some of the new files may have taken their names already.
  for (const FileNames& file : kFiles) {
    const std::string from = files.path(file.newExtension);
    if (from.empty()) continue;
    const std::string to = base + std::string(file.extension);
    if (!platform::renameFile(from, to)) return failed("renaming", from + " to " + to);
  }
  if (!platform::syncDirectory(files.directory())) return failed("syncing", files.directory());
  // The marker last: while it is there, the swap counts as unfinished.
  if (!removeAll(backups, removedBackups)) return false;
  if (interrupted) logWrite(format(kJamSwapCompletedFormat, base.c_str()), kLogAlways);
  return true;
}

}  // namespace jam_rebuild_detail

using jam_rebuild_detail::settleSwap;

bool finishJamRebuild(JamSession& session, std::string_view basePath) {
  return settleSwap(session, basePath, true);
}

bool settleJamRebuild(JamSession& session, std::string_view basePath) {
  std::set<std::string, std::less<>>& settled = session.settledBases;
  if (settled.contains(basePath)) return true;
  if (!settleSwap(session, basePath, true)) return false;
  settled.emplace(basePath);
  return true;
}

}  // namespace norva
