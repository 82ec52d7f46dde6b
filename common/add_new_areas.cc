/*
 * Turns the entries of Norva.BDE into new records of the area file. addNewAreas takes its template
 * from the first record of the area-defaults file, or from the built-in defaults. It collects the
 * boards and JAM paths already in use, then walks the entries from last to first. Each entry is
 * refused, found present by a binary search on the upper-cased name, kept for a later run, or
 * inserted at its sorted place in both the file image and the local vector. addNewJamPath builds a
 * base name from the tag and counts it up with countUp until the taken callback accepts it. The
 * area file is written once at the end, and only then is Norva.BDE removed or rewritten.
 */
#include "common/add_new_areas.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <vector>

#include "common/area_record.h"
#include "common/bad_echo_file.h"
#include "common/log.h"
#include "common/run.h"
#include "common/system_file_image.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {
namespace {

// Only ASCII letters and digits pass, so a base name built from them can hold no separator, blank
// or byte above 0x7F.
bool isLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A tag another system sent that can name an area here.
bool usableTag(std::string_view tag) {
  // An empty tag, one longer than 50 bytes or one with a leading dot is refused before any byte is
  // looked at; "..X" fails on its dot.
  if (tag.empty() || tag.size() > 50 || tag[0] == '.') return false;
  return std::none_of(tag.begin(), tag.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes up to 0x20 cover every control character and the blank.
    return b <= 0x20 || b == 0x7F || c == '/' || c == '\\';
  });
}

// A tag as a log line may show it: control characters as '?'.
std::string shown(std::string_view tag) {
  std::string out(tag);
  for (char& c : out) {
    // Bytes above 0x7F are left as they are; only C0 controls and DEL become '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// One step of the odometer; false when the carry reached the directory.
bool countUp(std::string& path, size_t firstOfName) {
  // Counts from the last character back, never past firstOfName. With the name "ECHO" the first
  // step gives "ECH0", then "ECH1" up to "ECH9". The next step rolls '9' to '0' and turns 'H' into
  // '0', giving "EC00".
  for (size_t i = path.size(); i > firstOfName; --i) {
    char& c = path[i - 1];
    if (c < '0' || c > '9') {
      c = '0';
      return true;
    }
    if (c != '9') {
      ++c;
      return true;
    }
    c = '0';
  }
  // Every character of the name was '9' and has rolled to '0', so no name of this length is left.
  return false;
}

// The base names (without extension, upper case) of the files in dir.
std::set<std::string> baseNamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const platform::DirEntry& entry : platform::findFiles(dir, "*")) {
    // For a name without a dot, rfind gives npos and substr keeps the whole name, so an
    // extensionless file also blocks a base name.
    names.insert(platform::toAsciiUpper(entry.name.substr(0, entry.name.rfind('.'))));
  }
  return names;
}

}  // namespace

std::string addNewJamPath(std::string_view directory, std::string_view tag, bool longFileNames,
                          const std::function<bool(const std::string&)>& taken) {
  std::string part;
  for (char c : tag) {
    if (isLetterOrDigit(c)) part += c;
  }
  if (!longFileNames && part.size() > 8) part.resize(8);
  std::string path(directory);
  // A directory of 60 or more characters leaves no room for a name, and a tag without letters or
  // digits leaves nothing to count up.
  if (path.size() >= kMaxJamBasePath || part.empty()) return {};
  // The name is cut so that the whole path fits: after a 55-character directory only 5 tag
  // characters stay.
  part.resize(std::min(part.size(), kMaxJamBasePath - path.size()));
  path += part;
  // The directory is upper-cased too, not only the name.
  if (!longFileNames) path = platform::toAsciiUpper(path);
  const size_t firstOfName = path.size() - part.size();
  for (int tries = 0; tries < kJamNameTries; ++tries) {
    if (!taken(path)) return path;
    if (!countUp(path, firstOfName)) break;
  }
  return {};
}

AddNewResult addNewAreas(const Config& config) {
  const std::string& systemDir = run().systemDir;
  AddNewResult result;
  // When the defaults file exists but cannot be read or holds no record, the built-in defaults
  // stay.
  AreaRecord defaults = defaultAreaDefaults();
  if (systemFileExists(kAreaDefaultsFile, systemDir)) {
    const auto image = readSystemFileImage(kAreaDefaultsFile, systemDir, config.maxExports);
    if (image.ok() && image->count() > 0) defaults = areaRecordsOf(*image).front();
  }
  auto read = readSystemFileImage(kAreaFile, systemDir, config.maxExports);
  // areaFileRead stays false, and Norva.BDE is neither removed nor rewritten.
  if (!read.ok()) {
    logWrite(read.error().text(), kLogAlways);
    return result;
  }
  SystemFileImage& areaFile = *read;
  result.areaFileRead = true;
  std::vector<AreaRecord> areas = areaRecordsOf(areaFile);

  // Slot 0 is unused so that board numbers 1 to 500 index directly; markBoard ignores any other
  // number, including 0.
  std::array<bool, 501> boardUsed{};
  auto markBoard = [&boardUsed](unsigned board) {
    if (board >= 1 && board <= 500) boardUsed[board] = true;
  };
  markBoard(config.recBoard);
  markBoard(config.badBoard);
  markBoard(config.dupBoard);
  for (uint16_t board : config.netmailBoard) markBoard(board);
  std::set<std::string> jamPaths;  // upper case, host form
  for (const AreaRecord& area : areas) {
    markBoard(area.board);
    markBoard(area.boardCode);
    if (const std::string_view path = fieldText(area.msgBasePath); !path.empty()) {
      jamPaths.insert(platform::toAsciiUpper(platform::hostPath(path)));
    }
  }
  const std::string jamDirectory(fieldText(defaults.msgBasePath));
  const std::set<std::string> jamFiles = baseNamesIn(platform::hostPath(jamDirectory));
  const bool longNames = (config.genOptions & kGenLongFileNames) != 0;
  // A path is taken when an area already uses it in full, or when a file of the JAM directory has
  // its base name, whatever the extension.
  auto jamPathTaken = [&](const std::string& path) {
    const std::string key = platform::toAsciiUpper(platform::hostPath(path));
    const std::string name(platform::baseNameOf(key));
    return jamPaths.contains(key) || jamFiles.contains(name);
  };

  std::vector<BadEchoRecord> entries;
  (void)readBadEchoFile(BadEchoCount::RoundUp, entries);
  std::vector<BadEchoRecord> keep;
  // Kept entries are inserted at the front, so the rewritten Norva.BDE keeps the entries' original
  // order even though the walk runs backwards.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const std::string_view tag = fieldText(entry->tag);
    if (!usableTag(tag)) {
      ++result.refused;
      logWrite(format("Area tag \"%s\" from %s refused: it cannot name an area", shown(tag).c_str(),
                      formatAddress(entry->origin).c_str()),
               kLogAlways);
      continue;
    }
    AreaRecord area = defaults;
    if (area.group == 0) area.group = 1;
    area.options |= kAreaActive;
    setFieldText(area.areaName, platform::toAsciiUpper(tag));
    setFieldText(area.comment, tag);
    area.exports[0].address = entry->origin;
    area.originAka = entry->aka;
    area.boardCode = 0;
    const std::string name(fieldText(area.areaName));
    // The binary search relies on the records being sorted by upper-cased name; inserting at the
    // same position keeps that order for later entries.
    const auto at = std::lower_bound(areas.begin(), areas.end(), name,
                                     [](const AreaRecord& a, const std::string& t) {
                                       return platform::toAsciiUpper(fieldText(a.areaName)) < t;
                                     });
    if (at != areas.end() && platform::equalsIgnoringAsciiCase(fieldText(at->areaName), name)) {
      ++result.present;
      logWrite(format(kAreaPresentFormat, name.c_str()), kLogAlways);
      continue;
    }
    if (areas.size() >= static_cast<size_t>(kMaxAreaRecords)) {
      logWrite(format("NORVA.AR holds %d areas: area %s is kept for a later run", kMaxAreaRecords,
                      name.c_str()),
               kLogAlways);
      keep.insert(keep.begin(), *entry);
      continue;
    }
    // defaults.board picks the kind. With 1 the lowest unused board is taken, or 0 when all 500
    // are in use. With 2 a JAM base is made. With any other value the record gets neither a board
    // nor a base path.
    if (defaults.board == 1) {
      area.board = 0;
      for (unsigned b = 1; b <= 500 && area.board == 0; ++b) {
        if (!boardUsed[b]) area.board = static_cast<uint16_t>(b);
      }
      setFieldText(area.msgBasePath, "");
    } else if (defaults.board == 2) {
      const std::string path = addNewJamPath(jamDirectory, name, longNames, jamPathTaken);
      if (path.empty()) {
        logWrite(format("No free JAM base name for area %s in %s: kept for a later run",
                        name.c_str(), jamDirectory.c_str()),
                 kLogAlways);
        keep.insert(keep.begin(), *entry);
        continue;
      }
      setFieldText(area.msgBasePath, path);
      // Recorded at once so that a later entry of the same run cannot get this path.
      jamPaths.insert(platform::toAsciiUpper(platform::hostPath(path)));
      area.board = 0;
    } else {
      setFieldText(area.msgBasePath, "");
    }
    // The index is taken before areas.insert, which invalidates the iterator at.
    const size_t index = static_cast<size_t>(at - areas.begin());
    insertAreaRecord(areaFile, index, area);
    areas.insert(at, area);
    // Marked so that the next entry picks another board.
    markBoard(area.board);
    ++result.added;
    logWrite(format(kAddingAreaFormat, name.c_str()), kLogAlways);
  }
  logWrite(format(kAddNewSummaryFormat, result.added, result.present), kLogAlways);
  // When the write fails, added is reset and Norva.BDE is left whole, so a later run retries every
  // entry.
  if (result.added > 0 &&
      !platform::writeFileAtomic(systemFilePath(kAreaFile, systemDir),
                                 encodeSystemFileImage(areaFile, platform::nowSeconds()))) {
    logWrite(format("Can't write %s: the new areas stay in %s",
                    systemFilePath(kAreaFile, systemDir).c_str(), kBadEchoFileName),
             kLogAlways);
    result.added = 0;
    return result;
  }
  result.kept = static_cast<unsigned>(keep.size());
  // Norva.BDE is removed even when nothing was added; entries that were refused or already present
  // are dropped with it.
  if (keep.empty()) {
    (void)removeBadEchoFile();
  } else if (!writeBadEchoFile(keep)) {
    logWrite(format("Can't write %s", kBadEchoFileName), kLogAlways);
  }
  return result;
}

}  // namespace norva
