/*
 * Maps the fixed-size configuration record to and from Config through one field list, codeConfig,
 * which gives each field's byte offset. Running it with RecordLoader decodes, with RecordStorer
 * encodes, and with RecordLayoutLister lists the layout. Reserved ranges are listed as byte fields
 * like any other field. isNetmailBoard checks a board number against the netmail board table.
 */
#include "common/config.h"

#include "common/record_codec.h"

namespace norva {

namespace {

// ArcProgram: command text of 46 bytes, then memRequired.
template <class Codec, class Arc>
void arcProgram(const Codec& k, size_t at, Arc& arc) {
  bytesField(k, at, arc.command);
  k.u16(at + 46, arc.memRequired);
}

template <class Codec, class Arc, size_t N>
void arcPrograms(const Codec& k, size_t at, Arc (&list)[N]) {
  // Each ArcProgram takes 48 bytes, 46 of command and 2 of memRequired, so in a list at 1280 entry
  // 2 starts at 1280 + 96 = 1376.
  for (size_t i = 0; i < N; ++i) arcProgram(k, at + 48 * i, list[i]);
}

// UplinkRecord, 64 bytes.
template <class Codec, class Uplink>
void uplink(const Codec& k, size_t at, Uplink& u) {
  // Offsets here count from the uplink's own start: an 8-byte address, then text fields, fileType
  // at 47, groups as u32 at 48, and reserved bytes from 54 up to the 64-byte end.
  addressField(k, at, u.address);
  bytesField(k, at + 8, u.areaFixProg);
  bytesField(k, at + 17, u.areaFixPwd);
  bytesField(k, at + 34, u.fileName);
  k.u8(at + 47, u.fileType);
  k.u32(at + 48, u.groups);
  k.u8(at + 52, u.originAka);
  k.u8(at + 53, u.options);
  bytesField(k, at + 54, u.reserved);
}

template <class Codec, class C>
void codeConfig(const Codec& k, C& c) {
  k.u8(0, c.versionMajor);
  k.u8(1, c.versionMinor);
  bytesField(k, 2, c.reserved2);
  k.u32(36, c.msgIdSerial);
  k.u16(40, c.internetOptions);
  k.u16(42, c.maxExports);
  k.u16(44, c.mgrOptions);
  bytesField(k, 46, c.reserved46);
  k.u16(238, c.genOptions);
  k.u16(240, c.mbOptions);
  k.u16(242, c.mailOptions);
  k.u16(244, c.maxPktSize);
  k.u16(246, c.dupRecs);
  k.u16(248, c.mailer);
  k.u16(250, c.bbsProgram);
  k.u16(252, c.maxBundleSize);
  k.u16(254, c.extraHandles);
  k.u16(256, c.autoRenumber);
  bytesField(k, 258, c.reserved258);
  k.u16(262, c.maxNetMsgs);
  k.u16(264, c.logInfo);
  k.u16(266, c.logStyle);
  k.u16(268, c.activTimeOut);
  k.u16(270, c.maxMsgSize);
  k.u16(272, c.defaultRescan);
  bytesField(k, 274, c.reserved274);
  k.u16(336, c.colorSet);
  bytesField(k, 338, c.sysOpName);
  k.u16(374, c.defaultArc);
  bytesField(k, 376, c.reserved376);
  k.u8(400, c.tearType);
  bytesField(k, 401, c.tearLine);
  bytesField(k, 426, c.summaryLogName);
  k.u16(474, c.recBoard);
  k.u16(476, c.badBoard);
  k.u16(478, c.dupBoard);
  bytesField(k, 480, c.topic1);
  bytesField(k, 496, c.topic2);
  bytesField(k, 512, c.bbsPath);
  bytesField(k, 560, c.netPath);
  bytesField(k, 608, c.sentPath);
  bytesField(k, 656, c.rcvdPath);
  bytesField(k, 704, c.inPath);
  bytesField(k, 752, c.outPath);
  bytesField(k, 800, c.localPktPath);
  bytesField(k, 848, c.logName);
  bytesField(k, 896, c.reserved896);
  bytesField(k, 944, c.semaphorePath);
  bytesField(k, 992, c.pmailPath);
  bytesField(k, 1040, c.areaMgrLogName);
  bytesField(k, 1088, c.autoBbsPath);
  bytesField(k, 1136, c.autoFolderPath);
  bytesField(k, 1184, c.autoAreasBbsPath);
  bytesField(k, 1232, c.autoGoldEdPath);
  // The 384 bytes between unArc16 at 1280 and arc16 at 1664 hold 8 entries of 48 bytes.
  arcPrograms(k, 1280, c.unArc16);
  arcPrograms(k, 1664, c.arc16);
  bytesField(k, 2048, c.oldCfgPath);
  bytesField(k, 2096, c.reserved2096);
  bytesField(k, 2560, c.groupDescr);
  bytesField(k, 3262, c.reserved3262);
  bytesField(k, 4096, c.users);  // 8 x (name of 36 bytes, 28 reserved): bytes only
  bytesField(k, 4608, c.reserved4608);
  bytesField(k, 5872, c.emailAddress);
  bytesField(k, 5929, c.reserved5929);
  bytesField(k, 6032, c.smtpServer);
  bytesField(k, 6089, c.reserved6089);
  bytesField(k, 6112, c.tossedAreasList);
  bytesField(k, 6160, c.sentEchoPath);
  arcProgram(k, 6208, c.preUnarc16);
  arcProgram(k, 6256, c.postUnarc16);
  arcProgram(k, 6304, c.preArc16);
  arcProgram(k, 6352, c.postArc16);
  arcPrograms(k, 6400, c.unArc16Ext);
  bytesField(k, 6544, c.reserved6544);
  arcPrograms(k, 6784, c.arc16Ext);
  bytesField(k, 6928, c.reserved6928);
  // Uplink i starts at kUplinksOffset + 64 * i, so the third uplink (i = 2) starts at
  // kUplinksOffset + 128.
  for (size_t i = 0; i < kUplinkCount; ++i) uplink(k, kUplinksOffset + 64 * i, c.uplinks[i]);
  bytesField(k, 9216, c.reserved9216);
  arcPrograms(k, 11264, c.unArc32);
  bytesField(k, 11792, c.reserved11792);
  arcProgram(k, 12032, c.preUnarc32);
  arcProgram(k, 12080, c.postUnarc32);
  arcPrograms(k, 12128, c.arc32);
  bytesField(k, 12656, c.reserved12656);
  arcProgram(k, 12896, c.preArc32);
  arcProgram(k, 12944, c.postArc32);
  // Table of the netmail boards: 32 entries per field.
  bytesField(k, 12992, c.netComment);
  // Per-board sizes follow from where each next field starts: netComment spans 1632 bytes (51 per
  // board for 32 boards), netQwkName 416 (13 each), and each wordsField 64 bytes (one u16 per
  // board).
  bytesField(k, 14624, c.netQwkName);
  wordsField(k, 15040, c.netOptions);
  bytesField(k, 15104, c.netMsgKinds);
  wordsField(k, 15136, c.netDaysOld);
  wordsField(k, 15200, c.netMsgs);
  bytesField(k, 15264, c.netTemplateGroups);
  bytesField(k, 15296, c.netBbsAttrib);
  bytesField(k, 15328, c.netAllGroups);
  wordsField(k, 15360, c.netBbsAttrib2);
  bytesField(k, 15424, c.netAliases);
  wordsField(k, 15456, c.netRaGroup);
  bytesField(k, 15520, c.netAltGroups);  // 3 x u16 each, kept as stored bytes
  wordsField(k, 15712, c.netMinAge);
  wordsField(k, 15776, c.netDaysRcvd);
  bytesField(k, 15840, c.netReplyStat);
  wordsField(k, 15872, c.netReadLevel);
  // netReadFlags spans 256 bytes, 8 per board.
  bytesField(k, 15936, c.netReadFlags);
  wordsField(k, 16192, c.netBbsWriteLevel);
  bytesField(k, 16256, c.netWriteFlags);
  wordsField(k, 16512, c.netSysOpLevel);
  bytesField(k, 16576, c.netSysOpFlags);
  wordsField(k, 16832, c.netTemplateLevel);
  bytesField(k, 16896, c.netTemplateFlags);
  bytesField(k, 17152, c.reserved17152);
  wordsField(k, 17664, c.netmailBoard);
  bytesField(k, 17728, c.reserved17728);
  for (size_t i = 0; i < kAkaCount; ++i) {
    // AKA entry i starts at 17792 + kAkaEntrySize * i: an 8-byte address, then fakeNet at offset
    // 8.
    addressField(k, 17792 + kAkaEntrySize * i, c.akaList[i].address);
    k.u16(17792 + kAkaEntrySize * i + 8, c.akaList[i].fakeNet);
  }
  bytesField(k, 18112, c.reserved18112);
}

}  // namespace

Config decodeConfig(std::span<const uint8_t, kConfigSize> bytes) {
  // Value-initialised first, so any member codeConfig does not set keeps its default.
  Config config{};
  codeConfig(RecordLoader{bytes.data()}, config);
  return config;
}

void encodeConfig(const Config& config, std::span<uint8_t, kConfigSize> bytes) {
  codeConfig(RecordStorer{bytes.data()}, config);
}

RecordLayout configLayout() {
  RecordLayout layout;
  const Config config{};
  // The lister is given a default Config only so codeConfig has an object to walk. The layout
  // comes from the offsets codeConfig passes.
  codeConfig(RecordLayoutLister{&layout}, config);
  return layout;
}

bool isNetmailBoard(uint16_t board, const Config& config) {
  if (board == 0) return false;  // no board: the entries of AKAs without one
  // Any matching entry counts, so duplicate entries in the table make no difference.
  for (uint16_t netmail : config.netmailBoard) {
    if (netmail == board) return true;
  }
  return false;
}

}  // namespace norva
