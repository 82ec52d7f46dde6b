/*
 * Packs one JAM base into new files, then swaps them in for the old ones. The new base drops
 * deleted messages and is numbered from 1. execute runs the steps in a fixed order:
 * readHeaderInfo, loadIndex, walkHeaders, chooseMessages, copyMessages, updateReplyChains and
 * carryLastRead. It then syncs the new files, writes a swap marker and calls settleSwap. The steps
 * share state through JamRebuildWork: the index claims, the per-position slots, the kept messages,
 * the CRC lists and the buffers. The walk also tolerates a damaged base: it uses the index and
 * header signatures to decide which headers are real, counts what it refused, and reportDamage
 * logs those counts after a successful swap.
 */
#include "msgbase/jam_rebuild.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/config.h"
#include "common/crc32.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_buffered_io.h"
#include "msgbase/jam_format.h"
#include "msgbase/jam_swap.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/pending_file.h"

namespace norva {
namespace {

using jam_rebuild_detail::AppendWriter;
using jam_rebuild_detail::BlockReader;
using jam_rebuild_detail::copyBytes;
using jam_rebuild_detail::CopyResult;
using jam_rebuild_detail::kFiles;
using jam_rebuild_detail::kScatteredReadSize;
using jam_rebuild_detail::settleSwap;

// Size of each of the six stream buffers that prepareWork makes for the BlockReaders and
// AppendWriters.
constexpr size_t kStreamBufferSize = 256 * 1024;
// JAM offsets and index positions are stored in 32 bits, so copyMessages fails rather than write a
// new file past this point, and loadIndex refuses an index with more positions than this.
constexpr uint64_t kMaxOffset = 0xFFFFFFFF;
// The four bytes that walkHeaders searches for when it looks for the next header after bytes that
// held none.
constexpr std::array<uint8_t, 4> kSignature = {'J', 'A', 'M', 0};
// What an old index position says besides the number in the header it
// names (JamRebuildWork::slots).
constexpr uint64_t kSlotNoMessage = uint64_t{1} << 32;
// Both slot markers lie above any 32-bit message number, so neither can equal a header number that
// walkHeaders stores in a slot; an unconfirmed slot is one whose position was never confirmed by a
// header.
constexpr uint64_t kSlotUnconfirmed = (uint64_t{1} << 32) + 1;
// The reply links that a rebuild sets.
static_assert(offsetof(JamMessageHeader, replyTo) == 24);
static_assert(offsetof(JamMessageHeader, firstReply) == 28);
static_assert(offsetof(JamMessageHeader, nextReply) == 32);

// The directory is synced after the new files and after the swap marker are written, so that their
// names, not only their contents, are durable.
std::string directoryPart(std::string_view basePath) {
  return std::string(platform::directoryOf(platform::hostPath(basePath)));
}

// The old files are only read and must already exist; denying all sharing keeps other processes
// out while they are copied.
platform::OpenMode oldFileMode() {
  platform::OpenMode mode;
  mode.access = platform::Access::Read;
  mode.share = platform::Share::DenyAll;
  mode.create = platform::Create::OpenExisting;
  return mode;
}

// The new files are truncated on open, so a leftover from an earlier failed run starts empty.
platform::OpenMode newFileMode() {
  platform::OpenMode mode;
  mode.access = platform::Access::ReadWrite;
  mode.share = platform::Share::DenyAll;
  mode.create = platform::Create::Truncate;
  return mode;
}

// Reallocates, and zeroes, only when the size differs, so buffers reused across bases keep their
// memory.
void ensureSize(std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.size() != size) buffer.assign(size, 0);
}

// One rebuild of one base.
class Rebuild {
 public:
  // The reporter is taken from the session, so the progress and log output go to the session's
  // reporter.
  Rebuild(JamSession& session, JamRebuildWork& work, std::string basePath, std::string tag)
      : session_(session),
        reporter_(session.reporter),
        work_(work),
        basePath_(std::move(basePath)),
        tag_(std::move(tag)) {}

  // Returns kJamRebuildDone, kJamRebuildNotAvailable or kJamRebuildFailed; freedBytes grows only
  // when the swap succeeds.
  int execute(int64_t& freedBytes, JamRebuildJournal* journal);

 private:
  // For example, name(".jhr") is the base path with ".jhr" appended.
  std::string name(std::string_view extension) const { return basePath_ + std::string(extension); }
  // The old files, read-only, and the new ones, created; all with access
  // denied to others.
  [[nodiscard]] bool openFiles();
  // The lock byte of the old ".jhr"; kJamRebuildDone when taken (or
  // locking is off).
  [[nodiscard]] int lockOldHeader();
  // The parts of the rebuild; each logs what failed.
  [[nodiscard]] bool readHeaderInfo();
  [[nodiscard]] bool loadIndex();
  [[nodiscard]] bool walkHeaders();
  void chooseMessages();
  [[nodiscard]] bool copyMessages();
  void reportDamage();
  [[nodiscard]] bool updateReplyChains();
  [[nodiscard]] bool carryLastRead();
  [[nodiscard]] bool syncNewFiles();
  void showProgress(const char* word);
  // Logs the text (a step's failure) and returns false.
  bool fail(std::string_view text);
  // Logs the damage text with the base path and returns false, so a step can end with "return
  // damaged(...)".
  bool damaged(const std::string& what);
  void closeAll();
  void removeNewFiles();
  // The common exit for disk trouble: it closes everything, removes the unfinished new files, logs
  // the problem and returns kJamRebuildFailed.
  int failed();

  JamSession& session_;
  MsgbaseReporter& reporter_;
  JamRebuildWork& work_;
  const std::string basePath_;
  const std::string tag_;
  // Old .jhr, .jdt, .jdx, .jlr, then new $hr, $dt, $dx, $lr.
  platform::File old_[4];
  platform::PendingFile new_[4];
  // The old lengths are taken when the files are opened; the new ones are set by copyMessages and
  // carryLastRead and feed the freed-bytes sum.
  uint64_t oldLength_[4] = {0, 0, 0, 0};
  uint64_t newLength_[4] = {0, 0, 0, 0};
  // The old base's header info block, rewritten for the new base by readHeaderInfo and
  // copyMessages.
  JamHeaderInfo info_{};
  // The old base's first message number; index position p holds old number oldBase_ + p.
  uint32_t oldBase_ = 1;
  // The column just after the "processing" text, where each progress word overwrites the one
  // before.
  int progressColumn_ = 0;
  // What the walk of a damaged base refused, skipped or found.
  struct Damage {
    // Each counter is logged by reportDamage only when it is non-zero.
    uint64_t indexOutside = 0, indexNoHeader = 0, indexTwice = 0, indexCut = 0;
    uint64_t headerCut = 0, headerText = 0, headerOverlap = 0;
    uint64_t skippedBytes = 0, unlistedKept = 0, superseded = 0;
  } damage_;

  platform::File& oldHeader() { return old_[0]; }
  platform::File& oldText() { return old_[1]; }
  platform::File& oldIndex() { return old_[2]; }
  platform::File& oldLastRead() { return old_[3]; }
  platform::File& newHeader() { return new_[0].file(); }
  platform::File& newText() { return new_[1].file(); }
  platform::File& newIndex() { return new_[2].file(); }
  platform::File& newLastRead() { return new_[3].file(); }
};

// The old files are opened first; a failure there (other than a missing last-read file) or an
// unreadable size stops before any new file is created.
bool Rebuild::openFiles() {
  for (int i = 0; i < 4; ++i) {
    platform::FileError error = platform::FileError::None;
    old_[i] = platform::File::open(name(kFiles[i].extension), oldFileMode(), &error);
    if (old_[i].isOpen()) {
      const int64_t length = old_[i].size();
      if (length < 0) return false;
      oldLength_[i] = static_cast<uint64_t>(length);
      continue;
    }
    // The last-read file may be missing.
    if (i != 3 || error != platform::FileError::NotFound) return false;
  }
  for (int i = 0; i < 4; ++i) {
    // Each new file is created under its temporary extension and paired with the final name it
    // takes at the swap; until then it is pending and is discarded on failure.
    new_[i] = platform::PendingFile::open(name(kFiles[i].newExtension), name(kFiles[i].extension),
                                          newFileMode());
    if (!new_[i].pending()) return false;
  }
  return true;
}

// The lock is on byte 0 of the old header file; the base is still open when this is called, so it
// is held through the swap.
int Rebuild::lockOldHeader() {
  if (work_.lockState == JamLockState::Off) return kJamRebuildDone;
  // A base that others hold locked is retried every kJamLockRetryMillis until lockWaitMillis have
  // passed.
  const int64_t deadline = platform::monotonicMillis() + work_.lockWaitMillis;
  while (true) {
    if (oldHeader().lockRegion(0, 1)) {
      work_.lockState = JamLockState::On;
      return kJamRebuildDone;
    }
    // Any error other than a lock violation is taken to mean that locks are not supported. Once a
    // run has seen a lock succeed (state On), such an error makes this base unavailable.
    if (oldHeader().lastError() != platform::FileError::LockViolation) {
      // No lock service: the first request decides for the run.
      if (work_.lockState != JamLockState::Undecided) {
        logWrite(format(kJamNotAvailableFormat, tag_.c_str()), kLogAlways);
        return kJamRebuildNotAvailable;
      }
      work_.lockState = JamLockState::On;
      // With sharing configured, a base cannot be rebuilt without locks. The state is left On, so
      // later bases also end as not available.
      if (run().config.mbOptions & kMbSharing) {
        reporter_.endLine();
        logWrite(kShareRequiredText, kLogAlways);
        return kJamRebuildNotAvailable;
      }
      work_.lockState = JamLockState::Off;
      return kJamRebuildDone;
    }
    // The deadline is checked only after a failed attempt, so even a wait of 0 tries once.
    if (platform::monotonicMillis() >= deadline) {
      logWrite(format(kJamLockedFormat, basePath_.c_str()), kLogAlways);
      return kJamRebuildNotAvailable;
    }
    platform::sleepMillis(kJamLockRetryMillis);
  }
}

// Moves back to the saved column before writing, so successive words replace each other on one
// line.
void Rebuild::showProgress(const char* word) {
  reporter_.setColumn(progressColumn_);
  reporter_.showAndClearLine(word);
}

bool Rebuild::fail(std::string_view text) {
  reporter_.endLine();
  logWrite(text, kLogAlways);
  return false;
}

bool Rebuild::damaged(const std::string& what) {
  return fail(format(kJamDamagedFormat, basePath_.c_str(), what.c_str()));
}

bool Rebuild::readHeaderInfo() {
  // The header info block of the new base: numbers from 1, one more
  // modification, the count set at the end.
  JamHeaderInfoBytes block;
  if (!oldHeader().readExactAt(0, block.data(), block.size())) {
    return fail(kJamCantReadOldHeaderText);
  }
  info_ = decodeJamHeaderInfo(block);
  if (!hasJamSignature(info_.signature)) return damaged("no JAM signature at offset 0");
  // The old base number is kept before it is reset; walkHeaders and chooseMessages need it to turn
  // index positions into old message numbers.
  oldBase_ = info_.baseMsgNum;
  info_.baseMsgNum = 1;
  info_.modCounter += 1;
  info_.activeMsgs = 0;
  // This block is written now with a count of 0; copyMessages counts the copied messages and
  // rewrites it at the end.
  encodeJamHeaderInfo(info_, block);
  if (!newHeader().writeAllAt(0, block.data(), block.size())) {
    return fail(kJamCantWriteNewHeaderText);
  }
  return true;
}

bool Rebuild::loadIndex() {
  // A trailing partial record is ignored and counted once as indexCut; for example, a length of
  // two and a half records gives 2 positions.
  const uint64_t positions = oldLength_[2] / kJamIndexRecordSize;
  if (oldLength_[2] % kJamIndexRecordSize != 0) damage_.indexCut += 1;
  // Positions are stored as uint32 in the claims, so more than 32 bits of them cannot be handled.
  if (positions > kMaxOffset) return fail(kJamCantReadOldHeaderText);
  work_.claims.clear();
  // Every slot starts unconfirmed; only positions marked as empty, or confirmed by a header in
  // walkHeaders, change.
  work_.slots.assign(positions, kSlotUnconfirmed);
  BlockReader reader(oldIndex(), oldLength_[2], work_.indexIn);
  std::array<uint8_t, kJamIndexRecordSize> bytes;
  for (uint64_t position = 0; position < positions; ++position) {
    if (!reader.read(position * kJamIndexRecordSize, bytes.data(), bytes.size())) {
      return fail(kJamCantReadOldHeaderText);
    }
    const JamIndexRecord record = decodeJamIndexRecord(bytes);
    // A position marked as having no message lets chooseMessages drop an unlisted header that
    // still carries that number.
    if (record.headerOffset == kJamNoMessage) {
      work_.slots[position] = kSlotNoMessage;
      continue;
    }
    // Offsets inside the header info block or past the end of the header file are counted and
    // dropped, and their slot stays unconfirmed.
    if (record.headerOffset < kJamHeaderInfoSize || record.headerOffset >= oldLength_[0]) {
      damage_.indexOutside += 1;
      continue;
    }
    work_.claims.push_back(
        {record.headerOffset, static_cast<uint32_t>(position), record.receiverCrc});
  }
  // Written in order, the index is sorted by offset already.
  const auto byOffset = [](const JamIndexClaim& a, const JamIndexClaim& b) {
    return a.headerOffset != b.headerOffset ? a.headerOffset < b.headerOffset
                                            : a.position < b.position;
  };
  // Sorting by offset, then by position, lets walkHeaders match claims in one forward pass; among
  // claims naming the same offset, the lowest position comes first.
  if (!std::is_sorted(work_.claims.begin(), work_.claims.end(), byOffset)) {
    std::sort(work_.claims.begin(), work_.claims.end(), byOffset);
  }
  return true;
}

// Walks the header file from just after the info block. next marks the first claim not yet
// settled, and each claim is settled exactly once: it is owned by a header, counted twice,
// swallowed by a refused header, or counted as naming no header.
bool Rebuild::walkHeaders() {
  const uint64_t length = oldLength_[0];
  const uint64_t textLength = oldLength_[1];
  BlockReader reader(oldHeader(), length, work_.headerIn);
  const std::vector<JamIndexClaim>& claims = work_.claims;
  work_.kept.clear();
  size_t next = 0;  // the first claim not yet settled
  std::array<uint8_t, kJamMessageHeaderSize> bytes;
  // True only when a whole header fits at the offset and its first four bytes are the signature.
  const auto signatureAt = [&](uint64_t offset) {
    uint8_t signature[4];
    return offset + kJamMessageHeaderSize <= length &&
           reader.read(offset, signature, sizeof signature) && hasJamSignature(signature);
  };
  enum class Found { None, CutShort, Header };
  uint64_t at = kJamHeaderInfoSize;
  bool searching = false;  // the bytes before held no header
  while (at < length) {
    // Records naming a place the walk has passed name no header.
    while (next < claims.size() && claims[next].headerOffset < at) {
      damage_.indexNoHeader += 1;
      ++next;
    }
    size_t named = next;  // claims [next, named) name this place
    while (named < claims.size() && claims[named].headerOffset == at) ++named;

    JamMessageHeader header{};
    Found found = Found::None;
    // Fewer bytes than a header are left: a signature there can only be a cut-short header.
    if (at + kJamMessageHeaderSize > length) {
      uint8_t signature[4];
      if (at + sizeof signature <= length && reader.read(at, signature, sizeof signature) &&
          hasJamSignature(signature)) {
        found = Found::CutShort;
      }
    } else {
      if (!reader.read(at, bytes.data(), bytes.size())) return fail(kJamCantReadOldHeaderText);
      header = decodeJamMessageHeader(bytes);
      if (hasJamSignature(header.signature)) {
        // A header whose subfield area runs past the end of the file counts as cut short, not as a
        // header.
        found = at + kJamMessageHeaderSize + header.subfieldLength > length ? Found::CutShort
                                                                            : Found::Header;
      }
    }
    // Found by its signature alone: it must look like a header.
    if (found != Found::None && searching && named == next &&
        ((found == Found::CutShort && at + kJamMessageHeaderSize > length) ||
         header.revision != kJamRevision || header.subfieldLength >= kJamSubfieldAreaLimit)) {
      found = Found::None;
    }
    if (found == Found::Header) {
      const uint64_t end = at + kJamMessageHeaderSize + header.subfieldLength;
      // A header that the index names starting inside this one: this one's
      // length is wrong (or it was cut and written over); the other wins.
      size_t inside = named;
      // Claims that start inside this header's extent but have no signature there are passed over;
      // the first one that has a signature wins.
      while (inside < claims.size() && claims[inside].headerOffset < end &&
             !signatureAt(claims[inside].headerOffset)) {
        ++inside;
      }
      // The walk jumps to the winning claim's offset. Passed-over claims below it are then counted
      // as naming no header by the loop at the top.
      if (inside < claims.size() && claims[inside].headerOffset < end) {
        damage_.headerOverlap += 1;
        next = named;
        at = claims[inside].headerOffset;
        searching = false;
        continue;
      }
      // A deleted header still settles its claims and sets its slot, but it is not kept.
      const bool keep = (header.attribute & kJamDeleted) == 0;
      // Only kept headers are checked against the old text file. A refused one settles its claims
      // without setting a slot, so its position stays unconfirmed.
      if (keep && uint64_t{header.textOffset} + header.textLength > textLength) {
        damage_.headerText += 1;
        next = named;
        at = end;
        searching = false;
        continue;
      }
      // A header that no record names is kept with its own number and receiver CRC 0;
      // chooseMessages decides later whether it stays.
      if (named == next) {
        if (keep) work_.kept.push_back({static_cast<uint32_t>(at), header.messageNumber, 0, false});
      } else {
        // The record whose number is the header's own keeps it, else the
        // first; the others are refused. (A refused header takes its
        // records with it: they are not counted again.)
        size_t owner = next;
        // For example, with oldBase_ 100, two claims at positions 4 and 7 naming a header whose
        // number is 107: position 7 owns it, and indexTwice grows by 1.
        for (size_t i = next; i < named; ++i) {
          if (uint64_t{oldBase_} + claims[i].position == header.messageNumber) {
            owner = i;
            break;
          }
        }
        damage_.indexTwice += named - next - 1;
        const JamIndexClaim& claim = claims[owner];
        // The slot records the header's own number, which chooseMessages compares with unlisted
        // copies. The kept message, though, takes its old number from the owning position.
        work_.slots[claim.position] = header.messageNumber;
        if (keep) {
          work_.kept.push_back(
              {static_cast<uint32_t>(at), oldBase_ + claim.position, claim.receiverCrc, true});
        }
      }
      next = named;
      at = end;
      searching = false;
      continue;
    }
    // A cut-short header settles the claims that name it; its bytes are not counted as skipped.
    if (found == Found::CutShort) {
      damage_.headerCut += 1;
      next = named;
    }
    // No header here: on to the next signature.
    const uint64_t from = at;
    uint64_t look = at + 1;
    // With no further signature, the walk ends at the end of the file.
    at = length;
    std::array<uint8_t, kScatteredReadSize> chunk;
    // Reads in chunks. Each chunk starts three bytes before the end of the previous one, so a
    // signature split across two chunks is still found.
    while (look + 4 <= length) {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(chunk.size(), length - look));
      if (!reader.read(look, chunk.data(), size)) return fail(kJamCantReadOldHeaderText);
      const auto hit = std::search(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(size),
                                   kSignature.begin(), kSignature.end());
      if (hit != chunk.begin() + static_cast<ptrdiff_t>(size)) {
        at = look + static_cast<uint64_t>(hit - chunk.begin());
        break;
      }
      if (look + size >= length) break;
      look += size - (kSignature.size() - 1);
    }
    // Bytes are counted as skipped only when nothing at all stood at the starting place.
    if (found == Found::None) damage_.skippedBytes += at - from;
    // The next place is found by its signature alone, so it must pass the checks above.
    searching = true;
  }
  // Claims beyond the last header the walk reached name no header.
  damage_.indexNoHeader += claims.size() - next;
  return true;
}

void Rebuild::chooseMessages() {
  // A message that no record names stays unless the index position of its
  // number says the number has no message, or names another header with
  // that number (a newer copy).
  std::vector<JamKeptMessage>& kept = work_.kept;
  const std::vector<uint64_t>& slots = work_.slots;
  size_t out = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    const JamKeptMessage& message = kept[i];
    // Only unlisted messages whose number falls within the old index are checked; any others stay.
    if (!message.listed && message.oldNumber >= oldBase_ &&
        message.oldNumber - oldBase_ < slots.size()) {
      const uint64_t slot = slots[message.oldNumber - oldBase_];
      if (slot == kSlotNoMessage) continue;
      // The slot holds the number of a listed header, which is the newer copy, so this one is
      // dropped.
      if (slot == message.oldNumber) {
        damage_.superseded += 1;
        continue;
      }
    }
    if (!message.listed) damage_.unlistedKept += 1;
    // Compacts in place, keeping the order of the walk for the messages that stay.
    kept[out++] = message;
  }
  kept.resize(out);
  // New numbers follow this order; ties in old number keep the lower header offset first.
  const auto byNumber = [](const JamKeptMessage& a, const JamKeptMessage& b) {
    return a.oldNumber != b.oldNumber ? a.oldNumber < b.oldNumber : a.headerOffset < b.headerOffset;
  };
  if (!std::is_sorted(kept.begin(), kept.end(), byNumber)) {
    std::stable_sort(kept.begin(), kept.end(), byNumber);
  }
}

bool Rebuild::copyMessages() {
  // The numbers map is filled in the same order as the new numbering, so carryLastRead can
  // renumber last-read records from it.
  work_.numbers.start(work_.kept.size());
  work_.msgIdCrcs.clear();
  work_.replyCrcs.clear();
  BlockReader oldHeaderReader(oldHeader(), oldLength_[0], work_.headerIn);
  BlockReader oldTextReader(oldText(), oldLength_[1], work_.textIn);
  // New headers start right after the info block that readHeaderInfo wrote.
  AppendWriter headers(newHeader(), kJamHeaderInfoSize, work_.headerOut);
  AppendWriter texts(newText(), 0, work_.textOut);
  AppendWriter index(newIndex(), 0, work_.indexOut);
  std::array<uint8_t, kJamMessageHeaderSize> headerBytes;
  std::array<uint8_t, kJamIndexRecordSize> indexBytes;
  for (const JamKeptMessage& message : work_.kept) {
    if (!oldHeaderReader.read(message.headerOffset, headerBytes.data(), headerBytes.size())) {
      return fail(kJamCantReadOldHeaderText);
    }
    JamMessageHeader header = decodeJamMessageHeader(headerBytes);
    const uint64_t textOffset = texts.position();
    const uint64_t headerOffset = headers.position();
    // For example, a new text position of 4,294,967,000 plus a text of 1,000 bytes exceeds
    // kMaxOffset, so the rebuild fails rather than store a truncated offset.
    if (textOffset + header.textLength > kMaxOffset ||
        headerOffset + kJamMessageHeaderSize + header.subfieldLength > kMaxOffset) {
      return fail(kJamCantWriteNewHeaderText);
    }
    switch (copyBytes(oldTextReader, header.textOffset, header.textLength, texts, work_.block)) {
      case CopyResult::Ok:
        break;
      case CopyResult::ReadFailed:
        return fail(kJamCantReadOldTextText);
      case CopyResult::WriteFailed:
        return fail(kJamCantWriteNewTextText);
    }
    work_.numbers.add(message.oldNumber);
    header.textOffset = static_cast<uint32_t>(textOffset);
    // keptCount after add gives 1, 2, 3, and so on, which matches the new base number of 1.
    header.messageNumber = work_.numbers.keptCount();
    info_.activeMsgs += 1;
    // These two lists are indexed like the new messages; updateReplyChains builds the links from
    // them.
    work_.msgIdCrcs.push_back(header.msgIdCrc);
    work_.replyCrcs.push_back(header.replyCrc);

    // A message the index did not list gets its receiver CRC from its
    // receiver name subfield.
    JamIndexRecord record{message.receiverCrc, static_cast<uint32_t>(headerOffset)};
    const uint64_t subfieldsAt = uint64_t{message.headerOffset} + kJamMessageHeaderSize;
    bool subfieldsRead = false;
    if (!message.listed) {
      // The CRC of an empty name is used when the subfields have no receiver name or the area is
      // larger than the block.
      record.receiverCrc = crcLower("");
      // An area that fits the block is read once and used both for the CRC and for the copy below.
      if (header.subfieldLength <= work_.block.size()) {
        if (!oldHeaderReader.read(subfieldsAt, work_.block.data(), header.subfieldLength)) {
          return fail(kJamCantReadOldHeaderText);
        }
        subfieldsRead = true;
        JamSubfieldReader reader(
            std::span<const uint8_t>(work_.block.data(), header.subfieldLength));
        JamSubfield subfield;
        while (reader.next(subfield)) {
          if (subfield.id == kJamReceiverName && subfield.withinArea) {
            record.receiverCrc = crcLower(subfield.data);
            break;
          }
        }
      }
    }
    encodeJamIndexRecord(record, indexBytes);
    if (!index.append(indexBytes.data(), indexBytes.size())) {
      return fail(kJamCantWriteNewIndexText);
    }
    encodeJamMessageHeader(header, headerBytes);
    if (!headers.append(headerBytes.data(), headerBytes.size())) {
      return fail(kJamCantWriteNewHeaderText);
    }
    if (subfieldsRead) {
      if (!headers.append(work_.block.data(), header.subfieldLength)) {
        return fail(kJamCantWriteNewHeaderText);
      }
      continue;
    }
    // Any other subfield area is streamed from the old header file through copyBytes.
    switch (copyBytes(oldHeaderReader, subfieldsAt, header.subfieldLength, headers, work_.block)) {
      case CopyResult::Ok:
        break;
      case CopyResult::ReadFailed:
        return fail(kJamCantReadOldHeaderText);
      case CopyResult::WriteFailed:
        return fail(kJamCantWriteNewHeaderText);
    }
  }
  if (!texts.flush()) return fail(kJamCantWriteNewTextText);
  if (!index.flush()) return fail(kJamCantWriteNewIndexText);
  if (!headers.flush()) return fail(kJamCantWriteNewHeaderText);
  // The positions after the flush are the new file lengths used for the freed-bytes sum and by
  // updateReplyChains.
  newLength_[0] = headers.position();
  newLength_[1] = texts.position();
  newLength_[2] = index.position();

  // The header info block again, with the count.
  JamHeaderInfoBytes block;
  encodeJamHeaderInfo(info_, block);
  if (!newHeader().writeAllAt(0, block.data(), block.size())) {
    return fail(kJamCantWriteNewHeaderText);
  }
  return true;
}

void Rebuild::reportDamage() {
  // Joins the non-zero counts with ", "; zero counts are left out entirely.
  const auto reasons = [](std::initializer_list<std::pair<const char*, uint64_t>> counts) {
    std::string text;
    for (const auto& [format, count] : counts) {
      if (count == 0) continue;
      if (!text.empty()) text += ", ";
      text += norva::format(format, static_cast<unsigned long long>(count));
    }
    return text;
  };
  const Damage& d = damage_;
  const std::string index = reasons({{kJamIndexOutsideFormat, d.indexOutside},
                                     {kJamIndexNoHeaderFormat, d.indexNoHeader},
                                     {kJamIndexTwiceFormat, d.indexTwice},
                                     {kJamIndexCutFormat, d.indexCut}});
  const std::string headers = reasons({{kJamHeaderCutFormat, d.headerCut},
                                       {kJamHeaderTextFormat, d.headerText},
                                       {kJamHeaderOverlapFormat, d.headerOverlap}});
  const char* base = basePath_.c_str();
  std::vector<std::string> lines;
  if (!index.empty()) lines.push_back(format(kJamIndexRefusedFormat, base, index.c_str()));
  if (!headers.empty()) lines.push_back(format(kJamHeadersRefusedFormat, base, headers.c_str()));
  const auto count = [&](const char* fmt, uint64_t n) {
    if (n != 0) lines.push_back(format(fmt, base, static_cast<unsigned long long>(n)));
  };
  count(kJamSkippedBytesFormat, d.skippedBytes);
  count(kJamUnlistedKeptFormat, d.unlistedKept);
  count(kJamSupersededFormat, d.superseded);
  // A base with no damage logs nothing and leaves work_.damaged false.
  if (lines.empty()) return;
  reporter_.endLine();
  for (const std::string& line : lines) logWrite(line, kLogAlways);
  work_.damaged = true;
}

bool Rebuild::updateReplyChains() {
  // Computes one set of links per new message, in index order, from the MSGID and REPLY CRC lists.
  work_.chains.compute(work_.msgIdCrcs, work_.replyCrcs, work_.links);
  BlockReader indexReader(newIndex(), newLength_[2], work_.indexIn);
  BlockReader headerReader(newHeader(), newLength_[0], work_.headerIn);
  std::array<uint8_t, kJamIndexRecordSize> indexBytes;
  std::array<uint8_t, kJamMessageHeaderSize> headerBytes;
  // The new index gives each message's header offset in the new header file.
  for (size_t i = 0; i < work_.links.size(); ++i) {
    if (!indexReader.read(i * kJamIndexRecordSize, indexBytes.data(), indexBytes.size())) {
      return fail(kJamCantReadNewIndexText);
    }
    const JamIndexRecord record = decodeJamIndexRecord(indexBytes);
    if (!headerReader.read(record.headerOffset, headerBytes.data(), headerBytes.size())) {
      return fail(kJamCantReadNewHeaderText);
    }
    JamMessageHeader header = decodeJamMessageHeader(headerBytes);
    const JamReplyLinks& links = work_.links[i];
    // A header whose links are already right is not rewritten.
    if (header.replyTo == links.replyTo && header.firstReply == links.firstReply &&
        header.nextReply == links.nextReply) {
      continue;
    }
    header.replyTo = links.replyTo;
    header.firstReply = links.firstReply;
    header.nextReply = links.nextReply;
    encodeJamMessageHeader(header, headerBytes);
    if (!newHeader().writeAllAt(record.headerOffset, headerBytes.data(), headerBytes.size())) {
      return fail(kJamCantWriteNewHeaderText);
    }
  }
  return true;
}

// Without an old last-read file, the new one stays empty and its length stays 0.
bool Rebuild::carryLastRead() {
  if (!oldLastRead().isOpen()) return true;
  std::vector<uint8_t>& block = work_.block;
  // Each block then holds only whole last-read records, so no record is split between two calls to
  // renumberLastRead.
  static_assert(kJamRebuildBlockSize % kJamLastReadSize == 0);
  for (uint64_t offset = 0; offset < oldLength_[3];) {
    const size_t part =
        static_cast<size_t>(std::min<uint64_t>(oldLength_[3] - offset, block.size()));
    if (!oldLastRead().readExactAt(offset, block.data(), part)) {
      return fail(kJamCantWriteNewLastReadText);
    }
    work_.numbers.renumberLastRead(std::span<uint8_t>(block.data(), part));
    if (!newLastRead().writeAllAt(offset, block.data(), part)) {
      return fail(kJamCantWriteNewLastReadText);
    }
    offset += part;
  }
  newLength_[3] = oldLength_[3];
  return true;
}

bool Rebuild::syncNewFiles() {
  // Every file is synced before any is closed, so none is closed before all are durable.
  for (platform::PendingFile& file : new_) {
    if (!file.file().sync()) return false;
  }
  for (platform::PendingFile& file : new_) {
    if (!file.file().close()) return false;
  }
  return true;
}

// Assigning an empty File closes each one; the new files stay pending, so removeNewFiles can still
// discard them.
void Rebuild::closeAll() {
  for (platform::File& file : old_) file = platform::File();
  for (platform::PendingFile& file : new_) file.file() = platform::File();
}

void Rebuild::removeNewFiles() {
  for (platform::PendingFile& file : new_) file.file() = platform::File();
  // The last first: a run that dies while it removes them leaves the
  // first ones, which a later rebuild creates again. A file that cannot be
  // removed is reported; the next open of the base removes it.
  for (int i = 3; i >= 0; --i) new_[i].discard();
}

// Used for failures after the files are open; the caller sees kJamRebuildFailed.
int Rebuild::failed() {
  closeAll();
  removeNewFiles();
  reporter_.endLine();
  logWrite(format(kJamDiskProblemsFormat, tag_.c_str()), kLogAlways);
  return kJamRebuildFailed;
}

int Rebuild::execute(int64_t& freedBytes, JamRebuildJournal* journal) {
  // A swap that an earlier run left unfinished is completed first.
  if (!finishJamRebuild(session_, basePath_)) return failed();
  // A base whose files cannot be opened is reported as not available, not as a disk problem.
  if (!openFiles()) {
    closeAll();
    removeNewFiles();
    reporter_.endLine();
    logWrite(format(kJamNotAvailableFormat, tag_.c_str()), kLogAlways);
    return kJamRebuildNotAvailable;
  }
  if (const int locked = lockOldHeader(); locked != kJamRebuildDone) {
    closeAll();
    removeNewFiles();
    return locked;
  }
  reporter_.show(format(kJamProcessingFormat, tag_.c_str()));
  progressColumn_ = reporter_.column();
  showProgress(kJamUpdatingText);
  // The order matters: walkHeaders needs oldBase_ from readHeaderInfo and the sorted claims from
  // loadIndex.
  if (!readHeaderInfo() || !loadIndex() || !walkHeaders()) return failed();
  chooseMessages();
  if (!copyMessages()) return failed();
  showProgress(kJamReplyChainsText);
  if (!updateReplyChains()) return failed();
  showProgress(kJamLastReadText);
  if (!carryLastRead()) return failed();

  // Only the header, text and index files are counted. For example, old sizes of 10,000 + 50,000 +
  // 800 and new sizes of 9,000 + 40,000 + 720 give 11,080.
  const int64_t saved = static_cast<int64_t>(oldLength_[0] + oldLength_[1] + oldLength_[2]) -
                        static_cast<int64_t>(newLength_[0] + newLength_[1] + newLength_[2]);
  // The new files are made durable before any old one is replaced; the
  // marker, once it is durable, says that the swap must be completed.
  if (!syncNewFiles()) return failed();
  const std::string directory = directoryPart(basePath_);
  if (!platform::syncDirectory(directory)) return failed();
  // The journal hears of the swap before the marker exists.
  if (journal != nullptr && !journal->swapStarting(basePath_)) return failed();
  {
    platform::OpenMode mode;
    mode.access = platform::Access::Write;
    mode.create = platform::Create::Truncate;
    // The marker is an empty file; only its existence, made durable by the directory sync,
    // matters.
    platform::File marker = platform::File::open(name(kJamSwapMarkerExtension), mode);
    if (!marker.isOpen() || !marker.close() || !platform::syncDirectory(directory)) {
      (void)platform::removeFile(name(kJamSwapMarkerExtension));
      return failed();
    }
  }
  // The swap owns the new files now: they are never removed by this run.
  for (platform::PendingFile& file : new_) (void)file.release();
  // From here the new base wins: the old files stay open (and locked) until
  // the new ones have taken their names.
  const bool swapped = settleSwap(session_, basePath_, false);
  closeAll();
  if (!swapped) {
    reporter_.endLine();
    logWrite(format(kJamDiskProblemsFormat, tag_.c_str()), kLogAlways);
    return kJamRebuildFailed;
  }
  if (journal != nullptr) journal->swapFinished(basePath_);
  // The saved bytes are added only once the new base has replaced the old one.
  freedBytes += saved;
  showProgress(kJamReadyText);
  reporter_.newLine();
  // Damage is reported only after the swap succeeds, and sets work_.damaged for the caller.
  reportDamage();
  return kJamRebuildDone;
}

// The work buffers, made by the first rebuild. When they cannot be made,
// "No enough memory available to pack JAM bases" is logged and the program
// ends with errorlevel 2.
void prepareWork(JamRebuildWork& work) {
  // The buffers are made once and reused by every later rebuild, since block is non-empty after
  // the first success.
  if (!work.block.empty()) return;
  try {
    work.block.assign(kJamRebuildBlockSize, 0);
    for (std::vector<uint8_t>* buffer : {&work.headerIn, &work.textIn, &work.indexIn,
                                         &work.headerOut, &work.textOut, &work.indexOut}) {
      ensureSize(*buffer, kStreamBufferSize);
    }
  } catch (const std::bad_alloc&) {
    for (std::vector<uint8_t>* buffer : {&work.block, &work.headerIn, &work.textIn, &work.indexIn,
                                         &work.headerOut, &work.textOut, &work.indexOut}) {
      // Swapping each vector with an empty one releases its memory before the failure is logged.
      std::vector<uint8_t>().swap(*buffer);
    }
    logWriteAndEnd(kJamRebuildNoMemoryText, kLogAlways, 2);
  }
}

}  // namespace

int rebuildJamBase(JamSession& session, JamRebuildWork& work, const AreaRecord& area,
                   int64_t& freedBytes, JamRebuildJournal* journal) {
  prepareWork(work);
  // The flag is reset for each base, so it reflects only this rebuild.
  work.damaged = false;
  // The session's open base is closed first, since its files are about to be opened with all
  // sharing denied.
  closeJamBase(session);
  Rebuild rebuild(session, work, std::string(fieldText(area.msgBasePath)),
                  std::string(fieldText(area.areaName)));
  try {
    return rebuild.execute(freedBytes, journal);
  } catch (const std::bad_alloc&) {
    logWriteAndEnd(kJamRebuildNoMemoryText, kLogAlways, 2);
  }
}

}  // namespace norva
