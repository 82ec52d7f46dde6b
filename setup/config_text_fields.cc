/*
 * Builds the tables that map each setting of the text form to a byte range of a stored record: the
 * configuration record, the system-file header, area records, node records and the pack lines. A
 * Builder appends one FieldSpec per add or reserved call, so each table keeps the order of its
 * calls. Helpers expand repeated structures into indexed names such as "unArc16[3].command". The
 * fixed tables are built once, on their accessor's first call, and shared by reference afterwards.
 * Area tables depend on the record size and are built anew on each call.
 */
#include "setup/config_text_fields.h"

#include <cstddef>

#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"
#include "common/pack_manager_file.h"
#include "common/system_file.h"

namespace norva::setup {
namespace {

using K = FieldKind;

// Collects field specifications in call order; fields is read once the table is complete and is
// returned by value.
class Builder {
 public:
  // omit marks a field that is left out of the text when all its bytes are zero.
  void add(std::string name, size_t offset, size_t size, FieldKind kind, bool omit = false) {
    fields.push_back({std::move(name), offset, size, kind, omit});
  }
  // Reserved bytes are shown as hexadecimal and only when not zero, so a zeroed reserved range
  // adds no line.
  void reserved(std::string name, size_t offset, size_t size) {
    add(std::move(name), offset, size, K::kBytes, true);
  }
  std::vector<FieldSpec> fields;
};

// Forms a list-entry name, e.g. indexed("users", 3) gives "users[3]".
std::string indexed(const char* name, size_t i) {
  return std::string(name) + "[" + std::to_string(i) + "]";
}

// The stringized member becomes the setting name, so renaming a Config member renames its setting
// in the text. Offset and size come from the struct itself, so they follow any change of its
// layout.
#define FIELD(b, member, kind) \
  b.add(#member, offsetof(Config, member), sizeof(Config::member), kind)
// Same for reserved members, which are added with omit set.
#define RESERVED(b, member) b.reserved(#member, offsetof(Config, member), sizeof(Config::member))

// Expands count consecutive ArcProgram entries starting at offset into a command text and a 2-byte
// memRequired number each. A single entry keeps the bare name ("preArc16.command"); with several,
// entry i sits at offset + i * sizeof(ArcProgram) and is named with "[i]".
void addArcSet(Builder& b, const char* name, size_t offset, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    size_t at = offset + i * sizeof(ArcProgram);
    std::string base = count == 1 ? std::string(name) : indexed(name, i);
    b.add(base + ".command", at, sizeof(ArcProgram::command), K::kText);
    b.add(base + ".memRequired", at + offsetof(ArcProgram, memRequired), 2, K::kNumber);
  }
}

// A per-address table of the netmail boards: 32 entries of size bytes.
void addNetTable(Builder& b, const char* name, size_t offset, size_t size, FieldKind kind) {
  // Entry i starts at offset + i * size: for netOptions (2 bytes) entry 5 starts 10 bytes into the
  // table.
  for (size_t i = 0; i < kAkaCount; ++i) b.add(indexed(name, i), offset + i * size, size, kind);
}

// Lists Config setting by setting; the RESERVED calls name the unused ranges between settings, so
// their bytes also have a setting and round-trip through the text.
std::vector<FieldSpec> buildConfigFields() {
  Builder b;
  FIELD(b, versionMajor, K::kNumber);
  FIELD(b, versionMinor, K::kNumber);
  RESERVED(b, reserved2);
  FIELD(b, msgIdSerial, K::kNumber);
  FIELD(b, internetOptions, K::kNumber);
  FIELD(b, maxExports, K::kNumber);
  FIELD(b, mgrOptions, K::kNumber);
  RESERVED(b, reserved46);
  FIELD(b, genOptions, K::kNumber);
  FIELD(b, mbOptions, K::kNumber);
  FIELD(b, mailOptions, K::kNumber);
  FIELD(b, maxPktSize, K::kNumber);
  FIELD(b, dupRecs, K::kNumber);
  FIELD(b, mailer, K::kNumber);
  FIELD(b, bbsProgram, K::kNumber);
  FIELD(b, maxBundleSize, K::kNumber);
  FIELD(b, extraHandles, K::kNumber);
  FIELD(b, autoRenumber, K::kNumber);
  RESERVED(b, reserved258);
  FIELD(b, maxNetMsgs, K::kNumber);
  FIELD(b, logInfo, K::kNumber);
  FIELD(b, logStyle, K::kNumber);
  FIELD(b, activTimeOut, K::kNumber);
  FIELD(b, maxMsgSize, K::kNumber);
  FIELD(b, defaultRescan, K::kNumber);
  RESERVED(b, reserved274);
  FIELD(b, colorSet, K::kNumber);
  FIELD(b, sysOpName, K::kText);
  FIELD(b, defaultArc, K::kNumber);
  RESERVED(b, reserved376);
  FIELD(b, tearType, K::kNumber);
  FIELD(b, tearLine, K::kText);
  FIELD(b, summaryLogName, K::kText);
  FIELD(b, recBoard, K::kNumber);
  FIELD(b, badBoard, K::kNumber);
  FIELD(b, dupBoard, K::kNumber);
  FIELD(b, topic1, K::kText);
  FIELD(b, topic2, K::kText);
  FIELD(b, bbsPath, K::kText);
  FIELD(b, netPath, K::kText);
  FIELD(b, sentPath, K::kText);
  FIELD(b, rcvdPath, K::kText);
  FIELD(b, inPath, K::kText);
  FIELD(b, outPath, K::kText);
  FIELD(b, localPktPath, K::kText);
  FIELD(b, logName, K::kText);
  RESERVED(b, reserved896);
  FIELD(b, semaphorePath, K::kText);
  FIELD(b, pmailPath, K::kText);
  FIELD(b, areaMgrLogName, K::kText);
  FIELD(b, autoBbsPath, K::kText);
  FIELD(b, autoFolderPath, K::kText);
  FIELD(b, autoAreasBbsPath, K::kText);
  FIELD(b, autoGoldEdPath, K::kText);
  // The two 8-entry arrays get the names unArc16[0] to unArc16[7] and arc16[0] to arc16[7].
  addArcSet(b, "unArc16", offsetof(Config, unArc16), 8);
  addArcSet(b, "arc16", offsetof(Config, arc16), 8);
  FIELD(b, oldCfgPath, K::kText);
  RESERVED(b, reserved2096);
  // 26 group descriptions of 27 bytes each, packed back to back: groupDescr[2] starts 54 bytes
  // into groupDescr.
  for (size_t g = 0; g < 26; ++g) {
    b.add(indexed("groupDescr", g), offsetof(Config, groupDescr) + g * 27, 27, K::kText);
  }
  RESERVED(b, reserved3262);
  // Each user entry is its name followed directly by its reserved bytes, which are omitted when
  // zero.
  for (size_t u = 0; u < 8; ++u) {
    size_t at = offsetof(Config, users) + u * sizeof(UserEntry);
    b.add(indexed("users", u) + ".name", at, sizeof(UserEntry::name), K::kText);
    b.reserved(indexed("users", u) + ".reserved", at + sizeof(UserEntry::name),
               sizeof(UserEntry::reserved));
  }
  RESERVED(b, reserved4608);
  FIELD(b, emailAddress, K::kText);
  RESERVED(b, reserved5929);
  FIELD(b, smtpServer, K::kText);
  RESERVED(b, reserved6089);
  FIELD(b, tossedAreasList, K::kText);
  FIELD(b, sentEchoPath, K::kText);
  addArcSet(b, "preUnarc16", offsetof(Config, preUnarc16), 1);
  addArcSet(b, "postUnarc16", offsetof(Config, postUnarc16), 1);
  addArcSet(b, "preArc16", offsetof(Config, preArc16), 1);
  addArcSet(b, "postArc16", offsetof(Config, postArc16), 1);
  addArcSet(b, "unArc16Ext", offsetof(Config, unArc16Ext), 3);
  RESERVED(b, reserved6544);
  addArcSet(b, "arc16Ext", offsetof(Config, arc16Ext), 3);
  RESERVED(b, reserved6928);
  // Every uplink field is omitted when zero, so unused uplink slots produce no lines. The sizes
  // are literal numbers (8-byte address, 9-, 17- and 13-byte texts, 1-, 4-, 1- and 1-byte numbers,
  // 10 reserved bytes), so a size change in UplinkRecord needs the matching number changed here.
  for (size_t u = 0; u < kUplinkCount; ++u) {
    size_t at = offsetof(Config, uplinks) + u * sizeof(UplinkRecord);
    std::string base = indexed("uplinks", u) + ".";
    bool omit = true;  // an unused entry is all zero
    b.add(base + "address", at + offsetof(UplinkRecord, address), 8, K::kAddress, omit);
    b.add(base + "areaFixProg", at + offsetof(UplinkRecord, areaFixProg), 9, K::kText, omit);
    b.add(base + "areaFixPwd", at + offsetof(UplinkRecord, areaFixPwd), 17, K::kText, omit);
    b.add(base + "fileName", at + offsetof(UplinkRecord, fileName), 13, K::kText, omit);
    b.add(base + "fileType", at + offsetof(UplinkRecord, fileType), 1, K::kNumber, omit);
    b.add(base + "groups", at + offsetof(UplinkRecord, groups), 4, K::kNumber, omit);
    b.add(base + "originAka", at + offsetof(UplinkRecord, originAka), 1, K::kNumber, omit);
    b.add(base + "options", at + offsetof(UplinkRecord, options), 1, K::kNumber, omit);
    b.reserved(base + "reserved", at + offsetof(UplinkRecord, reserved), 10);
  }
  RESERVED(b, reserved9216);
  addArcSet(b, "unArc32", offsetof(Config, unArc32), 11);
  RESERVED(b, reserved11792);
  addArcSet(b, "preUnarc32", offsetof(Config, preUnarc32), 1);
  addArcSet(b, "postUnarc32", offsetof(Config, postUnarc32), 1);
  addArcSet(b, "arc32", offsetof(Config, arc32), 11);
  RESERVED(b, reserved12656);
  addArcSet(b, "preArc32", offsetof(Config, preArc32), 1);
  addArcSet(b, "postArc32", offsetof(Config, postArc32), 1);
  // Per-AKA tables, each expanded into kAkaCount entries; the kBytes ones (altGroups and the flag
  // sets) are written as hexadecimal digits.
  addNetTable(b, "netComment", offsetof(Config, netComment), 51, K::kText);
  addNetTable(b, "netQwkName", offsetof(Config, netQwkName), 13, K::kText);
  addNetTable(b, "netOptions", offsetof(Config, netOptions), 2, K::kNumber);
  addNetTable(b, "netMsgKinds", offsetof(Config, netMsgKinds), 1, K::kNumber);
  addNetTable(b, "netDaysOld", offsetof(Config, netDaysOld), 2, K::kNumber);
  addNetTable(b, "netMsgs", offsetof(Config, netMsgs), 2, K::kNumber);
  addNetTable(b, "netTemplateGroups", offsetof(Config, netTemplateGroups), 1, K::kNumber);
  addNetTable(b, "netBbsAttrib", offsetof(Config, netBbsAttrib), 1, K::kNumber);
  addNetTable(b, "netAllGroups", offsetof(Config, netAllGroups), 1, K::kNumber);
  addNetTable(b, "netBbsAttrib2", offsetof(Config, netBbsAttrib2), 2, K::kNumber);
  addNetTable(b, "netAliases", offsetof(Config, netAliases), 1, K::kNumber);
  addNetTable(b, "netRaGroup", offsetof(Config, netRaGroup), 2, K::kNumber);
  addNetTable(b, "netAltGroups", offsetof(Config, netAltGroups), 6, K::kBytes);
  addNetTable(b, "netMinAge", offsetof(Config, netMinAge), 2, K::kNumber);
  addNetTable(b, "netDaysRcvd", offsetof(Config, netDaysRcvd), 2, K::kNumber);
  addNetTable(b, "netReplyStat", offsetof(Config, netReplyStat), 1, K::kNumber);
  addNetTable(b, "netReadLevel", offsetof(Config, netReadLevel), 2, K::kNumber);
  addNetTable(b, "netReadFlags", offsetof(Config, netReadFlags), 8, K::kBytes);
  addNetTable(b, "netBbsWriteLevel", offsetof(Config, netBbsWriteLevel), 2, K::kNumber);
  addNetTable(b, "netWriteFlags", offsetof(Config, netWriteFlags), 8, K::kBytes);
  addNetTable(b, "netSysOpLevel", offsetof(Config, netSysOpLevel), 2, K::kNumber);
  addNetTable(b, "netSysOpFlags", offsetof(Config, netSysOpFlags), 8, K::kBytes);
  addNetTable(b, "netTemplateLevel", offsetof(Config, netTemplateLevel), 2, K::kNumber);
  addNetTable(b, "netTemplateFlags", offsetof(Config, netTemplateFlags), 8, K::kBytes);
  RESERVED(b, reserved17152);
  addNetTable(b, "netmailBoard", offsetof(Config, netmailBoard), 2, K::kNumber);
  RESERVED(b, reserved17728);
  // Each AKA entry is kAkaEntrySize bytes: an 8-byte address at its start and a 2-byte fakeNet
  // number right after it.
  for (size_t a = 0; a < kAkaCount; ++a) {
    size_t at = offsetof(Config, akaList) + a * kAkaEntrySize;
    b.add(indexed("akaList", a) + ".address", at, 8, K::kAddress);
    b.add(indexed("akaList", a) + ".fakeNet", at + 8, 2, K::kNumber);
  }
  RESERVED(b, reserved18112);
  return b.fields;
}

#undef FIELD
#undef RESERVED

// Fixed offsets from 0 to 50: a 32-byte text, then 2- and 4-byte numbers, ending with recordCount
// at 46 and recordSize at 48.
std::vector<FieldSpec> buildHeaderFields() {
  Builder b;
  b.add("text", 0, 32, K::kText);
  b.add("revision", 32, 2, K::kNumber);
  b.add("dataType", 34, 2, K::kNumber);
  b.add("headerSize", 36, 2, K::kNumber);
  b.add("created", 38, 4, K::kNumber);
  b.add("updated", 42, 4, K::kNumber);
  b.add("recordCount", 46, 2, K::kNumber);
  b.add("recordSize", 48, 2, K::kNumber);
  return b.fields;
}

// Offsets come from node_layout while sizes are literal here, so both must agree with the record;
// the reserved single bytes between fields are omitted when zero.
std::vector<FieldSpec> buildNodeFields() {
  namespace n = node_layout;
  Builder b;
  b.add("signature", n::kSignature, 2, K::kText);
  b.add("writeLevel", n::kWriteLevel, 2, K::kNumber);
  b.add("node", n::kNode, 8, K::kAddress);
  b.add("viaNode", n::kViaNode, 8, K::kAddress);
  b.add("capability", n::kCapability, 1, K::kNumber);
  b.reserved("reserved21", n::kReserved21, 1);
  b.add("options", n::kOptions, 2, K::kNumber);
  b.add("archiver", n::kArchiver, 1, K::kNumber);
  b.reserved("reserved25", n::kReserved25, 1);
  b.add("groups", n::kGroups, 4, K::kNumber);
  b.add("outStatus", n::kOutStatus, 1, K::kNumber);
  b.reserved("reserved31", n::kReserved31, 1);
  b.add("sysOpName", n::kSysOpName, 36, K::kText);
  b.add("password", n::kPassword, 17, K::kText);
  b.reserved("reserved85", n::kReserved85, 1);
  b.add("packetPwd", n::kPacketPwd, 9, K::kText);
  b.add("useAka", n::kUseAka, 1, K::kNumber);
  b.add("lastMsgRcvdDate", n::kLastMsgRcvdDate, 4, K::kNumber);
  b.add("lastMsgSentDate", n::kLastMsgSentDate, 4, K::kNumber);
  b.add("lastNewBundleDate", n::kLastNewBundleDate, 4, K::kNumber);
  b.add("pktOutPath", n::kPktOutPath, 53, K::kText);
  b.add("passiveDays", n::kPassiveDays, 2, K::kNumber);
  b.add("passiveSize", n::kPassiveSize, 2, K::kNumber);
  b.add("lastBclDate", n::kLastBclDate, 4, K::kNumber);
  b.add("autoBclDays", n::kAutoBclDays, 2, K::kNumber);
  b.add("referenceDate", n::kReferenceDate, 4, K::kNumber);
  b.reserved("reserved175", n::kReserved175, 17);
  b.add("email", n::kEmail, 53, K::kText);
  b.reserved("reserved245", n::kReserved245, 11);
  return b.fields;
}

// kPackLineCount lines of kPackLineSize bytes each, back to back from offset 0; all are omitted
// when zero, so empty lines produce no setting.
std::vector<FieldSpec> buildPackFields() {
  Builder b;
  for (size_t i = 0; i < kPackLineCount; ++i) {
    b.add(indexed("line", i), i * kPackLineSize, kPackLineSize, K::kText, true);
  }
  return b.fields;
}

}  // namespace

// Built on the first call as a function-local static, which C++ initializes once even with
// concurrent callers; it lives for the whole program, so the returned reference stays valid.
const std::vector<FieldSpec>& configFields() {
  static const std::vector<FieldSpec> fields = buildConfigFields();
  return fields;
}

const std::vector<FieldSpec>& systemHeaderFields() {
  static const std::vector<FieldSpec> fields = buildHeaderFields();
  return fields;
}

// Not cached, because the number of export links depends on recordSize; each call builds a new
// list.
std::vector<FieldSpec> areaFields(size_t recordSize) {
  namespace a = area_layout;
  Builder b;
  b.add("signature", a::kSignature, 2, K::kText);
  b.add("writeLevel", a::kWriteLevel, 2, K::kNumber);
  b.add("areaName", a::kAreaName, 51, K::kText);
  b.add("comment", a::kComment, 51, K::kText);
  b.add("options", a::kOptions, 2, K::kNumber);
  b.add("boardCode", a::kBoardCode, 2, K::kNumber);
  b.reserved("reserved110", a::kReserved110, 1);
  b.add("msgBasePath", a::kMsgBasePath, 61, K::kText);
  b.add("board", a::kBoard, 2, K::kNumber);
  b.add("originLine", a::kOriginLine, 59, K::kText);
  b.add("originAka", a::kOriginAka, 2, K::kNumber);
  b.add("group", a::kGroup, 4, K::kNumber);
  b.add("oldAlsoSeenBy", a::kOldAlsoSeenBy, 2, K::kNumber);
  b.add("msgs", a::kMsgs, 2, K::kNumber);
  b.add("daysOld", a::kDaysOld, 2, K::kNumber);
  b.add("daysRcvd", a::kDaysRcvd, 2, K::kNumber);
  b.add("readLevel", a::kReadLevel, 2, K::kNumber);
  b.add("readFlags", a::kReadFlags, 4, K::kBytes);
  b.add("readFlags2", a::kReadFlags2, 4, K::kBytes);
  b.add("bbsWriteLevel", a::kBbsWriteLevel, 2, K::kNumber);
  b.add("writeFlags", a::kWriteFlags, 4, K::kBytes);
  b.add("writeFlags2", a::kWriteFlags2, 4, K::kBytes);
  b.add("sysOpLevel", a::kSysOpLevel, 2, K::kNumber);
  b.add("sysOpFlags", a::kSysOpFlags, 4, K::kBytes);
  b.add("sysOpFlags2", a::kSysOpFlags2, 4, K::kBytes);
  b.add("templateLevel", a::kTemplateLevel, 2, K::kNumber);
  b.add("templateFlags", a::kTemplateFlags, 4, K::kBytes);
  b.add("flagsOrder", a::kFlagsOrder, 1, K::kNumber);
  b.add("netReplyBoard", a::kNetReplyBoard, 2, K::kNumber);
  b.add("areaKind", a::kAreaKind, 1, K::kNumber);
  b.add("bbsAttrib", a::kBbsAttrib, 1, K::kNumber);
  b.add("allGroups", a::kAllGroups, 1, K::kNumber);
  b.add("raGroup", a::kRaGroup, 2, K::kNumber);
  // altGroups is three 2-byte numbers at kAltGroups, kAltGroups + 2 and kAltGroups + 4.
  for (size_t i = 0; i < 3; ++i)
    b.add(indexed("altGroups", i), a::kAltGroups + 2 * i, 2, K::kNumber);
  b.add("msgKinds", a::kMsgKinds, 1, K::kNumber);
  b.add("qwkName", a::kQwkName, 13, K::kText);
  b.add("minAge", a::kMinAge, 2, K::kNumber);
  b.add("bbsAttrib2", a::kBbsAttrib2, 2, K::kNumber);
  b.add("replyStat", a::kReplyStat, 1, K::kNumber);
  b.add("templateGroups", a::kTemplateGroups, 1, K::kNumber);
  b.add("aliases", a::kAliases, 1, K::kNumber);
  b.add("lastTossed", a::kLastTossed, 4, K::kNumber);
  b.add("lastScanned", a::kLastScanned, 4, K::kNumber);
  b.add("alsoSeenBy", a::kAlsoSeenBy, 4, K::kNumber);
  b.add("statFlags", a::kStatFlags, 1, K::kNumber);
  // Everything from kReserved331 up to the first export link is one reserved block.
  b.reserved("reserved331", a::kReserved331, a::kExports - a::kReserved331);
  // Links fill the bytes after kExports, and a record no longer than kExports has none. Example
  // with kExportLinkSize 10: recordSize kExports + 25 gives 25 / 10 = 2 links.
  size_t links = recordSize > a::kExports ? (recordSize - a::kExports) / kExportLinkSize : 0;
  for (size_t i = 0; i < links; ++i) {
    size_t at = a::kExports + i * kExportLinkSize;
    // Address and flags are omitted when zero, so free link slots produce no lines; each link is
    // an 8-byte address, a flag byte and one reserved byte.
    b.add(indexed("export", i) + ".address", at, 8, K::kAddress, true);
    b.add(indexed("export", i) + ".flags", at + 8, 1, K::kNumber, true);
    b.reserved(indexed("export", i) + ".reserved", at + 9, 1);
  }
  // Bytes left after the whole links become a reserved tail: in the example above covered is
  // kExports + 20 and the tail is 5 bytes.
  size_t covered = a::kExports + links * kExportLinkSize;
  if (recordSize > covered) b.reserved("tail", covered, recordSize - covered);
  return b.fields;
}

const std::vector<FieldSpec>& nodeFields() {
  static const std::vector<FieldSpec> fields = buildNodeFields();
  return fields;
}

const std::vector<FieldSpec>& packFields() {
  static const std::vector<FieldSpec> fields = buildPackFields();
  return fields;
}

}  // namespace norva::setup
