/*
 * Keeps the recovery journal at path_ in step with the run's work, one entry per kind and absolute
 * path. Enlist calls add a state to committed_ and write it at once, as an addendum when possible.
 * Set calls stage replacements or drops in pending_, and cover calls gather work (inbound packet
 * deletions, block changes, file installs, temporary messages) in covered_. commit() syncs the
 * dirty and pending files, folds pending_ into committed_, writes the journal whole with covered_,
 * and keeps covered_ as finishing_ until the next commit. end() syncs and removes the journal, and
 * JournalMergeRecorder adds and clears the entry of a Hudson merge through recordMerge and
 * clearMerge.
 */
#include "mailproc/journal/durable_commit.h"

#include <cerrno>
#include <optional>
#include <type_traits>

#include "msgbase/jam_format.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {
namespace {

// The files whose data an entry declares committed.
void filesOf(const JournalEntry& entry, std::vector<std::string>& out) {
  // The list feeds syncDirty: a JAM base names its three files, a Hudson base its five, and
  // cut-back, block and outbound-packet entries their one path.
  std::visit(
      [&out](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, JamBaseEntry>) {
          for (std::string_view ext :
               {kJamHeaderExtension, kJamTextExtension, kJamIndexExtension}) {
            out.push_back(e.basePath + std::string(ext));
          }
        } else if constexpr (std::is_same_v<T, HudsonBaseEntry>) {
          for (const std::string* p : {&e.state.headerPath, &e.state.textPath, &e.state.indexPath,
                                       &e.state.receiverPath, &e.state.infoPath}) {
            out.push_back(*p);
          }
        } else if constexpr (std::is_same_v<T, CutBackEntry> ||
                             std::is_same_v<T, RestoreBlockEntry> ||
                             std::is_same_v<T, OutboundPacketEntry>) {
          out.push_back(e.path);
        }
        // A whole file lives in the journal itself; covered work and merges
        // name files that are not written.
      },
      entry);
}

// "<digits>.FMG": the names of temporary stored messages (the Hudson
// base's "MSG*.FMG" twins are not messages).
bool isTemporaryMessageName(std::string_view name) {
  // For "00012.FMG" five digits are followed by exactly four characters, ".FMG" in any case, so it
  // matches. "MSGHDR.FMG" has no leading digit and "12.FMGX" is one character too long.
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits == 0 || name.size() != digits + 4) return false;
  const std::string_view ext = name.substr(digits);
  return ext[0] == '.' && (ext[1] == 'F' || ext[1] == 'f') && (ext[2] == 'M' || ext[2] == 'm') &&
         (ext[3] == 'G' || ext[3] == 'g');
}

bool hasParentComponent(std::string_view path) {
  // Splits on '/'; the bound start <= size also checks the last component. "a/../b" gives true,
  // "a/..b" gives false.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Paths as the journal keeps them: absolute and without ".." (through the
// real directory), so that a recovery started from another directory finds
// the same files; it refuses relative paths and paths with "..".
std::string absolute(std::string_view path) {
  if (path.empty()) return std::string();
  std::string result = platform::absolutePath(path);
  // Only a path with ".." is resolved further: its directory is made canonical and the base name
  // appended. When the directory cannot be resolved, the path keeps its "..".
  if (!hasParentComponent(result)) return result;
  std::optional<std::string> dir = platform::canonicalPath(platform::directoryOf(result));
  if (!dir) return result;
  if (dir->back() != '/') *dir += '/';
  return *dir + std::string(platform::baseNameOf(result));
}

void makeAbsolute(HudsonCommitState& s) {
  for (std::string* p : {&s.headerPath, &s.textPath, &s.indexPath, &s.receiverPath, &s.infoPath}) {
    *p = absolute(*p);
  }
}

void makeAbsolute(JournalEntry& entry) {
  std::visit(
      [](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, JamBaseEntry>) {
          e.basePath = absolute(e.basePath);
        } else if constexpr (std::is_same_v<T, HudsonBaseEntry>) {
          makeAbsolute(e.state);
        } else if constexpr (std::is_same_v<T, HudsonMergeEntry>) {
          makeAbsolute(e.realFiles);
        } else {
          // Every kind not named above has a path member, which is made absolute.
          e.path = absolute(e.path);
        }
      },
      entry);
}

// Only the header, text, index and receiver files get an id; the info file gets none.
HudsonFileIds hudsonIds(const HudsonCommitState& s) {
  return {journalFileId(s.headerPath), journalFileId(s.textPath), journalFileId(s.indexPath),
          journalFileId(s.receiverPath)};
}

// Ids are taken from basePath as given, before setPending or enlistAll make it absolute, in the
// order header, text, index.
JamBaseEntry jamEntry(std::string_view basePath, const JamCommittedState& state, uint32_t stamp) {
  JamBaseEntry e{std::string(basePath), state, stamp, {}};
  const std::string_view extensions[] = {kJamHeaderExtension, kJamTextExtension,
                                         kJamIndexExtension};
  for (size_t i = 0; i < e.ids.size(); ++i) {
    e.ids[i] = journalFileId(e.basePath + std::string(extensions[i]));
  }
  return e;
}

// False when the file cannot be opened or its sync fails.
bool syncFile(const std::string& path) {
  platform::File file = platform::File::open(path, platform::OpenMode{});
  return file.isOpen() && file.sync();
}

}  // namespace

DurableCommit::DurableCommit(std::string path) : path_(std::move(path)) {}

// One entry per kind and file: a later state for the same key replaces the earlier one.
DurableCommit::Key DurableCommit::keyOf(const JournalEntry& entry) {
  return {entryKind(entry), entryPath(entry)};
}

void DurableCommit::setPending(JournalEntry entry) {
  // The path is made absolute first, so two spellings of one file share a key; an earlier staged
  // state or drop for that key is replaced.
  makeAbsolute(entry);
  Key key = keyOf(entry);
  pending_[std::move(key)] = std::move(entry);
}

bool DurableCommit::enlist(JournalEntry entry) {
  std::vector<JournalEntry> entries;
  entries.push_back(std::move(entry));
  return enlistAll(std::move(entries));
}

bool DurableCommit::enlistAll(std::vector<JournalEntry> entries) {
  std::vector<JournalEntry> fresh;
  std::set<Key> seen;
  for (JournalEntry& entry : entries) {
    makeAbsolute(entry);
    Key key = keyOf(entry);
    // An entry whose key is already committed is passed over, and the committed state stays. Of
    // duplicates within one call, the first is kept.
    if (committed_.contains(key) || !seen.insert(key).second) continue;
    fresh.push_back(std::move(entry));
  }
  if (fresh.empty()) return true;
  // An addendum costs one write and one sync however long the journal is.
  // After one that failed (a reader leaves out what reached the disk of it)
  // the journal is written whole, now and before the next addendum.
  bool appended = false;
  // An addendum needs a journal already on disk and a last write that succeeded; appendable_
  // records whether this one did.
  if (onDisk_ && appendable_) {
    appended = appendJournalAddendum(path_, sequence_, fresh);
    appendable_ = appended;
  }
  std::vector<Key> added;
  for (JournalEntry& entry : fresh) {
    Key key = keyOf(entry);
    added.push_back(key);
    committed_.emplace(std::move(key), std::move(entry));
  }
  // Without an addendum the journal is written whole, fresh entries included. If that also fails,
  // they are taken out of committed_ again, and appendable_ stays false so the next enlist writes
  // whole as well.
  if (appended || write(finishing_)) return true;
  for (const Key& key : added) committed_.erase(key);
  return false;
}

bool DurableCommit::enlistJamBases(
    std::span<const std::pair<std::string, JamCommittedState>> bases) {
  std::vector<JournalEntry> entries;
  entries.reserve(bases.size());
  // All bases go into one addendum or one whole write, each stamped with jamStamp_.
  for (const auto& [path, state] : bases) entries.emplace_back(jamEntry(path, state, jamStamp_));
  return enlistAll(std::move(entries));
}

bool DurableCommit::enlistJamBase(std::string_view basePath, const JamCommittedState& now) {
  return enlist(jamEntry(basePath, now, jamStamp_));
}

bool DurableCommit::enlistHudsonBase(const HudsonCommitState& now) {
  return enlist(HudsonBaseEntry{now, hudsonIds(now)});
}

bool DurableCommit::enlistFile(std::string_view path, uint64_t length) {
  return enlist(CutBackEntry{std::string(path), length, journalFileId(path)});
}

bool DurableCommit::enlistOutboundPacket(std::string_view path) {
  return enlist(OutboundPacketEntry{std::string(path), 0, false, journalFileId(path)});
}

bool DurableCommit::enlistWholeFile(std::string_view path, std::span<const uint8_t> bytes) {
  return enlist(ReplaceFileEntry{std::string(path), {bytes.begin(), bytes.end()}});
}

void DurableCommit::setJamBase(std::string_view basePath, const JamCommittedState& state) {
  // The files' ids as they were enlisted: a base that the run writes keeps
  // its files (reading them again for thousands of bases at every commit
  // would cost a stat each).
  const auto enlisted = committed_.find(Key{JournalEntryKind::JamBase, absolute(basePath)});
  // The key uses absolute(basePath) to match the keys that setPending and enlistAll build.
  if (enlisted != committed_.end()) {
    // A copy: the committed entry stays as it is until commit() folds the pending one in.
    JamBaseEntry entry = std::get<JamBaseEntry>(enlisted->second);
    entry.state = state;
    entry.stamp = jamStamp_;
    setPending(std::move(entry));
    return;
  }
  setPending(jamEntry(basePath, state, jamStamp_));
}

void DurableCommit::setHudsonBase(const HudsonCommitState& state) {
  setPending(HudsonBaseEntry{state, hudsonIds(state)});
}

void DurableCommit::setOutboundPacket(std::string_view path, uint64_t committedLength,
                                      bool terminated) {
  setPending(
      OutboundPacketEntry{std::string(path), committedLength, terminated, journalFileId(path)});
}

void DurableCommit::dropOutboundPacket(std::string_view path) {
  // A null pending state makes commit() erase the committed entry for this packet.
  pending_[{JournalEntryKind::OutboundPacket, absolute(path)}] = std::nullopt;
}

void DurableCommit::setOutboundPackets(std::span<const PacketCommitState> packets) {
  std::set<std::string> listed;
  for (const PacketCommitState& packet : packets) {
    setOutboundPacket(packet.path, packet.committedLength, packet.terminated);
    listed.insert(absolute(packet.path));
  }
  // Example: committed_ holds packets A and B and the call lists only A. A gets a new pending
  // state, and B is staged for removal.
  const auto dropUnlisted = [&](const Key& key) {
    if (key.first == JournalEntryKind::OutboundPacket && !listed.contains(key.second)) {
      pending_[key] = std::nullopt;
    }
  };
  for (const auto& [key, entry] : committed_) dropUnlisted(key);
  std::vector<Key> pendingKeys;
  // Keys are collected first, so pending_ is walked from a fixed list while dropUnlisted writes
  // into it.
  for (const auto& [key, entry] : pending_) pendingKeys.push_back(key);
  for (const Key& key : pendingKeys) dropUnlisted(key);
}

void DurableCommit::setFileLength(std::string_view path, uint64_t length) {
  setPending(CutBackEntry{std::string(path), length, journalFileId(path)});
}

void DurableCommit::setBlock(std::string_view path, uint64_t offset,
                             std::span<const uint8_t> bytes) {
  setPending(RestoreBlockEntry{std::string(path), offset, {bytes.begin(), bytes.end()}});
}

void DurableCommit::setWholeFile(std::string_view path, std::span<const uint8_t> bytes) {
  setPending(ReplaceFileEntry{std::string(path), {bytes.begin(), bytes.end()}});
}

// These files are synced by the next commit() or end().
void DurableCommit::markDirty(std::string_view path) { dirty_.emplace(path); }

void DurableCommit::coverInboundPacket(std::string_view path) {
  // A packet that cannot be found or identified is not covered, and nothing reports it.
  const std::optional<std::string> found = platform::findExisting(path);
  if (!found) return;
  const std::optional<platform::FileIdentity> id = platform::fileIdentity(*found);
  if (!id) return;
  covered_.push_back(InboundPacketEntry{absolute(*found), *id});
}

void DurableCommit::coverBlockChange(std::string_view path, uint64_t offset,
                                     std::span<const uint8_t> expected,
                                     std::span<const uint8_t> replacement) {
  // A commit that covers many changes of one file (a scan's batch of marks)
  // looks its name and identity up once.
  auto file = coveredFiles_.find(path);
  // Cached per path as given until commit() clears the cache.
  if (file == coveredFiles_.end()) {
    file = coveredFiles_
               .emplace(std::string(path),
                        CoveredFile{absolute(std::string(path)), journalFileId(path)})
               .first;
  }
  covered_.push_back(ChangeBlockEntry{file->second.absolutePath,
                                      offset,
                                      {expected.begin(), expected.end()},
                                      {replacement.begin(), replacement.end()},
                                      file->second.id});
}

void DurableCommit::coverFileInstall(std::string_view path, std::string_view target) {
  const std::optional<platform::FileIdentity> id = platform::fileIdentity(path);
  // A source without an identity is not covered.
  if (!id) return;
  covered_.push_back(
      InstallFileEntry{absolute(std::string(path)), *id, absolute(std::string(target))});
  // The source is marked dirty so its data is synced before a journal covering the install is
  // written.
  dirty_.emplace(path);
}

void DurableCommit::coverTemporaryMessages(std::string_view dir) {
  std::string base(dir);
  if (!base.empty() && base.back() != '/') base += '/';
  for (const platform::DirEntry& entry : platform::findFiles(base, "*.FMG")) {
    // Only regular files named digits plus ".FMG" are taken; other names matching the pattern are
    // left out.
    if (!entry.regular || !isTemporaryMessageName(entry.name)) continue;
    const std::string path = base + entry.name;
    const std::optional<platform::FileIdentity> id = platform::fileIdentity(path);
    if (!id) continue;
    covered_.push_back(TemporaryMessageEntry{absolute(path), *id});
    dirty_.insert(path);  // its data must be durable before it may become final
  }
}

bool DurableCommit::syncDirty() {
  // Counts start over, so lastSync_ reports this call only, and only partly after a failure.
  lastSync_ = SyncCounts{};
  std::vector<std::string> named(dirty_.begin(), dirty_.end());
  // Staged drops name no file.
  for (const auto& [key, entry] : pending_) {
    if (entry) filesOf(*entry, named);
  }
  std::set<std::string> directories;
  // The count includes duplicates, since dirty_ and the pending entries may name the same file.
  if (named.size() >= kSyncFileSystemFrom) {
    // Many files: each file system they are on is synced once. Their
    // directories tell which those are.
    std::set<std::string> dirs;
    for (const std::string& path : named) dirs.emplace(platform::directoryOf(path));
    std::map<uint64_t, std::string> systems;
    for (const std::string& dir : dirs) {
      const std::string path = dir.empty() ? std::string(".") : dir;
      // An empty directory stands for the current one; a directory whose device cannot be read is
      // not synced.
      if (std::optional<uint64_t> device = platform::deviceOf(path)) systems.emplace(*device, path);
    }
    for (const auto& [device, path] : systems) {
      if (!platform::syncFileSystem(path)) return false;
      ++lastSync_.fileSystems;
    }
  } else {
    std::set<std::string> files;
    for (const std::string& path : named) {
      // Files that do not exist are skipped; the directory of each synced file is synced below.
      if (std::optional<std::string> found = platform::findExisting(path)) {
        if (platform::fileExists(*found)) files.insert(*found);
      }
    }
    for (const std::string& file : files) {
      if (!syncFile(file)) return false;
      ++lastSync_.files;
      directories.emplace(platform::directoryOf(file));
    }
  }
  // The deletions and renames of the work the last commit covered.
  for (const JournalEntry& entry : finishing_) {
    directories.emplace(platform::directoryOf(entryPath(entry)));
  }
  // This runs in both branches. The first sync that fails ends the call with false.
  for (const std::string& dir : directories) {
    if (!platform::syncDirectory(dir)) return false;
    ++lastSync_.directories;
  }
  return true;
}

bool DurableCommit::write(const std::vector<JournalEntry>& finishing) {
  // Encoded from where the entries are: a toss of thousands of bases keeps
  // no second copy of them.
  std::vector<const JournalEntry*> entries;
  // Journal order: committed states, then the finishing entries, then the merge entry if there is
  // one.
  entries.reserve(committed_.size() + finishing.size() + 1);
  for (const auto& [key, entry] : committed_) entries.push_back(&entry);
  for (const JournalEntry& entry : finishing) entries.push_back(&entry);
  std::optional<JournalEntry> merge;
  // merge_ is a HudsonMergeEntry; it is wrapped in a JournalEntry so it can be pointed to like the
  // others.
  if (merge_) merge.emplace(*merge_);
  if (merge) entries.push_back(&*merge);
  // Written under the next sequence number. Only a successful write advances sequence_ and makes
  // the journal count as on disk and appendable.
  if (!writeJournalEntries(path_, sequence_ + 1, entries)) return false;
  ++sequence_;
  onDisk_ = true;
  appendable_ = true;
  return true;
}

bool DurableCommit::commit() {
  // The journal is written only after the data it declares committed is on disk; a failed sync
  // changes nothing.
  if (!syncDirty()) return false;
  // The pending states go into committed_ in place; what they replaced is
  // kept aside until the journal is written, and put back if it is not.
  std::vector<std::pair<Key, std::optional<JournalEntry>>> replaced;
  replaced.reserve(pending_.size());
  for (auto& [key, entry] : pending_) {
    const auto at = committed_.find(key);
    replaced.emplace_back(key, at != committed_.end()
                                   ? std::optional<JournalEntry>(std::move(at->second))
                                   : std::nullopt);
    // A staged drop erases the committed entry if there is one.
    if (entry) {
      committed_.insert_or_assign(key, std::move(*entry));
    } else if (at != committed_.end()) {
      committed_.erase(at);
    }
  }
  // covered_ goes in as the finishing entries, so this one journal both declares the new states
  // and covers the work.
  if (!write(covered_)) {
    for (auto& [key, old] : replaced) {
      const auto at = committed_.find(key);
      auto pending = pending_.find(key);
      // Only a key whose pending state was an entry can be in committed_ now. That entry moves
      // back to pending_ and the old state, if any, is restored. This leaves both maps and
      // covered_ as they were, so commit() can be called again.
      if (at != committed_.end()) {
        if (pending->second) pending->second = std::move(at->second);
        committed_.erase(at);
      }
      if (old) committed_.emplace(key, std::move(*old));
    }
    return false;
  }
  pending_.clear();
  // The covered work stays in every journal written until the next commit, whose syncDirty syncs
  // its directories.
  finishing_ = std::move(covered_);
  covered_.clear();
  coveredFiles_.clear();
  dirty_.clear();
  return true;
}

bool DurableCommit::end() {
  // The covered work must be durable before the journal that finishes it
  // goes: a deleted inbound packet that came back would be tossed twice, a
  // mark that did not reach the disk would export a message twice.
  if (!syncDirty()) return false;
  // All in-memory state is cleared even when removing the journal fails below.
  committed_.clear();
  pending_.clear();
  covered_.clear();
  coveredFiles_.clear();
  finishing_.clear();
  dirty_.clear();
  merge_.reset();
  onDisk_ = false;
  // A missing journal counts as removed only with ENOENT; any other failure to find it returns
  // false.
  if (!platform::findExisting(path_)) return errno == ENOENT;
  // The directory is synced so that the removal itself is durable.
  return platform::removeFile(path_) && platform::syncDirectory(platform::directoryOf(path_));
}

bool DurableCommit::recordMerge(const HudsonMergeEntry& entry) {
  merge_ = entry;
  // Ids are taken from the paths as given, before they are made absolute.
  merge_->ids = hudsonIds(entry.realFiles);
  makeAbsolute(merge_->realFiles);
  // Written whole, together with the current finishing entries.
  return write(finishing_);
}

bool DurableCommit::clearMerge() {
  merge_.reset();
  // While other entries remain, the journal is rewritten without the merge. Otherwise the file is
  // removed, and nothing is done if none was written.
  if (!committed_.empty() || !finishing_.empty()) return write(finishing_);
  if (!onDisk_) return true;
  // A failed removal leaves onDisk_ true.
  if (platform::findExisting(path_) && !platform::removeFile(path_)) return false;
  onDisk_ = false;
  return platform::syncDirectory(platform::directoryOf(path_));
}

bool JournalMergeRecorder::mergeStarting(const HudsonCommitState& realFiles) {
  entry_ = HudsonMergeEntry{};
  entry_.realFiles = realFiles;
  const std::string twins = std::string(platform::directoryOf(realFiles.headerPath)) + "MSGHDR.FMG";
  // The identity of the twins file beside the header file is recorded only when the file exists
  // and can be identified; otherwise hasTwins stays false.
  if (std::optional<std::string> found = platform::findExisting(twins)) {
    if (std::optional<platform::FileIdentity> id = platform::fileIdentity(*found)) {
      entry_.hasTwins = true;
      entry_.twinsIdentity = *id;
    }
  }
  return commit_.recordMerge(entry_);
}

bool JournalMergeRecorder::mergeDone() {
  // The same entry, now marked done, replaces the earlier one in a whole write.
  entry_.done = true;
  return commit_.recordMerge(entry_);
}

void JournalMergeRecorder::mergeFinished() {
  // A failure leaves the "done" entry behind; its recovery removes only
  // twins with the identity recorded here, which are gone by now.
  (void)commit_.clearMerge();
}

int mergeHudsonUpdatesJournaled(HudsonState& hudson, DurableCommit& commit) {
  JournalMergeRecorder recorder(commit);
  const int result = mergeHudsonUpdates(hudson, &recorder);
  // A failed merge whose entry is still recorded has it cleared; that result is ignored, and the
  // merge's result is returned.
  if (result != 0 && commit.mergeRecorded()) (void)commit.clearMerge();
  return result;
}

}  // namespace norva
