// The Hudson base as the mail processor writes it: buffered appends, a
// commit point after each inbound packet or imported message, and the
// roll-back to the last commit at the close. With "Message base sharing" on,
// Toss and Import write the ".FMG" twins that mergeHudsonUpdates merges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal_states.h"
#include "common/message_record.h"
#include "msgbase/hudson_format.h"
#include "msgbase/msgbase_reporter.h"
#include "platform/file.h"

namespace norva {

inline constexpr size_t kHudsonHeaderBufferRecords = 104;
inline constexpr size_t kHudsonTextBufferRecords = 200;

inline constexpr std::string_view kHudsonNoMemoryText =
    "Not enough memory to allocate message base file buffers";
inline constexpr std::string_view kHudsonCantOpenText = "Can't open message base files for output";
inline constexpr std::string_view kHudsonCantWriteInfoText =
    "Can't open file MsgInfo.DAT for output";
inline constexpr std::string_view kHudsonHighestReachedText =
    "Highest allowed message number has been reached";
inline constexpr std::string_view kHudsonMaxSizeText =
    "Maximum message base size has been reached (# records)";
inline constexpr char kHudsonMaxSizeDetailFormat[] = "- new txt recs: %hu, orig txt recs: %hu";

// Fatal error states (run().fatalError) of a failed writeHudsonMessage, by
// where the message was going.

// Counts of the toss that become final with the Hudson commit: the toss
// engine adds to them per message; commitHudsonBase moves them into the run
// statistics and closeHudsonBase drops what was not committed.
struct HudsonPendingCounts {
  uint16_t hudsonMessages = 0;    // messages written by writeHudsonMessage
  uint16_t echomailAccepted = 0;  // -> echomailStored
  uint16_t duplicates = 0;
  uint16_t badMessages = 0;
};

// The open base: four data files, positioned at their ends for appending.
struct HudsonBase {
  bool direct = false;      // opened with the direct flag
  bool temporary = false;   // writing the ".FMG" files
  platform::File header;    // MSGHDR
  platform::File text;      // MSGTXT
  platform::File receiver;  // MSGTOIDX
  platform::File index;     // MSGIDX
  HudsonInfo working{};
  HudsonInfo committed{};
  HudsonInfo stored{};            // MSGINFO as last read or written
  uint32_t committedHeaders = 0;  // MSGHDR length in records at the last commit
  uint32_t committedTexts = 0;    // MSGTXT length in records at the last commit
  uint32_t textRecords = 0;       // running count: file length in records + records written since
  bool appended = false;          // data was appended since the last commit
  std::vector<uint8_t> headerBuffer;    // kHudsonHeaderBufferRecords headers
  std::vector<uint8_t> indexBuffer;     // and their index entries
  std::vector<uint8_t> receiverBuffer;  // and receiver entries
  std::vector<uint8_t> textBuffer;      // kHudsonTextBufferRecords text records
  size_t bufferedHeaders = 0;
  size_t bufferedTexts = 0;
};

// The message last read by readHudsonMessage, which markHudsonExported
// acts on.
struct HudsonLastRead {
  bool valid = false;
  uint32_t position = 0;  // header position
};

// The state of the Hudson base, one for each program or command that works
// with it (the mail processor's session holds one). What the base shows on
// the screen goes to the reporter.
struct HudsonState {
  explicit HudsonState(MsgbaseReporter& reporter) : reporter(reporter) {}
  HudsonState(const HudsonState&) = delete;
  HudsonState& operator=(const HudsonState&) = delete;

  MsgbaseReporter& reporter;
  std::unique_ptr<HudsonBase> base;  // set between openHudsonBase and closeHudsonBase
  uint32_t originalTextRecords = 0;  // MSGTXT.DAT in records when the run began
  uint16_t readSeconds = 0;          // seconds given to read messages, 0..59
  uint32_t marked = 0;               // messages marked exported
  HudsonPendingCounts pending;
  HudsonLastRead lastRead;
  std::vector<uint8_t> readBuffer;  // text records of the message being read
  // The lock: MSGINFO.DAT is open from lockHudsonBase to unlockHudsonBase.
  platform::File lockFile;
  bool unlockNoted = false;  // the date and time of MBUNLOCK.NOW are noted
  int64_t unlockNotedTime = 0;
  int lockWaitMillis = 15000;  // how long a refused lock is asked again
};

// The "Message base" directory as a host path ending with '/', and a file in it.
std::string hudsonDirectory();
std::string hudsonPath(std::string_view fileName);
// "Message base sharing" is on.
bool hudsonSharing();
// The base files of a kind: "MSGHDR.DAT" or "MSGHDR.FMG" and so on.
std::string hudsonFile(std::string_view stem, bool temporary);

// Notes the length of MSGTXT.DAT in text records (the size the run began
// with), which bounds the numbering of text records while sharing is on.
void readHudsonBaseSizes(HudsonState& hudson);

// Opens the four data files (".FMG" when sharing is on and direct is false)
// and reads MSGINFO. Without sharing, a MSGINFO.DAT that does not count the
// headers of MSGHDR.DAT (checkHudsonInfo) is recomputed and written back
// first. Ends the program with errorlevel 2 without memory for the buffers
// and 1 when a file cannot be opened, read or MSGINFO written.
void openHudsonBase(HudsonState& hudson, bool direct);

// Appends a message to board (nothing for board 0). Returns 0, or 1 after
// the reason was logged; a failed message leaves at most unused text records
// behind, never a header.
[[nodiscard]] int writeHudsonMessage(HudsonState& hudson, MessageRecord& record, uint16_t board,
                                     bool keepSeenBy);

// Writes the buffered headers, index and receiver entries, then the buffered
// text records. 0, or 1 when a write failed.
[[nodiscard]] int flushHudsonBuffers(HudsonState& hudson);

// Makes what was written since the last commit part of the base: the info
// record becomes the committed one, MSGINFO is written (unless "Quick toss"
// is on) and the file lengths become the committed lengths; the pending
// counts go into the run statistics. 0, or 1 when MSGINFO could not be
// written (nothing is committed then).
[[nodiscard]] int commitHudsonBase(HudsonState& hudson, bool direct);

// Cuts the data files back to their committed lengths when anything was
// appended since the last commit, closes them and writes the committed info
// record to MSGINFO and syncs it (failure ends the program with errorlevel
// 1, before the caller could end its recovery journal).
void closeHudsonBase(HudsonState& hudson, bool direct);

// What a recovery journal records at a durable commit: the files and their
// committed lengths, and the committed MSGINFO record.
struct HudsonCommitState {
  std::string headerPath, textPath, indexPath, receiverPath, infoPath;
  uint64_t headerBytes = 0, textBytes = 0, indexBytes = 0, receiverBytes = 0;
  HudsonInfoBytes info{};
};
// The committed state of the open base; false when the base is not open.
[[nodiscard]] bool hudsonCommitState(const HudsonState& hudson, HudsonCommitState& state);
// Makes the committed data of the open base durable (fdatasync of the four
// files and MSGINFO). false when a sync failed.
[[nodiscard]] bool syncHudsonBase(HudsonState& hudson);
// Undoes what a run appended after a recorded state: each data file longer
// than its recorded length is cut back and MSGINFO is rewritten. Used by
// the recovery after a crash, with the base closed. false when a file could
// not be cut or written.
[[nodiscard]] bool restoreHudsonCommitState(const HudsonCommitState& state);

namespace hudson_detail {
// Stores the text of a message as text records appended through the
// base's text buffer: the text (without a first "AREA:" line when
// dropAreaLine), the SEEN-BY buffer with a byte 1 before each "SEEN-BY: ",
// then the PATH buffer. Sets first and count. false after logging when the
// base is full or a write failed.
[[nodiscard]] bool storeText(HudsonState& hudson, HudsonBase& base, const MessageRecord& record,
                             bool dropAreaLine, uint32_t& first, uint16_t& count);
// Writes MSGINFO (the ".FMG" or ".DAT" one) at offset 0, with sync also
// fdatasync; false on failure.
[[nodiscard]] bool writeInfoFile(bool temporary, const HudsonInfo& info, bool sync = false);
// The info record of a MSGINFO file, all zero when it is missing or short.
HudsonInfo readInfoFile(bool temporary);
}  // namespace hudson_detail

}  // namespace norva
