/*
 * Encodes, reads, writes and extends the bad-echo table kept in the system directory. codeBadEcho
 * lists the three fields once and is run with RecordLoader to decode and with RecordStorer to
 * encode, so both directions use the same offsets. Reading fills a zeroed buffer and counts
 * records by the BadEchoCount rule. Writing rebuilds the whole file from at most 50 records.
 */
#include "common/bad_echo_file.h"

#include <array>

#include "common/record_codec.h"
#include "common/run.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {

namespace {

constexpr size_t kOriginOffset = 51;
constexpr size_t kAkaOffset = 59;
constexpr size_t kTableBytes = kBadEchoRecordSize * kMaxBadEchoes;  // 3050
// The 51-byte tag ends where the address starts, and the u16 aka fills the record's last two
// bytes.
static_assert(kOriginOffset == sizeof(BadEchoRecord::tag));
static_assert(kAkaOffset + 2 == kBadEchoRecordSize);

std::string badEchoPath() { return run().systemDir + kBadEchoFileName; }

// The record as stored, one description for both directions.
template <class Codec, class R>
void codeBadEcho(const Codec& k, R& r) {
  bytesField(k, 0, r.tag);
  addressField(k, kOriginOffset, r.origin);
  k.u16(kAkaOffset, r.aka);
}

}  // namespace

BadEchoRecord decodeBadEcho(std::span<const uint8_t, kBadEchoRecordSize> bytes) {
  BadEchoRecord r;
  codeBadEcho(RecordLoader{bytes.data()}, r);
  // The tag always ends in NUL, even when all 51 stored bytes are text.
  r.tag[sizeof r.tag - 1] = 0;
  return r;
}

void encodeBadEcho(const BadEchoRecord& r, std::span<uint8_t, kBadEchoRecordSize> out) {
  codeBadEcho(RecordStorer{out.data()}, r);
}

bool readBadEchoFile(BadEchoCount count, std::vector<BadEchoRecord>& records) {
  records.clear();
  platform::File file = platform::File::open(badEchoPath(), {platform::Access::Read});
  if (!file.isOpen()) return false;
  // One byte more than the table for the whole-record count, which then
  // still gives 50.
  std::array<uint8_t, kTableBytes + 1> buffer{};
  // WholeRecords reads one byte past the table; (3050 + 1) / 61 and 3051 / 61 both still give 50.
  const size_t limit = count == BadEchoCount::WholeRecords ? kTableBytes + 1 : kTableBytes;
  // A read error ends the table where it happened.
  const size_t total = file.readUpTo(buffer.data(), limit).count;
  // With 3049 bytes read, WholeRecords gives 3049 / 61 = 49 and RoundUp gives 3050 / 61 = 50. The
  // missing last byte stays 0 from the zeroed buffer.
  size_t entries = count == BadEchoCount::WholeRecords ? total / kBadEchoRecordSize
                                                       : (total + 1) / kBadEchoRecordSize;
  if (entries > kMaxBadEchoes) entries = kMaxBadEchoes;
  for (size_t i = 0; i < entries; ++i) {
    records.push_back(decodeBadEcho(std::span<const uint8_t, kBadEchoRecordSize>(
        buffer.data() + i * kBadEchoRecordSize, kBadEchoRecordSize)));
  }
  return true;
}

bool writeBadEchoFile(const std::vector<BadEchoRecord>& records) {
  // Records past the 50th are dropped from the file.
  const size_t n = records.size() < kMaxBadEchoes ? records.size() : kMaxBadEchoes;
  std::vector<uint8_t> bytes(n * kBadEchoRecordSize);
  for (size_t i = 0; i < n; ++i) {
    encodeBadEcho(records[i], std::span<uint8_t, kBadEchoRecordSize>(
                                  bytes.data() + i * kBadEchoRecordSize, kBadEchoRecordSize));
  }
  return platform::writeFileAtomic(badEchoPath(), std::span<const uint8_t>(bytes));
}

bool removeBadEchoFile() {
  // A file that is already missing counts as removed.
  if (!platform::findExisting(badEchoPath())) return true;
  return platform::removeFile(badEchoPath());
}

bool addBadEcho(std::vector<BadEchoRecord>& records, std::string_view tag,
                const NodeAddress& origin, uint16_t aka) {
  // A full table refuses the record before any duplicate check.
  if (records.size() >= kMaxBadEchoes) return false;
  BadEchoRecord r;
  // Comparing the cut tag means a long tag matches an existing record that holds its first 50
  // characters.
  setFieldText(r.tag, tag);
  for (const BadEchoRecord& existing : records) {
    if (platform::equalsIgnoringAsciiCase(fieldText(existing.tag), fieldText(r.tag))) return false;
  }
  r.origin = origin;
  r.aka = aka;
  records.push_back(r);
  return true;
}

}  // namespace norva
