#include "mailproc/journal/work_commit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal_states.h"
#include "common/log.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "mailproc/dupes/dupe_table.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/journal/durable_commit.h"
#include "mailproc/journal/journal_file.h"
#include "mailproc/outbound/outbound_packets.h"
#include "mailproc/outbound/outbound_state.h"
#include "mailproc/outbound/packet_writer.h"
#include "mailproc/tables/mail_tables.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_format.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {

// The outbound writer's view of the toss journal: each ".tmp" packet is
// recorded when it is created.
struct WorkOutboundJournal final : OutboundJournal {
  explicit WorkOutboundJournal(WorkCommit& commit) : commit(commit) {}
  bool packetCreated(std::string_view path) override { return commit.outboundPacketCreated(path); }
  WorkCommit& commit;
};

struct WorkCommitState {
  DurableCommit durable{journalPath()};
  WorkOutboundJournal outbound;
  // The JAM bases recorded in the journal before their first write.
  std::set<std::string, std::less<>> jamEnlisted;
  // Bases that gather appends and are not recorded yet, with their state
  // before the first write: recorded together before anything of theirs
  // is written.
  std::map<std::string, JamCommittedState, std::less<>> jamToEnlist;
  // Each base the packet in progress wrote: as it was before, and the
  // messages appended to it (a roll-back takes back exactly these).
  struct PacketJam {
    JamCommittedState before;
    std::vector<JamAppended> appended;
    bool inARow = true;  // no other writer between two of them
  };
  std::map<std::string, PacketJam, std::less<>> jamPacketStart;
  // The "date processed" stamped on every message the toss appends.
  uint32_t jamStamp = 0;
  // Each base written since the last group commit, as it is now.
  std::map<std::string, JamCommittedState, std::less<>> jamLatest;
  // Inbound packets committed in memory, deleted by the next group commit.
  std::vector<std::string> committedPackets;
  uint64_t bytesSinceCommit = 0;
  uint64_t commitBytes = kGroupCommitBytes;
  // The Hudson base is recorded (it is open for appending).
  bool hudsonRecorded = false;
  // New versions of files to install with the next commit: target -> staged.
  std::map<std::string, std::string, std::less<>> installs;
  // The packet in progress is committed when it ends (it changed a file
  // that the rest of the run reads back).
  bool commitAfterPacket = false;
  // A group commit running on its own thread while the toss goes on: it
  // syncs, writes the journal and then deletes its inbound packets. The
  // journal's writer belongs to it until it is joined.
  std::thread committing;
  bool committingOk = false;
  std::vector<std::string> committingPackets;
  std::vector<std::string> notRemoved;  // its deletions that failed
  // Gathered appends were lost to a failed write: what was committed in
  // memory since the last group commit is incomplete, so no commit may
  // follow. The journal stays as the last commit left it; the next run
  // cuts the bases back and tosses the packets again.
  bool writeFailed = false;
  // A group commit failed: what the run committed in memory since the last
  // durable commit (the packet whose commit failed is taken back only in
  // part: its outbound lengths, Hudson state and signatures stay
  // committed in memory, and it stays on the list of packets to delete)
  // must never become final. No commit may follow; the journal stays as
  // the last durable commit left it, and the next run's recovery cuts
  // everything back to it.
  bool commitFailed = false;
  // Changes to sources that could not be made after their commit: covered
  // again by every commit, and the journal stays at the end.
  struct KeptChange {
    std::string path;
    uint64_t offset = 0;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replacement;
  };
  std::vector<KeptChange> keptChanges;
  // The command's mail as the log names it when a commit fails.
  std::string work = "tossed";
  // NORVA.DUP and NORVA.DUX, recorded whole at every commit.
  std::string dupePath;
  std::string checkPath;

  explicit WorkCommitState(WorkCommit& commit) : outbound(commit) {}
  WorkCommitState(const WorkCommitState&) = delete;
  WorkCommitState& operator=(const WorkCommitState&) = delete;
  ~WorkCommitState() {
    if (committing.joinable()) committing.join();
  }
};

namespace {

// A whole file as it is now, for the journal: empty when it is missing or
// unreadable (recovery then writes it empty, which reads as it did).
std::vector<uint8_t> wholeFileNow(const std::string& path) {
  std::string text;
  if (!platform::readWholeFile(path, text)) text.clear();
  return std::vector<uint8_t>(text.begin(), text.end());
}

void logNotDurable(const WorkCommitState& s) {
  logWrite(format(kCannotMakeDurableFormat, s.work.c_str()), kLogAlways);
}

// Renames staged over target and syncs the directory.
bool installFile(const std::string& staged, const std::string& target) {
  errno = 0;
  if (platform::renameFile(staged, target) &&
      platform::syncDirectory(platform::directoryOf(target))) {
    return true;
  }
  logWrite(format("Cannot install %s as %s: %s", staged.c_str(), target.c_str(),
                  std::strerror(errno != 0 ? errno : EIO)),
           kLogAlways);
  return false;
}

void logJournalFailure() {
  logWrite(format("Cannot write the recovery journal %s", journalPath().c_str()), kLogAlways);
}

}  // namespace

// Deletes an inbound packet whose work is durable. When it cannot be
// deleted it is made read-only, which every toss skips; false when it could
// not be made read-only either (it is still covered by the journal then).
bool WorkCommit::removeTossedPacket(const std::string& path) {
  errno = 0;
  if (platform::removeFile(path)) return true;
  const std::string reason = std::strerror(errno != 0 ? errno : EIO);
  if (errno == ENOENT) return true;
  noteFailure();
  if (platform::setReadOnly(path, true)) {
    logWrite(format(kTossedPacketSetAsideFormat, path.c_str(), reason.c_str()), kLogAlways);
    return true;
  }
  logWrite(format(kTossedPacketKeptFormat, path.c_str(), reason.c_str()), kLogAlways);
  return false;
}

WorkCommit::WorkCommit(OutboundWriterState& outbound, MailTables& tables, BundleTable& bundles,
                       DupeBase& dupes, JamSession& jam, HudsonState& hudson)
    : outbound_(outbound),
      tables_(tables),
      bundles_(bundles),
      dupes_(dupes),
      jam_(jam),
      hudson_(hudson) {}

WorkCommit::~WorkCommit() {
  if (state_ == nullptr) return;
  // A journal that stays (a run that did not end cleanly): the hooks that
  // reach this object go with it.
  outbound_.journal = nullptr;
  jam_.flushGathering = nullptr;
}

// Waits for the group commit that runs on its own thread, if one does. A
// commit that failed stops the run (its packets stay); a packet it could
// not delete gets the usual treatment here. false when the commit failed.
bool WorkCommit::settleBackgroundCommit() {
  WorkCommitState* s = state_.get();
  if (s == nullptr || !s->committing.joinable()) return true;
  s->committing.join();
  s->committingPackets.clear();
  if (!s->committingOk) {
    logNotDurable(*s);
    setFatalError(kFatalFileValidate);
    s->commitFailed = true;
    s->notRemoved.clear();
    return false;
  }
  for (const std::string& path : s->notRemoved) {
    if (!removeTossedPacket(path)) s->committedPackets.push_back(path);
  }
  s->notRemoved.clear();
  return true;
}

uint64_t groupCommitBytes() {
  if (const char* bytes = std::getenv("NORVA_COMMIT_BYTES"); bytes != nullptr && *bytes != '\0') {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(bytes, &end, 10);
    if (*end == '\0') return value;
  }
  return kGroupCommitBytes;
}

bool WorkCommit::begin(bool recordHudson, std::string_view work) {
  const Run& r = run();
  state_ = std::make_unique<WorkCommitState>(*this);
  WorkCommitState& s = *state_;
  s.work = std::string(work);
  DurableCommit& durable = s.durable;
  outbound_.journal = &s.outbound;
  jam_.flushGathering = [this] { return flushTossWrites(); };
  s.commitBytes = groupCommitBytes();
  if (dupes_.table) {
    // A missing or unreadable NORVA.DUP is recorded as empty, as a run
    // that starts without one has it; NORVA.DUX, its checks, goes with it
    // in every commit and every recovery.
    s.dupePath = dupeFilePath(r.systemDir);
    s.checkPath = dupeCheckFilePath(r.systemDir);
    if (!durable.enlistWholeFile(s.dupePath, wholeFileNow(s.dupePath)) ||
        !durable.enlistWholeFile(s.checkPath, wholeFileNow(s.checkPath))) {
      logJournalFailure();
      return false;
    }
  }
  HudsonCommitState hudson;
  if (recordHudson && hudsonCommitState(hudson_, hudson)) {
    if (!durable.enlistHudsonBase(hudson)) {
      logJournalFailure();
      return false;
    }
    s.hudsonRecorded = true;
  }
  return true;
}

bool WorkCommit::beforeJamWrite(std::string_view basePath) {
  WorkCommitState* s = state_.get();
  if (s == nullptr) return true;
  if (s->jamStamp == 0) {
    s->jamStamp = toJamTime(platform::localNow());
    s->durable.setJamStamp(s->jamStamp);
  }
  jam_.processedStamp = s->jamStamp;
  // The base gathers the run's appends under its lock until the group
  // commit; its state now is the one before the run's first write when it
  // is not recorded yet.
  const JamBase* writer = jamGatheringWriter(jam_, basePath);
  if (writer == nullptr) return false;
  if (!s->jamEnlisted.contains(basePath) && !s->jamToEnlist.contains(basePath)) {
    s->jamToEnlist.emplace(std::string(basePath), writer->writtenState());
  }
  return true;
}

bool WorkCommit::flushTossWrites() {
  WorkCommitState* s = state_.get();
  if (s == nullptr) return true;
  if (!s->jamToEnlist.empty()) {
    if (!settleBackgroundCommit()) return false;
    const std::vector<std::pair<std::string, JamCommittedState>> bases(s->jamToEnlist.begin(),
                                                                       s->jamToEnlist.end());
    if (!s->durable.enlistJamBases(bases)) {
      logJournalFailure();
      return false;
    }
    for (const auto& [path, before] : bases) s->jamEnlisted.insert(path);
    s->jamToEnlist.clear();
  }
  const bool jam = flushJamGathering(jam_);
  const bool packets = flushAllPackets(outbound_);
  if (jam && packets) return true;
  s->writeFailed = true;
  return false;
}

size_t WorkCommit::tossWritesBuffered() const {
  return jamGatheredBytes(jam_) + outbound_.pendingBytes;
}

void WorkCommit::afterJamWrite(std::string_view basePath) {
  WorkCommitState* s = state_.get();
  if (s == nullptr) return;
  jam_.processedStamp = 0;
  const JamBase* writer = jamWriter(jam_, basePath);
  if (writer == nullptr) return;
  const JamBase& base = *writer;
  auto latest = s->jamLatest.find(basePath);
  auto packet = s->jamPacketStart.find(basePath);
  if (packet == s->jamPacketStart.end()) {
    packet = s->jamPacketStart
                 .emplace(std::string(basePath),
                          WorkCommitState::PacketJam{base.stateBeforeLastAppend(), {}, true})
                 .first;
  } else if (latest == s->jamLatest.end() || base.stateBeforeLastAppend() != latest->second) {
    // Another program wrote between two appends of the packet.
    packet->second.inARow = false;
  }
  packet->second.appended.push_back(base.lastAppended());
  if (latest == s->jamLatest.end()) {
    s->jamLatest.emplace(std::string(basePath), base.stateAfterLastAppend());
  } else {
    latest->second = base.stateAfterLastAppend();
  }
}

bool WorkCommit::outboundPacketCreated(std::string_view path) {
  WorkCommitState* s = state_.get();
  if (s == nullptr) return true;
  if (!settleBackgroundCommit()) return false;
  if (s->durable.enlistOutboundPacket(path)) return true;
  logJournalFailure();
  return false;
}

bool WorkCommit::packetCommitted(std::string_view path, uint64_t packetBytes, bool force) {
  commitDupes(dupes_);
  WorkCommitState* s = state_.get();
  if (s == nullptr) {
    // Without a journal each packet is final at once.
    if (!platform::removeFile(path) || !commitTemporaryMessages() ||
        renameWholePackets(outbound_) != 0) {
      setFatalError(kFatalFileValidate);
      return false;
    }
    return true;
  }
  s->committedPackets.emplace_back(path);
  s->jamPacketStart.clear();
  s->bytesSinceCommit += packetBytes;
  if (!force && !s->commitAfterPacket && s->bytesSinceCommit < s->commitBytes) return true;
  return commitGroup(true);
}

void WorkCommit::rollBackPacket() {
  rollBackDupes(dupes_);
  WorkCommitState* s = state_.get();
  if (s != nullptr) {
    // What the packet gathered and did not write simply goes; the bases
    // keep their locks, and what earlier packets gathered stays.
    jam_.processedStamp = 0;
    // The bases that have appends of the packet on disk (written because
    // the buffers were full), with their state as this run wrote it.
    std::vector<std::pair<std::string, JamCommittedState>> written;
    for (const auto& [path, packet] : s->jamPacketStart) {
      JamBase* writer = jamOpenWriter(jam_, path);
      if (writer != nullptr && writer->dropGatheredTo(packet.before)) {
        if (s->jamEnlisted.contains(path) || s->jamToEnlist.contains(path)) {
          s->jamLatest.insert_or_assign(path, packet.before);
        } else {
          s->jamLatest.erase(path);
        }
        continue;
      }
      const auto latest = s->jamLatest.find(path);
      written.emplace_back(path, writer != nullptr && writer->gathering() ? writer->writtenState()
                                 : latest != s->jamLatest.end()           ? latest->second
                                                                          : packet.before);
    }
    // Taking back opens each base anew under its lock: the writer lets go.
    // Since the buffers were written during this packet, whatever is still
    // gathered is this packet's.
    if (!written.empty()) {
      dropJamGathering(jam_);
      s->jamToEnlist.clear();
      (void)endJamGathering(jam_);
      closeJamBase(jam_);
    }
    for (const auto& [path, after] : written) {
      const WorkCommitState::PacketJam& packet = s->jamPacketStart.find(path)->second;
      // Only what this packet appended is taken back: a message that a
      // reader or another program wrote meanwhile stays.
      JamCommittedState now;
      switch (takeBackJamMessages(jam_, path, packet.before, after,
                                  packet.inARow, packet.appended, &now)) {
        case JamTakeBack::CutBack:
          s->jamLatest.insert_or_assign(path, packet.before);
          break;
        case JamTakeBack::MarkedDeleted:
          logWrite(format("JAM base %s was written by another program meanwhile: %zu messages "
                          "of the packet marked deleted",
                          path.c_str(), packet.appended.size()),
                   kLogAlways);
          s->jamLatest.insert_or_assign(path, now);
          break;
        case JamTakeBack::Failed:
          logWrite(
              format("Cannot take the messages of the packet back from JAM base %s", path.c_str()),
              kLogAlways);
          setFatalError(kFatalFileValidate);
          s->jamLatest.insert_or_assign(path, packet.before);
          break;
      }
    }
    s->jamPacketStart.clear();
  }
  dropPendingInstalls();
  (void)rollBackTemporaryMessages();
}

bool WorkCommit::commit() { return commitGroup(false); }

void WorkCommit::commitAndFinishPackets() {
  if (commit() && finishEchomailPackets(outbound_, tables_, bundles_) != 0) {
    setFatalError(kFatalClosePacket);
  }
}

// A group commit. ahead: the toss goes on meanwhile; when the commit has
// nothing to make final but deleting its inbound packets, it runs on its
// own thread (the next one, or anything else that needs the journal, waits
// for it first).
bool WorkCommit::commitGroup(bool ahead) {
  WorkCommitState* s = state_.get();
  if (s == nullptr) return true;
  if (!settleBackgroundCommit()) return false;
  if (s->writeFailed || s->commitFailed) {
    setFatalError(kFatalFileValidate);
    return false;
  }
  // The gathered appends are written and the bases' locks released: what
  // the commit records is on disk, and readers and other writers get their
  // turn.
  const bool flushed = flushTossWrites();
  if (!endJamGathering(jam_) || !flushed) {
    if (s->writeFailed) {
      logWrite(kCantWriteJamText, kLogAlways);
      setFatalError(kFatalJamWrite);
    }
    logNotDurable(*s);
    setFatalError(kFatalFileValidate);
    return false;
  }
  DurableCommit& durable = s->durable;
  for (const auto& [path, latest] : s->jamLatest) durable.setJamBase(path, latest);
  HudsonCommitState hudson;
  if (s->hudsonRecorded && hudsonCommitState(hudson_, hudson)) durable.setHudsonBase(hudson);
  durable.setOutboundPackets(outboundCommitStates(outbound_));
  if (const DupeTable* table = dupes_.table.get()) {
    durable.setWholeFile(s->dupePath, table->encode());
    durable.setWholeFile(s->checkPath, table->encodeChecks());
  }
  for (const std::string& path : s->committedPackets) durable.coverInboundPacket(path);
  const Config& c = run().config;
  const StoredMessageState& written = run().storedMessages;
  if (written.netmailWritten > 0) {
    durable.coverTemporaryMessages(messageDirectory(fieldText(c.netPath)));
  }
  if (written.personalWritten > 0) {
    durable.coverTemporaryMessages(messageDirectory(fieldText(c.pmailPath)));
  }
  for (const auto& [target, staged] : s->installs) durable.coverFileInstall(staged, target);
  for (const WorkCommitState::KeptChange& kept : s->keptChanges) {
    durable.coverBlockChange(kept.path, kept.offset, kept.expected, kept.replacement);
  }
  if (ahead && written.netmailWritten == 0 && written.personalWritten == 0 && s->installs.empty() &&
      !s->commitAfterPacket && !wholePacketsWaiting(outbound_)) {
    s->committingPackets = std::move(s->committedPackets);
    s->committedPackets.clear();
    s->jamLatest.clear();
    s->bytesSinceCommit = 0;
    s->committingOk = false;
    s->committing = std::thread([s] {
      s->committingOk = s->durable.commit();
      if (!s->committingOk) return;
      for (const std::string& path : s->committingPackets) {
        errno = 0;
        if (!platform::removeFile(path) && errno != ENOENT) s->notRemoved.push_back(path);
      }
    });
    return true;
  }
  if (!durable.commit()) {
    logNotDurable(*s);
    setFatalError(kFatalFileValidate);
    s->commitFailed = true;
    return false;
  }
  bool ok = true;
  std::vector<std::string> undeleted;
  for (const std::string& path : s->committedPackets) {
    if (!removeTossedPacket(path)) undeleted.push_back(path);
  }
  if (!commitTemporaryMessages() || renameWholePackets(outbound_) != 0)
    ok = false;
  // A version that cannot be installed now stays covered: the recovery of
  // the next run installs it.
  for (const auto& [target, staged] : s->installs) {
    if (!installFile(staged, target)) ok = false;
  }
  s->installs.clear();
  s->commitAfterPacket = false;
  // A packet that is still there stays covered: the next commit, or the
  // recovery of the next run, deletes it, so it is never tossed again.
  s->committedPackets = std::move(undeleted);
  s->jamLatest.clear();
  s->bytesSinceCommit = 0;
  if (!ok) {
    // What the commit covered and could not be finished stays in the
    // journal for the recovery of the next run: a later commit would
    // replace it.
    setFatalError(kFatalFileValidate);
    s->commitFailed = true;
  }
  return ok;
}

void WorkCommit::coverSourceDeletion(std::string_view path) {
  (void)settleBackgroundCommit();
  if (WorkCommitState* s = state_.get()) s->durable.coverFileDeletion(path);
}

void WorkCommit::coverSourceChange(std::string_view path, uint64_t offset,
                                   std::span<const uint8_t> expected,
                                   std::span<const uint8_t> replacement) {
  (void)settleBackgroundCommit();
  if (WorkCommitState* s = state_.get())
    s->durable.coverBlockChange(path, offset, expected, replacement);
}

void WorkCommit::keepSourceChange(std::string_view path, uint64_t offset,
                                  std::span<const uint8_t> expected,
                                  std::span<const uint8_t> replacement) {
  (void)settleBackgroundCommit();
  WorkCommitState* s = state_.get();
  if (s == nullptr) return;
  s->keptChanges.push_back(WorkCommitState::KeptChange{std::string(path),
                                                       offset,
                                                       {expected.begin(), expected.end()},
                                                       {replacement.begin(), replacement.end()}});
}

void WorkCommit::sourceWritten(std::string_view path) {
  (void)settleBackgroundCommit();
  if (WorkCommitState* s = state_.get()) s->durable.markDirty(path);
}

bool WorkCommit::installOnCommit(std::string_view staged, std::string_view target) {
  WorkCommitState* s = state_.get();
  if (s == nullptr) return installFile(std::string(staged), std::string(target));
  auto [at, added] = s->installs.try_emplace(std::string(target), staged);
  if (!added && at->second != staged) {
    (void)platform::removeFile(at->second);
    at->second = std::string(staged);
  }
  s->commitAfterPacket = true;
  return true;
}

std::string WorkCommit::pendingInstall(std::string_view target) const {
  const WorkCommitState* s = state_.get();
  if (s == nullptr) return {};
  const auto at = s->installs.find(target);
  return at != s->installs.end() ? at->second : std::string();
}

void WorkCommit::dropPendingInstalls() {
  WorkCommitState* s = state_.get();
  if (s == nullptr) return;
  for (const auto& [target, staged] : s->installs) (void)platform::removeFile(staged);
  s->installs.clear();
}

void WorkCommit::end() {
  WorkCommitState* s = state_.get();
  if (s == nullptr) return;
  if (!settleBackgroundCommit() || s->writeFailed || s->commitFailed) return;
  // A tossed packet that could not be deleted is still covered: the
  // journal stays, and the next run's recovery deletes it.
  if (!s->committedPackets.empty()) return;
  // So is a change that could not be made: the recovery makes it.
  if (!s->keptChanges.empty()) return;
  if (!s->durable.end()) {
    logWrite(format("Cannot remove the recovery journal %s", journalPath().c_str()), kLogAlways);
  }
  outbound_.journal = nullptr;
  jam_.flushGathering = nullptr;
  state_.reset();
}

void WorkCommit::endUnlessStopped(bool done) {
  if (!stopRequested() && done) end();
}

bool WorkCommit::saveDupesAndEnd() {
  const bool saved = saveDupeBase(dupes_);
  if (!saved) noteFailure();
  endUnlessStopped(saved);
  return saved;
}

bool WorkCommit::mergeHudsonUpdatesUnlessJournaled() {
  if (active()) return platform::findExisting(hudsonPath("MSGHDR.FMG")).has_value();
  DurableCommit merge(journalPath());
  return mergeHudsonUpdatesJournaled(hudson_, merge) != 0;
}

}  // namespace norva
