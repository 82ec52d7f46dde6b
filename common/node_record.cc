/*
 * Lists each stored field with its offset in one template, codeNodeRecord. Three codecs drive that
 * template: a loader to decode, a storer to encode and a lister to describe the layout, so the
 * three cannot disagree on offsets or order. The other functions build or adjust records: ending
 * strings, mapping useAka, making new nodes, cutting records to the 96-byte old form and
 * converting headerless records.
 */
#include "common/node_record.h"

#include <array>
#include <cstring>

#include "common/config.h"
#include "common/le.h"
#include "common/record_codec.h"

namespace norva {

namespace {

namespace L = node_layout;

// The record as stored.
template <class Codec, class N>
void codeNodeRecord(const Codec& k, N& n) {
  // Fields are listed in node_layout order. A change here changes decoding, encoding and
  // nodeRecordLayout together.
  bytesField(k, L::kSignature, n.signature);
  k.u16(L::kWriteLevel, n.writeLevel);
  addressField(k, L::kNode, n.node);
  addressField(k, L::kViaNode, n.viaNode);
  k.u8(L::kCapability, n.capability);
  k.u8(L::kReserved21, n.reserved21);
  k.u16(L::kOptions, n.options);
  k.u8(L::kArchiver, n.archiver);
  k.u8(L::kReserved25, n.reserved25);
  k.u32(L::kGroups, n.groups);
  k.u8(L::kOutStatus, n.outStatus);
  k.u8(L::kReserved31, n.reserved31);
  bytesField(k, L::kSysOpName, n.sysOpName);
  bytesField(k, L::kPassword, n.password);
  k.u8(L::kReserved85, n.reserved85);
  bytesField(k, L::kPacketPwd, n.packetPwd);
  k.u8(L::kUseAka, n.useAka);
  k.u32(L::kLastMsgRcvdDate, n.lastMsgRcvdDate);
  k.u32(L::kLastMsgSentDate, n.lastMsgSentDate);
  k.u32(L::kLastNewBundleDate, n.lastNewBundleDate);
  bytesField(k, L::kPktOutPath, n.pktOutPath);
  k.u16(L::kPassiveDays, n.passiveDays);
  k.u16(L::kPassiveSize, n.passiveSize);
  k.u32(L::kLastBclDate, n.lastBclDate);
  k.u16(L::kAutoBclDays, n.autoBclDays);
  k.u32(L::kReferenceDate, n.referenceDate);
  bytesField(k, L::kReserved175, n.reserved175);
  bytesField(k, L::kEmail, n.email);
  bytesField(k, L::kReserved245, n.reserved245);
}

}  // namespace

NodeRecord decodeNodeRecord(std::span<const uint8_t, kNodeRecordSize> bytes) {
  NodeRecord n;
  codeNodeRecord(RecordLoader{bytes.data()}, n);
  return n;
}

void encodeNodeRecord(const NodeRecord& n, std::span<uint8_t, kNodeRecordSize> out) {
  codeNodeRecord(RecordStorer{out.data()}, n);
}

RecordLayout nodeRecordLayout() {
  RecordLayout layout;
  // The template needs a record to walk, and a default-built one is used.
  const NodeRecord node;
  codeNodeRecord(RecordLayoutLister{&layout}, node);
  return layout;
}

void normaliseNodeRecord(NodeRecord& n) {
  // Writes a NUL into the last byte of each field, so each string ends even when its stored bytes
  // fill the field; sysOpName, for example, ends at 32 + 35 = 67.
  n.sysOpName[sizeof n.sysOpName - 1] = 0;
  n.password[sizeof n.password - 1] = 0;
  n.packetPwd[sizeof n.packetPwd - 1] = 0;
}

int nodeUseAkaIndex(const NodeRecord& n) {
  // For example, useAka 1 gives 0 and useAka 0 gives -1.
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
  // The record is encoded at full size and only bytes 0..95 are kept. These end with useAka at
  // offset 95, just before lastMsgRcvdDate.
  std::array<uint8_t, kNodeRecordSize> current{};
  encodeNodeRecord(old, current);
  std::memcpy(out.data(), current.data(), kOldNodeRecordSize);
}

NodeRecord convertHeaderlessNodeRecord(std::span<const uint8_t, kHeaderlessNodeRecordSize> old) {
  NodeRecord n;
  // Copies the two signature characters without a NUL.
  std::memcpy(n.signature, kNodeSignature, 2);
  // The address comes from bytes 0..7 of the old record, and every other field keeps its zero
  // default.
  n.node = loadNodeAddress(old.data());
  return n;
}

}  // namespace norva
