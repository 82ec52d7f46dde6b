/*
 * Finds the directory for copies of the system files made for the old version and builds the
 * header such a copy starts with. oldCopyDirectory reads the stored setting, turns it into host
 * form and refuses an empty setting or one that names the system directory, reporting which case
 * applied through reason when reason is not null. oldCopyHeader copies the current header and
 * replaces its text, revision and record size.
 */
#include "common/old_version_copy.h"

#include <algorithm>
#include <cstring>

#include "common/le.h"
#include "common/run.h"
#include "platform/names.h"

namespace norva {

namespace {

// Adds a '/' unless the path is empty or already ends with one, so "C:/NORVA" and "C:/NORVA/"
// compare equal.
std::string withSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

}  // namespace

std::optional<std::string> oldCopyDirectory(const Config& config, OldCopyResult* reason) {
  const std::string_view stored = fieldText(config.oldCfgPath);
  if (stored.empty()) {
    if (reason != nullptr) *reason = OldCopyResult::NotSet;
    return std::nullopt;
  }
  // Compared with the separators and the final '/' made alike: a copy in
  // the system directory would replace the current files.
  std::string dir = withSlash(platform::hostPath(stored));
  if (dir == withSlash(run().systemDir)) {
    if (reason != nullptr) *reason = OldCopyResult::SameDirectory;
    return std::nullopt;
  }
  return dir;
}

SystemFileHeader oldCopyHeader(const SystemFileHeader& current, std::string_view baseText,
                               uint16_t recordSize) {
  static constexpr char kSuffix[] = "/conv\x1A";  // and its NUL
  SystemFileHeader header = current;
  // The whole text is zeroed first, so every byte after the suffix's NUL is 0.
  std::memset(header.text, 0, sizeof header.text);
  size_t end = baseText.find('\x1A');
  if (end == std::string_view::npos) end = baseText.size();
  // kSuffix takes 7 bytes with its NUL, so the base text is cut to at most sizeof header.text
  // minus 7, and the suffix always fits.
  end = std::min(end, sizeof header.text - sizeof kSuffix);
  std::memcpy(header.text, baseText.data(), end);
  std::memcpy(header.text + end, kSuffix, sizeof kSuffix);
  header.revision = kOldCopyRevision;
  header.recordSize = recordSize;
  return header;
}

}  // namespace norva
