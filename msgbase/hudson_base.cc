/*
 * Writes the Hudson base by appending. openHudsonBase opens the four data files at their ends and
 * reads MSGINFO into three equal copies: working, committed and stored. writeHudsonMessage packs
 * text records and a header, index and receiver entry into memory buffers, then updates the
 * working record. commitHudsonBase flushes the buffers, writes MSGINFO when it changed, and takes
 * the file lengths as the committed ones. closeHudsonBase cuts back whatever was appended after
 * the last commit and writes the committed record if it differs from the stored one;
 * hudsonCommitState, syncHudsonBase and restoreHudsonCommitState let a recovery journal record and
 * later restore a commit point.
 */
#include "msgbase/hudson_base.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/config.h"
#include "common/kludges.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/text_lines.h"
#include "msgbase/hudson_counts.h"

namespace norva {
namespace {

// The base mode for the data files: read-write, shared, created when missing. Callers narrow it,
// to write-only for MSGINFO or to open-existing for cut-backs.
platform::OpenMode readWriteMode() {
  platform::OpenMode mode;
  mode.access = platform::Access::ReadWrite;
  mode.share = platform::Share::DenyNone;
  mode.create = platform::Create::OpenOrCreate;
  return mode;
}

// Appends a block at the end of a file.
bool appendBlock(platform::File& file, const uint8_t* data, size_t size) {
  // An empty block succeeds without seeking, so a flush with nothing buffered leaves the file
  // untouched.
  if (size == 0) return true;
  return file.seekEnd() && file.writeAll(data, size);
}

// Slot i of the three buffers belongs to one message, and the files are appended in the same
// order. The count is cleared only when all three writes succeed, so after a failure the entries
// stay buffered.
bool writeHeaderBuffers(HudsonBase& base) {
  const size_t n = base.bufferedHeaders;
  if (n == 0) return true;
  if (!appendBlock(base.header, base.headerBuffer.data(), n * kHudsonHeaderSize) ||
      !appendBlock(base.index, base.indexBuffer.data(), n * kHudsonIndexSize) ||
      !appendBlock(base.receiver, base.receiverBuffer.data(), n * kHudsonReceiverSize)) {
    return false;
  }
  base.bufferedHeaders = 0;
  return true;
}

// Text counterpart of writeHeaderBuffers: the buffer is emptied only after a successful append.
bool writeTextBuffer(HudsonBase& base) {
  const size_t n = base.bufferedTexts;
  if (n == 0) return true;
  if (!appendBlock(base.text, base.textBuffer.data(), n * kHudsonTextRecordSize)) return false;
  base.bufferedTexts = 0;
  return true;
}

// Cuts text records of at most 255 characters from a stream of bytes; a
// record ends early only at the end of the text.
class TextRecordPacker {
 public:
  TextRecordPacker(HudsonState& hudson, HudsonBase& base) : hudson_(hudson), base_(base) {}

  // Fills the pending record up to kHudsonTextChars, emits it, then goes on. For example, 600
  // bytes with nothing pending give two full records of 255 and leave 90 pending for the next put
  // or finish.
  bool put(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t n = std::min(bytes.size(), kHudsonTextChars - used_);
      std::memcpy(chars_ + used_, bytes.data(), n);
      used_ += n;
      bytes.remove_prefix(n);
      if (used_ == kHudsonTextChars && !emit()) return false;
    }
    return true;
  }

  // Emits only a partial record that is still pending, so an empty text stores no record and count
  // stays 0.
  bool finish() { return used_ == 0 || emit(); }
  uint16_t count() const { return count_; }

 private:
  // A record is a length byte, the characters, then zero padding to the full size. While the .FMG
  // files are written, the MSGTXT.DAT records the run began with are added to the bound, so both
  // counts together stay below 2^32 - 1.
  bool emit() {
    const uint64_t bound = base_.temporary ? hudson_.originalTextRecords : 0;
    // The running count itself must stay below 2^32 - 1, so it never wraps.
    if (uint64_t{base_.textRecords} + bound >= 0xFFFFFFFFu) {
      hudson_.reporter.endLine();
      logWrite(kHudsonMaxSizeText, kLogAlways);
      logWrite(format(kHudsonMaxSizeDetailFormat, static_cast<unsigned short>(base_.textRecords),
                      static_cast<unsigned short>(bound)),
               kLogAlways);
      return false;
    }
    // A full buffer is written out before the new record takes a slot, so the buffer never
    // overflows. If that write fails, the record is not stored.
    if (base_.bufferedTexts == kHudsonTextBufferRecords && !writeTextBuffer(base_)) return false;
    uint8_t* record = base_.textBuffer.data() + base_.bufferedTexts * kHudsonTextRecordSize;
    record[0] = static_cast<uint8_t>(used_);
    std::memcpy(record + 1, chars_, used_);
    std::memset(record + 1 + used_, 0, kHudsonTextChars - used_);
    ++base_.bufferedTexts;
    // textRecords grows as records are buffered, not when they reach the file, so storeText takes
    // the next record number from it.
    ++base_.textRecords;
    base_.appended = true;
    ++count_;
    used_ = 0;
    return true;
  }

  HudsonState& hudson_;
  HudsonBase& base_;
  char chars_[kHudsonTextChars];
  size_t used_ = 0;
  uint16_t count_ = 0;
};

// Callers clear errno before the operation, so 0 means the failure set no system error.
std::string osError() { return errno != 0 ? std::strerror(errno) : "unknown error"; }

// Writes MSGINFO and makes it durable; a failure ends the program with
// errorlevel 1 after the file and the reason are logged.
void writeInfoOrEnd(bool temporary, const HudsonInfo& info) {
  // Cleared so that osError can tell a system error from none.
  errno = 0;
  if (hudson_detail::writeInfoFile(temporary, info, true)) return;
  logWrite(format("Can't write %s: %s", hudsonPath(hudsonFile("MSGINFO", temporary)).c_str(),
                  osError().c_str()),
           kLogAlways);
  logWriteAndEnd(kHudsonCantWriteInfoText, kLogAlways, 1);
}

// Without "Message base sharing" the run adds to MSGINFO.DAT itself: a
// record that an earlier run left torn (a full disk) is recomputed from the
// headers of MSGHDR.DAT first. With sharing the real files are added to by
// the merge and Post only, each of which checks under the lock.
void settleRealInfo(HudsonBase& base) {
  bool recomputed = false;
  // checkHudsonInfo counts the headers of MSGHDR.DAT. When MSGINFO does not match them, it
  // replaces working with a record rebuilt from the headers.
  if (!checkHudsonInfo(base.header, hudsonPath("MSGINFO.DAT"), base.working, &recomputed)) {
    logWriteAndEnd(kHudsonCantOpenText, kLogAlways, 1);
  }
  if (!recomputed) return;
  // The rebuilt record is written and synced at once, then made both committed and stored, so
  // neither commit nor close treats it as a pending change.
  writeInfoOrEnd(false, base.working);
  base.committed = base.working;
  base.stored = base.working;
}

uint32_t recordsOf(platform::File& file, size_t recordSize) {
  const int64_t size = file.size();
  // Only whole records count: a partial trailing record is ignored, and a failed size query gives
  // 0.
  return size <= 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(size) / recordSize);
}

// Cuts file to records x recordSize when it is longer.
bool cutBack(platform::File& file, uint64_t length) {
  const int64_t size = file.size();
  if (size < 0) return false;
  // Never lengthens a file. A file already at or below length stays as it is, so only a failed
  // size query or truncate fails.
  return static_cast<uint64_t>(size) <= length || file.truncate(length);
}

bool cutBackPath(const std::string& path, uint64_t length) {
  platform::OpenMode mode = readWriteMode();
  // Open-existing keeps a cut-back from creating files.
  mode.create = platform::Create::OpenExisting;
  platform::FileError error = platform::FileError::None;
  platform::File file = platform::File::open(path, mode, &error);
  // A missing file is fine only when its recorded length was 0; any other open failure fails.
  if (!file.isOpen()) return error == platform::FileError::NotFound && length == 0;
  return cutBack(file, length) && file.close();
}

}  // namespace

std::string hudsonDirectory() { return messageDirectory(fieldText(run().config.bbsPath)); }

std::string hudsonPath(std::string_view fileName) {
  return hudsonDirectory() + std::string(fileName);
}

bool hudsonSharing() { return (run().config.mbOptions & kMbSharing) != 0; }

// For example, MSGHDR with temporary set gives MSGHDR.FMG.
std::string hudsonFile(std::string_view stem, bool temporary) {
  return std::string(stem) + (temporary ? ".FMG" : ".DAT");
}

void readHudsonBaseSizes(HudsonState& hudson) {
  platform::OpenMode mode;  // read, deny none, existing
  platform::File text = platform::File::open(hudsonPath("MSGTXT.DAT"), mode);
  // A missing MSGTXT.DAT counts as 0 records.
  hudson.originalTextRecords = text.isOpen() ? recordsOf(text, kHudsonTextRecordSize) : 0;
}

namespace hudson_detail {

HudsonInfo readInfoFile(bool temporary) {
  platform::OpenMode mode;
  platform::File file = platform::File::open(hudsonPath(hudsonFile("MSGINFO", temporary)), mode);
  HudsonInfoBytes bytes{};
  if (!file.isOpen() || !file.readExact(bytes.data(), bytes.size())) return HudsonInfo{};
  return decodeHudsonInfo(bytes);
}

bool writeInfoFile(bool temporary, const HudsonInfo& info, bool sync) {
  platform::OpenMode mode = readWriteMode();
  mode.access = platform::Access::Write;
  platform::File file = platform::File::open(hudsonPath(hudsonFile("MSGINFO", temporary)), mode);
  if (!file.isOpen()) return false;
  HudsonInfoBytes bytes;
  encodeHudsonInfo(info, bytes);
  // The record is rewritten in place at offset 0; sync is optional so that commits can skip the
  // fdatasync.
  return file.seek(0) && file.writeAll(bytes.data(), bytes.size()) && (!sync || file.sync()) &&
         file.close();
}

bool storeText(HudsonState& hudson, HudsonBase& base, const MessageRecord& record,
               bool dropAreaLine, uint32_t& first, uint16_t& count) {
  // first is taken before any record is packed, so it names this message's first record. After a
  // failure first is set but count is not.
  first = base.textRecords;
  TextRecordPacker packer(hudson, base);
  std::string_view text = textView(record.text);
  // The AREA line is dropped up to and including its CR and one following LF; a text with no CR is
  // dropped whole.
  if (dropAreaLine && text.starts_with(kAreaLinePrefix)) {
    const size_t cr = text.find(kCr);
    size_t skip = cr == std::string_view::npos ? text.size() : cr + 1;
    if (skip < text.size() && text[skip] == kLf) ++skip;
    text.remove_prefix(skip);
  }
  if (!packer.put(text)) return false;
  // SEEN-BY lines become kludge lines.
  std::string_view seenBy = textView(record.seenByLines);
  // Each line is put with its CR, and the last one may have none. Only lines starting with
  // "SEEN-BY: " get the byte 1 in front; other lines pass unchanged.
  while (!seenBy.empty()) {
    const size_t end = seenBy.find(kCr);
    const size_t length = end == std::string_view::npos ? seenBy.size() : end + 1;
    if (seenBy.starts_with("SEEN-BY: ") && !packer.put("\x01")) return false;
    if (!packer.put(seenBy.substr(0, length))) return false;
    seenBy.remove_prefix(length);
  }
  if (!packer.put(textView(record.pathLines)) || !packer.finish()) return false;
  count = packer.count();
  return true;
}

}  // namespace hudson_detail

void openHudsonBase(HudsonState& s, bool direct) {
  assert(!s.base && "the Hudson base is already open");
  // Under sharing, a direct open writes the .DAT files themselves.
  const bool temporary = hudsonSharing() && !direct;
  std::unique_ptr<HudsonBase> base;
  try {
    base = std::make_unique<HudsonBase>();
    // If allocation fails, the program ends with errorlevel 2.
    base->headerBuffer.resize(kHudsonHeaderBufferRecords * kHudsonHeaderSize);
    base->indexBuffer.resize(kHudsonHeaderBufferRecords * kHudsonIndexSize);
    base->receiverBuffer.resize(kHudsonHeaderBufferRecords * kHudsonReceiverSize);
    base->textBuffer.resize(kHudsonTextBufferRecords * kHudsonTextRecordSize);
  } catch (const std::bad_alloc&) {
    logWriteAndEnd(kHudsonNoMemoryText, kLogAlways, 2);
  }
  base->direct = direct;
  base->temporary = temporary;
  // All three copies start equal, so no MSGINFO write happens until something changes working.
  base->working = hudson_detail::readInfoFile(temporary);
  base->committed = base->working;
  base->stored = base->working;
  struct Slot {
    platform::File* file;
    const char* stem;
  };
  const Slot slots[] = {{&base->header, "MSGHDR"},
                        {&base->text, "MSGTXT"},
                        {&base->receiver, "MSGTOIDX"},
                        {&base->index, "MSGIDX"}};
  // Each file is opened, created if missing, and placed at its end; any failure ends the run with
  // errorlevel 1.
  for (const Slot& slot : slots) {
    *slot.file =
        platform::File::open(hudsonPath(hudsonFile(slot.stem, temporary)), readWriteMode());
    if (!slot.file->isOpen() || !slot.file->seekEnd()) {
      logWriteAndEnd(kHudsonCantOpenText, kLogAlways, 1);
    }
  }
  // Reached only without sharing. The header count seeks through MSGHDR, so the file is put back
  // at its end afterwards.
  if (!temporary && !hudsonSharing()) {
    settleRealInfo(*base);
    if (!base->header.seekEnd()) logWriteAndEnd(kHudsonCantOpenText, kLogAlways, 1);
  }
  // The committed lengths start as the lengths at open, so a close with no commit cuts the files
  // back to what existed before.
  base->committedHeaders = recordsOf(base->header, kHudsonHeaderSize);
  base->committedTexts = recordsOf(base->text, kHudsonTextRecordSize);
  // New text records are numbered right after the existing ones.
  base->textRecords = base->committedTexts;
  s.base = std::move(base);
  s.lastRead.valid = false;
}

int writeHudsonMessage(HudsonState& s, MessageRecord& record, uint16_t board, bool keepSeenBy) {
  if (board == 0) return 0;
  if (!s.base) return 1;
  HudsonBase& base = *s.base;
  const Config& config = run().config;
  // Numbers continue from working.highest. At 0xFFFFFFFF the +1 wraps to 0 and the write stops.
  const uint32_t number = base.working.highest + 1;
  if (number == 0) {
    logWrite(kHudsonHighestReachedText, kLogAlways);
    return 1;
  }
  // Clearing the first byte empties the SEEN-BY buffer, so storeText adds no SEEN-BY lines.
  if (!keepSeenBy) record.seenByLines[0] = '\0';

  HudsonHeader header{};
  const bool special = board == config.badBoard || board == config.dupBoard;
  uint32_t firstText = 0;  // the header is packed: no references to its fields
  uint16_t textCount = 0;
  // The text is stored before any header is buffered. A failure here leaves only text records,
  // which the close cuts back as uncommitted; no header points at them. Bad and dup boards keep
  // their AREA line.
  if (!hudson_detail::storeText(s, base, record, !special, firstText, textCount)) return 1;
  header.firstText = firstText;
  header.textCount = textCount;
  header.number = number;
  const bool netmail = isNetmailBoard(board, run().config);
  // Addresses, cost and network attributes are set only for netmail boards, and the network
  // attribute always includes kHudsonSent.
  if (netmail) {
    header.destNet = record.destination.net;
    header.destNode = record.destination.node;
    header.origNet = record.origin.net;
    header.origNode = record.origin.node;
    header.destZone = static_cast<uint8_t>(record.destination.zone);
    header.origZone = static_cast<uint8_t>(record.origin.zone);
    header.cost = record.cost;
    header.netAttribute = networkAttributesOf(record.attribute) | kHudsonSent;
  }
  header.attribute = static_cast<uint16_t>(
      ((record.attribute & kAttrPrivate) ? kHudsonPrivate : 0) | (netmail ? kHudsonNetmail : 0));
  header.board = board;
  setPostingTime(header, record.hour, record.minute);
  setPostingDate(header, record.month, record.day, record.year);
  // The prefix is stripped from the record's own subject, so whoever uses the record afterwards
  // sees the stripped subject too.
  if (config.mbOptions & kMbRemoveRe) {
    const std::string_view subject = fieldText(record.subject);
    const size_t skip = stripReplyPrefix(subject);
    if (skip > 0) setFieldText(record.subject, std::string(subject.substr(skip)));
  }
  // Stored as Pascal strings cut to 35 characters for the names and 72 for the subject.
  setPascalText(header.receiver, fieldText(record.toUserName), 35);
  setPascalText(header.sender, fieldText(record.fromUserName), 35);
  setPascalText(header.subject, fieldText(record.subject), 72);
  // Only a subject short enough for the tail gets the message date and the run's start time
  // appended.
  if (header.subject[0] <= kSubjectTailMaxLength) {
    const uint32_t date = tailMessageDate(record.year, record.month, record.day, record.hour,
                                          record.minute, record.second);
    setSubjectTail(header, makeSubjectTail(pascalText(header.subject), date, run().log.startTime));
  }

  // A full buffer is written out first. All three buffers share one slot index, so a message's
  // header, index and receiver entry stay in the same slot.
  if (base.bufferedHeaders == kHudsonHeaderBufferRecords && !writeHeaderBuffers(base)) return 1;
  const size_t slot = base.bufferedHeaders;
  encodeHudsonHeader(header,
                     std::span<uint8_t, kHudsonHeaderSize>(
                         base.headerBuffer.data() + slot * kHudsonHeaderSize, kHudsonHeaderSize));
  encodeHudsonIndex({number, board},
                    std::span<uint8_t, kHudsonIndexSize>(
                        base.indexBuffer.data() + slot * kHudsonIndexSize, kHudsonIndexSize));
  std::memcpy(base.receiverBuffer.data() + slot * kHudsonReceiverSize, header.receiver,
              kHudsonReceiverSize);
  ++base.bufferedHeaders;
  base.appended = true;

  // The counts change only after the entries are buffered, so an earlier failure leaves them as
  // they were. lowest 0 means none yet, and active counts only boards 1..kHudsonBoards.
  HudsonInfo& info = base.working;
  info.highest = number;
  if (info.lowest == 0 || info.lowest > number) info.lowest = number;
  if (board <= kHudsonBoards) ++info.active[board - 1];
  ++info.total;
  ++s.pending.hudsonMessages;
  return 0;
}

int flushHudsonBuffers(HudsonState& s) {
  // A closed base has nothing to flush and succeeds.
  if (!s.base) return 0;
  if (!writeHeaderBuffers(*s.base)) return 1;
  return writeTextBuffer(*s.base) ? 0 : 1;
}

int commitHudsonBase(HudsonState& s, bool direct) {
  if (!s.base) return 1;
  HudsonBase& base = *s.base;
  assert(base.direct == direct);
  (void)direct;
  // Whatever is still buffered belongs to this commit.
  if (flushHudsonBuffers(s) != 0) return 1;
  // On Linux every write is in the file at once: the directory entries need
  // no update. MSGINFO is written unless "Quick toss" defers it to the close.
  if (!(run().config.mbOptions & kMbQuickToss) && base.working != base.stored) {
    // Written without fdatasync; syncHudsonBase makes it durable.
    if (!hudson_detail::writeInfoFile(base.temporary, base.working)) {
      logWrite(kHudsonCantWriteInfoText, kLogAlways);
      return 1;
    }
    base.stored = base.working;
  }
  // The lengths are read after the flush, so they cover every record written so far.
  base.committed = base.working;
  base.committedHeaders = recordsOf(base.header, kHudsonHeaderSize);
  base.committedTexts = recordsOf(base.text, kHudsonTextRecordSize);
  base.appended = false;
  RunStatistics& stats = run().stats;
  // The pending counts are added into 16-bit statistics, which wrap past 65535, then cleared for
  // the next commit.
  stats.hudsonMessages = static_cast<uint16_t>(stats.hudsonMessages + s.pending.hudsonMessages);
  stats.echomailStored = static_cast<uint16_t>(stats.echomailStored + s.pending.echomailAccepted);
  stats.duplicates = static_cast<uint16_t>(stats.duplicates + s.pending.duplicates);
  stats.badMessages = static_cast<uint16_t>(stats.badMessages + s.pending.badMessages);
  s.pending = {};
  return 0;
}

void closeHudsonBase(HudsonState& s, bool direct) {
  if (!s.base) return;
  std::unique_ptr<HudsonBase> base = std::move(s.base);
  assert(base->direct == direct);
  (void)direct;
  // appended is cleared by each commit, so a close right after a commit cuts nothing.
  if (base->appended) {
    // Data written after the last commit is dropped.
    (void)cutBack(base->header, uint64_t{base->committedHeaders} * kHudsonHeaderSize);
    (void)cutBack(base->receiver, uint64_t{base->committedHeaders} * kHudsonReceiverSize);
    (void)cutBack(base->index, uint64_t{base->committedHeaders} * kHudsonIndexSize);
    (void)cutBack(base->text, uint64_t{base->committedTexts} * kHudsonTextRecordSize);
  }
  // Copied out before reset, which destroys the base they live in.
  const bool temporary = base->temporary;
  const HudsonInfo committed = base->committed;
  // Under Quick toss the committed record may never have been written; the close writes it then.
  const bool changed = base->committed != base->stored;
  base.reset();  // closes the files and frees the buffers
  s.pending = {};
  s.lastRead.valid = false;
  // Synced before the caller lets the recovery journal go: a power loss
  // must not take the counts back behind the committed messages.
  if (changed) writeInfoOrEnd(temporary, committed);
}

bool hudsonCommitState(const HudsonState& s, HudsonCommitState& state) {
  if (!s.base) return false;
  const HudsonBase& base = *s.base;
  state.headerPath = base.header.path();
  state.textPath = base.text.path();
  state.indexPath = base.index.path();
  state.receiverPath = base.receiver.path();
  state.infoPath = hudsonPath(hudsonFile("MSGINFO", base.temporary));
  // Byte lengths come from committed record counts: for example, 10 committed headers give 10 ×
  // kHudsonHeaderSize bytes of MSGHDR.
  state.headerBytes = uint64_t{base.committedHeaders} * kHudsonHeaderSize;
  state.indexBytes = uint64_t{base.committedHeaders} * kHudsonIndexSize;
  state.receiverBytes = uint64_t{base.committedHeaders} * kHudsonReceiverSize;
  state.textBytes = uint64_t{base.committedTexts} * kHudsonTextRecordSize;
  encodeHudsonInfo(base.committed, state.info);
  return true;
}

bool syncHudsonBase(HudsonState& s) {
  if (!s.base) return true;
  HudsonBase& base = *s.base;
  if (!base.header.sync() || !base.text.sync() || !base.index.sync() || !base.receiver.sync()) {
    return false;
  }
  platform::OpenMode mode;
  platform::File info =
      platform::File::open(hudsonPath(hudsonFile("MSGINFO", base.temporary)), mode);
  // MSGINFO is opened only to sync it, and a missing one is not a failure.
  return !info.isOpen() || info.sync();
}

bool restoreHudsonCommitState(const HudsonCommitState& state) {
  // Every file is tried even after an earlier failure; ok gathers all the results.
  bool ok = cutBackPath(state.headerPath, state.headerBytes);
  ok = cutBackPath(state.textPath, state.textBytes) && ok;
  ok = cutBackPath(state.indexPath, state.indexBytes) && ok;
  ok = cutBackPath(state.receiverPath, state.receiverBytes) && ok;
  platform::OpenMode mode = readWriteMode();
  mode.access = platform::Access::Write;
  platform::File info = platform::File::open(state.infoPath, mode);
  // MSGINFO gets the recorded committed record, synced, so the counts match the cut-back files.
  ok = info.isOpen() && info.seek(0) && info.writeAll(state.info.data(), state.info.size()) &&
       info.sync() && info.close() && ok;
  return ok;
}

}  // namespace norva
