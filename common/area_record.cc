#include "common/area_record.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <utility>

#include "common/le.h"

namespace norva {

namespace {

namespace L = area_layout;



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
  assert(exportSlots >= 0 && exportSlots <= kMaxExports);
  assert(bytes.size() >= areaRecordSize(exportSlots));
  const uint8_t* p = bytes.data();
  AreaRecord a;
  loadBytes(p, L::kSignature, a.signature);
  a.writeLevel = loadLe16(p + L::kWriteLevel);
  loadBytes(p, L::kAreaName, a.areaName);
  loadBytes(p, L::kComment, a.comment);
  a.options = loadLe16(p + L::kOptions);
  a.boardCode = loadLe16(p + L::kBoardCode);
  a.reserved110 = p[L::kReserved110];
  loadBytes(p, L::kMsgBasePath, a.msgBasePath);
  a.board = loadLe16(p + L::kBoard);
  loadBytes(p, L::kOriginLine, a.originLine);
  a.originAka = loadLe16(p + L::kOriginAka);
  a.group = loadLe32(p + L::kGroup);
  a.oldAlsoSeenBy = loadLe16(p + L::kOldAlsoSeenBy);
  a.msgs = loadLe16(p + L::kMsgs);
  a.daysOld = loadLe16(p + L::kDaysOld);
  a.daysRcvd = loadLe16(p + L::kDaysRcvd);
  a.readLevel = loadLe16(p + L::kReadLevel);
  loadBytes(p, L::kReadFlags, a.readFlags);
  loadBytes(p, L::kReadFlags2, a.readFlags2);
  a.bbsWriteLevel = loadLe16(p + L::kBbsWriteLevel);
  loadBytes(p, L::kWriteFlags, a.writeFlags);
  loadBytes(p, L::kWriteFlags2, a.writeFlags2);
  a.sysOpLevel = loadLe16(p + L::kSysOpLevel);
  loadBytes(p, L::kSysOpFlags, a.sysOpFlags);
  loadBytes(p, L::kSysOpFlags2, a.sysOpFlags2);
  a.templateLevel = loadLe16(p + L::kTemplateLevel);
  loadBytes(p, L::kTemplateFlags, a.templateFlags);
  a.flagsOrder = p[L::kFlagsOrder];
  a.netReplyBoard = loadLe16(p + L::kNetReplyBoard);
  a.areaKind = p[L::kAreaKind];
  a.bbsAttrib = p[L::kBbsAttrib];
  a.allGroups = p[L::kAllGroups];
  a.raGroup = loadLe16(p + L::kRaGroup);
  for (int i = 0; i < 3; ++i) a.altGroups[i] = loadLe16(p + L::kAltGroups + 2 * i);
  a.msgKinds = p[L::kMsgKinds];
  loadBytes(p, L::kQwkName, a.qwkName);
  a.minAge = loadLe16(p + L::kMinAge);
  a.bbsAttrib2 = loadLe16(p + L::kBbsAttrib2);
  a.replyStat = p[L::kReplyStat];
  a.templateGroups = p[L::kTemplateGroups];
  a.aliases = p[L::kAliases];
  a.lastTossed = loadLe32(p + L::kLastTossed);
  a.lastScanned = loadLe32(p + L::kLastScanned);
  a.alsoSeenBy = loadLe32(p + L::kAlsoSeenBy);
  a.statFlags = p[L::kStatFlags];
  loadBytes(p, L::kReserved331, a.reserved331);
  for (int i = 0; i < exportSlots; ++i) {
    const uint8_t* e = p + L::kExports + i * kExportLinkSize;
    a.exports[i].address = loadNodeAddress(e);
    a.exports[i].flags = e[8];
    a.exports[i].reserved = e[9];
  }
  return a;
}

void encodeAreaRecord(const AreaRecord& a, int exportSlots, std::span<uint8_t> out) {
  assert(exportSlots >= 0 && exportSlots <= kMaxExports);
  assert(out.size() >= areaRecordSize(exportSlots));
  uint8_t* p = out.data();
  storeBytes(p, L::kSignature, a.signature);
  storeLe16(p + L::kWriteLevel, a.writeLevel);
  storeBytes(p, L::kAreaName, a.areaName);
  storeBytes(p, L::kComment, a.comment);
  storeLe16(p + L::kOptions, a.options);
  storeLe16(p + L::kBoardCode, a.boardCode);
  p[L::kReserved110] = a.reserved110;
  storeBytes(p, L::kMsgBasePath, a.msgBasePath);
  storeLe16(p + L::kBoard, a.board);
  storeBytes(p, L::kOriginLine, a.originLine);
  storeLe16(p + L::kOriginAka, a.originAka);
  storeLe32(p + L::kGroup, a.group);
  storeLe16(p + L::kOldAlsoSeenBy, a.oldAlsoSeenBy);
  storeLe16(p + L::kMsgs, a.msgs);
  storeLe16(p + L::kDaysOld, a.daysOld);
  storeLe16(p + L::kDaysRcvd, a.daysRcvd);
  storeLe16(p + L::kReadLevel, a.readLevel);
  storeBytes(p, L::kReadFlags, a.readFlags);
  storeBytes(p, L::kReadFlags2, a.readFlags2);
  storeLe16(p + L::kBbsWriteLevel, a.bbsWriteLevel);
  storeBytes(p, L::kWriteFlags, a.writeFlags);
  storeBytes(p, L::kWriteFlags2, a.writeFlags2);
  storeLe16(p + L::kSysOpLevel, a.sysOpLevel);
  storeBytes(p, L::kSysOpFlags, a.sysOpFlags);
  storeBytes(p, L::kSysOpFlags2, a.sysOpFlags2);
  storeLe16(p + L::kTemplateLevel, a.templateLevel);
  storeBytes(p, L::kTemplateFlags, a.templateFlags);
  p[L::kFlagsOrder] = a.flagsOrder;
  storeLe16(p + L::kNetReplyBoard, a.netReplyBoard);
  p[L::kAreaKind] = a.areaKind;
  p[L::kBbsAttrib] = a.bbsAttrib;
  p[L::kAllGroups] = a.allGroups;
  storeLe16(p + L::kRaGroup, a.raGroup);
  for (int i = 0; i < 3; ++i) storeLe16(p + L::kAltGroups + 2 * i, a.altGroups[i]);
  p[L::kMsgKinds] = a.msgKinds;
  storeBytes(p, L::kQwkName, a.qwkName);
  storeLe16(p + L::kMinAge, a.minAge);
  storeLe16(p + L::kBbsAttrib2, a.bbsAttrib2);
  p[L::kReplyStat] = a.replyStat;
  p[L::kTemplateGroups] = a.templateGroups;
  p[L::kAliases] = a.aliases;
  storeLe32(p + L::kLastTossed, a.lastTossed);
  storeLe32(p + L::kLastScanned, a.lastScanned);
  storeLe32(p + L::kAlsoSeenBy, a.alsoSeenBy);
  p[L::kStatFlags] = a.statFlags;
  storeBytes(p, L::kReserved331, a.reserved331);
  for (int i = 0; i < exportSlots; ++i) {
    uint8_t* e = p + L::kExports + i * kExportLinkSize;
    storeNodeAddress(e, a.exports[i].address);
    e[8] = a.exports[i].flags;
    e[9] = a.exports[i].reserved;
  }
}

int exportCount(const AreaRecord& area) {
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
  if (address.zone == 0 || used >= maxExports || findExportLink(area, address) >= 0) return false;
  int at = 0;
  while (at < used && !addressLess(address, area.exports[at].address)) ++at;
  std::copy_backward(area.exports + at, area.exports + used, area.exports + used + 1);
  area.exports[at] = ExportLink{address, flags, 0};
  return true;
}

bool removeExportLink(AreaRecord& area, const NodeAddress& address) {
  const int at = findExportLink(area, address);
  if (at < 0) return false;
  std::copy(area.exports + at + 1, area.exports + kMaxExports, area.exports + at);
  area.exports[kMaxExports - 1] = ExportLink{};
  return true;
}

bool normaliseAreaRecord(AreaRecord& a) {
  // 1. Sort the links in use by address. The stored order is a bubble sort
  // that exchanges only greater neighbours, so equal addresses keep their
  // order: a stable sort gives the same list.
  const int used = exportCount(a);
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
  if (a.group == 0) a.group = 1;
  // 5.
  if (a.alsoSeenBy == 0 && a.oldAlsoSeenBy != 0) {
    a.alsoSeenBy = a.oldAlsoSeenBy;
    a.oldAlsoSeenBy = 0;
  }
  // 6.
  for (int i = used; i < kMaxExports; ++i) a.exports[i] = ExportLink{};
  // 7.
  if (a.flagsOrder != kFlagsOrderCurrent) {
    swapArrays(a.readFlags, a.readFlags2);
    swapArrays(a.writeFlags, a.writeFlags2);
    swapArrays(a.sysOpFlags, a.sysOpFlags2);
    a.flagsOrder = kFlagsOrderCurrent;
  }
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
  if (old.originAka >= 16) old.originAka = 0;
  old.flagsOrder = 0;
  swapArrays(old.readFlags, old.readFlags2);
  swapArrays(old.writeFlags, old.writeFlags2);
  swapArrays(old.sysOpFlags, old.sysOpFlags2);
  old.oldAlsoSeenBy = static_cast<uint16_t>(old.alsoSeenBy & 0xFFFF);

  std::array<uint8_t, kAreaBufferSize> current{};
  encodeAreaRecord(old, 0, current);
  std::memset(out.data(), 0, out.size());
  std::memcpy(out.data(), current.data(), kOldExports);
  for (int i = 0; i < kOldExportSlots; ++i) {
    storeNodeAddress(out.data() + kOldExports + i * kNodeAddressSize, area.exports[i].address);
  }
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
  for (const Move& m : kMoves) std::memcpy(buffer.data() + m.to, old.data() + m.from, m.length);
  const uint8_t* qwk = old.data() + kOldQwkName;
  const size_t qwkLength = std::find(qwk, qwk + kQwkNameMax, uint8_t{0}) - qwk;
  std::memcpy(buffer.data() + area_layout::kQwkName, qwk, qwkLength);
  for (int i = 0; i < kOldExportSlots; ++i) {
    std::memcpy(buffer.data() + area_layout::kExports + i * kExportLinkSize,
                old.data() + kOldExports + i * kNodeAddressSize, kNodeAddressSize);
  }
  AreaRecord area = decodeAreaRecord(buffer, kOldExportSlots);
  std::memcpy(area.signature, kAreaSignature, 2);
  return area;
}

}  // namespace norva
