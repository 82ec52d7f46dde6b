// The area window: every field of one area record as a menu, in the mode
// of its caller (display only, edit, insert, global change, a netmail
// board, the area defaults), with the board, board-code, group, AKA and
// JAM base name pickers and the checks they make.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "common/area_record.h"
#include "common/config.h"
#include "setup/area_table.h"
#include "setup/menu.h"
#include "setup/toolkit.h"

namespace norva::setup {

enum class AreaWindowMode { kBrowse, kEdit, kInsert, kGlobal, kNetmailBoard, kDefaults };

inline constexpr int kAreaWindowLeft = 0;
inline constexpr int kAreaWindowTop = 5;

inline constexpr char kBaseNameUsedText[] = "Message base name already used. Edit ?";
inline constexpr char kBoardCodeHudsonText[] =
    "Board codes can only be used for non-QuickBBS Gold areas";
inline constexpr char kBoardCodePassThroughText[] =
    "Board codes cannot be used for pass-through areas";

struct AreaWindowContext {
  const Config& config;
  // Boards and board codes taken by everything but the record edited.
  BoardUse used;
  // Whether another area has this JAM base.
  std::function<bool(std::string_view)> baseNameUsed;
  // The " Nodes " list of the record's export list; true when it changed.
  std::function<bool(AreaRecord&)> editExports;
};

// The window's menu over record (which must outlive it).
std::unique_ptr<Menu> buildAreaWindow(Toolkit& tk, AreaRecord& record, AreaWindowMode mode,
                                      const AreaWindowContext& context);

// The first group letter of a group mask ('A' when none is set).
char groupLetter(uint32_t group);

}  // namespace norva::setup
