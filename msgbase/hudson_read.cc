/*
 * Reads one Hudson message (its header and its text records) into a MessageRecord, passing over
 * messages the caller should skip, and rewrites a header once the scan has exported its message.
 * readHudsonMessage reads from the base's own open files and remembers the position in s.lastRead.
 * hudsonExportMark and markHudsonExported act only on that remembered position, so each must
 * follow a successful readHudsonMessage. markHudsonExported holds the base's lock throughout and
 * writes the header before the index files. For a kill-sent netmail it counts MSGINFO.DAT down in
 * place and keeps the in-memory copies of the counts in step. s.readSeconds is shared across
 * reads.
 */
#include "msgbase/hudson_read.h"

#include <cstring>
#include <string>

#include "common/config.h"
#include "common/kludges.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/text_lines.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_format.h"
#include "msgbase/hudson_lock.h"

namespace norva {
namespace {

// The kludge line (with its ^A byte) whose zone restoreZones reads back into the record's
// addresses.
constexpr std::string_view kMsgIdLine = "\x01MSGID:";

// Reads until size bytes are in or the file ends: the count, or -1.
long readFull(platform::File& file, uint8_t* buffer, size_t size) {
  const platform::File::ReadResult got = file.readUpTo(buffer, size);
  return got.failed ? -1 : static_cast<long>(got.count);
}

// Header number position (counted from 0) lies at position × kHudsonHeaderSize. On false, got
// tells a clean end of file (0) apart from a short or failed read (any other value), so callers
// log only the latter.
bool readHeaderAt(platform::File& file, uint32_t position, HudsonHeader& header, long& got) {
  uint8_t bytes[kHudsonHeaderSize];
  got =
      file.seek(uint64_t{position} * kHudsonHeaderSize) ? readFull(file, bytes, sizeof bytes) : -1;
  if (got != static_cast<long>(kHudsonHeaderSize)) return false;
  header = decodeHudsonHeader(bytes);
  return true;
}

// False when either the seek or the write fails; the caller cannot tell which.
bool writeAt(platform::File& file, uint64_t offset, const uint8_t* data, size_t size) {
  return file.seek(offset) && file.writeAll(data, size);
}

// The posting date and time of a header into the record; false when the
// texts cannot be read.
bool readPostingDate(const HudsonHeader& header, MessageRecord& record) {
  int hour = 0, minute = 0, month = 0, day = 0, year = 0;
  if (!parsePostingTime(pascalText(header.time), hour, minute) ||
      !parsePostingDate(pascalText(header.date), month, day, year)) {
    return false;
  }
  // Two-digit years map onto 1980–2079: 85 becomes 1985 and 05 becomes 2005. A year outside 0–99
  // falls back to 1980.
  if (year < 0 || year >= 100) {
    year = 1980;
  } else {
    year += year < 80 ? 2000 : 1900;
  }
  // Out-of-range fields are forced to a valid value instead of skipping the message; only texts
  // that cannot be parsed reject it.
  if (month < 1 || month > 12) month = 1;
  if (day < 1 || day > 31) day = 1;
  if (hour < 0 || hour > 23) hour = 0;
  if (minute < 0 || minute > 59) minute = 0;
  record.year = static_cast<uint16_t>(year);
  record.month = static_cast<uint16_t>(month);
  record.day = static_cast<uint16_t>(day);
  record.hour = static_cast<uint16_t>(hour);
  record.minute = static_cast<uint16_t>(minute);
  return true;
}

// The zone of the MSGID line puts back the bits that the header's 8-bit
// zone fields lost.
void restoreZones(MessageRecord& record) {
  const std::span<const char> text(record.text);
  const size_t line = findLine(text, kMsgIdLine);
  if (line == kNoLine) return;
  const std::string_view rest = textView(text.subspan(line + kMsgIdLine.size()));
  size_t pos = 0;
  while (pos < rest.size() && rest[pos] == ' ') ++pos;
  // Without a digit right after the spaces, the header zones are kept as they are.
  if (pos >= rest.size() || rest[pos] < '0' || rest[pos] > '9') return;
  unsigned long zone = 0;
  while (pos < rest.size() && rest[pos] >= '0' && rest[pos] <= '9') {
    zone = zone * 10 + static_cast<unsigned long>(rest[pos] - '0');
    // A zone above 0xFFFF would not fit the record's 16-bit field, so the whole line is ignored.
    if (zone > 0xFFFF) return;
    ++pos;
  }
  // A header zone is replaced only when it equals the low 8 bits of the MSGID zone. With MSGID
  // zone 300, 300 & 0xFF is 44, so a header zone of 44 becomes 300 while a header zone of 2 stays
  // 2.
  if ((zone & 0xFF) == record.origin.zone) record.origin.zone = static_cast<uint16_t>(zone);
  if ((zone & 0xFF) == record.destination.zone) {
    record.destination.zone = static_cast<uint16_t>(zone);
  }
}

// The destination is the own AKA whose netmail board board is.
bool addressedToBoardAka(const NodeAddress& destination, uint16_t board) {
  const Config& config = run().config;
  // Only the first of the 32 AKA slots that names this board and has a nonzero zone decides; later
  // slots are never compared.
  for (int a = 0; a < 32; ++a) {
    if (config.netmailBoard[a] == board && config.akaList[a].address.zone != 0) {
      return config.akaList[a].address == destination;
    }
  }
  return false;
}

void removeLines(std::span<char> text, std::string_view prefix) {
  // Each new search starts at the deleted line's position, so a matching line that moved up into
  // that place is checked too.
  for (size_t at = findLine(text, prefix); at != kNoLine; at = findLine(text, prefix, at)) {
    deleteLine(text, at);
  }
}

}  // namespace

int readHudsonMessageFrom(HudsonState& s, platform::File& headers, platform::File& texts,
                          uint32_t position, MessageRecord& record, HudsonReadMode mode) {
  const Config& config = run().config;
  HudsonHeader header;
  long got = 0;
  if (!readHeaderAt(headers, position, header, got)) {
    // A got of 0 means position is past the end of MSGHDR, the normal end of a loop, so nothing is
    // logged; 0 is returned either way.
    if (got != 0) logWrite(kCantReadHeaderText, kLogAlways);
    return 0;
  }
  // The running number is shown for scan and rescan, not for the bad-board re-toss.
  if (mode != HudsonReadMode::kBadBoard) {
    s.reporter.show("(" + std::to_string(header.number) + ") ");
  }

  // Deleted messages are skipped before any other test, in every mode.
  if (header.attribute & kHudsonDeleted) return -1;
  const bool netmailBoard = isNetmailBoard(header.board, run().config);
  // In scan mode only locally entered messages are exported, and only when the pending bit fits
  // the board's kind: echomail-pending on an echo board, netmail-pending on a netmail board.
  if (mode == HudsonReadMode::kScan) {
    if (!(header.attribute & kHudsonLocal)) return -1;
    const bool echoWaiting = (header.attribute & kHudsonEchomailPending) && !netmailBoard;
    const bool netWaiting = (header.attribute & kHudsonNetmailPending) && netmailBoard;
    if (!echoWaiting && !netWaiting) return -1;
  }
  // Larger messages are logged and skipped rather than read into the buffer.
  if (header.textCount >= kHudsonMaxReadRecords) {
    logWrite(format(kTooBigFormat, header.number, unsigned{header.board}), kLogAlways);
    return -1;
  }

  clearMessage(record);
  setFieldText(record.fromUserName, pascalText(header.sender));
  setFieldText(record.toUserName, pascalText(header.receiver));
  setFieldText(record.subject, pascalText(header.subject));
  if (!readPostingDate(header, record)) {
    logWrite(format(kBadDateFormat, header.number, unsigned{header.board}), kLogMsgbaseInfo);
    return -1;
  }
  // The header keeps only hour and minute, so each read takes the next second from s.readSeconds,
  // wrapping from 59 back to 0.
  record.second = s.readSeconds;
  s.readSeconds = static_cast<uint16_t>((s.readSeconds + 1) % 60);
  if (header.attribute & kHudsonPrivate) record.attribute |= kAttrPrivate;

  // Each text record is a length byte followed by up to kHudsonTextChars characters. All records
  // of the message are read in one block into readBuffer, which only ever grows and is reused
  // across calls.
  const size_t bytes = size_t{header.textCount} * kHudsonTextRecordSize;
  if (s.readBuffer.size() < bytes) s.readBuffer.resize(bytes);
  // With no text records the seek and read are skipped and the text stays empty.
  if (bytes > 0 && (!texts.seek(uint64_t{header.firstText} * kHudsonTextRecordSize) ||
                    readFull(texts, s.readBuffer.data(), bytes) != static_cast<long>(bytes))) {
    s.reporter.show(kErrorReadingTextText);
    return 0;
  }
  size_t length = 0;
  for (size_t r = 0; r < header.textCount; ++r) {
    const uint8_t* text = s.readBuffer.data() + r * kHudsonTextRecordSize;
    // The length byte is capped at kHudsonTextChars, so two records with length bytes 200 and 10
    // add 200 and 10 characters, provided both are within the cap.
    const size_t n = std::min<size_t>(text[0], kHudsonTextChars);
    std::memcpy(record.text + length, text + 1, n);
    length += n;
  }
  record.text[length] = '\0';

  // LF and soft-CR stripping happens before the FLAGS test, so the kludge is found on a cleaned
  // text.
  if (config.mbOptions & kMbRemoveLfSoftCr) stripLfSoftCr(record.text);
  if (readFlagsKludge(textView(record.text)) & kFlagsLok) return -1;

  // Addresses come from the header with point 0. restoreZones runs before rebuildPointKludges and
  // before the AKA test, so both see the full zones.
  if (netmailBoard) {
    record.attribute |= ftsAttributesOf(header.netAttribute);
    record.cost = header.cost;
    record.origin = {header.origZone, header.origNet, header.origNode, 0};
    record.destination = {header.destZone, header.destNet, header.destNode, 0};
    restoreZones(record);
    rebuildPointKludges(record);
    // A netmail to the AKA whose netmail board holds it is skipped.
    if (addressedToBoardAka(record.destination, header.board)) return -1;
  } else if (mode != HudsonReadMode::kBadBoard) {
    removeLines(record.text, "\x01SEEN-BY");
    removeLines(record.text, "\x01PATH");
  }
  return header.board;
}

int readHudsonMessage(HudsonState& s, uint32_t position, MessageRecord& record,
                      HudsonReadMode mode) {
  // lastRead is invalidated first, so a failed read never leaves an older position for
  // markHudsonExported.
  s.lastRead.valid = false;
  if (!s.base) return 0;
  const int board = readHudsonMessageFrom(s, s.base->header, s.base->text, position, record, mode);
  // Only a positive board number makes the read markable; both -1 and 0 leave it invalid.
  s.lastRead.valid = board > 0;
  s.lastRead.position = position;
  return board;
}

bool hudsonExportMark(const HudsonState& s, HudsonExportMark& mark) {
  if (!s.base || !s.lastRead.valid) return false;
  HudsonBase& base = *s.base;
  HudsonHeader header;
  long got = 0;
  // The header is read again, so the expected word is the attribute as it is in the file now, not
  // as it was at the read.
  if (!readHeaderAt(base.header, s.lastRead.position, header, got)) return false;
  mark.headerPath = base.header.path();
  // With position 3, the offset is 3 × kHudsonHeaderSize plus the attribute's offset within the
  // header.
  mark.offset =
      uint64_t{s.lastRead.position} * kHudsonHeaderSize + offsetof(HudsonHeader, attribute);
  storeLe16(mark.expected, header.attribute);
  // The replacement differs only in the two pending bits; both words are stored little-endian.
  storeLe16(mark.replacement, static_cast<uint16_t>(header.attribute & ~(kHudsonEchomailPending |
                                                                         kHudsonNetmailPending)));
  return true;
}

int markHudsonExported(HudsonState& s, MessageRecord& record) {
  // Without a remembered message, 1 is returned before the lock is taken.
  if (!s.base || !s.lastRead.valid) return 1;
  if (!lockHudsonBase(s)) return 1;
  HudsonBase& base = *s.base;
  const Config& config = run().config;
  const uint32_t position = s.lastRead.position;

  HudsonHeader header;
  long got = 0;
  if (!readHeaderAt(base.header, position, header, got)) {
    unlockHudsonBase(s);
    return 1;
  }
  header.attribute &= static_cast<uint16_t>(~(kHudsonEchomailPending | kHudsonNetmailPending));
  const bool netmail = isNetmailBoard(header.board, config);
  // Only a netmail with kill-sent is deleted on export; echomail never is.
  const bool kill = netmail && (header.netAttribute & kHudsonKillSent);
  if (netmail) header.netAttribute |= kHudsonSent;
  platform::File index, receivers;
  // Deleting a message also rewrites its entries in MSGIDX.DAT and MSGTOIDX.DAT, so both are
  // opened read-write before anything is written.
  if (kill) {
    header.attribute |= kHudsonDeleted;
    platform::OpenMode mode;
    mode.access = platform::Access::ReadWrite;
    index = platform::File::open(hudsonPath("MSGIDX.DAT"), mode);
    receivers = platform::File::open(hudsonPath("MSGTOIDX.DAT"), mode);
    if (!index.isOpen() || !receivers.isOpen()) {
      logWriteAndEnd(kCantOpenForUpdateText, kLogAlways, 1);
    }
  }
  if (header.subject[0] <= kSubjectTailMaxLength) {
    // The tail's date is built from the record's date and the second assigned when the message was
    // read.
    const uint32_t date = tailMessageDate(record.year, record.month, record.day, record.hour,
                                          record.minute, record.second);
    setSubjectTail(header, makeSubjectTail(pascalText(header.subject), date, run().log.startTime));
  }
  // The new text is stored, flushed and committed before the header points at it. If any step
  // fails, the lock is released and 1 returned, with the header still pointing at the old text.
  if (config.mbOptions & kMbUpdateTextAfterScan) {
    uint32_t first = 0;
    uint16_t count = 0;
    if (!hudson_detail::storeText(s, base, record, true, first, count) ||
        flushHudsonBuffers(s) != 0 || commitHudsonBase(s, base.direct) != 0) {
      unlockHudsonBase(s);
      return 1;
    }
    header.firstText = first;
    header.textCount = count;
  }

  // The header first: a message that cannot be marked keeps its index.
  uint8_t bytes[kHudsonHeaderSize];
  encodeHudsonHeader(header, bytes);
  if (!writeAt(base.header, uint64_t{position} * kHudsonHeaderSize, bytes, sizeof bytes)) {
    unlockHudsonBase(s);
    return 1;
  }
  if (kill) {
    uint8_t entry[kHudsonIndexSize];
    // The index entry keeps the board but gets the deleted number, at the same position as the
    // header.
    encodeHudsonIndex({kDeletedMessageNumber, header.board}, entry);
    uint8_t name[kHudsonReceiverSize];
    setDeletedReceiver(name);
    bool ok = writeAt(index, uint64_t{position} * kHudsonIndexSize, entry, sizeof entry) &&
              writeAt(receivers, uint64_t{position} * kHudsonReceiverSize, name, sizeof name);
    // Counts exist only for boards 1 to kHudsonBoards, kept at index board − 1; other boards leave
    // MSGINFO.DAT alone.
    if (ok && header.board >= 1 && header.board <= kHudsonBoards) {
      // MSGINFO.DAT is counted down in place; the copies in memory follow,
      // so that the close does not write the old counts back.
      platform::File& info = s.lockFile;
      HudsonInfoBytes infoBytes{};
      // A short read is accepted; bytes not read stay zero in infoBytes.
      ok = info.seek(0) && readFull(info, infoBytes.data(), infoBytes.size()) >= 0;
      if (ok) {
        HudsonInfo counts = decodeHudsonInfo(infoBytes);
        uint16_t& active = counts.active[header.board - 1];
        // Counts are never taken below zero, so an already-zero count stays 0.
        if (active > 0) --active;
        if (counts.total > 0) --counts.total;
        encodeHudsonInfo(counts, infoBytes);
        ok = writeAt(info, 0, infoBytes.data(), infoBytes.size());
        // All three in-memory copies are lowered the same way, so no later write of any of them
        // puts back the old count.
        for (HudsonInfo* copy : {&base.working, &base.committed, &base.stored}) {
          if (copy->active[header.board - 1] > 0) --copy->active[header.board - 1];
          if (copy->total > 0) --copy->total;
        }
      }
    }
    if (!ok) {
      unlockHudsonBase(s);
      return 1;
    }
  }
  // s.marked counts successful marks only.
  ++s.marked;
  unlockHudsonBase(s);
  return 0;
}

}  // namespace norva
