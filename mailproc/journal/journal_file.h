// The recovery journal NORVA.JNL in the system directory: what the next run
// must undo or finish when this one dies. A 32-byte header (magic, version,
// entry count, body length, CRC-32 of the body and of the header) is followed
// by the entries, each an 8-byte head (kind, flags, payload length) and its
// payload; every integer is little-endian. docs/durability.md has the layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "platform/names.h"
#include "platform/status.h"

namespace norva {

inline constexpr char kJournalFileName[] = "NORVA.JNL";
// A journal that failed its checks is kept under this name for the sysop.
inline constexpr char kDamagedJournalFileName[] = "NORVA.JBD";

inline constexpr char kJournalMagic[8] = {'N', 'O', 'R', 'V', 'A', 'J', 'N', 'L'};
// Entries added after the journal was written (bases and packets enlisted
// before their first write) follow it as addenda: each a header of the same
// layout with this magic and the journal's sequence, then its entries.
inline constexpr char kJournalAddendumMagic[8] = {'N', 'O', 'R', 'V', 'A', 'J', 'N', 'A'};
inline constexpr uint16_t kJournalVersion = 2;
// The previous layout, without file identities and the toss's stamp; still
// read (and applied within the suite's directories).
inline constexpr uint16_t kJournalVersionWithoutIds = 1;
inline constexpr size_t kJournalHeaderSize = 32;
inline constexpr size_t kJournalEntryHeadSize = 8;
// Limits that a journal read from disk must keep; anything larger is damage.
inline constexpr size_t kJournalPathLimit = 4096;
inline constexpr size_t kJournalBlockLimit = size_t{1} << 20;  // a restore block or whole file
inline constexpr size_t kJournalSizeLimit = size_t{64} << 20;

// The file header.
struct JournalHeader {
  char magic[8];        // "NORVAJNL"
  uint16_t version;     // kJournalVersion
  uint16_t headerSize;  // 32
  uint32_t entryCount;
  uint32_t bodyLength;  // bytes of entries after the header
  uint32_t bodyCrc;     // CRC-32 (IEEE, inverted) of the body
  uint32_t sequence;    // writes of the journal in the run that wrote it
  uint32_t headerCrc;   // CRC-32 of bytes 0..27
};
static_assert(sizeof(JournalHeader) == kJournalHeaderSize);
static_assert(offsetof(JournalHeader, version) == 8);
static_assert(offsetof(JournalHeader, entryCount) == 12);
static_assert(offsetof(JournalHeader, bodyCrc) == 20);
static_assert(offsetof(JournalHeader, headerCrc) == 28);

// The head of every entry.
struct JournalEntryHead {
  uint16_t kind;    // JournalEntryKind
  uint16_t flags;   // kJournalPacketTerminated, kJournalMergeDone, ...
  uint32_t length;  // payload bytes that follow
};
static_assert(sizeof(JournalEntryHead) == kJournalEntryHeadSize);
static_assert(offsetof(JournalEntryHead, length) == 4);

// Entry kinds, in the order in which a recovery applies them.
enum class JournalEntryKind : uint16_t {
  CutBack = 1,           // a file cut back to its committed length
  RestoreBlock = 2,      // bytes written back at an offset
  ReplaceFile = 3,       // a file rewritten whole
  JamBase = 4,           // a JAM base: three lengths and the header info block
  HudsonBase = 5,        // the Hudson files (or their ".FMG" twins) and MSGINFO
  OutboundPacket = 6,    // a ".tmp" packet: cut back, closed, renamed ".qqq"
  InboundPacket = 7,     // an inbound packet that a commit covered: deleted
  TemporaryMessage = 8,  // a ".FMG" netmail file that a commit covered: made ".MSG"
  HudsonMerge = 9,       // a merge of the ".FMG" twins into the real Hudson files
  ChangeBlock = 10,      // bytes a commit covered: written when the old ones are still there
  InstallFile = 11,      // a file written aside that a commit covered: renamed over its target
};

inline constexpr uint16_t kJournalPacketTerminated = 0x0001;  // the length holds the 0 0 end
inline constexpr uint16_t kJournalMergeDone = 0x0001;         // the merged files are complete
inline constexpr uint16_t kJournalMergeHasTwins = 0x0002;     // MSGHDR.FMG identity recorded

// Which file a path named when the entry was made: device and inode. A
// file that has taken the name since (a copy restored, a base rebuilt by
// another program) has other numbers, and recovery leaves it alone. Both 0:
// not recorded (the file did not exist, or a journal of version 1).
struct JournalFileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool recorded() const { return device != 0 || inode != 0; }
  friend bool operator==(const JournalFileId&, const JournalFileId&) = default;
};

// The file id of path now; not recorded when it does not exist.
JournalFileId journalFileId(std::string_view path);

struct CutBackEntry {
  std::string path;
  uint64_t length = 0;
  JournalFileId id{};
};

struct RestoreBlockEntry {
  std::string path;
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct ReplaceFileEntry {
  std::string path;
  std::vector<uint8_t> bytes;
};

struct JamBaseEntry {
  std::string basePath;  // without extension
  JamCommittedState state;
  // The "date processed" that the run writing the entry stamps on every
  // message it appends (0: none): with the local bit clear it tells the
  // dead run's messages from those other programs wrote after it.
  uint32_t stamp = 0;
  std::array<JournalFileId, 3> ids{};  // .jhr, .jdt, .jdx
};

// The four files that a Hudson base appends to, in the order of
// HudsonCommitState: header, text, index, receiver index.
using HudsonFileIds = std::array<JournalFileId, 4>;

struct HudsonBaseEntry {
  HudsonCommitState state;
  HudsonFileIds ids{};
};

struct OutboundPacketEntry {
  std::string path;              // the ".tmp" name
  uint64_t committedLength = 0;  // 0: nothing committed, the packet goes
  bool terminated = false;       // the committed length includes the closing 0 0
  JournalFileId id{};
};

struct InboundPacketEntry {
  std::string path;
  platform::FileIdentity identity;
};

struct TemporaryMessageEntry {
  std::string path;
  platform::FileIdentity identity;
};

// Work that a commit covered and the run makes final after it: the bytes
// at offset become replacement, unless the file holds something other
// than expected there (changed since by another program) or is not the
// file recorded. Marks a message sent once its export is durable.
struct ChangeBlockEntry {
  std::string path;
  uint64_t offset = 0;
  std::vector<uint8_t> expected;
  std::vector<uint8_t> replacement;  // as long as expected
  JournalFileId id{};
};

// A whole new version of a file (NORVA.AR, NORVA.NOD), written aside in
// the target's directory and synced, that a commit covered: the run renames
// it over the target after the commit; a recovery does it when the file
// written aside is still there and still the one recorded.
struct InstallFileEntry {
  std::string path;  // the file written aside
  platform::FileIdentity identity;
  std::string target;  // in the same directory
};

struct HudsonMergeEntry {
  HudsonCommitState realFiles;  // lengths and MSGINFO.DAT before the merge wrote
  bool done = false;            // the merged files are written and synced
  bool hasTwins = false;        // twinsIdentity is MSGHDR.FMG as the merge found it
  platform::FileIdentity twinsIdentity;
  HudsonFileIds ids{};  // of the real files
};

using JournalEntry =
    std::variant<CutBackEntry, RestoreBlockEntry, ReplaceFileEntry, JamBaseEntry, HudsonBaseEntry,
                 OutboundPacketEntry, InboundPacketEntry, TemporaryMessageEntry, HudsonMergeEntry,
                 ChangeBlockEntry, InstallFileEntry>;

JournalEntryKind entryKind(const JournalEntry& entry);
// The file an entry is about (a JAM base path, MSGINFO for the Hudson
// kinds); with the kind it identifies the entry within a journal.
const std::string& entryPath(const JournalEntry& entry);

struct Journal {
  uint16_t version = kJournalVersion;  // as read; always written as kJournalVersion
  uint32_t sequence = 0;
  std::vector<JournalEntry> entries;
};

std::vector<uint8_t> encodeJournal(const Journal& journal);
// An addendum of entries to the journal of that sequence.
std::vector<uint8_t> encodeJournalAddendum(uint32_t sequence,
                                           std::span<const JournalEntry> entries);
// Decodes a whole journal file: the journal and its addenda (an addendum
// cut short, the last one, is left out). An error with a short reason
// ("bad magic", "body CRC mismatch", "entry 3: path too long") when the
// bytes are not a complete journal of this version or of version 1 (read
// without file ids and stamps).
platform::Expected<Journal> decodeJournal(std::span<const uint8_t> bytes);

// run().systemDir + "NORVA.JNL".
std::string journalPath();

// Writes the journal as a temporary file beside path, syncs it, renames it
// over path and syncs the directory. A journal that decodeJournal would
// refuse (an empty path, a block beyond the limit) is not written (errno
// EINVAL). On failure the old journal is as it was, unless only the final
// directory sync failed (the new one is in place then, but may not survive
// a power loss).
[[nodiscard]] bool writeJournal(std::string_view path, const Journal& journal);
// The same for the entries where they are, without a copy.
[[nodiscard]] bool writeJournalEntries(std::string_view path, uint32_t sequence,
                                       std::span<const JournalEntry* const> entries);

// Appends entries to the journal at path (written by writeJournal with
// that sequence) as one addendum and syncs the file: one write and one
// fdatasync, however long the journal is. On failure the addendum may be
// on disk in part, which a reader leaves out; the caller must then write
// the journal whole before it appends again.
[[nodiscard]] bool appendJournalAddendum(std::string_view path, uint32_t sequence,
                                         std::span<const JournalEntry> entries);

enum class JournalRead {
  Missing,     // there is no journal
  Valid,       // journal holds it
  Damaged,     // the file is there but is no valid journal (error says why)
  Unreadable,  // the file could not be read (error says why)
};
struct JournalFile {
  JournalRead result = JournalRead::Missing;
  Journal journal;        // Valid
  platform::Error error;  // Damaged, Unreadable: the reason alone (the caller names the file)
};
JournalFile readJournal(std::string_view path);

}  // namespace norva
