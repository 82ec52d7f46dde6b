/*
 * Encodes and decodes the recovery journal: a main record, optionally followed by addenda. Each
 * record is a fixed header (magic, version, header size, entry count, body length, body CRC,
 * sequence, header CRC) followed by entries, each stored as kind, flags, payload length and
 * payload. encodeRecord builds both kinds of record; writeJournalEntries and appendJournalAddendum
 * decode every record again before it is written, so a record the reader would refuse never
 * reaches disk. readJournal locates and size-checks the file, and decodeJournal checks the main
 * record strictly but takes addenda only while each one is whole and carries the same sequence.
 * Version 1 journals, which have no file ids and no stamps, are still read.
 */
#include "mailproc/journal/journal_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/byte_reader.h"
#include "common/crc32.h"
#include "common/le.h"
#include "common/record_codec.h"
#include "common/run.h"
#include "platform/file.h"

namespace norva {
namespace {

// CRC-32 as zip and PNG have it: the suite's register with the final
// inversion, over the bytes as they are.
uint32_t journalCrc(std::span<const uint8_t> bytes) {
  // The register starts at kCrcInitial, takes each byte in order, and is inverted at the end, so
  // the same bytes always give the same 32-bit value for both header and body checks.
  uint32_t crc = kCrcInitial;
  for (uint8_t byte : bytes) crc = crcStep(crc, byte);
  return ~crc;
}

// A block with its trailing zero bytes left out (header info blocks are
// mostly reserved zeros).
template <size_t N>
size_t usedLength(const std::array<uint8_t, N>& block) {
  // Scans back from the end. For a 4-byte block {7,0,3,0} it gives 3, because only the final zero
  // is dropped and inner zeros are kept; an all-zero block gives 0.
  size_t n = N;
  while (n > 0 && block[n - 1] == 0) --n;
  return n;
}

// The journal's fields over the shared byte reader and writer. A path is a
// 16-bit length and its bytes; a block a 32-bit length and its bytes; a
// trimmed block a 16-bit length and its bytes before the trailing zeros.
void writeText(ByteWriter& w, std::string_view s) {
  // The size is narrowed to 16 bits. A record with a path the reader refuses is caught by
  // readableRecord before anything is written.
  w.writeLe16(static_cast<uint16_t>(s.size()));
  w.writeChars(s);
}

void writeBlock(ByteWriter& w, std::span<const uint8_t> data) {
  w.writeLe32(static_cast<uint32_t>(data.size()));
  w.writeBytes(data);
}

// Four 64-bit little-endian fields, 32 bytes in all. The signed mtime is stored as its unsigned
// bit pattern, and readIdentity casts it back.
void writeIdentity(ByteWriter& w, const platform::FileIdentity& id) {
  w.writeLe64(id.device);
  w.writeLe64(id.inode);
  w.writeLe64(id.size);
  w.writeLe64(static_cast<uint64_t>(id.mtimeNanos));
}

void writeFileId(ByteWriter& w, const JournalFileId& id) {
  w.writeLe64(id.device);
  w.writeLe64(id.inode);
}

template <size_t N>
void writeTrimmed(ByteWriter& w, const std::array<uint8_t, N>& block) {
  // For a 200-byte block whose last nonzero byte sits at index 9, this stores the length 10 and
  // ten bytes; readTrimmed zero-fills the rest on the way back.
  const size_t n = usedLength(block);
  w.writeLe16(static_cast<uint16_t>(n));
  w.writeBytes(std::span<const uint8_t>(block.data(), n));
}

std::string readText(ByteReader& r) {
  const uint16_t n = r.readLe16();
  // The limit is checked before any bytes are taken. The empty-path and NUL checks run only while
  // the reader is still ok, so the first error found is the one reported.
  if (n > kJournalPathLimit) return r.fail("path too long"), std::string();
  std::string s(r.readChars(n));
  if (r.ok() && s.empty()) r.fail("empty path");
  if (r.ok() && s.find('\0') != std::string::npos) r.fail("NUL in a path");
  return s;
}

std::vector<uint8_t> readBlock(ByteReader& r) {
  const uint32_t n = r.readLe32();
  // A length beyond kJournalBlockLimit fails the reader before any of the body is read.
  if (n > kJournalBlockLimit) return r.fail("block too long"), std::vector<uint8_t>();
  const std::span<const uint8_t> bytes = r.readBytes(n);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

platform::FileIdentity readIdentity(ByteReader& r) {
  platform::FileIdentity id;
  id.device = r.readLe64();
  id.inode = r.readLe64();
  id.size = r.readLe64();
  id.mtimeNanos = static_cast<int64_t>(r.readLe64());
  return id;
}

JournalFileId readFileId(ByteReader& r) {
  JournalFileId id;
  id.device = r.readLe64();
  id.inode = r.readLe64();
  return id;
}

template <size_t N>
void readTrimmed(ByteReader& r, std::array<uint8_t, N>& block) {
  // Zero-filling first restores the trailing zeros that writeTrimmed left out. A stored length
  // above N cannot come from the writer, so it counts as damage.
  block.fill(0);
  const uint16_t n = r.readLe16();
  if (n > N) return r.fail("block longer than its record");
  const std::span<const uint8_t> bytes = r.readBytes(n);
  // The copy is skipped for an empty span, whose data pointer may be null; memcpy must not be
  // given a null pointer even for zero bytes.
  if (!bytes.empty()) std::memcpy(block.data(), bytes.data(), bytes.size());
}

void writeHudsonIds(ByteWriter& w, const HudsonFileIds& ids) {
  // The ids are written in the container's fixed order, and readHudsonIds reads them back in that
  // same order.
  for (const JournalFileId& id : ids) writeFileId(w, id);
}

void readHudsonIds(ByteReader& r, HudsonFileIds& ids) {
  for (JournalFileId& id : ids) id = readFileId(r);
}

// The field order here must match readHudsonState exactly: five paths, four 64-bit lengths, then
// the trimmed info block.
void writeHudsonState(ByteWriter& w, const HudsonCommitState& s) {
  writeText(w, s.headerPath);
  writeText(w, s.textPath);
  writeText(w, s.indexPath);
  writeText(w, s.receiverPath);
  writeText(w, s.infoPath);
  w.writeLe64(s.headerBytes);
  w.writeLe64(s.textBytes);
  w.writeLe64(s.indexBytes);
  w.writeLe64(s.receiverBytes);
  writeTrimmed(w, s.info);
}

void readHudsonState(ByteReader& r, HudsonCommitState& s) {
  s.headerPath = readText(r);
  s.textPath = readText(r);
  s.indexPath = readText(r);
  s.receiverPath = readText(r);
  s.infoPath = readText(r);
  s.headerBytes = r.readLe64();
  s.textBytes = r.readLe64();
  s.indexBytes = r.readLe64();
  s.receiverBytes = r.readLe64();
  readTrimmed(r, s.info);
}

// The flags and payload of one entry.
uint16_t writePayload(ByteWriter& w, const JournalEntry& entry) {
  // Returns the entry's flags. Only OutboundPacket (terminated) and HudsonMerge (done, hasTwins)
  // set any; every other kind returns 0. InboundPacket and TemporaryMessage share one layout, and
  // the kind number stored in front of the payload tells them apart.
  return std::visit(
      [&w](const auto& e) -> uint16_t {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, CutBackEntry>) {
          writeText(w, e.path);
          w.writeLe64(e.length);
          writeFileId(w, e.id);
        } else if constexpr (std::is_same_v<T, RestoreBlockEntry>) {
          writeText(w, e.path);
          w.writeLe64(e.offset);
          writeBlock(w, e.bytes);
        } else if constexpr (std::is_same_v<T, ReplaceFileEntry>) {
          writeText(w, e.path);
          writeBlock(w, e.bytes);
        } else if constexpr (std::is_same_v<T, JamBaseEntry>) {
          writeText(w, e.basePath);
          w.writeLe64(e.state.headerFileLength);
          w.writeLe64(e.state.textFileLength);
          w.writeLe64(e.state.indexFileLength);
          writeTrimmed(w, e.state.headerInfo.bytes());
          w.writeLe32(e.stamp);
          for (const JournalFileId& id : e.ids) writeFileId(w, id);
        } else if constexpr (std::is_same_v<T, HudsonBaseEntry>) {
          writeHudsonState(w, e.state);
          writeHudsonIds(w, e.ids);
        } else if constexpr (std::is_same_v<T, OutboundPacketEntry>) {
          writeText(w, e.path);
          w.writeLe64(e.committedLength);
          writeFileId(w, e.id);
          return e.terminated ? kJournalPacketTerminated : 0;
        } else if constexpr (std::is_same_v<T, InboundPacketEntry> ||
                             std::is_same_v<T, TemporaryMessageEntry>) {
          writeText(w, e.path);
          writeIdentity(w, e.identity);
        } else if constexpr (std::is_same_v<T, HudsonMergeEntry>) {
          writeHudsonState(w, e.realFiles);
          writeIdentity(w, e.twinsIdentity);
          writeHudsonIds(w, e.ids);
          return static_cast<uint16_t>((e.done ? kJournalMergeDone : 0) |
                                       (e.hasTwins ? kJournalMergeHasTwins : 0));
        } else if constexpr (std::is_same_v<T, ChangeBlockEntry>) {
          writeText(w, e.path);
          w.writeLe64(e.offset);
          writeBlock(w, e.expected);
          writeBlock(w, e.replacement);
          writeFileId(w, e.id);
        } else if constexpr (std::is_same_v<T, InstallFileEntry>) {
          writeText(w, e.path);
          writeIdentity(w, e.identity);
          writeText(w, e.target);
        }
        return 0;
      },
      entry);
}

// Reads the payload of an entry of a known kind; false for an unknown kind.
// Version 1 has no file ids and no stamp.
bool readPayload(ByteReader& r, JournalEntryKind kind, uint16_t flags, uint16_t version,
                 JournalEntry& entry) {
  // In a version-1 payload the id and stamp fields are absent, so those members keep their
  // defaults. ChangeBlock and InstallFile have no version-1 form and are refused, which
  // decodeEntries reports as an unknown kind.
  const bool ids = version >= 2;
  switch (kind) {
    case JournalEntryKind::CutBack: {
      CutBackEntry e;
      e.path = readText(r);
      e.length = r.readLe64();
      if (ids) e.id = readFileId(r);
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::RestoreBlock: {
      RestoreBlockEntry e;
      e.path = readText(r);
      e.offset = r.readLe64();
      e.bytes = readBlock(r);
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::ReplaceFile: {
      ReplaceFileEntry e;
      e.path = readText(r);
      e.bytes = readBlock(r);
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::JamBase: {
      JamBaseEntry e;
      e.basePath = readText(r);
      e.state.headerFileLength = r.readLe64();
      e.state.textFileLength = r.readLe64();
      e.state.indexFileLength = r.readLe64();
      JamHeaderInfoBytes block;
      readTrimmed(r, block);
      e.state.headerInfo.assign(block);
      if (ids) {
        // Both the stamp and the ids exist only from version 2 on, so both are read under the same
        // condition.
        e.stamp = r.readLe32();
        for (JournalFileId& id : e.ids) id = readFileId(r);
      }
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::HudsonBase: {
      HudsonBaseEntry e;
      readHudsonState(r, e.state);
      if (ids) readHudsonIds(r, e.ids);
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::OutboundPacket: {
      OutboundPacketEntry e;
      e.path = readText(r);
      e.committedLength = r.readLe64();
      if (ids) e.id = readFileId(r);
      e.terminated = (flags & kJournalPacketTerminated) != 0;
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::InboundPacket: {
      InboundPacketEntry e;
      e.path = readText(r);
      e.identity = readIdentity(r);
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::TemporaryMessage: {
      TemporaryMessageEntry e;
      e.path = readText(r);
      e.identity = readIdentity(r);
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::HudsonMerge: {
      HudsonMergeEntry e;
      readHudsonState(r, e.realFiles);
      e.twinsIdentity = readIdentity(r);
      if (ids) readHudsonIds(r, e.ids);
      e.done = (flags & kJournalMergeDone) != 0;
      e.hasTwins = (flags & kJournalMergeHasTwins) != 0;
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::ChangeBlock: {
      if (!ids) return false;
      ChangeBlockEntry e;
      e.path = readText(r);
      e.offset = r.readLe64();
      e.expected = readBlock(r);
      e.replacement = readBlock(r);
      e.id = readFileId(r);
      // The two blocks must be alike in size; anything else is damage.
      if (e.expected.size() != e.replacement.size()) return false;
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::InstallFile: {
      if (!ids) return false;
      InstallFileEntry e;
      e.path = readText(r);
      e.identity = readIdentity(r);
      e.target = readText(r);
      entry = std::move(e);
      return true;
    }
  }
  // A kind number outside the enum reaches here.
  return false;
}

// The journal header as stored, one description for both directions.
template <class Codec, class H>
void codeHeader(const Codec& k, H& h) {
  // One description serves both RecordStorer and RecordLoader, so writing and reading cannot drift
  // apart. The offsets are: magic at 0, version 8, header size 10, entry count 12, body length 16,
  // body CRC 20, sequence 24, header CRC 28.
  bytesField(k, 0, h.magic);
  k.u16(8, h.version);
  k.u16(10, h.headerSize);
  k.u32(12, h.entryCount);
  k.u32(16, h.bodyLength);
  k.u32(20, h.bodyCrc);
  k.u32(24, h.sequence);
  k.u32(28, h.headerCrc);
}

void encodeHeader(const JournalHeader& h, uint8_t* out) { codeHeader(RecordStorer{out}, h); }

JournalHeader decodeHeader(const uint8_t* in) {
  JournalHeader h;
  codeHeader(RecordLoader{in}, h);
  return h;
}

}  // namespace

// The variant lists the kinds in the order of their numbers.
template <JournalEntryKind kind, typename T>
constexpr bool kindAt =
    std::is_same_v<std::variant_alternative_t<static_cast<size_t>(kind) - 1, JournalEntry>, T>;
// Each assert pins the variant alternative at index kind-1, which is what lets entryKind compute
// the kind as index()+1. A new kind needs a new alternative, an assert, and cases in writePayload
// and readPayload.
static_assert(kindAt<JournalEntryKind::CutBack, CutBackEntry>);
static_assert(kindAt<JournalEntryKind::RestoreBlock, RestoreBlockEntry>);
static_assert(kindAt<JournalEntryKind::ReplaceFile, ReplaceFileEntry>);
static_assert(kindAt<JournalEntryKind::JamBase, JamBaseEntry>);
static_assert(kindAt<JournalEntryKind::HudsonBase, HudsonBaseEntry>);
static_assert(kindAt<JournalEntryKind::OutboundPacket, OutboundPacketEntry>);
static_assert(kindAt<JournalEntryKind::InboundPacket, InboundPacketEntry>);
static_assert(kindAt<JournalEntryKind::TemporaryMessage, TemporaryMessageEntry>);
static_assert(kindAt<JournalEntryKind::HudsonMerge, HudsonMergeEntry>);
static_assert(kindAt<JournalEntryKind::ChangeBlock, ChangeBlockEntry>);
static_assert(kindAt<JournalEntryKind::InstallFile, InstallFileEntry>);
// Guards against an alternative being added without its kind assert above.
static_assert(std::variant_size_v<JournalEntry> == 11);

JournalEntryKind entryKind(const JournalEntry& entry) {
  return static_cast<JournalEntryKind>(entry.index() + 1);
}

// The Hudson entries have no single path, so they are named by their info file path; every other
// kind uses its own path member.
const std::string& entryPath(const JournalEntry& entry) {
  return std::visit(
      [](const auto& e) -> const std::string& {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, JamBaseEntry>) {
          return e.basePath;
        } else if constexpr (std::is_same_v<T, HudsonBaseEntry>) {
          return e.state.infoPath;
        } else if constexpr (std::is_same_v<T, HudsonMergeEntry>) {
          return e.realFiles.infoPath;
        } else {
          return e.path;
        }
      },
      entry);
}

namespace {

// One record: a 32-byte header with magic and sequence, then the entries.
std::vector<uint8_t> encodeRecord(const char (&magic)[8], uint32_t sequence,
                                  std::span<const JournalEntry* const> entries) {
  // The header space is reserved as zero bytes first, and the body is written after it. Each
  // payload goes into a scratch buffer, so its length is known before the 8-byte entry header
  // (16-bit kind, 16-bit flags, 32-bit length) that precedes it.
  std::vector<uint8_t> out(kJournalHeaderSize);
  ByteWriter w(out);
  std::vector<uint8_t> payload;
  for (const JournalEntry* pointer : entries) {
    const JournalEntry& entry = *pointer;
    payload.clear();
    ByteWriter p(payload);
    const uint16_t flags = writePayload(p, entry);
    w.writeLe16(static_cast<uint16_t>(entryKind(entry)));
    w.writeLe16(flags);
    w.writeLe32(static_cast<uint32_t>(payload.size()));
    w.writeBytes(payload);
  }
  // Zero-initialised, so the header CRC field is still 0 when encodeHeader stores the other
  // fields.
  JournalHeader h{};
  std::memcpy(h.magic, magic, sizeof h.magic);
  h.version = kJournalVersion;
  h.headerSize = kJournalHeaderSize;
  h.entryCount = static_cast<uint32_t>(entries.size());
  h.bodyLength = static_cast<uint32_t>(out.size() - kJournalHeaderSize);
  // The body CRC covers every byte after the header, entry headers included.
  h.bodyCrc = journalCrc(std::span<const uint8_t>(out).subspan(kJournalHeaderSize));
  h.sequence = sequence;
  encodeHeader(h, out.data());
  // Computed only after encodeHeader, because it covers bytes 0 to 27, which include the body CRC
  // and the sequence; it is then stored at offset 28.
  h.headerCrc = journalCrc(std::span<const uint8_t>(out.data(), 28));
  storeLe32(out.data() + 28, h.headerCrc);
  return out;
}

// The pointers point into entries, so they stay valid only as long as that storage; each caller
// encodes at once.
std::vector<const JournalEntry*> pointersTo(std::span<const JournalEntry> entries) {
  std::vector<const JournalEntry*> pointers;
  pointers.reserve(entries.size());
  for (const JournalEntry& entry : entries) pointers.push_back(&entry);
  return pointers;
}

// The entries of a record's body (entryCount of them, filling it exactly);
// without entries they are only checked.
platform::Status decodeEntries(std::span<const uint8_t> body, const JournalHeader& h,
                               std::vector<JournalEntry>* entries) {
  // When entries is null, the body is only checked, as readableRecord needs.
  ByteReader r(body);
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    const auto kind = static_cast<JournalEntryKind>(r.readLe16());
    const uint16_t flags = r.readLe16();
    const uint32_t length = r.readLe32();
    const std::string where =
        "entry " + std::to_string((entries != nullptr ? entries->size() : i) + 1) + ": ";
    if (!r.ok()) {
      return platform::Error{.reason = where + r.error()};
    }
    // Each payload is read within its own length.
    ByteReader payload(r.readBytes(length));
    if (!r.ok()) {
      return platform::Error{.reason = where + "payload " + r.error()};
    }
    JournalEntry entry;
    if (!readPayload(payload, kind, flags, h.version, entry)) {
      return platform::Error{.reason = where + "unknown kind " +
                                       std::to_string(static_cast<unsigned>(kind))};
    }
    // Bytes left inside a payload after its fields were read are damage too.
    if (payload.ok() && !payload.atEnd()) payload.fail("payload longer than its fields");
    if (!payload.ok()) {
      return platform::Error{.reason = where + payload.error()};
    }
    if (entries != nullptr) entries->push_back(std::move(entry));
  }
  // The body must hold exactly entryCount entries; any leftover byte fails the record.
  if (!r.atEnd()) {
    return platform::Error{.reason = "bytes after the last entry"};
  }
  return {};
}

// The addenda after the main record: each is taken while it is whole and
// belongs to the same journal; the first that is not (cut short by a crash
// while it was appended) ends the journal. Nothing was written under the
// entries of an addendum before it was on disk, so one that did not reach
// it is not needed.
void decodeAddenda(std::span<const uint8_t> rest, const JournalHeader& main, Journal& journal) {
  // Each check stops quietly. The subtraction in the length test is safe because the loop already
  // requires at least a header's worth of bytes.
  while (rest.size() >= kJournalHeaderSize) {
    const JournalHeader h = decodeHeader(rest.data());
    if (std::memcmp(h.magic, kJournalAddendumMagic, sizeof h.magic) != 0 ||
        journalCrc(rest.first(28)) != h.headerCrc || h.version != main.version ||
        h.headerSize != kJournalHeaderSize || h.sequence != main.sequence ||
        rest.size() - kJournalHeaderSize < h.bodyLength) {
      return;
    }
    const std::span<const uint8_t> body = rest.subspan(kJournalHeaderSize, h.bodyLength);
    if (journalCrc(body) != h.bodyCrc) return;
    std::vector<JournalEntry> entries;
    // The entries are decoded into a local vector first, so an addendum with a damaged entry adds
    // none of its entries.
    if (!decodeEntries(body, h, &entries).ok()) return;
    for (JournalEntry& entry : entries) journal.entries.push_back(std::move(entry));
    // The next addendum starts right after this one's header and body.
    rest = rest.subspan(kJournalHeaderSize + h.bodyLength);
  }
}

}  // namespace

std::vector<uint8_t> encodeJournal(const Journal& journal) {
  return encodeRecord(kJournalMagic, journal.sequence, pointersTo(journal.entries));
}

std::vector<uint8_t> encodeJournalAddendum(uint32_t sequence,
                                           std::span<const JournalEntry> entries) {
  return encodeRecord(kJournalAddendumMagic, sequence, pointersTo(entries));
}

platform::Expected<Journal> decodeJournal(std::span<const uint8_t> bytes) {
  if (bytes.size() < kJournalHeaderSize) {
    return platform::Error{.reason = "header cut short"};
  }
  const JournalHeader h = decodeHeader(bytes.data());
  if (std::memcmp(h.magic, kJournalMagic, sizeof h.magic) != 0) {
    return platform::Error{.reason = "bad magic"};
  }
  if (journalCrc(bytes.first(28)) != h.headerCrc) {
    return platform::Error{.reason = "header CRC mismatch"};
  }
  // Both the current version and the version without ids are accepted, although the message names
  // only kJournalVersion.
  if ((h.version != kJournalVersion && h.version != kJournalVersionWithoutIds) ||
      h.headerSize != kJournalHeaderSize) {
    return platform::Error{.reason = "version " + std::to_string(h.version) + " is not " +
                                     std::to_string(kJournalVersion)};
  }
  // A version-1 body must end exactly at the end of the file, since that version has no addenda. A
  // current-version file may have more bytes after the main body. The subtraction is safe after
  // the size check above.
  if (bytes.size() - kJournalHeaderSize < h.bodyLength ||
      (h.version == kJournalVersionWithoutIds &&
       bytes.size() - kJournalHeaderSize != h.bodyLength)) {
    return platform::Error{.reason = "body is " +
                                     std::to_string(bytes.size() - kJournalHeaderSize) +
                                     " bytes, expected " + std::to_string(h.bodyLength)};
  }
  const std::span<const uint8_t> body = bytes.subspan(kJournalHeaderSize, h.bodyLength);
  if (journalCrc(body) != h.bodyCrc) {
    return platform::Error{.reason = "body CRC mismatch"};
  }
  Journal journal;
  journal.version = h.version;
  journal.sequence = h.sequence;
  if (platform::Status entries = decodeEntries(body, h, &journal.entries); !entries.ok()) {
    return entries.error();
  }
  // Damage in the addenda never fails the decode; only the addenda before the damaged one are
  // kept.
  decodeAddenda(bytes.subspan(kJournalHeaderSize + h.bodyLength), h, journal);
  return journal;
}

// Stays default-constructed when findExisting finds nothing or the file's identity cannot be read.
JournalFileId journalFileId(std::string_view path) {
  JournalFileId id;
  const std::optional<std::string> found = platform::findExisting(path);
  if (!found) return id;
  if (std::optional<platform::FileIdentity> identity = platform::fileIdentity(*found)) {
    id.device = identity->device;
    id.inode = identity->inode;
  }
  return id;
}

std::string journalPath() { return run().systemDir + kJournalFileName; }

bool writeJournal(std::string_view path, const Journal& journal) {
  return writeJournalEntries(path, journal.sequence, pointersTo(journal.entries));
}

namespace {

// False (errno EINVAL) for a record the next run would refuse (an empty or
// overlong path, a block beyond the limit): it is never written.
bool readableRecord(const std::vector<uint8_t>& bytes) {
  // The header is read back from the bytes just encoded, so its entry count and version match the
  // body being checked.
  const JournalHeader h = decodeHeader(bytes.data());
  if (decodeEntries(std::span<const uint8_t>(bytes).subspan(kJournalHeaderSize), h, nullptr).ok()) {
    return true;
  }
  // errno is set so that a caller reporting the failure sees a reason, just as after a failed
  // write.
  errno = EINVAL;
  return false;
}

}  // namespace

bool writeJournalEntries(std::string_view path, uint32_t sequence,
                         std::span<const JournalEntry* const> entries) {
  const std::vector<uint8_t> bytes = encodeRecord(kJournalMagic, sequence, entries);
  // The check runs before writeFileAtomic, so a refused record leaves the existing journal
  // untouched.
  return readableRecord(bytes) && platform::writeFileAtomic(path, bytes);
}

bool appendJournalAddendum(std::string_view path, uint32_t sequence,
                           std::span<const JournalEntry> entries) {
  const std::vector<uint8_t> bytes = encodeJournalAddendum(sequence, entries);
  // Unlike the main record, an addendum is appended to the existing file.
  return readableRecord(bytes) && platform::appendFileDurably(path, bytes);
}

JournalFile readJournal(std::string_view path) {
  // Builds a result for a journal that exists but cannot be used, carrying the reason.
  const auto refused = [](JournalRead result, std::string reason) {
    return JournalFile{.result = result, .journal = {}, .error = {.reason = std::move(reason)}};
  };
  std::optional<std::string> found = platform::findExisting(path);
  if (!found) {
    // A missing journal gives a default JournalFile, not an error; any other lookup failure is
    // Unreadable.
    if (errno == ENOENT) return JournalFile{};
    return refused(JournalRead::Unreadable, std::strerror(errno));
  }
  // The size limit is checked before the file is read. When its identity cannot be read, the check
  // is skipped and the read goes ahead.
  if (std::optional<platform::FileIdentity> id = platform::fileIdentity(*found);
      id && id->size > kJournalSizeLimit) {
    return refused(JournalRead::Damaged,
                   "larger than " + std::to_string(kJournalSizeLimit) + " bytes");
  }
  std::string data;
  platform::FileError fileError = platform::FileError::None;
  if (!platform::readWholeFile(*found, data, &fileError)) {
    // A file that vanished between the lookup and the read is treated as absent, the same as
    // ENOENT above.
    if (fileError == platform::FileError::NotFound) return JournalFile{};
    return refused(JournalRead::Unreadable, platform::fileErrorText(fileError));
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  platform::Expected<Journal> decoded = decodeJournal(bytes);
  if (!decoded.ok()) {
    // A decode failure keeps the reason from decodeJournal, and no entries are returned.
    return JournalFile{.result = JournalRead::Damaged, .journal = {}, .error = decoded.error()};
  }
  return JournalFile{.result = JournalRead::Valid, .journal = std::move(*decoded), .error = {}};
}

}  // namespace norva
