/*
 * Re-tosses the messages on the Hudson bad board. retossBadBoard walks the index file record by
 * record and reads each live message of the bad board. It recovers origin and destination from the
 * NORVA SRC/DEST kludges and leaves area lookup, security, duplicate checks and storing to the
 * BadBoardTosser. Only after the copies are flushed and committed does deleteFromBadBoard mark the
 * message deleted and adjust the working info counts, followed by a second commit.
 */
#include "mailproc/toss/hudson_retoss.h"

#include <string>

#include "common/config.h"
#include "common/console.h"
#include "common/fatal_states.h"
#include "common/log.h"
#include "common/run.h"
#include "common/text_lines.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/area_base.h"
#include "mailproc/tables/mail_tables.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_format.h"
#include "msgbase/hudson_read.h"

namespace norva {
namespace {

// Fails when either the seek or the exact read fails; retossBadBoard treats a failed index read as
// the end of its walk.
bool readAt(platform::File& file, uint64_t offset, uint8_t* data, size_t size) {
  return file.seek(offset) && file.readExact(data, size);
}

bool writeAt(platform::File& file, uint64_t offset, const uint8_t* data, size_t size) {
  return file.seek(offset) && file.writeAll(data, size);
}

// The search restarts at the deleted line's offset rather than past it, so a matching line that
// directly follows is not skipped.
void removeLines(std::span<char> text, std::string_view prefix) {
  for (size_t at = findLine(text, prefix); at != kNoLine; at = findLine(text, prefix, at)) {
    deleteLine(text, at);
  }
}

// Takes the message at position off the bad board: deleted in all three
// index files and counted out of the working info record.
bool deleteFromBadBoard(HudsonBase& base, uint32_t position, uint16_t badBoard) {
  // The header is read first because its number and board are needed for the index entry and the
  // info counts.
  uint8_t bytes[kHudsonHeaderSize];
  if (!readAt(base.header, uint64_t{position} * kHudsonHeaderSize, bytes, sizeof bytes)) {
    return false;
  }
  HudsonHeader header = decodeHudsonHeader(bytes);
  header.attribute |= kHudsonDeleted;
  encodeHudsonHeader(header, bytes);
  uint8_t name[kHudsonReceiverSize];
  setDeletedReceiver(name);
  uint8_t entry[kHudsonIndexSize];
  // The index entry keeps the board but takes the deleted number, so the walk's deleted-number
  // test skips this position from then on.
  encodeHudsonIndex({kDeletedMessageNumber, header.board}, entry);
  // Any failed write returns before the info counts change, so the counts move only after all
  // three files were written.
  if (!writeAt(base.receiver, uint64_t{position} * kHudsonReceiverSize, name, sizeof name) ||
      !writeAt(base.index, uint64_t{position} * kHudsonIndexSize, entry, sizeof entry) ||
      !writeAt(base.header, uint64_t{position} * kHudsonHeaderSize, bytes, sizeof bytes)) {
    return false;
  }
  HudsonInfo& info = base.working;
  // Only the edges move by one: with lowest 10 and highest 12, deleting number 10 leaves lowest
  // 11.
  if (info.lowest == header.number) ++info.lowest;
  if (info.highest == header.number) --info.highest;
  if (info.total > 0) --info.total;
  // Boards are numbered from 1, so board 1 counts in active[0]; a board outside 1..kHudsonBoards
  // leaves the active counts untouched.
  if (badBoard >= 1 && badBoard <= kHudsonBoards && info.active[badBoard - 1] > 0) {
    --info.active[badBoard - 1];
  }
  return true;
}

void showMoved(const char* format, uint32_t number, std::string_view tag) {
  writeText(norva::format(format, number));
  writeText(tag);
  newLine();
}

}  // namespace

void retossBadBoard(MailSession& session, MessageRecord& record, BadBoardTosser& tosser) {
  HudsonState& s = session.hudson;
  // Without an open base there is nothing to walk.
  if (!s.base) return;
  HudsonBase& base = *s.base;
  const uint16_t badBoard = run().config.badBoard;
  const uint16_t dupBoard = run().config.dupBoard;

  // Positions are record numbers shared by the index, header and receiver files. With badBoard 0
  // the loop never runs, and a stop request ends it between messages.
  for (uint32_t position = 0; badBoard != 0 && !stopRequested(); ++position) {
    uint8_t bytes[kHudsonIndexSize];
    if (!readAt(base.index, uint64_t{position} * kHudsonIndexSize, bytes, sizeof bytes)) break;
    const HudsonIndexEntry entry = decodeHudsonIndex(bytes);
    if (entry.number == kDeletedMessageNumber || entry.board != badBoard) continue;
    // A result of 0 ends the walk, and a negative result skips only this position.
    const int read = readHudsonMessage(s, position, record, HudsonReadMode::kBadBoard);
    if (read == 0) break;
    if (read < 0) continue;
    writeText("(" + std::to_string(entry.number) + ") ");

    NodeAddress origin, destination;
    (void)readKludgeAddress(record.text, kSrcKludge, origin);
    (void)readKludgeAddress(record.text, kDestKludge, destination);
    const int aka = findAka(destination);
    const int area = tosser.findMessageArea(record, origin, aka);
    // A message whose area is still unknown, local or inactive stays on the bad board for a later
    // re-toss.
    if (area < 0) continue;
    const AreaEntry& areaEntry = session.tables.areas[static_cast<size_t>(area)];
    const std::string_view tag = fieldText(areaEntry.tag);
    // A message that fails the security check is counted as bad and stays on the bad board.
    if (!tosser.mayWrite(area, origin)) {
      writeText(kSecurityViolationText);
      writeText(tag);
      newLine();
      ++run().stats.badMessages;
      continue;
    }

    // A duplicate is copied to the duplicate board and then still goes through the commit and
    // leaves the bad board.
    if (tosser.isDuplicate(record, area)) {
      if (writeHudsonMessage(s, record, dupBoard, true) != 0) {
        setFatalError(kFatalHudsonDupWrite);
        break;
      }
      ++s.pending.duplicates;
    } else {
      // The bad-board kludges are stripped before forwarding, so the stored and forwarded copies
      // do not carry them.
      removeLines(record.text, "\x01NORVA BAD");
      removeLines(record.text, "\x01NORVA SRC:");
      removeLines(record.text, "\x01NORVA DEST:");
      if (!tosser.forwardAndStore(record, area, origin)) break;
      switch (areaBase(areaEntry)) {
        case AreaBase::Jam:
          showMoved(kMovingJamFormat, entry.number, tag);
          break;
        case AreaBase::Hudson:
          showMoved(kMovingHudsonFormat, entry.number, tag);
          break;
        case AreaBase::PassThrough:
          showMoved(kDeletingPassThroughFormat, entry.number, tag);
          break;
      }
    }

    // The copies are committed before the message leaves the bad board, so
    // that no failure can lose it; the second commit takes its counts.
    const bool flushed = flushHudsonBuffers(s) == 0;
    // Both steps run before the test, so the packets are closed even when the flush failed.
    const bool packetsClosed = tosser.closePackets();
    // On any failure the fatal state is set and the walk stops with the message still on the bad
    // board.
    if (!flushed || !packetsClosed || commitHudsonBase(s, base.direct) != 0) {
      setFatalError(kFatalFileValidate);
      break;
    }
    // The second commit runs only when the deletion was written.
    if (deleteFromBadBoard(base, position, badBoard)) (void)commitHudsonBase(s, base.direct);
  }

  // Ends a console line that a message report left open.
  if (run().console.lineOpen) newLine();
  tosser.closeJamBase();
  // All four files are left positioned at their ends after the walk.
  for (platform::File* file : {&base.header, &base.text, &base.receiver, &base.index}) {
    (void)file->seekEnd();
  }
}

}  // namespace norva
