// BCL files: the list of areas a system offers. A 350-byte header (the
// "BCL" signature, the program's name, the origin address as text, the
// creation time, flags) is followed by one entry per area until the end of
// the file: a 10-byte head (u16 entry length, u32 flags, u32 zero), the tag
// and the description, each ended by a zero byte, and one more zero byte.
// Every integer is little-endian.
//
// A received file comes from another system and is read as hostile: every
// length is checked against the bytes that are there, nothing is read past
// the end, a tag that could not name an area is skipped, and the reading
// stops with a reason at the first damaged entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/area_record.h"
#include "common/node_record.h"
#include "platform/status.h"

namespace norva {

inline constexpr size_t kBclHeaderSize = 350;
inline constexpr size_t kBclEntryHeadSize = 10;
inline constexpr char kBclSignature[4] = {'B', 'C', 'L', '\0'};
inline constexpr char kBclProgramName[] = "NORVA";
inline constexpr uint32_t kBclHeaderFlags = 1;

// Entry flags.
inline constexpr uint32_t kBclEntryWriteRestricted = 0x0001;  // node's write level is too low
inline constexpr uint32_t kBclEntryPrivate = 0x0002;          // the area is "Private "
inline constexpr uint32_t kBclEntryEchomail = 0x0008;         // set on every entry written

// An area list file larger than this is refused unread; an entry's
// description is kept up to kMaxBclDescriptionLength characters.
inline constexpr size_t kMaxBclFileSize = 8u * 1024 * 1024;
inline constexpr size_t kMaxBclDescriptionLength = 255;

struct BclHeader {
  char signature[4] = {};
  char program[31] = {};
  char origin[51] = {};  // the origin address as text, zero-padded
  uint32_t created = 0;  // seconds since 1970
  uint32_t flags = 0;
  uint8_t reserved[256] = {};
};

namespace bcl_layout {
inline constexpr size_t kSignature = 0;
inline constexpr size_t kProgram = 4;
inline constexpr size_t kOrigin = 35;
inline constexpr size_t kCreated = 86;
inline constexpr size_t kFlags = 90;
inline constexpr size_t kReserved = 94;
// Entry head.
inline constexpr size_t kEntryLength = 0;
inline constexpr size_t kEntryFlags = 2;
inline constexpr size_t kEntryReserved = 6;
inline constexpr size_t kEntryTag = 10;
}  // namespace bcl_layout

static_assert(bcl_layout::kProgram == bcl_layout::kSignature + sizeof(BclHeader::signature));
static_assert(bcl_layout::kOrigin == bcl_layout::kProgram + sizeof(BclHeader::program));
static_assert(bcl_layout::kCreated == bcl_layout::kOrigin + sizeof(BclHeader::origin));
static_assert(bcl_layout::kReserved == bcl_layout::kFlags + 4);
static_assert(bcl_layout::kReserved + sizeof(BclHeader::reserved) == kBclHeaderSize);
static_assert(bcl_layout::kEntryTag == kBclEntryHeadSize);

BclHeader decodeBclHeader(std::span<const uint8_t, kBclHeaderSize> bytes);
void encodeBclHeader(const BclHeader& header, std::span<uint8_t, kBclHeaderSize> out);

// The header this system writes: signature, "NORVA", the origin address
// (formatAddress), the time and flags 1.
BclHeader makeBclHeader(const NodeAddress& origin, uint32_t created);

struct BclArea {
  std::string tag;
  std::string description;
  uint32_t flags = kBclEntryEchomail;
  friend bool operator==(const BclArea&, const BclArea&) = default;
};

// The entries of the areas a node may see, in the order of areas: every
// area that is "Active", not "Local" and shares a group with the node. The
// flags carry "Private " and a write level of the node below the area's.
std::vector<BclArea> bclAreasForNode(std::span<const AreaRecord> areas, const NodeRecord& node);

// The whole file: the header and one entry per area. An area whose entry
// would not fit the 16-bit length (never one of the area file, whose tag
// and comment are at most 50 characters) is cut to fit.
std::vector<uint8_t> encodeBcl(const BclHeader& header, std::span<const BclArea> areas);

// Whether a node is due for its automatic BCL at runStart: autoBclDays is
// not 0 and at least autoBclDays times 86400 seconds have passed since
// lastBclDate (a lastBclDate after runStart has not passed).
bool autoBclDue(const NodeRecord& node, uint32_t runStart);

// "%08lX.$$$": the name a BCL file is written under in the outbound
// directory before the bundler takes it; "%08lX.BCL": the name a received
// one gets in the system directory. serial is a nextSerial number.
std::string bclWorkFileName(uint32_t serial);
std::string receivedBclFileName(uint32_t serial);

// Reading a received file held in memory. open checks the header: at
// least 350 bytes, the signature, and an origin address that reads as one
// ("zone:net/node[.point]", at least three numbers). next then gives one
// entry after the other; it returns false at the end of the file and at
// the first damaged entry (a length below the smallest entry, past the end
// of the file, or a tag or description not ended inside the entry), which
// error() then names. Entries whose tag could not name an area (empty,
// longer than 50 characters, control characters, path separators, a
// command character first) are skipped and counted. Control characters
// of a description become '?'.
class BclReader {
 public:
  // The reader keeps the span, not a copy.
  [[nodiscard]] bool open(std::span<const uint8_t> file);
  [[nodiscard]] bool next(BclArea& area);

  const BclHeader& header() const { return header_; }
  const NodeAddress& origin() const { return origin_; }
  // Empty at the regular end; the reason of a refusal otherwise.
  const std::string& error() const { return error_; }
  uint32_t skippedTags() const { return skippedTags_; }

 private:
  std::span<const uint8_t> file_;
  size_t at_ = 0;
  BclHeader header_;
  NodeAddress origin_;
  std::string error_;
  uint32_t skippedTags_ = 0;
};

// Loads an area list (a BCL file or an uplink's text list) whole. A file
// above kMaxBclFileSize is refused unread. Anything but kLoaded leaves bytes
// empty, and the error names the file and the fact.
enum class AreaListLoad : uint8_t { kLoaded, kMissing, kRefused };
struct AreaListFile {
  AreaListLoad result = AreaListLoad::kRefused;
  std::vector<uint8_t> bytes;
  platform::Error error;  // kMissing, kRefused
};
AreaListFile loadAreaListFile(std::string_view path);

}  // namespace norva
