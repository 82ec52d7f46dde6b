// A JAM message base on disk and the run's one open base: its four files,
// the 1-byte lock at offset 0 of ".jhr" that every writer takes, appending,
// reading back, and the committed state (file lengths and header info block)
// that a failed append is cut back to and a recovery journal keeps.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/message_record.h"
#include "msgbase/jam_format.h"
#include "msgbase/msgbase_reporter.h"
#include "platform/directory_names.h"
#include "platform/file.h"

namespace norva {

inline constexpr char kSubfieldsTooBigText[] = "Subfields too big";
inline constexpr char kShareRequiredText[] =
    "SHARE is required when Message Base Sharing is enabled";
inline constexpr char kErrorOpeningFormat[] = "Error opening %s: %s";
// Another program kept the lock byte for the whole wait.
inline constexpr char kJamLockedFormat[] = "JAM base %s is locked by another program";
// A ".jhr" shorter than its header info block while ".jdx" lists messages.
inline constexpr char kJamDamagedFormat[] = "JAM base %s is damaged: %s";

// How long a writer waits for the lock byte that another program holds,
// and how often it asks again.
inline constexpr int kJamLockWaitMillis = 10000;
inline constexpr int kJamLockRetryMillis = 10;

// The lock state is decided by the first lock request of the run: "off"
// when the region-lock service is not available and "Message base
// sharing" is off.
enum class JamLockState { Undecided, On, Off };

// The 1024-byte header info block as a committed state keeps it: the first
// 32 bytes, which hold every field the format defines, in place, and the
// reserved rest only when another program left something there. A toss
// keeps thousands of states; they stay small.
class JamHeaderBlock {
 public:
  static constexpr size_t kHeadSize = 32;
  JamHeaderBlock() = default;
  explicit JamHeaderBlock(const JamHeaderInfoBytes& bytes) { assign(bytes); }
  void assign(const JamHeaderInfoBytes& bytes);
  JamHeaderInfoBytes bytes() const;
  // The defined fields (modification counter at 8, active messages at 12).
  uint8_t* head() { return head_.data(); }
  const uint8_t* head() const { return head_.data(); }
  friend bool operator==(const JamHeaderBlock& a, const JamHeaderBlock& b);

 private:
  using Tail = std::array<uint8_t, kJamHeaderInfoSize - kHeadSize>;
  std::array<uint8_t, kHeadSize> head_{};
  std::shared_ptr<const Tail> tail_;  // nullptr: all zero
};
static_assert(offsetof(JamHeaderInfo, activeMsgs) + 4 <= JamHeaderBlock::kHeadSize);
static_assert(offsetof(JamHeaderInfo, baseMsgNum) + 4 <= JamHeaderBlock::kHeadSize);

// What a base looks like between operations: the lengths of ".jhr", ".jdt"
// and ".jdx" and the header info block. An append that fails is cut back to
// it; a recovery journal records it at every durable commit and restores it
// after a crash.
struct JamCommittedState {
  uint64_t headerFileLength = 0;  // .jhr
  uint64_t textFileLength = 0;    // .jdt
  uint64_t indexFileLength = 0;   // .jdx
  JamHeaderBlock headerInfo{};
  friend bool operator==(const JamCommittedState&, const JamCommittedState&) = default;
};

// A message this system appended: its number and where its header lies.
struct JamAppended {
  uint32_t number = 0;
  uint32_t headerOffset = 0;
  friend bool operator==(const JamAppended&, const JamAppended&) = default;
};

// What taking back one message found.
enum class JamTakenBack {
  Failed,      // a read or write failed
  NotThere,    // no header of that number at that offset: left alone
  Deleted,     // the header is marked deleted and the index record too
  HeaderOnly,  // the header is marked deleted; the index did not list it there
  Already,     // it was marked deleted before
};

struct JamSession;

// One JAM base. It belongs to a session (JamSession), whose lock state,
// directory names and gathering totals it shares.
class JamBase {
 public:
  explicit JamBase(JamSession& session) : session_(session) {}
  JamBase(const JamBase&) = delete;
  JamBase& operator=(const JamBase&) = delete;

  // Opens ".jhr", ".jlr", ".jdt" and ".jdx" in that order for reading and
  // writing (".jlr" is closed again at once), sharing denied to nobody, creating missing files, and
  // reads the header info block; a new ".jhr" gets a fresh block. A failed open is logged ("Error
  // opening %s: %s") when the log takes file open errors; the files already opened are closed. Any
  // base open before is closed. A rebuild of the base that a crash cut short is completed or undone
  // first (settleJamRebuild); when that fails the base is not opened.
  [[nodiscard]] bool open(std::string_view basePath);
  void close();
  bool isOpen() const { return open_; }
  // The base path as it was opened (no extension).
  const std::string& path() const { return path_; }
  JamSession& session() const { return session_; }
  // The header info block as last read or written.
  const JamHeaderInfo& headerInfo() const { return info_; }

  // Appends a message (the caller holds the lock): the text without the
  // lines that become subfields to ".jdt", the header and its subfields to
  // ".jhr", the index record to ".jdx", and the header info block with one
  // more active message and the modification counter advanced. Returns the
  // message number, or 0 after a failure; the base is then cut back to its
  // state before the call. message.text loses the lines taken into
  // subfields either way.
  [[nodiscard]] uint32_t append(MessageRecord& message, bool local);
  // The number that the next append gives (the caller holds the lock, so
  // that nobody else takes it): the base number plus the records of
  // ".jdx". false when the base cannot be read or ".jdx" is not whole
  // records (append refuses it too).
  [[nodiscard]] bool nextNumber(uint32_t& number);

  // The index record of a message number; false when the number is below
  // the base number or beyond the end of ".jdx".
  [[nodiscard]] bool readIndex(uint32_t number, JamIndexRecord& record);
  // The index record at a position (0 = the first record).
  [[nodiscard]] bool readIndexAt(uint64_t position, JamIndexRecord& record);
  // Reads the header at offset and its subfield area (subfields()). With a
  // record, sets its date fields from the date written and its attribute
  // word to 1 (private) or 0. Fails on a short read, a header without the
  // JAM signature and a subfield area of kJamSubfieldAreaLimit bytes or
  // more ("Subfields too big" is logged).
  [[nodiscard]] bool readHeader(uint64_t offset, JamMessageHeader& header,
                                MessageRecord* record = nullptr);
  // The subfield area of the header read last.
  std::span<const uint8_t> subfields() const {
    if (!work_) return {};
    return {work_->data() + kJamMessageHeaderSize, subfieldLength_};
  }
  // Reads the message text into the record's text area; a text of
  // kMessageTextSize bytes or more is taken as empty.
  [[nodiscard]] bool readText(const JamMessageHeader& header, MessageRecord& message);
  // Rewrites the 76-byte header at offset (subfields unchanged).
  [[nodiscard]] bool rewriteHeader(uint64_t offset, const JamMessageHeader& header);
  // Replaces the text of message number (the caller holds the lock, the
  // header at headerOffset was read): the old header keeps its place with
  // the deleted bit and a text length of 0; a new header with the
  // record's text and subfields and the other fields of the old one, with
  // the sent bit, is appended, and the index points to it. On failure the
  // base is cut back to its state before the call.
  [[nodiscard]] bool replaceText(uint32_t number, uint64_t headerOffset,
                                 const JamMessageHeader& header, MessageRecord& message);

  // The state of the base as it is on disk now.
  [[nodiscard]] bool captureState(JamCommittedState& state);
  // Cuts ".jhr", ".jdt" and ".jdx" back to the state's lengths and writes
  // its header info block.
  [[nodiscard]] bool restoreState(const JamCommittedState& state);
  // Makes what was written durable (fdatasync of ".jhr", ".jdt", ".jdx").
  [[nodiscard]] bool sync();

  // The base's state just before and just after the last successful
  // append (what a roll-back of a unit of work and a recovery journal
  // need). Valid only after an append returned a message number.
  const JamCommittedState& stateBeforeLastAppend() const { return appendedFrom_; }
  const JamCommittedState& stateAfterLastAppend() const { return known_; }

  // The number and header offset of the last successful append.
  const JamAppended& lastAppended() const { return lastAppended_; }

  // Takes back a message this system appended (the caller holds the lock):
  // when the header at headerOffset is a JAM header of that number, its
  // deleted bit is set in place, and when the index record of the number
  // still points to it, that record gets its deleted form. Nothing else of
  // the base changes; the caller lowers the active count (countTakenBack).
  [[nodiscard]] JamTakenBack takeBackMessage(uint32_t number, uint64_t headerOffset);
  // After messages were taken back (the caller holds the lock): the header
  // info block is read again, the active count lowered by removed (never
  // below 0) and the modification counter advanced.
  [[nodiscard]] bool countTakenBack(uint32_t removed);

  // Reads the header info block from offset 0, adds 1 to the modification
  // counter and writes it back.
  [[nodiscard]] bool countModification();

  platform::File& headerFile() { return header_; }

  // Gathering: from beginGathering (the caller holds the lock, which it
  // keeps) appends are laid out in memory; flushGathered writes them with
  // one write per file (text, headers, index), then the counters of the
  // header info block. Readers see whole messages only: the index grows
  // after the text and headers it points to.
  [[nodiscard]] bool beginGathering();
  bool gathering() const { return gathering_; }
  // Bytes gathered and not written yet.
  size_t gatheredBytes() const {
    return gatheredText_.size() + gatheredHeaders_.size() + gatheredIndex_.size();
  }
  // Writes what was gathered. On failure the base is cut back to what was
  // written before, the gathered messages are dropped, and false returned.
  [[nodiscard]] bool flushGathered();
  // Drops what was gathered and not written; the base's state is again
  // the one on disk.
  void dropGathered();
  // Drops the appends gathered after the base was at state (a unit of
  // work taken back), when they are all still unwritten; false (nothing
  // changed) when some of them were written already.
  [[nodiscard]] bool dropGatheredTo(const JamCommittedState& state);
  // Gathering ends (after a flush; anything not written is dropped). The
  // lock stays with the caller.
  void endGathering();
  // The state on disk as far as this base wrote it (while gathering).
  const JamCommittedState& writtenState() const { return written_; }

 private:
  [[nodiscard]] bool readHeaderInfo();
  // The state before an append: the header info block is read (the caller
  // holds the lock); the file lengths are taken from the files unless the
  // block is still exactly the one this base wrote last, in which case no
  // other writer has been at the base since and the lengths are known.
  [[nodiscard]] bool stateForAppend(JamCommittedState& state);
  [[nodiscard]] bool writeAt(platform::File& file, uint64_t offset, const void* data, size_t size);
  // Writes work_ (header and subfieldLength_ bytes of subfields) at offset.
  [[nodiscard]] bool writeHeaderAt(uint64_t offset, const JamMessageHeader& header);
  // Cuts back after a failed write; the failure stays the result.
  void rollBack(const JamCommittedState& state);

  JamSession& session_;
  platform::File header_;
  platform::File text_;
  platform::File index_;
  std::string path_;
  JamHeaderInfo info_{};
  bool open_ = false;
  // A header and its subfield area, as read or about to be written.
  // Made on first use: a writer that only gathers never needs it, and the
  // toss keeps thousands of bases open.
  using WorkArea = std::array<uint8_t, kJamMessageHeaderSize + kJamSubfieldAreaLimit>;
  std::unique_ptr<WorkArea> work_;
  WorkArea& work() {
    if (!work_) work_ = std::make_unique<WorkArea>();
    return *work_;
  }
  size_t subfieldLength_ = 0;
  // The state as this base left it after its last append; every writer
  // that follows the JAM rules changes the modification counter in the
  // header info block, so a block equal to known.headerInfo means the
  // lengths are still right.
  JamCommittedState known_{};
  bool knownValid_ = false;
  JamCommittedState appendedFrom_{};
  JamAppended lastAppended_{};
  bool gathering_ = false;
  JamCommittedState written_{};
  std::vector<uint8_t> gatheredText_;
  std::vector<uint8_t> gatheredHeaders_;
  std::vector<uint8_t> gatheredIndex_;
};

// How many bases the writer keeps open at a time unless the run sets
// another number (three handles each).
inline constexpr size_t kJamWritersOpen = 32;

// Heterogeneous lookup of base paths.
struct JamPathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};

// A JAM state of its own for each program or command that works with JAM
// bases (the mail processor's session holds one): the one open base, the
// bases the writer keeps open, and the lock state. What the bases show on
// the screen goes to the reporter.
struct JamSession {
  explicit JamSession(MsgbaseReporter& reporter) : reporter(reporter) {}
  JamSession(const JamSession&) = delete;
  JamSession& operator=(const JamSession&) = delete;

  MsgbaseReporter& reporter;
  JamBase base{*this};
  // The writer's open bases, most recently used first, found by path.
  std::list<std::unique_ptr<JamBase>> writers;
  std::unordered_map<std::string, std::list<std::unique_ptr<JamBase>>::iterator, JamPathHash,
                     std::equal_to<>>
      writerIndex;
  size_t writersOpen = kJamWritersOpen;
  // Bases that gather their appends (they hold their lock), and the bytes
  // they hold unwritten.
  std::vector<JamBase*> gathering;
  size_t gatheredBytes = 0;
  // Where a gathering base lays out a message header and its subfields.
  std::array<uint8_t, kJamMessageHeaderSize + kJamSubfieldAreaLimit> scratch{};
  // Writes what the gathering bases hold, before one of them is closed to
  // make room (the toss enlists them in its journal first). Without it a
  // gathering base with unwritten appends is never closed.
  std::function<bool()> flushGathering;
  JamLockState lockState = JamLockState::Undecided;
  int lockWaitMillis = kJamLockWaitMillis;
  // The "date processed" of every message appended while it is not 0 (a
  // toss sets the time it began, so that a recovery can tell its messages
  // from those of other programs); 0: the current time of each append.
  uint32_t processedStamp = 0;
  // Bases whose rebuild left nothing unfinished (settleJamRebuild);
  // forgotten by closeJamBase.
  std::set<std::string, std::less<>> settledBases;
  // The JAM directories' names, read once: opening thousands of bases,
  // some of them new, reads no directory again and again.
  platform::DirectoryNames names;
};

// Opens basePath as the session's base (closing the one open before).
// info, when given, receives the header info block.
[[nodiscard]] bool openJamBase(JamSession& session, std::string_view basePath,
                               JamHeaderInfo* info = nullptr);
// Closes the session's base and the bases the writer keeps open.
void closeJamBase(JamSession& session);

// The writer's open base at basePath, opened when it is not (closing the
// least recently used one when writersOpen are open); nullptr when it
// cannot be opened.
JamBase* jamWriter(JamSession& session, std::string_view basePath);

// The writer's base at basePath when it is open, else nullptr.
JamBase* jamOpenWriter(JamSession& session, std::string_view basePath);

// The writer of basePath gathering its appends: opened, locked (opened
// again when another program replaced its files since) and its state
// taken when it is not gathering yet. nullptr when that failed.
JamBase* jamGatheringWriter(JamSession& session, std::string_view basePath);
// Bytes that the gathering bases hold unwritten.
size_t jamGatheredBytes(const JamSession& session);
// Writes what every gathering base holds; false when one failed (that
// base is cut back to what was written before, the others are written).
[[nodiscard]] bool flushJamGathering(JamSession& session);
// Drops what the gathering bases hold unwritten.
void dropJamGathering(JamSession& session);
// Every base stops gathering and its lock is released (what they hold
// unwritten is dropped: flush first).
[[nodiscard]] bool endJamGathering(JamSession& session);

// Takes the lock byte of the base. A lock held by another program is asked
// for again every kJamLockRetryMillis until its session's wait has passed;
// then "JAM base %s is locked by another program" is logged and the lock
// fails. When the first request of the run finds the lock service missing:
// with "Message base sharing" on, "SHARE is required when Message Base
// Sharing is enabled" is logged and the lock fails; otherwise locking is
// off for the run.
[[nodiscard]] bool jamLock(JamBase& base);
// Releases the lock byte (unless locking is off).
[[nodiscard]] bool jamUnlock(JamBase& base);
// Advances the modification counter, then releases the lock byte.
[[nodiscard]] bool jamUnlockAndCount(JamBase& base);

// Appends the message to the base at basePath (jamWriter: the base stays
// open for the next call with the same path).
// local: written here (Post); the message then gets the local bit and a
// line in ECHOMAIL.JAM, which is appended first, under the base's lock,
// with the number the message is about to get: a run that dies or fails
// after it leaves at most a line naming no new message (the scan then
// looks through that area), never a local message that no line names.
// When the line cannot be written the message is not written (the reason
// is logged with the file). The record's text loses the lines that became
// subfields. False when the base cannot be opened, locked or written; the
// base is then as it was before the call.
[[nodiscard]] bool writeJamMessage(JamSession& session, std::string_view basePath,
                                   MessageRecord& message, bool local);

// Cuts the base at basePath back to a committed state (recovery after a
// crash), under its lock.
[[nodiscard]] bool restoreJamBase(JamSession& session, std::string_view basePath,
                                  const JamCommittedState& state);

// How takeBackJamMessages took the messages back.
enum class JamTakeBack {
  Failed,         // the base could not be opened, locked or written
  CutBack,        // nothing else was written since: cut back to the state before
  MarkedDeleted,  // others wrote since: ours are marked deleted, theirs stay
};

// Takes back the messages that this run appended to the base at basePath
// (a unit of work that failed), under the base's lock. When the appends
// followed one another with nobody else writing between them (inARow:
// each began at the state the one before it left) and the files are still
// exactly as the last of them left them (after: lengths and header info
// block), the base is cut back to before, as it was before the first of
// them. Otherwise another program wrote meanwhile: each of ours is marked
// deleted by number (takeBackMessage), the active count is lowered and the
// modification counter advanced; what the others wrote stays. *now
// receives the state of the base afterwards.
[[nodiscard]] JamTakeBack takeBackJamMessages(JamSession& session, std::string_view basePath,
                                              const JamCommittedState& before,
                                              const JamCommittedState& after, bool inARow,
                                              std::span<const JamAppended> ours,
                                              JamCommittedState* now);

}  // namespace norva
