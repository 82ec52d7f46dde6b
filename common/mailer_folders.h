// The folder file of the mailer that AutoExport writes: FrontDoor's
// FOLDER.FD (122-byte records) or InterMail's IMFOLDER.CFG (186-byte
// records), bare arrays of records in the layouts those programs publish.
// Texts are NUL-terminated C strings, zero-filled; every integer is
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"

namespace norva {

inline constexpr size_t kFolderFdRecordSize = 122;
inline constexpr size_t kImFolderRecordSize = 186;
inline constexpr uint32_t kFolderAllUsers = 1023;          // the ten users of the mailer
inline constexpr uint32_t kFolderNoPassword = 0xFFFFFFFF;  // password CRC: none

namespace folder_fd_layout {
inline constexpr size_t kPath = 0;    // char[65]
inline constexpr size_t kTitle = 65;  // char[41]
inline constexpr size_t kOrigin = 106;
inline constexpr size_t kBehave = 107;
inline constexpr size_t kPasswordCrc = 111;
inline constexpr size_t kUsers = 115;
inline constexpr size_t kUseAka = 119;
inline constexpr size_t kBoard = 120;
}  // namespace folder_fd_layout
static_assert(folder_fd_layout::kTitle == folder_fd_layout::kPath + 65);
static_assert(folder_fd_layout::kOrigin == folder_fd_layout::kTitle + 41);
static_assert(folder_fd_layout::kBoard + 2 == kFolderFdRecordSize);

namespace im_folder_layout {
inline constexpr size_t kPath = 0;  // char[65]
inline constexpr size_t kKind = 65;
inline constexpr size_t kAreaTag = 66;  // char[39]
inline constexpr size_t kOrigin = 105;
inline constexpr size_t kTitle = 106;  // char[41]
inline constexpr size_t kUseAka = 147;
inline constexpr size_t kBoard = 148;
inline constexpr size_t kUplink = 150;  // four u16
inline constexpr size_t kBehave = 158;
inline constexpr size_t kHighWater = 162;
inline constexpr size_t kPasswordCrc = 166;
inline constexpr size_t kUsers = 170;
inline constexpr size_t kAccessFlags = 174;
inline constexpr size_t kTimestamp = 178;
inline constexpr size_t kReserved = 182;
}  // namespace im_folder_layout
static_assert(im_folder_layout::kAreaTag == im_folder_layout::kKind + 1);
static_assert(im_folder_layout::kOrigin == im_folder_layout::kAreaTag + 39);
static_assert(im_folder_layout::kUseAka == im_folder_layout::kTitle + 41);
static_assert(im_folder_layout::kReserved + 4 == kImFolderRecordSize);

// InterMail folder kinds.
inline constexpr uint8_t kImFolderMsg = 0;
inline constexpr uint8_t kImFolderHudson = 1;
inline constexpr uint8_t kImFolderJam = 4;

// One folder as both files describe it.
struct MailerFolder {
  std::string title;
  std::string path;    // a *.MSG directory or a JAM base; empty for a Hudson board
  uint16_t board = 0;  // Hudson board
  uint32_t behave = 0;
  uint8_t origin = 0;  // 0..19
  uint16_t aka = 0;    // the own address; each file keeps what its table holds
  std::string tag;     // InterMail: the area tag
  uint8_t kind = kImFolderMsg;
  friend bool operator==(const MailerFolder&, const MailerFolder&) = default;
};

// The folders, in the order the file lists them: sent and received
// netmail, personal mail, sent echomail, the duplicate, bad and recovery
// boards, the netmail boards, then the active areas that have a board or a
// JAM base (by title with "Use comment", else in file order). jamInFolderFd:
// the FrontDoor file marks a JAM folder in its flag word.
std::vector<MailerFolder> mailerFolders(const Config& config, std::span<const AreaRecord> areas,
                                        bool jamInFolderFd);

std::vector<uint8_t> encodeFolderFd(std::span<const MailerFolder> folders);
std::vector<uint8_t> encodeImFolder(std::span<const MailerFolder> folders);

}  // namespace norva
