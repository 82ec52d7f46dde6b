#include "msgbase/jam_rebuild.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "msgbase/jam_format.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {
namespace {

constexpr size_t kStreamBufferSize = 256 * 1024;
// A read that does not follow the one before reads this much at least.
constexpr size_t kScatteredReadSize = 4096;
// A read this far past the buffered bytes still counts as following them.
constexpr uint64_t kReadAheadGap = 64 * 1024;
constexpr uint64_t kMaxOffset = 0xFFFFFFFF;
// The reply links that a rebuild sets.
static_assert(offsetof(JamMessageHeader, replyTo) == 24);
static_assert(offsetof(JamMessageHeader, firstReply) == 28);
static_assert(offsetof(JamMessageHeader, nextReply) == 32);

// The four files of a base and their new names, in the order of the swap.
struct FileNames {
  std::string_view extension;
  std::string_view newExtension;
};
constexpr FileNames kFiles[] = {{kJamHeaderExtension, kJamNewHeaderExtension},
                                {kJamTextExtension, kJamNewTextExtension},
                                {kJamIndexExtension, kJamNewIndexExtension},
                                {kJamLastReadExtension, kJamNewLastReadExtension}};

void endConsoleLine() {
  if (run().console.lineOpen) newLine();
}

std::string directoryPart(std::string_view basePath) {
  return std::string(platform::directoryOf(platform::hostPath(basePath)));
}

// The files "<base>.<extension>" that exist, found with one read of the
// directory (names compared ignoring case).
class BaseFiles {
 public:
  explicit BaseFiles(std::string_view basePath) {
    const std::string host = platform::hostPath(basePath);
    directory_ = std::string(platform::directoryOf(host));
    const std::string stem(platform::baseNameOf(host));
    for (const platform::DirEntry& entry : platform::findFiles(directory_, stem + ".*")) {
      if (!entry.regular || entry.name.size() <= stem.size() || entry.name[stem.size()] != '.' ||
          !equalIgnoringCase(std::string_view(entry.name).substr(0, stem.size()), stem)) {
        continue;
      }
      names_.emplace_back(lowerCase(std::string_view(entry.name).substr(stem.size())),
                          directory_ + entry.name);
    }
  }
  const std::string& directory() const { return directory_; }
  // The path of the file with the extension (lower case), or "".
  std::string path(std::string_view extension) const {
    for (const auto& [present, path] : names_) {
      if (present == extension) return path;
    }
    return {};
  }
  // Deletes the file with the extension if it exists.
  [[nodiscard]] bool remove(std::string_view extension) const {
    const std::string found = path(extension);
    return found.empty() || platform::removeFile(found);
  }

 private:
  static std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  static bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lowerCase(a) == lowerCase(b);
  }

  std::string directory_;
  std::vector<std::pair<std::string, std::string>> names_;  // extension, path
};

// Reads a file of known length through a buffer: a read at or just after
// the bytes buffered before fills the whole buffer ahead, any other read
// takes little more than it asks for.
class BlockReader {
 public:
  BlockReader(platform::File& file, uint64_t length, std::vector<uint8_t>& buffer)
      : file_(file), length_(length), buffer_(buffer) {}

  // Exactly size bytes at offset; false when the file is shorter or a read
  // fails.
  [[nodiscard]] bool read(uint64_t offset, void* out, size_t size) {
    if (offset >= start_ && offset - start_ <= filled_ && size <= filled_ - (offset - start_)) {
      if (size != 0) std::memcpy(out, buffer_.data() + (offset - start_), size);
      return true;
    }
    if (offset > length_ || size > length_ - offset) return false;
    if (size >= buffer_.size()) return file_.readExactAt(offset, out, size);
    const bool following = offset >= start_ && offset - start_ <= filled_ + kReadAheadGap;
    const uint64_t want = std::min<uint64_t>(
        following ? buffer_.size() : std::max(size, kScatteredReadSize), length_ - offset);
    filled_ = 0;
    if (!file_.readExactAt(offset, buffer_.data(), want)) return false;
    start_ = offset;
    filled_ = want;
    std::memcpy(out, buffer_.data(), size);
    return true;
  }

 private:
  platform::File& file_;
  uint64_t length_;
  std::vector<uint8_t>& buffer_;
  uint64_t start_ = 0;
  uint64_t filled_ = 0;
};

// Appends to a file from a given offset through a buffer.
class AppendWriter {
 public:
  AppendWriter(platform::File& file, uint64_t start, std::vector<uint8_t>& buffer)
      : file_(file), flushed_(start), buffer_(buffer) {}

  // Where the next byte goes.
  uint64_t position() const { return flushed_ + used_; }

  [[nodiscard]] bool append(const void* data, size_t size) {
    if (used_ + size > buffer_.size()) {
      if (!flush()) return false;
      if (size >= buffer_.size()) {
        if (!file_.writeAllAt(flushed_, data, size)) return false;
        flushed_ += size;
        return true;
      }
    }
    if (size != 0) std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
    return true;
  }

  [[nodiscard]] bool flush() {
    if (used_ == 0) return true;
    if (!file_.writeAllAt(flushed_, buffer_.data(), used_)) return false;
    flushed_ += used_;
    used_ = 0;
    return true;
  }

 private:
  platform::File& file_;
  uint64_t flushed_;
  std::vector<uint8_t>& buffer_;
  size_t used_ = 0;
};

enum class CopyResult { Ok, ReadFailed, WriteFailed };

// Copies size bytes at offset from one file to the end of another in
// blocks.
CopyResult copyBytes(BlockReader& from, uint64_t offset, uint64_t size, AppendWriter& to,
                     std::vector<uint8_t>& block) {
  while (size > 0) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(size, block.size()));
    if (!from.read(offset, block.data(), part)) return CopyResult::ReadFailed;
    if (!to.append(block.data(), part)) return CopyResult::WriteFailed;
    offset += part;
    size -= part;
  }
  return CopyResult::Ok;
}

platform::OpenMode oldFileMode() {
  platform::OpenMode mode;
  mode.access = platform::Access::Read;
  mode.share = platform::Share::DenyAll;
  mode.create = platform::Create::OpenExisting;
  return mode;
}

platform::OpenMode newFileMode() {
  platform::OpenMode mode;
  mode.access = platform::Access::ReadWrite;
  mode.share = platform::Share::DenyAll;
  mode.create = platform::Create::Truncate;
  return mode;
}

void ensureSize(std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.size() != size) buffer.assign(size, 0);
}

// One rebuild of one base.
class Rebuild {
 public:
  Rebuild(JamRebuildWork& work, std::string basePath, std::string tag)
      : work_(work), basePath_(std::move(basePath)), tag_(std::move(tag)) {}

  int execute(int64_t& freedBytes, JamRebuildJournal* journal);

 private:
  std::string name(std::string_view extension) const { return basePath_ + std::string(extension); }
  // The old files, read-only, and the new ones, created; all with access
  // denied to others.
  [[nodiscard]] bool openFiles();
  // The lock byte of the old ".jhr"; kJamRebuildDone when taken (or
  // locking is off).
  [[nodiscard]] int lockOldHeader();
  // The parts of the rebuild; each logs what failed.
  [[nodiscard]] bool copyMessages();
  [[nodiscard]] bool updateReplyChains();
  [[nodiscard]] bool carryLastRead();
  [[nodiscard]] bool syncNewFiles();
  void showProgress(const char* word);
  // Logs the text (a step's failure) and returns false.
  bool fail(std::string_view text);
  bool damaged(const std::string& what);
  void closeAll();
  void removeNewFiles();
  int failed();

  JamRebuildWork& work_;
  const std::string basePath_;
  const std::string tag_;
  // Old .jhr, .jdt, .jdx, .jlr, then new $hr, $dt, $dx, $lr.
  platform::File old_[4];
  platform::File new_[4];
  bool created_[4] = {false, false, false, false};
  uint64_t oldLength_[4] = {0, 0, 0, 0};
  uint64_t newLength_[4] = {0, 0, 0, 0};
  JamHeaderInfo info_{};
  uint32_t oldBase_ = 1;
  int progressColumn_ = 0;

  platform::File& oldHeader() { return old_[0]; }
  platform::File& oldText() { return old_[1]; }
  platform::File& oldIndex() { return old_[2]; }
  platform::File& oldLastRead() { return old_[3]; }
  platform::File& newHeader() { return new_[0]; }
  platform::File& newText() { return new_[1]; }
  platform::File& newIndex() { return new_[2]; }
  platform::File& newLastRead() { return new_[3]; }
};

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
    new_[i] = platform::File::open(name(kFiles[i].newExtension), newFileMode());
    if (!new_[i].isOpen()) return false;
    created_[i] = true;
  }
  return true;
}

int Rebuild::lockOldHeader() {
  if (work_.lockState == JamLockState::Off) return kJamRebuildDone;
  const int64_t deadline = platform::monotonicMillis() + work_.lockWaitMillis;
  while (true) {
    if (oldHeader().lockRegion(0, 1)) {
      work_.lockState = JamLockState::On;
      return kJamRebuildDone;
    }
    if (oldHeader().lastError() != platform::FileError::LockViolation) {
      // No lock service: the first request decides for the run.
      if (work_.lockState != JamLockState::Undecided) {
        logWrite(format(kJamNotAvailableFormat, tag_.c_str()), kLogAlways);
        return kJamRebuildNotAvailable;
      }
      work_.lockState = JamLockState::On;
      if (run().config.mbOptions & kMbSharing) {
        endConsoleLine();
        logWrite(kShareRequiredText, kLogAlways);
        return kJamRebuildNotAvailable;
      }
      work_.lockState = JamLockState::Off;
      return kJamRebuildDone;
    }
    if (platform::monotonicMillis() >= deadline) {
      logWrite(format(kJamLockedFormat, basePath_.c_str()), kLogAlways);
      return kJamRebuildNotAvailable;
    }
    platform::sleepMillis(kJamLockRetryMillis);
  }
}

void Rebuild::showProgress(const char* word) {
  setColumn(progressColumn_);
  writeTextAndClearLine(word);
}

bool Rebuild::fail(std::string_view text) {
  endConsoleLine();
  logWrite(text, kLogAlways);
  return false;
}

bool Rebuild::damaged(const std::string& what) {
  return fail(format(kJamDamagedFormat, basePath_.c_str(), what.c_str()));
}

bool Rebuild::copyMessages() {
  // The header info block of the new base: numbers from 1, one more
  // modification, the count set at the end.
  JamHeaderInfoBytes block;
  if (!oldHeader().readExactAt(0, block.data(), block.size())) {
    return fail(kJamCantReadOldHeaderText);
  }
  info_ = decodeJamHeaderInfo(block);
  if (!hasJamSignature(info_.signature)) return damaged("no JAM signature at offset 0");
  oldBase_ = info_.baseMsgNum;
  info_.baseMsgNum = 1;
  info_.modCounter += 1;
  info_.activeMsgs = 0;
  encodeJamHeaderInfo(info_, block);
  if (!newHeader().writeAllAt(0, block.data(), block.size())) {
    return fail(kJamCantWriteNewHeaderText);
  }

  // The messages, in the order of the old index.
  const uint64_t positions = oldLength_[2] / kJamIndexRecordSize;
  work_.numbers.start(oldBase_, positions);
  work_.msgIdCrcs.clear();
  work_.replyCrcs.clear();
  BlockReader oldIndexReader(oldIndex(), oldLength_[2], work_.indexIn);
  BlockReader oldHeaderReader(oldHeader(), oldLength_[0], work_.headerIn);
  BlockReader oldTextReader(oldText(), oldLength_[1], work_.textIn);
  AppendWriter headers(newHeader(), kJamHeaderInfoSize, work_.headerOut);
  AppendWriter texts(newText(), 0, work_.textOut);
  AppendWriter index(newIndex(), 0, work_.indexOut);
  std::array<uint8_t, kJamMessageHeaderSize> headerBytes;
  std::array<uint8_t, kJamIndexRecordSize> indexBytes;
  for (uint64_t position = 0; position < positions; ++position) {
    if (!oldIndexReader.read(position * kJamIndexRecordSize, indexBytes.data(),
                             indexBytes.size())) {
      return fail(kJamCantReadOldHeaderText);
    }
    JamIndexRecord record = decodeJamIndexRecord(indexBytes);
    if (record.headerOffset == kJamNoMessage) {
      work_.numbers.add(false);
      continue;
    }
    if (!oldHeaderReader.read(record.headerOffset, headerBytes.data(), headerBytes.size())) {
      return fail(kJamCantReadOldHeaderText);
    }
    JamMessageHeader header = decodeJamMessageHeader(headerBytes);
    if (!hasJamSignature(header.signature)) {
      return damaged(format("the header at offset %lu (index record %llu) has no JAM signature",
                            static_cast<unsigned long>(record.headerOffset),
                            static_cast<unsigned long long>(position + 1)));
    }
    if (header.attribute & kJamDeleted) {
      work_.numbers.add(false);
      continue;
    }
    const uint64_t textOffset = texts.position();
    const uint64_t headerOffset = headers.position();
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
    work_.numbers.add(true);
    header.textOffset = static_cast<uint32_t>(textOffset);
    header.messageNumber = work_.numbers.keptCount();
    info_.activeMsgs += 1;
    work_.msgIdCrcs.push_back(header.msgIdCrc);
    work_.replyCrcs.push_back(header.replyCrc);

    const uint64_t oldOffset = record.headerOffset;
    record.headerOffset = static_cast<uint32_t>(headerOffset);
    encodeJamIndexRecord(record, indexBytes);
    if (!index.append(indexBytes.data(), indexBytes.size())) {
      return fail(kJamCantWriteNewIndexText);
    }
    encodeJamMessageHeader(header, headerBytes);
    if (!headers.append(headerBytes.data(), headerBytes.size())) {
      return fail(kJamCantWriteNewHeaderText);
    }
    switch (copyBytes(oldHeaderReader, oldOffset + kJamMessageHeaderSize, header.subfieldLength,
                      headers, work_.block)) {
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
  newLength_[0] = headers.position();
  newLength_[1] = texts.position();
  newLength_[2] = index.position();

  // The header info block again, with the count.
  encodeJamHeaderInfo(info_, block);
  if (!newHeader().writeAllAt(0, block.data(), block.size())) {
    return fail(kJamCantWriteNewHeaderText);
  }
  return true;
}

bool Rebuild::updateReplyChains() {
  work_.chains.compute(work_.msgIdCrcs, work_.replyCrcs, work_.links);
  BlockReader indexReader(newIndex(), newLength_[2], work_.indexIn);
  BlockReader headerReader(newHeader(), newLength_[0], work_.headerIn);
  std::array<uint8_t, kJamIndexRecordSize> indexBytes;
  std::array<uint8_t, kJamMessageHeaderSize> headerBytes;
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

bool Rebuild::carryLastRead() {
  if (!oldLastRead().isOpen()) return true;
  std::vector<uint8_t>& block = work_.block;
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
  for (platform::File& file : new_) {
    if (!file.sync()) return false;
  }
  for (platform::File& file : new_) {
    if (!file.close()) return false;
  }
  return true;
}

void Rebuild::closeAll() {
  for (platform::File& file : old_) file = platform::File();
  for (platform::File& file : new_) file = platform::File();
}

void Rebuild::removeNewFiles() {
  for (platform::File& file : new_) file = platform::File();
  // The last first: a run that dies while it removes them leaves the
  // first ones, which a later rebuild creates again.
  for (int i = 3; i >= 0; --i) {
    if (created_[i]) (void)platform::removeFile(name(kFiles[i].newExtension));
    created_[i] = false;
  }
}

int Rebuild::failed() {
  closeAll();
  removeNewFiles();
  endConsoleLine();
  logWrite(format(kJamDiskProblemsFormat, tag_.c_str()), kLogAlways);
  return kJamRebuildFailed;
}

int Rebuild::execute(int64_t& freedBytes, JamRebuildJournal* journal) {
  // A swap that an earlier run left unfinished is completed first.
  if (!finishJamRebuild(basePath_)) return failed();
  if (!openFiles()) {
    closeAll();
    removeNewFiles();
    endConsoleLine();
    logWrite(format(kJamNotAvailableFormat, tag_.c_str()), kLogAlways);
    return kJamRebuildNotAvailable;
  }
  if (const int locked = lockOldHeader(); locked != kJamRebuildDone) {
    closeAll();
    removeNewFiles();
    return locked;
  }
  writeText(format(kJamProcessingFormat, tag_.c_str()));
  progressColumn_ = run().console.column;
  showProgress(kJamUpdatingText);
  if (!copyMessages()) return failed();
  showProgress(kJamReplyChainsText);
  if (!updateReplyChains()) return failed();
  showProgress(kJamLastReadText);
  if (!carryLastRead()) return failed();

  const int64_t saved = static_cast<int64_t>(oldLength_[0] + oldLength_[1] + oldLength_[2]) -
                        static_cast<int64_t>(newLength_[0] + newLength_[1] + newLength_[2]);
  // The new files are made durable before any old one is replaced; the
  // marker, once it is durable, says that the swap must be completed.
  if (!syncNewFiles()) return failed();
  const std::string directory = directoryPart(basePath_);
  if (!platform::syncDirectory(directory)) return failed();
  if (journal != nullptr && !journal->swapStarting(basePath_)) return failed();
  {
    platform::OpenMode mode;
    mode.access = platform::Access::Write;
    mode.create = platform::Create::Truncate;
    platform::File marker = platform::File::open(name(kJamSwapMarkerExtension), mode);
    if (!marker.isOpen() || !marker.close() || !platform::syncDirectory(directory)) {
      (void)platform::removeFile(name(kJamSwapMarkerExtension));
      return failed();
    }
  }
  // From here the new base wins: the old files stay open (and locked) until
  // the new ones have taken their names.
  const bool swapped = finishJamRebuild(basePath_);
  closeAll();
  if (!swapped) {
    endConsoleLine();
    logWrite(format(kJamDiskProblemsFormat, tag_.c_str()), kLogAlways);
    return kJamRebuildFailed;
  }
  if (journal != nullptr) journal->swapFinished(basePath_);
  freedBytes += saved;
  showProgress(kJamReadyText);
  newLine();
  return kJamRebuildDone;
}

}  // namespace

JamRebuildWork& jamRebuildWork() {
  Run& r = run();
  if (!r.jamRebuild) {
    try {
      r.jamRebuild = std::unique_ptr<JamRebuildWork, void (*)(JamRebuildWork*)>(
          new JamRebuildWork(), [](JamRebuildWork* work) { delete work; });
      JamRebuildWork& work = *r.jamRebuild;
      work.block.assign(kJamRebuildBlockSize, 0);
      for (std::vector<uint8_t>* buffer : {&work.headerIn, &work.textIn, &work.indexIn,
                                           &work.headerOut, &work.textOut, &work.indexOut}) {
        ensureSize(*buffer, kStreamBufferSize);
      }
    } catch (const std::bad_alloc&) {
      r.jamRebuild.reset();
      logWrite(kJamRebuildNoMemoryText, kLogAlways, 2);
    }
  }
  return *r.jamRebuild;
}

int rebuildJamBase(const AreaRecord& area, int64_t& freedBytes, JamRebuildJournal* journal) {
  JamRebuildWork& work = jamRebuildWork();
  closeJamBase();
  Rebuild rebuild(work, std::string(fieldText(area.msgBasePath)),
                  std::string(fieldText(area.areaName)));
  try {
    return rebuild.execute(freedBytes, journal);
  } catch (const std::bad_alloc&) {
    logWrite(kJamRebuildNoMemoryText, kLogAlways, 2);
    return kJamRebuildFailed;
  }
}

bool finishJamRebuild(std::string_view basePath) {
  const BaseFiles files(basePath);
  bool ok = true;
  if (files.path(kJamSwapMarkerExtension).empty()) {
    // No swap under way: "$" files are what a rebuild that stopped left,
    // and "!" files are old backups.
    for (int i = 3; i >= 0; --i) ok = files.remove(kFiles[i].newExtension) && ok;
    for (std::string_view extension : kJamBackupExtensions) ok = files.remove(extension) && ok;
    return ok;
  }
  const std::string base(basePath);
  for (const FileNames& file : kFiles) {
    const std::string from = files.path(file.newExtension);
    if (from.empty()) continue;
    if (!platform::renameFile(from, base + std::string(file.extension))) return false;
  }
  if (!platform::syncDirectory(files.directory())) return false;
  // The marker last: while it is there, the swap counts as unfinished.
  for (size_t i = kJamBackupExtensions.size(); i-- > 0;) {
    ok = files.remove(kJamBackupExtensions[i]) && ok;
  }
  return ok;
}

}  // namespace norva
