#include "common/config_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/config_defaults.h"
#include "common/system_file.h"
#include "platform/file.h"

namespace norva {

namespace {

using platform::File;

using ConfigBytes = std::array<uint8_t, kConfigSize>;

constexpr uint16_t kMinMsgSize = 45;  // "Max message size (kb)"
constexpr uint16_t kMaxBoard = 500;   // Hudson boards
constexpr uint8_t kOldConfigMinor[] = {92, 93};
constexpr size_t kUplinkRecordSize = 64;
constexpr size_t kUplinkOriginAka = 52;  // offset in an uplink record
constexpr uint8_t kOldAkaLimit = 15;     // the old layout knows 16 addresses

// Table of the old layout (files of at most 8192 bytes: 16 addresses, 11
// netmail boards): entry i of each block moves between the old and the new
// offset. The old 4-byte flag entries are the first 4 bytes of the new
// 8-byte ones.
struct OldBlock {
  uint16_t oldOffset;
  uint16_t newOffset;
  uint8_t count;
  uint8_t oldSize;
  uint8_t newSize;
};
constexpr OldBlock kOldBlocks[] = {
    {46, 17792, 16, 10, 10},    // akaList
    {206, 17664, 11, 2, 2},     // netmailBoard
    {2131, 15040, 11, 2, 2},    // netmail options
    {2153, 15264, 11, 1, 1},    // templateGroups
    {2164, 16832, 11, 2, 2},    // templateLevel
    {2186, 16896, 11, 4, 8},    // templateFlags
    {2230, 15328, 11, 1, 1},    // allGroups
    {2241, 15424, 11, 1, 1},    // aliases
    {2252, 15456, 11, 2, 2},    // raGroup
    {2274, 15520, 11, 6, 6},    // altGroups
    {2340, 14624, 11, 13, 13},  // qwkName
    {2483, 15712, 11, 2, 2},    // minAge
    {2505, 15776, 11, 2, 2},    // daysRcvd
    {2527, 15840, 11, 1, 1},    // replyStat
    {2538, 15360, 11, 2, 2},    // bbsAttrib2
    {3271, 15104, 11, 1, 1},    // msgKinds
    {3282, 15296, 11, 1, 1},    // bbsAttrib
    {3293, 15872, 11, 2, 2},    // readLevel
    {3315, 15936, 11, 4, 8},    // readFlags
    {3359, 16192, 11, 2, 2},    // bbsWriteLevel
    {3381, 16256, 11, 4, 8},    // writeFlags
    {3425, 16512, 11, 2, 2},    // sysOpLevel
    {3447, 16576, 11, 4, 8},    // sysOpFlags
    {3491, 15136, 11, 2, 2},    // daysOld
    {3513, 15200, 11, 2, 2},    // msgs
    {3535, 12992, 11, 51, 51},  // comment
};

void moveOldBlocksUp(ConfigBytes& bytes) {
  for (const OldBlock& b : kOldBlocks) {
    for (size_t i = 0; i < b.count; ++i) {
      std::memcpy(&bytes[b.newOffset + i * b.newSize], &bytes[b.oldOffset + i * b.oldSize],
                  b.oldSize);
    }
    std::memset(&bytes[b.oldOffset], 0, static_cast<size_t>(b.count) * b.oldSize);
  }
}

void copyBlocksToOldPlaces(ConfigBytes& bytes) {
  for (const OldBlock& b : kOldBlocks) {
    for (size_t i = 0; i < b.count; ++i) {
      std::memcpy(&bytes[b.oldOffset + i * b.oldSize], &bytes[b.newOffset + i * b.newSize],
                  b.oldSize);
    }
  }
  for (size_t i = 0; i < kUplinkCount; ++i) {
    uint8_t& originAka = bytes[kUplinksOffset + i * kUplinkRecordSize + kUplinkOriginAka];
    if (originAka > kOldAkaLimit) originAka = 0;
  }
}

// The 32-bit sets list the archivers in their own order after SQZ: UC2,
// RAR, then the GUS / custom slot, then JAR.
size_t slot32(int code) {
  static constexpr size_t kSlots[kArchiverCodeCount] = {0, 1, 2, 3, 4, 5, 6, 9, 7, 8, 10};
  return kSlots[code];
}

ArcProgram& compress16(Config& c, int code) {
  return code < kArcUC2 ? c.arc16[code] : c.arc16Ext[code - kArcUC2];
}
ArcProgram& decompress16(Config& c, int code) {
  return code < kArcUC2 ? c.unArc16[code] : c.unArc16Ext[code - kArcUC2];
}

// The 16-bit command line of each archiver goes to its 32-bit slot; the
// GUS, custom, "Pre" and "Post" slots stay as they are.
void copyArcPrograms16To32(Config& c) {
  for (int code = 0; code < kArchiverCodeCount; ++code) {
    if (code == kArcCustom) continue;
    c.arc32[slot32(code)] = compress16(c, code);
    c.unArc32[slot32(code)] = decompress16(c, code);
  }
}

void setArcProgram(ArcProgram& arc, std::string_view command) {
  setFieldText(arc.command, command);
  arc.memRequired = 0;
}

Config newConfig() {
  Config c{};
  c.versionMajor = kConfigVersionMajor;
  c.versionMinor = kConfigVersionMinor;
  c.colorSet = 1;
  c.mailOptions = kMailCheckPktDest | kMailDupeDetection;
  c.genOptions = 0x001D;
  c.mbOptions = kMbSharing;
  c.logInfo = 0x007F;
  c.maxExports = 0;  // raised by the clamp
  const auto& defaults = defaultArcPrograms();
  for (int code = 0; code < kArchiverCodeCount; ++code) {
    if (code == kArcCustom) continue;
    setArcProgram(compress16(c, code), defaults[code].compress);
    setArcProgram(decompress16(c, code), defaults[code].decompress);
    setArcProgram(c.arc32[slot32(code)], defaults[code].compress);
    setArcProgram(c.unArc32[slot32(code)], defaults[code].decompress);
  }
  return c;
}

// The clamps that every program applies after loading (in memory only).
// "Max exports" above 256 would not fit the area record buffer.
void clampLoaded(Config& c) {
  c.maxExports = std::clamp<uint16_t>(c.maxExports, kMinExports, kMaxExports);
  if (c.maxMsgSize < kMinMsgSize) c.maxMsgSize = kMinMsgSize;
  for (uint16_t* board : {&c.recBoard, &c.badBoard, &c.dupBoard}) {
    if (*board > kMaxBoard) *board = 0;
  }
  c.bbsProgram = kBbsProgramQuickBbs;
}

// The host form of a path with runs of '/' collapsed and the existing
// entries' names found ignoring case.
std::string comparablePath(std::string_view path) {
  std::string resolved = platform::pathForCreate(path);
  std::string out;
  for (char ch : resolved) {
    if (ch == '/' && !out.empty() && out.back() == '/') continue;
    out += ch;
  }
  return out;
}

}  // namespace

ConfigLoadResult loadConfigStrict(const std::string& path, Config& config) {
  File file = File::open(
      path, {platform::Access::Read, platform::Share::DenyNone, platform::Create::OpenExisting});
  if (!file.isOpen()) return ConfigLoadResult::ReadError;
  ConfigBytes bytes;
  if (!file.readExact(bytes.data(), bytes.size())) return ConfigLoadResult::ReadError;
  if (!file.close()) return ConfigLoadResult::ReadError;
  Config loaded = decodeConfig(bytes);
  if (loaded.versionMajor != kConfigVersionMajor || loaded.versionMinor != kConfigVersionMinor) {
    config = loaded;
    return ConfigLoadResult::RevisionError;
  }
  clampLoaded(loaded);
  config = loaded;
  return ConfigLoadResult::Ok;
}

SetupConfig loadConfigForSetup(const std::string& path) {
  SetupConfig result;
  ConfigBytes bytes{};
  size_t count = 0;
  // Read access is enough: saving replaces the whole file.
  File file = File::open(
      path, {platform::Access::Read, platform::Share::DenyNone, platform::Create::OpenExisting});
  // A read error keeps what came before it.
  if (file.isOpen()) count = file.readUpTo(bytes.data(), bytes.size()).count;
  if (count == 0) encodeConfig(newConfig(), bytes);

  const bool oldLayout = count <= kOldConfigSize;
  if (oldLayout) moveOldBlocksUp(bytes);
  result.config = decodeConfig(bytes);
  Config& c = result.config;
  if (oldLayout) {
    copyArcPrograms16To32(c);
    result.changed = true;
  }

  clampLoaded(c);
  if (c.tearType == 2) c.tearType = kTearEmptyTid;
  if (c.tearType == 4) c.tearType = kTearAbsentTid;

  const bool oldMinor = std::find(std::begin(kOldConfigMinor), std::end(kOldConfigMinor),
                                  c.versionMinor) != std::end(kOldConfigMinor);
  result.revisionOk =
      c.versionMajor == kConfigVersionMajor && (oldMinor || c.versionMinor == kConfigVersionMinor);
  if (result.revisionOk && oldMinor) {
    c.versionMinor = kConfigVersionMinor;
    result.changed = true;
  }
  return result;
}

AreaRecord loadAreaDefaults(const std::string& systemDir, uint16_t maxExports,
                            bool allowConversion) {
  AreaRecord defaults = defaultAreaDefaults();
  SystemFile file;
  if (!file.open(kAreaDefaultsFile, systemDir, maxExports, allowConversion)) {
    if (file.openError() == platform::FileError::None) {
      (void)platform::removeFile(systemDir + systemFileKind(kAreaDefaultsFile)->fileName.data());
    }
    return defaults;
  }
  if (file.recordCount() > 0 && file.read(0)) {
    const int slots = static_cast<int>((file.recordSize() - kAreaFixedSize) / kExportLinkSize);
    defaults = decodeAreaRecord(file.record(), slots);
  }
  (void)file.close();
  return defaults;
}

std::vector<std::string> saveConfig(const std::string& systemDir, const Config& config,
                                    const AreaRecord& areaDefaults) {
  std::vector<std::string> texts;
  ConfigBytes bytes;
  encodeConfig(config, bytes);
  if (!platform::writeFileAtomic(systemDir + kConfigFileName, bytes)) {
    texts.push_back(kCantWriteConfigText);
  }

  if (const std::string oldDir = configPath(config.oldCfgPath); !oldDir.empty()) {
    const std::string oldPath = oldDir + kConfigFileName;
    if (comparablePath(oldPath) == comparablePath(systemDir + kConfigFileName)) {
      texts.push_back(kOldCfgSameDirText);
    } else {
      copyBlocksToOldPlaces(bytes);
      // A copy that cannot be written is skipped without a message.
      (void)platform::writeFileAtomic(oldPath,
                                      std::span<const uint8_t>(bytes.data(), kOldConfigSize));
    }
  }

  SystemFile file;
  bool saved = file.open(kAreaDefaultsFile, systemDir, config.maxExports, true);
  if (saved) {
    std::span<uint8_t> record = file.record();
    std::fill(record.begin(), record.end(), uint8_t{0});
    const int slots = static_cast<int>((file.recordSize() - kAreaFixedSize) / kExportLinkSize);
    encodeAreaRecord(areaDefaults, slots, record);
    saved = file.write(0);
    file.setRecordCount(1);
    saved = file.close() && saved;
  }
  if (!saved) texts.push_back(kCantWriteAreaDefaultsText);
  return texts;
}

bool writeBackRunTimePart(const std::string& path, const Config& config) {
  File file = File::open(
      path, {platform::Access::Write, platform::Share::DenyNone, platform::Create::OpenExisting});
  if (!file.isOpen()) return false;
  ConfigBytes bytes;
  encodeConfig(config, bytes);
  bool ok = file.seek(kUplinksOffset) && file.writeAll(&bytes[kUplinksOffset], kUplinksSize) &&
            file.seek(kMsgIdSerialOffset) && file.writeAll(&bytes[kMsgIdSerialOffset], 4) &&
            file.sync();
  return file.close() && ok;
}

bool writeBackSerial(const std::string& path, const Config& config) {
  File file = File::open(
      path, {platform::Access::Write, platform::Share::DenyNone, platform::Create::OpenExisting});
  if (!file.isOpen()) return false;
  uint8_t bytes[4];
  storeLe32(bytes, config.msgIdSerial);
  const bool ok = file.writeAllAt(kMsgIdSerialOffset, bytes, sizeof bytes);
  return file.close() && ok;
}

}  // namespace norva
