#include "mailproc/journal/recovery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "common/config.h"
#include "common/interrupted_writes.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/system_file.h"
#include "mailproc/exit_codes.h"
#include "mailproc/journal/recovery_notes.h"
#include "mailproc/journal/recovery_scope.h"
#include "msgbase/hudson_counts.h"
#include "msgbase/hudson_format.h"
#include "msgbase/hudson_lock.h"
#include "msgbase/jam_format.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {
namespace {

using namespace recovery_detail;

constexpr int kFinalNameTries = 21;  // as the commit of temporary messages tries

std::string leftShorter(uint64_t length) { return format(kLeftShorterFormat, ull(length)); }

platform::OpenMode readWriteExisting() {
  platform::OpenMode mode;
  mode.access = platform::Access::ReadWrite;
  mode.share = platform::Share::DenyNone;
  mode.create = platform::Create::OpenExisting;
  return mode;
}

using platform::equalsIgnoringAsciiCase;

// The file at path is still the one recorded (device and inode), or the
// journal did not record it, or it is gone (which its step handles).
bool stillRecordedFile(const std::string& path, const JournalFileId& recorded) {
  if (!recorded.recorded()) return true;
  const JournalFileId now = journalFileId(path);
  return !now.recorded() || now == recorded;
}

// Cuts an existing file longer than length back to it, durably. *cut says
// whether anything was cut.
bool cutFile(const std::string& path, uint64_t length, bool* cut) {
  *cut = false;
  errno = 0;
  platform::File file = platform::File::open(path, readWriteExisting());
  if (!file.isOpen()) return false;
  const int64_t size = file.size();
  if (size < 0) return false;
  if (static_cast<uint64_t>(size) <= length) return true;
  if (!file.truncate(length) || !file.sync() || !file.close()) return false;
  *cut = true;
  return true;
}

bool applyCutBack(const CutBackEntry& e) {
  const std::optional<platform::FileIdentity> id = platform::fileIdentity(e.path);
  if (!id) return true;
  if (!stillRecordedFile(e.path, e.id)) {
    noteLeft(e.path, kLeftOtherFileText);
    return true;
  }
  if (id->size == e.length) return true;  // nothing written past the commit
  if (id->size < e.length) {
    noteLeft(e.path, leftShorter(e.length));
    return true;
  }
  bool cut = false;
  if (!cutFile(e.path, e.length, &cut)) return noteFailed(e.path);
  if (cut) note(format(kRecoveryCutFormat, e.path.c_str(), ull(e.length)));
  return true;
}

bool applyRestoreBlock(const RestoreBlockEntry& e) {
  if (!platform::fileIdentity(e.path)) {
    noteLeft(e.path, kLeftMissingText);
    return true;
  }
  errno = 0;
  platform::File file = platform::File::open(e.path, readWriteExisting());
  if (!file.isOpen()) return noteFailed(e.path);
  std::vector<uint8_t> now(e.bytes.size());
  if (file.readExactAt(e.offset, now.data(), now.size()) && now == e.bytes) return true;
  if (!file.writeAllAt(e.offset, e.bytes.data(), e.bytes.size()) || !file.sync() || !file.close()) {
    return noteFailed(e.path);
  }
  note(format(kRecoveryBlockFormat, e.path.c_str(), ull(e.offset), ull(e.bytes.size())));
  return true;
}

// Covered work the dead run may not have done: the new bytes go in when
// the old ones are still there. Bytes that are neither were changed since
// by someone else; the file is left as it is.
bool applyChangeBlock(const ChangeBlockEntry& e) {
  if (!platform::fileIdentity(e.path)) return true;  // gone: nothing to mark
  if (!stillRecordedFile(e.path, e.id)) {
    noteLeft(e.path, kLeftOtherFileText);
    return true;
  }
  errno = 0;
  platform::File file = platform::File::open(e.path, readWriteExisting());
  if (!file.isOpen()) return noteFailed(e.path);
  std::vector<uint8_t> now(e.expected.size());
  if (!file.readExactAt(e.offset, now.data(), now.size())) {
    noteLeft(e.path, kLeftChangedText);
    return true;
  }
  if (now == e.replacement) return true;
  if (now != e.expected) {
    noteLeft(e.path, kLeftChangedText);
    return true;
  }
  if (!file.writeAllAt(e.offset, e.replacement.data(), e.replacement.size()) || !file.sync() ||
      !file.close()) {
    return noteFailed(e.path);
  }
  note(format(kRecoveryChangedFormat, e.path.c_str(), ull(e.offset), ull(e.replacement.size())));
  return true;
}

bool applyReplaceFile(const ReplaceFileEntry& e) {
  std::string now;
  if (platform::readWholeFile(e.path, now) && now.size() == e.bytes.size() &&
      std::equal(now.begin(), now.end(), e.bytes.begin(),
                 [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
    return true;
  }
  errno = 0;
  if (!platform::writeFileAtomic(e.path, e.bytes)) return noteFailed(e.path);
  note(format(kRecoveryRewrittenFormat, e.path.c_str(), ull(e.bytes.size())));
  return true;
}

// The messages that lie beyond the committed state of a JAM base: those
// of the dead run (the local bit clear and, when the journal has it, the
// run's stamp as date processed) and those that others wrote after it: a
// reader, editor or poster on this system (local bit), another tosser.
struct JamMessagesAfter {
  std::vector<JamAppended> ours;
  uint32_t others = 0;
};

// Every header beyond the committed end of ".jhr": the headers one after
// another from that end (which finds those whose index record was never
// written), and each header that an index record beyond the committed
// index lists. Records and headers that cannot be read are the dead run's
// half-written appends.
JamMessagesAfter jamMessagesAfter(JamBase& base, const JamCommittedState& committed,
                                  const JamCommittedState& now, uint32_t stamp) {
  std::set<uint64_t> offsets;
  std::array<uint8_t, kJamMessageHeaderSize> bytes;
  for (uint64_t at = committed.headerFileLength;
       at + kJamMessageHeaderSize <= now.headerFileLength;) {
    if (!base.headerFile().readExactAt(at, bytes.data(), bytes.size())) break;
    const JamMessageHeader header = decodeJamMessageHeader(bytes);
    if (!hasJamSignature(header.signature) || header.subfieldLength >= kJamSubfieldAreaLimit) break;
    offsets.insert(at);
    at += kJamMessageHeaderSize + header.subfieldLength;
  }
  for (uint64_t position = committed.indexFileLength / kJamIndexRecordSize;
       position < now.indexFileLength / kJamIndexRecordSize; ++position) {
    JamIndexRecord record;
    if (!base.readIndexAt(position, record)) continue;
    if (record.headerOffset == kJamNoMessage) continue;
    if (uint64_t{record.headerOffset} < committed.headerFileLength ||
        uint64_t{record.headerOffset} + kJamMessageHeaderSize > now.headerFileLength) {
      continue;
    }
    offsets.insert(record.headerOffset);
  }
  JamMessagesAfter found;
  for (uint64_t offset : offsets) {
    if (!base.headerFile().readExactAt(offset, bytes.data(), bytes.size())) continue;
    const JamMessageHeader header = decodeJamMessageHeader(bytes);
    if (!hasJamSignature(header.signature)) continue;
    const bool ours =
        (header.attribute & kJamLocal) == 0 && (stamp == 0 || header.dateProcessed == stamp);
    if (ours) {
      found.ours.push_back({header.messageNumber, static_cast<uint32_t>(offset)});
    } else {
      ++found.others;
    }
  }
  return found;
}

// Cuts the base back to its committed state; the modification counter
// only ever grows: readers that noted the dead run's value must see that
// the base changed again.
bool cutJamBaseBack(JamBase& base, const JamBaseEntry& e, const JamCommittedState& now) {
  const JamCommittedState& committed = e.state;
  JamCommittedState restored = committed;
  const uint32_t counter =
      std::max(loadLe32(now.headerInfo.head() + 8), loadLe32(committed.headerInfo.head() + 8));
  storeLe32(restored.headerInfo.head() + 8, counter + 1);
  errno = 0;
  if (!base.restoreState(restored) || !base.sync()) return noteFailed(e.basePath);
  const struct {
    std::string_view extension;
    uint64_t before, after;
  } files[] = {{kJamHeaderExtension, now.headerFileLength, committed.headerFileLength},
               {kJamTextExtension, now.textFileLength, committed.textFileLength},
               {kJamIndexExtension, now.indexFileLength, committed.indexFileLength}};
  for (const auto& f : files) {
    if (f.before == f.after) continue;
    note(format(kRecoveryCutFormat, (e.basePath + std::string(f.extension)).c_str(), ull(f.after)));
  }
  note(format(kRecoveryHeaderBlockFormat, base.headerFile().path().c_str()));
  return true;
}

// Others wrote after the dead run: only its messages are taken back, each
// marked deleted by number; the others' messages stay as they are.
bool takeBackDeadRun(JamBase& base, const JamBaseEntry& e, const JamMessagesAfter& found) {
  uint32_t removed = 0;
  uint32_t marked = 0;
  errno = 0;
  bool ok = true;
  for (const JamAppended& message : found.ours) {
    switch (base.takeBackMessage(message.number, message.headerOffset)) {
      case JamTakenBack::Failed:
        ok = false;
        break;
      case JamTakenBack::Deleted:
        ++removed;
        ++marked;
        break;
      case JamTakenBack::HeaderOnly:
        ++marked;
        break;
      case JamTakenBack::NotThere:
      case JamTakenBack::Already:
        break;
    }
  }
  if (!ok || !base.countTakenBack(removed) || !base.sync()) return noteFailed(e.basePath);
  note(format(kRecoveryTakenBackFormat, marked, e.basePath.c_str(), found.others));
  return true;
}

bool applyJamBase(JamSession& jam, const JamBaseEntry& e) {
  const std::string jhr = e.basePath + std::string(kJamHeaderExtension);
  const std::string jdt = e.basePath + std::string(kJamTextExtension);
  const std::string jdx = e.basePath + std::string(kJamIndexExtension);
  if (!platform::fileExists(jhr) || !platform::fileExists(jdt) || !platform::fileExists(jdx)) {
    // A base removed since is nothing to repair; never make it up again.
    if (platform::fileExists(jhr) || platform::fileExists(jdt) || platform::fileExists(jdx)) {
      noteLeft(e.basePath, kLeftIncompleteText);
    }
    return true;
  }
  const std::string* files[] = {&jhr, &jdt, &jdx};
  for (size_t i = 0; i < e.ids.size(); ++i) {
    if (!stillRecordedFile(*files[i], e.ids[i])) {
      noteLeft(e.basePath, kLeftOtherFileText);
      return true;
    }
  }
  JamBase base(jam);
  errno = 0;
  if (!base.open(e.basePath)) return noteFailed(e.basePath);
  if (!jamLock(base)) return noteFailed(e.basePath);
  JamCommittedState now;
  if (!base.captureState(now)) {
    (void)jamUnlock(base);
    return noteFailed(e.basePath);
  }
  const JamCommittedState& committed = e.state;
  bool ok = true;
  if (now != committed) {
    if (now.headerFileLength < committed.headerFileLength) {
      noteLeft(base.headerFile().path(), leftShorter(committed.headerFileLength));
    } else if (now.textFileLength < committed.textFileLength) {
      noteLeft(jdt, leftShorter(committed.textFileLength));
    } else if (now.indexFileLength < committed.indexFileLength) {
      noteLeft(jdx, leftShorter(committed.indexFileLength));
    } else {
      const JamMessagesAfter found = jamMessagesAfter(base, committed, now, e.stamp);
      ok = found.others == 0 ? cutJamBaseBack(base, e, now) : takeBackDeadRun(base, e, found);
    }
  }
  if (!jamUnlock(base)) ok = noteFailed(e.basePath);
  base.close();
  return ok;
}

bool isTemporaryHudsonFile(std::string_view path) {
  const std::string_view name = platform::baseNameOf(path);
  return name.size() >= 4 && equalsIgnoringAsciiCase(name.substr(name.size() - 4), ".FMG");
}

// The Hudson lock, held for the real files only: the ".FMG" twins are the
// suite's own.
class HudsonLockScope {
 public:
  HudsonLockScope(HudsonState& hudson, bool take)
      : hudson_(hudson), taken_(take && lockHudsonBase(hudson)), wanted_(take) {}
  ~HudsonLockScope() {
    if (taken_) unlockHudsonBase(hudson_);
  }
  bool ok() const { return taken_ || !wanted_; }

 private:
  HudsonState& hudson_;
  bool taken_;
  bool wanted_;
};

struct HudsonFile {
  const std::string* path;
  uint64_t length;
};

// Whether a header that the dead run may have appended after the recorded
// length is one written on this system.
bool hudsonHasLocalMessageAfter(const HudsonCommitState& s) {
  platform::File file = platform::File::open(s.headerPath, platform::OpenMode{});
  if (!file.isOpen()) return false;
  const int64_t size = file.size();
  std::array<uint8_t, kHudsonHeaderSize> bytes;
  for (uint64_t at = s.headerBytes / kHudsonHeaderSize * kHudsonHeaderSize;
       size > 0 && at + kHudsonHeaderSize <= static_cast<uint64_t>(size); at += kHudsonHeaderSize) {
    if (!file.readExactAt(at, bytes.data(), bytes.size())) return false;
    if (decodeHudsonHeader(bytes).attribute & kHudsonLocal) return true;
  }
  return false;
}

uint64_t wholeRecords(platform::File& file, size_t recordSize) {
  const int64_t size = file.size();
  return size > 0 ? static_cast<uint64_t>(size) / recordSize : 0;
}

// A message written on this system (local bit: a reader, editor or poster;
// the toss, the merge and Import never write one) follows the committed
// state: only the dead run's messages are taken back. Every header after
// the committed length without the local bit is marked deleted in place,
// with its index entry (number FFFFFFFF) and its receiver entry ("* Deleted
// *") where those files hold one; entries beyond the last header belong to
// no message and are cut off; MSGINFO is recomputed from the headers. The
// local messages stay, and the re-toss stores the dead run's messages once.
bool takeBackHudsonDeadRun(const HudsonCommitState& s) {
  platform::OpenMode mode;
  mode.access = platform::Access::ReadWrite;
  mode.share = platform::Share::DenyNone;
  mode.create = platform::Create::OpenExisting;
  errno = 0;
  platform::File header = platform::File::open(s.headerPath, mode);
  if (!header.isOpen()) return noteFailed(s.headerPath);
  platform::File index = platform::File::open(s.indexPath, mode);
  if (!index.isOpen()) return noteFailed(s.indexPath);
  platform::File receiver = platform::File::open(s.receiverPath, mode);
  if (!receiver.isOpen()) return noteFailed(s.receiverPath);
  const uint64_t headers = wholeRecords(header, kHudsonHeaderSize);
  const uint64_t indexEntries = wholeRecords(index, kHudsonIndexSize);
  const uint64_t receiverEntries = wholeRecords(receiver, kHudsonReceiverSize);
  uint32_t marked = 0;
  uint32_t kept = 0;
  std::array<uint8_t, kHudsonHeaderSize> bytes;
  std::array<uint8_t, kHudsonIndexSize> entry;
  std::array<uint8_t, kHudsonReceiverSize> deletedName;
  setDeletedReceiver(deletedName);
  for (uint64_t at = s.headerBytes / kHudsonHeaderSize; at < headers; ++at) {
    if (!header.readExactAt(at * kHudsonHeaderSize, bytes.data(), bytes.size())) {
      return noteFailed(s.headerPath);
    }
    HudsonHeader h = decodeHudsonHeader(bytes);
    if (h.attribute & kHudsonLocal) {
      ++kept;
      continue;
    }
    ++marked;
    h.attribute |= kHudsonDeleted;
    encodeHudsonHeader(h, bytes);
    if (!header.writeAllAt(at * kHudsonHeaderSize, bytes.data(), bytes.size())) {
      return noteFailed(s.headerPath);
    }
    encodeHudsonIndex({kDeletedMessageNumber, h.board}, entry);
    if (at < indexEntries && !index.writeAllAt(at * kHudsonIndexSize, entry.data(), entry.size())) {
      return noteFailed(s.indexPath);
    }
    if (at < receiverEntries &&
        !receiver.writeAllAt(at * kHudsonReceiverSize, deletedName.data(), deletedName.size())) {
      return noteFailed(s.receiverPath);
    }
  }
  if (indexEntries > headers && !index.truncate(headers * kHudsonIndexSize)) {
    return noteFailed(s.indexPath);
  }
  if (receiverEntries > headers && !receiver.truncate(headers * kHudsonReceiverSize)) {
    return noteFailed(s.receiverPath);
  }
  if (!header.sync()) return noteFailed(s.headerPath);
  if (!index.sync()) return noteFailed(s.indexPath);
  if (!receiver.sync()) return noteFailed(s.receiverPath);
  // The counts: whatever the dead run or the poster left in MSGINFO, they
  // become those of the live headers.
  platform::File info = platform::File::open(s.infoPath, mode);
  if (!info.isOpen()) return noteFailed(s.infoPath);
  HudsonInfoBytes infoBytes{};
  const platform::File::ReadResult read = info.readUpTo(infoBytes.data(), infoBytes.size());
  if (read.failed) return noteFailed(s.infoPath);
  HudsonHeaderCounts counts;
  if (!countHudsonHeaders(header, counts)) return noteFailed(s.headerPath);
  encodeHudsonInfo(hudsonInfoFromHeaders(decodeHudsonInfo(infoBytes), counts), infoBytes);
  if (!info.writeAllAt(0, infoBytes.data(), infoBytes.size()) || !info.sync()) {
    return noteFailed(s.infoPath);
  }
  note(format(kRecoveryTakenBackFormat, marked, s.headerPath.c_str(), kept));
  return true;
}

// Cuts the four files back and rewrites MSGINFO, under the lock for the
// real files. false when a step failed; *changed says whether anything was
// restored.
bool restoreHudsonFiles(HudsonState& hudson, const HudsonCommitState& s, const HudsonFileIds& ids,
                        bool* changed) {
  *changed = false;
  const HudsonFile files[] = {{&s.headerPath, s.headerBytes},
                              {&s.textPath, s.textBytes},
                              {&s.indexPath, s.indexBytes},
                              {&s.receiverPath, s.receiverBytes}};
  static_assert(std::size(files) == std::tuple_size_v<HudsonFileIds>);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!stillRecordedFile(*files[i].path, ids[i])) {
      noteLeft(*files[i].path, kLeftOtherFileText);
      return true;  // another base took the place of the recorded one
    }
  }
  HudsonLockScope lock(hudson, !isTemporaryHudsonFile(s.infoPath));
  if (!lock.ok()) return noteFailed(s.infoPath);
  // Twins merged and deleted since, or a base removed: nothing to repair.
  if (std::none_of(std::begin(files), std::end(files),
                   [](const HudsonFile& f) { return platform::fileExists(*f.path); })) {
    return true;
  }
  std::vector<std::pair<const std::string*, uint64_t>> longer;
  for (const HudsonFile& f : files) {
    const std::optional<platform::FileIdentity> id = platform::fileIdentity(*f.path);
    const uint64_t size = id ? id->size : 0;
    if (size < f.length) {
      noteLeft(*f.path, leftShorter(f.length));
      return true;  // another program rewrote the base: leave all of it
    }
    if (size > f.length) longer.emplace_back(f.path, f.length);
  }
  std::string info;
  const bool infoSame = platform::readWholeFile(s.infoPath, info) && info.size() >= s.info.size() &&
                        std::equal(s.info.begin(), s.info.end(), info.begin(),
                                   [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
  if (longer.empty() && infoSame) return true;
  if (!longer.empty() && hudsonHasLocalMessageAfter(s)) {
    if (!takeBackHudsonDeadRun(s)) return false;
    *changed = true;
    return true;
  }
  errno = 0;
  if (!restoreHudsonCommitState(s)) return noteFailed(s.infoPath);
  *changed = true;
  bool ok = true;
  for (const auto& [path, length] : longer) {
    platform::File file = platform::File::open(*path, platform::OpenMode{});
    if (!file.isOpen() || !file.sync()) ok = noteFailed(*path);
    note(format(kRecoveryCutFormat, path->c_str(), ull(length)));
  }
  note(format(kRecoveryBlockFormat, s.infoPath.c_str(), 0ull, ull(s.info.size())));
  return ok;
}

// "0000abcd.tmp" -> "0000abcd.qqq", keeping the case of the extension.
std::string finishedPacketName(const std::string& path) {
  const std::string_view name = platform::baseNameOf(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return path + ".qqq";
  const bool upper =
      dot + 1 < name.size() && std::isupper(static_cast<unsigned char>(name[dot + 1]));
  return path.substr(0, path.size() - name.size() + dot) + (upper ? ".QQQ" : ".qqq");
}

bool applyOutboundPacket(const OutboundPacketEntry& e) {
  const std::optional<platform::FileIdentity> id = platform::fileIdentity(e.path);
  if (!id) return true;  // renamed or bundled already
  if (!stillRecordedFile(e.path, e.id)) {
    noteLeft(e.path, kLeftOtherFileText);
    return true;
  }
  if (id->size < e.committedLength) {
    noteLeft(e.path, leftShorter(e.committedLength));
    return true;
  }
  const std::optional<std::string> found = platform::findExisting(e.path);
  const std::string path = found ? *found : e.path;
  const std::string dir(platform::directoryOf(path));
  errno = 0;
  if (e.committedLength == 0) {
    // Nothing in it was committed: the retry must not send any of it.
    if (!platform::removeFile(path) || !platform::syncDirectory(dir)) return noteFailed(path);
    note(format(kRecoveryDeletedFormat, path.c_str()));
    return true;
  }
  const std::string target = finishedPacketName(path);
  if (platform::fileExists(target)) {
    noteLeft(path, format(kLeftNameTakenFormat, target.c_str()));
    return true;
  }
  platform::File file = platform::File::open(path, readWriteExisting());
  if (!file.isOpen() || !file.truncate(e.committedLength)) return noteFailed(path);
  static constexpr uint8_t kPacketEnd[2] = {0, 0};
  if (!e.terminated && !file.writeAllAt(e.committedLength, kPacketEnd, sizeof kPacketEnd)) {
    return noteFailed(path);
  }
  if (!file.sync() || !file.close()) return noteFailed(path);
  if (!platform::renameFileNoReplace(path, target) || !platform::syncDirectory(dir)) {
    return noteFailed(path);
  }
  if (id->size != e.committedLength) {
    note(format(kRecoveryCutFormat, path.c_str(), ull(e.committedLength)));
  }
  note(format(kRecoveryRenamedFormat, path.c_str(), target.c_str()));
  return true;
}

// The file at path is the one the journal names (not a newer one that took
// its name).
bool sameAsRecorded(const std::string& path, const platform::FileIdentity& recorded) {
  const std::optional<platform::FileIdentity> id = platform::fileIdentity(path);
  return id && *id == recorded;
}

bool applyInboundPacket(const InboundPacketEntry& e) {
  if (!sameAsRecorded(e.path, e.identity)) return true;
  const std::optional<std::string> found = platform::findExisting(e.path);
  const std::string path = found ? *found : e.path;
  errno = 0;
  if (!platform::removeFile(path)) {
    // A tossed packet that cannot be deleted is made read-only, which every
    // toss skips: it is never tossed again, and the sysop deletes it.
    const int removeError = errno;
    if (removeError == ENOENT) return true;
    if (platform::setReadOnly(path, true)) {
      noteLeft(path,
               format(kLeftReadOnlyFormat, std::strerror(removeError != 0 ? removeError : EIO)));
      return true;
    }
    errno = removeError;
    return noteFailed(path);
  }
  if (!platform::syncDirectory(platform::directoryOf(path))) return noteFailed(path);
  note(format(kRecoveryDeletedFormat, path.c_str()));
  return true;
}

bool applyTemporaryMessage(const TemporaryMessageEntry& e) {
  if (!sameAsRecorded(e.path, e.identity)) return true;
  const std::optional<std::string> found = platform::findExisting(e.path);
  const std::string path = found ? *found : e.path;
  const std::string dir(platform::directoryOf(path));
  uint32_t number = highestMessageNumber(dir, "*.MSG");
  errno = 0;
  for (int attempt = 0; attempt < kFinalNameTries; ++attempt) {
    number += attempt < 10 ? 1 : 10;
    const std::string target = storedMessagePath(dir, number);
    if (platform::renameFileNoReplace(path, target)) {
      if (!platform::syncDirectory(dir)) return noteFailed(path);
      note(format(kRecoveryRenamedFormat, path.c_str(), target.c_str()));
      return true;
    }
    if (errno != EEXIST) break;
  }
  return noteFailed(path);
}

// A new version of a file that the run wrote aside and a commit covered:
// it replaces its target, unless it is gone (the run installed it) or
// another file has taken its name since.
bool applyInstallFile(const InstallFileEntry& e) {
  if (!sameAsRecorded(e.path, e.identity)) return true;
  errno = 0;
  if (!platform::renameFile(e.path, e.target) ||
      !platform::syncDirectory(platform::directoryOf(e.target))) {
    return noteFailed(e.path);
  }
  note(format(kRecoveryRenamedFormat, e.path.c_str(), e.target.c_str()));
  return true;
}

// Removes the ".FMG" twins the way the merge itself does: MSGHDR.FMG
// first (without it nothing is merged again), then MSGINFO.FMG, then the
// rest.
bool removeTwins(const std::string& dir) {
  bool ok = true;
  const auto remove = [&](const std::string& path) {
    errno = 0;
    if (!platform::removeFile(path)) {
      ok = noteFailed(path);
      return;
    }
    note(format(kRecoveryDeletedFormat, path.c_str()));
  };
  for (const char* name : {"MSGHDR.FMG", "MSGINFO.FMG"}) {
    if (std::optional<std::string> found = platform::findExisting(dir + name)) remove(*found);
  }
  for (const platform::DirEntry& entry : platform::findFiles(dir, "MSG*.FMG")) {
    if (entry.regular) remove(dir + entry.name);
  }
  if (!platform::syncDirectory(dir)) ok = noteFailed(dir);
  return ok;
}

bool applyHudsonMerge(HudsonState& hudson, const HudsonMergeEntry& e) {
  const std::string dir(platform::directoryOf(e.realFiles.headerPath));
  if (!e.done) {
    // The real files may hold part of the merge: back to where it began.
    // The ".FMG" twins stay, and the prologue's merge does it again.
    bool changed = false;
    const bool ok = restoreHudsonFiles(hudson, e.realFiles, e.ids, &changed);
    if (ok && changed) note(kRecoveryMergeUndoneText);
    return ok;
  }
  // The merge is complete; only the twins must go, or they would be
  // merged a second time. MSGHDR.FMG of a later run is left alone.
  const std::optional<std::string> twins = platform::findExisting(dir + "MSGHDR.FMG");
  if (twins && (!e.hasTwins || !sameAsRecorded(*twins, e.twinsIdentity))) {
    noteLeft(*twins, kLeftNewTwinsText);
    return true;
  }
  return removeTwins(dir);
}

bool applyEntry(const JournalEntry& entry, const RecoveryScope& scope, const RecoveryBases& bases) {
  switch (withinScope(entry, scope)) {
    case ScopeCheck::Apply:
      break;
    case ScopeCheck::SetAside:
      return true;  // logged; no failed step
    case ScopeCheck::Fail:
      return false;
  }
  return std::visit(
      [&bases](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, CutBackEntry>) return applyCutBack(e);
        if constexpr (std::is_same_v<T, RestoreBlockEntry>) return applyRestoreBlock(e);
        if constexpr (std::is_same_v<T, ReplaceFileEntry>) return applyReplaceFile(e);
        if constexpr (std::is_same_v<T, JamBaseEntry>) return applyJamBase(bases.jam, e);
        if constexpr (std::is_same_v<T, HudsonBaseEntry>) {
          bool changed = false;
          return restoreHudsonFiles(bases.hudson, e.state, e.ids, &changed);
        }
        if constexpr (std::is_same_v<T, OutboundPacketEntry>) return applyOutboundPacket(e);
        if constexpr (std::is_same_v<T, InboundPacketEntry>) return applyInboundPacket(e);
        if constexpr (std::is_same_v<T, TemporaryMessageEntry>) return applyTemporaryMessage(e);
        if constexpr (std::is_same_v<T, HudsonMergeEntry>) return applyHudsonMerge(bases.hudson, e);
        if constexpr (std::is_same_v<T, ChangeBlockEntry>) return applyChangeBlock(e);
        if constexpr (std::is_same_v<T, InstallFileEntry>) return applyInstallFile(e);
      },
      entry);
}

// Temporary files of journal writes that never became the journal.
void removeStaleTemporaries(const std::string& dir) {
  const std::string pattern = std::string(".") + kJournalFileName + ".*";
  for (const platform::DirEntry& entry : platform::findFiles(dir, pattern)) {
    if (entry.regular) (void)platform::removeFile(dir + entry.name);
  }
}

}  // namespace

bool applyJournal(const Journal& journal, const RecoveryScope& scope, const RecoveryBases& bases) {
  std::vector<const JournalEntry*> order;
  for (const JournalEntry& entry : journal.entries) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [](const JournalEntry* a, const JournalEntry* b) {
    return entryKind(*a) < entryKind(*b);
  });
  bool ok = true;
  for (const JournalEntry* entry : order) {
    if (!applyEntry(*entry, scope, bases)) ok = false;
  }
  return ok;
}

RecoveryOutcome recoverJournal(std::string_view systemDir, const RecoveryBases& bases) {
  const std::string dir(systemDir);
  removeStaleTemporaries(dir);
  const std::string path = platform::pathForCreate(dir + kJournalFileName);
  const JournalFile read = readJournal(path);
  switch (read.result) {
    case JournalRead::Missing:
      return RecoveryOutcome::NoJournal;
    case JournalRead::Unreadable:
      note(format(kJournalUnreadableFormat, path.c_str(), read.error.text().c_str()));
      return RecoveryOutcome::Incomplete;
    case JournalRead::Damaged: {
      const std::string aside = dir + kDamagedJournalFileName;
      errno = 0;
      if (!platform::renameFile(path, aside) || !platform::syncDirectory(dir)) {
        (void)noteFailed(path);
        return RecoveryOutcome::Incomplete;
      }
      note(format(kJournalDamagedFormat, path.c_str(), read.error.text().c_str(),
                  kDamagedJournalFileName));
      return RecoveryOutcome::SetAside;
    }
    case JournalRead::Valid:
      break;
  }
  if (!applyJournal(read.journal, recoveryScope(dir), bases)) return RecoveryOutcome::Incomplete;
  errno = 0;
  if (!platform::removeFile(path) || !platform::syncDirectory(dir)) {
    (void)noteFailed(path);
    return RecoveryOutcome::Incomplete;
  }
  note(kRecoveryDoneText);
  return RecoveryOutcome::Recovered;
}

void recoverFromJournal(const RecoveryBases& bases) {
  if (recoverJournal(run().systemDir, bases) == RecoveryOutcome::Incomplete) {
    logWriteAndEnd(format(kRecoveryIncompleteFormat, kJournalFileName), kLogAlways, kExitFatal);
  }
  // The start-up left the temporary files alone while the journal was
  // there (it may name versions written aside under such names).
  SettleReport report;
  removeLeftTemporaries(run().systemDir, report);
  for (const std::string& line : report.done) logWrite(line, kLogAlways);
  for (const std::string& line : report.failed) logWrite(line, kLogAlways);
}

}  // namespace norva
