#include "msgbase/hudson_merge.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "common/config.h"
#include "common/log.h"
#include "common/run.h"
#include "common/shown_text.h"
#include "msgbase/hudson_counts.h"
#include "msgbase/hudson_format.h"
#include "msgbase/hudson_lock.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {
namespace {

constexpr uint32_t kHighestMergedNumber = 0x80000000u;  // numbers stay below 2^31

// Reads until size bytes are in or the file ends: the count, or -1.
long readFull(platform::File& file, uint8_t* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const long n = file.read(buffer + done, size - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

class Merge {
 public:
  Merge(HudsonState& hudson, HudsonMergeJournal* journal) : hudson_(hudson), journal_(journal) {}

  int execute();

 private:
  bool openFiles();
  bool settleRealInfo();
  bool checkAddedInfo();
  bool copyText();
  bool copyHeaders();
  bool updateInfo();
  int stop(std::string_view text);
  void restoreInfo();
  void deleteTemporaryFiles();

  HudsonState& hudson_;
  HudsonMergeJournal* journal_;
  platform::File headerFmg_, textFmg_, headerDat_, indexDat_, receiverDat_, textDat_;
  HudsonInfoBytes oldInfo_{};
  HudsonInfo info_{};
  HudsonInfo added_{};        // MSGINFO.FMG, checked against its twins
  uint32_t highest_ = 0;      // H: highest number of the real base
  uint32_t headers_ = 0;      // N: headers in MSGHDR.DAT
  uint32_t texts_ = 0;        // T: records in MSGTXT.DAT
  bool filesOpen_ = false;    // N and T are known
  bool infoWritten_ = false;  // MSGINFO.DAT holds the merged record
  uint32_t lastNumber_ = 0;   // highest number given to a merged header
  std::string_view error_;    // the text of a stop inside a step
};

bool Merge::openFiles() {
  platform::OpenMode mode;
  mode.access = platform::Access::ReadWrite;
  mode.share = platform::Share::DenyNone;
  mode.create = platform::Create::OpenOrCreate;
  struct Slot {
    platform::File* file;
    const char* name;
  };
  const Slot slots[] = {{&headerFmg_, "MSGHDR.FMG"},     {&textFmg_, "MSGTXT.FMG"},
                        {&headerDat_, "MSGHDR.DAT"},     {&indexDat_, "MSGIDX.DAT"},
                        {&receiverDat_, "MSGTOIDX.DAT"}, {&textDat_, "MSGTXT.DAT"}};
  for (const Slot& slot : slots) {
    *slot.file = platform::File::open(hudsonPath(slot.name), mode);
    if (!slot.file->isOpen()) return false;
  }
  const int64_t headerBytes = headerDat_.size();
  const int64_t textBytes = textDat_.size();
  if (headerBytes < 0 || textBytes < 0) return false;
  headers_ = static_cast<uint32_t>(static_cast<uint64_t>(headerBytes) / kHudsonHeaderSize);
  texts_ = static_cast<uint32_t>(static_cast<uint64_t>(textBytes) / kHudsonTextRecordSize);
  filesOpen_ = true;
  return true;
}

// MSGINFO.DAT must count the real headers before the merge adds to them:
// one that an earlier merge or post left torn (a full disk let the counters
// at its start reach the file and not the boards' counts) is recomputed
// from MSGHDR.DAT and written back first. That record is also what a
// merge that stops or dies goes back to.
bool Merge::settleRealInfo() {
  platform::File& file = hudson_.lockFile;
  bool recomputed = false;
  if (!checkHudsonInfo(headerDat_, file.path(), info_, &recomputed)) return false;
  if (!recomputed) return true;
  encodeHudsonInfo(info_, oldInfo_);
  highest_ = info_.highest;
  errno = 0;
  if (file.seek(0) && file.writeAll(oldInfo_.data(), oldInfo_.size()) && file.sync()) return true;
  logWrite(format("Can't write %s: %s", file.path().c_str(),
                  errno != 0 ? std::strerror(errno) : "unknown error"),
           kLogAlways);
  return false;
}

// MSGINFO.FMG counts the messages of MSGHDR.FMG, which are numbered from 1
// and never deleted before the merge: every message adds 1 to the total
// and to its board's count. A record that breaks this (cut short, written
// over, left from an earlier merge) would put absurd totals into
// MSGINFO.DAT; it is refused, and the twins stay for the SysOp.
bool Merge::checkAddedInfo() {
  const std::string path = hudsonPath("MSGINFO.FMG");
  const int64_t headerBytes = headerFmg_.size();
  if (headerBytes < 0) return false;
  const uint64_t headers = static_cast<uint64_t>(headerBytes) / kHudsonHeaderSize;
  auto damaged = [&](const std::string& fact) {
    logWrite(format("%s is damaged: %s; the update is not merged", shownText(path).c_str(),
                    fact.c_str()),
             kLogAlways);
    return false;
  };

  platform::File file = platform::File::open(path, {platform::Access::Read});
  const int64_t size = file.isOpen() ? file.size() : 0;
  if (size < 0) return damaged("its size cannot be read");
  // Twins without a message need no counts.
  if (size == 0 && headers == 0) {
    added_ = HudsonInfo{};
    return true;
  }
  if (size != static_cast<int64_t>(kHudsonInfoSize)) {
    return damaged(
        format("%lld bytes, expected %zu", static_cast<long long>(size), kHudsonInfoSize));
  }
  HudsonInfoBytes bytes{};
  if (!file.seek(0) || !file.readExact(bytes.data(), bytes.size())) {
    return damaged("it cannot be read");
  }
  added_ = decodeHudsonInfo(bytes);
  const unsigned long long fmgHeaders = headers;
  if (added_.total > headers) {
    return damaged(
        format("total %u, but MSGHDR.FMG holds %llu headers", unsigned{added_.total}, fmgHeaders));
  }
  if (added_.highest > headers) {
    return damaged(format("highest number %u, but MSGHDR.FMG holds %llu headers",
                          unsigned{added_.highest}, fmgHeaders));
  }
  if (added_.lowest > added_.highest) {
    return damaged(format("lowest number %u above the highest %u", unsigned{added_.lowest},
                          unsigned{added_.highest}));
  }
  uint64_t boards = 0;
  for (int i = 0; i < kHudsonBoards; ++i) {
    boards += added_.active[i];
    if (uint32_t{info_.active[i]} + added_.active[i] > UINT16_MAX) {
      return damaged(format("board %d would count %u messages", i + 1,
                            uint32_t{info_.active[i]} + added_.active[i]));
    }
  }
  if (boards != added_.total) {
    return damaged(format("the boards count %llu messages, the total is %u",
                          static_cast<unsigned long long>(boards), unsigned{added_.total}));
  }
  if (uint64_t{info_.total} + added_.total > UINT32_MAX) {
    return damaged(format("total %u would overflow MSGINFO.DAT", unsigned{added_.total}));
  }
  return true;
}

bool Merge::copyText() {
  std::vector<uint8_t> block;
  try {
    block.resize(kHudsonTextBufferRecords * kHudsonTextRecordSize);
  } catch (const std::bad_alloc&) {
    error_ = kNoCopyMemoryText;
    return false;
  }
  if (!textFmg_.seek(0) || !textDat_.seek(uint64_t{texts_} * kHudsonTextRecordSize)) return false;
  for (;;) {
    const long n = readFull(textFmg_, block.data(), block.size());
    if (n < 0) return false;
    // A cut record at the end of the file (a write that never finished)
    // belongs to no message.
    const size_t bytes = static_cast<size_t>(n) / kHudsonTextRecordSize * kHudsonTextRecordSize;
    if (bytes == 0) return true;
    if (hudsonUnlockRequested(hudson_)) return false;
    if (!textDat_.writeAll(block.data(), bytes)) return false;
    if (bytes < block.size()) return true;
  }
}

bool Merge::copyHeaders() {
  std::vector<uint8_t> headers, index, receivers;
  try {
    headers.resize(kHudsonHeaderBufferRecords * kHudsonHeaderSize);
    index.resize(kHudsonHeaderBufferRecords * kHudsonIndexSize);
    receivers.resize(kHudsonHeaderBufferRecords * kHudsonReceiverSize);
  } catch (const std::bad_alloc&) {
    error_ = kNoCopyMemoryText;
    return false;
  }
  if (!headerDat_.seek(uint64_t{headers_} * kHudsonHeaderSize) ||
      !indexDat_.seek(uint64_t{headers_} * kHudsonIndexSize) ||
      !receiverDat_.seek(uint64_t{headers_} * kHudsonReceiverSize) || !headerFmg_.seek(0)) {
    return false;
  }
  for (;;) {
    const long n = readFull(headerFmg_, headers.data(), headers.size());
    if (n < 0) return false;
    const size_t count = static_cast<size_t>(n) / kHudsonHeaderSize;
    if (count == 0) return true;
    uint32_t number = 0;
    for (size_t i = 0; i < count; ++i) {
      const std::span<uint8_t, kHudsonHeaderSize> bytes(headers.data() + i * kHudsonHeaderSize,
                                                        kHudsonHeaderSize);
      HudsonHeader header = decodeHudsonHeader(bytes);
      header.number += highest_;
      header.firstText += texts_;
      number = header.number;
      encodeHudsonHeader(header, bytes);
      encodeHudsonIndex({header.number, header.board},
                        std::span<uint8_t, kHudsonIndexSize>(index.data() + i * kHudsonIndexSize,
                                                             kHudsonIndexSize));
      std::copy_n(header.receiver, kHudsonReceiverSize, receivers.data() + i * kHudsonReceiverSize);
    }
    if (number >= kHighestMergedNumber) {
      logWrite(kHudsonHighestReachedText, kLogAlways);
      return false;
    }
    lastNumber_ = std::max(lastNumber_, number);
    if (hudsonUnlockRequested(hudson_)) return false;
    if (!headerDat_.writeAll(headers.data(), count * kHudsonHeaderSize) ||
        !indexDat_.writeAll(index.data(), count * kHudsonIndexSize) ||
        !receiverDat_.writeAll(receivers.data(), count * kHudsonReceiverSize)) {
      return false;
    }
    if (count < kHudsonHeaderBufferRecords) return true;
  }
}

// Writes the merged MSGINFO.DAT record once the copied data is durable.
bool Merge::updateInfo() {
  if (!headerDat_.sync() || !indexDat_.sync() || !receiverDat_.sync() || !textDat_.sync()) {
    return false;
  }
  const HudsonInfo& added = added_;
  if (info_.lowest == 0) info_.lowest = added.lowest + highest_;
  // A ".FMG" record that lags behind its headers must not let numbers be
  // given twice.
  info_.highest = std::max(added.highest + highest_, lastNumber_);
  info_.total += added.total;
  for (int i = 0; i < kHudsonBoards; ++i) {
    info_.active[i] = static_cast<uint16_t>(info_.active[i] + added.active[i]);
  }
  HudsonInfoBytes bytes;
  encodeHudsonInfo(info_, bytes);
  platform::File& file = hudson_.lockFile;
  infoWritten_ = true;
  return file.seek(0) && file.writeAll(bytes.data(), bytes.size()) && file.sync();
}

void Merge::restoreInfo() {
  platform::File& file = hudson_.lockFile;
  if (file.seek(0) && file.writeAll(oldInfo_.data(), oldInfo_.size())) (void)file.sync();
}

int Merge::stop(std::string_view text) {
  if (infoWritten_) restoreInfo();
  if (filesOpen_) {
    (void)headerDat_.truncate(uint64_t{headers_} * kHudsonHeaderSize);
    (void)indexDat_.truncate(uint64_t{headers_} * kHudsonIndexSize);
    (void)receiverDat_.truncate(uint64_t{headers_} * kHudsonReceiverSize);
    (void)textDat_.truncate(uint64_t{texts_} * kHudsonTextRecordSize);
  }
  for (platform::File* file :
       {&headerFmg_, &textFmg_, &headerDat_, &indexDat_, &receiverDat_, &textDat_}) {
    *file = platform::File();
  }
  unlockHudsonBase(hudson_);
  logWrite(text, kLogAlways);
  hudson_.reporter.endLine();
  return 1;
}

void Merge::deleteTemporaryFiles() {
  // MSGHDR.FMG goes first: without it nothing is merged again, whatever
  // else a crash leaves behind; then MSGINFO.FMG, whose counts would
  // otherwise be added a second time.
  const std::string dir = hudsonDirectory();
  (void)platform::removeFile(dir + "MSGHDR.FMG");
  (void)platform::removeFile(dir + "MSGINFO.FMG");
  for (const platform::DirEntry& entry : platform::findFiles(dir, "MSG*.FMG")) {
    if (entry.regular) (void)platform::removeFile(dir + entry.name);
  }
}

int Merge::execute() {
  logWrite(kUpdatingBaseText, kLogMsgbaseInfo);
  if (!lockHudsonBase(hudson_)) return 1;
  platform::File& infoFile = hudson_.lockFile;
  if (!infoFile.seek(0) || readFull(infoFile, oldInfo_.data(), oldInfo_.size()) < 0) {
    oldInfo_.fill(0);
  }
  info_ = decodeHudsonInfo(oldInfo_);
  highest_ = info_.highest;
  if (!openFiles() || !settleRealInfo()) return stop(kCantUpdateText);
  if (!checkAddedInfo()) return stop(kCantUpdateText);
  if (journal_) {
    HudsonCommitState real;
    real.headerPath = headerDat_.path();
    real.indexPath = indexDat_.path();
    real.receiverPath = receiverDat_.path();
    real.textPath = textDat_.path();
    real.infoPath = infoFile.path();
    real.headerBytes = uint64_t{headers_} * kHudsonHeaderSize;
    real.indexBytes = uint64_t{headers_} * kHudsonIndexSize;
    real.receiverBytes = uint64_t{headers_} * kHudsonReceiverSize;
    real.textBytes = uint64_t{texts_} * kHudsonTextRecordSize;
    real.info = oldInfo_;
    if (!journal_->mergeStarting(real)) return stop(kCantUpdateText);
  }
  if (!copyText() || !copyHeaders() || !updateInfo() || (journal_ && !journal_->mergeDone())) {
    return stop(error_.empty() ? kCantUpdateText : error_);
  }
  for (platform::File* file :
       {&headerFmg_, &textFmg_, &headerDat_, &indexDat_, &receiverDat_, &textDat_}) {
    (void)file->close();
  }
  unlockHudsonBase(hudson_);
  deleteTemporaryFiles();
  if (journal_) journal_->mergeFinished();
  return 0;
}

// Twins without MSGHDR.FMG are what a merge leaves when it is cut short
// while deleting them: their messages are in the real files already. A
// MSGINFO.FMG left so would make the next toss count on from the merged
// messages (and the merge after it add them a second time): they go.
void removeLeftoverTwins() {
  const std::string dir = hudsonDirectory();
  for (const platform::DirEntry& entry : platform::findFiles(dir, "MSG*.FMG")) {
    if (!entry.regular) continue;
    const std::string path = dir + entry.name;
    if (platform::removeFile(path)) {
      logWrite(format("Removed %s, left by an update of the message base that was cut short",
                      shownText(path).c_str()),
               kLogAlways);
    } else {
      logWrite(format("Can't remove %s, left by an update of the message base that was cut short",
                      shownText(path).c_str()),
               kLogAlways);
    }
  }
}

}  // namespace

int mergeHudsonUpdates(HudsonState& hudson, HudsonMergeJournal* journal) {
  if (!hudsonSharing()) return 0;
  if (!platform::fileExists(hudsonPath("MSGHDR.FMG"))) {
    removeLeftoverTwins();
    return 0;
  }
  Merge merge(hudson, journal);
  return merge.execute();
}

}  // namespace norva
