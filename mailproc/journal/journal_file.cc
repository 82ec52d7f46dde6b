#include "mailproc/journal/journal_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "common/crc32.h"
#include "common/le.h"
#include "common/run.h"
#include "platform/file.h"

namespace norva {
namespace {

// CRC-32 as zip and PNG have it: the suite's register with the final
// inversion, over the bytes as they are.
uint32_t journalCrc(std::span<const uint8_t> bytes) {
  uint32_t crc = kCrcInitial;
  for (uint8_t byte : bytes) crc = crcStep(crc, byte);
  return ~crc;
}

void storeLe64(uint8_t* p, uint64_t v) {
  storeLe32(p, static_cast<uint32_t>(v));
  storeLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t loadLe64(const uint8_t* p) {
  return uint64_t{loadLe32(p)} | (uint64_t{loadLe32(p + 4)} << 32);
}

// A block with its trailing zero bytes left out (header info blocks are
// mostly reserved zeros).
template <size_t N>
size_t usedLength(const std::array<uint8_t, N>& block) {
  size_t n = N;
  while (n > 0 && block[n - 1] == 0) --n;
  return n;
}

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  void u16(uint16_t v) {
    uint8_t b[2];
    storeLe16(b, v);
    out_.insert(out_.end(), b, b + 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4];
    storeLe32(b, v);
    out_.insert(out_.end(), b, b + 4);
  }
  void u64(uint64_t v) {
    uint8_t b[8];
    storeLe64(b, v);
    out_.insert(out_.end(), b, b + 8);
  }
  void bytes(const uint8_t* data, size_t size) { out_.insert(out_.end(), data, data + size); }
  // A path: 16-bit length and its bytes.
  void text(std::string_view s) {
    u16(static_cast<uint16_t>(s.size()));
    bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  // A block: 32-bit length and its bytes.
  void block(std::span<const uint8_t> data) {
    u32(static_cast<uint32_t>(data.size()));
    bytes(data.data(), data.size());
  }
  void identity(const platform::FileIdentity& id) {
    u64(id.device);
    u64(id.inode);
    u64(id.size);
    u64(static_cast<uint64_t>(id.mtimeNanos));
  }
  void fileId(const JournalFileId& id) {
    u64(id.device);
    u64(id.inode);
  }
  template <size_t N>
  void trimmed(const std::array<uint8_t, N>& block) {
    const size_t n = usedLength(block);
    u16(static_cast<uint16_t>(n));
    bytes(block.data(), n);
  }

 private:
  std::vector<uint8_t>& out_;
};

// Reads within one span; every read past the end fails and sticks.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> in) : in_(in) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ == in_.size(); }
  const char* error() const { return error_; }

  uint16_t u16() {
    const uint8_t* p = take(2);
    return p ? loadLe16(p) : 0;
  }
  uint32_t u32() {
    const uint8_t* p = take(4);
    return p ? loadLe32(p) : 0;
  }
  uint64_t u64() {
    const uint8_t* p = take(8);
    return p ? loadLe64(p) : 0;
  }
  std::string text() {
    const uint16_t n = u16();
    if (n > kJournalPathLimit) return fail("path too long"), std::string();
    const uint8_t* p = take(n);
    std::string s = p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
    if (ok_ && s.empty()) fail("empty path");
    if (ok_ && s.find('\0') != std::string::npos) fail("NUL in a path");
    return s;
  }
  std::vector<uint8_t> block() {
    const uint32_t n = u32();
    if (n > kJournalBlockLimit) return fail("block too long"), std::vector<uint8_t>();
    const uint8_t* p = take(n);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }
  platform::FileIdentity identity() {
    platform::FileIdentity id;
    id.device = u64();
    id.inode = u64();
    id.size = u64();
    id.mtimeNanos = static_cast<int64_t>(u64());
    return id;
  }
  JournalFileId fileId() {
    JournalFileId id;
    id.device = u64();
    id.inode = u64();
    return id;
  }
  // The next n bytes, for a reader of their own.
  std::span<const uint8_t> span(size_t n) {
    const uint8_t* p = take(n);
    return p ? std::span<const uint8_t>(p, n) : std::span<const uint8_t>();
  }
  template <size_t N>
  void trimmed(std::array<uint8_t, N>& block) {
    block.fill(0);
    const uint16_t n = u16();
    if (n > N) return fail("block longer than its record");
    if (const uint8_t* p = take(n)) std::memcpy(block.data(), p, n);
  }
  void fail(const char* why) {
    if (ok_) error_ = why;
    ok_ = false;
  }

 private:
  const uint8_t* take(size_t n) {
    if (!ok_) return nullptr;
    if (in_.size() - pos_ < n) {
      fail("cut short");
      return nullptr;
    }
    const uint8_t* p = in_.data() + pos_;
    pos_ += n;
    return p;
  }
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  bool ok_ = true;
  const char* error_ = "";
};

void writeHudsonIds(ByteWriter& w, const HudsonFileIds& ids) {
  for (const JournalFileId& id : ids) w.fileId(id);
}

void readHudsonIds(ByteReader& r, HudsonFileIds& ids) {
  for (JournalFileId& id : ids) id = r.fileId();
}

void writeHudsonState(ByteWriter& w, const HudsonCommitState& s) {
  w.text(s.headerPath);
  w.text(s.textPath);
  w.text(s.indexPath);
  w.text(s.receiverPath);
  w.text(s.infoPath);
  w.u64(s.headerBytes);
  w.u64(s.textBytes);
  w.u64(s.indexBytes);
  w.u64(s.receiverBytes);
  w.trimmed(s.info);
}

void readHudsonState(ByteReader& r, HudsonCommitState& s) {
  s.headerPath = r.text();
  s.textPath = r.text();
  s.indexPath = r.text();
  s.receiverPath = r.text();
  s.infoPath = r.text();
  s.headerBytes = r.u64();
  s.textBytes = r.u64();
  s.indexBytes = r.u64();
  s.receiverBytes = r.u64();
  r.trimmed(s.info);
}

// The flags and payload of one entry.
uint16_t writePayload(ByteWriter& w, const JournalEntry& entry) {
  return std::visit(
      [&w](const auto& e) -> uint16_t {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, CutBackEntry>) {
          w.text(e.path);
          w.u64(e.length);
          w.fileId(e.id);
        } else if constexpr (std::is_same_v<T, RestoreBlockEntry>) {
          w.text(e.path);
          w.u64(e.offset);
          w.block(e.bytes);
        } else if constexpr (std::is_same_v<T, ReplaceFileEntry>) {
          w.text(e.path);
          w.block(e.bytes);
        } else if constexpr (std::is_same_v<T, JamBaseEntry>) {
          w.text(e.basePath);
          w.u64(e.state.headerFileLength);
          w.u64(e.state.textFileLength);
          w.u64(e.state.indexFileLength);
          w.trimmed(e.state.headerInfo);
          w.u32(e.stamp);
          for (const JournalFileId& id : e.ids) w.fileId(id);
        } else if constexpr (std::is_same_v<T, HudsonBaseEntry>) {
          writeHudsonState(w, e.state);
          writeHudsonIds(w, e.ids);
        } else if constexpr (std::is_same_v<T, OutboundPacketEntry>) {
          w.text(e.path);
          w.u64(e.committedLength);
          w.fileId(e.id);
          return e.terminated ? kJournalPacketTerminated : 0;
        } else if constexpr (std::is_same_v<T, InboundPacketEntry> ||
                             std::is_same_v<T, TemporaryMessageEntry>) {
          w.text(e.path);
          w.identity(e.identity);
        } else if constexpr (std::is_same_v<T, HudsonMergeEntry>) {
          writeHudsonState(w, e.realFiles);
          w.identity(e.twinsIdentity);
          writeHudsonIds(w, e.ids);
          return static_cast<uint16_t>((e.done ? kJournalMergeDone : 0) |
                                       (e.hasTwins ? kJournalMergeHasTwins : 0));
        }
        return 0;
      },
      entry);
}

// Reads the payload of an entry of a known kind; false for an unknown kind.
// Version 1 has no file ids and no stamp.
bool readPayload(ByteReader& r, JournalEntryKind kind, uint16_t flags, uint16_t version,
                 JournalEntry& entry) {
  const bool ids = version >= 2;
  switch (kind) {
    case JournalEntryKind::CutBack: {
      CutBackEntry e;
      e.path = r.text();
      e.length = r.u64();
      if (ids) e.id = r.fileId();
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::RestoreBlock: {
      RestoreBlockEntry e;
      e.path = r.text();
      e.offset = r.u64();
      e.bytes = r.block();
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::ReplaceFile: {
      ReplaceFileEntry e;
      e.path = r.text();
      e.bytes = r.block();
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::JamBase: {
      JamBaseEntry e;
      e.basePath = r.text();
      e.state.headerFileLength = r.u64();
      e.state.textFileLength = r.u64();
      e.state.indexFileLength = r.u64();
      r.trimmed(e.state.headerInfo);
      if (ids) {
        e.stamp = r.u32();
        for (JournalFileId& id : e.ids) id = r.fileId();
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
      e.path = r.text();
      e.committedLength = r.u64();
      if (ids) e.id = r.fileId();
      e.terminated = (flags & kJournalPacketTerminated) != 0;
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::InboundPacket: {
      InboundPacketEntry e;
      e.path = r.text();
      e.identity = r.identity();
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::TemporaryMessage: {
      TemporaryMessageEntry e;
      e.path = r.text();
      e.identity = r.identity();
      entry = std::move(e);
      return true;
    }
    case JournalEntryKind::HudsonMerge: {
      HudsonMergeEntry e;
      readHudsonState(r, e.realFiles);
      e.twinsIdentity = r.identity();
      if (ids) readHudsonIds(r, e.ids);
      e.done = (flags & kJournalMergeDone) != 0;
      e.hasTwins = (flags & kJournalMergeHasTwins) != 0;
      entry = std::move(e);
      return true;
    }
  }
  return false;
}

void encodeHeader(const JournalHeader& h, uint8_t* out) {
  std::memcpy(out, h.magic, sizeof h.magic);
  storeLe16(out + 8, h.version);
  storeLe16(out + 10, h.headerSize);
  storeLe32(out + 12, h.entryCount);
  storeLe32(out + 16, h.bodyLength);
  storeLe32(out + 20, h.bodyCrc);
  storeLe32(out + 24, h.sequence);
  storeLe32(out + 28, h.headerCrc);
}

JournalHeader decodeHeader(const uint8_t* in) {
  JournalHeader h;
  std::memcpy(h.magic, in, sizeof h.magic);
  h.version = loadLe16(in + 8);
  h.headerSize = loadLe16(in + 10);
  h.entryCount = loadLe32(in + 12);
  h.bodyLength = loadLe32(in + 16);
  h.bodyCrc = loadLe32(in + 20);
  h.sequence = loadLe32(in + 24);
  h.headerCrc = loadLe32(in + 28);
  return h;
}

}  // namespace

// The variant lists the kinds in the order of their numbers.
template <JournalEntryKind kind, typename T>
constexpr bool kindAt =
    std::is_same_v<std::variant_alternative_t<static_cast<size_t>(kind) - 1, JournalEntry>, T>;
static_assert(kindAt<JournalEntryKind::CutBack, CutBackEntry>);
static_assert(kindAt<JournalEntryKind::RestoreBlock, RestoreBlockEntry>);
static_assert(kindAt<JournalEntryKind::ReplaceFile, ReplaceFileEntry>);
static_assert(kindAt<JournalEntryKind::JamBase, JamBaseEntry>);
static_assert(kindAt<JournalEntryKind::HudsonBase, HudsonBaseEntry>);
static_assert(kindAt<JournalEntryKind::OutboundPacket, OutboundPacketEntry>);
static_assert(kindAt<JournalEntryKind::InboundPacket, InboundPacketEntry>);
static_assert(kindAt<JournalEntryKind::TemporaryMessage, TemporaryMessageEntry>);
static_assert(kindAt<JournalEntryKind::HudsonMerge, HudsonMergeEntry>);
static_assert(std::variant_size_v<JournalEntry> == 9);

JournalEntryKind entryKind(const JournalEntry& entry) {
  return static_cast<JournalEntryKind>(entry.index() + 1);
}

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

std::vector<uint8_t> encodeJournal(const Journal& journal) {
  std::vector<uint8_t> out(kJournalHeaderSize);
  ByteWriter w(out);
  std::vector<uint8_t> payload;
  for (const JournalEntry& entry : journal.entries) {
    payload.clear();
    ByteWriter p(payload);
    const uint16_t flags = writePayload(p, entry);
    w.u16(static_cast<uint16_t>(entryKind(entry)));
    w.u16(flags);
    w.u32(static_cast<uint32_t>(payload.size()));
    w.bytes(payload.data(), payload.size());
  }
  JournalHeader h{};
  std::memcpy(h.magic, kJournalMagic, sizeof h.magic);
  h.version = kJournalVersion;
  h.headerSize = kJournalHeaderSize;
  h.entryCount = static_cast<uint32_t>(journal.entries.size());
  h.bodyLength = static_cast<uint32_t>(out.size() - kJournalHeaderSize);
  h.bodyCrc = journalCrc(std::span<const uint8_t>(out).subspan(kJournalHeaderSize));
  h.sequence = journal.sequence;
  encodeHeader(h, out.data());
  h.headerCrc = journalCrc(std::span<const uint8_t>(out.data(), 28));
  storeLe32(out.data() + 28, h.headerCrc);
  return out;
}

bool decodeJournal(std::span<const uint8_t> bytes, Journal& journal, std::string& error) {
  if (bytes.size() < kJournalHeaderSize) {
    error = "header cut short";
    return false;
  }
  const JournalHeader h = decodeHeader(bytes.data());
  if (std::memcmp(h.magic, kJournalMagic, sizeof h.magic) != 0) {
    error = "bad magic";
    return false;
  }
  if (journalCrc(bytes.first(28)) != h.headerCrc) {
    error = "header CRC mismatch";
    return false;
  }
  if ((h.version != kJournalVersion && h.version != kJournalVersionWithoutIds) ||
      h.headerSize != kJournalHeaderSize) {
    error = "version " + std::to_string(h.version) + " is not " + std::to_string(kJournalVersion);
    return false;
  }
  if (bytes.size() - kJournalHeaderSize != h.bodyLength) {
    error = "body is " + std::to_string(bytes.size() - kJournalHeaderSize) + " bytes, expected " +
            std::to_string(h.bodyLength);
    return false;
  }
  const std::span<const uint8_t> body = bytes.subspan(kJournalHeaderSize);
  if (journalCrc(body) != h.bodyCrc) {
    error = "body CRC mismatch";
    return false;
  }
  journal.version = h.version;
  journal.sequence = h.sequence;
  journal.entries.clear();
  ByteReader r(body);
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    const auto kind = static_cast<JournalEntryKind>(r.u16());
    const uint16_t flags = r.u16();
    const uint32_t length = r.u32();
    const std::string where = "entry " + std::to_string(i + 1) + ": ";
    if (!r.ok()) {
      error = where + r.error();
      return false;
    }
    // Each payload is read within its own length.
    ByteReader payload(r.span(length));
    if (!r.ok()) {
      error = where + "payload " + r.error();
      return false;
    }
    JournalEntry entry;
    if (!readPayload(payload, kind, flags, h.version, entry)) {
      error = where + "unknown kind " + std::to_string(static_cast<unsigned>(kind));
      return false;
    }
    if (payload.ok() && !payload.atEnd()) payload.fail("payload longer than its fields");
    if (!payload.ok()) {
      error = where + payload.error();
      return false;
    }
    journal.entries.push_back(std::move(entry));
  }
  if (!r.atEnd()) {
    error = "bytes after the last entry";
    return false;
  }
  return true;
}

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
  const std::vector<uint8_t> bytes = encodeJournal(journal);
  // A journal that the next run would refuse (an empty or overlong path, a
  // block beyond the limit) is never written in place of a good one.
  Journal check;
  std::string error;
  if (!decodeJournal(bytes, check, error)) {
    errno = EINVAL;
    return false;
  }
  return platform::writeFileAtomic(path, bytes);
}

JournalRead readJournal(std::string_view path, Journal& journal, std::string& error) {
  std::optional<std::string> found = platform::findExisting(path);
  if (!found) {
    if (errno == ENOENT) return JournalRead::Missing;
    error = std::strerror(errno);
    return JournalRead::Unreadable;
  }
  if (std::optional<platform::FileIdentity> id = platform::fileIdentity(*found);
      id && id->size > kJournalSizeLimit) {
    error = "larger than " + std::to_string(kJournalSizeLimit) + " bytes";
    return JournalRead::Damaged;
  }
  std::string data;
  platform::FileError fileError = platform::FileError::None;
  if (!platform::readWholeFile(*found, data, &fileError)) {
    if (fileError == platform::FileError::NotFound) return JournalRead::Missing;
    error = platform::fileErrorText(fileError);
    return JournalRead::Unreadable;
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return decodeJournal(bytes, journal, error) ? JournalRead::Valid : JournalRead::Damaged;
}

}  // namespace norva
