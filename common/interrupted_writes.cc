/*
 * Settles what an interrupted program left in the system directory, adding one text line per
 * action or failure to a SettleReport. The import journal is a framed text of "aside target"
 * lines: encodeImportJournal writes it and decodeImportJournal accepts only that exact form.
 * finishConfigImport replays its renames and deletes it. removeLeftTemporaries then deletes
 * orphaned temporary files, but only once no journal remains, so a journal that could not be
 * finished keeps the files written aside that it still names.
 */
#include "common/interrupted_writes.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include <unistd.h>

#include "common/log.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/process.h"

namespace norva {
namespace {

// A journal cut off before its last line lacks "end", so it reads as damaged rather than as a
// shorter list.
constexpr std::string_view kImportJournalFirstLine = "Norva configuration import";
constexpr std::string_view kImportJournalLastLine = "end";

// The files an import writes, and the other system files of the suite that
// are written whole under a temporary name in the system directory.
constexpr std::string_view kImportTargets[] = {"NORVA.CFG", "NORVA.ARD", "NORVA.AR", "NORVA.NOD",
                                               "Norva.PCK"};
// Cleanup matches these ignoring ASCII case, while import targets must match exactly.
constexpr std::string_view kWholeFileNames[] = {"NORVA.CFG", "NORVA.ARD", "NORVA.AR",  "NORVA.NOD",
                                                "Norva.PCK", "Norva.BDE", "NORVA.DUP", "NORVA.DUX",
                                                "NORVA.JNL", "MSGM.JNL",  "IMPORT.JNL"};
constexpr std::string_view kSuiteJournalName = "NORVA.JNL";

bool isImportTarget(std::string_view name) {
  for (std::string_view target : kImportTargets) {
    if (target == name) return true;
  }
  return false;
}

bool allDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// name is ".<base>.<pid>-<n>": base and pid; false for any other name.
bool splitTemporaryName(std::string_view name, std::string_view& base, long& pid) {
  // Worked example: ".NORVA.CFG.1234-0" puts dash at the last '-' and dot at the '.' before 1234.
  // Because rfind searches back from the dash, dots inside the base are kept: pid 1234, base
  // "NORVA.CFG". A dot at 0 would mean an empty base.
  if (name.size() < 5 || name[0] != '.') return false;
  const size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !allDigits(name.substr(dash + 1))) return false;
  const size_t dot = name.rfind('.', dash);
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view pidText = name.substr(dot + 1, dash - dot - 1);
  if (!allDigits(pidText)) return false;
  std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  base = name.substr(1, dot - 1);
  return true;
}

// Falls back to EIO, so a failure that left errno at zero still reports an error text.
std::string osError() { return std::strerror(errno != 0 ? errno : EIO); }

}  // namespace

std::string encodeImportJournal(const std::vector<ImportRename>& renames) {
  std::string text(kImportJournalFirstLine);
  text += '\n';
  for (const auto& [aside, target] : renames) text += aside + ' ' + target + '\n';
  text += kImportJournalLastLine;
  text += '\n';
  return text;
}

// Splits into lines first. A text whose last line has no newline is rejected, and so is a journal
// with no renames or with two renames to the same target.
bool decodeImportJournal(std::string_view text, std::vector<ImportRename>& renames) {
  renames.clear();
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // every line ends
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 2 || lines.front() != kImportJournalFirstLine ||
      lines.back() != kImportJournalLastLine) {
    return false;
  }
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    const std::string_view aside = line.substr(0, blank);
    const std::string_view target = line.substr(blank + 1);
    std::string_view base;
    long pid = 0;
    // The aside name must be "." + target + ".<pid>-<n>", compared case-sensitively with the
    // target.
    if (!isImportTarget(target) || !splitTemporaryName(aside, base, pid) || base != target) {
      return false;
    }
    for (const auto& [otherAside, otherTarget] : renames) {
      if (otherTarget == target) return false;
    }
    renames.emplace_back(std::string(aside), std::string(target));
  }
  return !renames.empty();
}

void finishConfigImport(const std::string& systemDir, SettleReport& report) {
  const std::optional<std::string> journal =
      platform::findExisting(systemDir + std::string(kImportJournalName));
  if (!journal) return;
  std::string text;
  // Cleared so that osError describes this read and not an earlier call.
  errno = 0;
  if (!platform::readWholeFile(*journal, text)) {
    report.failed.push_back(format("Cannot read %s: %s", journal->c_str(), osError().c_str()));
    return;
  }
  std::vector<ImportRename> renames;
  if (!decodeImportJournal(text, renames)) {
    report.failed.push_back(format("%s is damaged: it is left as it is", journal->c_str()));
    return;
  }
  for (const auto& [aside, target] : renames) {
    const std::string from = systemDir + aside;
    if (!platform::fileExists(from)) continue;  // renamed already
    errno = 0;
    if (!platform::renameFile(from, systemDir + target)) {
      report.failed.push_back(format("Cannot install %s as %s%s: %s", from.c_str(),
                                     systemDir.c_str(), target.c_str(), osError().c_str()));
      // Later renames are not attempted once one rename fails.
      return;
    }
    // Set only for a rename this call performed, not for one an earlier attempt already finished.
    if (target == "NORVA.CFG") report.configReplaced = true;
  }
  errno = 0;
  // The first sync makes the renames durable before the journal goes, and if it fails the journal
  // is not removed. The second sync makes the removal durable.
  if (!platform::syncDirectory(systemDir) || !platform::removeFile(*journal) ||
      !platform::syncDirectory(systemDir)) {
    report.failed.push_back(format("Cannot delete %s: %s", journal->c_str(), osError().c_str()));
    return;
  }
  report.done.push_back(format(
      "Completed the configuration import that an interrupted run left (%s)", journal->c_str()));
}

void removeLeftTemporaries(const std::string& systemDir, SettleReport& report) {
  if (platform::fileExists(systemDir + std::string(kSuiteJournalName)) ||
      platform::fileExists(systemDir + std::string(kImportJournalName))) {
    return;
  }
  // Temporaries carrying this process's own pid belong to writes of the running program and are
  // skipped.
  const long self = static_cast<long>(::getpid());
  for (const platform::DirEntry& entry : platform::findFiles(systemDir, ".*")) {
    std::string_view base;
    long pid = 0;
    if (!entry.regular || !splitTemporaryName(entry.name, base, pid)) continue;
    bool known = false;
    for (std::string_view name : kWholeFileNames) {
      known = known || platform::equalsIgnoringAsciiCase(name, base);
    }
    // A file is removed only when its base is a known system file and its recorded pid is neither
    // this process nor a running one.
    if (!known || pid == self || platform::processRunning(pid)) continue;
    const std::string path = systemDir + entry.name;
    errno = 0;
    if (platform::removeFile(path)) {
      report.done.push_back(format("Removed %s, left by an interrupted run", path.c_str()));
    } else {
      // A failed deletion is reported and the scan goes on with the next entry.
      report.failed.push_back(format("Cannot delete %s: %s", path.c_str(), osError().c_str()));
    }
  }
}

SettleReport settleSystemDirectory(const std::string& systemDir) {
  SettleReport report;
  finishConfigImport(systemDir, report);
  removeLeftTemporaries(systemDir, report);
  return report;
}

}  // namespace norva
