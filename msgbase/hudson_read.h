// Reading Hudson messages into the run's MessageRecord for the scan, the
// AreaMgr rescan and the re-toss of the bad-message board, and marking a
// message as exported once the scan has sent it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/message_record.h"
#include "platform/file.h"

namespace norva {

struct HudsonState;

enum class HudsonReadMode { kScan, kRescan, kBadBoard };

inline constexpr std::string_view kCantReadHeaderText = "Can't read MsgHdr.DAT";
inline constexpr char kTooBigFormat[] =
    "Message too big: message #%u in board #%u \xCD\xCD\x10 Skipped";
inline constexpr char kBadDateFormat[] =
    "Bad date in message base: message #%u in board #%u \xCD\xCD\x10 Skipped";
inline constexpr std::string_view kErrorReadingTextText = "\nError reading MsgTxt.DAT.\n";
inline constexpr std::string_view kCantOpenForUpdateText =
    "Can't open message base files for update";

// Reads the header at position (counted from 0) of the open base and its
// text into record. Returns the board number, -1 for a message to pass
// over (deleted; in scan mode not waiting for export; too big; a bad date;
// locked by "FLAGS LOK"; a netmail to the own AKA of its board) or 0 at the
// end of MSGHDR or on a read error.
[[nodiscard]] int readHudsonMessage(HudsonState& hudson, uint32_t position, MessageRecord& record,
                                    HudsonReadMode mode);

// The same from other open header and text files (the rescan's); the
// message is not remembered for markHudsonExported.
[[nodiscard]] int readHudsonMessageFrom(HudsonState& hudson, platform::File& headers,
                                        platform::File& texts, uint32_t position,
                                        MessageRecord& record, HudsonReadMode mode);

// The mark that keeps the message last read by readHudsonMessage from
// being exported again, for the caller to record before markHudsonExported
// makes it: the header file, the offset of the header's attribute word,
// the word as it is there and as it is with its waiting bits cleared.
struct HudsonExportMark {
  std::string headerPath;
  uint64_t offset = 0;
  uint8_t expected[2] = {};
  uint8_t replacement[2] = {};
};
[[nodiscard]] bool hudsonExportMark(const HudsonState& hudson, HudsonExportMark& mark);

// Marks the message last read by readHudsonMessage as exported, under the
// base's lock: its waiting bits are cleared, a netmail gets the sent bit
// and, with kill-sent, is deleted in all three index files; the subject
// tail is renewed; with "Update text after Scan" the record's text (with its
// SEEN-BY and PATH buffers) replaces the stored one. 0, or 1 on failure.
[[nodiscard]] int markHudsonExported(HudsonState& hudson, MessageRecord& record);

}  // namespace norva
