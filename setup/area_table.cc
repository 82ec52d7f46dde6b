/*
 * Holds the area file both as the stored byte image and as decoded records, kept in step at the
 * same index. load reads the image, keeps at most kMaxAreaRecords, decodes it and writes back
 * every record that normalising changed. replace, insert and remove each edit both copies together
 * and set the dirty flag. sortedPlace keeps the list ordered by tag, ignoring ASCII case. save
 * writes the whole image atomically and clears the flag only when the write succeeds.
 */
#include "setup/area_table.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva::setup {
namespace {

// The field may fill its whole size with no terminator, so strnlen stops the text at size bytes.
std::string_view textOf(const char* field, size_t size) {
  return std::string_view(field, strnlen(field, size));
}

}  // namespace

// Uppercasing the host path makes paths that differ only in ASCII case give the same key.
std::string jamBaseKey(std::string_view basePath) {
  return platform::toAsciiUpper(platform::hostPath(basePath));
}

// basePath carries no extension; each of the four extensions is appended to it in turn.
std::vector<std::string> jamBaseFiles(std::string_view basePath) {
  std::vector<std::string> files;
  for (const char* extension : {".JDX", ".JHR", ".JDT", ".JLR"}) {
    files.push_back(std::string(basePath) + extension);
  }
  return files;
}

platform::Status AreaTable::load(const std::string& systemDir, const Config& config) {
  path_ = systemFilePath(kAreaFile, systemDir);
  auto read = readSystemFileImage(kAreaFile, systemDir, config.maxExports);
  if (!read.ok()) return read.error();
  image_ = std::move(*read);
  // The bytes are cut as well as the count, so the image and the decoded list hold the same number
  // of records.
  if (image_.count() > static_cast<size_t>(kMaxAreaRecords)) {
    image_.records.resize(static_cast<size_t>(kMaxAreaRecords) * image_.header.recordSize);
  }
  areas_ = areaRecordsOf(image_);
  for (size_t n = 0; n < areas_.size(); ++n) {
    // A record that normalising changed is stored back into the image, so the next save writes it.
    if (normaliseAreaRecord(areas_[n])) {
      store(n);
      dirty_ = true;
    }
  }
  return {};
}

std::string AreaTable::tag(size_t n) const {
  return std::string(textOf(areas_[n].areaName, sizeof areas_[n].areaName));
}

// upper_bound puts a new tag after any equal tags. For example, with ALPHA, beta and GAMMA, the
// tag "Beta" gives 2.
size_t AreaTable::sortedPlace(std::string_view tag) const {
  auto it = std::upper_bound(
      areas_.begin(), areas_.end(), tag, [](std::string_view t, const AreaRecord& a) {
        return platform::compareIgnoringAsciiCase(t, textOf(a.areaName, sizeof a.areaName)) < 0;
      });
  return static_cast<size_t>(it - areas_.begin());
}

// A linear scan that skips index except, so a record being edited does not match its own tag.
int AreaTable::findTag(std::string_view tag, int except) const {
  for (size_t n = 0; n < areas_.size(); ++n) {
    if (static_cast<int>(n) != except &&
        platform::equalsIgnoringAsciiCase(textOf(areas_[n].areaName, 51), tag)) {
      return static_cast<int>(n);
    }
  }
  return -1;
}

// An empty path never counts as used, so areas without a JAM base never share one.
bool AreaTable::baseNameUsed(std::string_view path, int except) const {
  if (path.empty()) return false;
  const std::string key = jamBaseKey(path);
  for (size_t n = 0; n < areas_.size(); ++n) {
    if (static_cast<int>(n) == except) continue;
    std::string_view other = textOf(areas_[n].msgBasePath, sizeof areas_[n].msgBasePath);
    if (!other.empty() && jamBaseKey(other) == key) return true;
  }
  return false;
}

void AreaTable::store(size_t n) { storeAreaRecord(image_, n, areas_[n]); }

size_t AreaTable::replace(size_t n, const AreaRecord& area) {
  dirty_ = true;
  const std::string oldTag = tag(n);
  const std::string_view newTag = textOf(area.areaName, sizeof area.areaName);
  if (platform::compareIgnoringAsciiCase(oldTag, newTag) == 0) {
    areas_[n] = area;
    store(n);
    return n;
  }
  // The stored bytes go along, so that bytes no field owns stay as they were.
  const size_t size = image_.header.recordSize;
  const auto first = image_.records.begin() + static_cast<std::ptrdiff_t>(n * size);
  std::vector<uint8_t> stored(first, first + static_cast<std::ptrdiff_t>(size));
  // The old entry is removed before sortedPlace runs, so it is not counted. For example, replacing
  // B in A, B, C with D gives A, C, then place 2.
  remove(n);
  const size_t at = sortedPlace(newTag);
  areas_.insert(areas_.begin() + static_cast<std::ptrdiff_t>(at), area);
  image_.records.insert(image_.records.begin() + static_cast<std::ptrdiff_t>(at * size),
                        stored.begin(), stored.end());
  // store overwrites only the decoded fields, on top of the raw bytes inserted just above.
  store(at);
  return at;
}

// insertAreaRecord writes the new record's bytes into the image at the same index as the decoded
// entry.
size_t AreaTable::insert(const AreaRecord& area) {
  dirty_ = true;
  const size_t at = sortedPlace(textOf(area.areaName, sizeof area.areaName));
  areas_.insert(areas_.begin() + static_cast<std::ptrdiff_t>(at), area);
  insertAreaRecord(image_, at, area);
  return at;
}

void AreaTable::remove(size_t n) {
  dirty_ = true;
  areas_.erase(areas_.begin() + static_cast<std::ptrdiff_t>(n));
  const size_t size = image_.header.recordSize;
  image_.records.erase(image_.records.begin() + static_cast<std::ptrdiff_t>(n * size),
                       image_.records.begin() + static_cast<std::ptrdiff_t>((n + 1) * size));
}

// Values outside 1..kMaxBoardCode, including 0 for none, are ignored.
BoardUse AreaTable::boardUse(const Config& config) const {
  BoardUse used;
  auto mark = [&used](unsigned board) {
    if (board >= 1 && board <= kMaxBoardCode) used.set(board);
  };
  for (const AreaRecord& a : areas_) {
    mark(a.board);
    mark(a.boardCode);
  }
  for (uint16_t board : config.netmailBoard) mark(board);
  mark(config.badBoard);
  mark(config.dupBoard);
  mark(config.recBoard);
  return used;
}

// On failure dirty_ stays set, so the list still counts as changed.
platform::Status AreaTable::save(uint32_t updated) {
  if (!platform::writeFileAtomic(path_, encodeSystemFileImage(image_, updated))) {
    return platform::Error{.reason = "Can't write " + path_};
  }
  dirty_ = false;
  return {};
}

}  // namespace norva::setup
