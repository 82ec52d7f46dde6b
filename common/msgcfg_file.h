// MSGCFG.DAT, the message areas of the QuickBBS bulletin-board program as
// AutoExport writes them: 500 records of 148 bytes, one per Hudson board.
// Names are Pascal strings (a length byte, then the characters); every
// integer is little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"

namespace norva {

inline constexpr size_t kMsgCfgRecordSize = 148;
inline constexpr int kMsgCfgBoards = 500;

namespace msgcfg_layout {
inline constexpr size_t kName = 0;  // length byte + 40
inline constexpr size_t kType = 41;
inline constexpr size_t kKinds = 42;
inline constexpr size_t kCombined = 43;
inline constexpr size_t kUsers = 44;
inline constexpr size_t kAka = 45;
inline constexpr size_t kOriginLine = 46;  // length byte + 58
inline constexpr size_t kDeletes = 105;
inline constexpr size_t kMsgs = 106;
inline constexpr size_t kDaysRcvd = 108;
inline constexpr size_t kDaysOld = 110;
inline constexpr size_t kReadLevel = 112;
inline constexpr size_t kReadFlags = 114;
inline constexpr size_t kWriteLevel = 118;
inline constexpr size_t kWriteFlags = 120;
inline constexpr size_t kTemplateLevel = 124;
inline constexpr size_t kTemplateFlags = 126;
inline constexpr size_t kSysOpLevel = 130;
inline constexpr size_t kSysOpFlags = 132;
inline constexpr size_t kTemplateGroups = 138;
}  // namespace msgcfg_layout
static_assert(msgcfg_layout::kType == msgcfg_layout::kName + 1 + 40);
static_assert(msgcfg_layout::kDeletes == msgcfg_layout::kOriginLine + 1 + 58);
static_assert(msgcfg_layout::kSysOpFlags + 4 == 136);

inline constexpr uint8_t kMsgCfgLocal = 0;
inline constexpr uint8_t kMsgCfgNetmail = 1;
inline constexpr uint8_t kMsgCfgEchomail = 3;
inline constexpr uint16_t kMsgCfgSystemBoardLevel = 32000;

// The whole file: for each board 1..500 the netmail board of the first own
// address that has it, else (with "Include B/D/R") the duplicate, bad or
// recovery board, else the first area of the board without a JAM base when
// it is active and has "BBS Export", else an empty record.
std::vector<uint8_t> encodeMsgCfg(const Config& config, std::span<const AreaRecord> areas);

}  // namespace norva
