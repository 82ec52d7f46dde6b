/*
 * Keeps one JAM base (header, text and index files) open for appending echomail, reading messages,
 * replacing texts and taking back appended messages. append writes the text, then the header, then
 * the index and last the counters in the header info block, and rolls back to the captured
 * committed state on any failure. known_ holds the lengths and info block as the last append left
 * them; stateForAppend reuses it when the file's info block still matches, saving the size
 * queries. While gathering, appends collect into memory buffers instead. jamLock locks byte 0 of
 * the header file with retries. Any other writer clears knownValid_.
 */
#include "msgbase/jam_base.h"

#include <algorithm>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "common/config.h"
#include "common/crc32.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/text_lines.h"
#include "msgbase/jam_message.h"
#include "msgbase/jam_rebuild.h"
#include "platform/clock.h"

namespace norva {
namespace {

// New messages record text and header offsets in 32-bit fields, so files longer than this take no
// new message.
constexpr uint64_t kMaxOffset = std::numeric_limits<uint32_t>::max();

platform::OpenMode baseFileMode(JamSession& session) {
  platform::OpenMode mode;
  mode.access = platform::Access::ReadWrite;
  // DenyNone lets other programs keep the base open too; writes are coordinated through jamLock
  // instead.
  mode.share = platform::Share::DenyNone;
  mode.create = platform::Create::OpenOrCreate;
  mode.names = &session.names;
  return mode;
}

// "Error opening %s: %s" with the system's error text, when the log takes
// file open errors (or everything).
void reportOpenError(const std::string& name, int err) {
  // The mask is tested first so the message is not formatted when it would not be logged.
  if ((run().log.mask & (kLogFileOpenErrors | kLogAlways)) == 0) return;
  logWrite(format(kErrorOpeningFormat, name.c_str(), std::strerror(err)), kLogFileOpenErrors);
}

}  // namespace

void JamHeaderBlock::assign(const JamHeaderInfoBytes& bytes) {
  std::memcpy(head_.data(), bytes.data(), kHeadSize);
  // An all-zero tail is held as null, so bases with empty tails share nothing and compare by
  // pointer in operator==.
  const bool zero =
      std::all_of(bytes.begin() + kHeadSize, bytes.end(), [](uint8_t b) { return b == 0; });
  if (zero) {
    tail_.reset();
    return;
  }
  auto tail = std::make_shared<Tail>();
  std::memcpy(tail->data(), bytes.data() + kHeadSize, tail->size());
  tail_ = std::move(tail);
}

JamHeaderInfoBytes JamHeaderBlock::bytes() const {
  JamHeaderInfoBytes out{};
  std::memcpy(out.data(), head_.data(), kHeadSize);
  if (tail_) std::memcpy(out.data() + kHeadSize, tail_->data(), tail_->size());
  return out;
}

bool operator==(const JamHeaderBlock& a, const JamHeaderBlock& b) {
  if (a.head_ != b.head_) return false;
  // The same pointer, or both null (both tails all zero), means equal tails.
  if (a.tail_ == b.tail_) return true;
  if (!a.tail_ || !b.tail_) return false;  // one is all zero, the other is not
  return *a.tail_ == *b.tail_;
}

bool JamBase::open(std::string_view basePath) {
  // Any files from an earlier open are released first, so a reused object never holds two sets of
  // handles.
  close();
  path_ = std::string(basePath);
  // Appends to the old files of a base whose rebuilt files are about to
  // take their names would be lost with the swap.
  if (!settleJamRebuild(session_, path_)) return false;
  struct Part {
    platform::File* file;
    std::string_view extension;
  };
  // ".jlr" is made when missing but not kept open: the writer never reads
  // it, and a run with thousands of bases needs the handles.
  platform::File lastRead;
  const Part parts[] = {{&header_, kJamHeaderExtension},
                        {&lastRead, kJamLastReadExtension},
                        {&text_, kJamTextExtension},
                        {&index_, kJamIndexExtension}};
  // Files open in the order listed; the first failure logs the error and closes those already
  // open.
  for (const Part& part : parts) {
    const std::string name = path_ + std::string(part.extension);
    platform::File file = platform::File::open(name, baseFileMode(session_));
    if (!file.isOpen()) {
      reportOpenError(name, errno);
      close();
      return false;
    }
    *part.file = std::move(file);
  }
  JamHeaderInfoBytes block{};
  if (!header_.seek(0)) {
    close();
    return false;
  }
  const platform::File::ReadResult got = header_.readUpTo(block.data(), block.size());
  if (got.failed) {
    close();
    return false;
  }
  // A complete info block means an existing base; a shorter or empty header file means a new base
  // or damage.
  if (got.count == block.size()) {
    info_ = decodeJamHeaderInfo(block);
    open_ = true;
    return true;
  }
  // A new base. A ".jhr" cut inside its header block while ".jdx" lists
  // messages is damaged, not new: it is left alone.
  const int64_t indexLength = index_.size();
  // A negative length means the index size could not be read, which is also treated as damage.
  if (indexLength != 0) {
    logWrite(format(kJamDamagedFormat, path_.c_str(),
                    indexLength < 0 ? "index cannot be read" : "header block is cut short"),
             kLogAlways);
    close();
    return false;
  }
  // A new base gets a fresh info block written at offset 0 before it counts as open.
  info_ = newJamHeaderInfo();
  encodeJamHeaderInfo(info_, block);
  if (!writeAt(header_, 0, block.data(), block.size())) {
    close();
    return false;
  }
  open_ = true;
  return true;
}

void JamBase::close() {
  // The cached state no longer applies once the files are closed, since another program may change
  // them before the next open.
  knownValid_ = false;
  endGathering();
  header_ = platform::File();
  text_ = platform::File();
  index_ = platform::File();
  open_ = false;
}

bool JamBase::writeAt(platform::File& file, uint64_t offset, const void* data, size_t size) {
  return file.writeAllAt(offset, data, size);
}

bool JamBase::readHeaderInfo() {
  JamHeaderInfoBytes block;
  if (!header_.readExactAt(0, block.data(), block.size())) return false;
  info_ = decodeJamHeaderInfo(block);
  return true;
}

// Measures all three files and reads the info block; info_ is refreshed as a side effect.
bool JamBase::captureState(JamCommittedState& state) {
  const int64_t headerLength = header_.size();
  const int64_t textLength = text_.size();
  const int64_t indexLength = index_.size();
  if (headerLength < 0 || textLength < 0 || indexLength < 0) return false;
  state.headerFileLength = static_cast<uint64_t>(headerLength);
  state.textFileLength = static_cast<uint64_t>(textLength);
  state.indexFileLength = static_cast<uint64_t>(indexLength);
  JamHeaderInfoBytes block;
  if (!header_.readExactAt(0, block.data(), block.size())) return false;
  state.headerInfo.assign(block);
  info_ = decodeJamHeaderInfo(block);
  return true;
}

bool JamBase::stateForAppend(JamCommittedState& state) {
  // Each append raises modCounter, so an info block that differs from known_ shows another writer;
  // the files are then measured again.
  if (!knownValid_) return captureState(state);
  JamHeaderInfoBytes block;
  if (!header_.readExactAt(0, block.data(), block.size())) return false;
  state.headerInfo.assign(block);
  if (state.headerInfo != known_.headerInfo) {
    knownValid_ = false;
    return captureState(state);
  }
  state = known_;
  info_ = decodeJamHeaderInfo(block);
  return true;
}

bool JamBase::restoreState(const JamCommittedState& state) {
  knownValid_ = false;
  // Every file is cut back and the block rewritten even after an earlier step fails; ok ands all
  // the results.
  bool ok = text_.truncate(state.textFileLength);
  ok = index_.truncate(state.indexFileLength) && ok;
  ok = header_.truncate(state.headerFileLength) && ok;
  const JamHeaderInfoBytes block = state.headerInfo.bytes();
  ok = writeAt(header_, 0, block.data(), block.size()) && ok;
  if (ok) info_ = decodeJamHeaderInfo(block);
  return ok;
}

void JamBase::rollBack(const JamCommittedState& state) {
  // The index is cut first: from then on no reader finds the new message.
  (void)index_.truncate(state.indexFileLength);
  (void)restoreState(state);
}

bool JamBase::sync() {
  // All three files are synced even if an earlier sync fails.
  bool ok = header_.sync();
  ok = text_.sync() && ok;
  return index_.sync() && ok;
}

bool JamBase::writeHeaderAt(uint64_t offset, const JamMessageHeader& header) {
  // The header is encoded just before the subfields that buildJamSubfields laid into work(), so
  // one write covers both.
  encodeJamMessageHeader(
      header, std::span<uint8_t, kJamMessageHeaderSize>(work().data(), kJamMessageHeaderSize));
  return writeAt(header_, offset, work().data(), kJamMessageHeaderSize + header.subfieldLength);
}

uint32_t JamBase::append(MessageRecord& message, bool local) {
  JamCommittedState before;
  if (gathering_) {
    // A gathering base takes its state from known_ without touching the files.
    before = known_;
  } else if (!stateForAppend(before)) {
    return 0;
  }
  // An index whose length is not a whole number of records cannot give the next number, so nothing
  // is appended.
  if (before.indexFileLength % kJamIndexRecordSize != 0) return 0;
  if (before.headerFileLength > kMaxOffset || before.textFileLength > kMaxOffset) return 0;

  JamMessageHeader header = newJamMessageHeader();
  header.dateWritten = jamDateOf(message);
  const uint32_t stamp = session_.processedStamp;
  // A nonzero session stamp gives every append of the session the same processed time; otherwise
  // the local time is used.
  header.dateProcessed = stamp != 0 ? stamp : toJamTime(platform::localNow());
  // With baseMsgNum 1 and an index of 3 records, the new message is number 4.
  header.messageNumber =
      info_.baseMsgNum + static_cast<uint32_t>(before.indexFileLength / kJamIndexRecordSize);
  header.attribute = kJamTypeEcho;
  if (local) header.attribute |= kJamLocal;
  if (message.attribute & kAttrPrivate) header.attribute |= kJamPrivate;

  // A gathering base lays the header out in the session's area: thousands
  // of them need no area of their own.
  uint8_t* const area = gathering_ ? session_.scratch.data() : work().data();
  JamSubfieldWriter subfields(std::span<uint8_t, kJamSubfieldAreaLimit>(
      area + kJamMessageHeaderSize, kJamSubfieldAreaLimit));
  buildJamSubfields(message, header, subfields);
  subfieldLength_ = subfields.length();
  const std::string_view text = textView(message.text);
  header.textOffset = static_cast<uint32_t>(before.textFileLength);
  header.textLength = static_cast<uint32_t>(text.size());

  // The index record pairs the CRC of the lowercased receiver name with the header's offset, which
  // is the current header file length.
  JamIndexRecord index{crcLower(fieldText(message.toUserName)),
                       static_cast<uint32_t>(before.headerFileLength)};
  std::array<uint8_t, kJamIndexRecordSize> indexBytes;
  encodeJamIndexRecord(index, indexBytes);

  // The modification counter and the number of active messages, which
  // lie side by side in the header info block.
  JamHeaderInfo info = info_;
  // Only these two counters change, so 8 bytes at modCounter's offset update the file without
  // rewriting the whole block.
  info.activeMsgs += 1;
  info.modCounter += 1;
  std::array<uint8_t, 8> counters;
  storeLe32(counters.data(), info.modCounter);
  storeLe32(counters.data() + 4, info.activeMsgs);
  static_assert(offsetof(JamHeaderInfo, activeMsgs) == offsetof(JamHeaderInfo, modCounter) + 4);

  if (gathering_) {
    // In gathering mode the header is encoded into the session's area, just before the subfields,
    // and both are copied out together.
    encodeJamMessageHeader(header,
                           std::span<uint8_t, kJamMessageHeaderSize>(area, kJamMessageHeaderSize));
    gatheredText_.insert(gatheredText_.end(), text.begin(), text.end());
    gatheredHeaders_.insert(gatheredHeaders_.end(), area,
                            area + kJamMessageHeaderSize + subfieldLength_);
    gatheredIndex_.insert(gatheredIndex_.end(), indexBytes.begin(), indexBytes.end());
    // gatheredBytes totals the buffered bytes across the session's bases.
    session_.gatheredBytes +=
        text.size() + kJamMessageHeaderSize + subfieldLength_ + indexBytes.size();
  } else {
    // Text, header, index, and last the header info block: until the index
    // record is complete no reader sees the message.
    if (!writeAt(text_, before.textFileLength, text.data(), text.size()) ||
        !writeHeaderAt(before.headerFileLength, header) ||
        !writeAt(index_, before.indexFileLength, indexBytes.data(), indexBytes.size()) ||
        !writeAt(header_, offsetof(JamHeaderInfo, modCounter), counters.data(), counters.size())) {
      rollBack(before);
      return 0;
    }
  }
  info_ = info;
  appendedFrom_ = before;
  lastAppended_ = {header.messageNumber, static_cast<uint32_t>(before.headerFileLength)};
  // known_ advances past this message: a text file of 1000 bytes with a 200-byte text becomes
  // 1200, and the index grows by one record.
  known_.textFileLength = before.textFileLength + text.size();
  known_.headerFileLength = before.headerFileLength + kJamMessageHeaderSize + subfieldLength_;
  known_.indexFileLength = before.indexFileLength + kJamIndexRecordSize;
  // known_'s block is before's block with the new counters patched in, exactly as written, so the
  // next stateForAppend comparison matches unless someone else wrote.
  known_.headerInfo = before.headerInfo;
  std::memcpy(known_.headerInfo.head() + offsetof(JamHeaderInfo, modCounter), counters.data(),
              counters.size());
  knownValid_ = true;
  return header.messageNumber;
}

bool JamBase::nextNumber(uint32_t& number) {
  JamCommittedState state;
  if (!stateForAppend(state) || state.indexFileLength % kJamIndexRecordSize != 0) return false;
  // The same numbering as append, without writing anything.
  number = info_.baseMsgNum + static_cast<uint32_t>(state.indexFileLength / kJamIndexRecordSize);
  return true;
}

bool JamBase::readIndexAt(uint64_t position, JamIndexRecord& record) {
  std::array<uint8_t, kJamIndexRecordSize> bytes;
  if (!index_.readExactAt(position * kJamIndexRecordSize, bytes.data(), bytes.size())) {
    return false;
  }
  record = decodeJamIndexRecord(bytes);
  return true;
}

bool JamBase::readIndex(uint32_t number, JamIndexRecord& record) {
  // Numbers below baseMsgNum have no index record.
  if (number < info_.baseMsgNum) return false;
  return readIndexAt(number - info_.baseMsgNum, record);
}

bool JamBase::readHeader(uint64_t offset, JamMessageHeader& header, MessageRecord* record) {
  subfieldLength_ = 0;
  std::span<uint8_t, kJamMessageHeaderSize> bytes(work().data(), kJamMessageHeaderSize);
  if (!header_.readExactAt(offset, bytes.data(), bytes.size())) return false;
  header = decodeJamMessageHeader(bytes);
  if (!hasJamSignature(header.signature)) return false;
  // The subfields are read into work() after the fixed header, so their length must stay below the
  // area's limit.
  if (header.subfieldLength >= kJamSubfieldAreaLimit) {
    logWrite(kSubfieldsTooBigText, kLogAlways);
    return false;
  }
  if (!header_.readExactAt(offset + kJamMessageHeaderSize, work().data() + kJamMessageHeaderSize,
                           header.subfieldLength)) {
    return false;
  }
  subfieldLength_ = header.subfieldLength;
  // The record is optional; without it only the header and subfields are read.
  if (record != nullptr) {
    setMessageDate(*record, header.dateWritten);
    record->attribute = (header.attribute & kJamPrivate) ? kAttrPrivate : 0;
  }
  return true;
}

bool JamBase::readText(const JamMessageHeader& header, MessageRecord& message) {
  message.text[0] = '\0';
  // A text that would not fit message.text with its terminator is returned as empty, still with
  // true.
  if (header.textLength >= kMessageTextSize) return true;
  if (!text_.readExactAt(header.textOffset, message.text, header.textLength)) {
    message.text[0] = '\0';
    return false;
  }
  message.text[header.textLength] = '\0';
  return true;
}

// Only the fixed header part is rewritten; the subfields after it stay as they are.
bool JamBase::rewriteHeader(uint64_t offset, const JamMessageHeader& header) {
  knownValid_ = false;
  std::array<uint8_t, kJamMessageHeaderSize> bytes;
  encodeJamMessageHeader(header, bytes);
  return writeAt(header_, offset, bytes.data(), bytes.size());
}

bool JamBase::replaceText(uint32_t number, uint64_t headerOffset, const JamMessageHeader& header,
                          MessageRecord& message) {
  knownValid_ = false;
  JamCommittedState before;
  if (!captureState(before)) return false;
  if (number < info_.baseMsgNum) return false;
  // The message's index record must lie wholly inside the index file; otherwise nothing is
  // changed.
  const uint64_t indexOffset = uint64_t{number - info_.baseMsgNum} * kJamIndexRecordSize;
  if (indexOffset + kJamIndexRecordSize > before.indexFileLength) return false;
  if (before.headerFileLength > kMaxOffset || before.textFileLength > kMaxOffset) return false;
  JamIndexRecord oldIndex;
  if (!readIndexAt(indexOffset / kJamIndexRecordSize, oldIndex)) return false;

  JamMessageHeader fresh = header;
  JamSubfieldWriter subfields(std::span<uint8_t, kJamSubfieldAreaLimit>(
      work().data() + kJamMessageHeaderSize, kJamSubfieldAreaLimit));
  buildJamSubfields(message, fresh, subfields);
  subfieldLength_ = subfields.length();
  const std::string_view text = textView(message.text);
  fresh.textOffset = static_cast<uint32_t>(before.textFileLength);
  fresh.textLength = static_cast<uint32_t>(text.size());
  // The new copy is marked sent and never deleted, whatever the old attribute was.
  fresh.attribute = (header.attribute & ~kJamDeleted) | kJamSent;

  JamMessageHeader old = header;
  // The old copy is marked deleted with no text.
  old.attribute |= kJamDeleted;
  old.textLength = 0;

  std::array<uint8_t, kJamIndexRecordSize> indexBytes;
  encodeJamIndexRecord({oldIndex.receiverCrc, static_cast<uint32_t>(before.headerFileLength)},
                       indexBytes);
  // The new text and header first, then the index switches to them, and
  // only then the old header is marked deleted.
  if (!writeAt(text_, before.textFileLength, text.data(), text.size()) ||
      !writeHeaderAt(before.headerFileLength, fresh) ||
      !writeAt(index_, indexOffset, indexBytes.data(), indexBytes.size()) ||
      !rewriteHeader(headerOffset, old)) {
    // On a failure the old index record and old header are put back before rollBack cuts the files
    // to their earlier lengths.
    encodeJamIndexRecord(oldIndex, indexBytes);
    (void)writeAt(index_, indexOffset, indexBytes.data(), indexBytes.size());
    (void)rewriteHeader(headerOffset, header);
    rollBack(before);
    return false;
  }
  return true;
}

JamTakenBack JamBase::takeBackMessage(uint32_t number, uint64_t headerOffset) {
  knownValid_ = false;
  const int64_t length = header_.size();
  if (length < 0) return JamTakenBack::Failed;
  // Beyond the end: nothing of it is there (cut back by another program).
  if (headerOffset + kJamMessageHeaderSize > static_cast<uint64_t>(length)) {
    return JamTakenBack::NotThere;
  }
  std::array<uint8_t, kJamMessageHeaderSize> bytes;
  if (!header_.readExactAt(headerOffset, bytes.data(), bytes.size())) return JamTakenBack::Failed;
  JamMessageHeader header = decodeJamMessageHeader(bytes);
  // A header without the signature, or with another number, is not the appended message; it is
  // left untouched.
  if (!hasJamSignature(header.signature) || header.messageNumber != number) {
    return JamTakenBack::NotThere;
  }
  const bool already = (header.attribute & kJamDeleted) != 0;
  if (!already) {
    header.attribute |= kJamDeleted;
    if (!rewriteHeader(headerOffset, header)) return JamTakenBack::Failed;
  }
  JamIndexRecord index;
  // When the index no longer points at this header, only the header was ours to delete.
  if (number < info_.baseMsgNum || !readIndexAt(number - info_.baseMsgNum, index) ||
      index.headerOffset != headerOffset) {
    return already ? JamTakenBack::Already : JamTakenBack::HeaderOnly;
  }
  std::array<uint8_t, kJamIndexRecordSize> indexBytes;
  encodeJamIndexRecord(kJamDeletedIndexRecord, indexBytes);
  // The index record becomes the deleted record, so readers no longer find the message.
  if (!writeAt(index_, uint64_t{number - info_.baseMsgNum} * kJamIndexRecordSize, indexBytes.data(),
               indexBytes.size())) {
    return JamTakenBack::Failed;
  }
  return already ? JamTakenBack::Already : JamTakenBack::Deleted;
}

bool JamBase::countTakenBack(uint32_t removed) {
  knownValid_ = false;
  if (!readHeaderInfo()) return false;
  // The active count never goes below zero: removing 3 from 2 active leaves 0.
  info_.activeMsgs -= std::min(removed, info_.activeMsgs);
  info_.modCounter += 1;
  JamHeaderInfoBytes block;
  encodeJamHeaderInfo(info_, block);
  return writeAt(header_, 0, block.data(), block.size());
}

bool JamBase::countModification() {
  knownValid_ = false;
  if (!readHeaderInfo()) return false;
  info_.modCounter += 1;
  JamHeaderInfoBytes block;
  encodeJamHeaderInfo(info_, block);
  return writeAt(header_, 0, block.data(), block.size());
}

bool jamLock(JamBase& base) {
  JamSession& session = base.session();
  // With locking off for the session, every lock succeeds at once.
  if (session.lockState == JamLockState::Off) return true;
  platform::File& file = base.headerFile();
  const int64_t deadline = platform::monotonicMillis() + session.lockWaitMillis;
  while (true) {
    // The lock covers byte 0 of the header file only; other processes must use the same byte.
    if (file.lockRegion(0, 1)) {
      session.lockState = JamLockState::On;
      return true;
    }
    if (file.lastError() != platform::FileError::LockViolation) {
      // The lock service itself is missing (a file system without record
      // locks). Only the first request of the run decides that locking is
      // off; later a failing lock is a failure.
      if (session.lockState != JamLockState::Undecided) return false;
      session.lockState = JamLockState::On;
      // With message base sharing configured, a run without record locks cannot continue, so the
      // lock fails.
      if (run().config.mbOptions & kMbSharing) {
        session.reporter.endLine();
        logWrite(kShareRequiredText, kLogAlways);
        return false;
      }
      session.lockState = JamLockState::Off;
      return true;
    }
    if (platform::monotonicMillis() >= deadline) {
      logWrite(format(kJamLockedFormat, base.path().c_str()), kLogAlways);
      return false;
    }
    // A lock violation is retried until lockWaitMillis has passed, then logged as locked.
    platform::sleepMillis(kJamLockRetryMillis);
  }
}

bool jamUnlock(JamBase& base) {
  if (base.session().lockState == JamLockState::Off) return true;
  return base.headerFile().unlockRegion(0, 1);
}

bool jamUnlockAndCount(JamBase& base) {
  // The modification counter is raised while the lock is still held; unlocking is tried even when
  // counting fails.
  bool ok = base.countModification();
  return jamUnlock(base) && ok;
}

bool restoreJamBase(JamSession& session, std::string_view basePath,
                    const JamCommittedState& state) {
  JamBase base(session);
  if (!base.open(basePath)) return false;
  // The base is opened and locked on its own here, so the undo does not depend on any base the
  // caller has open.
  if (!jamLock(base)) return false;
  const bool ok = base.restoreState(state);
  return jamUnlock(base) && ok;
}

JamTakeBack takeBackJamMessages(JamSession& session, std::string_view basePath,
                                const JamCommittedState& before, const JamCommittedState& after,
                                bool inARow, std::span<const JamAppended> ours,
                                JamCommittedState* now) {
  JamBase base(session);
  if (!base.open(basePath)) return JamTakeBack::Failed;
  if (!jamLock(base)) return JamTakeBack::Failed;
  JamCommittedState found;
  bool ok = base.captureState(found);
  JamTakeBack result = JamTakeBack::Failed;
  // When the files are exactly as the last of our appends left them, nobody else wrote, so cutting
  // back to before removes all our messages at once.
  if (ok && inARow && found == after) {
    // Exactly as our last append left it: nobody else wrote since.
    ok = base.restoreState(before);
    result = JamTakeBack::CutBack;
  } else if (ok) {
    uint32_t removed = 0;
    // Otherwise each of our messages is marked deleted where it stands, and only those newly
    // deleted lower the active count.
    for (const JamAppended& message : ours) {
      const JamTakenBack taken = base.takeBackMessage(message.number, message.headerOffset);
      if (taken == JamTakenBack::Failed) ok = false;
      if (taken == JamTakenBack::Deleted) ++removed;
    }
    ok = base.countTakenBack(removed) && ok;
    result = JamTakeBack::MarkedDeleted;
  }
  // Sync and the capture of now run only after every earlier step succeeded.
  ok = ok && base.sync();
  if (ok && now != nullptr) ok = base.captureState(*now);
  ok = jamUnlock(base) && ok;
  return ok ? result : JamTakeBack::Failed;
}

}  // namespace norva
