/*
 * Builds and reads BCL area list files. One field list, codeBclHeader, serves both reading and
 * writing the 350-byte header, so the two layouts cannot drift apart. bclAreasForNode picks the
 * areas a node may see, and encodeBcl lays out the header followed by one length-prefixed entry
 * per area. BclReader walks a received file held in memory one entry at a time, keeping its
 * position and first error. loadAreaListFile reads a whole list file after a size check.
 */
#include "mailproc/areamgr/bcl_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/le.h"
#include "common/record_codec.h"
#include "mailproc/areamgr/request_reader.h"
#include "platform/file.h"

namespace norva {
namespace {

// With RecordLoader the fields are filled from the bytes, with RecordStorer they are written out;
// H is const when storing.
template <class Codec, class H>
void codeBclHeader(const Codec& k, H& h) {
  bytesField(k, bcl_layout::kSignature, h.signature);
  bytesField(k, bcl_layout::kProgram, h.program);
  bytesField(k, bcl_layout::kOrigin, h.origin);
  k.u32(bcl_layout::kCreated, h.created);
  k.u32(bcl_layout::kFlags, h.flags);
  bytesField(k, bcl_layout::kReserved, h.reserved);
}

// The smallest entry: the head, an empty tag and an empty description.
constexpr size_t kMinBclEntry = kBclEntryHeadSize + 2;
// The largest: what the 16-bit length can say.
constexpr size_t kMaxBclEntry = 0xFFFF;

// Zero-fills first and copies at most N-1 bytes, so the field always ends in a zero; longer text
// is cut.
template <size_t N>
void copyText(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Eight upper-case hex digits, zero-padded: serial 255 with "BCL" gives "000000FF.BCL", 13 bytes
// with the terminator, inside the 16-byte buffer.
std::string serialName(uint32_t serial, const char* extension) {
  char name[16];
  std::snprintf(name, sizeof(name), "%08X.%s", static_cast<unsigned>(serial), extension);
  return name;
}

// Areas of groups: only the low 26 bits ('A'..'Z') count.
constexpr uint32_t kGroupBits = 0x03FFFFFF;

}  // namespace

BclHeader decodeBclHeader(std::span<const uint8_t, kBclHeaderSize> bytes) {
  BclHeader h;
  codeBclHeader(RecordLoader{bytes.data()}, h);
  return h;
}

void encodeBclHeader(const BclHeader& header, std::span<uint8_t, kBclHeaderSize> out) {
  codeBclHeader(RecordStorer{out.data()}, header);
}

BclHeader makeBclHeader(const NodeAddress& origin, uint32_t created) {
  BclHeader h;
  std::memcpy(h.signature, kBclSignature, sizeof(h.signature));
  copyText(h.program, kBclProgramName);
  copyText(h.origin, formatAddress(origin));
  h.created = created;
  h.flags = kBclHeaderFlags;
  return h;
}

std::vector<BclArea> bclAreasForNode(std::span<const AreaRecord> areas, const NodeRecord& node) {
  std::vector<BclArea> out;
  for (const AreaRecord& area : areas) {
    if ((area.options & kAreaActive) == 0 || (area.options & kAreaLocal) != 0) continue;
    // Group bits above the 26th are masked off, so an area and a node that share only such bits do
    // not match.
    if ((area.group & node.groups & kGroupBits) == 0) continue;
    BclArea entry;
    entry.tag = std::string(fieldText(area.areaName));
    entry.description = std::string(fieldText(area.comment));
    entry.flags = kBclEntryEchomail;
    if ((area.options & kAreaPrivate) != 0) entry.flags |= kBclEntryPrivate;
    // Set when the node's write level is below the area's.
    if (node.writeLevel < area.writeLevel) entry.flags |= kBclEntryWriteRestricted;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<uint8_t> encodeBcl(const BclHeader& header, std::span<const BclArea> areas) {
  // The first 350 bytes hold the header; each entry is appended behind the previous one.
  std::vector<uint8_t> out(kBclHeaderSize);
  encodeBclHeader(header, std::span<uint8_t, kBclHeaderSize>(out.data(), kBclHeaderSize));
  for (const BclArea& area : areas) {
    // 13 fixed bytes: the 10-byte head, the zero after the tag, the zero after the description and
    // the closing zero. The tag is cut first and the description gets what is left, so the length
    // never passes 0xFFFF; a 5-byte tag with a 20-byte description gives 38.
    constexpr size_t kFixed = kBclEntryHeadSize + 3;  // head and three zero bytes
    std::string_view tag = area.tag;
    tag = tag.substr(0, std::min(tag.size(), kMaxBclEntry - kFixed));
    std::string_view description = area.description;
    description =
        description.substr(0, std::min(description.size(), kMaxBclEntry - kFixed - tag.size()));
    const size_t length = kFixed + tag.size() + description.size();
    const size_t at = out.size();
    // Resizing with 0 supplies all three zero bytes; the description is copied one byte past the
    // tag's end, leaving its terminator in place.
    out.resize(at + length, 0);
    uint8_t* p = out.data() + at;
    storeLe16(p + bcl_layout::kEntryLength, static_cast<uint16_t>(length));
    storeLe32(p + bcl_layout::kEntryFlags, area.flags);
    storeLe32(p + bcl_layout::kEntryReserved, 0);
    std::memcpy(p + bcl_layout::kEntryTag, tag.data(), tag.size());
    std::memcpy(p + bcl_layout::kEntryTag + tag.size() + 1, description.data(), description.size());
  }
  return out;
}

// Computed in 64 bits so that autoBclDays times 86400 cannot wrap, and runStart is checked first
// so the subtraction cannot go below zero. autoBclDays 7, lastBclDate 1000, runStart 605800:
// 604800 seconds have passed, so the node is due.
bool autoBclDue(const NodeRecord& node, uint32_t runStart) {
  constexpr uint64_t kSecondsPerDay = 86400;
  return node.autoBclDays != 0 && runStart >= node.lastBclDate &&
         uint64_t{runStart} - node.lastBclDate >= node.autoBclDays * kSecondsPerDay;
}

std::string bclWorkFileName(uint32_t serial) { return serialName(serial, "$$$"); }
std::string receivedBclFileName(uint32_t serial) { return serialName(serial, "BCL"); }

// All state is reset and at_ set to the end before any check, so after a failed open next returns
// false at once.
bool BclReader::open(std::span<const uint8_t> file) {
  file_ = file;
  at_ = file.size();
  header_ = BclHeader{};
  origin_ = NodeAddress{};
  error_.clear();
  skippedTags_ = 0;
  if (file.size() < kBclHeaderSize) {
    error_ = "header is " + std::to_string(file.size()) + " bytes, expected " +
             std::to_string(kBclHeaderSize);
    return false;
  }
  header_ = decodeBclHeader(std::span<const uint8_t, kBclHeaderSize>(file.data(), kBclHeaderSize));
  // All four bytes are compared, the trailing zero included.
  if (std::memcmp(header_.signature, kBclSignature, sizeof(kBclSignature)) != 0) {
    error_ = "no BCL signature";
    return false;
  }
  if (!parseAddress(fieldText(header_.origin), origin_)) {
    error_ = "origin is no address";
    return false;
  }
  at_ = kBclHeaderSize;
  return true;
}

// The loop passes over skipped tags without returning to the caller.
bool BclReader::next(BclArea& area) {
  for (;;) {
    const size_t left = file_.size() - at_;
    if (left == 0) return false;
    // Records the offset of the damaged entry and moves at_ to the end, so every later call
    // returns false and the error stays.
    const auto fail = [this](const std::string& fact) {
      error_ = "entry at offset " + std::to_string(at_) + ": " + fact;
      at_ = file_.size();
      return false;
    };
    if (left < kBclEntryHeadSize) return fail("head cut at " + std::to_string(left) + " bytes");
    const uint8_t* p = file_.data() + at_;
    const size_t length = loadLe16(p + bcl_layout::kEntryLength);
    // The smallest entry is 12 bytes: the head and two zero terminators; shorter lengths could not
    // hold both.
    if (length < kMinBclEntry) return fail("length " + std::to_string(length) + " is too short");
    if (length > left) {
      return fail("length " + std::to_string(length) + " runs past the end of the file");
    }
    const char* body = reinterpret_cast<const char*>(p + kBclEntryHeadSize);
    const size_t bodySize = length - kBclEntryHeadSize;
    // Both zeros are searched inside this entry's body only, the description's after the tag's;
    // the closing third zero is not required. Body "ECHO\0Desc\0\0" gives tagEnd at 4 and descEnd
    // at 9.
    const char* tagEnd = static_cast<const char*>(std::memchr(body, 0, bodySize));
    const char* descEnd =
        tagEnd == nullptr
            ? nullptr
            : static_cast<const char*>(std::memchr(tagEnd + 1, 0, body + bodySize - tagEnd - 1));
    if (descEnd == nullptr) return fail("tag and description are not ended inside it");
    // Advanced before the tag check, so a skipped entry is passed over too.
    at_ += length;
    const std::string_view tag(body, static_cast<size_t>(tagEnd - body));
    if (tag.size() > kMaxAreaTagLength || classifyAreaTag(tag) != AreaTagVerdict::kTag) {
      ++skippedTags_;
      continue;
    }
    std::string_view description(tagEnd + 1, static_cast<size_t>(descEnd - tagEnd - 1));
    description = description.substr(0, std::min(description.size(), kMaxBclDescriptionLength));
    area.tag.assign(tag);
    area.description.assign(description);
    for (char& c : area.description) {
      const auto u = static_cast<unsigned char>(c);
      // Only control bytes are replaced; bytes of 0x80 and above are kept.
      if (u < 0x20 || u == 0x7F) c = '?';
    }
    area.flags = loadLe32(p + bcl_layout::kEntryFlags);
    return true;
  }
}

AreaListFile loadAreaListFile(std::string_view path) {
  // Every refusal carries empty bytes and the file, operation and reason of the error.
  const auto refuse = [path](AreaListLoad result, std::string operation, std::string reason) {
    return AreaListFile{.result = result,
                        .bytes = {},
                        .error = {.file = std::string(path),
                                  .operation = std::move(operation),
                                  .reason = std::move(reason)}};
  };
  platform::FileError openError = platform::FileError::None;
  platform::File file = platform::File::open(path, platform::OpenMode{}, &openError);
  if (!file.isOpen()) {
    // Only a missing file or path counts as kMissing; any other open error is kRefused.
    const bool missing = openError == platform::FileError::NotFound ||
                         openError == platform::FileError::PathNotFound;
    return refuse(missing ? AreaListLoad::kMissing : AreaListLoad::kRefused, "open",
                  platform::fileErrorText(openError));
  }
  const int64_t size = file.size();
  if (size < 0) return refuse(AreaListLoad::kRefused, "read its size", "");
  // Checked before the buffer is sized, so an oversized file is never allocated for.
  if (static_cast<uint64_t>(size) > kMaxBclFileSize) {
    return refuse(AreaListLoad::kRefused, "",
                  std::to_string(size) + " bytes, more than " + std::to_string(kMaxBclFileSize));
  }
  AreaListFile list;
  list.bytes.resize(static_cast<size_t>(size));
  const platform::File::ReadResult read = file.readUpTo(list.bytes.data(), list.bytes.size());
  if (read.failed) return refuse(AreaListLoad::kRefused, "", "read error");
  list.bytes.resize(read.count);  // a file that shrank meanwhile is read as it is
  list.result = AreaListLoad::kLoaded;
  return list;
}

}  // namespace norva
