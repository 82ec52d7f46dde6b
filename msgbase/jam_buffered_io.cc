/*
 * Buffered reading and appending for copying within a JAM base. BlockReader serves reads from one
 * caller-owned buffer and refills it at the offset asked for. AppendWriter gathers appends in
 * another buffer and writes them at its running file offset. copyBytes moves a range from one to
 * the other through a third block buffer. Appended bytes reach the file only when the buffer
 * overflows or flush is called.
 */
#include "msgbase/jam_buffered_io.h"

#include <algorithm>
#include <cstring>

namespace norva::jam_rebuild_detail {

bool BlockReader::read(uint64_t offset, void* out, size_t size) {
  // A hit lies wholly inside the filled bytes; the differences keep large offsets from overflowing
  // the sums.
  if (offset >= start_ && offset - start_ <= filled_ && size <= filled_ - (offset - start_)) {
    if (size != 0) std::memcpy(out, buffer_.data() + (offset - start_), size);
    return true;
  }
  if (offset > length_ || size > length_ - offset) return false;
  // Reads as large as the buffer bypass it and leave the buffered bytes as they were.
  if (size >= buffer_.size()) return file_.readExactAt(offset, out, size);
  // For example, with start 0 and 65536 bytes filled, a read at 100000 follows and refills the
  // whole buffer.
  const bool following = offset >= start_ && offset - start_ <= filled_ + kReadAheadGap;
  const uint64_t want = std::min<uint64_t>(
      following ? buffer_.size() : std::max(size, kScatteredReadSize), length_ - offset);
  // Cleared first, so a failed read leaves no stale bytes claimed at the old start.
  filled_ = 0;
  if (!file_.readExactAt(offset, buffer_.data(), want)) return false;
  start_ = offset;
  filled_ = want;
  std::memcpy(out, buffer_.data(), size);
  return true;
}

bool AppendWriter::append(const void* data, size_t size) {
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

bool AppendWriter::flush() {
  if (used_ == 0) return true;
  if (!file_.writeAllAt(flushed_, buffer_.data(), used_)) return false;
  flushed_ += used_;
  used_ = 0;
  return true;
}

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

}  // namespace norva::jam_rebuild_detail
