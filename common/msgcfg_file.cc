/*
 * Builds the MSGCFG.DAT image in memory as one zero-filled vector of 500 records of 148 bytes, the
 * record of board n starting at (n - 1) * 148. encodeMsgCfg picks one source per board and hands
 * that record's span to a filler for a netmail board, a system board or an echomail or local area.
 * A board that no source claims stays all zero. The fillers write only at msgcfg_layout offsets,
 * so every byte they leave alone keeps the vector's zero.
 */
#include "common/msgcfg_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/area_lists.h"
#include "common/le.h"

namespace norva {
namespace {

namespace l = msgcfg_layout;

// Text longer than size is cut to size characters. The length byte goes at `at` and the characters
// follow from at + 1, so the field takes size + 1 bytes: 40 gives 41, which is why kType is kName
// + 41. No NUL is written, and the bytes after n keep their zero.
void putPascal(std::span<uint8_t> record, size_t at, size_t size, std::string_view text) {
  const size_t n = std::min(text.size(), size);
  record[at] = static_cast<uint8_t>(n);
  std::memcpy(record.data() + at + 1, text.data(), n);
}

// Copies exactly four bytes, so the caller's flag array must hold at least four.
void putFlags(std::span<uint8_t> record, size_t at, const uint8_t* flags) {
  std::memcpy(record.data() + at, flags, 4);
}

// kBbsUsersB wins over kBbsUsersA: both bits set give 2, only A gives 1, neither gives 0.
uint8_t usersOf(uint8_t bbsAttrib) {
  if ((bbsAttrib & kBbsUsersB) != 0) return 2;
  return (bbsAttrib & kBbsUsersA) != 0 ? 1 : 0;
}

// aka indexes the configuration's per-AKA netmail arrays (0..31 from the caller). No origin line,
// message count or day fields are written, so they stay zero.
void netmailBoardRecord(std::span<uint8_t> r, const Config& c, int aka) {
  std::string name(fieldText(c.netComment[aka]));
  if (name.empty()) {
    char text[24];
    // The width of 2 pads one digit with a space: aka 5 gives "Netmail AKA  5". AKA 0 never uses
    // this text; it gets "Netmail Main".
    std::snprintf(text, sizeof text, "Netmail AKA %2u", static_cast<unsigned>(aka));
    name = aka == 0 ? "Netmail Main" : text;
  }
  putPascal(r, l::kName, 40, name);
  r[l::kType] = kMsgCfgNetmail;
  r[l::kKinds] = c.netMsgKinds[aka];
  r[l::kCombined] = (c.netBbsAttrib[aka] & kBbsCombined) != 0 ? 1 : 0;
  r[l::kUsers] = usersOf(c.netBbsAttrib[aka]);
  r[l::kAka] = static_cast<uint8_t>(aka);
  r[l::kDeletes] = (c.netBbsAttrib[aka] & kBbsDeletes) != 0 ? 1 : 0;
  storeLe16(&r[l::kReadLevel], c.netReadLevel[aka]);
  putFlags(r, l::kReadFlags, c.netReadFlags[aka]);
  storeLe16(&r[l::kWriteLevel], c.netBbsWriteLevel[aka]);
  putFlags(r, l::kWriteFlags, c.netWriteFlags[aka]);
  storeLe16(&r[l::kTemplateLevel], c.netTemplateLevel[aka]);
  putFlags(r, l::kTemplateFlags, c.netTemplateFlags[aka]);
  storeLe16(&r[l::kSysOpLevel], c.netSysOpLevel[aka]);
  putFlags(r, l::kSysOpFlags, c.netSysOpFlags[aka]);
  r[l::kTemplateGroups] = c.netTemplateGroups[aka];
}

// The type byte is left 0, which is kMsgCfgLocal. All four levels become 32000, and the four flag
// sets stay zero.
void systemBoardRecord(std::span<uint8_t> r, std::string_view name) {
  putPascal(r, l::kName, 40, name);
  r[l::kKinds] = kMsgKindsReadOnly;
  for (size_t at : {l::kReadLevel, l::kWriteLevel, l::kTemplateLevel, l::kSysOpLevel}) {
    storeLe16(&r[at], kMsgCfgSystemBoardLevel);
  }
}

void areaRecord(std::span<uint8_t> r, const Config& c, const AreaRecord& a) {
  const std::string_view comment = fieldText(a.comment);
  // The comment replaces the area name only when kGenUseCommentRa is set and the comment is not
  // empty.
  const bool useComment = (c.genOptions & kGenUseCommentRa) != 0 && !comment.empty();
  putPascal(r, l::kName, 40, useComment ? comment : fieldText(a.areaName));
  r[l::kType] = (a.options & kAreaLocal) != 0 ? kMsgCfgLocal : kMsgCfgEchomail;
  r[l::kKinds] = a.msgKinds;
  r[l::kCombined] = (a.bbsAttrib & kBbsCombined) != 0 ? 1 : 0;
  r[l::kUsers] = usersOf(a.bbsAttrib);
  // An originAka of 11 or more is stored as 0; for example, 12 becomes 0.
  r[l::kAka] = static_cast<uint8_t>(a.originAka < 11 ? a.originAka : 0);
  putPascal(r, l::kOriginLine, 58, fieldText(a.originLine));
  r[l::kDeletes] = (a.bbsAttrib & kBbsDeletes) != 0 ? 1 : 0;
  storeLe16(&r[l::kMsgs], a.msgs);
  storeLe16(&r[l::kDaysRcvd], a.daysRcvd);
  storeLe16(&r[l::kDaysOld], a.daysOld);
  storeLe16(&r[l::kReadLevel], a.readLevel);
  putFlags(r, l::kReadFlags, a.readFlags);
  storeLe16(&r[l::kWriteLevel], a.bbsWriteLevel);
  putFlags(r, l::kWriteFlags, a.writeFlags);
  storeLe16(&r[l::kTemplateLevel], a.templateLevel);
  putFlags(r, l::kTemplateFlags, a.templateFlags);
  storeLe16(&r[l::kSysOpLevel], a.sysOpLevel);
  putFlags(r, l::kSysOpFlags, a.sysOpFlags);
  r[l::kTemplateGroups] = a.templateGroups;
}

}  // namespace

std::vector<uint8_t> encodeMsgCfg(const Config& config, std::span<const AreaRecord> areas) {
  std::vector<uint8_t> out(size_t{kMsgCfgBoards} * kMsgCfgRecordSize, 0);
  const bool systemBoards = (config.genOptions & kGenIncludeBdr) != 0;
  for (int board = 1; board <= kMsgCfgBoards; ++board) {
    // Board 3, for example, takes bytes 296..443.
    std::span<uint8_t> r = std::span<uint8_t>(out).subspan(
        static_cast<size_t>(board - 1) * kMsgCfgRecordSize, kMsgCfgRecordSize);
    // All 32 AKAs are scanned in order. The first one whose netmail board is written and equals
    // this board wins, so two AKAs on one board give the lower AKA.
    int aka = 0;
    while (aka < 32 &&
           !(netmailBoardWrittenFor(config, aka) && config.netmailBoard[aka] == board)) {
      ++aka;
    }
    if (aka < 32) {
      netmailBoardRecord(r, config, aka);
      continue;
    }
    // These boards are written only with kGenIncludeBdr. They are tested in the order duplicate,
    // bad, recovery, so a board number shared by two of them gets the first name.
    if (systemBoards) {
      if (board == config.dupBoard) {
        systemBoardRecord(r, "Duplicate msgs");
        continue;
      }
      if (board == config.badBoard) {
        systemBoardRecord(r, "Bad messages");
        continue;
      }
      if (board == config.recBoard) {
        systemBoardRecord(r, "Recovery board");
        continue;
      }
    }
    // Only the first area of this board without a msgBasePath counts. If that area is inactive or
    // lacks kAreaBbsExport, the record stays zero even when a later area of the same board would
    // qualify.
    const auto area = std::find_if(areas.begin(), areas.end(), [board](const AreaRecord& a) {
      return a.board == board && fieldText(a.msgBasePath).empty();
    });
    if (area != areas.end() && (area->options & kAreaActive) != 0 &&
        (area->options & kAreaBbsExport) != 0) {
      areaRecord(r, config, *area);
    }
  }
  return out;
}

}  // namespace norva
