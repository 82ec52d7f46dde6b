// NORVA.CFG: one Config record of exactly 18432 bytes at offset 0, no
// header. Every integer is little-endian; texts are NUL-terminated fields.
// The struct mirrors the stored layout byte for byte; decodeConfig and
// encodeConfig own the translation to and from the stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/address.h"
#include "common/record_layout.h"

namespace norva {

// The strict load reads exactly this many bytes and fails if the file is shorter. The setup load
// reads up to this many and zero-fills the rest.
inline constexpr size_t kConfigSize = 18432;
// The setup load treats any read of at most this many bytes as the old layout, including a missing
// or empty file replaced by new defaults. The save writes only the first this-many bytes to the
// old copy in oldCfgPath.
inline constexpr size_t kOldConfigSize = 8192;  // layouts before 0.94
// The strict load accepts only 0.94 exactly. The setup load also accepts minors 92 and 93 and
// raises them to 94, marking the record as changed.
inline constexpr uint8_t kConfigVersionMajor = 0;
inline constexpr uint8_t kConfigVersionMinor = 94;
// The old layout holds only 16 addresses. On the old copy, an uplink's originAka above 15 is reset
// to 0.
inline constexpr int kAkaCount = 32;
inline constexpr int kUplinkCount = 32;

// Archiver codes (node `archiver`, `defaultArc`).
enum ArchiverCode : uint8_t {
  kArcARC = 0,
  kArcZIP = 1,
  kArcLZH = 2,
  kArcPAK = 3,
  kArcZOO = 4,
  kArcARJ = 5,
  kArcSQZ = 6,
  // newConfig and copyArcPrograms16To32 skip this code, so its slots keep whatever they hold.
  kArcCustom = 7,
  // The 16-bit sets switch tables here: codes below 8 index arc16/unArc16 directly, and codes 8 to
  // 10 go to the Ext arrays at code minus 8. For example, RAR 9 goes to arc16Ext[1].
  kArcUC2 = 8,
  kArcRAR = 9,
  kArcJAR = 10,
  // Lies outside the 11 codes that index defaultArcPrograms and slot32.
  kArcNone = 255,
};

// One archiver slot: "<program>.<ext> <switches>" and the memory it needs.
struct ArcProgram {
  // Holds a NUL-terminated command line. setArcProgram writes the text and always zeroes
  // memRequired.
  char command[46];
  uint16_t memRequired;
};
// 46 text bytes put the uint16_t at an even offset, so no padding is added.
static_assert(sizeof(ArcProgram) == 48);

// Thirty-two of these, at 64 bytes each, fill exactly the 2048-byte run-time block at 7168.
struct UplinkRecord {
  NodeAddress address;  // "Uplink system"; zone 0 = empty entry
  char areaFixProg[9];  // "AreaFix program"
  char areaFixPwd[17];  // "AreaFix password"
  char fileName[13];    // "Areas file name"
  uint8_t fileType;     // 0 Random, 1 "<AREANAME> <DESCRIPTION>", 2 BCL
  uint32_t groups;      // "Authorized groups": bit i = group 'A'+i
  // Sits at byte 52 of the record, the offset that copyBlocksToOldPlaces patches directly in the
  // encoded bytes.
  uint8_t originAka;    // "Origin address": index 0..31
  uint8_t options;      // kUplinkAddPlus, kUplinkUnconditional
  uint8_t reserved[10];
};
static_assert(sizeof(UplinkRecord) == 64);
static_assert(offsetof(UplinkRecord, groups) == 48);
inline constexpr uint8_t kUplinkAddPlus = 0x01;
inline constexpr uint8_t kUplinkUnconditional = 0x10;

// Eight entries fill 512 bytes, from 4096 up to reserved4608.
struct UserEntry {
  char name[36];
  uint8_t reserved[28];
};
static_assert(sizeof(UserEntry) == 64);

// mgrOptions
inline constexpr uint16_t kMgrKeepRequests = 0x0001;
// newConfig leaves every mgrOptions bit clear.
inline constexpr uint16_t kMgrKeepReceipts = 0x0002;
inline constexpr uint16_t kMgrUplinkAreasList = 0x0004;
inline constexpr uint16_t kMgrAutoDisconnect = 0x0010;
inline constexpr uint16_t kMgrAllowPlusAll = 0x0200;
inline constexpr uint16_t kMgrAllowActive = 0x0400;
inline constexpr uint16_t kMgrAllowAutoBcl = 0x0800;
inline constexpr uint16_t kMgrAllowPassword = 0x1000;
inline constexpr uint16_t kMgrAllowPktPwd = 0x2000;
inline constexpr uint16_t kMgrAllowNotify = 0x4000;
inline constexpr uint16_t kMgrAllowCompression = 0x8000;

// genOptions
inline constexpr uint16_t kGenUseEms = 0x0001;
// newConfig sets genOptions to 0x001D, which includes kGenUseEms and three bits with no constant
// here.
inline constexpr uint16_t kGenCtrlBreak = 0x0002;
inline constexpr uint16_t kGenLongFileNames = 0x0020;
inline constexpr uint16_t kGenMonochrome = 0x0040;
inline constexpr uint16_t kGenUseCommentFolder = 0x0080;
inline constexpr uint16_t kGenIncludePt = 0x0100;
inline constexpr uint16_t kGenUseCommentRa = 0x0200;
inline constexpr uint16_t kGenIncludeBdr = 0x0800;
inline constexpr uint16_t kGenControlCodes = 0x1000;
inline constexpr uint16_t kGenNorvaMtAware = 0x2000;
inline constexpr uint16_t kGenTolvikMtAware = 0x4000;

// mbOptions
inline constexpr uint16_t kMbSortNew = 0x0001;
inline constexpr uint16_t kMbUseSubject = 0x0002;
inline constexpr uint16_t kMbUpdateReplyChains = 0x0004;
inline constexpr uint16_t kMbReTear = 0x0008;
inline constexpr uint16_t kMbRemoveRe = 0x0040;
inline constexpr uint16_t kMbRemoveLfSoftCr = 0x0080;
inline constexpr uint16_t kMbScanAlways = 0x0100;
inline constexpr uint16_t kMbUpdateTextAfterScan = 0x0200;
inline constexpr uint16_t kMbSharing = 0x0400;
inline constexpr uint16_t kMbQuickToss = 0x1000;
inline constexpr uint16_t kMbCheckDupeNetBoards = 0x2000;
inline constexpr uint16_t kMbIncludeSentMail = 0x4000;
// newConfig sets only kMbSharing in mbOptions.
inline constexpr uint16_t kMbImpNetmailToSysop = 0x8000;

// mailOptions
inline constexpr uint16_t kMailRemoveNetKludges = 0x0001;
inline constexpr uint16_t kMailNoPointInPath = 0x0002;
// newConfig sets this bit together with kMailDupeDetection.
inline constexpr uint16_t kMailCheckPktDest = 0x0004;
inline constexpr uint16_t kMailNeverArcmail = 0x0008;
inline constexpr uint16_t kMailBusyFlags = 0x0010;
inline constexpr uint16_t kMailDailyBundles = 0x0020;
inline constexpr uint16_t kMailNewMailWarning = 0x0040;
inline constexpr uint16_t kMailKillBadArcmail = 0x0080;
inline constexpr uint16_t kMailDupeDetection = 0x0100;
inline constexpr uint16_t kMailIgnoreMsgid = 0x0200;
inline constexpr uint16_t kMailOutOfZone = 0x0400;
inline constexpr uint16_t kMailExtBundleNames = 0x0800;
inline constexpr uint16_t kMailIncludeNetmail = 0x1000;
inline constexpr uint16_t kMailSetPvtOnImport = 0x2000;
inline constexpr uint16_t kMailKeepExportedNet = 0x4000;
inline constexpr uint16_t kMailKillEmptyNetmail = 0x8000;

// logInfo categories
inline constexpr uint16_t kLogInbound = 0x0001;
// newConfig stores 0x007F, which enables the seven categories from kLogInbound through
// kLogStatistics.
inline constexpr uint16_t kLogOutbound = 0x0002;
inline constexpr uint16_t kLogPacketInfo = 0x0004;
inline constexpr uint16_t kLogExtended = 0x0008;
inline constexpr uint16_t kLogUnexpectedPwd = 0x0010;
inline constexpr uint16_t kLogMovingMail = 0x0020;
inline constexpr uint16_t kLogStatistics = 0x0040;
inline constexpr uint16_t kLogPackRouting = 0x0080;
inline constexpr uint16_t kLogMsgbaseInfo = 0x0100;
inline constexpr uint16_t kLogOutboundEcho = 0x0200;
inline constexpr uint16_t kLogNetImport = 0x0400;
inline constexpr uint16_t kLogNetExport = 0x0800;
inline constexpr uint16_t kLogFileOpenErrors = 0x1000;
inline constexpr uint16_t kLogProgramExec = 0x2000;
inline constexpr uint16_t kLogNoConsole = 0x4000;  // in a log call only
inline constexpr uint16_t kLogAlways = 0x8000;     // in a call: always logged; in the mask: log all

// mailer
enum MailerCode : uint16_t {
  kMailerFrontDoor = 0,
  kMailerInterMail = 1,
  kMailerDBridge = 2,
  kMailerBinkley = 3,
  kMailerMainDoor = 4,
  kMailerXenia = 5,
};

// tearType ("Tearline"); 2 and 4 are read as 3 and 5.
inline constexpr uint8_t kTearDefault = 0;
// The strict load does not remap 2 and 4. Only the setup load rewrites them to 3 and 5.
inline constexpr uint8_t kTearCustomTid = 1;
inline constexpr uint8_t kTearEmptyTid = 3;
inline constexpr uint8_t kTearAbsentTid = 5;

// bbsProgram: every program sets QuickBBS right after loading.
inline constexpr uint16_t kBbsProgramQuickBbs = 2;

// logStyle
enum LogStyle : uint16_t {
  kLogStyleFrontDoor = 0,
  kLogStyleQuickBbs = 1,
  kLogStyleDBridge = 2,
  kLogStyleBinkley = 3,
};

// Every member sits at its stored offset, noted in the trailing comments and pinned by the asserts
// below. Reserved arrays fill the gaps, so the struct size equals the file size.
struct Config {
  uint8_t versionMajor;        // 0
  uint8_t versionMinor;        // 1
  uint8_t reserved2[34];       // 2
  // This is the only field the tools program writes back. The mail processor writes it together
  // with the uplink table.
  uint32_t msgIdSerial;        // 36, run-time part
  uint16_t internetOptions;    // 40
  // Every load clamps this to kMinExports..kMaxExports. The 0 set by newConfig is therefore raised
  // on the first load.
  uint16_t maxExports;         // 42
  uint16_t mgrOptions;         // 44
  // In the old layout this area holds 16 AKAs of 10 bytes at 46 and 11 netmail boards at 206. The
  // setup load moves them up and zeroes the old places; the old copy refills them.
  uint8_t reserved46[192];     // 46, old-layout area
  uint16_t genOptions;         // 238
  uint16_t mbOptions;          // 240
  uint16_t mailOptions;        // 242
  uint16_t maxPktSize;         // 244
  uint16_t dupRecs;            // 246
  uint16_t mailer;             // 248
  // Every load overwrites this with kBbsProgramQuickBbs, whatever is stored.
  uint16_t bbsProgram;         // 250
  uint16_t maxBundleSize;      // 252
  uint16_t extraHandles;       // 254
  uint16_t autoRenumber;       // 256
  uint8_t reserved258[4];      // 258
  uint16_t maxNetMsgs;         // 262
  uint16_t logInfo;            // 264
  uint16_t logStyle;           // 266
  uint16_t activTimeOut;       // 268
  // Loads raise values below 45 to 45.
  uint16_t maxMsgSize;         // 270
  uint16_t defaultRescan;      // 272
  uint8_t reserved274[62];     // 274
  // newConfig sets this to 1.
  uint16_t colorSet;           // 336
  char sysOpName[36];          // 338
  uint16_t defaultArc;         // 374
  uint8_t reserved376[24];     // 376
  uint8_t tearType;            // 400
  char tearLine[25];           // 401
  char summaryLogName[48];     // 426
  // Loads reset any of these three boards above 500 to 0.
  uint16_t recBoard;           // 474
  uint16_t badBoard;           // 476
  uint16_t dupBoard;           // 478
  char topic1[16];             // 480
  char topic2[16];             // 496
  char bbsPath[48];            // 512
  char netPath[48];            // 560
  char sentPath[48];           // 608
  char rcvdPath[48];           // 656
  char inPath[48];             // 704
  char outPath[48];            // 752
  char localPktPath[48];       // 800
  char logName[48];            // 848
  uint8_t reserved896[48];     // 896
  char semaphorePath[48];      // 944
  char pmailPath[48];          // 992
  char areaMgrLogName[48];     // 1040
  char autoBbsPath[48];        // 1088
  char autoFolderPath[48];     // 1136
  char autoAreasBbsPath[48];   // 1184
  char autoGoldEdPath[48];     // 1232
  // Slot 7 (GUS) is never filled by newConfig or by the 16-to-32 copy.
  ArcProgram unArc16[8];       // 1280: ARC ZIP LZH PAK ZOO ARJ SQZ GUS
  ArcProgram arc16[8];         // 1664: ARC ZIP LZH PAK ZOO ARJ SQZ -?-
  // When non-empty and not the same file as NORVA.CFG in the system directory, the save writes the
  // old 8192-byte copy here. When it is the same file, the save shows kOldCfgSameDirText instead.
  char oldCfgPath[48];         // 2048
  uint8_t reserved2096[464];   // 2096
  // 26 rows of 27 bytes take 702 bytes, ending at 3262 where the next reserved area starts.
  char groupDescr[26][27];     // 2560
  uint8_t reserved3262[834];   // 3262
  UserEntry users[8];          // 4096
  uint8_t reserved4608[1264];  // 4608
  char emailAddress[57];       // 5872
  uint8_t reserved5929[103];   // 5929
  char smtpServer[57];         // 6032
  uint8_t reserved6089[23];    // 6089
  char tossedAreasList[48];    // 6112
  char sentEchoPath[48];       // 6160
  ArcProgram preUnarc16;       // 6208
  ArcProgram postUnarc16;      // 6256
  ArcProgram preArc16;         // 6304
  ArcProgram postArc16;        // 6352
  // Holds codes 8 to 10 at index code minus 8, so UC2 is index 0 and JAR is index 2.
  ArcProgram unArc16Ext[3];    // 6400: UC2 RAR JAR
  uint8_t reserved6544[240];   // 6544
  ArcProgram arc16Ext[3];      // 6784: UC2 RAR JAR
  uint8_t reserved6928[240];   // 6928
  // Written back whole by writeBackRunTimePart at the end of a mail processor run.
  UplinkRecord uplinks[32];    // 7168, run-time part
  uint8_t reserved9216[2048];  // 9216
  // slot32 maps codes to slots 0 to 6 unchanged, then UC2 8 to slot 7, RAR 9 to slot 8, custom 7
  // to slot 9, and JAR 10 to slot 10. Slot 9 is left alone when the sets are filled or copied.
  ArcProgram unArc32[11];      // 11264: ARC ZIP LZH PAK ZOO ARJ SQZ UC2 RAR GUS JAR
  uint8_t reserved11792[240];  // 11792
  ArcProgram preUnarc32;       // 12032
  ArcProgram postUnarc32;      // 12080
  ArcProgram arc32[11];        // 12128: ARC ZIP LZH PAK ZOO ARJ SQZ UC2 RAR -?- JAR
  uint8_t reserved12656[240];  // 12656
  ArcProgram preArc32;         // 12896
  ArcProgram postArc32;        // 12944
  // The netmail board of each own address, set up like an area.
  char netComment[32][51];          // 12992
  // The net* arrays below all hold one entry per AKA index, 0 to 31. The old layout holds 11
  // entries of each, which kOldBlocks moves to and from these offsets.
  char netQwkName[32][13];          // 14624
  uint16_t netOptions[32];          // 15040
  uint8_t netMsgKinds[32];          // 15104
  uint16_t netDaysOld[32];          // 15136
  uint16_t netMsgs[32];             // 15200
  uint8_t netTemplateGroups[32];    // 15264
  uint8_t netBbsAttrib[32];         // 15296
  uint8_t netAllGroups[32];         // 15328
  uint16_t netBbsAttrib2[32];       // 15360
  uint8_t netAliases[32];           // 15424
  uint16_t netRaGroup[32];          // 15456
  uint8_t netAltGroups[32][6];      // 15520
  uint16_t netMinAge[32];           // 15712
  uint16_t netDaysRcvd[32];         // 15776
  uint8_t netReplyStat[32];         // 15840
  uint16_t netReadLevel[32];        // 15872
  // The old layout stores 4 bytes per entry. They become the first 4 of these 8, and only those 4
  // return to the old copy.
  uint8_t netReadFlags[32][8];      // 15936
  uint16_t netBbsWriteLevel[32];    // 16192
  uint8_t netWriteFlags[32][8];     // 16256
  uint16_t netSysOpLevel[32];       // 16512
  uint8_t netSysOpFlags[32][8];     // 16576
  uint16_t netTemplateLevel[32];    // 16832
  uint8_t netTemplateFlags[32][8];  // 16896
  uint8_t reserved17152[512];       // 17152
  // Board 0 is treated as no board and never counts as a netmail board.
  uint16_t netmailBoard[32];        // 17664
  uint8_t reserved17728[64];        // 17728
  // Thirty-two 10-byte entries end at 18112. The old layout keeps the first 16 at offset 46.
  AkaEntry akaList[32];             // 17792
  uint8_t reserved18112[320];       // 18112
};
// Any change in member size or padding breaks this assert or an offset assert below.
static_assert(sizeof(Config) == kConfigSize);
static_assert(offsetof(Config, msgIdSerial) == 36);
static_assert(offsetof(Config, maxExports) == 42);
static_assert(offsetof(Config, genOptions) == 238);
static_assert(offsetof(Config, logInfo) == 264);
static_assert(offsetof(Config, tearType) == 400);
static_assert(offsetof(Config, recBoard) == 474);
static_assert(offsetof(Config, bbsPath) == 512);
static_assert(offsetof(Config, autoGoldEdPath) == 1232);
static_assert(offsetof(Config, unArc16) == 1280);
static_assert(offsetof(Config, arc16) == 1664);
static_assert(offsetof(Config, oldCfgPath) == 2048);
static_assert(offsetof(Config, groupDescr) == 2560);
static_assert(offsetof(Config, users) == 4096);
static_assert(offsetof(Config, emailAddress) == 5872);
static_assert(offsetof(Config, smtpServer) == 6032);
static_assert(offsetof(Config, tossedAreasList) == 6112);
static_assert(offsetof(Config, preUnarc16) == 6208);
static_assert(offsetof(Config, unArc16Ext) == 6400);
static_assert(offsetof(Config, arc16Ext) == 6784);
static_assert(offsetof(Config, uplinks) == 7168);
static_assert(offsetof(Config, unArc32) == 11264);
static_assert(offsetof(Config, preUnarc32) == 12032);
static_assert(offsetof(Config, arc32) == 12128);
static_assert(offsetof(Config, preArc32) == 12896);
static_assert(offsetof(Config, netComment) == 12992);
static_assert(offsetof(Config, netQwkName) == 14624);
static_assert(offsetof(Config, netOptions) == 15040);
static_assert(offsetof(Config, netAltGroups) == 15520);
static_assert(offsetof(Config, netReadFlags) == 15936);
static_assert(offsetof(Config, netTemplateFlags) == 16896);
static_assert(offsetof(Config, netmailBoard) == 17664);
static_assert(offsetof(Config, akaList) == 17792);

// The run-time part that the mail processor writes back at the end.
inline constexpr size_t kMsgIdSerialOffset = 36;
// 7168 plus 2048 ends at 9216, where reserved9216 begins. This is exactly 32 uplink records of 64
// bytes.
inline constexpr size_t kUplinksOffset = 7168;
inline constexpr size_t kUplinksSize = 2048;

// Decodes the stored bytes (exactly kConfigSize) into a record.
Config decodeConfig(std::span<const uint8_t, kConfigSize> bytes);
// Encodes a record into its stored bytes.
void encodeConfig(const Config& config, std::span<uint8_t, kConfigSize> bytes);
// The fields decodeConfig and encodeConfig code, in their order.
RecordLayout configLayout();

// board is one of the 32 netmail boards of the AKAs (0, no board, never is).
bool isNetmailBoard(uint16_t board, const Config& config);

}  // namespace norva
