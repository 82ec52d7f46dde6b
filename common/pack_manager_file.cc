/*
 * Reads, edits and writes the pack manager's line file as one fixed byte image. PackLines treats
 * the image as 128 slots of 64 bytes. readPackFile fills the image from the system directory and
 * classes the result by how many bytes arrived, and writePackFile stores the whole image back.
 */
#include "common/pack_manager_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "common/run.h"
#include "platform/file.h"

namespace norva {

int PackLines::count() const {
  int n = 0;
  while (n < kPackLineCount && bytes[n * kPackLineSize] != 0) ++n;
  return n;
}

std::string_view PackLines::line(int i) const {
  assert(i >= 0 && i < kPackLineCount);
  const char* p = reinterpret_cast<const char*>(bytes.data()) + i * kPackLineSize;
  // A slot without a NUL yields its first 63 bytes.
  return std::string_view(p, strnlen(p, kPackLineSize - 1));
}

void PackLines::setLine(int i, std::string_view text) {
  assert(i >= 0 && i < kPackLineCount);
  uint8_t* p = bytes.data() + i * kPackLineSize;
  // The slot is cleared first, so the text ends with a NUL and no bytes of a longer earlier line
  // remain.
  std::memset(p, 0, kPackLineSize);
  std::memcpy(p, text.data(), std::min(text.size(), kPackLineSize - 1));
}

PackFileState readPackFile(PackLines& lines) {
  // Clearing first leaves unread slots empty: after a 4096-byte file, slots 64 to 127 are zero.
  lines.bytes.fill(0);
  platform::FileError error = platform::FileError::None;
  platform::File file =
      platform::File::open(run().systemDir + kPackFileName, {platform::Access::Read}, &error);
  if (!file.isOpen()) {
    const bool missing =
        error == platform::FileError::NotFound || error == platform::FileError::PathNotFound;
    // Any open error other than a missing file or path counts as Short.
    return missing ? PackFileState::Missing : PackFileState::Short;
  }
  const platform::File::ReadResult got = file.readUpTo(lines.bytes.data(), kPackFileSize);
  const size_t total = got.count;
  // For example, 3000 bytes read gives Short, 5000 gives Old and 8192 gives Complete.
  if (!file.close() || got.failed || total < kOldPackFileSize) return PackFileState::Short;
  return total == kPackFileSize ? PackFileState::Complete : PackFileState::Old;
}

bool writePackFile(const PackLines& lines) {
  return platform::writeFileAtomic(run().systemDir + kPackFileName,
                                   std::span<const uint8_t>(lines.bytes));
}

}  // namespace norva
