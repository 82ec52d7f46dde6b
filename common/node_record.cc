#include "common/node_record.h"

#include <array>
#include <cstring>

#include "common/config.h"
#include "common/le.h"

namespace norva {

namespace {

namespace L = node_layout;



}  // namespace

NodeRecord decodeNodeRecord(std::span<const uint8_t, kNodeRecordSize> bytes) {
  const uint8_t* p = bytes.data();
  NodeRecord n;
  loadBytes(p, L::kSignature, n.signature);
  n.writeLevel = loadLe16(p + L::kWriteLevel);
  n.node = loadNodeAddress(p + L::kNode);
  n.viaNode = loadNodeAddress(p + L::kViaNode);
  n.capability = p[L::kCapability];
  n.reserved21 = p[L::kReserved21];
  n.options = loadLe16(p + L::kOptions);
  n.archiver = p[L::kArchiver];
  n.reserved25 = p[L::kReserved25];
  n.groups = loadLe32(p + L::kGroups);
  n.outStatus = p[L::kOutStatus];
  n.reserved31 = p[L::kReserved31];
  loadBytes(p, L::kSysOpName, n.sysOpName);
  loadBytes(p, L::kPassword, n.password);
  n.reserved85 = p[L::kReserved85];
  loadBytes(p, L::kPacketPwd, n.packetPwd);
  n.useAka = p[L::kUseAka];
  n.lastMsgRcvdDate = loadLe32(p + L::kLastMsgRcvdDate);
  n.lastMsgSentDate = loadLe32(p + L::kLastMsgSentDate);
  n.lastNewBundleDate = loadLe32(p + L::kLastNewBundleDate);
  loadBytes(p, L::kPktOutPath, n.pktOutPath);
  n.passiveDays = loadLe16(p + L::kPassiveDays);
  n.passiveSize = loadLe16(p + L::kPassiveSize);
  n.lastBclDate = loadLe32(p + L::kLastBclDate);
  n.autoBclDays = loadLe16(p + L::kAutoBclDays);
  n.referenceDate = loadLe32(p + L::kReferenceDate);
  loadBytes(p, L::kReserved175, n.reserved175);
  loadBytes(p, L::kEmail, n.email);
  loadBytes(p, L::kReserved245, n.reserved245);
  return n;
}

void encodeNodeRecord(const NodeRecord& n, std::span<uint8_t, kNodeRecordSize> out) {
  uint8_t* p = out.data();
  storeBytes(p, L::kSignature, n.signature);
  storeLe16(p + L::kWriteLevel, n.writeLevel);
  storeNodeAddress(p + L::kNode, n.node);
  storeNodeAddress(p + L::kViaNode, n.viaNode);
  p[L::kCapability] = n.capability;
  p[L::kReserved21] = n.reserved21;
  storeLe16(p + L::kOptions, n.options);
  p[L::kArchiver] = n.archiver;
  p[L::kReserved25] = n.reserved25;
  storeLe32(p + L::kGroups, n.groups);
  p[L::kOutStatus] = n.outStatus;
  p[L::kReserved31] = n.reserved31;
  storeBytes(p, L::kSysOpName, n.sysOpName);
  storeBytes(p, L::kPassword, n.password);
  p[L::kReserved85] = n.reserved85;
  storeBytes(p, L::kPacketPwd, n.packetPwd);
  p[L::kUseAka] = n.useAka;
  storeLe32(p + L::kLastMsgRcvdDate, n.lastMsgRcvdDate);
  storeLe32(p + L::kLastMsgSentDate, n.lastMsgSentDate);
  storeLe32(p + L::kLastNewBundleDate, n.lastNewBundleDate);
  storeBytes(p, L::kPktOutPath, n.pktOutPath);
  storeLe16(p + L::kPassiveDays, n.passiveDays);
  storeLe16(p + L::kPassiveSize, n.passiveSize);
  storeLe32(p + L::kLastBclDate, n.lastBclDate);
  storeLe16(p + L::kAutoBclDays, n.autoBclDays);
  storeLe32(p + L::kReferenceDate, n.referenceDate);
  storeBytes(p, L::kReserved175, n.reserved175);
  storeBytes(p, L::kEmail, n.email);
  storeBytes(p, L::kReserved245, n.reserved245);
}

void normaliseNodeRecord(NodeRecord& n) {
  n.sysOpName[sizeof n.sysOpName - 1] = 0;
  n.password[sizeof n.password - 1] = 0;
  n.packetPwd[sizeof n.packetPwd - 1] = 0;
}

int nodeUseAkaIndex(const NodeRecord& n) {
  if (n.useAka >= 1 && n.useAka <= kAkaCount) return n.useAka - 1;
  return -1;
}

NodeRecord newNodeRecord(uint8_t defaultArchiver) {
  NodeRecord n;
  n.options = kNodeActive;
  n.capability = kCapabilityType2Plus;
  n.archiver = defaultArchiver;
  return n;
}

void encodeOldNodeRecord(const NodeRecord& node, std::span<uint8_t, kOldNodeRecordSize> out) {
  NodeRecord old = node;
  if (old.useAka > 15) old.useAka = 0;
  std::array<uint8_t, kNodeRecordSize> current{};
  encodeNodeRecord(old, current);
  std::memcpy(out.data(), current.data(), kOldNodeRecordSize);
}

NodeRecord convertHeaderlessNodeRecord(std::span<const uint8_t, kHeaderlessNodeRecordSize> old) {
  NodeRecord n;
  std::memcpy(n.signature, kNodeSignature, 2);
  n.node = loadNodeAddress(old.data());
  return n;
}

}  // namespace norva
