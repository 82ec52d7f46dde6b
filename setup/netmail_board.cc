/*
 * Edits the netmail board of one own address, and the area defaults, through the shared area
 * window. For a netmail board, that address's entries in the configuration's net* tables are
 * copied into a scratch AreaRecord. The window edits the record, and after a confirmed exit the
 * record is copied back. Items bound to fields with no table entry are dimmed. Before the window
 * is built, board numbers already taken elsewhere are marked in the context.
 */
#include "setup/netmail_board.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/system_file_image.h"
#include "setup/area_window.h"
#include "setup/export_list.h"
#include "setup/item_kinds.h"

namespace norva::setup {
namespace {

// Copies the table entries of aka between the configuration and a record;
// toRecord chooses the direction.
void mirror(Config& c, AreaRecord& r, int a, bool toRecord) {
  // One field list serves both directions, so each size must match the width of both the table
  // entry and the record field.
  auto copy = [toRecord](void* config, void* record, size_t size) {
    if (toRecord) {
      std::memcpy(record, config, size);
    } else {
      std::memcpy(config, record, size);
    }
  };
  copy(c.netComment[a], r.comment, sizeof r.comment);
  copy(c.netQwkName[a], r.qwkName, sizeof r.qwkName);
  copy(&c.netOptions[a], &r.options, 2);
  copy(&c.netMsgKinds[a], &r.msgKinds, 1);
  copy(&c.netDaysOld[a], &r.daysOld, 2);
  copy(&c.netMsgs[a], &r.msgs, 2);
  copy(&c.netTemplateGroups[a], &r.templateGroups, 1);
  copy(&c.netBbsAttrib[a], &r.bbsAttrib, 1);
  copy(&c.netAllGroups[a], &r.allGroups, 1);
  copy(&c.netBbsAttrib2[a], &r.bbsAttrib2, 2);
  copy(&c.netAliases[a], &r.aliases, 1);
  copy(&c.netRaGroup[a], &r.raGroup, 2);
  copy(c.netAltGroups[a], r.altGroups, 6);
  copy(&c.netMinAge[a], &r.minAge, 2);
  copy(&c.netDaysRcvd[a], &r.daysRcvd, 2);
  copy(&c.netReplyStat[a], &r.replyStat, 1);
  copy(&c.netReadLevel[a], &r.readLevel, 2);
  copy(c.netReadFlags[a], r.readFlags, 4);
  // The configuration keeps the flag bytes of an address in one array, while the record splits
  // them into two four-byte fields, hence the offset of 4.
  copy(c.netReadFlags[a] + 4, r.readFlags2, 4);
  copy(&c.netBbsWriteLevel[a], &r.bbsWriteLevel, 2);
  copy(c.netWriteFlags[a], r.writeFlags, 4);
  copy(c.netWriteFlags[a] + 4, r.writeFlags2, 4);
  copy(&c.netSysOpLevel[a], &r.sysOpLevel, 2);
  copy(c.netSysOpFlags[a], r.sysOpFlags, 4);
  copy(c.netSysOpFlags[a] + 4, r.sysOpFlags2, 4);
  copy(&c.netTemplateLevel[a], &r.templateLevel, 2);
  copy(c.netTemplateFlags[a], r.templateFlags, 4);
  copy(&c.netmailBoard[a], &r.board, 2);
}

// Every item whose field a netmail board does not have is dimmed: an edit
// of it would be lost.
void dimUnmirrored(Menu& menu, const AreaRecord& r) {
  for (MenuItem& item : menu.items) {
    if (item.submenu != nullptr) {
      dimUnmirrored(*item.submenu, r);
      continue;
    }
    // The edited field is the first bound pointer among word, dword, the choice's word and text.
    // It is compared by address with the record fields that mirror never copies.
    const void* field = item.word != nullptr    ? static_cast<const void*>(item.word)
                        : item.dword != nullptr ? static_cast<const void*>(item.dword)
                        : item.choice != nullptr && item.choice->word != nullptr
                            ? static_cast<const void*>(item.choice->word)
                        : item.text != nullptr ? static_cast<const void*>(item.text)
                                               : nullptr;
    bool unmirrored = field == &r.writeLevel || field == &r.group || field == &r.originAka ||
                      field == &r.alsoSeenBy || field == r.originLine || field == &r.boardCode;
    // The Export item is matched by its label, since mirror copies no export list.
    if (item.label == "Export") unmirrored = true;
    if (unmirrored) item.kindWord |= kind::kDimmed;
  }
}

}  // namespace

bool editNetmailBoard(Toolkit& tk, SetupState& state, int aka) {
  Config& c = state.config;
  // Zero-initialized, so fields that mirror does not fill start at zero.
  AreaRecord r{};
  mirror(c, r, aka, true);
  char name[32];
  if (aka == 0) {
    std::snprintf(name, sizeof name, "Netmail Main");
  } else {
    std::snprintf(name, sizeof name, "Netmail AKA %u", static_cast<unsigned>(aka));
  }
  std::memcpy(r.areaName, name, std::strlen(name) + 1);
  AreaWindowContext context{c, {}, {}, {}};
  // Boards of the areas, the special boards and the other netmail boards.
  if (const auto image = readSystemFileImage(kAreaFile, state.systemDir, c.maxExports);
      image.ok()) {
    for (const AreaRecord& area : areaRecordsOf(*image)) {
      // Only boards from 1 to kMaxBoardCode are marked. If the area file cannot be read, area
      // boards are simply not marked.
      if (area.board >= 1 && area.board <= kMaxBoardCode) context.used.set(area.board);
    }
  }
  for (uint16_t board : {c.badBoard, c.dupBoard, c.recBoard}) {
    if (board >= 1 && board <= kMaxBoardCode) context.used.set(board);
  }
  for (int i = 0; i < 32; ++i) {
    // The board of the address being edited is skipped, so its own number is not counted as taken.
    if (i != aka && c.netmailBoard[i] >= 1 && c.netmailBoard[i] <= kMaxBoardCode) {
      context.used.set(c.netmailBoard[i]);
    }
  }
  std::unique_ptr<Menu> window = buildAreaWindow(tk, r, AreaWindowMode::kNetmailBoard, context);
  dimUnmirrored(*window, r);
  // A cancelled window returns false with the configuration untouched, since nothing has been
  // copied back yet.
  if (!runMenu(tk, *window, kAreaWindowLeft, kAreaWindowTop)) return false;
  // Change is found by comparing the whole configuration byte by byte before and after the copy
  // back.
  Config before = c;
  mirror(c, r, aka, false);
  return std::memcmp(&before, &c, sizeof c) != 0;
}

bool editAreaDefaults(Toolkit& tk, SetupState& state) {
  AreaWindowContext context{state.config, {}, {}, {}};
  const int maxExports = state.config.maxExports;
  context.editExports = [&tk, maxExports](AreaRecord& r) {
    return editExportList(tk, r, maxExports);
  };
  std::unique_ptr<Menu> window =
      buildAreaWindow(tk, state.areaDefaults, AreaWindowMode::kDefaults, context);
  // The window works on state.areaDefaults itself with no copy back here; the result is runMenu's.
  return runMenu(tk, *window, kAreaWindowLeft, kAreaWindowTop);
}

}  // namespace norva::setup
