// The duplicate signature table: 16384 slots of 32-bit signatures kept as
// two parallel arrays of 16-bit halves (high, low), filled round-robin, with
// a commit point. NORVA.DUP is the table as 16384 little-endian high halves
// followed by 16384 low halves (65536 bytes), each array rotated so that the
// slot at the committed index comes first: oldest signature first.
//
// Beside each slot the table keeps the check of its signature (a second,
// independent hash of the same message; 0: not known), which NORVA.DUX
// stores. A slot whose check is known matches only a message with the same
// signature and the same check; a slot without one matches on the signature
// alone, as NORVA.DUP has always been read.
//
// A hash index beside the slots finds a signature without looking at every
// slot: 32768 buckets, each the head of a doubly linked chain of the slots
// whose signature falls into it. Every change of a slot moves it from one
// chain to the other; empty slots are in no chain. The index is fixed in
// size (slots, checks and index take 262,144 bytes) and nothing is allocated after
// construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norva {

inline constexpr size_t kDupeSlots = 16384;
inline constexpr size_t kDupeFileSize = kDupeSlots * 4;  // 65536

// NORVA.DUX, the checks beside NORVA.DUP: a header, then one record per
// slot in NORVA.DUP's order (oldest first). Integers little-endian.
struct DupeCheckHeader {
  char magic[8];         // "NORVADUX"
  uint16_t version;      // 1
  uint16_t headerSize;   // 32
  uint32_t slots;        // 16384
  uint32_t dupeFileCrc;  // CRC-32 of the NORVA.DUP image written with it
  uint32_t recordsCrc;   // CRC-32 of the records
  uint32_t reserved;     // 0
  uint32_t headerCrc;    // CRC-32 of bytes 0-27
};
static_assert(sizeof(DupeCheckHeader) == 32);
static_assert(offsetof(DupeCheckHeader, version) == 8);
static_assert(offsetof(DupeCheckHeader, slots) == 12);
static_assert(offsetof(DupeCheckHeader, dupeFileCrc) == 16);
static_assert(offsetof(DupeCheckHeader, recordsCrc) == 20);
static_assert(offsetof(DupeCheckHeader, headerCrc) == 28);

struct DupeCheckRecord {
  uint32_t signature;  // the signature of the slot it vouches for (0: empty)
  uint32_t check;      // its check (0: not known)
};
static_assert(sizeof(DupeCheckRecord) == 8);
static_assert(offsetof(DupeCheckRecord, check) == 4);

inline constexpr char kDupeCheckMagic[8] = {'N', 'O', 'R', 'V', 'A', 'D', 'U', 'X'};
inline constexpr uint16_t kDupeCheckVersion = 1;
inline constexpr size_t kDupeCheckFileSize =
    sizeof(DupeCheckHeader) + kDupeSlots * sizeof(DupeCheckRecord);  // 131104

// CRC-32 as zip and PNG have it (register FFFFFFFF, result inverted).
uint32_t dupeFileCrc(std::span<const uint8_t> bytes);

class DupeTable {
 public:
  // An empty table: every slot 0 (empty), both indexes 0.
  DupeTable();

  // True when signature is in a slot whose check is check, or is not known,
  // or when check is 0 (not known): the slots of its bucket's chain are
  // compared. A signature of 0 cannot be told from an empty slot and is
  // never found.
  bool contains(uint32_t signature, uint32_t check = 0) const;

  // Stores signature and its check at the insert index (which wraps from
  // 16384 to 0 first) and advances it. The slot's old signature is lost.
  void insert(uint32_t signature, uint32_t check = 0);

  // contains, and insert when not found. Returns true for a duplicate. A
  // signature of 0 is neither found nor stored.
  bool checkAndInsert(uint32_t signature, uint32_t check = 0);

  // The signatures inserted since the last commit become part of the table.
  void commit();

  // Takes back the signatures inserted since the last commit: their slots
  // become empty (the signatures they replaced are gone) and the insert
  // index returns to the committed index. When at least 16384 were
  // inserted since the commit, every slot held an uncommitted signature and
  // the whole table becomes empty.
  void rollBack();

  size_t insertIndex() const { return insert_; }
  size_t committedIndex() const { return committed_; }
  size_t uncommittedCount() const { return uncommitted_; }
  uint32_t slot(size_t index) const {
    return static_cast<uint32_t>(high_[index]) << 16 | low_[index];
  }
  uint32_t check(size_t index) const { return check_[index]; }
  // Slots that are not empty.
  size_t signatureCount() const;
  // Slots that are not empty and whose check is known.
  size_t checkedCount() const;

  // The NORVA.DUP image of the table as it is (uncommitted signatures
  // included; call rollBack first to leave them out), rotated at the
  // committed index. Always kDupeFileSize bytes.
  std::vector<uint8_t> encode() const;

  // Fills an empty table from the bytes of a NORVA.DUP of any length: with
  // n = size / 4 and c = min(n, 16384), the first c high halves and the c
  // low halves at byte 2n go into the last c slots (a short file leaves the
  // first slots empty, and they are filled first). A trailing odd byte or
  // half-signature is ignored. Both indexes are 0; the hash index is built
  // anew.
  static void decode(std::span<const uint8_t> file, DupeTable& table);

  // The NORVA.DUX image that goes with encode(): kDupeCheckFileSize bytes.
  std::vector<uint8_t> encodeChecks() const;

  // Takes the checks of a NORVA.DUX image for the slots it vouches for,
  // after decode of dupeFile (the NORVA.DUP bytes decode was given). A
  // side file of another size, magic or version, or with a CRC that does
  // not match, vouches for nothing. When its dupeFileCrc is dupeFile's, the
  // records are the slots' in order; otherwise (NORVA.DUP was written
  // without it: another program, an older run, a crash between the two) a
  // slot takes the check of the record with its signature, when exactly
  // one record has it. A record vouches only for a slot with its
  // signature; every other slot keeps no check. Returns the slots that got
  // a check.
  static size_t decodeChecks(std::span<const uint8_t> side, std::span<const uint8_t> dupeFile,
                             DupeTable& table);

 private:
  static constexpr size_t kBuckets = 32768;
  static constexpr uint16_t kNoSlot = 0xFFFF;  // ends a chain; slots are 0..16383
  static_assert(kDupeSlots < kNoSlot);

  static size_t bucketOf(uint32_t signature);
  // Puts signature into slot index, moving the slot between chains.
  void setSlot(size_t index, uint32_t signature, uint32_t check = 0);
  // Adds a slot that is not empty to the front of its bucket's chain, and
  // takes it out again; the slot must hold the signature it was added with.
  void link(size_t index);
  void unlink(size_t index);
  // Every slot empty, every chain empty.
  void clearAll();

  std::array<uint16_t, kDupeSlots> high_;
  std::array<uint16_t, kDupeSlots> low_;
  std::array<uint32_t, kDupeSlots> check_;  // 0: not known
  std::array<uint16_t, kBuckets> head_;    // first slot of each chain, or kNoSlot
  std::array<uint16_t, kDupeSlots> next_;  // the next slot of a slot's chain, or kNoSlot
  std::array<uint16_t, kDupeSlots> prev_;  // the slot before it, or kNoSlot at the head
  size_t insert_ = 0;                      // 0..16384; 16384 wraps to 0 at the next insert
  size_t committed_ = 0;                   // insert index as of the last commit
  size_t uncommitted_ = 0;                 // insertions since the last commit, up to 16384
};

}  // namespace norva
