// The buffered file access of the JAM rebuild: a reader that reads ahead
// of the offsets asked for, and a writer that appends through a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace norva::jam_rebuild_detail {

// A read that does not follow the one before reads this much at least.
inline constexpr size_t kScatteredReadSize = 4096;
// A read this far past the buffered bytes still counts as following them.
inline constexpr uint64_t kReadAheadGap = 64 * 1024;

// Reads a file of known length through a buffer: a read at or just after
// the bytes buffered before fills the whole buffer ahead, any other read
// takes little more than it asks for.
class BlockReader {
 public:
  BlockReader(platform::File& file, uint64_t length, std::vector<uint8_t>& buffer)
      : file_(file), length_(length), buffer_(buffer) {}

  // Exactly size bytes at offset; false when the file is shorter or a read
  // fails.
  [[nodiscard]] bool read(uint64_t offset, void* out, size_t size);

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

  [[nodiscard]] bool append(const void* data, size_t size);
  [[nodiscard]] bool flush();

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
                     std::vector<uint8_t>& block);

}  // namespace norva::jam_rebuild_detail
