// Norva.PCK, the pack manager's netmail routing lines: 8192 bytes, 128
// lines of 64 bytes, no header. A line is a NUL-terminated text of at most
// 63 characters; the lines in use come first and the first line whose
// first byte is 0 ends the list. Files of 4096 bytes (64 lines) come from
// older versions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norva {

inline constexpr size_t kPackLineSize = 64;
inline constexpr int kPackLineCount = 128;
inline constexpr size_t kPackFileSize = kPackLineSize * kPackLineCount;  // 8192
inline constexpr size_t kOldPackFileSize = 4096;                         // 64 lines
inline constexpr char kPackFileName[] = "Norva.PCK";
inline constexpr char kCantReadPackText[] = "Can't read Norva.PCK";
inline constexpr char kCantWritePackText[] = "Can't write to Norva.PCK";

// The 8192-byte image of the file.
struct PackLines {
  std::array<uint8_t, kPackFileSize> bytes{};

  // Number of leading lines whose first byte is not 0.
  int count() const;
  // Line i (0..127) as text: at most 63 characters, even when the stored
  // line lacks its NUL.
  std::string_view line(int i) const;
  // Stores text (cut to 63 characters) as line i, zero-filled.
  void setLine(int i, std::string_view text);
};

enum class PackFileState {
  Missing,   // no file: an empty list
  Complete,  // 8192 bytes were read
  Old,       // 4096..8191 bytes were read (a file of an older version)
  Short,     // fewer than 4096 bytes, or a read or close error
};

// Reads system directory + "Norva.PCK" into lines (cleared first), keeping
// whatever could be read. The setup program reports kCantReadPackText for
// Short; the mail processor's Pack stops on Short too.
PackFileState readPackFile(PackLines& lines);

// Rewrites system directory + "Norva.PCK" whole (8192 bytes). False when it
// could not be written; the old file is then unchanged.
[[nodiscard]] bool writePackFile(const PackLines& lines);

}  // namespace norva
