// Node records of NORVA.NOD: 256 bytes each after the 50-byte system-file
// header; every integer is little-endian. Several integers lie at odd or
// unaligned offsets, so NodeRecord is the record in memory and
// decodeNodeRecord/encodeNodeRecord own the translation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/address.h"
#include "common/record_layout.h"

namespace norva {

inline constexpr size_t kNodeRecordSize = 256;
// The one limit on nodes: the system-file module opens no node file of more
// records, so no program holds or stores more.
inline constexpr int kMaxNodes = 340;
inline constexpr char kNodeSignature[] = "NO";

// options
inline constexpr uint16_t kNodeReformatDate = 0x0001;     // "Reformat date   "
inline constexpr uint16_t kNodeTinySeenBys = 0x0002;      // "Tiny SEEN-BYs   "
inline constexpr uint16_t kNodeIgnorePwd = 0x0008;        // "Ignore" (of "Packet pwd")
inline constexpr uint16_t kNodeActive = 0x0010;           // "Active"; clear = passive
inline constexpr uint16_t kNodeRoutePoint = 0x0040;       // "Route point  "
inline constexpr uint16_t kNodePackNetmail = 0x0080;      // "Pack netm."
inline constexpr uint16_t kNodeForwardRequests = 0x1000;  // "Forw.requests"
inline constexpr uint16_t kNodeRemoteMaint = 0x2000;      // "Rem.maint"
inline constexpr uint16_t kNodeAllowRescan = 0x4000;      // "Allow rescan "
inline constexpr uint16_t kNodeNotify = 0x8000;           // "Notify"

// capability ("Capability   ")
enum NodeCapability : uint8_t { kCapabilityStoneAge = 0, kCapabilityType2Plus = 1 };

// outStatus ("Attach status")
enum NodeOutStatus : uint8_t {
  kOutStatusNone = 0,
  kOutStatusHold = 1,
  kOutStatusCrash = 2,
  kOutStatusHoldDirect = 3,
  kOutStatusCrashDirect = 4,
  kOutStatusDirect = 5,
};

// useAka: 0 "Auto", 1..32 = AKA n-1; anything above is read as "Auto".
inline constexpr uint8_t kUseAkaAuto = 0;

// archiver: the archiver codes of common/config.h, or kArcNone (255).

struct NodeRecord {
  char signature[2] = {};
  uint16_t writeLevel = 0;  // "Write level" (0..32767)
  NodeAddress node;         // "System"
  NodeAddress viaNode;      // "Via system"; zone 0 = none
  uint8_t capability = 0;   // NodeCapability
  uint8_t reserved21 = 0;
  uint16_t options = 0;  // kNode* bits
  uint8_t archiver = 0;  // "Compression": ArchiverCode or kArcNone
  uint8_t reserved25 = 0;
  uint32_t groups = 0;    // "Groups": bit i = group 'A'+i
  uint8_t outStatus = 0;  // NodeOutStatus
  uint8_t reserved31 = 0;
  char sysOpName[36] = {};  // "SysOp Name"
  char password[17] = {};   // "AreaMgr pwd"
  uint8_t reserved85 = 0;
  char packetPwd[9] = {};          // "Packet pwd"
  uint8_t useAka = 0;              // "Use AKA"
  uint32_t lastMsgRcvdDate = 0;    // "LastRcvd"
  uint32_t lastMsgSentDate = 0;    // "LastSent"
  uint32_t lastNewBundleDate = 0;  // "New bundle"
  char pktOutPath[53] = {};        // "PKT path"
  uint16_t passiveDays = 0;        // "AutoPassive days"
  uint16_t passiveSize = 0;        // "AutoPassive size" (x 100 KB)
  uint32_t lastBclDate = 0;        // "Last BCL"
  uint16_t autoBclDays = 0;        // "Auto BCL days   "
  uint32_t referenceDate = 0;      // "Ref"
  uint8_t reserved175[17] = {};
  char email[53] = {};  // "E-mail"
  uint8_t reserved245[11] = {};
};

// Offsets of the stored record; each offset plus its size is the next one.
namespace node_layout {
inline constexpr size_t kSignature = 0;
inline constexpr size_t kWriteLevel = 2;
inline constexpr size_t kNode = 4;
inline constexpr size_t kViaNode = 12;
inline constexpr size_t kCapability = 20;
inline constexpr size_t kReserved21 = 21;
inline constexpr size_t kOptions = 22;
inline constexpr size_t kArchiver = 24;
inline constexpr size_t kReserved25 = 25;
inline constexpr size_t kGroups = 26;
inline constexpr size_t kOutStatus = 30;
inline constexpr size_t kReserved31 = 31;
inline constexpr size_t kSysOpName = 32;
inline constexpr size_t kPassword = 68;
inline constexpr size_t kReserved85 = 85;
inline constexpr size_t kPacketPwd = 86;
inline constexpr size_t kUseAka = 95;
inline constexpr size_t kLastMsgRcvdDate = 96;
inline constexpr size_t kLastMsgSentDate = 100;
inline constexpr size_t kLastNewBundleDate = 104;
inline constexpr size_t kPktOutPath = 108;
inline constexpr size_t kPassiveDays = 161;
inline constexpr size_t kPassiveSize = 163;
inline constexpr size_t kLastBclDate = 165;
inline constexpr size_t kAutoBclDays = 169;
inline constexpr size_t kReferenceDate = 171;
inline constexpr size_t kReserved175 = 175;
inline constexpr size_t kEmail = 192;
inline constexpr size_t kReserved245 = 245;
}  // namespace node_layout

static_assert(node_layout::kSysOpName + sizeof(NodeRecord::sysOpName) == node_layout::kPassword);
static_assert(node_layout::kPassword + sizeof(NodeRecord::password) == node_layout::kReserved85);
static_assert(node_layout::kPacketPwd + sizeof(NodeRecord::packetPwd) == node_layout::kUseAka);
static_assert(node_layout::kPktOutPath + sizeof(NodeRecord::pktOutPath) ==
              node_layout::kPassiveDays);
static_assert(node_layout::kReserved175 + sizeof(NodeRecord::reserved175) == node_layout::kEmail);
static_assert(node_layout::kEmail + sizeof(NodeRecord::email) == node_layout::kReserved245);
static_assert(node_layout::kReserved245 + sizeof(NodeRecord::reserved245) == kNodeRecordSize);

// Decodes / encodes the 256 stored bytes. Decoding keeps the bytes as they
// are; readers call normaliseNodeRecord after it.
NodeRecord decodeNodeRecord(std::span<const uint8_t, kNodeRecordSize> bytes);
void encodeNodeRecord(const NodeRecord& node, std::span<uint8_t, kNodeRecordSize> out);
// The fields both code, in their order.
RecordLayout nodeRecordLayout();

// What every reader does after reading a record: a NUL at offsets 67, 84
// and 94, the ends of sysOpName, password and packetPwd.
void normaliseNodeRecord(NodeRecord& node);

// The AKA index a node asks for: useAka 1..32 gives 0..31; 0 ("Auto") and
// every value above 32 give -1.
int nodeUseAkaIndex(const NodeRecord& node);

// A new node of the setup program's node manager: "Active", "Type 2+" and
// the configuration's default archiver; the rest zero.
NodeRecord newNodeRecord(uint8_t defaultArchiver);

// Old-version copy for "Norva 1.02 cfg": the first 96 bytes of each record,
// with useAka above 15 set to 0.
inline constexpr size_t kOldNodeRecordSize = 96;
void encodeOldNodeRecord(const NodeRecord& node, std::span<uint8_t, kOldNodeRecordSize> out);

// The headerless node file of the first versions: 128-byte records from
// offset 0, the node's address in bytes 0..7. The places of its other
// fields are not known, so a converted record carries the signature and
// the address; everything else is zero.
inline constexpr size_t kHeaderlessNodeRecordSize = 128;
NodeRecord convertHeaderlessNodeRecord(std::span<const uint8_t, kHeaderlessNodeRecordSize> old);

inline constexpr char kTooManyNodesText[] = "Too many nodes in file";

}  // namespace norva
