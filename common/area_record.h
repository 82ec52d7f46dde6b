// Area records of NORVA.AR and NORVA.ARD: a 512-byte fixed part followed by
// maxExports (64..256) export links of 10 bytes, so a stored record is
// 512 + 10 x maxExports bytes; every integer is little-endian. In memory an
// AreaRecord always has room for 256 links; decode and encode own the
// translation to and from the stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/address.h"
#include "common/record_layout.h"

namespace norva {

inline constexpr size_t kAreaFixedSize = 512;
inline constexpr size_t kExportLinkSize = 10;
inline constexpr int kMinExports = 64;   // lowest "Max exports"
inline constexpr int kMaxExports = 256;  // highest "Max exports"; export slots in memory
inline constexpr size_t kAreaBufferSize = kAreaFixedSize + kMaxExports * kExportLinkSize;  // 3072
inline constexpr int kMaxAreaRecords = 8000;  // records of NORVA.AR that programs read

// Stored size of one area record for a "Max exports" setting.
constexpr size_t areaRecordSize(int maxExports) {
  return kAreaFixedSize + static_cast<size_t>(maxExports) * kExportLinkSize;
}
static_assert(areaRecordSize(kMinExports) == 1152);
static_assert(areaRecordSize(kMaxExports) == kAreaBufferSize && kAreaBufferSize == 3072);

// Record signatures, stamped by the system-file module on every write.
inline constexpr char kAreaSignature[] = "AE";          // NORVA.AR
inline constexpr char kAreaDefaultsSignature[] = "AD";  // NORVA.ARD

// options
inline constexpr uint16_t kAreaActive = 0x0001;            // "Active"
inline constexpr uint16_t kAreaTinySeenBy = 0x0002;        // "Tiny SeenBy"
inline constexpr uint16_t kAreaSecurity = 0x0004;          // "Security"
inline constexpr uint16_t kAreaPrivate = 0x0010;           // "Private "
inline constexpr uint16_t kAreaImpSeenBy = 0x0020;         // "Imp. SeenBy"
inline constexpr uint16_t kAreaUseSeenBy = 0x0040;         // "Use SeenBy"
inline constexpr uint16_t kAreaLocal = 0x0100;             // "Local"
inline constexpr uint16_t kAreaAutoDisconnected = 0x0200;  // no label: disconnected automatically
inline constexpr uint16_t kAreaRunTimeMark = 0x0400;       // no label: run-time mark
inline constexpr uint16_t kAreaAreaFix = 0x0800;           // "AreaFix"
inline constexpr uint16_t kAreaBbsExport = 0x1000;         // "BBS Export"
inline constexpr uint16_t kAreaArrivalDate = 0x4000;       // "Arrival date"
inline constexpr uint16_t kAreaKeepSysOp = 0x8000;         // "Keep SysOp"

// ExportLink flags; the setup program keeps at most one of them set.
inline constexpr uint8_t kExportReadOnly = 0x01;   // "r/o"
inline constexpr uint8_t kExportWriteOnly = 0x02;  // "w/o"
inline constexpr uint8_t kExportLocked = 0x04;     // "lock"

// bbsAttrib
inline constexpr uint8_t kBbsEchoInfo = 0x01;  // "EchoInfo"
inline constexpr uint8_t kBbsCombined = 0x02;  // "Combined"
inline constexpr uint8_t kBbsAttaches = 0x04;  // "Attaches"
inline constexpr uint8_t kBbsUsersA = 0x08;    // "Users": clear = "Real names only"
inline constexpr uint8_t kBbsSoftCrs = 0x10;   // "SoftCRs"
inline constexpr uint8_t kBbsUsersB =
    0x20;  // "Users": with 0x08 "Handles only", without "Pick an alias"
inline constexpr uint8_t kBbsDeletes = 0x40;  // "Deletes"

// bbsAttrib2
inline constexpr uint16_t kBbs2DefaultComb = 0x0002;   // "Default comb"
inline constexpr uint16_t kBbs2Taglines = 0x0008;      // "Taglines"
inline constexpr uint16_t kBbs2Template = 0x0010;      // "Template"
inline constexpr uint16_t kBbs2EightToSeven = 0x0020;  // "8bit -> 7bit"
inline constexpr uint16_t kBbs2MailCheck = 0x0040;     // "Mail check  "

// allGroups
inline constexpr uint8_t kAreaAllGroups = 0x01;  // "All Groups "

// statFlags
inline constexpr uint8_t kAreaStatReplyChainsDue =
    0x01;  // tossed into since the last reply-chain update

// originAka value meaning "none"; 0..31 index the configuration's akaList.
inline constexpr uint16_t kOriginAkaNone = 32;

// flagsOrder value once the flag sets are in the current order.
inline constexpr uint8_t kFlagsOrderCurrent = 'Y';

// group: bit i = group 'A'+i; only the low 26 bits count.
inline constexpr uint32_t kGroupMask = 0x03FFFFFF;

enum AreaKind : uint8_t { kAreaKindEchomail = 0, kAreaKindInternet = 1, kAreaKindNewsgroup = 2 };
// msgKinds ("Status")
enum AreaMsgKinds : uint8_t {
  kMsgKindsPrivatePublic = 0,
  kMsgKindsPrivate = 1,
  kMsgKindsPublic = 2,
  kMsgKindsReadOnly = 3,
  kMsgKindsNoReply = 4,
};
// replyStat ("Rep stat")
enum AreaReplyStat : uint8_t {
  kReplyNormal = 0,
  kReplyNetmailNormal = 1,
  kReplyNetmail = 2,
  kReplyNone = 3,
};
// aliases ("Aliases")
enum AreaAliases : uint8_t { kAliasesNo = 0, kAliasesAsk = 1, kAliasesYes = 2 };

// One linked system of an area: an 8-byte address, the flags and one
// reserved byte. The list is sorted by address and ends at the first entry
// whose zone is 0; every entry after it is zero.
struct ExportLink {
  NodeAddress address;
  uint8_t flags = 0;
  uint8_t reserved = 0;
  friend bool operator==(const ExportLink&, const ExportLink&) = default;
};
static_assert(sizeof(ExportLink) == kExportLinkSize);

// The record in memory. Several integers of the stored record lie at odd
// offsets, so the struct is not the stored image; the stored offsets are in
// area_layout below, and every byte of the record, reserved ones included,
// has a member so that a record read and written again is unchanged.
struct AreaRecord {
  char signature[2] = {};
  uint16_t writeLevel = 0;  // "Write level" (0..32767)
  char areaName[51] = {};   // "Area name  ": the echo tag, upper case
  char comment[51] = {};    // "Comment"; '^' + former tag after a rename
  uint16_t options = 0;     // kArea* bits
  uint16_t boardCode = 0;   // "Board code": 501..4096, 0 = none
  uint8_t reserved110 = 0;
  char msgBasePath[61] = {};   // "JAM MB name" (NORVA.ARD: directory for new bases)
  uint16_t board = 0;          // "Board": Hudson board 1..500, 0 = none
  char originLine[59] = {};    // "Origin line"
  uint16_t originAka = 0;      // "Origin AKA": 0..31, kOriginAkaNone
  uint32_t group = 0;          // "Group"
  uint16_t oldAlsoSeenBy = 0;  // former place of alsoSeenBy
  uint16_t msgs = 0;           // "# Messages "
  uint16_t daysOld = 0;        // "# Days old "
  uint16_t daysRcvd = 0;       // "# Days rcvd"
  uint16_t readLevel = 0;      // "Read"
  uint8_t readFlags[4] = {};
  uint8_t readFlags2[4] = {};
  uint16_t bbsWriteLevel = 0;  // "Write   "
  uint8_t writeFlags[4] = {};
  uint8_t writeFlags2[4] = {};
  uint16_t sysOpLevel = 0;  // "SysOp   "
  uint8_t sysOpFlags[4] = {};
  uint8_t sysOpFlags2[4] = {};
  uint16_t templateLevel = 0;  // "Template"
  uint8_t templateFlags[4] = {};
  uint8_t flagsOrder = 0;      // kFlagsOrderCurrent once normalised
  uint16_t netReplyBoard = 0;  // "Net reply  "
  uint8_t areaKind = 0;        // AreaKind ("Type")
  uint8_t bbsAttrib = 0;       // kBbs* bits
  uint8_t allGroups = 0;       // kAreaAllGroups
  uint16_t raGroup = 0;        // "Group RA   " / "Group #1"
  uint16_t altGroups[3] = {};  // "Alt Group 1".."Alt Group 3"
  uint8_t msgKinds = 0;        // AreaMsgKinds ("Status")
  char qwkName[13] = {};       // "QWK name   "
  uint16_t minAge = 0;         // "Minimum age"
  uint16_t bbsAttrib2 = 0;     // kBbs2* bits
  uint8_t replyStat = 0;       // AreaReplyStat ("Rep stat")
  uint8_t templateGroups = 0;  // "Groups" of the QuickBBS template
  uint8_t aliases = 0;         // AreaAliases
  uint32_t lastTossed = 0;     // "LastTossed "
  uint32_t lastScanned = 0;    // "LastScanned"
  uint32_t alsoSeenBy = 0;     // "Other AKAs": bit i = AKA i
  uint8_t statFlags = 0;       // kAreaStat* bits
  uint8_t reserved331[181] = {};
  ExportLink exports[kMaxExports] = {};
};

// Offsets of the stored record (the fixed part). Each offset plus its size
// is the next offset, which the static_asserts below check.
namespace area_layout {
inline constexpr size_t kSignature = 0;
inline constexpr size_t kWriteLevel = 2;
inline constexpr size_t kAreaName = 4;
inline constexpr size_t kComment = 55;
inline constexpr size_t kOptions = 106;
inline constexpr size_t kBoardCode = 108;
inline constexpr size_t kReserved110 = 110;
inline constexpr size_t kMsgBasePath = 111;
inline constexpr size_t kBoard = 172;
inline constexpr size_t kOriginLine = 174;
inline constexpr size_t kOriginAka = 233;
inline constexpr size_t kGroup = 235;
inline constexpr size_t kOldAlsoSeenBy = 239;
inline constexpr size_t kMsgs = 241;
inline constexpr size_t kDaysOld = 243;
inline constexpr size_t kDaysRcvd = 245;
inline constexpr size_t kReadLevel = 247;
inline constexpr size_t kReadFlags = 249;
inline constexpr size_t kReadFlags2 = 253;
inline constexpr size_t kBbsWriteLevel = 257;
inline constexpr size_t kWriteFlags = 259;
inline constexpr size_t kWriteFlags2 = 263;
inline constexpr size_t kSysOpLevel = 267;
inline constexpr size_t kSysOpFlags = 269;
inline constexpr size_t kSysOpFlags2 = 273;
inline constexpr size_t kTemplateLevel = 277;
inline constexpr size_t kTemplateFlags = 279;
inline constexpr size_t kFlagsOrder = 283;
inline constexpr size_t kNetReplyBoard = 284;
inline constexpr size_t kAreaKind = 286;
inline constexpr size_t kBbsAttrib = 287;
inline constexpr size_t kAllGroups = 288;
inline constexpr size_t kRaGroup = 289;
inline constexpr size_t kAltGroups = 291;
inline constexpr size_t kMsgKinds = 297;
inline constexpr size_t kQwkName = 298;
inline constexpr size_t kMinAge = 311;
inline constexpr size_t kBbsAttrib2 = 313;
inline constexpr size_t kReplyStat = 315;
inline constexpr size_t kTemplateGroups = 316;
inline constexpr size_t kAliases = 317;
inline constexpr size_t kLastTossed = 318;
inline constexpr size_t kLastScanned = 322;
inline constexpr size_t kAlsoSeenBy = 326;
inline constexpr size_t kStatFlags = 330;
inline constexpr size_t kReserved331 = 331;
inline constexpr size_t kExports = 512;
}  // namespace area_layout

static_assert(area_layout::kAreaName + sizeof(AreaRecord::areaName) == area_layout::kComment);
static_assert(area_layout::kComment + sizeof(AreaRecord::comment) == area_layout::kOptions);
static_assert(area_layout::kMsgBasePath + sizeof(AreaRecord::msgBasePath) == area_layout::kBoard);
static_assert(area_layout::kOriginLine + sizeof(AreaRecord::originLine) == area_layout::kOriginAka);
static_assert(area_layout::kReadFlags + 2 * 4 == area_layout::kBbsWriteLevel);
static_assert(area_layout::kTemplateFlags + 4 == area_layout::kFlagsOrder);
static_assert(area_layout::kAltGroups + sizeof(AreaRecord::altGroups) == area_layout::kMsgKinds);
static_assert(area_layout::kQwkName + sizeof(AreaRecord::qwkName) == area_layout::kMinAge);
static_assert(area_layout::kStatFlags + 1 == area_layout::kReserved331);
static_assert(area_layout::kReserved331 + sizeof(AreaRecord::reserved331) == area_layout::kExports);
static_assert(area_layout::kExports == kAreaFixedSize);

// Decodes a stored record whose export list has exportSlots entries
// (bytes.size() must be at least areaRecordSize(exportSlots)); the slots
// from exportSlots up are zero in the result.
AreaRecord decodeAreaRecord(std::span<const uint8_t> bytes, int exportSlots);
// Encodes the fixed part and the first exportSlots links into
// areaRecordSize(exportSlots) bytes at the start of out.
void encodeAreaRecord(const AreaRecord& area, int exportSlots, std::span<uint8_t> out);
// The fields of a record with exportSlots links that both code, in their order.
RecordLayout areaRecordLayout(int exportSlots);

// The number of links in use: the index of the first entry whose zone is 0.
int exportCount(const AreaRecord& area);

// The index of the link whose address equals address (all four numbers), or
// -1.
int findExportLink(const AreaRecord& area, const NodeAddress& address);
// Puts address into the list at its sorted place (before the first entry
// that is empty or greater; the entries from there move down one place).
// False, with the list unchanged, when the address is there already, the
// list holds maxExports links, or the address has zone 0.
bool insertExportLink(AreaRecord& area, int maxExports, const NodeAddress& address,
                      uint8_t flags = 0);
// Takes address out of the list; the entries after it move up one place and
// the last slot is cleared. False when the address is not in the list.
bool removeExportLink(AreaRecord& area, const NodeAddress& address);

// The normalisation that the setup program's area manager applies to every
// record it loads: the export list sorted by address (up to its first empty
// entry) and cleared after it, the text fields terminated, originAka at
// most kOriginAkaNone, group cut to 26 bits (0 becomes group A),
// alsoSeenBy taken from oldAlsoSeenBy when only that is set, and the three
// flag-set pairs exchanged once into the current order. Returns true when
// the sort moved an entry; the caller writes the record back at once then.
bool normaliseAreaRecord(AreaRecord& area);

// The area defaults when NORVA.ARD is missing or empty: a zeroed record with
// "Security" set.
AreaRecord defaultAreaDefaults();

// Old-version copy for "Norva 1.02 cfg": 830-byte records after a 50-byte
// header. The export list becomes 64 plain addresses at 247, the fixed
// bytes 247..317 move to 759..829, originAka 16 and up becomes 0, the flag
// pairs are exchanged back with flagsOrder 0, and oldAlsoSeenBy takes the
// low 16 bits of alsoSeenBy.
inline constexpr size_t kOldAreaRecordSize = 830;
void encodeOldAreaRecord(const AreaRecord& area, std::span<uint8_t, kOldAreaRecordSize> out);

// The records of the headerless area file of the first versions: 768 bytes
// each, read from offset 0.
inline constexpr size_t kHeaderlessAreaRecordSize = 768;
// Builds a current record (signature "AE", 64 export slots) from one
// headerless record.
AreaRecord convertHeaderlessAreaRecord(std::span<const uint8_t, kHeaderlessAreaRecordSize> old);

// Texts of the setup program about the area file.
inline constexpr char kCantConvertAreasText[] = "Can't convert old Areas file";
inline constexpr char kOldCfgSameDirText[] =
    "AutoExport for Norva 1.02 format should be set to another directory";

}  // namespace norva
