/*
 * Checks the export writers against one shared fixture: the AREAS.BBS text, the area-definition
 * text, the two mailer folder files, the 500-board MSGCFG.DAT, the jamnntpd group list, and
 * autoExport, which writes these files to the directories named in Config. Every writer takes the
 * same Config and AreaRecord list, so the tests compare which areas each one keeps, drops or
 * reorders. Binary outputs are checked by slicing fixed-size records at the layout offsets and
 * decoding fields with loadLe16 and loadLe32. autoExport reads its areas from the area file
 * written into the system directory.
 */
#include "common/auto_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/area_lists.h"
#include "common/le.h"
#include "common/mailer_folders.h"
#include "common/msgcfg_file.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"
#include "tests/support/temp_dir.h"

namespace norva {
namespace {

using ::testing::ElementsAre;

// Fixed clock for the header line of areasBbsText. The expected header prints this value, and the
// seventh field appears as the weekday name Wed.
const platform::LocalTime kWhen{2001, 2, 14, 10, 11, 12, 3};

// A node 2:280/1 with AKA 1 2:280/100 and a point AKA 2; netmail boards 1
// (main and AKA 3 share it) and 2 (AKA 1); the bad, duplicate and recovery
// boards 3, 4, 5; sent and received netmail in one directory. Areas: a JAM
// area of group B with five links, a local Hudson area, a pass-through
// area, an inactive JAM area, a Hudson area with "BBS Export" that sends
// from AKA 1, a read-only JAM area with a long description.
struct Fixture {
  Config config = test::makeConfig("/fido/");
  std::vector<AreaRecord> areas;

  Fixture() {
    // Index 0 is the main address. Index 1 is the AKA 1 that the goldEdAreasText rows for
    // NETMAIL_AKA_1 and HUDSON.ECHO show as 2:280/100.
    config.akaList[0].address = {2, 280, 1, 0};
    config.akaList[1].address = {2, 280, 100, 0};
    config.akaList[2].address = {2, 280, 1, 7};
    config.netmailBoard[0] = 1;
    config.netmailBoard[1] = 2;
    // AKA 3 reuses board 1, yet every expected output lists board 1 only once. AKA 2 has no board
    // set here and gets no netmail entry.
    config.netmailBoard[3] = 1;
    // Only AKA 1 has a comment, and it becomes the title of board 2 in every output. The main
    // board falls back to "Netmail Main", which FOLDER.FD upper-cases.
    setFieldText(config.netComment[1], "Netmail of AKA 1");
    config.badBoard = 3;
    config.dupBoard = 4;
    config.recBoard = 5;
    // Both paths name one directory, and the outputs carry a single "Sent/Received netmail" entry
    // for it.
    setFieldText(config.sentPath, "/fido/sent/");
    setFieldText(config.rcvdPath, "/fido/sent/");
    setFieldText(config.pmailPath, "/fido/pmail/");
    // The first link is this system's own main address, and it is still printed.
    AreaRecord jam =
        area("FIDO.TALK", "Talk of the net", 0, "/fido/jam/talk",
             {{2, 280, 1, 0}, {2, 280, 2, 0}, {2, 281, 3, 0}, {2, 281, 3, 1}, {3, 10, 1, 0}});
    // Group bit 0x2 prints as letter B in the goldEdAreasText and jamnntpd rows. The other areas
    // print A.
    jam.group = 0x2;  // B
    AreaRecord local = area("LOCAL.CHAT", "Chat on this system", 10, "", {{2, 280, 2, 0}});
    // A local Hudson area on board 10. AREAS.BBS lists it as "010 LOCAL.CHAT" without its link,
    // and goldEdAreasText types it Local.
    local.options |= kAreaLocal | kAreaBbsExport;
    // With no board and no JAM path this is a pass-through area. It is absent from every output
    // except the AREAS.BBS "P" line that kGenIncludePt adds.
    AreaRecord pass = area("PASS.THRU", "Passed on", 0, "", {{2, 280, 2, 0}});
    AreaRecord inactive = area("OLD.ECHO", "Gone", 0, "/fido/jam/old", {});
    // Clearing kAreaActive drops the area from every output, even though it has a JAM path.
    inactive.options &= static_cast<uint16_t>(~kAreaActive);
    AreaRecord hudson = area("HUDSON.ECHO", "A Hudson echo", 11, "", {{2, 280, 2, 0}});
    hudson.options |= kAreaBbsExport;
    // Origin AKA 1 shows up in three places: as 2:280/100 in goldEdAreasText, as origin and AKA
    // byte 1 in FOLDER.FD, and as the AKA byte of board 11 in MSGCFG.DAT.
    hudson.originAka = 1;
    // kBbsDeletes becomes deletes byte 1 of board 11 in MSGCFG.DAT. readLevel and msgs are copied
    // into the same record.
    hudson.bbsAttrib = kBbsEchoInfo | kBbsDeletes;
    hudson.readLevel = 10;
    hudson.msgs = 200;
    setFieldText(hudson.originLine, "Hudson origin");
    AreaRecord readOnly = area("ANNOUNCE", "Announcements of the region, read only here", 0,
                               "/fido/jam/announce", {{2, 280, 2, 0}});
    // The read-only row ends "(R/O Loc)" instead of "(Loc)". Its 43-character description fills
    // the 45-column quoted field, so the group letter follows the closing quote with no space.
    readOnly.msgKinds = kMsgKindsReadOnly;
    areas = {jam, local, pass, inactive, hudson, readOnly};
  }

  // Builds an area through test::makeArea, then sets the description used by the area-definition
  // rows and by the comment-sorted folder titles.
  static AreaRecord area(std::string_view tag, std::string_view comment, uint16_t board,
                         std::string_view jam, std::vector<NodeAddress> links) {
    AreaRecord a = test::makeArea(tag, links, board, jam);
    setFieldText(a.comment, comment);
    return a;
  }
};

TEST(AreaLists, ExportListsAreShortenedAgainstTheEntryBefore) {
  // Each entry prints only what differs from the one before it: 2:280/2 after 2:280/1 prints "2",
  // 2:281/3 prints "281/3", 2:281/3.1 prints ".1", and a new zone prints in full. The all-zero
  // address ends the list, so 2:9/9 never appears.
  const std::vector<ExportLink> links = {{{2, 280, 1, 0}}, {{2, 280, 2, 0}}, {{2, 281, 3, 0}},
                                         {{2, 281, 3, 1}}, {{3, 10, 1, 0}},  {{0, 0, 0, 0}},
                                         {{2, 9, 9, 0}}};
  EXPECT_EQ(shortenedExportList(links), " 2:280/1 2 281/3 .1 3:10/1");
}

TEST(AreaLists, AreasBbs) {
  Fixture f;
  // JAM areas start with "!" and the path padded to 30 columns, while Hudson areas start with the
  // three-digit board. Tags are padded to 20 columns, and the link list follows with its own
  // leading space. Pass-through and inactive areas are left out, and the remaining lines keep the
  // vector's order.
  EXPECT_EQ(areasBbsText(f.config, f.areas, kWhen),
            "2:280/1 ! Sysop Name\r\n"
            "; Created by NorvaXG 1.60 - Wed Feb 14 10:11:12 2001\r\n"
            "!/fido/jam/talk                FIDO.TALK            2:280/1 2 281/3 .1 3:10/1\r\n"
            "010 LOCAL.CHAT          \r\n"
            "011 HUDSON.ECHO          2:280/2\r\n"
            "!/fido/jam/announce            ANNOUNCE             2:280/2\r\n");
  f.config.genOptions |= kGenIncludePt;
  EXPECT_THAT(areasBbsText(f.config, f.areas, kWhen),
              ::testing::HasSubstr("P   PASS.THRU            2:280/2\r\n"));
}

TEST(AreaLists, GoldEdAreas) {
  Fixture f;
  // The order runs system entries, then netmail boards, then Hudson areas, then JAM areas. So
  // LOCAL.CHAT and HUDSON.ECHO come before FIDO.TALK, although the vector lists FIDO.TALK first.
  // The duplicate board precedes the bad board.
  EXPECT_EQ(
      goldEdAreasText(f.config, f.areas),
      "AREADEF NETMAIL              \"Netmail area\"          0 Net FIDO /fido/netmail/ .    "
      "(Loc)\r\n"
      "AREADEF SENT_RCVD            \"Sent/Received netmail\" 0 Net FIDO /fido/sent/ . (R/O "
      "Loc)\r\n"
      "AREADEF PERSONAL_MAIL        \"Personal mail\"         0 Local FIDO /fido/pmail/ . (R/O "
      "Loc)\r\n"
      "AREADEF DUP_MSGS             \"Duplicate messages\"    0 Local Hudson 4 . (R/O Loc)\r\n"
      "AREADEF BAD_MSGS             \"Bad messages\"          0 Local Hudson 3 . (R/O Loc)\r\n"
      "AREADEF RECOVERY_BOARD       \"Recovery board\"        0 Local Hudson 5 . (R/O Loc)\r\n"
      "AREADEF NETMAIL_MAIN         \"Netmail Main\"                               0 Net Hudson 1 "
      "2:280/1 (Loc)\r\n"
      "AREADEF NETMAIL_AKA_1        \"Netmail of AKA 1\"                           0 Net Hudson 2 "
      "2:280/100 (Loc)\r\n"
      "AREADEF LOCAL.CHAT           \"Chat on this system\"                        A Local Hudson "
      "10 2:280/1 (Loc)\r\n"
      "AREADEF HUDSON.ECHO          \"A Hudson echo\"                              A Echo Hudson "
      "11 2:280/100 (Loc)\r\n"
      "AREADEF FIDO.TALK            \"Talk of the net\"                            B Echo JAM "
      "/fido/jam/talk 2:280/1 (Loc)\r\n"
      "AREADEF ANNOUNCE             \"Announcements of the region, read only here\"A Echo JAM "
      "/fido/jam/announce 2:280/1 (R/O Loc)\r\n");
}

// Decoded fields of one FOLDER.FD record. The defaulted == lets ElementsAre compare whole records,
// and operator<< prints the flag word in hex when a record differs.
struct FolderView {
  std::string title;
  std::string path;
  uint16_t board;
  uint32_t behave;
  uint8_t origin;
  uint8_t useAka;
  friend bool operator==(const FolderView&, const FolderView&) = default;
  friend std::ostream& operator<<(std::ostream& o, const FolderView& v) {
    return o << v.title << "|" << v.path << "|" << v.board << "|" << std::hex << v.behave
             << std::dec << "|" << int{v.origin} << "|" << int{v.useAka};
  }
};

// Reads text from a fixed field of size bytes. strnlen stops at size when the field holds no NUL.
std::string cString(const std::vector<uint8_t>& bytes, size_t at, size_t size) {
  const char* p = reinterpret_cast<const char*>(bytes.data() + at);
  return std::string(p, strnlen(p, size));
}

TEST(MailerFolders, FrontDoorFolderFile) {
  Fixture f;
  const std::vector<uint8_t> file = encodeFolderFd(mailerFolders(f.config, f.areas, true));
  // The size must be a whole number of records, or the loop below would read past the end.
  ASSERT_EQ(file.size() % kFolderFdRecordSize, 0u);
  std::vector<FolderView> views;
  for (size_t at = 0; at < file.size(); at += kFolderFdRecordSize) {
    namespace l = folder_fd_layout;
    views.push_back({cString(file, at + l::kPath, 65), cString(file, at + l::kTitle, 41),
                     loadLe16(&file[at + l::kBoard]), loadLe32(&file[at + l::kBehave]),
                     file[at + l::kOrigin], file[at + l::kUseAka]});
    EXPECT_EQ(loadLe32(&file[at + l::kPasswordCrc]), 0xFFFFFFFFu) << "no password";
    // Every record carries the same user value, 1023.
    EXPECT_EQ(loadLe32(&file[at + l::kUsers]), 1023u);
  }
  // title and path swapped in the view's first two fields: path first.
  EXPECT_THAT(views,
              ElementsAre(FolderView{"/fido/sent/", "Sent/Received netmail", 0, 0x48000024, 0, 0},
                          FolderView{"/fido/pmail/", "Personal mail", 0, 0x40000024, 0, 0},
                          FolderView{"", "Duplicate messages", 4, 0x50000024, 0, 0},
                          FolderView{"", "Bad messages", 3, 0x50000024, 0, 0},
                          FolderView{"", "Recovery board", 5, 0x50000024, 0, 0},
                          FolderView{"", "NETMAIL MAIN", 1, 0x18000014, 0, 0},
                          FolderView{"", "Netmail of AKA 1", 2, 0x18000014, 1, 1},
                          FolderView{"/fido/jam/talk", "FIDO.TALK", 0, 0x81000004, 0, 0},
                          FolderView{"", "LOCAL.CHAT", 10, 0x50000000, 0, 0},
                          FolderView{"", "HUDSON.ECHO", 11, 0x90000006, 1, 1},
                          FolderView{"/fido/jam/announce", "ANNOUNCE", 0, 0x81000004, 0, 0}));
}

TEST(MailerFolders, InterMailFolderFileSortedByComment) {
  Fixture f;
  // kGenUseCommentFolder titles the area folders by their description and sorts them by it.
  f.config.genOptions |= kGenUseCommentFolder;
  const std::vector<uint8_t> file = encodeImFolder(mailerFolders(f.config, f.areas, false));
  ASSERT_EQ(file.size(), 11 * kImFolderRecordSize);
  namespace l = im_folder_layout;
  std::vector<std::string> titles;
  for (size_t at = 0; at < file.size(); at += kImFolderRecordSize) {
    titles.push_back(cString(file, at + l::kTitle, 41));
    EXPECT_EQ(loadLe32(&file[at + l::kPasswordCrc]), 0xFFFFFFFFu);
  }
  // Records 0 to 6 are the system and netmail folders. The four area folders follow in description
  // order, and the title field keeps 40 characters, which cuts the long description.
  EXPECT_THAT(std::vector<std::string>(titles.begin() + 7, titles.end()),
              ElementsAre("A Hudson echo", "Announcements of the region, read only h",
                          "Chat on this system", "Talk of the net"));
  // The JAM area: kind 4, its tag, no JAM bit in the flag word.
  const size_t talk = 10 * kImFolderRecordSize;
  EXPECT_EQ(file[talk + l::kKind], kImFolderJam);
  EXPECT_EQ(cString(file, talk + l::kAreaTag, 39), "FIDO.TALK");
  EXPECT_EQ(loadLe32(&file[talk + l::kBehave]), 0x80000004u);
  // A board folder is a Hudson folder of InterMail.
  EXPECT_EQ(file[2 * kImFolderRecordSize + l::kKind], kImFolderHudson);
}

TEST(MsgCfgFile, BoardsFromNetmailSettingsSystemBoardsAndAreas) {
  Fixture f;
  // kGenIncludeBdr fills the bad, duplicate and recovery board records. The end of the test shows
  // board 3 empty without it.
  f.config.genOptions |= kGenIncludeBdr;
  f.config.netReadLevel[0] = 5;
  const std::vector<uint8_t> file = encodeMsgCfg(f.config, f.areas);
  // One record for each of the 500 boards, with board n at offset (n - 1) * kMsgCfgRecordSize.
  ASSERT_EQ(file.size(), 500 * kMsgCfgRecordSize);
  namespace l = msgcfg_layout;
  // Names are stored as a length byte followed by that many characters, with no NUL.
  auto name = [&](int board) {
    const size_t at = static_cast<size_t>(board - 1) * kMsgCfgRecordSize;
    return std::string(reinterpret_cast<const char*>(&file[at + 1]), file[at]);
  };
  auto byte = [&](int board, size_t at) { return file[(board - 1) * kMsgCfgRecordSize + at]; };
  auto word = [&](int board, size_t at) {
    return loadLe16(&file[(board - 1) * kMsgCfgRecordSize + at]);
  };
  EXPECT_EQ(name(1), "Netmail Main");
  EXPECT_EQ(byte(1, l::kType), kMsgCfgNetmail);
  // netReadLevel[0] belongs to the main address, whose netmail board is 1.
  EXPECT_EQ(word(1, l::kReadLevel), 5);
  EXPECT_EQ(name(2), "Netmail of AKA 1");
  EXPECT_EQ(byte(2, l::kAka), 1);
  EXPECT_EQ(name(3), "Bad messages");
  // The bad board gets level 32000 and read-only kinds, although the fixture sets neither.
  EXPECT_EQ(word(3, l::kSysOpLevel), 32000);
  EXPECT_EQ(byte(3, l::kKinds), kMsgKindsReadOnly);
  // MSGCFG.DAT spells this board "Duplicate msgs", unlike the other outputs.
  EXPECT_EQ(name(4), "Duplicate msgs");
  EXPECT_EQ(name(10), "LOCAL.CHAT");
  EXPECT_EQ(byte(10, l::kType), kMsgCfgLocal);
  EXPECT_EQ(name(11), "HUDSON.ECHO");
  EXPECT_EQ(byte(11, l::kType), kMsgCfgEchomail);
  EXPECT_EQ(byte(11, l::kAka), 1);
  EXPECT_EQ(byte(11, l::kDeletes), 1);
  EXPECT_EQ(word(11, l::kMsgs), 200);
  EXPECT_EQ(word(11, l::kReadLevel), 10);
  // The origin line of board 11 uses the same length-prefixed form as the name.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[10 * 148 + l::kOriginLine + 1]),
                        byte(11, l::kOriginLine)),
            "Hudson origin");
  // No board 12 is configured, so its record has an empty name.
  EXPECT_EQ(name(12), "");
  // Without "Include B/D/R" the system boards stay empty.
  f.config.genOptions &= static_cast<uint16_t>(~kGenIncludeBdr);
  // Byte 0 of board 3's record is its name length, so 0 means no name.
  EXPECT_EQ(encodeMsgCfg(f.config, f.areas)[2 * 148], 0);
}

// Each file goes where its setting says, replaced whole; a directory that
// cannot take its file is named and the others are written all the same.
TEST(AutoExport, WritesTheFilesItsSettingsName) {
  test::TempDir dir;
  Fixture f;
  for (const char* sub : {"bbs", "gold", "folder"})
    std::filesystem::create_directory(dir.path() + sub);
  // A path without a trailing separator still names the directory, and AREAS.BBS lands inside
  // bbs/.
  setFieldText(f.config.autoAreasBbsPath, dir.path() + "bbs");
  setFieldText(f.config.autoGoldEdPath, dir.path() + "gold/");
  setFieldText(f.config.autoFolderPath, dir.path() + "folder/");
  // This directory does not exist. Writing MSGCFG.DAT there fails, and that failure is the only
  // message returned.
  setFieldText(f.config.autoBbsPath, dir.path() + "missing/");
  // autoExport reads its areas from this file, not from f.areas.
  test::writeAreaFile(dir.path(), f.config.maxExports, f.areas);
  // An existing lower-case areas.gld is replaced under its own name, and no upper-case AREAS.GLD
  // is created.
  test::writeFile(dir.path() + "gold/areas.gld", "an older file in lower case");

  EXPECT_THAT(autoExport(f.config, dir.path(), kWhen),
              ElementsAre("Can't open MSGCFG.DAT for output"));
  EXPECT_EQ(test::readFile(dir.path() + "bbs/AREAS.BBS"), areasBbsText(f.config, f.areas, kWhen));
  EXPECT_EQ(test::readFile(dir.path() + "gold/areas.gld"), goldEdAreasText(f.config, f.areas));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "gold/AREAS.GLD"));
  // With the default mailer, autoExport writes FOLDER.FD with the same eleven records as in the
  // encodeFolderFd test.
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "folder/FOLDER.FD"), 11 * kFolderFdRecordSize);

  // Switching the mailer writes IMFOLDER.CFG into the same folder directory instead.
  f.config.mailer = kMailerInterMail;
  EXPECT_THAT(autoExport(f.config, dir.path(), kWhen),
              ElementsAre("Can't open MSGCFG.DAT for output"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "folder/IMFOLDER.CFG"),
            11 * kImFolderRecordSize);

  // After the area file is damaged, only the area-file message comes back. The MSGCFG.DAT failure
  // is no longer reported.
  std::filesystem::remove(dir.path() + "NORVA.AR");
  test::writeFile(dir.path() + "NORVA.AR", "damaged");
  EXPECT_THAT(autoExport(f.config, dir.path(), kWhen),
              ElementsAre("Could not open Area File for AutoExport"));
}

TEST(AutoExport, JamnntpdGroups) {
  Fixture f;
  // Without kAreaLocal, LOCAL.CHAT is still a Hudson area and gets no line, because only JAM areas
  // are listed.
  f.areas[1].options &= static_cast<uint16_t>(~kAreaLocal);
  AreaRecord localJam = Fixture::area("SYSOP.NOTES", "Notes", 0, "/fido/jam/notes", {});
  // A local JAM area is listed with "$" before its tag.
  localJam.options |= kAreaLocal;
  // This JAM path contains a blank, which the space-separated line cannot hold. The area is left
  // out and its tag is reported in skipped.
  AreaRecord blank = Fixture::area("BLANK", "x", 0, "/fido/jam/with blank", {});
  f.areas.push_back(localJam);
  f.areas.push_back(blank);
  std::vector<std::string> skipped;
  // Each line holds the tag, group letter, main address and JAM path. The inactive OLD.ECHO is
  // missing.
  EXPECT_EQ(jamnntpdGroupsText(f.config, f.areas, skipped),
            "FIDO.TALK B 2:280/1 /fido/jam/talk\n"
            "ANNOUNCE A 2:280/1 /fido/jam/announce\n"
            "$SYSOP.NOTES A 2:280/1 /fido/jam/notes\n");
  EXPECT_THAT(skipped, ElementsAre("BLANK"));
}

}  // namespace
}  // namespace norva
