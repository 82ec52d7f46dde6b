/*
 * Reads the lists of new messages that the scan works from, and takes those lists away from their
 * writers. parseEchomailJam splits ECHOMAIL.JAM text into a base path and number per line,
 * parseHudsonList splits a Hudson list into 4-byte header positions, and hudsonListPath locates
 * the Hudson lists. A TakenList is used in order: take renames the list to the next free numbered
 * work name and collects work files left by earlier scans; next hands out the unread whole records
 * of those files, rereading them on each call; remove deletes them once everything was handed out.
 */
#include "mailproc/scan/scan_lists.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/os_error.h"

namespace norva {

std::vector<EchomailJamLine> parseEchomailJam(std::string_view content, size_t* consumed) {
  std::vector<EchomailJamLine> lines;
  const size_t size = content.size();
  while (!content.empty()) {
    // Only the first 127 bytes are searched for a line feed. A 130-byte line without one in that
    // window stops the loop, so consumed comes out short and the caller knows the rest was unread.
    const std::string_view window = content.substr(0, kEchomailJamLineLimit);
    const size_t lf = window.find('\n');
    if (lf == std::string_view::npos) break;
    std::string_view line = window.substr(0, lf);
    content.remove_prefix(lf + 1);
    // Stripping a trailing CR lets CRLF lists parse like LF ones.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    EchomailJamLine entry;
    const size_t blank = line.find(' ');
    // A line without a blank is all base path, and numbered stays false.
    entry.basePath = std::string(line.substr(0, blank));
    if (blank != std::string_view::npos) {
      std::string_view rest = line.substr(blank + 1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      uint64_t number = 0;
      size_t digits = 0;
      // Digits stop at the first non-digit, so "12abc" yields 12. The loop also stops once the
      // value passes UINT32_MAX, so "4294967296" leaves numbered false.
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' &&
             number <= UINT32_MAX) {
        number = number * 10 + static_cast<uint64_t>(rest[digits] - '0');
        ++digits;
      }
      entry.numbered = digits > 0 && number <= UINT32_MAX;
      entry.number = entry.numbered ? static_cast<uint32_t>(number) : 0;
    }
    lines.push_back(std::move(entry));
  }
  // Consumed counts only the bytes of complete lines parsed, including their line feeds.
  if (consumed != nullptr) *consumed = size - content.size();
  return lines;
}

std::string hudsonListPath(std::string_view name) {
  // QUICK is used only when it is set and not empty.
  const char* quick = std::getenv("QUICK");
  std::string dir = quick != nullptr && *quick != '\0'
                        ? messageDirectory(quick)
                        : messageDirectory(fieldText(run().config.bbsPath));
  return dir + std::string(name);
}

std::vector<uint32_t> parseHudsonList(std::string_view content) {
  std::vector<uint32_t> positions;
  positions.reserve(content.size() / 4);
  // Trailing bytes short of a full entry are skipped: 10 bytes give two positions.
  for (size_t at = 0; at + 4 <= content.size(); at += 4) {
    positions.push_back(loadLe32(reinterpret_cast<const uint8_t*>(content.data() + at)));
  }
  return positions;
}

namespace {

// The number n of a work name "<list name>.<n>", compared ignoring case.
std::optional<uint64_t> workNumber(std::string_view name, std::string_view listName) {
  // For list "ECHOMAIL.JAM", the name "echomail.jam.3" gives 3, while "ECHOMAIL.JAM." and
  // "ECHOMAIL.JAMX3" give nothing.
  if (name.size() <= listName.size() + 1 || name[listName.size()] != '.' ||
      !platform::equalsIgnoringAsciiCase(name.substr(0, listName.size()), listName)) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(listName.size() + 1);
  // At most 9 digits keeps n below 10^9, so the sum cannot overflow.
  if (digits.size() > 9) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

TakenList::TakenList(std::string listPath, Records records)
    : listPath_(std::move(listPath)), records_(records) {}

bool TakenList::take() {
  const std::string dir(platform::directoryOf(listPath_));
  const std::string listName(platform::baseNameOf(listPath_));
  std::vector<std::pair<uint64_t, std::string>> left;
  for (const platform::DirEntry& entry : platform::findFiles(dir, "*")) {
    if (!entry.regular) continue;
    if (const std::optional<uint64_t> n = workNumber(entry.name, listName)) {
      left.emplace_back(*n, dir + entry.name);
    }
  }
  // Pairs sort by number first, so leftover work files are read oldest first.
  std::sort(left.begin(), left.end());
  for (const auto& [n, path] : left) files_.push_back(path);
  read_.assign(files_.size(), 0);
  errno = 0;
  const std::optional<std::string> list = platform::findExisting(listPath_);
  // With no list present, only leftover work files are read, and the take still succeeds.
  if (!list) return true;
  const std::string work =
      listPath_ + "." + std::to_string(left.empty() ? 1 : left.back().first + 1);
  // Never over an existing name: a work file is never replaced unread.
  errno = 0;
  if (platform::renameFileNoReplace(*list, work)) {
    files_.push_back(work);
    read_.push_back(0);
    return true;
  }
  logWrite(
      format(kCannotTakeListFormat, list->c_str(), work.c_str(), platform::lastErrorText().c_str()),
      kLogAlways);
  // When the rename fails, the list itself is read in place; inPlace_ makes remove keep it.
  files_.push_back(*list);
  read_.push_back(0);
  inPlace_ = true;
  return false;
}

bool TakenList::next(std::string& chunk) {
  for (size_t i = 0; i < files_.size(); ++i) {
    std::string content;
    // Every call rereads each file from its start, so records appended since the last call are
    // seen. Files that cannot be read or have nothing new are skipped.
    if (!platform::readWholeFile(files_[i], content) || content.size() <= read_[i]) continue;
    std::string_view fresh = std::string_view(content).substr(read_[i]);
    if (records_ == Records::Lines) {
      const size_t lf = fresh.rfind('\n');
      // Only complete records go out: the text up to the last line feed, or a multiple of 4 bytes,
      // so 10 new bytes give 8 and the other 2 wait for the next call.
      fresh = fresh.substr(0, lf == std::string_view::npos ? 0 : lf + 1);
    } else {
      fresh = fresh.substr(0, fresh.size() / 4 * 4);
    }
    if (fresh.empty()) continue;
    // read_ advances by exactly what was handed out, and the next call resumes there.
    read_[i] += fresh.size();
    chunk.assign(fresh);
    return true;
  }
  return false;
}

bool TakenList::remove() {
  bool ok = true;
  for (size_t i = 0; i < files_.size(); ++i) {
    // With inPlace_, the last file is the list itself, which writers still append to.
    if (inPlace_ && i + 1 == files_.size()) break;  // the list itself stays
    errno = 0;
    // A file that is already gone counts as removed.
    if (platform::removeFile(files_[i]) || errno == ENOENT) continue;
    logWrite(format(kCannotRemoveListFormat, files_[i].c_str(), platform::lastErrorText().c_str()),
             kLogAlways);
    ok = false;
  }
  return ok;
}

}  // namespace norva
