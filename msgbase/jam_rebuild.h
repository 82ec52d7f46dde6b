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

// Texts and last-read records are copied in blocks of this size.
inline constexpr size_t kJamRebuildBlockSize = 28672;

// The rebuild's tables, made once per run and cleared for each base, and
// its own lock state (apart from the one of the JAM access layer).
struct JamRebuildWork {
  std::vector<uint8_t> block;  // kJamRebuildBlockSize bytes
  // Read-ahead buffers of the old ".jhr", ".jdt" and ".jdx" (and of the
  // new ".jhr" and ".jdx" when they are read back), and the write buffers
  // of the new ".jhr", ".jdt" and ".jdx".
  std::vector<uint8_t> headerIn, textIn, indexIn;
  std::vector<uint8_t> headerOut, textOut, indexOut;
  JamNumberMap numbers;
  // MSGID and REPLY CRC of each kept message, by new number - 1.
  std::vector<uint32_t> msgIdCrcs;
  std::vector<uint32_t> replyCrcs;
  JamReplyChains chains;
  std::vector<JamReplyLinks> links;
  JamLockState lockState = JamLockState::Undecided;
  int lockWaitMillis = kJamLockWaitMillis;
};

// The run's work tables, made on first use. When they cannot be made,
// "No enough memory available to pack JAM bases" is logged and the program
// ends with errorlevel 2.
JamRebuildWork& jamRebuildWork();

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

// Rebuilds the JAM base of the area (its msgBasePath; the tag names it in
// texts). Returns kJamRebuildDone, kJamRebuildNotAvailable when the base is
// missing, opened by another program or its lock byte stays taken ("JAM
// area %s was not found or was locked", or the lock's own text), or
// kJamRebuildFailed after a read or write error or a damaged base ("Disk
// problems during JAM base maintenance, area %s"): the work files are then
// removed and the old base is as it was. On success adds the bytes saved
// (old minus new lengths of ".jhr", ".jdt" and ".jdx") to freedBytes.
// Closes the run's open JAM base first.
[[nodiscard]] int rebuildJamBase(const AreaRecord& area, int64_t& freedBytes,
                                 JamRebuildJournal* journal = nullptr);

// Completes a swap that a rebuild began and did not finish (the marker
// "<base>.!hr" exists): the new files still under their "$" names replace
// the old ones, and the marker and other "!" files are deleted. Without a
// marker, "$" files left by a rebuild that stopped earlier are deleted and
// the base is not touched. False when a rename or delete failed (the
// marker then stays for the next try).
[[nodiscard]] bool finishJamRebuild(std::string_view basePath);

}  // namespace norva
