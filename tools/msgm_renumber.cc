/*
 * Renumbers the *.MSG files of one directory to 1..n in the order of their numbers, carrying the
 * LASTREAD marks along, through a journal that lets an interrupted run be finished.
 * renumberDirectory lists the files and builds a RenumberPlan of renames and remapped LASTREAD
 * bytes. It writes the plan whole as a journal in the system directory, applies it, and deletes
 * the journal. At start, finishInterruptedRenumbering reads a leftover journal, checks that it
 * decodes and names only configured directories and canonical targets, and applies it again.
 * applyPlan passes over steps already done. The journal is text: a magic line, the hex-encoded
 * directory, one line per rename, the optional LASTREAD bytes and an END line.
 */
#include "tools/msgm_renumber.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/startup.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {
namespace {

// decodeRenumberPlan rejects a journal that doesn't start with kMagic and end with kEnd.
constexpr std::string_view kMagic = "NORVA MSGM 1\n";
constexpr std::string_view kEnd = "END\n";

std::string journalPath() { return run().systemDir + kMsgmJournalName; }

std::string osError() { return errno != 0 ? std::strerror(errno) : "unknown error"; }

// Two lowercase hex digits per byte keep names with blanks or line ends intact in the
// blank-separated journal lines.
std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Only lowercase digits, as hex writes them, are accepted; odd length or any other character gives
// nullopt.
std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = value(text[i]), low = value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// For example, 7 gives "7.MSG".
std::string canonicalName(uint16_t number) { return std::to_string(number) + ".MSG"; }

// Missing: no LASTREAD file. Unreadable: it exists but opening, sizing or reading failed.
enum class LastRead { Missing, Read, Unreadable };

LastRead readLastReadFile(const std::string& dir, std::string& bytes) {
  const std::optional<std::string> path = platform::findExisting(dir + "LASTREAD");
  if (!path) return LastRead::Missing;
  platform::File file = platform::File::open(
      *path,
      {platform::Access::ReadWrite, platform::Share::DenyAll, platform::Create::OpenExisting});
  // A read shorter than the size keeps only the bytes read.
  const int64_t size = file.isOpen() ? file.size() : -1;
  if (size < 0) return LastRead::Unreadable;
  bytes.assign(static_cast<size_t>(size), '\0');
  const platform::File::ReadResult read = file.readUpTo(bytes.data(), bytes.size());
  bytes.resize(read.count);
  return read.failed ? LastRead::Unreadable : LastRead::Read;
}

// Writes the new LASTREAD bytes over the file; its length is not changed
// beyond them.
bool writeLastReadFile(const std::string& dir, const std::string& bytes) {
  const std::optional<std::string> path = platform::findExisting(dir + "LASTREAD");
  if (!path) return true;  // gone since: nothing to carry over
  platform::File file = platform::File::open(
      *path,
      {platform::Access::ReadWrite, platform::Share::DenyAll, platform::Create::OpenExisting});
  if (!file.isOpen()) {
    logWrite(format("Can't update %s: %s", path->c_str(), osError().c_str()), kLogAlways);
    return false;
  }
  // Synced before close. The result is false if the write, the sync or the close failed.
  const bool ok = file.writeAllAt(0, bytes.data(), bytes.size()) && file.sync();
  if (!ok) logWrite(format("Can't update %s: %s", path->c_str(), osError().c_str()), kLogAlways);
  return file.close() && ok;
}

void showMove(uint16_t from, uint16_t to) {
  setColumn(0);
  writeText(format("- Renumbering messages: %u \xCD\xCD\x10 %u", unsigned(from), unsigned(to)));
}

// Only ASCII letters change, matching the case-insensitive name comparison of the directory.
std::string upper(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = platform::asciiUpper(c);
  return out;
}

// Carries the plan out; every step may have been done already. The
// directory is listed once: a target that exists in any letter case is
// never renamed over.
bool applyPlan(const RenumberPlan& plan) {
  // present is updated after each rename so later renames see it. With 2.MSG and 5.MSG, the plan
  // renames 2 to 1 and then 5 to 2; after the first rename 2.MSG is free for the second.
  std::set<std::string> present;
  for (const platform::DirEntry& entry : platform::findFiles(plan.directory, "*")) {
    present.insert(upper(entry.name));
  }
  bool moved = false;
  for (const RenumberPlan::Rename& rename : plan.renames) {
    const std::string target = upper(rename.to);
    // A source already gone means this step was done before; a target that is taken is never
    // overwritten.
    if (present.contains(target) || !present.contains(upper(rename.from))) continue;
    if (!platform::renameExactNoReplace(plan.directory + rename.from, plan.directory + rename.to)) {
      continue;  // a rename refused is passed over: the message keeps its name
    }
    present.erase(upper(rename.from));
    present.insert(target);
    showMove(rename.oldNumber, rename.newNumber);
    moved = true;
  }
  // Ends the progress line only if one was written.
  if (moved) newLine();
  bool ok = true;
  if (plan.hasLastRead) ok = writeLastReadFile(plan.directory, plan.lastRead);
  // The directory is synced so the renames last before the journal is deleted.
  if (!platform::syncDirectory(plan.directory)) ok = false;
  return ok;
}

// A plan may only name the message directories of the configuration and
// "<n>.MSG" names in them.
bool planIsOurs(const RenumberPlan& plan) {
  // The directory must equal a configured message directory after directorySetting. Each rename's
  // target must be canonicalName of its new number, and its source must end in .MSG in any case
  // and parse to its old number.
  const Config& c = run().config;
  bool known = false;
  for (std::string_view setting : {fieldText(c.netPath), fieldText(c.sentPath),
                                   fieldText(c.rcvdPath), fieldText(c.pmailPath)}) {
    if (!setting.empty() && directorySetting(setting) == plan.directory) known = true;
  }
  if (!known) return false;
  for (const RenumberPlan::Rename& r : plan.renames) {
    if (r.to != canonicalName(r.newNumber) || messageFileNumber(r.from) != r.oldNumber ||
        !platform::endsWithIgnoringAsciiCase(r.from, ".MSG")) {
      return false;
    }
  }
  return true;
}

bool dropJournal() {
  // The system directory is synced so the removal lasts.
  if (platform::removeFile(journalPath()) && platform::syncDirectory(run().systemDir)) return true;
  logWrite(format("Can't delete %s: %s", journalPath().c_str(), osError().c_str()), kLogAlways);
  return false;
}

}  // namespace

// Leading decimal digits followed by a '.', with a value from 1 to 65535: "12.MSG" gives 12,
// "007.MSG" gives 7, and "0.MSG", "12", ".MSG" and "70000.MSG" give nullopt. Parsing stops as soon
// as the value passes 65535.
std::optional<uint16_t> messageFileNumber(std::string_view name) {
  uint32_t value = 0;
  size_t i = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
    value = value * 10 + static_cast<uint32_t>(name[i] - '0');
    if (value > 65535) return std::nullopt;
    ++i;
  }
  if (i == 0 || i >= name.size() || name[i] != '.' || value == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// At most kMsgmTableLimit numbered files are taken; hidden and non-regular entries are skipped.
// Sorting is by number, then the canonical name first, then by name, so 7.MSG comes before
// 007.MSG.
std::vector<MessageFileNumber> listMessageFiles(const std::string& dir) {
  std::vector<MessageFileNumber> table;
  for (const platform::DirEntry& entry : platform::findFiles(dir, "*.MSG")) {
    if (table.size() >= kMsgmTableLimit) break;
    if (!entry.regular || entry.hidden) continue;
    const std::optional<uint16_t> number = messageFileNumber(entry.name);
    if (!number) continue;
    table.push_back({*number, entry.name});
  }
  std::sort(table.begin(), table.end(), [](const MessageFileNumber& a, const MessageFileNumber& b) {
    if (a.number != b.number) return a.number < b.number;
    const bool aUsual = a.name == canonicalName(a.number);
    const bool bUsual = b.name == canonicalName(b.number);
    if (aUsual != bUsual) return aUsual;
    return a.name < b.name;
  });
  return table;
}

// Each little-endian 16-bit mark v becomes 1 plus the number of listed messages numbered below v.
// With messages 3, 8 and 20, mark 8 becomes 2 and mark 10 becomes 3, and a mark past all of them
// becomes 4. An odd last byte is left as it is.
std::string renumberedLastRead(std::string_view bytes,
                               const std::vector<MessageFileNumber>& table) {
  std::string out(bytes);
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    const uint16_t v = loadLe16(reinterpret_cast<const uint8_t*>(&out[i]));
    const auto below = std::lower_bound(
        table.begin(), table.end(), v,
        [](const MessageFileNumber& entry, uint16_t value) { return entry.number < value; });
    storeLe16(reinterpret_cast<uint8_t*>(&out[i]),
              static_cast<uint16_t>(1 + (below - table.begin())));
  }
  return out;
}

// Lines "D <dir>", "R <old> <new> <from> <to>" and an optional "L <bytes>", with names and bytes
// in hex, between kMagic and kEnd.
std::string encodeRenumberPlan(const RenumberPlan& plan) {
  std::string out(kMagic);
  out += "D " + hex(plan.directory) + "\n";
  for (const RenumberPlan::Rename& r : plan.renames) {
    out += "R " + std::to_string(r.oldNumber) + " " + std::to_string(r.newNumber) + " " +
           hex(r.from) + " " + hex(r.to) + "\n";
  }
  if (plan.hasLastRead) out += "L " + hex(plan.lastRead) + "\n";
  out += kEnd;
  return out;
}

std::optional<RenumberPlan> decodeRenumberPlan(std::string_view bytes) {
  if (!bytes.starts_with(kMagic) || !bytes.ends_with(kEnd)) return std::nullopt;
  bytes.remove_prefix(kMagic.size());
  bytes.remove_suffix(kEnd.size());
  RenumberPlan plan;
  bool haveDirectory = false;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    std::vector<std::string_view> words;
    // Splitting at every single blank, up to and including the line end, makes a doubled or
    // trailing blank an empty word; the word count then doesn't match, and the line is rejected.
    for (size_t at = 0; at <= line.size();) {
      const size_t blank = std::min(line.find(' ', at), line.size());
      words.push_back(line.substr(at, blank - at));
      at = blank + 1;
    }
    if (words[0] == "D" && words.size() == 2) {
      std::optional<std::string> dir = unhex(words[1]);
      if (!dir || dir->empty()) return std::nullopt;
      plan.directory = *dir;
      haveDirectory = true;
    } else if (words[0] == "R" && words.size() == 5) {
      RenumberPlan::Rename r;
      std::optional<std::string> from = unhex(words[3]), to = unhex(words[4]);
      // Names must be non-empty and have no '/'. The numbers are not checked here; planIsOurs
      // compares them with the names.
      if (!from || !to || from->empty() || to->empty() || from->find('/') != std::string::npos ||
          to->find('/') != std::string::npos) {
        return std::nullopt;
      }
      r.from = *from;
      r.to = *to;
      r.oldNumber = static_cast<uint16_t>(std::strtoul(std::string(words[1]).c_str(), nullptr, 10));
      r.newNumber = static_cast<uint16_t>(std::strtoul(std::string(words[2]).c_str(), nullptr, 10));
      plan.renames.push_back(std::move(r));
    } else if (words[0] == "L" && words.size() == 2) {
      std::optional<std::string> lastRead = unhex(words[1]);
      if (!lastRead) return std::nullopt;
      plan.hasLastRead = true;
      plan.lastRead = *lastRead;
    } else {
      return std::nullopt;
    }
  }
  // A journal without a D line gives nullopt; with several, the last one counts.
  if (!haveDirectory) return std::nullopt;
  return plan;
}

// The p-th file of the sorted list becomes p.MSG, and a file already named so is not renamed.
// Nothing to rename and unchanged marks return true without a journal. The journal is written
// before the first rename, so a run killed afterwards leaves a plan for the next start. If
// applying fails, the journal stays.
bool renumberDirectory(const std::string& dir) {
  const std::vector<MessageFileNumber> table = listMessageFiles(dir);
  RenumberPlan plan;
  plan.directory = dir;
  for (size_t p = 1; p <= table.size(); ++p) {
    const MessageFileNumber& entry = table[p - 1];
    const std::string target = canonicalName(static_cast<uint16_t>(p));
    if (entry.name == target) continue;
    plan.renames.push_back({entry.name, target, entry.number, static_cast<uint16_t>(p)});
  }
  std::string lastRead;
  switch (readLastReadFile(dir, lastRead)) {
    case LastRead::Missing:
      break;
    case LastRead::Read:
      plan.lastRead = renumberedLastRead(lastRead, table);
      // LASTREAD is only rewritten when the remapping changed its bytes.
      plan.hasLastRead = plan.lastRead != lastRead;
      break;
    case LastRead::Unreadable:
      // Renaming without carrying the marks over would move every mark
      // onto another message.
      logWrite(format(kLastReadUnreadableFormat, dir.c_str(), osError().c_str()), kLogAlways);
      return false;
  }
  if (plan.renames.empty() && !plan.hasLastRead) return true;
  if (!platform::writeFileAtomic(journalPath(), encodeRenumberPlan(plan))) {
    logWrite(format("Can't write %s: %s", journalPath().c_str(), osError().c_str()), kLogAlways);
    return false;
  }
  if (!applyPlan(plan)) return false;
  return dropJournal();
}

bool finishInterruptedRenumbering() {
  std::string bytes;
  platform::FileError error = platform::FileError::None;
  if (!platform::readWholeFile(journalPath(), bytes, &error)) {
    // No journal, or no directory for it, means nothing was interrupted.
    if (error == platform::FileError::NotFound || error == platform::FileError::PathNotFound) {
      return true;
    }
    logWrite(format("Can't read %s: %s", journalPath().c_str(), platform::fileErrorText(error)),
             kLogAlways);
    return false;
  }
  const std::optional<RenumberPlan> plan = decodeRenumberPlan(bytes);
  if (!plan || !planIsOurs(*plan)) {
    // Never written in part (it is renamed into place whole): not ours.
    logWrite(format("%s is damaged: it is left as it is", journalPath().c_str()), kLogAlways);
    return false;
  }
  logWrite(format("Finishing the interrupted renumbering of %s", plan->directory.c_str()),
           kLogAlways);
  // A plan for a directory that no longer exists is dropped without being applied.
  if (!platform::directoryExists(plan->directory)) {
    logWrite(format("%s does not exist: nothing to finish", plan->directory.c_str()), kLogAlways);
    return dropJournal();
  }
  if (!applyPlan(*plan)) return false;
  return dropJournal();
}

}  // namespace norva
