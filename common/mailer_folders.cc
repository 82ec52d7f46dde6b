/*
 * Builds the mailer's folder list from the configuration and the area records, then encodes that
 * list as FrontDoor or InterMail folder records. mailerFolders lists the system folders first:
 * netmail directories, personal and sent echomail, the system boards and one netmail board per
 * AKA. The active areas come after them, sorted by title when the option is set. encodeFolderFd
 * and encodeImFolder turn the same list into zero-filled fixed-size records, and each clamps the
 * AKA to the range its own table holds.
 */
#include "common/mailer_folders.h"

#include <algorithm>
#include <cstring>

#include "common/area_lists.h"
#include "common/le.h"

namespace norva {
namespace {

constexpr uint32_t kBehaveExport = 0x00000004;
constexpr uint32_t kBehaveEchoInfo = 0x00000002;
constexpr uint32_t kBehavePrivate = 0x00000010;
constexpr uint32_t kBehaveJam = 0x01000000;
constexpr uint32_t kBehaveHudson = 0x10000000;
constexpr uint32_t kBehaveLocal = 0x40000000;
constexpr uint32_t kBehaveEcho = 0x80000000;
constexpr uint32_t kNetmailDirectoryFolder = 0x48000024;
constexpr uint32_t kLocalDirectoryFolder = 0x40000024;
constexpr uint32_t kSystemBoardFolder = 0x50000024;
constexpr uint32_t kNetmailBoardFolder = 0x18000014;

// At most size-1 bytes are copied, so the field's last byte keeps the zero of the zero-filled
// output and the text stays NUL-terminated. For example, a 70-character path in the 65-byte path
// field keeps its first 64 characters.
void putText(std::span<uint8_t> record, size_t at, size_t size, std::string_view text) {
  std::memcpy(record.data() + at, text.data(), std::min(text.size(), size - 1));
}

// A directory folder keeps board 0 and the default kind kImFolderMsg.
MailerFolder directoryFolder(std::string title, std::string_view path, uint32_t behave) {
  MailerFolder f;
  f.title = std::move(title);
  f.path = std::string(path);
  f.behave = behave;
  return f;
}

MailerFolder boardFolder(std::string title, uint16_t board, uint32_t behave) {
  MailerFolder f;
  f.title = std::move(title);
  f.board = board;
  f.behave = behave;
  f.kind = kImFolderHudson;
  return f;
}

}  // namespace

std::vector<MailerFolder> mailerFolders(const Config& config, std::span<const AreaRecord> areas,
                                        bool jamInFolderFd) {
  std::vector<MailerFolder> folders;
  const std::string_view sent = fieldText(config.sentPath);
  const std::string_view rcvd = fieldText(config.rcvdPath);
  // When sent and received netmail share one non-empty directory, a single combined folder is
  // listed instead of two folders with the same path.
  if (!sent.empty() && sent == rcvd) {
    folders.push_back(directoryFolder("Sent/Received netmail", sent, kNetmailDirectoryFolder));
  } else {
    if (!sent.empty()) {
      folders.push_back(directoryFolder("Sent netmail", sent, kNetmailDirectoryFolder));
    }
    if (!rcvd.empty()) {
      folders.push_back(directoryFolder("Received netmail", rcvd, kNetmailDirectoryFolder));
    }
  }
  if (const std::string_view pmail = fieldText(config.pmailPath); !pmail.empty()) {
    folders.push_back(directoryFolder("Personal mail", pmail, kLocalDirectoryFolder));
  }
  if (const std::string_view echo = fieldText(config.sentEchoPath); !echo.empty()) {
    folders.push_back(directoryFolder("Sent echomail", echo, kLocalDirectoryFolder));
  }
  if (config.dupBoard != 0) {
    folders.push_back(boardFolder("Duplicate messages", config.dupBoard, kSystemBoardFolder));
  }
  if (config.badBoard != 0) {
    folders.push_back(boardFolder("Bad messages", config.badBoard, kSystemBoardFolder));
  }
  if (config.recBoard != 0) {
    folders.push_back(boardFolder("Recovery board", config.recBoard, kSystemBoardFolder));
  }
  // Every AKA whose netmail board is written gets a folder. With no comment its title is "NETMAIL
  // MAIN" for AKA 0 and "NETMAIL AKA n" otherwise.
  for (int aka = 0; aka < 32; ++aka) {
    if (!netmailBoardWrittenFor(config, aka)) continue;
    std::string title(fieldText(config.netComment[aka]));
    if (title.empty()) title = aka == 0 ? "NETMAIL MAIN" : "NETMAIL AKA " + std::to_string(aka);
    uint32_t behave = kNetmailBoardFolder;
    if ((config.netBbsAttrib[aka] & 0x01) != 0) behave |= kBehaveEchoInfo;
    MailerFolder f = boardFolder(std::move(title), config.netmailBoard[aka], behave);
    // The origin is clamped to 19, so AKA 25 gets origin 19. aka keeps the full value, and each
    // encoder clamps it again to its own range.
    f.origin = static_cast<uint8_t>(aka > 18 ? 19 : aka);
    f.aka = static_cast<uint16_t>(aka);
    folders.push_back(std::move(f));
  }
  const bool useComment = (config.genOptions & kGenUseCommentFolder) != 0;
  std::vector<MailerFolder> areaFolders;
  for (const AreaRecord& area : areas) {
    const std::string_view base = fieldText(area.msgBasePath);
    // Areas that are inactive, or that have neither a JAM base path nor a Hudson board, get no
    // folder.
    if ((area.options & kAreaActive) == 0 || (base.empty() && area.board == 0)) continue;
    const bool local = (area.options & kAreaLocal) != 0;
    MailerFolder f;
    const std::string_view comment = fieldText(area.comment);
    // The comment becomes the title only when "Use comment" is set and the comment is not empty.
    // The tag is always the area name.
    f.title = std::string(useComment && !comment.empty() ? comment : fieldText(area.areaName));
    f.tag = std::string(fieldText(area.areaName));
    uint32_t behave = local ? kBehaveLocal : (kBehaveEcho | kBehaveExport);
    if ((area.bbsAttrib & kBbsEchoInfo) != 0) behave |= kBehaveEchoInfo;
    if (area.msgKinds == kMsgKindsPrivate) behave |= kBehavePrivate;
    // A non-empty base path wins: such an area becomes a JAM folder even when it also has a board
    // number.
    if (!base.empty()) {
      f.path = std::string(base);
      f.kind = kImFolderJam;
      if (jamInFolderFd) behave |= kBehaveJam;
    } else {
      f.board = area.board;
      f.kind = kImFolderHudson;
      behave |= kBehaveHudson;
    }
    f.behave = behave;
    // An originAka of 20 or more gives origin 0, unlike the netmail boards, which clamp to 19.
    f.origin = static_cast<uint8_t>(area.originAka < 20 ? area.originAka : 0);
    f.aka = area.originAka;
    areaFolders.push_back(std::move(f));
  }
  if (useComment) {
    // The sort is stable, so areas with equal titles keep their file order. Bytes compare as
    // unsigned and case-sensitively, so "Zed" sorts before "abc" and bytes above 127 sort after
    // ASCII.
    std::stable_sort(
        areaFolders.begin(), areaFolders.end(), [](const MailerFolder& a, const MailerFolder& b) {
          return std::lexicographical_compare(
              a.title.begin(), a.title.end(), b.title.begin(), b.title.end(), [](char x, char y) {
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
              });
        });
  }
  // Area folders always follow the system folders; the sort reorders only the areas.
  folders.insert(folders.end(), areaFolders.begin(), areaFolders.end());
  return folders;
}

std::vector<uint8_t> encodeFolderFd(std::span<const MailerFolder> folders) {
  namespace l = folder_fd_layout;
  // The zero-filled buffer leaves every field that is not set at zero.
  std::vector<uint8_t> out(folders.size() * kFolderFdRecordSize, 0);
  for (size_t i = 0; i < folders.size(); ++i) {
    const MailerFolder& f = folders[i];
    std::span<uint8_t> r =
        std::span<uint8_t>(out).subspan(i * kFolderFdRecordSize, kFolderFdRecordSize);
    putText(r, l::kPath, 65, f.path);
    putText(r, l::kTitle, 41, f.title);
    r[l::kOrigin] = f.origin;
    storeLe32(&r[l::kBehave], f.behave);
    storeLe32(&r[l::kPasswordCrc], kFolderNoPassword);
    storeLe32(&r[l::kUsers], kFolderAllUsers);
    // FrontDoor's use-AKA field takes 0..10; any higher AKA is written as 0.
    r[l::kUseAka] = static_cast<uint8_t>(f.aka < 11 ? f.aka : 0);
    storeLe16(&r[l::kBoard], f.board);
  }
  return out;
}

std::vector<uint8_t> encodeImFolder(std::span<const MailerFolder> folders) {
  namespace l = im_folder_layout;
  std::vector<uint8_t> out(folders.size() * kImFolderRecordSize, 0);
  for (size_t i = 0; i < folders.size(); ++i) {
    const MailerFolder& f = folders[i];
    std::span<uint8_t> r =
        std::span<uint8_t>(out).subspan(i * kImFolderRecordSize, kImFolderRecordSize);
    putText(r, l::kPath, 65, f.path);
    r[l::kKind] = f.kind;
    putText(r, l::kAreaTag, 39, f.tag);
    r[l::kOrigin] = f.origin;
    putText(r, l::kTitle, 41, f.title);
    // InterMail's use-AKA field takes 0..20; any higher AKA is written as 0. The uplink,
    // high-water, access-flag, timestamp and reserved fields stay zero.
    r[l::kUseAka] = static_cast<uint8_t>(f.aka < 21 ? f.aka : 0);
    storeLe16(&r[l::kBoard], f.board);
    storeLe32(&r[l::kBehave], f.behave);
    storeLe32(&r[l::kPasswordCrc], kFolderNoPassword);
    storeLe32(&r[l::kUsers], kFolderAllUsers);
  }
  return out;
}

}  // namespace norva
