/*
 * Converts area records between their stored bytes and AreaRecord, and edits and normalises their
 * export lists. One template, codeAreaRecord, names every field with its stored offset once. Run
 * with a loader, a storer or a layout lister, it gives decode, encode and the field layout, so all
 * three share one field order. The export helpers keep the list sorted by address and zero after
 * its first empty entry. Two further functions move between the current record and the older
 * 830-byte and 768-byte layouts by copying byte ranges through a full-size current buffer.
 */
#include "common/area_record.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <utility>

#include "common/le.h"
#include "common/record_codec.h"

namespace norva {

namespace {

namespace L = area_layout;

// The record as stored; the export links fill exportSlots slots.
template <class Codec, class A>
void codeAreaRecord(const Codec& k, A& a, int exportSlots) {
  bytesField(k, L::kSignature, a.signature);
  k.u16(L::kWriteLevel, a.writeLevel);
  bytesField(k, L::kAreaName, a.areaName);
  bytesField(k, L::kComment, a.comment);
  k.u16(L::kOptions, a.options);
  k.u16(L::kBoardCode, a.boardCode);
  k.u8(L::kReserved110, a.reserved110);
  bytesField(k, L::kMsgBasePath, a.msgBasePath);
  k.u16(L::kBoard, a.board);
  bytesField(k, L::kOriginLine, a.originLine);
  k.u16(L::kOriginAka, a.originAka);
  k.u32(L::kGroup, a.group);
  k.u16(L::kOldAlsoSeenBy, a.oldAlsoSeenBy);
  k.u16(L::kMsgs, a.msgs);
  k.u16(L::kDaysOld, a.daysOld);
  k.u16(L::kDaysRcvd, a.daysRcvd);
  k.u16(L::kReadLevel, a.readLevel);
  bytesField(k, L::kReadFlags, a.readFlags);
  bytesField(k, L::kReadFlags2, a.readFlags2);
  k.u16(L::kBbsWriteLevel, a.bbsWriteLevel);
  bytesField(k, L::kWriteFlags, a.writeFlags);
  bytesField(k, L::kWriteFlags2, a.writeFlags2);
  k.u16(L::kSysOpLevel, a.sysOpLevel);
  bytesField(k, L::kSysOpFlags, a.sysOpFlags);
  bytesField(k, L::kSysOpFlags2, a.sysOpFlags2);
  k.u16(L::kTemplateLevel, a.templateLevel);
  bytesField(k, L::kTemplateFlags, a.templateFlags);
  k.u8(L::kFlagsOrder, a.flagsOrder);
  k.u16(L::kNetReplyBoard, a.netReplyBoard);
  k.u8(L::kAreaKind, a.areaKind);
  k.u8(L::kBbsAttrib, a.bbsAttrib);
  k.u8(L::kAllGroups, a.allGroups);
  k.u16(L::kRaGroup, a.raGroup);
  wordsField(k, L::kAltGroups, a.altGroups);
  k.u8(L::kMsgKinds, a.msgKinds);
  bytesField(k, L::kQwkName, a.qwkName);
  k.u16(L::kMinAge, a.minAge);
  k.u16(L::kBbsAttrib2, a.bbsAttrib2);
  k.u8(L::kReplyStat, a.replyStat);
  k.u8(L::kTemplateGroups, a.templateGroups);
  k.u8(L::kAliases, a.aliases);
  k.u32(L::kLastTossed, a.lastTossed);
  k.u32(L::kLastScanned, a.lastScanned);
  k.u32(L::kAlsoSeenBy, a.alsoSeenBy);
  k.u8(L::kStatFlags, a.statFlags);
  bytesField(k, L::kReserved331, a.reserved331);
  // Links follow the 512-byte fixed part at 10 bytes each. Link 3 starts at 512 + 30 = 542, with
  // its address in the first 8 bytes, flags at 550 and the reserved byte at 551.
  for (int i = 0; i < exportSlots; ++i) {
    const size_t e = L::kExports + static_cast<size_t>(i) * kExportLinkSize;
    addressField(k, e, a.exports[i].address);
    k.u8(e + 8, a.exports[i].flags);
    k.u8(e + 9, a.exports[i].reserved);
  }
}

// Orders by zone, then by net, node and point.
bool addressLess(const NodeAddress& a, const NodeAddress& b) {
  if (a.zone != b.zone) return a.zone < b.zone;
  if (a.net != b.net) return a.net < b.net;
  if (a.node != b.node) return a.node < b.node;
  return a.point < b.point;
}

template <size_t N>
void swapArrays(uint8_t (&a)[N], uint8_t (&b)[N]) {
  for (size_t i = 0; i < N; ++i) std::swap(a[i], b[i]);
}

}  // namespace

AreaRecord decodeAreaRecord(std::span<const uint8_t> bytes, int exportSlots) {
  // Slots from exportSlots up are never touched, so they keep the zero defaults of AreaRecord.
  assert(exportSlots >= 0 && exportSlots <= kMaxExports);
  assert(bytes.size() >= areaRecordSize(exportSlots));
  AreaRecord a;
  codeAreaRecord(RecordLoader{bytes.data()}, a, exportSlots);
  return a;
}

void encodeAreaRecord(const AreaRecord& a, int exportSlots, std::span<uint8_t> out) {
  assert(exportSlots >= 0 && exportSlots <= kMaxExports);
  assert(out.size() >= areaRecordSize(exportSlots));
  codeAreaRecord(RecordStorer{out.data()}, a, exportSlots);
}

RecordLayout areaRecordLayout(int exportSlots) {
  assert(exportSlots >= 0 && exportSlots <= kMaxExports);
  RecordLayout layout;
  const AreaRecord area;
  codeAreaRecord(RecordLayoutLister{&layout}, area, exportSlots);
  return layout;
}

int exportCount(const AreaRecord& area) {
  // Counting stops at 256, so a full list with no empty entry gives 256.
  int n = 0;
  while (n < kMaxExports && area.exports[n].address.zone != 0) ++n;
  return n;
}

int findExportLink(const AreaRecord& area, const NodeAddress& address) {
  const int used = exportCount(area);
  for (int i = 0; i < used; ++i) {
    if (area.exports[i].address == address) return i;
  }
  return -1;
}

bool insertExportLink(AreaRecord& area, int maxExports, const NodeAddress& address, uint8_t flags) {
  assert(maxExports >= 0 && maxExports <= kMaxExports);
  const int used = exportCount(area);
  // A zone-0 address would end the list early, so it is refused just like a duplicate or an insert
  // into a full list.
  if (address.zone == 0 || used >= maxExports || findExportLink(area, address) >= 0) return false;
  int at = 0;
  while (at < used && !addressLess(address, area.exports[at].address)) ++at;
  // at is the first entry greater than address, and entries at to used-1 move one slot down.
  // Because used < maxExports <= 256, slot used exists. With 1:1/1 and 1:1/3, inserting 1:1/2
  // gives at = 1, and 1:1/3 moves to slot 2.
  std::copy_backward(area.exports + at, area.exports + used, area.exports + used + 1);
  area.exports[at] = ExportLink{address, flags, 0};
  return true;
}

bool removeExportLink(AreaRecord& area, const NodeAddress& address) {
  const int at = findExportLink(area, address);
  if (at < 0) return false;
  // Shifts the whole tail up to the last slot, so the zeros after the list move too and the list
  // stays terminated.
  std::copy(area.exports + at + 1, area.exports + kMaxExports, area.exports + at);
  area.exports[kMaxExports - 1] = ExportLink{};
  return true;
}

bool normaliseAreaRecord(AreaRecord& a) {
  // 1. Sort the links in use by address. The stored order is a bubble sort
  // that exchanges only greater neighbours, so equal addresses keep their
  // order: a stable sort gives the same list.
  const int used = exportCount(a);
  // The copy of the used links lets the result report whether the sort changed anything.
  // ExportLink equality compares the flags as well as the address.
  std::array<ExportLink, kMaxExports> before;
  std::copy(a.exports, a.exports + used, before.begin());
  std::stable_sort(a.exports, a.exports + used, [](const ExportLink& x, const ExportLink& y) {
    return addressLess(x.address, y.address);
  });
  const bool moved = !std::equal(a.exports, a.exports + used, before.begin());

  // 2. Terminate comment, msgBasePath and originLine (offsets 105, 171, 232).
  a.comment[sizeof a.comment - 1] = 0;
  a.msgBasePath[sizeof a.msgBasePath - 1] = 0;
  a.originLine[sizeof a.originLine - 1] = 0;
  // 3.
  if (a.originAka > kOriginAkaNone) a.originAka = kOriginAkaNone;
  // 4.
  a.group &= kGroupMask;
  // When no bit of the 26 is left after masking, the area gets group A.
  if (a.group == 0) a.group = 1;
  // 5.
  if (a.alsoSeenBy == 0 && a.oldAlsoSeenBy != 0) {
    // A nonzero alsoSeenBy is kept as it is; the old field is cleared only when its value was
    // moved.
    a.alsoSeenBy = a.oldAlsoSeenBy;
    a.oldAlsoSeenBy = 0;
  }
  // 6.
  for (int i = used; i < kMaxExports; ++i) a.exports[i] = ExportLink{};
  // 7.
  if (a.flagsOrder != kFlagsOrderCurrent) {
    // flagsOrder is set afterwards, so a second normalisation does not swap the pairs back.
    swapArrays(a.readFlags, a.readFlags2);
    swapArrays(a.writeFlags, a.writeFlags2);
    swapArrays(a.sysOpFlags, a.sysOpFlags2);
    a.flagsOrder = kFlagsOrderCurrent;
  }
  // Only the sort is reported; the other repairs can change the record without making this true.
  return moved;
}

AreaRecord defaultAreaDefaults() {
  AreaRecord a;
  a.options = kAreaSecurity;
  return a;
}

void encodeOldAreaRecord(const AreaRecord& area, std::span<uint8_t, kOldAreaRecordSize> out) {
  // The old record keeps the current bytes 0..246 in place, 64 plain
  // addresses at 247 and the current bytes 247..317 at 759..829.
  constexpr size_t kOldExports = 247;
  constexpr size_t kOldTail = 759;
  constexpr int kOldExportSlots = 64;
  static_assert(kOldExports + kOldExportSlots * kNodeAddressSize == kOldTail);

  AreaRecord old = area;
  // The old format keeps origin indexes below 16; higher ones fall back to 0, the main address.
  if (old.originAka >= 16) old.originAka = 0;
  old.flagsOrder = 0;
  swapArrays(old.readFlags, old.readFlags2);
  swapArrays(old.writeFlags, old.writeFlags2);
  swapArrays(old.sysOpFlags, old.sysOpFlags2);
  // Only the low 16 bits are kept, so other AKAs 16 to 31 are lost in the old copy.
  old.oldAlsoSeenBy = static_cast<uint16_t>(old.alsoSeenBy & 0xFFFF);

  std::array<uint8_t, kAreaBufferSize> current{};
  // With zero export slots only the 512-byte fixed part of current is written; the links are
  // placed by hand below.
  encodeAreaRecord(old, 0, current);
  std::memset(out.data(), 0, out.size());
  std::memcpy(out.data(), current.data(), kOldExports);
  for (int i = 0; i < kOldExportSlots; ++i) {
    // Each link keeps only its 8-byte address, filling 247 up to 759; flags and reserved bytes are
    // dropped. Link 1 lands at 255.
    storeNodeAddress(out.data() + kOldExports + i * kNodeAddressSize, area.exports[i].address);
  }
  // Moves the current bytes 247 to 317, 71 of them, to 759 to 829.
  std::memcpy(out.data() + kOldTail, current.data() + kOldExports, kOldAreaRecordSize - kOldTail);
}

AreaRecord convertHeaderlessAreaRecord(std::span<const uint8_t, kHeaderlessAreaRecordSize> old) {
  struct Move {
    uint16_t from, length, to;
  };
  // (old offset, length, new offset); the qwkName text at 180 and the
  // export addresses at 256 are handled below.
  static constexpr Move kMoves[] = {
      {1, 18, 111},  {20, 1, 316},  {21, 4, 279},  {25, 50, 55},  {76, 4, 235},  {80, 2, 172},
      {82, 2, 233},  {84, 2, 326},  {86, 2, 289},  {88, 3, 291},  {94, 2, 106},  {98, 2, 243},
      {100, 2, 241}, {102, 2, 245}, {104, 2, 277}, {106, 2, 247}, {108, 4, 249}, {112, 2, 257},
      {114, 4, 259}, {118, 2, 267}, {120, 4, 269}, {124, 1, 287}, {125, 1, 297}, {126, 2, 313},
      {128, 1, 315}, {129, 50, 4},  {193, 2, 311}, {195, 1, 288}, {196, 1, 317}, {197, 58, 174},
  };
  constexpr size_t kOldQwkName = 180;
  constexpr size_t kQwkNameMax = 12;
  constexpr size_t kOldExports = 256;
  constexpr int kOldExportSlots = 64;
  static_assert(kOldExports + kOldExportSlots * kNodeAddressSize == kHeaderlessAreaRecordSize);

  std::array<uint8_t, kAreaBufferSize> buffer{};
  // The buffer starts zeroed, so every current byte that no move covers stays 0.
  for (const Move& m : kMoves) std::memcpy(buffer.data() + m.to, old.data() + m.from, m.length);
  const uint8_t* qwk = old.data() + kOldQwkName;
  // Copies up to 12 bytes, ending at the first zero. The 13th byte of the field stays 0, so the
  // name is always terminated.
  const size_t qwkLength = std::find(qwk, qwk + kQwkNameMax, uint8_t{0}) - qwk;
  std::memcpy(buffer.data() + area_layout::kQwkName, qwk, qwkLength);
  // Old addresses lie 8 bytes apart from 256 and new links 10 apart from 512; the two bytes
  // between stay zero. Link 2 moves from 272 to 532.
  for (int i = 0; i < kOldExportSlots; ++i) {
    std::memcpy(buffer.data() + area_layout::kExports + i * kExportLinkSize,
                old.data() + kOldExports + i * kNodeAddressSize, kNodeAddressSize);
  }
  // Decoded with 64 slots to match the old list, so slots 64 and up stay empty.
  AreaRecord area = decodeAreaRecord(buffer, kOldExportSlots);
  // Stamped after decoding; none of the moves writes offset 0 or 1.
  std::memcpy(area.signature, kAreaSignature, 2);
  return area;
}

}  // namespace norva
