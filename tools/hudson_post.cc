/*
 * Appends one message to the Hudson base's files in place, under the base's lock. writeHudsonPost
 * locks the base, opens the header, text, receiver index and index files, and reads the info
 * record. It then lets settleInterruptedPost repair what a killed post left, checks the info
 * record and recomputes it if needed. Next it writes the text records, index, receiver index and
 * header at offsets taken from the current file lengths, adds the header position to the netmail
 * or echomail list, and rewrites the info record last. The lengths taken before the writes let
 * rollBack cut the files back when a write fails. Every failure after locking goes through
 * failPost, which releases the lock before the program ends.
 */
#include "tools/hudson_post.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "mailproc/scan/scan_lists.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_counts.h"
#include "msgbase/hudson_format.h"
#include "msgbase/hudson_lock.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace norva {
namespace {

using platform::File;

// Message numbers of the Hudson base are 15-bit for the bulletin-board
// programs that read it.
constexpr uint32_t kHighestNumber = 32768;
// Limit on text records: the first new record plus the records of this post must not pass it, or
// the post ends with "Maximum message base size has been reached".
constexpr uint32_t kMaxTextRecords = 65535;

// The four open base files of one post and the state whose lock failPost releases; writeHudsonPost
// fills them from MSGHDR, MSGTXT, MSGTOIDX and MSGIDX in that order.
struct PostFiles {
  HudsonState& hudson;
  File header, text, receiver, index;
};

// Opened read-write, shared, and created when absent, so a post into an empty base starts with
// zero-length files.
File openBaseFile(const char* name) {
  return File::open(hudsonPath(name), {platform::Access::ReadWrite, platform::Share::DenyNone,
                                       platform::Create::OpenOrCreate});
}

// The lock is released before the program ends with errorlevel 1, so the next run can take it.
[[noreturn]] void failPost(HudsonState& hudson, std::string_view text) {
  unlockHudsonBase(hudson);
  logWriteAndEnd(text, kLogAlways, 1);
}

// Callers zero errno before the calls whose reason they report, so a value left over from earlier
// calls is not shown; zero gives "unknown error".
std::string osError() { return errno != 0 ? std::strerror(errno) : "unknown error"; }

// A write that fails takes back what this post wrote, so that the base is
// as it was.
struct Lengths {
  // Byte lengths that rollBack cuts the four files back to.
  uint64_t header = 0, text = 0, receiver = 0, index = 0;
};

// Truncation results are not checked, because failPost ends the program right after in every
// caller.
void rollBack(PostFiles& f, const Lengths& before) {
  (void)f.text.truncate(before.text);
  (void)f.index.truncate(before.index);
  (void)f.receiver.truncate(before.receiver);
  (void)f.header.truncate(before.header);
}

// Writes the header position as four little-endian bytes to the netmail or echomail list. A
// failure to open, write or close is only logged: the message in the base files stands.
void appendList(uint32_t position, bool netmailBoard) {
  const std::string path = hudsonListPath(netmailBoard ? kNetmailDatName : kEchomailDatName);
  File list = File::open(path, {platform::Access::Write, platform::Share::DenyNone,
                                platform::Create::OpenOrCreate, true});
  uint8_t bytes[4];
  storeLe32(bytes, position);
  if (!list.isOpen() || !list.writeAll(bytes, sizeof bytes) || !list.close()) {
    logWrite(format(kHudsonListFailedFormat, path.c_str(), osError().c_str()), kLogAlways);
  }
}

// The last list entry names position: the interrupted post got that far.
bool listEndsWith(uint32_t position, bool netmailBoard) {
  const std::string path = hudsonListPath(netmailBoard ? kNetmailDatName : kEchomailDatName);
  File list = File::open(
      path, {platform::Access::Read, platform::Share::DenyNone, platform::Create::OpenExisting});
  if (!list.isOpen()) return false;
  const int64_t size = list.size();
  uint8_t bytes[4];
  // Reads the last whole 4-byte entry; with a 10-byte file, 10 / 4 * 4 - 4 gives offset 4, and the
  // 2 torn bytes are ignored. A missing list or one under 4 bytes gives false.
  if (size < 4 || !list.readExactAt(static_cast<uint64_t>(size / 4 * 4 - 4), bytes, 4))
    return false;
  return loadLe32(bytes) == position;
}

// Settles what a post killed part way left: index entries beyond the
// headers are cut off, and a last header that MSGINFO does not count yet
// (everything of it was written) is counted.
void settleInterruptedPost(PostFiles& f, HudsonInfo& info) {
  const int64_t headerBytes = f.header.size();
  const int64_t indexBytes = f.index.size();
  const int64_t receiverBytes = f.receiver.size();
  if (headerBytes < 0 || indexBytes < 0 || receiverBytes < 0) {
    failPost(f.hudson, kHudsonCantOpenText);
  }
  // count is the fewest whole entries among the three files; with 3 headers and 4 index and
  // receiver entries, count is 3 and the extra index and receiver entries are cut. Torn partial
  // entries are cut too.
  const uint64_t headers = static_cast<uint64_t>(headerBytes) / kHudsonHeaderSize;
  const uint64_t count = std::min({headers, static_cast<uint64_t>(indexBytes) / kHudsonIndexSize,
                                   static_cast<uint64_t>(receiverBytes) / kHudsonReceiverSize});
  const struct {
    File& file;
    int64_t bytes;
    size_t size;
  } files[] = {{f.header, headerBytes, kHudsonHeaderSize},
               {f.index, indexBytes, kHudsonIndexSize},
               {f.receiver, receiverBytes, kHudsonReceiverSize}};
  for (const auto& entry : files) {
    const uint64_t length = count * entry.size;
    // A file already at its length is left alone; each one cut is logged.
    if (static_cast<uint64_t>(entry.bytes) == length) continue;
    if (!entry.file.truncate(length)) failPost(f.hudson, kHudsonCantOpenText);
    logWrite(format(kHudsonTrimmedFormat, entry.file.path().c_str()), kLogAlways);
  }
  // Nothing is left to count in an empty base.
  if (count == 0) return;
  std::array<uint8_t, kHudsonHeaderSize> bytes;
  // If the last header can't be read, the info record stays as read.
  if (!f.header.readExactAt((count - 1) * kHudsonHeaderSize, bytes.data(), bytes.size())) return;
  const HudsonHeader last = decodeHudsonHeader(bytes);
  // The last header is counted only if its number is above the counted highest (not yet counted),
  // below the 15-bit limit, marked local as posts mark it, and names a board from 1 to
  // kHudsonBoards.
  if (last.number <= info.highest || last.number >= kHighestNumber ||
      (last.attribute & kHudsonLocal) == 0 || last.board == 0 || last.board > kHudsonBoards) {
    return;
  }
  const bool netmail = (last.attribute & kHudsonNetmail) != 0;
  // The killed post may have got as far as the list; checking first avoids a second entry for the
  // same position.
  if (!listEndsWith(static_cast<uint32_t>(count - 1), netmail)) {
    appendList(static_cast<uint32_t>(count - 1), netmail);
  }
  // The same bookkeeping as a finished post, written out at once so the settled message is counted
  // even if this post fails later.
  info.highest = last.number;
  if (info.lowest == 0) info.lowest = last.number;
  ++info.total;
  ++info.active[last.board - 1];
  if (!hudson_detail::writeInfoFile(false, info)) failPost(f.hudson, kHudsonCantWriteInfoText);
  logWrite(format(kHudsonSettledFormat, unsigned(last.number), unsigned(last.board)), kLogAlways);
}

// Builds the header of a new message. Every header gets the local flag, and private is copied
// over. A netmail board adds the netmail and netmail-pending flags, the addresses (zones cut to 8
// bits) and the cost; other boards get echomail-pending. Names are cut to 35 characters and the
// subject to 72. A subject tail, made from the log's start time and the current time, is stored
// only when the subject is at most kSubjectTailMaxLength long.
HudsonHeader buildHeader(const MessageRecord& record, uint16_t board, bool netmailBoard,
                         uint32_t number, uint32_t firstText, uint16_t textCount) {
  HudsonHeader header{};
  header.number = number;
  header.firstText = firstText;
  header.textCount = textCount;
  header.board = board;
  header.attribute = kHudsonLocal;
  if (record.attribute & kAttrPrivate) header.attribute |= kHudsonPrivate;
  if (netmailBoard) {
    header.attribute |= kHudsonNetmail | kHudsonNetmailPending;
    header.netAttribute =
        networkAttributesOf(record.attribute & (kAttrCrash | kAttrKillSent | kAttrFileAttached));
    header.origZone = static_cast<uint8_t>(record.origin.zone);
    header.origNet = record.origin.net;
    header.origNode = record.origin.node;
    header.destZone = static_cast<uint8_t>(record.destination.zone);
    header.destNet = record.destination.net;
    header.destNode = record.destination.node;
    header.cost = record.cost;
  } else {
    header.attribute |= kHudsonEchomailPending;
  }
  const platform::LocalTime now = platform::localNow();
  setPostingTime(header, static_cast<unsigned>(now.hour), static_cast<unsigned>(now.minute));
  setPostingDate(header, static_cast<unsigned>(now.month), static_cast<unsigned>(now.day),
                 static_cast<unsigned>(now.year));
  setPascalText(header.receiver, fieldText(record.toUserName), 35);
  setPascalText(header.sender, fieldText(record.fromUserName), 35);
  const std::string_view subject = fieldText(record.subject);
  setPascalText(header.subject, subject, 72);
  if (subject.size() <= kSubjectTailMaxLength) {
    setSubjectTail(header, makeSubjectTail(subject, run().log.startTime, platform::nowSeconds()));
  }
  return header;
}

}  // namespace

uint32_t writeHudsonPost(HudsonState& hudson, const MessageRecord& record, uint16_t board,
                         bool netmailBoard) {
  // No lock is held yet, so this failure ends the program directly rather than through failPost.
  if (!lockHudsonBase(hudson)) logWriteAndEnd(kHudsonCantOpenText, kLogAlways, 1);
  PostFiles f{hudson, openBaseFile("MSGHDR.DAT"), openBaseFile("MSGTXT.DAT"),
              openBaseFile("MSGTOIDX.DAT"), openBaseFile("MSGIDX.DAT")};
  if (!f.header.isOpen() || !f.text.isOpen() || !f.receiver.isOpen() || !f.index.isOpen()) {
    failPost(f.hudson, kHudsonCantOpenText);
  }
  HudsonInfo info = hudson_detail::readInfoFile(false);
  // Settling first lets the info check below see the message a killed post completed.
  settleInterruptedPost(f, info);
  // A MSGINFO.DAT that an earlier post or merge left torn (a full disk) is
  // recomputed from the headers before this post adds to it.
  bool recomputed = false;
  errno = 0;
  if (!checkHudsonInfo(f.header, hudsonPath("MSGINFO.DAT"), info, &recomputed)) {
    failPost(f.hudson, kHudsonCantOpenText);
  }
  errno = 0;
  if (recomputed && !hudson_detail::writeInfoFile(false, info)) {
    logWrite(format("Can't write %s: %s", hudsonPath("MSGINFO.DAT").c_str(), osError().c_str()),
             kLogAlways);
    failPost(f.hudson, kHudsonCantWriteInfoText);
  }

  // The new number follows the counted highest; with highest 32767 the number would be 32768,
  // which is refused.
  const uint32_t number = info.highest + 1;
  if (number >= kHighestNumber) failPost(f.hudson, kHudsonHighestReachedText);

  const std::string_view text(record.text, strnlen(record.text, sizeof record.text));
  // Number of text records, rounded up: a text one character over a multiple of kHudsonTextChars
  // takes one more record, and an empty text takes none.
  const size_t records = (text.size() + kHudsonTextChars - 1) / kHudsonTextChars;
  const int64_t textBytes = f.text.size();
  const int64_t headerBytes = f.header.size();
  if (textBytes < 0 || headerBytes < 0) failPost(f.hudson, kHudsonCantOpenText);
  // A record cut short by an interrupted post is passed over.
  const uint64_t firstText =
      (static_cast<uint64_t>(textBytes) + kHudsonTextRecordSize - 1) / kHudsonTextRecordSize;
  // For example, if the text file holds 2.5 records, firstText is 3 and the torn record is never
  // referred to.
  if (firstText + records > kMaxTextRecords) {
    failPost(f.hudson, "Maximum message base size has been reached");
  }
  // Settling made the three header files equal in entries, so one position serves all three. The
  // text length is taken as it is, so a rollback also removes a torn record.
  const uint64_t position = static_cast<uint64_t>(headerBytes) / kHudsonHeaderSize;
  const Lengths before{position * kHudsonHeaderSize, static_cast<uint64_t>(textBytes),
                       position * kHudsonReceiverSize, position * kHudsonIndexSize};

  // Each record is a length byte followed by up to kHudsonTextChars characters; the rest of the
  // record stays zero.
  std::vector<uint8_t> textRecords(records * kHudsonTextRecordSize, 0);
  for (size_t i = 0; i < records; ++i) {
    const std::string_view part = text.substr(i * kHudsonTextChars, kHudsonTextChars);
    uint8_t* out = &textRecords[i * kHudsonTextRecordSize];
    out[0] = static_cast<uint8_t>(part.size());
    std::memcpy(out + 1, part.data(), part.size());
  }
  const HudsonHeader header =
      buildHeader(record, board, netmailBoard, number, static_cast<uint32_t>(firstText),
                  static_cast<uint16_t>(records));
  std::array<uint8_t, kHudsonHeaderSize> headerBytesOut;
  encodeHudsonHeader(header, headerBytesOut);
  std::array<uint8_t, kHudsonIndexSize> indexBytes;
  encodeHudsonIndex({number, board}, indexBytes);
  std::array<uint8_t, kHudsonReceiverSize> receiverBytes{};
  // The receiver index entry is the header's receiver field, copied byte for byte.
  std::memcpy(receiverBytes.data(), header.receiver, kHudsonReceiverSize);

  errno = 0;
  // The header goes last, and && stops at the first failure, so a header exists only when its text
  // and index entries were written.
  const bool written =
      f.text.writeAllAt(firstText * kHudsonTextRecordSize, textRecords.data(),
                        textRecords.size()) &&
      f.index.writeAllAt(before.index, indexBytes.data(), indexBytes.size()) &&
      f.receiver.writeAllAt(before.receiver, receiverBytes.data(), receiverBytes.size()) &&
      f.header.writeAllAt(before.header, headerBytesOut.data(), headerBytesOut.size());
  if (!written) {
    // The reason is kept before rollBack, whose calls may change errno.
    const std::string reason = osError();
    rollBack(f, before);
    failPost(f.hudson, format("Can't write to the message base files: %s", reason.c_str()));
  }
  // The list entry is written only after all four files hold the message, and before the info
  // record counts it.
  appendList(static_cast<uint32_t>(position), netmailBoard);
  info.highest = number;
  if (info.lowest == 0) info.lowest = number;
  ++info.total;
  // Active counts are kept per board, with board 1 in slot 0.
  ++info.active[board - 1];
  errno = 0;
  if (!hudson_detail::writeInfoFile(false, info)) {
    logWrite(format("Can't write %s: %s", hudsonPath("MSGINFO.DAT").c_str(), osError().c_str()),
             kLogAlways);
    rollBack(f, before);
    failPost(f.hudson, kHudsonCantWriteInfoText);
  }
  // The lock is held until the info record counts the message.
  unlockHudsonBase(hudson);
  return number;
}

}  // namespace norva
