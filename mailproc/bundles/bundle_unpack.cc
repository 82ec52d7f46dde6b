#include "mailproc/bundles/bundle_unpack.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/startup.h"
#include "mailproc/bundles/archive_detect.h"
#include "mailproc/bundles/utility_run.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/entries.h"
#include "platform/file.h"
#include "platform/os_error.h"

namespace norva {
namespace {

constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr char kMembersName[] = "members";
constexpr char kFailedSuffix[] = ".failed";
// Tries at a fresh name for a packet whose name is taken, and at a name
// for a bundle set aside.
constexpr int kNameTries = 100;

// "              \300\304 %uk, %u-%.3s-%u %u:%02u": size and file time.
std::string sizeAndDateLine(const platform::DirEntry& entry) {
  uint64_t kilobytes = (entry.size + 512) / 1024;
  if (kilobytes == 0) kilobytes = 1;
  platform::LocalTime t = platform::localTime(entry.mtime);
  std::string month(kMonths.substr(
      static_cast<size_t>((t.month >= 1 && t.month <= 12 ? t.month : 1) - 1) * 3, 3));
  return format("              \300\304 %uk, %u-%.3s-%u %u:%02u", static_cast<unsigned>(kilobytes),
                static_cast<unsigned>(t.day), month.c_str(), static_cast<unsigned>(t.year),
                static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute));
}


// The extension of a packet or BCL file in lower case (".pkt", ".bcl"), or
// "" for any other name.
std::string mailExtension(std::string_view name) {
  if (name.size() < 5) return "";
  const std::string ext = platform::toAsciiLower(name.substr(name.size() - 4));
  return ext == ".pkt" || ext == ".bcl" ? ext : "";
}

// A name that is safe to use in the inbound directory as it is: no '\'
// (read as a separator by every other open of the suite), no control byte.
bool usableName(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

const char* kindText(platform::EntryKind kind) {
  switch (kind) {
    case platform::EntryKind::Directory:
      return "a directory";
    case platform::EntryKind::Link:
      return "a symbolic link";
    case platform::EntryKind::HardLinked:
      return "a file with other names";
    case platform::EntryKind::Regular:
      return "a file";
    case platform::EntryKind::Other:
      break;
  }
  return "a device, FIFO or socket";
}

// The places of one bundle's unpack. All paths are exact and absolute.
struct Staging {
  std::string inbound;  // ends with '/'
  std::string root;     // <inbound>/.norva-unpack/
  std::string name;     // the bundle's name
  std::string dir() const { return root + name + "/"; }
  std::string members() const { return dir() + kMembersName + "/"; }
  std::string bundle() const { return inbound + name; }
  std::string stagedBundle() const { return dir() + name; }
  std::string failureNote() const { return root + name + kFailedSuffix; }
};

// The inbound directory as it is on disk: absolute, ending with '/'.
std::string inboundOnDisk(const std::string& inbound) {
  std::string dir = inbound;
  if (std::optional<std::string> found = platform::findExisting(inbound)) dir = std::move(*found);
  dir = platform::absolutePath(dir);
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

Staging stagingFor(const std::string& inbound, std::string_view name) {
  Staging s;
  s.inbound = inboundOnDisk(inbound);
  s.root = s.inbound + kStagingDirectoryName + "/";
  s.name = std::string(name);
  return s;
}

// Removes the staging directory, and the staging root when that is empty
// then. False (logged) when it fails.
[[nodiscard]] bool removeStaging(const Staging& s) {
  const bool removed = platform::removeTree(s.dir());
  if (!removed) {
    logWrite(format("Cannot remove %s: %s", s.dir().c_str(), platform::lastErrorText().c_str()),
             kLogAlways);
  }
  // Fails while other staging entries are there, as it should.
  (void)platform::removeEmptyDirectory(s.root);
  return removed;
}

// "dev inode size mtime" of a bundle, for the failure note.
std::string identityText(const std::string& path) {
  std::optional<platform::FileIdentity> id = platform::fileIdentity(path);
  if (!id) return "";
  return format("%llu %llu %llu %lld", static_cast<unsigned long long>(id->device),
                static_cast<unsigned long long>(id->inode),
                static_cast<unsigned long long>(id->size), static_cast<long long>(id->mtimeNanos));
}

void dropFailureNote(const Staging& s) {
  if (!platform::hasRegularEntry(s.root, s.name + kFailedSuffix)) return;
  if (!platform::removeEntry(s.root, s.name + kFailedSuffix)) {
    logWrite(
        format("Cannot remove %s: %s", s.failureNote().c_str(), platform::lastErrorText().c_str()),
        kLogAlways);
    return;
  }
  (void)platform::removeEmptyDirectory(s.root);
}

// Renames the bundle to "<name>.bad" (or "<name>.<n>.bad" when that is
// taken), never replacing anything; logs what was done and why. False
// (logged) when it could not be renamed.
[[nodiscard]] bool setBundleAside(const Staging& s, const std::string& reason) {
  const std::string bundle = s.bundle();
  dropFailureNote(s);
  for (int n = 0; n < kNameTries; ++n) {
    const std::string target = n == 0 ? bundle + ".bad" : bundle + format(".%d.bad", n);
    if (platform::renameFileNoReplace(bundle, target)) {
      (void)platform::syncDirectory(s.inbound);
      logWrite(format(kSetAsideText, bundle.c_str(), target.c_str(), reason.c_str()), kLogAlways);
      return true;
    }
    if (errno != EEXIST) break;
  }
  logWrite(format(kCannotSetAsideText, bundle.c_str(), platform::lastErrorText().c_str()),
           kLogAlways);
  return false;
}

// After an unpacker failed on the bundle: the first time the fact is noted
// (the bundle stays for the next run), the second time on the same file the
// bundle is set aside. False when that failed.
[[nodiscard]] bool unpackerFailed(const Staging& s) {
  const std::string identity = identityText(s.bundle());
  std::string noted;
  if (platform::hasRegularEntry(s.root, s.name + kFailedSuffix)) {
    (void)platform::readWholeFile(s.failureNote(), noted);
  }
  if (!identity.empty() && noted == identity) return setBundleAside(s, kAsideFailsAgain);
  if (!platform::makeExactDirectory(s.root)) {
    logWrite(format("Cannot create %s: %s", s.root.c_str(), platform::lastErrorText().c_str()),
             kLogAlways);
    return true;
  }
  if (!platform::writeFileAtomic(s.failureNote(), identity)) {
    logWrite(
        format("Cannot write %s: %s", s.failureNote().c_str(), platform::lastErrorText().c_str()),
        kLogAlways);
  }
  return true;
}

// Step c: leaves only regular "*.pkt" and "*.bcl" files of one name among
// the members; makes them and the staging directories durable. Returns
// false when that failed (logged); packets is the number kept.
bool checkMembers(const Staging& s, unsigned& packets) {
  const std::string bundle = s.bundle();
  const std::string members = s.members();
  packets = 0;
  std::optional<std::vector<platform::RawEntry>> entries = platform::listEntries(members);
  if (!entries) {
    logWrite(format(kStagingFailedText, bundle.c_str(), "cannot read", members.c_str(),
                    platform::lastErrorText().c_str()),
             kLogAlways);
    return false;
  }
  unsigned others = 0;
  for (const platform::RawEntry& e : *entries) {
    const bool regular = e.kind == platform::EntryKind::Regular;
    if (regular && !mailExtension(e.name).empty()) {
      if (!platform::settleRegularEntry(members, e.name)) {
        logWrite(format(kStagingFailedText, bundle.c_str(), "cannot sync",
                        (members + e.name).c_str(), platform::lastErrorText().c_str()),
                 kLogAlways);
        return false;
      }
      ++packets;
      continue;
    }
    if (!regular) {
      logWrite(format(kNotRegularText, bundle.c_str(), e.name.c_str(), kindText(e.kind)),
               kLogAlways);
    } else {
      ++others;
    }
    if (!platform::removeEntry(members, e.name)) {
      logWrite(format(kStagingFailedText, bundle.c_str(), "cannot remove",
                      (members + e.name).c_str(), platform::lastErrorText().c_str()),
               kLogAlways);
      return false;
    }
  }
  if (others != 0) logWrite(format(kNotPacketsText, bundle.c_str(), others), kLogInbound);
  if (packets == 0) return true;
  for (const std::string& dir : {members, s.dir(), s.root}) {
    if (!platform::syncDirectory(dir)) {
      logWrite(format(kStagingFailedText, bundle.c_str(), "cannot sync", dir.c_str(),
                      platform::lastErrorText().c_str()),
               kLogAlways);
      return false;
    }
  }
  return true;
}

// A fresh "%08x" name with the extension ext that no entry of the inbound
// directory has.
std::string freshName(const Staging& s, const std::string& ext, int attempt) {
  static uint32_t next = 0;
  if (next == 0) {
    next =
        (platform::nowSeconds() * 2654435761u) ^ static_cast<uint32_t>(platform::monotonicMillis());
  }
  next = next * 1664525u + 1013904223u + static_cast<uint32_t>(attempt);
  return s.inbound + format("%08x", next) + ext;
}

// Steps e and f: moves the packets of a committed staging directory into
// the inbound directory, then deletes the bundle and the staging
// directory. False (logged) when something stays for the next run.
bool handOver(const Staging& s) {
  const std::string bundle = s.bundle();
  const std::string members = s.members();
  std::optional<std::vector<platform::RawEntry>> entries = platform::listEntries(members);
  if (!entries) {
    if (errno != ENOENT) {
      logWrite(format(kHandOverFailedText, bundle.c_str(), "cannot read", members.c_str(),
                      platform::lastErrorText().c_str()),
               kLogAlways);
      return false;
    }
    entries.emplace();  // every packet is in the inbound directory already
  }
  for (const platform::RawEntry& e : *entries) {
    const std::string ext = mailExtension(e.name);
    if (e.kind != platform::EntryKind::Regular || ext.empty()) {
      // Checked before the commit; nothing else can be here.
      (void)platform::removeEntry(members, e.name);
      continue;
    }
    bool moved = false;
    if (usableName(e.name)) {
      moved = platform::moveEntryNoReplace(members, e.name, s.inbound + e.name);
      if (!moved && errno != EEXIST) {
        logWrite(format(kHandOverFailedText, bundle.c_str(), "cannot move",
                        (members + e.name).c_str(), platform::lastErrorText().c_str()),
                 kLogAlways);
        return false;
      }
    }
    for (int attempt = 0; !moved && attempt < kNameTries; ++attempt) {
      const std::string target = freshName(s, ext, attempt);
      if (platform::moveEntryNoReplace(members, e.name, target)) {
        moved = true;
        logWrite(format(kMemberRenamedText, bundle.c_str(), e.name.c_str(),
                        std::string(platform::baseNameOf(target)).c_str()),
                 kLogAlways);
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (!moved) {
      logWrite(format(kHandOverFailedText, bundle.c_str(), "cannot move",
                      (members + e.name).c_str(), platform::lastErrorText().c_str()),
               kLogAlways);
      return false;
    }
  }
  if (!platform::syncDirectory(s.inbound)) {
    logWrite(format(kHandOverFailedText, bundle.c_str(), "cannot sync", s.inbound.c_str(),
                    platform::lastErrorText().c_str()),
             kLogAlways);
    return false;
  }
  // The packets are safe in the inbound directory: the bundle goes first,
  // so that what a crash leaves now is an unfinished staging directory.
  if (!platform::removeEntry(s.dir(), s.name)) {
    logWrite(format(kHandOverFailedText, bundle.c_str(), "cannot delete", s.stagedBundle().c_str(),
                    platform::lastErrorText().c_str()),
             kLogAlways);
    return false;
  }
  (void)platform::syncDirectory(s.dir());
  return removeStaging(s);
}

// Runs a Pre or Post command when it is defined and found.
void runSideCommand(const ArcProgram& command, const char* methodName, std::string_view bundle,
                    std::string_view target, std::string_view workingDirectory) {
  std::string_view text = fieldText(command.command);
  if (text.empty()) return;
  std::string program;
  std::string arguments;
  if (findUtility(text, program, arguments) != 0) return;
  (void)runUtility(methodName, program, arguments, bundle, target, std::nullopt, workingDirectory);
}

}  // namespace

uint64_t unpackLimit() {
  const char* text = std::getenv("NORVA_UNPACK_LIMIT");
  if (text == nullptr || *text == '\0') return kDefaultUnpackLimit;
  bool digits = true;
  for (const char* p = text; *p != '\0'; ++p) digits = digits && *p >= '0' && *p <= '9';
  errno = 0;
  const unsigned long long value = digits ? std::strtoull(text, nullptr, 10) : 0;
  if (!digits || errno == ERANGE) {
    logWrite(
        format(kBadUnpackLimitText, text, static_cast<unsigned long long>(kDefaultUnpackLimit)),
        kLogAlways);
    return kDefaultUnpackLimit;
  }
  return value;
}

bool unpackBundle(std::string_view path, const platform::DirEntry& entry) {
  const Config& config = run().config;
  std::string bundle(path);
  uint8_t method = detectArchiveType(bundle);
  if (method == kArchiveUnreadable) return true;

  std::string methodName(archiveMethodName(method));
  const ArcProgram* slot = decompressionProgram(config, method);
  std::string_view command = slot != nullptr ? fieldText(slot->command) : std::string_view();
  if (command.empty()) {
    command = fieldText(config.unArc16[7].command);
    if (command.empty()) {
      if (method == kArchiveUnrecognised) {
        logWrite(format(kUnknownUtilityUsedText, bundle.c_str()), kLogAlways);
      } else {
        logWrite(format(kDecompressionNotDefinedText, methodName.c_str()), kLogAlways);
      }
      logWrite(format(kCannotUnpackText, bundle.c_str()), kLogAlways);
      return false;
    }
    methodName = "GUS";
  }
  std::string program;
  std::string arguments;
  if (findUtility(command, program, arguments) != 0) {
    logWrite(format(kDecompressionNotFoundText, methodName.c_str()), kLogAlways);
    logWrite(format(kCannotUnpackText, bundle.c_str()), kLogAlways);
    return false;
  }

  logWrite(format(kDecompressingText, bundle.c_str(), methodName.c_str()), kLogInbound);
  logWrite(sizeAndDateLine(entry), kLogInbound);

  const Staging s =
      stagingFor(directorySetting(fieldText(config.inPath)), platform::baseNameOf(bundle));
  // Step a: a fresh staging directory. One that holds a bundle of this name
  // is a committed unpack whose hand-over failed: its packets go first.
  if (platform::hasRegularEntry(s.dir(), s.name)) {
    logWrite(format(kEarlierUnpackWaitsText, bundle.c_str()), kLogAlways);
    return false;
  }
  const char* failedStep = nullptr;
  std::string failedPath;
  if (!platform::removeTree(s.dir())) {
    failedStep = "cannot remove";
    failedPath = s.dir();
  } else {
    for (const std::string& dir : {s.root, s.dir(), s.members()}) {
      if (!platform::makeExactDirectory(dir)) {
        failedStep = "cannot create";
        failedPath = dir;
        break;
      }
    }
  }
  if (failedStep != nullptr) {
    logWrite(format(kStagingFailedText, bundle.c_str(), failedStep, failedPath.c_str(),
                    platform::lastErrorText().c_str()),
             kLogAlways);
    return false;
  }

  // Step b: every program runs in the members directory, gets the bundle by
  // its full path and the target as "." (the staging path is long, and the
  // argument text has its limit), so that one that unpacks into its current
  // directory puts the packets there too.
  const std::string archive = s.bundle();
  std::string members = s.members();
  members.pop_back();
  const std::string here = ".";
  runSideCommand(config.preUnarc16, "Pre-Unpack", archive, here, members);
  std::string target = here;
  if (method == kArcZOO) {
    target.clear();  // ZOO extracts into the current directory
  } else if (method == kArcUC2) {
    target = "#" + here;
  }
  const uint64_t limit = unpackLimit();
  // The unpacker runs in a process group of its own, which the terminal's
  // Ctrl-C does not reach: Ctrl-Break stops it through the watch.
  UtilityWatch watch;
  bool overLimit = false;
  watch.keepGoing = [&] {
    overLimit = platform::treeBytes(s.members()) > limit;
    return !overLimit && run().breakFlag == 0;
  };
  const int rc =
      runUtility(methodName, program, arguments, archive, target, std::nullopt, members, &watch);
  if (rc != 0) {
    if (overLimit) {
      logWrite(format(kUnpackLimitText, bundle.c_str(), static_cast<unsigned long long>(limit)),
               kLogAlways);
    }
    logWrite(format(kCannotUnpackText, bundle.c_str()), kLogAlways);
    newLine();
    (void)removeStaging(s);
    if (overLimit) {
      (void)setBundleAside(s, format(kAsideTooBig, static_cast<unsigned long long>(limit)));
    } else if (watch.started && run().breakFlag == 0) {
      (void)unpackerFailed(s);
    }
    return false;
  }
  runSideCommand(config.postUnarc16, "Post-Unpack", archive, here, members);

  // Step c.
  unsigned packets = 0;
  if (!checkMembers(s, packets)) {
    (void)removeStaging(s);
    return false;
  }
  if (packets == 0) {
    logWrite(format(kNoPacketsFoundText, methodName.c_str(), bundle.c_str()), kLogAlways);
    const bool removed = removeStaging(s);
    return setBundleAside(s, kAsideNoPackets) && removed;
  }

  // Step d: the commit.
  if (!platform::renameFileNoReplace(s.bundle(), s.stagedBundle())) {
    logWrite(format(kStagingFailedText, bundle.c_str(), "cannot move it into", s.dir().c_str(),
                    platform::lastErrorText().c_str()),
             kLogAlways);
    (void)removeStaging(s);
    return false;
  }
  if (!platform::syncDirectory(s.dir()) || !platform::syncDirectory(s.inbound)) {
    logWrite(format(kHandOverFailedText, bundle.c_str(), "cannot sync", s.inbound.c_str(),
                    platform::lastErrorText().c_str()),
             kLogAlways);
    return false;
  }
  dropFailureNote(s);

  // Steps e and f.
  return handOver(s);
}

bool finishStagedBundles(const std::string& inbound) {
  const Staging base = stagingFor(inbound, "");
  std::optional<std::vector<platform::RawEntry>> entries = platform::listEntries(base.root);
  if (!entries) {
    if (errno == ENOENT) return true;
    logWrite(format("Cannot read %s: %s", base.root.c_str(), platform::lastErrorText().c_str()),
             kLogAlways);
    return false;
  }
  bool ok = true;
  for (const platform::RawEntry& e : *entries) {
    Staging s = base;
    if (e.kind == platform::EntryKind::Regular && e.name.ends_with(kFailedSuffix)) {
      // A failure note stays as long as its bundle waits.
      s.name = e.name.substr(0, e.name.size() - std::strlen(kFailedSuffix));
      if (!platform::fileExists(s.bundle())) (void)platform::removeEntry(s.root, e.name);
      continue;
    }
    s.name = e.name;
    if (e.kind == platform::EntryKind::Directory && usableName(e.name) &&
        platform::hasRegularEntry(s.dir(), s.name)) {
      logWrite(format(kFinishingText, s.bundle().c_str()), kLogAlways);
      if (!handOver(s)) ok = false;
      continue;
    }
    // An unpack that a crash cut short: its bundle is still in the inbound
    // directory (or was taken away) and is unpacked again.
    if (e.kind == platform::EntryKind::Directory) {
      logWrite(format(kUnfinishedRemovedText, s.bundle().c_str()), kLogInbound);
    }
    if (!platform::removeEntry(s.root, e.name)) {
      logWrite(format("Cannot remove %s%s: %s", s.root.c_str(), e.name.c_str(),
                      platform::lastErrorText().c_str()),
               kLogAlways);
      ok = false;
    }
  }
  (void)platform::removeEmptyDirectory(base.root);
  return ok;
}

bool finishStagedBundles() {
  return finishStagedBundles(directorySetting(fieldText(run().config.inPath)));
}

}  // namespace norva
