// How a working command makes its work final through the recovery journal.
// The toss: each inbound packet is one unit of work; when it is done its
// outputs are committed in memory (outbound packets, Hudson base, duplicate
// signatures, the JAM bases' lengths); when it fails they are taken back,
// the JAM bases included. Several committed packets then become durable
// together (one group commit): only after that are they deleted, their
// netmail made final and their full outbound packets named ".qqq".
// Scan, Pack and Import: what they write (outbound packets, the Hudson
// base, NORVA.DUP) becomes durable by a group commit that also covers what
// they do to their sources afterwards (a message marked sent, a *.MSG
// deleted); a run that dies after the commit has that finished by the
// recovery, one that dies before has its output taken back, so that every
// message goes out exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace norva {

class DupeBase;
struct BundleTable;
struct HudsonState;
struct JamSession;
struct MailTables;
struct OutboundWriterState;
struct WorkCommitState;

// A group commit is made once this many input bytes were tossed since the
// last one; the environment variable NORVA_COMMIT_BYTES may set another
// amount (0: every packet is made durable on its own).
inline constexpr uint64_t kGroupCommitBytes = 16u << 20;
// kGroupCommitBytes, or what NORVA_COMMIT_BYTES sets. Import and Pack
// count the bytes of their files against it too.
uint64_t groupCommitBytes();

// An inbound packet whose work is durable but that cannot be deleted: it
// is made read-only, so that no toss takes it again, and left for the
// sysop; or, when that fails too, kept in the recovery journal, whose next
// commit or recovery deletes it.
inline constexpr char kTossedPacketSetAsideFormat[] =
    "Cannot delete tossed packet %s (%s): made read-only so that it is not tossed again; delete it";
inline constexpr char kTossedPacketKeptFormat[] =
    "Cannot delete tossed packet %s (%s): kept in the recovery journal until it is gone";

// What the log says when a group commit fails, with the command's own
// work ("tossed", "scanned").
inline constexpr char kCannotMakeDurableFormat[] = "Cannot make the %s mail durable";

// What the toss logs when a message cannot be written to its JAM base.
inline constexpr char kCantWriteJamText[] = "Can't write JAM message";
// The gathered bytes above which the toss writes them before the packet
// ends: one limit for all buffers.
inline constexpr size_t kTossBufferLimit = size_t{3} << 20;

// The unit of work of a command: one object per mail session, begun by
// the command and ended by it; everything the command writes, and what it
// then does to its sources, is enlisted here and made durable in one order.
//
// The order of a commit (commit(), also made by packetCommitted):
//  1. the gathered appends are written and the JAM bases' locks released;
//  2. the journal records the outputs as they are now: JAM lengths, the
//     Hudson base, the outbound packets' committed lengths, NORVA.DUP and
//     NORVA.DUX (the committed signatures), and covers the source work:
//     inbound packets to delete, temporary netmail to make final, files to
//     install, source changes (covered and kept ones);
//  3. the journal is synced: from here on the work is durable;
//  4. only then the source work is done: inbound packets deleted, netmail
//     made final, full outbound packets named ".qqq", files installed;
//     the caller then makes its own covered changes (a message marked
//     sent, a *.MSG deleted) and names the file with sourceWritten.
// A run that dies before 3 has its outputs cut back by the next run's
// recovery to the last durable commit; one that dies after 3 has the
// source work of 4 finished by it. The end of a command: the echomail
// packets are released only after the last commit (commitAndFinishPackets),
// NORVA.DUP is saved before the journal goes (saveDupesAndEnd), and the
// journal stays when the run stopped or left work undone.
class WorkCommit {
 public:
  WorkCommit(OutboundWriterState& outbound, MailTables& tables, BundleTable& bundles,
             DupeBase& dupes, JamSession& jam, HudsonState& hudson);
  ~WorkCommit();
  WorkCommit(const WorkCommit&) = delete;
  WorkCommit& operator=(const WorkCommit&) = delete;

  // Starts the journal of the run: NORVA.DUP (when loaded) and, with
  // recordHudson, the Hudson base open for appending are recorded as they
  // are now. false when the journal could not be written: nothing may be
  // written then. The scan, which only marks Hudson messages in place, does
  // not record the base. work names the command's mail in the log line of a
  // commit that fails.
  [[nodiscard]] bool begin(bool recordHudson = true, std::string_view work = "tossed");

  // True while a journal exists (begin .. end).
  bool active() const { return state_ != nullptr; }

  // Before the run's first append to the JAM base at basePath: its state is
  // recorded in the journal. false when that failed; the base must not be
  // written then. No-op without a journal.
  [[nodiscard]] bool beforeJamWrite(std::string_view basePath);
  // After a successful append to the run's open JAM base.
  void afterJamWrite(std::string_view basePath);

  // The toss's appends are gathered in memory (JAM bases hold their lock
  // from the first write of a packet to the group commit; the outbound
  // packets gather their messages too): written now, the bases first used
  // since the last flush recorded in the journal before (one addendum for
  // all). Done when a packet is committed, when the buffers hold too much,
  // and before anything reads the bases back. false when the journal or a
  // base could not be written (logged where the journal failed).
  [[nodiscard]] bool flushTossWrites();
  // Bytes gathered and not written yet.
  size_t tossWritesBuffered() const;

  // A ".tmp" packet was just created: recorded so that a recovery deletes
  // it. false when the journal could not be written.
  [[nodiscard]] bool outboundPacketCreated(std::string_view path);

  // The inbound packet at path is committed in memory (its outputs are part
  // of the bases, its signatures committed); it is deleted by the next
  // group commit, which is made now when enough was tossed since the last
  // one (or force). false when a group commit failed: the fatal error state
  // is then set and nothing was deleted.
  [[nodiscard]] bool packetCommitted(std::string_view path, uint64_t packetBytes, bool force);

  // The packet in progress failed: its signatures are taken back, the JAM
  // bases it wrote are cut back to their state before it, the versions it
  // wrote aside are deleted and its temporary netmail files too.
  void rollBackPacket();

  // Makes everything committed so far durable and final now. false when it
  // failed (fatal error state set).
  [[nodiscard]] bool commit();
  // commit(), and when that succeeded the echomail packets are finished and
  // handed to the bundler; when they cannot be, the fatal error state is
  // kFatalClosePacket. When the commit fails they stay as they are: the
  // recovery of the next run cuts them back to what the journal holds.
  void commitAndFinishPackets();

  // Work on a source that the next commit covers and that the caller does
  // itself once commit() returned true: a file to delete (found by its
  // identity now), bytes to change in place (expected -> replacement).
  // After the change the caller names the file with sourceWritten, so that
  // the following commit syncs it before the journal forgets the work. A
  // recovery finishes work the run did not do. No-op without a journal.
  void coverSourceDeletion(std::string_view path);
  void coverSourceChange(std::string_view path, uint64_t offset, std::span<const uint8_t> expected,
                         std::span<const uint8_t> replacement);
  void sourceWritten(std::string_view path);
  // A change covered by a commit that returned true could not be made
  // afterwards (a read-only file, a failed write): the output it belongs to
  // is final already. Every later commit of the run covers it again and the
  // journal is kept at the end of the run, so that the next run's recovery
  // makes it (or, when it cannot either, keeps the journal and stops before
  // its command): the message is never sent a second time.
  void keepSourceChange(std::string_view path, uint64_t offset, std::span<const uint8_t> expected,
                        std::span<const uint8_t> replacement);

  // A new version of target (NORVA.AR, NORVA.NOD) written aside at staged,
  // in target's directory: the next commit covers it and then renames it
  // over target, so that the file changes together with the rest of the
  // work (the answers to an AreaMgr request, the packet that carried it)
  // and never in part. The packet in progress is committed on its own when
  // it ends. A second version for the same target replaces the first
  // (which is deleted). Without a journal the file is installed at once.
  // false when that failed.
  [[nodiscard]] bool installOnCommit(std::string_view staged, std::string_view target);
  // The version of target that the next commit installs; empty when none.
  std::string pendingInstall(std::string_view target) const;
  // The versions written aside for the next commit are deleted (the work
  // that made them was taken back).
  void dropPendingInstalls();

  // The normal end of the work (everything committed and final, NORVA.DUP
  // saved): the journal is deleted. Without a normal end the journal stays
  // for the recovery of the next run, and so it does while a tossed packet
  // could not be deleted or a kept change is not made (active() stays true
  // then).
  void end();
  // end() unless the run stopped or the command left work undone (done
  // false): the journal then stays for the next run's recovery.
  void endUnlessStopped(bool done = true);
  // The end of a command that loaded the duplicate table: NORVA.DUP and
  // NORVA.DUX are saved (saveDupeBase), then endUnlessStopped. A table
  // that cannot be written keeps the journal, which holds its committed
  // image: the next run's recovery writes it. false when the save failed
  // (a failure of the work: noted).
  bool saveDupesAndEnd();

  // The merge of the Hudson ".FMG" twins into the real files, made through
  // a journal of its own, when no work journal is left; while one stays (a
  // run that did not end cleanly) the merge waits: the next run's recovery
  // cuts the twins back to the last durable commit and its prologue merges
  // what is left. Returns the message-base-update-pending flag: the twins
  // remain.
  [[nodiscard]] bool mergeHudsonUpdatesUnlessJournaled();

  // A failure the work went on after, logged where it happened (a source
  // that could not be deleted, a bundle that could not be unpacked,
  // NORVA.DUP not saved): the run ends with errorlevel 1. The command notes
  // the failures that its steps return; the unit of work notes its own.
  void noteFailure() { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  bool settleBackgroundCommit();
  bool removeTossedPacket(const std::string& path);
  bool commitGroup(bool ahead);

  OutboundWriterState& outbound_;
  MailTables& tables_;
  BundleTable& bundles_;
  DupeBase& dupes_;
  JamSession& jam_;
  HudsonState& hudson_;
  std::unique_ptr<WorkCommitState> state_;
  bool failed_ = false;
};

}  // namespace norva
