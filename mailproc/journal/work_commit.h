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

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norva {

class DurableCommit;

// A group commit is made once this many input bytes were tossed since the
// last one; the environment variable NORVA_COMMIT_BYTES may set another
// amount (0: every packet is made durable on its own).
inline constexpr uint64_t kGroupCommitBytes = 16u << 20;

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

// Starts the journal of the run: NORVA.DUP (when loaded) and, with
// recordHudson, the Hudson base open for appending are recorded as they
// are now. false when the journal could not be written: nothing may be
// written then. The scan, which only marks Hudson messages in place, does
// not record the base. work names the command's mail in the log line of a
// commit that fails.
[[nodiscard]] bool beginWorkCommit(bool recordHudson = true, std::string_view work = "tossed");

// True while a toss journal exists (beginWorkCommit .. endWorkCommit).
bool workCommitActive();
// The toss journal's writer while it exists (the Hudson merge records
// itself in it), else nullptr.
DurableCommit* workDurableCommit();

// Before the run's first append to the JAM base at basePath: its state is
// recorded in the journal. false when that failed; the base must not be
// written then. No-op without a toss journal.
[[nodiscard]] bool beforeJamWrite(std::string_view basePath);
// After a successful append to the run's open JAM base.
void afterJamWrite(std::string_view basePath);

// The toss's appends are gathered in memory (JAM bases hold their lock
// from the first write of a packet to the group commit; the outbound
// packets gather their messages too): written now, the bases first used
// since the last flush recorded in the journal before (one addendum for
// all). Done when a packet is committed, when the
// buffers hold too much, and before anything reads the bases back. false
// when the journal or a base could not be written (logged where the
// journal failed).
[[nodiscard]] bool flushTossWrites();
// What the toss logs when a message cannot be written to its JAM base.
inline constexpr char kCantWriteJamText[] = "Can't write JAM message";
// Bytes gathered and not written yet.
size_t tossWritesBuffered();
// The gathered bytes above which the toss writes them before the packet
// ends: one limit for all buffers.
inline constexpr size_t kTossBufferLimit = size_t{3} << 20;

// A ".tmp" packet was just created: recorded so that a recovery deletes it.
// false when the journal could not be written.
[[nodiscard]] bool outboundPacketCreated(std::string_view path);

// The inbound packet at path is committed in memory (its outputs are part
// of the bases); it is deleted by the next group commit, which is made now
// when enough was tossed since the last one (or force). false when a group
// commit failed: the fatal error state is then set and nothing was
// deleted.
[[nodiscard]] bool packetCommitted(std::string_view path, uint64_t packetBytes, bool force);

// The packet in progress failed: the JAM bases it wrote are cut back to
// their state before it, and its temporary netmail files are deleted.
void packetRolledBack();

// Makes everything committed so far durable and final now. false when it
// failed (fatal error state set).
[[nodiscard]] bool groupCommit();

// Work on a source that the next group commit covers and that the caller
// does itself once groupCommit() returned true: a file to delete (found by
// its identity now), bytes to change in place (expected -> replacement).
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
// in target's directory: the next group commit covers it and then renames
// it over target, so that the file changes together with the rest of the
// work (the answers to an AreaMgr request, the packet that carried it) and
// never in part. The packet in progress is committed on its own when it
// ends. A second version for the same target replaces the first (which is
// deleted). Without a journal the file is installed at once. false when
// that failed.
[[nodiscard]] bool installOnCommit(std::string_view staged, std::string_view target);
// The version of target that the next commit installs; empty when none.
std::string pendingInstall(std::string_view target);
// The versions written aside for the next commit are deleted (the work
// that made them was taken back).
void dropPendingInstalls();

// The normal end of the toss (everything committed and final, NORVA.DUP
// saved): the journal is deleted. Without a normal end the journal stays
// for the recovery of the next run, and so it does while a tossed packet
// could not be deleted or a kept change is not made (workCommitActive()
// stays true then).
void endWorkCommit();

// The merge of the Hudson ".FMG" twins into the real files, made through a
// journal of its own, when no work journal is left; while one stays (a run
// that did not end cleanly) the merge waits: the next run's recovery cuts
// the twins back to the last durable commit and its prologue merges what
// is left. Returns the message-base-update-pending flag: the twins remain.
[[nodiscard]] bool mergeHudsonUpdatesUnlessJournaled();

}  // namespace norva
