/*
 * Decides whether a journal entry may touch its files, and builds the scope it is checked against.
 * recoveryScope canonicalizes the configured directories, keeps the outbound directory without its
 * final '/', and collects the area file's JAM bases, setting areaFileRead only when every record
 * was read. withinScope gathers an entry's paths by its kind. JAM bases and header-file change
 * blocks go to jamBaseScope, which needs the base listed in the area file and its four files in
 * the base's own directory. Every other path must resolve, links followed, to somewhere strictly
 * below a scope directory or inside an outbound zone directory. A refusal is logged and gives
 * SetAside; only an unread area file gives Fail.
 */
#include "mailproc/journal/recovery_scope.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/system_file.h"
#include "mailproc/journal/recovery_notes.h"
#include "msgbase/jam_format.h"
#include "platform/ascii_case.h"
#include "platform/names.h"

namespace norva {
namespace recovery_detail {
namespace {

using platform::equalsIgnoringAsciiCase;

// The path with every '\' taken as '/', when it is absolute and has no
// ".." component; nullopt otherwise.
std::optional<std::string> plainAbsolute(std::string_view path) {
  // hostPath takes every '\' as '/'; an empty path, or one not starting with '/', is relative and
  // refused.
  std::string host = platform::hostPath(path);
  if (host.empty() || host[0] != '/') return std::nullopt;
  // start <= size lets the last component be checked too: "/a/.." splits into "", "a" and "..",
  // and is refused.
  for (size_t start = 0; start <= host.size();) {
    size_t end = host.find('/', start);
    if (end == std::string::npos) end = host.size();
    if (std::string_view(host).substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return host;
}

// The canonical form of an existing directory, ending with '/'.
std::optional<std::string> canonicalDirectory(std::string_view dir) {
  std::string path(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::optional<std::string> canonical = platform::canonicalPath(path);
  if (!canonical || !platform::directoryExists(*canonical)) return std::nullopt;
  // The final '/' makes the prefix checks in insideScope match whole components: "/mail/" does not
  // match "/mailbox/x".
  if (canonical->back() != '/') *canonical += '/';
  return canonical;
}

// Where an absolute path leads, symbolic links resolved: the file's own
// when it exists, else its directory's. nullopt for a relative path, one
// with "..", or one whose directory does not exist.
std::optional<std::string> resolvedPath(std::string_view path) {
  const std::optional<std::string> plain = plainAbsolute(path);
  if (!plain) return std::nullopt;
  // An existing file is judged by where its own links lead, so a link inside scope that points
  // outside is refused.
  if (platform::findExisting(*plain)) return platform::canonicalPath(*plain);
  // A file that does not exist yet is judged by its canonical directory plus the recorded base
  // name.
  const std::optional<std::string> dir = canonicalDirectory(platform::directoryOf(*plain));
  if (!dir) return std::nullopt;
  return *dir + std::string(platform::baseNameOf(*plain));
}

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool insideScope(const std::string& resolved, const RecoveryScope& scope) {
  for (const std::string& dir : scope.directories) {
    // The strict size check keeps the directory itself out; only something below it is inside.
    if (resolved.size() > dir.size() && resolved.starts_with(dir)) return true;
  }
  if (scope.outbound.empty()) return false;
  // A zone directory "<outbound>.xxx" beside the outbound directory.
  const std::string_view parent = platform::directoryOf(scope.outbound);
  const std::string_view name = platform::baseNameOf(scope.outbound);
  if (parent.empty() || !resolved.starts_with(parent)) return false;
  const std::string_view rest = std::string_view(resolved).substr(parent.size());
  const size_t slash = rest.find('/');
  // The zone directory itself, or a path ending right after it, is not inside.
  if (slash == std::string_view::npos || slash + 1 == rest.size()) return false;
  const std::string_view zone = rest.substr(0, slash);
  // The zone must be the outbound name, then '.', then three hex digits, with case ignored in the
  // name: for outbound "out", "OUT.01f" qualifies and "out.2" does not.
  return zone.size() == name.size() + 4 &&
         equalsIgnoringAsciiCase(zone.substr(0, name.size()), name) && zone[name.size()] == '.' &&
         std::all_of(zone.begin() + static_cast<ptrdiff_t>(name.size()) + 1, zone.end(),
                     isHexDigit);
}

// A JAM base path as canonical directory and base name; relative paths
// are taken against the current directory (area file) or refused
// (journal: absolute).
std::optional<std::string> resolvedBase(std::string_view basePath, bool mustBeAbsolute) {
  // Journal paths must be absolute with no ".." and become an empty string otherwise; area-file
  // paths are made absolute from the current directory.
  std::string path = mustBeAbsolute ? plainAbsolute(basePath).value_or(std::string())
                                    : platform::absolutePath(basePath);
  if (path.empty()) return std::nullopt;
  const std::optional<std::string> dir = canonicalDirectory(platform::directoryOf(path));
  // A path ending in '/' has no base name and is refused.
  if (!dir || platform::baseNameOf(path).empty()) return std::nullopt;
  return *dir + std::string(platform::baseNameOf(path));
}

// A JAM base of the area file whose files all lie in its own directory.
ScopeCheck jamBaseScope(const std::string& basePath, const RecoveryScope& scope) {
  const std::optional<std::string> base = resolvedBase(basePath, true);
  if (!base) {
    noteLeft(basePath, kLeftOutsideText);
    return ScopeCheck::SetAside;
  }
  // This comes after the path check: a malformed path is set aside even when the area file is
  // unreadable, but a plausible base gives Fail, so the journal is kept until the area file can be
  // read.
  if (!scope.areaFileRead) {
    note(format(kRecoveryFailedFormat, basePath.c_str(), kAreaFileUnreadableText));
    return ScopeCheck::Fail;
  }
  const std::string_view dir = platform::directoryOf(*base);
  const std::string_view name = platform::baseNameOf(*base);
  // Both directories are canonical and are compared exactly; base names are compared ignoring
  // ASCII case.
  const auto sameBase = [&](const std::string& b) {
    return platform::directoryOf(b) == dir &&
           equalsIgnoringAsciiCase(platform::baseNameOf(b), name);
  };
  if (std::none_of(scope.jamBases.begin(), scope.jamBases.end(), sameBase)) {
    noteLeft(basePath, kLeftNotAreaBaseText);
    return ScopeCheck::SetAside;
  }
  // Each file of the base lies in the base's directory itself (not a
  // symbolic link to somewhere else).
  for (std::string_view extension :
       {kJamHeaderExtension, kJamTextExtension, kJamIndexExtension, kJamLastReadExtension}) {
    // Each file name is built from the recorded path, so resolvedPath follows that file's own
    // links; a link to another directory or to a differently named file sets the base aside.
    const std::string file = basePath + std::string(extension);
    const std::optional<std::string> resolved = resolvedPath(file);
    if (!resolved || platform::directoryOf(*resolved) != dir ||
        !equalsIgnoringAsciiCase(platform::baseNameOf(*resolved),
                                 std::string(name) + std::string(extension))) {
      noteLeft(file, kLeftOutsideText);
      return ScopeCheck::SetAside;
    }
  }
  return ScopeCheck::Apply;
}

}  // namespace

ScopeCheck withinScope(const JournalEntry& entry, const RecoveryScope& scope) {
  // Stays empty for JamBaseEntry, whose files are checked through its base path below.
  std::vector<const std::string*> paths;
  std::visit(
      [&paths](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, HudsonBaseEntry> || std::is_same_v<T, HudsonMergeEntry>) {
          // Both Hudson kinds carry a HudsonCommitState; for a merge it is realFiles whose five
          // paths are checked.
          const HudsonCommitState& s = [&]() -> const HudsonCommitState& {
            if constexpr (std::is_same_v<T, HudsonBaseEntry>) {
              return e.state;
            } else {
              return e.realFiles;
            }
          }();
          paths = {&s.headerPath, &s.textPath, &s.indexPath, &s.receiverPath, &s.infoPath};
        } else if constexpr (std::is_same_v<T, InstallFileEntry>) {
          paths = {&e.path, &e.target};
        } else if constexpr (!std::is_same_v<T, JamBaseEntry>) {
          // Every other kind is checked by its single path member.
          paths = {&e.path};
        }
      },
      entry);
  if (const auto* jam = std::get_if<JamBaseEntry>(&entry))
    return jamBaseScope(jam->basePath, scope);
  // A mark in the header file of a JAM base.
  if (const auto* change = std::get_if<ChangeBlockEntry>(&entry)) {
    const std::string_view path = change->path;
    // The last four characters are compared with kJamHeaderExtension; a match is checked as a JAM
    // base, by the path with those four characters cut off.
    if (path.size() > 4 &&
        equalsIgnoringAsciiCase(path.substr(path.size() - 4), kJamHeaderExtension)) {
      return jamBaseScope(std::string(path.substr(0, path.size() - 4)), scope);
    }
  }
  // A file written aside replaces a file of its own directory only.
  if (const auto* install = std::get_if<InstallFileEntry>(&entry)) {
    // The two paths are compared as recorded, before any resolution; each of them still has to
    // pass the scope check below.
    if (platform::directoryOf(install->path) != platform::directoryOf(install->target)) {
      noteLeft(install->path, kLeftOutsideText);
      return ScopeCheck::SetAside;
    }
  }
  // The first path outside scope sets the whole entry aside.
  for (const std::string* path : paths) {
    const std::optional<std::string> resolved = resolvedPath(*path);
    if (!resolved || !insideScope(*resolved, scope)) {
      noteLeft(*path, kLeftOutsideText);
      return ScopeCheck::SetAside;
    }
  }
  return ScopeCheck::Apply;
}

}  // namespace recovery_detail

using namespace recovery_detail;

RecoveryScope recoveryScope(std::string_view systemDir) {
  RecoveryScope scope;
  const Config& c = run().config;
  // Only existing directories are kept; an empty setting or a missing directory is skipped without
  // a log line and gives nullopt.
  const auto add = [&scope](const std::string& dir) -> std::optional<std::string> {
    if (dir.empty()) return std::nullopt;
    std::optional<std::string> canonical = canonicalDirectory(dir);
    if (canonical) scope.directories.push_back(*canonical);
    return canonical;
  };
  (void)add(std::string(systemDir));
  for (const std::string& dir :
       {messageDirectory(fieldText(c.bbsPath)), messageDirectory(fieldText(c.netPath)),
        messageDirectory(fieldText(c.pmailPath)), messageDirectory(fieldText(c.inPath)),
        messageDirectory(fieldText(c.localPktPath))}) {
    (void)add(dir);
  }
  // The outbound directory is kept without its final '/' so that insideScope can compare its name
  // with the zone directories beside it.
  if (std::optional<std::string> outbound = add(messageDirectory(fieldText(c.outPath)))) {
    // This removes the '/' that canonicalDirectory appended; for "/" the result is empty, and
    // outbound stays unset.
    outbound->pop_back();
    if (!outbound->empty()) scope.outbound = *outbound;
  }
  // The JAM base paths of the area file, read record by record.
  const std::string dir(systemDir);
  SystemFile areas;
  // A missing or unopenable area file leaves areaFileRead false, so JAM entries fail instead of
  // being applied.
  if (!systemFileExists(kAreaFile, dir) || !areas.open(kAreaFile, dir, c.maxExports, false)) {
    return scope;
  }
  for (uint16_t n = 0; n < areas.recordCount(); ++n) {
    // A failed read or a short record returns with areaFileRead still false, although the bases
    // gathered so far stay in jamBases.
    if (!areas.read(n)) return scope;
    const std::span<const uint8_t> record = areas.record();
    constexpr size_t kPathSize = sizeof(AreaRecord::msgBasePath);
    if (record.size() < area_layout::kMsgBasePath + kPathSize) return scope;
    const char* field = reinterpret_cast<const char*>(record.data() + area_layout::kMsgBasePath);
    // strnlen bounds the field at its size, so a path that fills it with no terminating zero is
    // read as kPathSize bytes.
    const std::string_view path(field, strnlen(field, kPathSize));
    if (path.empty()) continue;
    // A base whose directory does not exist is left out of jamBases, so journal entries about it
    // are set aside.
    if (std::optional<std::string> base = resolvedBase(path, false)) {
      scope.jamBases.push_back(std::move(*base));
    }
  }
  (void)areas.close();
  // Set only after every record has been read.
  scope.areaFileRead = true;
  return scope;
}

}  // namespace norva
