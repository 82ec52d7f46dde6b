// Group commit of a run that writes the bases: the files written since the
// last durable commit are synced, then the recovery journal is rewritten
// with the new committed state; only then may the work that the commit
// covers become final (inbound packets deleted, ".FMG" netmail made ".MSG").
// A base is enlisted in the journal before the run first writes to it, so
// that a crash at any instant finds its state before the write recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mailproc/journal/journal_file.h"
#include "mailproc/outbound/outbound_packets.h"
#include "msgbase/hudson_merge.h"

namespace norva {

class DurableCommit {
 public:
  // From this many dirty files on, a commit syncs each file system once
  // (syncfs) instead of each file.
  static constexpr size_t kSyncFileSystemFrom = 16;

  // The journal at path (normally journalPath()); nothing is written yet.
  explicit DurableCommit(std::string path);
  DurableCommit(const DurableCommit&) = delete;
  DurableCommit& operator=(const DurableCommit&) = delete;

  // The "date processed" that the run stamps on the JAM messages it
  // appends; recorded with every JAM base (see JamBaseEntry::stamp).
  void setJamStamp(uint32_t stamp) { jamStamp_ = stamp; }

  // Before the run's first write to a base or file: its state as it is now
  // is recorded and the journal written at once, unless it is enlisted
  // already. Every file is recorded with its device and inode as they are
  // at the call, so that a recovery never touches a file that has taken
  // the name since. false when the journal could not be written; the caller must
  // then not write to it.
  [[nodiscard]] bool enlistJamBase(std::string_view basePath, const JamCommittedState& now);
  // Several bases at once (path, state before the first write): one
  // addendum to the journal, one sync.
  [[nodiscard]] bool enlistJamBases(
      std::span<const std::pair<std::string, JamCommittedState>> bases);
  [[nodiscard]] bool enlistHudsonBase(const HudsonCommitState& now);
  [[nodiscard]] bool enlistFile(std::string_view path, uint64_t length);
  // A ".tmp" packet the run has just created: nothing in it is committed,
  // so a recovery deletes it.
  [[nodiscard]] bool enlistOutboundPacket(std::string_view path);
  // A file that is rewritten whole (NORVA.DUP), with its bytes now.
  [[nodiscard]] bool enlistWholeFile(std::string_view path, std::span<const uint8_t> bytes);

  // The committed state that the next commit records; the files named are
  // synced by it. A later call for the same base or file replaces an
  // earlier one.
  void setJamBase(std::string_view basePath, const JamCommittedState& state);
  void setHudsonBase(const HudsonCommitState& state);
  // A ".tmp" packet and its committed length (terminated: the length
  // includes the closing zero bytes). Recovery cuts it back, closes it and
  // renames it ".qqq".
  void setOutboundPacket(std::string_view path, uint64_t committedLength, bool terminated);
  // The packet was handed to the bundler or deleted: no longer recorded.
  void dropOutboundPacket(std::string_view path);
  // All ".tmp" packets of the run as outboundCommitStates() lists them;
  // recorded packets that are not listed any more (renamed ".qqq",
  // bundled, deleted) are dropped.
  void setOutboundPackets(std::span<const PacketCommitState> packets);
  void setFileLength(std::string_view path, uint64_t length);
  void setBlock(std::string_view path, uint64_t offset, std::span<const uint8_t> bytes);
  // A file that is rewritten whole (NORVA.DUP): recovery writes these bytes.
  void setWholeFile(std::string_view path, std::span<const uint8_t> bytes);
  // Any other file written since the last commit (temporary netmail files).
  void markDirty(std::string_view path);

  // Work that the caller makes final once commit() returned true: an
  // inbound packet that it deletes, the "<n>.FMG" files of a netmail or
  // personal mail directory that it renames to ".MSG". When the run dies
  // in between, recovery finishes it; a file that another one has replaced
  // under the same name since is left alone.
  void coverInboundPacket(std::string_view path);
  void coverTemporaryMessages(std::string_view dir);
  // Any file the caller deletes once commit() returned true (a packed
  // netmail file, an imported one): as an inbound packet.
  void coverFileDeletion(std::string_view path) { coverInboundPacket(path); }
  // Bytes the caller changes once commit() returned true (the mark that a
  // message was sent): replacement goes at offset when expected is still
  // there. The caller names the file with markDirty after the change, so
  // that the next commit (or end) syncs it before the entry is dropped.
  void coverBlockChange(std::string_view path, uint64_t offset, std::span<const uint8_t> expected,
                        std::span<const uint8_t> replacement);

  // A new version of target written aside at path (same directory) that
  // the caller renames over target once commit() returned true; path is
  // synced by the commit.
  void coverFileInstall(std::string_view path, std::string_view target);

  // Syncs every file written since the last commit (and the directories
  // of the covered work made final since the last commit), then rewrites
  // the journal. false when a sync or the journal write failed: the journal
  // on disk still describes the previous commit, and nothing covered may
  // become final.
  [[nodiscard]] bool commit();

  // The normal end of the run, after its last commit, once its files are
  // final and the covered work is done: the directories of that work are
  // synced and the journal is deleted. false when either failed; the
  // journal is then kept.
  [[nodiscard]] bool end();

  // How the last commit synced: files one by one, or whole file systems.
  struct SyncCounts {
    size_t files = 0;
    size_t fileSystems = 0;
    size_t directories = 0;
  };
  SyncCounts lastSync() const { return lastSync_; }

  // The merge of the Hudson ".FMG" twins (JournalMergeRecorder): written at
  // once; clearMerge deletes the journal when nothing else is in it.
  [[nodiscard]] bool recordMerge(const HudsonMergeEntry& entry);
  [[nodiscard]] bool clearMerge();
  bool mergeRecorded() const { return merge_.has_value(); }

 private:
  using Key = std::pair<JournalEntryKind, std::string>;
  static Key keyOf(const JournalEntry& entry);
  void setPending(JournalEntry entry);
  [[nodiscard]] bool enlist(JournalEntry entry);
  // Entries not enlisted yet are added to the journal on disk: appended as
  // one addendum, or the journal written whole when there is none yet (or
  // an append failed).
  [[nodiscard]] bool enlistAll(std::vector<JournalEntry> entries);
  // Writes committed_, finishing and merge_.
  [[nodiscard]] bool write(const std::vector<JournalEntry>& finishing);
  [[nodiscard]] bool syncDirty();

  std::string path_;
  uint32_t jamStamp_ = 0;
  std::map<Key, JournalEntry> committed_;               // as of the last commit
  std::map<Key, std::optional<JournalEntry>> pending_;  // since then; nullopt drops
  std::vector<JournalEntry> covered_;                   // for the next commit
  // The files of the changes covered for the next commit, as the journal
  // names them (looked up at the first change of each).
  struct CoveredFile {
    std::string absolutePath;
    JournalFileId id;
  };
  std::map<std::string, CoveredFile, std::less<>> coveredFiles_;
  std::vector<JournalEntry> finishing_;                 // covered by the last commit
  std::optional<HudsonMergeEntry> merge_;
  std::set<std::string> dirty_;
  uint32_t sequence_ = 0;
  bool onDisk_ = false;  // a journal of this run exists
  // The journal on disk ends with a whole record, so an addendum may follow.
  bool appendable_ = false;
  SyncCounts lastSync_;
};

// The recovery journal's view of a Hudson merge: the real files' state
// before the first write, then "done" once they are complete.
class JournalMergeRecorder final : public HudsonMergeJournal {
 public:
  explicit JournalMergeRecorder(DurableCommit& commit) : commit_(commit) {}
  [[nodiscard]] bool mergeStarting(const HudsonCommitState& realFiles) override;
  [[nodiscard]] bool mergeDone() override;
  void mergeFinished() override;

 private:
  DurableCommit& commit_;
  HudsonMergeEntry entry_;
};

// mergeHudsonUpdates with its steps in the journal of commit. A merge that
// stops has put the real files back itself, so its entry is dropped.
[[nodiscard]] int mergeHudsonUpdatesJournaled(HudsonState& hudson, DurableCommit& commit);

}  // namespace norva
