// The JAM rebuild after a toss: a new copy of a base without its deleted
// messages, numbered again from 1, with the reply links worked out afresh
// and the users' last-read numbers carried over, put in place of the old
// files. The new files are written as "<base>.$hr", ".$dt", ".$dx", ".$lr",
// synced, and renamed over the old ones; "<base>.!hr" marks a swap under
// way, which finishJamRebuild completes after a crash.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/area_record.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_renumber.h"
#include "msgbase/jam_reply_chains.h"

namespace norva {

// The work files: the new base, and the marker of a swap under way (which
// also takes the old backup names of earlier versions: deleted when found).
inline constexpr std::string_view kJamNewHeaderExtension = ".$hr";
inline constexpr std::string_view kJamNewTextExtension = ".$dt";
inline constexpr std::string_view kJamNewIndexExtension = ".$dx";
inline constexpr std::string_view kJamNewLastReadExtension = ".$lr";
inline constexpr std::string_view kJamSwapMarkerExtension = ".!hr";
inline constexpr std::array<std::string_view, 4> kJamBackupExtensions = {".!hr", ".!dt", ".!dx",
                                                                         ".!lr"};

inline constexpr char kJamRebuildNoMemoryText[] = "No enough memory available to pack JAM bases";
inline constexpr char kJamNotAvailableFormat[] = "JAM area %s was not found or was locked";
inline constexpr char kJamProcessingFormat[] = "Processing JAM area %s... ";
inline constexpr char kJamUpdatingText[] = "Updating";
inline constexpr char kJamReplyChainsText[] = "Reply chains";
inline constexpr char kJamLastReadText[] = "LastRead";
inline constexpr char kJamReadyText[] = "Ready";
inline constexpr char kJamCantWriteNewHeaderText[] = "JAMmaint: Can't write new header";
inline constexpr char kJamCantReadOldHeaderText[] = "JAMmaint: Can't read old header";
inline constexpr char kJamCantReadOldTextText[] = "JAMmaint: Can't read old message text";
inline constexpr char kJamCantWriteNewTextText[] = "JAMmaint: Can't write new message text";
inline constexpr char kJamCantWriteNewIndexText[] = "JAMmaint: Can't write new index";
inline constexpr char kJamCantReadNewIndexText[] = "JAMmaint: Can't read new index";
inline constexpr char kJamCantReadNewHeaderText[] = "JAMmaint: Can't read new header";
inline constexpr char kJamCantWriteNewLastReadText[] = "JAMmaint: Can't write new last read file";
inline constexpr char kJamDiskProblemsFormat[] =
    "Disk problems during JAM base maintenance, area %s";
// A rebuild that a crash cut short, found before the base is used again.
inline constexpr char kJamSwapCompletedFormat[] =
    "Recovering from an interrupted run: the rebuilt files of JAM base %s were put in place";
inline constexpr char kJamSwapUndoneFormat[] =
    "Recovering from an interrupted run: the unfinished rebuild of JAM base %s was removed";
inline constexpr char kJamSwapFailedFormat[] =
    "JAM base %s: the interrupted rebuild cannot be completed: %s %s: %s";

// Texts and last-read records are copied in blocks of this size.
inline constexpr size_t kJamRebuildBlockSize = 28672;

// What a damaged base cost, logged after its rebuild (each line only when
// its count is not 0; the reasons joined with ", ").
inline constexpr char kJamIndexRefusedFormat[] = "JAM base %s: index records refused: %s";
inline constexpr char kJamIndexOutsideFormat[] = "%llu outside .jhr";
inline constexpr char kJamIndexNoHeaderFormat[] = "%llu with no message header at their offset";
inline constexpr char kJamIndexTwiceFormat[] = "%llu naming a header that another record names";
inline constexpr char kJamIndexCutFormat[] = "%llu cut short at the end of .jdx";
inline constexpr char kJamHeadersRefusedFormat[] = "JAM base %s: message headers refused: %s";
inline constexpr char kJamHeaderCutFormat[] = "%llu cut short at the end of .jhr";
inline constexpr char kJamHeaderTextFormat[] = "%llu with their text outside .jdt";
inline constexpr char kJamHeaderOverlapFormat[] = "%llu reaching into the next header";
inline constexpr char kJamSkippedBytesFormat[] =
    "JAM base %s: bytes of .jhr without a message header: %llu";
inline constexpr char kJamUnlistedKeptFormat[] =
    "JAM base %s: messages kept that the index did not list: %llu";
inline constexpr char kJamSupersededFormat[] =
    "JAM base %s: older copies dropped of messages that the index lists elsewhere: %llu";

// An index record of the old base that names a header: its header offset,
// its position (0 = the first record) and its receiver CRC.
struct JamIndexClaim {
  uint32_t headerOffset;
  uint32_t position;
  uint32_t receiverCrc;
};

// A message of the old base that the rebuild keeps.
struct JamKeptMessage {
  uint32_t headerOffset;  // in the old ".jhr"
  uint32_t oldNumber;     // the index position's number, or the header's own
  uint32_t receiverCrc;   // from the index record (when listed)
  bool listed;            // an index record names it
};

// The rebuild's tables, made by the first rebuild and cleared for each base,
// and its own lock state (apart from the one of the JAM access layer). The
// program or command that rebuilds bases holds one (the mail processor's
// session does).
struct JamRebuildWork {
  std::vector<uint8_t> block;  // kJamRebuildBlockSize bytes
  // Read-ahead buffers of the old ".jhr", ".jdt" and ".jdx" (and of the
  // new ".jhr" and ".jdx" when they are read back), and the write buffers
  // of the new ".jhr", ".jdt" and ".jdx".
  std::vector<uint8_t> headerIn, textIn, indexIn;
  std::vector<uint8_t> headerOut, textOut, indexOut;
  // The old index records that name a header, by header offset; what
  // each old index position says (kJamNoMessage, unconfirmed, or the
  // number in the header it names); the messages to keep, in new order.
  std::vector<JamIndexClaim> claims;
  std::vector<uint64_t> slots;
  std::vector<JamKeptMessage> kept;
  JamNumberMap numbers;
  // MSGID and REPLY CRC of each kept message, by new number - 1.
  std::vector<uint32_t> msgIdCrcs;
  std::vector<uint32_t> replyCrcs;
  JamReplyChains chains;
  std::vector<JamReplyLinks> links;
  JamLockState lockState = JamLockState::Undecided;
  // The last rebuild refused, skipped or dropped damaged parts of its base
  // (logged): the caller's work failed, and the run says so.
  bool damaged = false;
  int lockWaitMillis = kJamLockWaitMillis;
};

// The recovery journal's view of the swap. swapStarting comes when the new
// files are complete and synced, before the first old file is replaced; a
// false answer ends the rebuild as failed with the old base untouched. A
// run that dies after it must call finishJamRebuild for the base.
// swapFinished comes when the new files are in place.
class JamRebuildJournal {
 public:
  virtual ~JamRebuildJournal() = default;
  [[nodiscard]] virtual bool swapStarting(std::string_view basePath) = 0;
  virtual void swapFinished(std::string_view basePath) = 0;
};

inline constexpr int kJamRebuildDone = 0;
inline constexpr int kJamRebuildNotAvailable = 1;
inline constexpr int kJamRebuildFailed = -1;

// Which messages the rebuild keeps. ".jhr" is walked from the end of its
// header info block, header after header (76 bytes and the subfield area);
// where no header starts, the next "JAM\0" signature is looked for, and a
// header found that way must have revision 1 and a subfield area below
// kJamSubfieldAreaLimit unless an index record names it. A header is
// refused when it is cut short by the end of ".jhr", when a header that an
// index record names starts inside it, or (unless deleted) when its text
// lies outside ".jdt". The walk is the truth for which messages exist; the
// index only confirms them and gives their numbers:
// - an index record is refused when its offset is inside the header info
//   block or past the end of ".jhr", or no header of the walk starts there;
//   of several records naming one header, the one whose number is the
//   header's own (else the first) keeps it and the others are refused;
// - a message no record names is kept with the number in its header,
//   unless the index position of that number holds kJamNoMessage (deleted
//   through the index) or names another header with that number (a newer
//   copy; this one is dropped and counted);
// - the kept messages (deleted headers dropped) take their new numbers in
//   the order of their old numbers, messages of one number in header order.
// So a base with an intact index keeps the order of its index. What was
// refused, skipped or found only by the walk is logged after the rebuild
// (kJamIndexRefusedFormat and the lines after it), and work.damaged is
// then set.
//
// Rebuilds the JAM base of the area (its msgBasePath; the tag names it in
// texts). Returns kJamRebuildDone, kJamRebuildNotAvailable when the base is
// missing, opened by another program or its lock byte stays taken ("JAM
// area %s was not found or was locked", or the lock's own text), or
// kJamRebuildFailed after a read or write error or a damaged base ("Disk
// problems during JAM base maintenance, area %s"): the work files are then
// removed and the old base is as it was. On success adds the bytes saved
// (old minus new lengths of ".jhr", ".jdt" and ".jdx") to freedBytes.
// Closes the session's open JAM bases first. The first rebuild makes the
// work tables; when they cannot be made, "No enough memory available to
// pack JAM bases" is logged and the program ends with errorlevel 2. What
// the rebuild shows goes to the session's reporter.
[[nodiscard]] int rebuildJamBase(JamSession& session, JamRebuildWork& work, const AreaRecord& area,
                                 int64_t& freedBytes, JamRebuildJournal* journal = nullptr);

// Completes a swap that a rebuild began and did not finish (the marker
// "<base>.!hr" exists): the new files still under their "$" names replace
// the old ones, and the marker and other "!" files are deleted. Without a
// marker, "$" files left by a rebuild that stopped earlier are deleted and
// the base is not touched. What was done is logged ("Recovering from an
// interrupted run: ..."). False when a rename or delete failed, after
// "JAM base %s: the interrupted rebuild cannot be completed: ..." naming the
// file and the system's reason; the marker then stays for the next try, and
// the old files must not be written (a later swap would lose what went into
// them).
[[nodiscard]] bool finishJamRebuild(JamSession& session, std::string_view basePath);

// finishJamRebuild once per base while the session lasts (closeJamBase and
// a rebuild forget which bases were settled). Every open of a base for
// writing calls it first; false means the base must not be written.
[[nodiscard]] bool settleJamRebuild(JamSession& session, std::string_view basePath);

}  // namespace norva
