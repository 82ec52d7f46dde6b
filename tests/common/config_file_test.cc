/*
 * Checks how the configuration record is loaded, converted from the old layout, saved and partly
 * written back. loadConfigStrict needs a whole kConfigSize record of revision 0.94.
 * loadConfigForSetup also accepts a missing, empty or older file, and its changed and revisionOk
 * flags report whether the result differs from the disk. Both loads clamp out-of-range settings in
 * memory only. saveConfig writes the record, the area defaults and an optional old-layout copy,
 * returning failure texts in order, while writeBackRunTimePart rewrites only the serial and the
 * uplink table.
 */
#include "common/config_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/config_defaults.h"
#include "common/le.h"
#include "common/system_file.h"
#include "platform/file.h"
#include "platform/names.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using Bytes = std::vector<uint8_t>;

// Serializes c into exactly kConfigSize bytes, the form the file holds.
Bytes encoded(const Config& c) {
  Bytes bytes(kConfigSize);
  encodeConfig(c, std::span<uint8_t, kConfigSize>(bytes.data(), kConfigSize));
  return bytes;
}

// The least a record needs to pass the strict load untouched: revision 0.94, export slots and
// message size within the clamp limits, and bbsProgram 2.
Config validConfig() {
  Config c{};
  c.versionMajor = 0;
  c.versionMinor = 94;
  c.maxExports = 100;
  c.maxMsgSize = 64;
  c.bbsProgram = 2;
  return c;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  std::string path(std::string_view name = kConfigFileName) const {
    return dir_.path() + std::string(name);
  }
  void write(const Bytes& bytes, std::string_view name = kConfigFileName) const {
    test::writeFile(path(name),
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  Bytes read(std::string_view name = kConfigFileName) const { return test::readBytes(path(name)); }

  test::TempDir dir_;
};

// --- The strict load of the mail processor and the tools program ---

TEST_F(ConfigFileTest, StrictLoadNeedsTheWholeRecord) {
  Config config{};
  EXPECT_EQ(loadConfigStrict(path(), config), ConfigLoadResult::ReadError) << "missing";
  Bytes bytes = encoded(validConfig());
  // A record one byte short is a read error, not a partial load.
  bytes.pop_back();
  write(bytes);
  EXPECT_EQ(loadConfigStrict(path(), config), ConfigLoadResult::ReadError) << "one byte short";
  bytes.push_back(0);
  write(bytes);
  EXPECT_EQ(loadConfigStrict(path(), config), ConfigLoadResult::Ok);
  EXPECT_EQ(config.maxExports, 100);
}

TEST_F(ConfigFileTest, StrictLoadRefusesOtherRevisionsAndShowsTheirBytes) {
  // A minor one above or below, a minor byte holding '$', and another major are all refused.
  const std::pair<uint8_t, uint8_t> revisions[] = {{0, 95}, {0, 93}, {0, '$'}, {1, 94}};
  for (auto [major, minor] : revisions) {
    Config c = validConfig();
    c.versionMajor = major;
    c.versionMinor = minor;
    write(encoded(c));
    Config config{};
    ASSERT_EQ(loadConfigStrict(path(), config), ConfigLoadResult::RevisionError) << int(minor);
    // Even when the revision is refused, the loaded bytes are kept so the caller can show what was
    // found.
    EXPECT_EQ(config.versionMajor, major);
    EXPECT_EQ(config.versionMinor, minor);
  }
}

TEST_F(ConfigFileTest, LoadClampsSettingsInMemoryOnly) {
  struct Case {
    uint16_t maxExports, maxMsgSize, board;
    uint16_t wantExports, wantMsgSize, wantBoard;
  };
  // Worked cases: 10 export slots become 64 and size 10 becomes 45; board 501 becomes 0 while 500
  // stays; 300 slots become 256, and size 9999 stays. bbsProgram 5 reads back as 2 each time.
  const Case cases[] = {
      {10, 10, 501, 64, 45, 0},      // below the limits; a board past 500
      {64, 45, 500, 64, 45, 500},    // at the limits
      {300, 9999, 1, 256, 9999, 1},  // more export slots than an area record holds
  };
  for (const Case& k : cases) {
    Config c = validConfig();
    c.maxExports = k.maxExports;
    c.maxMsgSize = k.maxMsgSize;
    c.recBoard = c.badBoard = c.dupBoard = k.board;
    c.bbsProgram = 5;
    const Bytes stored = encoded(c);
    write(stored);
    Config strict{};
    ASSERT_EQ(loadConfigStrict(path(), strict), ConfigLoadResult::Ok);
    const SetupConfig setup = loadConfigForSetup(path());
    for (const Config* loaded : {static_cast<const Config*>(&strict), &setup.config}) {
      EXPECT_EQ(loaded->maxExports, k.wantExports);
      EXPECT_EQ(loaded->maxMsgSize, k.wantMsgSize);
      EXPECT_EQ(loaded->recBoard, k.wantBoard);
      EXPECT_EQ(loaded->badBoard, k.wantBoard);
      EXPECT_EQ(loaded->dupBoard, k.wantBoard);
      EXPECT_EQ(loaded->bbsProgram, 2);
    }
    // Clamping does not count as a change, and the file keeps its stored bytes.
    EXPECT_FALSE(setup.changed);
    EXPECT_EQ(read(), stored);
  }
}

// --- The setup program's load ---

void expectNewConfiguration(const SetupConfig& s) {
  const Config& c = s.config;
  EXPECT_TRUE(s.changed);
  EXPECT_TRUE(s.revisionOk);
  EXPECT_EQ(c.versionMajor, 0);
  EXPECT_EQ(c.versionMinor, 94);
  EXPECT_EQ(c.colorSet, 1);
  EXPECT_EQ(c.mailOptions, 0x0104);
  EXPECT_EQ(c.genOptions, 0x001D);
  EXPECT_EQ(c.mbOptions, 0x0400);
  EXPECT_EQ(c.logInfo, 0x007F);
  EXPECT_EQ(c.maxExports, 64);
  EXPECT_EQ(c.akaList[0].address.zone, 0);

  // The new command lines in both sets (host programs where Debian has
  // them): the 16-bit sets by code, the 32-bit sets with UC2 and RAR before
  // the custom slot.
  struct Slot {
    const ArcProgram& compress16;
    const ArcProgram& decompress16;
    const ArcProgram& compress32;
    const ArcProgram& decompress32;
    const char* compress;
    const char* decompress;
  };
  // The last three rows pair the extra 16-bit slots arc16Ext[0..2] with 32-bit slots 7, 8 and 10.
  const Slot slots[] = {
      {c.arc16[0], c.unArc16[0], c.arc32[0], c.unArc32[0], "arc a", "nomarch %a"},
      {c.arc16[1], c.unArc16[1], c.arc32[1], c.unArc32[1], "zip -jq", "unzip -joqq %a -d %f"},
      {c.arc16[2], c.unArc16[2], c.arc32[2], c.unArc32[2], "jlha a1q",
       "7z e -y -bd -bso0 -bsp0 -o%f %a"},
      {c.arc16[3], c.unArc16[3], c.arc32[3], c.unArc32[3], "Pak.Exe a /ST /P /WN", "nomarch %a"},
      {c.arc16[4], c.unArc16[4], c.arc32[4], c.unArc32[4], "Zoo.Exe aP:", "Zoo.Exe eO"},
      {c.arc16[5], c.unArc16[5], c.arc32[5], c.unArc32[5], "arj a -e -y",
       "7z e -y -bd -bso0 -bsp0 -o%f %a"},
      {c.arc16[6], c.unArc16[6], c.arc32[6], c.unArc32[6], "SQZ.Exe a /p3", "SQZ.Exe e /o1"},
      {c.arc16Ext[0], c.unArc16Ext[0], c.arc32[7], c.unArc32[7], "UC.Exe a", "UC.Exe e"},
      {c.arc16Ext[1], c.unArc16Ext[1], c.arc32[8], c.unArc32[8],
       "RAR.Exe a -y -s -m5 -ep -std -cfg-", "unar -q -f -D -o %f %a"},
      {c.arc16Ext[2], c.unArc16Ext[2], c.arc32[10], c.unArc32[10], "JAR.Exe a -y", "JAR.Exe e -y"},
  };
  for (const Slot& slot : slots) {
    EXPECT_EQ(fieldText(slot.compress16.command), slot.compress);
    EXPECT_EQ(fieldText(slot.compress32.command), slot.compress);
    EXPECT_EQ(fieldText(slot.decompress16.command), slot.decompress);
    EXPECT_EQ(fieldText(slot.decompress32.command), slot.decompress);
    // Only the 16-bit memory field is checked for zero.
    EXPECT_EQ(slot.compress16.memRequired, 0);
  }
  // Slot 7 of the 16-bit sets and slot 9 of the 32-bit sets stay empty.
  for (const ArcProgram* empty : {&c.arc16[7], &c.unArc16[7], &c.arc32[9], &c.unArc32[9]}) {
    EXPECT_EQ(fieldText(empty->command), "");
  }
}

TEST_F(ConfigFileTest, MissingOrEmptyFileGivesANewConfiguration) {
  {
    SCOPED_TRACE("missing");
    expectNewConfiguration(loadConfigForSetup(path()));
  }
  // A zero-byte file is treated like a missing one.
  write({});
  SCOPED_TRACE("0 bytes");
  expectNewConfiguration(loadConfigForSetup(path()));
}

// A 0.92 file of 8192 bytes: 16 addresses, 11 netmail boards, and only the
// 16-bit archiver sets.
TEST_F(ConfigFileTest, OldLayoutIsConverted) {
  // The offsets follow the old layout. Address entries are 10 bytes from byte 46, with the net at
  // +2 and the fake net at +8. Boards are 2 bytes from 206, comments 51 bytes from 3535, read
  // flags 4 bytes from 3315, and archiver entries 48 bytes with the memory field at +46.
  Bytes old(kOldConfigSize, 0);
  old[1] = 92;
  storeLe16(&old[42], 64);
  for (int i = 0; i < 16; ++i) {
    storeLe16(&old[46 + i * 10], 2);
    storeLe16(&old[46 + i * 10 + 2], uint16_t(280 + i));
    storeLe16(&old[46 + i * 10 + 8], uint16_t(i + 1));  // fakenet
  }
  for (int i = 0; i < 11; ++i) {
    storeLe16(&old[206 + i * 2], uint16_t(10 + i));          // netmailBoard
    std::memcpy(&old[3535 + i * 51], "Netmail of AKA", 14);  // comment
    old[3535 + i * 51 + 14] = uint8_t('A' + i);
    std::memcpy(&old[3315 + i * 4], "\x01\x02\x03\x04", 4);  // readFlags
    storeLe16(&old[3513 + i * 2], uint16_t(500 + i));        // msgs
    old[2527 + i] = uint8_t(i);                              // replyStat
  }
  std::memcpy(&old[1664], "PKPAK.EXE -a", 12);          // arc16 ARC
  std::memcpy(&old[1280 + 7 * 48], "GUS.EXE e", 9);     // unArc16 GUS: not copied
  std::memcpy(&old[1664 + 7 * 48], "MYARC.EXE a", 11);  // arc16 custom: not copied
  std::memcpy(&old[6784 + 2 * 48], "JAR16.EXE a", 11);  // arc16Ext JAR
  storeLe16(&old[6784 + 2 * 48 + 46], 300);
  std::memcpy(&old[6208], "PRE.BAT", 7);  // preUnarc16: not copied
  write(old);

  const SetupConfig s = loadConfigForSetup(path());
  const Config& c = s.config;
  EXPECT_TRUE(s.changed);
  EXPECT_TRUE(s.revisionOk);
  EXPECT_EQ(c.versionMinor, 94);
  for (int i = 0; i < 16; ++i) {
    // Node and point were left zero, so entry i reads back as 2:(280 + i)/0.
    EXPECT_EQ(c.akaList[i].address, (NodeAddress{2, uint16_t(280 + i), 0, 0}));
    EXPECT_EQ(c.akaList[i].fakeNet, i + 1);
  }
  EXPECT_EQ(c.akaList[16].address.zone, 0);
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(c.netmailBoard[i], 10 + i);
    EXPECT_EQ(fieldText(c.netComment[i]), std::string("Netmail of AKA") + char('A' + i));
    // Each old 4-byte flag entry widens to 8 bytes, with the rest zero.
    EXPECT_EQ(Bytes(c.netReadFlags[i], c.netReadFlags[i] + 8), (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(c.netMsgs[i], 500 + i);
    EXPECT_EQ(c.netReplyStat[i], i);
  }
  EXPECT_EQ(c.netmailBoard[11], 0);
  // The 32-bit set is filled from the old 16-bit one: ARC goes to arc32[0], and the extended JAR
  // entry goes to arc32[10] with its memory value.
  EXPECT_EQ(fieldText(c.arc32[0].command), "PKPAK.EXE -a");
  EXPECT_EQ(fieldText(c.arc32[10].command), "JAR16.EXE a");
  EXPECT_EQ(c.arc32[10].memRequired, 300);
  EXPECT_EQ(fieldText(c.arc32[9].command), "");
  EXPECT_EQ(fieldText(c.unArc32[9].command), "");
  EXPECT_EQ(fieldText(c.preUnarc32.command), "");

  // The old places are cleared.
  const Bytes now = encoded(c);
  // Encoding the converted config leaves these old-layout ranges all zero.
  EXPECT_EQ(Bytes(now.begin() + 46, now.begin() + 238), Bytes(192, 0));
  EXPECT_EQ(Bytes(now.begin() + 2131, now.begin() + 2549), Bytes(2549 - 2131, 0));
  EXPECT_EQ(Bytes(now.begin() + 3271, now.begin() + 4096), Bytes(4096 - 3271, 0));
}

TEST_F(ConfigFileTest, SetupLoadRevisionsAndTearlines) {
  struct Case {
    uint8_t major, minor, tearType;
    bool revisionOk, changed;
    uint8_t wantMinor, wantTear;
  };
  // Tear type 2 becomes 3 and 4 becomes 5, and neither counts as a change. Revisions 0.92 and 0.93
  // are raised to 0.94 and marked changed. 0.91, 0.95 and 1.94 are refused and returned as read.
  const Case cases[] = {
      {0, 94, 0, true, false, 94, 0},  {0, 94, 2, true, false, 94, 3},
      {0, 94, 4, true, false, 94, 5},  {0, 94, 5, true, false, 94, 5},
      {0, 93, 1, true, true, 94, 1},   {0, 92, 1, true, true, 94, 1},
      {0, 95, 0, false, false, 95, 0}, {0, 91, 0, false, false, 91, 0},
      {1, 94, 0, false, false, 94, 0},
  };
  for (const Case& k : cases) {
    Config c = validConfig();
    c.versionMajor = k.major;
    c.versionMinor = k.minor;
    c.tearType = k.tearType;
    write(encoded(c));
    const SetupConfig s = loadConfigForSetup(path());
    SCOPED_TRACE(testing::Message()
                 << int(k.major) << "." << int(k.minor) << " tear " << int(k.tearType));
    EXPECT_EQ(s.revisionOk, k.revisionOk);
    EXPECT_EQ(s.changed, k.changed);
    EXPECT_EQ(s.config.versionMinor, k.wantMinor);
    EXPECT_EQ(s.config.tearType, k.wantTear);
  }
}

// --- Saving ---

TEST_F(ConfigFileTest, SaveWritesTheRecordAndTheAreaDefaults) {
  Config c = validConfig();
  c.msgIdSerial = 77;
  setFieldText(c.sysOpName, "Sysop");
  AreaRecord defaults = defaultAreaDefaults();
  setFieldText(defaults.originLine, "Default origin");
  // Slot 99 is the last of 100 export slots, so it comes back only if the defaults are saved and
  // loaded with maxExports 100.
  defaults.exports[99].address = {2, 1, 2, 3};
  // An empty list means both files were written.
  EXPECT_TRUE(saveConfig(dir_.path(), c, defaults).empty());
  EXPECT_EQ(read(), encoded(c));

  const SetupConfig back = loadConfigForSetup(path());
  EXPECT_FALSE(back.changed);
  EXPECT_EQ(encoded(back.config), encoded(c));
  const AreaRecord loaded = loadAreaDefaults(dir_.path(), back.config.maxExports, true);
  EXPECT_EQ(fieldText(loaded.originLine), "Default origin");
  EXPECT_EQ(loaded.exports[99].address, (NodeAddress{2, 1, 2, 3}));
  EXPECT_EQ(std::string(loaded.signature, 2), "AD");
  EXPECT_EQ(read("NORVA.ARD").size(), 50u + 1512);
}

TEST_F(ConfigFileTest, SaveFailuresAreReportedInOrder) {
  // The directory does not exist, so both writes fail. saveConfig still tries the second after the
  // first fails and lists both texts in that order.
  const std::vector<std::string> texts =
      saveConfig(dir_.path() + "missing/", validConfig(), defaultAreaDefaults());
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Can't write to Norva.Cfg", "Can't write to Norva.ARD"}));
}

TEST_F(ConfigFileTest, OldLayoutCopyGoesToItsOwnDirectory) {
  test::TempDir oldDir;
  Config c = validConfig();
  // 32 addresses and boards, more than the old layout holds.
  for (int i = 0; i < 32; ++i) {
    c.akaList[i].address = {2, uint16_t(100 + i), 1, 0};
    c.netmailBoard[i] = uint16_t(i + 1);
    c.netReadFlags[i][0] = 0x11;
    c.netReadFlags[i][4] = 0x22;  // second flag set: not in the old layout
  }
  c.uplinks[0].originAka = 15;
  c.uplinks[1].originAka = 16;
  c.uplinks[2].originAka = 31;
  // Stored the DOS way, with backslashes.
  std::string stored = oldDir.path();
  std::replace(stored.begin(), stored.end(), '/', '\\');
  setFieldText(c.oldCfgPath, stored);
  ASSERT_TRUE(saveConfig(dir_.path(), c, defaultAreaDefaults()).empty());

  EXPECT_EQ(read(), encoded(c)) << "the configuration itself is whole";
  const Bytes old = test::readBytes(oldDir.path() + "NORVA.CFG");
  ASSERT_EQ(old.size(), kOldConfigSize);
  // The copy records minor revision 94 in byte 1.
  EXPECT_EQ(old[1], 94);
  // Address entries are 10 bytes from 46 with the net at +2, so the 16th net is 100 + 15.
  EXPECT_EQ(loadLe16(&old[46 + 15 * 10 + 2]), 115) << "16th address";
  EXPECT_EQ(loadLe16(&old[206 + 10 * 2]), 11) << "11th board";
  EXPECT_EQ(loadLe16(&old[206 + 11 * 2]), 0) << "a 12th board is no board of the old layout";
  EXPECT_EQ(old[3315 + 10 * 4], 0x11);
  EXPECT_EQ(old[3315 + 10 * 4 + 4], 0) << "the old flag entries are 4 bytes";
  // Uplink records are 64 bytes from 7168 with originAka at +52. AKA 15 fits the 16-address old
  // table and is kept, while 16 and 31 become 0.
  EXPECT_EQ(old[7168 + 52], 15);
  EXPECT_EQ(old[7168 + 64 + 52], 0);
  EXPECT_EQ(old[7168 + 128 + 52], 0);

  // The copy reads back as the first 16 addresses and 11 boards.
  const SetupConfig back = loadConfigForSetup(oldDir.path() + "NORVA.CFG");
  EXPECT_EQ(back.config.akaList[15].address, c.akaList[15].address);
  EXPECT_EQ(back.config.akaList[16].address.zone, 0);
  EXPECT_EQ(back.config.netmailBoard[10], 11);
  EXPECT_EQ(back.config.netReadFlags[10][0], 0x11);
}

TEST_F(ConfigFileTest, OldLayoutCopyIsNotWrittenOverTheSystemDirectory) {
  const std::string dir = dir_.path();
  std::string backslashed = dir;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // The same text, the DOS spelling, and a doubled separator.
  for (const std::string& stored : {dir, backslashed, dir + "/"}) {
    Config c = validConfig();
    c.akaList[20].address = {2, 20, 20, 0};
    setFieldText(c.oldCfgPath, stored);
    const std::vector<std::string> texts = saveConfig(dir, c, defaultAreaDefaults());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "AutoExport for Norva 1.02 format should be set to another directory"}))
        << stored;
    EXPECT_EQ(read(), encoded(c)) << stored;
  }
}

// --- Area defaults ---

TEST_F(ConfigFileTest, AreaDefaults) {
  // Missing: a zeroed record with "Security".
  AreaRecord d = loadAreaDefaults(dir_.path(), 64, true);
  EXPECT_EQ(d.options, kAreaSecurity);
  EXPECT_EQ(fieldText(d.areaName), "");

  // Refused contents: the file goes, so that the next save makes it anew.
  const std::string ard = path("NORVA.ARD");
  test::writeFile(ard, "not a system file at all, but long enough for a header...");
  d = loadAreaDefaults(dir_.path(), 64, true);
  EXPECT_EQ(d.options, kAreaSecurity);
  EXPECT_FALSE(platform::fileExists(ard));

  // Held by another program: defaults, and the file stays.
  AreaRecord saved = defaultAreaDefaults();
  // Non-default options tell the saved record apart from the fallback.
  saved.options = 0x0801;
  ASSERT_TRUE(saveConfig(dir_.path(), validConfig(), saved).empty());
  {
    // Opening the file with DenyAll makes the load fall back to defaults while this handle stays
    // open.
    platform::File other = platform::File::open(
        ard, {platform::Access::Read, platform::Share::DenyAll, platform::Create::OpenExisting});
    ASSERT_TRUE(other.isOpen());
    d = loadAreaDefaults(dir_.path(), 100, true);
    EXPECT_EQ(d.options, kAreaSecurity);
  }
  EXPECT_TRUE(platform::fileExists(ard));
  // Once the handle is closed, the saved options load again.
  EXPECT_EQ(loadAreaDefaults(dir_.path(), 100, true).options, 0x0801);
}

// --- Write-back of the run-time part ---

TEST_F(ConfigFileTest, WriteBackTouchesOnlySerialAndUplinks) {
  // A fixed seed fills every byte with pseudo-random data, so any stray write shows up.
  std::mt19937 gen(7);
  Bytes before(kConfigSize);
  for (uint8_t& b : before) b = static_cast<uint8_t>(gen());
  write(before);

  // Bytes outside the run-time part are compared with the file as first written, not with the
  // encoding of c.
  Config c = decodeConfig(std::span<const uint8_t, kConfigSize>(before.data(), kConfigSize));
  c.msgIdSerial = 0xA1B2C3D4;
  c.uplinks[31].groups = 0x12345678;
  c.uplinks[0].address = {9, 9, 9, 9};
  c.maxExports = 64;  // changes outside the run-time part stay in memory
  setFieldText(c.sysOpName, "Changed");
  c.akaList[0].address = {1, 1, 1, 1};
  ASSERT_TRUE(writeBackRunTimePart(path(), c));

  const Bytes after = read();
  ASSERT_EQ(after.size(), kConfigSize);
  const Bytes want = encoded(c);
  for (size_t i = 0; i < kConfigSize; ++i) {
    // The run-time part is the 4-byte serial at 36 and the 2048-byte uplink table at 7168, which
    // holds 32 entries of 64 bytes.
    const bool runTime = (i >= 36 && i < 40) || (i >= 7168 && i < 9216);
    ASSERT_EQ(after[i], runTime ? want[i] : before[i]) << "byte " << i;
  }
}

TEST_F(ConfigFileTest, WriteBackNeedsTheFile) {
  // Without an existing file the write-back fails and creates nothing.
  EXPECT_FALSE(writeBackRunTimePart(path(), validConfig()));
  EXPECT_FALSE(platform::fileExists(path()));
}

TEST(ConfigPath, StoredDirectoriesBecomeHostPaths) {
  char field[48] = {};
  // Backslashes in a stored DOS path become slashes. A path already in host form passes through
  // unchanged.
  setFieldText(field, "\\fido\\netmail\\");
  EXPECT_EQ(configPath(field), "/fido/netmail/");
  setFieldText(field, "/srv/fido/in/");
  EXPECT_EQ(configPath(field), "/srv/fido/in/");
}

}  // namespace
}  // namespace norva
