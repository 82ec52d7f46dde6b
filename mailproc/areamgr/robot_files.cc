/*
 * Loads and stages the AreaMgr robot's system files through the work commit. loadRobotFile reads
 * the version the commit is to install for the file's path when there is one, decoding it from its
 * bytes, and otherwise reads the file itself. stageRobotFile encodes an image into a uniquely
 * named file beside the target and registers it to be installed at commit. removeStaleRobotFiles
 * deletes staged versions and their temporaries, sparing only the one the commit still holds; the
 * shared prefix from stagedPrefix is what lets it find them.
 */
#include "mailproc/areamgr/robot_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/kludges.h"
#include "common/log.h"
#include "common/run.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/journal/work_commit.h"
#include "platform/clock.h"
#include "platform/entries.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/os_error.h"

namespace norva {
namespace {

// ".NORVA.AR." for NORVA.AR: the start of the names of its versions
// written aside.
std::string stagedPrefix(int index) {
  const SystemFileKind* kind = systemFileKind(index);
  // An index systemFileKind does not know yields an empty prefix.
  return kind == nullptr ? std::string() : "." + std::string(kind->fileName) + ".";
}

}  // namespace

platform::Expected<SystemFileImage> loadRobotFile(const WorkCommit& commit, int index) {
  const Run& r = run();
  const std::string path = systemFilePath(index, r.systemDir);
  const std::string staged = commit.pendingInstall(path);
  // With no pending install the file on disk is read, with r.config.maxExports passed to its
  // reader.
  if (staged.empty()) return readSystemFileImage(index, r.systemDir, r.config.maxExports);
  std::string bytes;
  if (!platform::readWholeFile(staged, bytes)) {
    return platform::Error{.file = staged,
                           .reason = "cannot be read: " + platform::lastErrorText()};
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  platform::Expected<SystemFileImage> decoded =
      decodeSystemFileImage(index, std::span<const uint8_t>(data, bytes.size()));
  // A decoding error is reported under the staged file's name, so the message names the file
  // actually read.
  if (!decoded.ok()) return platform::Error{.file = staged, .reason = decoded.error().text()};
  return decoded;
}

bool stageRobotFile(WorkCommit& commit, const SystemFileImage& image) {
  const Run& r = run();
  const std::string target = systemFilePath(image.index, r.systemDir);
  // The process id and the serial from nextSerial keep the names of concurrent runs and of
  // repeated stages within one run apart, as in .NORVA.AR.4321-7.
  const std::string staged = r.systemDir + stagedPrefix(image.index) + std::to_string(::getpid()) +
                             "-" + std::to_string(nextSerial());
  const std::vector<uint8_t> bytes = encodeSystemFileImage(image, platform::nowSeconds());
  // errno is cleared so the log line shows only what the write set; EIO is reported when it set
  // nothing.
  errno = 0;
  if (!platform::writeFileAtomic(staged, bytes)) {
    logWrite(format("AreaMgr: Can't write %s: %s", staged.c_str(),
                    std::strerror(errno != 0 ? errno : EIO)),
             kLogAlways);
    (void)platform::removeFile(staged);
    // The staged file has already been removed, so nothing of it is registered for installing.
    return false;
  }
  // When installOnCommit refuses, false is returned without a log line here.
  if (!commit.installOnCommit(staged, target)) return false;
  return true;
}

void removeStaleRobotFiles(const WorkCommit& commit) {
  const Run& r = run();
  for (int index : {kAreaFile, kNodeFile}) {
    const std::string pending =
        commit.pendingInstall(systemFilePath(index, r.systemDir));
    // The versions, and the temporary files of versions whose writing was
    // cut off (".<version name>.<pid>-<n>").
    for (const std::string& prefix : {stagedPrefix(index), "." + stagedPrefix(index)}) {
      // The second prefix carries one more leading dot, so it matches names such as
      // ..NORVA.AR.4321-7.
      for (const platform::DirEntry& entry : platform::findFiles(r.systemDir, prefix + "*")) {
        const std::string path = r.systemDir + entry.name;
        // Only regular files are removed, and the pending version is spared by comparing full
        // paths.
        if (entry.regular && path != pending) (void)platform::removeFile(path);
      }
    }
  }
}

}  // namespace norva
