/*
 * Builds the area edit window as a Menu whose items point straight at the fields of an AreaRecord.
 * The board, board code, group, Other AKAs, JAM base and export items are pickers, and their
 * lambdas hold tk and r by reference, so both must outlive the returned menu. bbsInfo fills the
 * QuickBBS info submenu. The window mode decides which items are dimmed: netmail boards lose name,
 * comment and JAM base, defaults lose the name, and global change loses every per-area unique
 * field. The board-use set is copied into the pickers that need it.
 */
#include "setup/area_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "setup/aka_choices.h"
#include "setup/board_picker.h"
#include "setup/dialogs.h"
#include "setup/field_editor.h"
#include "setup/item_kinds.h"
#include "setup/keys.h"

namespace norva::setup {
namespace {

// The value columns of the second, third and fourth item columns of the window.
constexpr int kCol2 = 20;
constexpr int kCol3 = 37;
constexpr int kCol4 = 54;
constexpr int kBoardCodeWindowLines = 7;  // three free codes, the current one, three more
// The number of free-code steps taken by PgUp and PgDn in the board code window.
constexpr int kBoardCodePage = 6;

std::string textOf(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// Date items are always added dimmed.
MenuItem& addDate(Menu& menu, std::string label, int column, uint32_t& field, std::string help) {
  MenuItem item;
  item.kindWord = kind::kDate | kind::kDimmed;
  item.label = std::move(label);
  item.column = column;
  item.dword = &field;
  item.help = std::move(help);
  return addItem(menu, std::move(item));
}

void dim(MenuItem& item) { item.kindWord |= kind::kDimmed; }

// The place of item i of the window on the screen.
void valuePlace(Menu& menu, int i, int left, int top, int* x, int* y) {
  // The layout is recomputed on each call. The row is offset by one below top.
  MenuLayout layout = layoutMenu(menu);
  *x = left + layout.places[i].valueColumn;
  *y = top + 1 + layout.places[i].row;
}

// The next free code from `from` in direction (+1 / -1), or 0 when none.
int nextFreeCode(const BoardUse& used, int from, int direction) {
  // from is itself checked first. For example, with 5 and 6 used, from 5 upward gives 7; leaving
  // 1..kMaxBoardCode gives 0.
  for (int code = from; code >= 1 && code <= kMaxBoardCode; code += direction) {
    if (!used.test(static_cast<size_t>(code))) return code;
  }
  return 0;
}

// The " Board " window of the board code: free codes only.
bool pickBoardCode(Toolkit& tk, AreaRecord& r, const BoardUse& used) {
  // A board code is offered only when no Hudson board is set and the area has a JAM base;
  // otherwise a message is shown and nothing changes.
  if (r.board != 0) {
    messageBox(tk, kBoardCodeHudsonText);
    return false;
  }
  if (r.msgBasePath[0] == '\0') {
    messageBox(tk, kBoardCodePassThroughText);
    return false;
  }
  constexpr int left = 60;
  constexpr int top = 8;
  if (!tk.openWindow(" Board ", left, top, left + 11, top + kBoardCodeWindowLines + 1)) {
    return false;
  }
  const ColorSet& c = tk.colors();
  // current 0 stands for none.
  int current = r.boardCode;
  auto draw = [&] {
    // Lines 0..2: the free codes below, 3: the current one, 4..6: above.
    int below[3] = {0, 0, 0};
    int above[3] = {0, 0, 0};
    int code = current;
    // Each slot holds the next free code below the previous one. For example, with current 10 and
    // 9 used, the slots are 8, 7 and 6, drawn top-down as 6, 7 and 8.
    for (int& b : below) b = code = code > 1 ? nextFreeCode(used, code - 1, -1) : 0;
    code = current;
    for (int& a : above)
      a = code = code >= 0 && code < kMaxBoardCode ? nextFreeCode(used, code + 1, 1) : 0;
    for (int line = 0; line < kBoardCodeWindowLines; ++line) {
      int value = line < 3 ? below[2 - line] : line == 3 ? current : above[line - 4];
      std::string text = line == 3 && value == 0 ? "None" : value == 0 ? "" : std::to_string(value);
      text.resize(8, ' ');
      if (line == 3) {
        tk.putText(" " + text, left + 1, top + 1 + line, c.highlightForeground,
                   c.highlightBackground, kMonoInverse);
      } else {
        tk.putText(" " + text, left + 1, top + 1 + line, c.label, c.windowBackground, kMonoNormal);
      }
    }
  };
  // Moving down past code 1 reaches 0 (None) and stops there. Moving up past the last free code
  // leaves current unchanged.
  auto move = [&](int steps, int direction) {
    for (int i = 0; i < steps; ++i) {
      int next = direction < 0 ? (current > 1 ? nextFreeCode(used, current - 1, -1) : 0)
                               : nextFreeCode(used, current + 1, 1);
      if (next == 0 && direction > 0) break;
      current = next;
      if (current == 0) break;
    }
  };
  bool changed = false;
  for (;;) {
    draw();
    tk.showStatus("Board number used for MESSAGES.RA");
    int k = tk.getKey();
    if (k == key::kEsc) break;
    if (k == key::kEnter) {
      // Enter reports a change only when the code differs; Esc leaves r untouched.
      changed = current != r.boardCode;
      r.boardCode = static_cast<uint16_t>(current);
      break;
    }
    if (k == key::kUp) move(1, -1);
    if (k == key::kDown) move(1, 1);
    if (k == key::kPgUp) move(kBoardCodePage, -1);
    if (k == key::kPgDn) move(kBoardCodePage, 1);
    // A digit opens a four-digit edit seeded with that digit.
    if (k >= '0' && k <= '9') {
      if (!tk.openWindow(" Board code ", left - 4, top + 3, left + 11, top + 5)) continue;
      std::string text(1, static_cast<char>(k));
      int end = editLine(tk, text, 4, left - 2, top + 4, kind::kNumber, {}, true);
      tk.closeWindow();
      if (end == key::kEsc) continue;
      int typed = text.empty() ? 0 : std::stoi(text);
      // A typed value outside 1..kMaxBoardCode gives None; otherwise the first free code at or
      // above it is taken. For example, typing 100 with 100 used gives 101.
      current = typed < 1 || typed > kMaxBoardCode ? 0 : nextFreeCode(used, typed, 1);
    }
  }
  tk.closeWindow();
  return changed;
}

// A letter A..Z from a small window; Enter or Esc keep the group.
bool pickGroup(Toolkit& tk, uint32_t& group) {
  // The group is a one-bit mask. For example, C gives 1 << 2 = 4. Any other key, or the same
  // group, reports no change.
  int k = askKeys(tk, "Group (A-Z)", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  if (k < 'A' || k > 'Z') return false;
  uint32_t mask = 1u << (k - 'A');
  if (group == mask) return false;
  group = mask;
  return true;
}

// " Other AKAs ": the defined AKAs, Enter toggles one.
bool pickOtherAkas(Toolkit& tk, const Config& config, uint32_t& bits) {
  std::vector<int> akas;
  // An AKA counts as defined when its zone is nonzero. The config index is kept, so each bit
  // follows the config slot, not the display row.
  for (int i = 0; i < 32; ++i) {
    if (config.akaList[i].address.zone != 0) akas.push_back(i);
  }
  if (akas.empty()) return false;
  // At most 16 rows are shown; longer lists scroll.
  const int rows = std::min<int>(static_cast<int>(akas.size()), 16);
  constexpr int left = 20;
  constexpr int top = 4;
  if (!tk.openWindow(" Other AKAs ", left, top, left + 41, top + rows + 1)) return false;
  const ColorSet& c = tk.colors();
  int current = 0;
  int first = 0;
  bool changed = false;
  for (;;) {
    // Keeps current in view. For example, with 16 rows and current 20, first becomes at least 5.
    first = std::clamp(first, std::max(0, current - rows + 1), current);
    for (int line = 0; line < rows; ++line) {
      int i = akas[first + line];
      char text[48];
      std::snprintf(text, sizeof text, " AKA %2u : %-23s %c", static_cast<unsigned>(i),
                    formatAddress(config.akaList[i].address).c_str(),
                    (bits >> i) & 1 ? '\xFB' : ' ');
      bool on = first + line == current;
      tk.putText(text, left + 1, top + 1 + line, on ? c.highlightForeground : c.label,
                 on ? c.highlightBackground : c.windowBackground, on ? kMonoInverse : kMonoNormal);
    }
    int k = tk.getKey();
    if (k == key::kEsc) break;
    int n = static_cast<int>(akas.size());
    // Up and Down wrap around the list.
    if (k == key::kUp) current = (current + n - 1) % n;
    if (k == key::kDown) current = (current + 1) % n;
    if (k == key::kEnter) {
      // Each toggle counts as a change, even one that undoes an earlier toggle.
      bits ^= 1u << akas[current];
      changed = true;
    }
  }
  tk.closeWindow();
  return changed;
}

// For example, bits 0b101 give "0 2"; no bits give "None".
std::string otherAkasText(uint32_t bits) {
  std::string text;
  for (int i = 0; i < 32; ++i) {
    if ((bits >> i) & 1) text += (text.empty() ? "" : " ") + std::to_string(i);
  }
  return text.empty() ? "None" : text;
}

// All 32 AKA slots are offered, and each code is its slot index.
ChoiceList originAkaChoices(const Config& config, uint16_t& field) {
  ChoiceList list;
  list.word = &field;
  for (int i = 0; i < 32; ++i) {
    list.names.push_back(akaChoiceName(config, i));
    list.codes.push_back(static_cast<uint8_t>(i));
  }
  return list;
}

// "Users" over bits 0x08 and 0x20 of bbsAttrib; Enter steps to the next
// of the three.
constexpr uint8_t kUsersMask = kBbsUsersA | kBbsUsersB;

// Bit A clear means real names whatever bit B holds. A and B both set means handles only; A alone
// means pick an alias. Enter cycles real names to handles to alias and back.
std::string usersText(uint8_t attrib) {
  if (!(attrib & kBbsUsersA)) return "Real names only";
  return (attrib & kBbsUsersB) ? "Handles only" : "Pick an alias";
}

void addUsers(Menu& m, AreaRecord& r) {
  MenuItem& users = addPicker(
      m, "Users", 0, 15, [&r] { return usersText(r.bbsAttrib); },
      [&r] {
        uint8_t rest = r.bbsAttrib & static_cast<uint8_t>(~kUsersMask);
        if (!(r.bbsAttrib & kBbsUsersA)) {
          r.bbsAttrib = rest | kUsersMask;  // Handles only
        } else if (r.bbsAttrib & kBbsUsersB) {
          r.bbsAttrib = rest | kBbsUsersA;  // Pick an alias
        } else {
          r.bbsAttrib = rest;  // Real names only
        }
        return true;
      },
      "User names - Real names only, handles only or ask for an alias");
  users.byte = &r.bbsAttrib;
  users.count = kUsersMask;
}

// The board-use set is captured by copy for the board code picker, and tk and r by reference.
void bbsInfo(Toolkit& tk, Menu& m, AreaRecord& r, AreaWindowMode mode, const BoardUse& used) {
  addYesNo(m, "BBS Export", 0, r.options, kAreaBbsExport, "Export this area to the BBS areas file");
  ChoiceList status;
  status.byte = &r.msgKinds;
  status.names = {"Private/public", "Private", "Public", "Read-only", "No-reply"};
  status.codes = {0, 1, 2, 3, 4};
  addChoice(m, "Status", 0, std::move(status),
            "Private/public, private only, public only or read-only messages");
  MenuItem& code = addPicker(
      m, "Board cd", 47, 4,
      [&r] { return r.boardCode == 0 ? std::string("None") : std::to_string(r.boardCode); },
      [&tk, &r, used] { return pickBoardCode(tk, r, used); },
      "Board number used for MESSAGES.RA (= QuickBBS Gold board number if defined)");
  code.word = &r.boardCode;
  // Board codes must stay unique per area, so they are not offered in a global change.
  if (mode == AreaWindowMode::kGlobal) dim(code);
  addUsers(m, r);
  addNumber(m, "Template", 47, r.templateLevel, 32000, "BBS Template security level");
  ChoiceList aliases;
  aliases.byte = &r.aliases;
  aliases.names = {"No", "Ask", "Yes"};
  aliases.codes = {0, 1, 2};
  addChoice(m, "Aliases", 0, std::move(aliases),
            "Whether or not aliases should be used for messages in this area");
  const char* flagHelp = "BBS security flags (Enter 1-8 to toggle)";
  addFlagSet(m, "A flag  ", 47, r.templateFlags[0], flagHelp);
  addYesNoByte(m, "Combined", 0, r.bbsAttrib, kBbsCombined,
               "Permit combined access to a message area");
  addFlagSet(m, "B flag  ", 47, r.templateFlags[1], flagHelp);
  addYesNoByte(m, "Deletes", 0, r.bbsAttrib, kBbsDeletes,
               "Permit users to delete messages in an area");
  addFlagSet(m, "C flag  ", 47, r.templateFlags[2], flagHelp);
  addFlagSet(m, "Groups", 0, r.templateGroups, "QuickBBS template grouping (Enter 1-8 to toggle)");
  addFlagSet(m, "D flag  ", 47, r.templateFlags[3], flagHelp);
  addSeparator(m);
  addNumber(m, "Read", 0, r.readLevel, 65535, "BBS Read security level");
  addNumber(m, "Write   ", 23, r.bbsWriteLevel, 65535, "BBS Write security level");
  addNumber(m, "SysOp   ", 47, r.sysOpLevel, 65535, "BBS SysOp security level");
  for (int f = 0; f < 4; ++f) {
    std::string letter(1, static_cast<char>('A' + f));
    addFlagSet(m, letter + " flag", 0, r.readFlags[f], flagHelp);
    addFlagSet(m, letter + " flag  ", 23, r.writeFlags[f], flagHelp);
    addFlagSet(m, letter + " flag  ", 47, r.sysOpFlags[f], flagHelp);
  }
}

}  // namespace

// Returns the letter of the lowest set bit among the first 26. For example, 4 gives C; a mask with
// none of them set gives A.
char groupLetter(uint32_t group) {
  for (int i = 0; i < 26; ++i) {
    if ((group >> i) & 1) return static_cast<char>('A' + i);
  }
  return 'A';
}

std::unique_ptr<Menu> buildAreaWindow(Toolkit& tk, AreaRecord& r, AreaWindowMode mode,
                                      const AreaWindowContext& context) {
  auto window = std::make_unique<Menu>();
  Menu& m = *window;
  // The JAM picker uses self to find its own item on screen. The Menu lives on the heap, so moving
  // the unique_ptr leaves self valid.
  Menu* self = window.get();
  const Config& config = context.config;
  // Copied so the pickers do not depend on the context's board-use set.
  const BoardUse used = context.used;
  const bool global = mode == AreaWindowMode::kGlobal;

  // Items are referred to by index: the item vector grows below.
  constexpr size_t kName = 0, kComment = 1, kJam = 2, kBoard = 3;
  addText(m, "Area name  ", 0, r.areaName, 50, kind::kText | kind::kUpper,
          "Name of the area (echo tag)");
  addText(m, "Comment", 0, r.comment, 50, kind::kText | kind::kControlCodes,
          "Comment describing the area");
  // In defaults mode the JAM base is a plain directory field, with no shared-base check.
  if (mode == AreaWindowMode::kDefaults) {
    addText(m, "JAM MB name", 0, r.msgBasePath, 50, kind::kDirectory,
            "Path and file name of the JAM message base");
  } else {
    // Recorded before the picker is added, so it is that picker's index.
    const int index = static_cast<int>(m.items.size());
    auto baseNameUsed = context.baseNameUsed;
    addPicker(
        m, "JAM MB name", 0, 58, [&r] { return textOf(r.msgBasePath, sizeof r.msgBasePath); },
        [&tk, &r, self, index, baseNameUsed] {
          int x = 0;
          int y = 0;
          valuePlace(*self, index, kAreaWindowLeft, kAreaWindowTop, &x, &y);
          const std::string before = textOf(r.msgBasePath, sizeof r.msgBasePath);
          std::string text = before;
          for (;;) {
            int end =
                editLine(tk, text, 58, x, y, kind::kJamName | kind::kLongNames, {}, text != before);
            // Esc or unchanged text leaves the field alone.
            if (end == key::kEsc || text == before) return false;
            // When another area uses the base and the answer is Y, editing starts again; any other
            // answer accepts the shared base.
            if (!text.empty() && baseNameUsed && baseNameUsed(text) &&
                askYesNo(tk, kBaseNameUsedText, 'Y') == 'Y') {
              continue;
            }
            break;
          }
          // The field is cleared first so no bytes of a longer old path remain; at most 58 bytes
          // are copied.
          std::memset(r.msgBasePath, 0, sizeof r.msgBasePath);
          std::memcpy(r.msgBasePath, text.data(), std::min<size_t>(text.size(), 58));
          return true;
        },
        "Path and file name of the JAM message base");
  }
  MenuItem& board = addPicker(
      m, "Board", 0, 4,
      [&r] { return r.board == 0 ? std::string("None") : std::to_string(r.board); },
      [&tk, &r, used] {
        std::bitset<kMaxBoard + 1> boards;
        // Only boards 1..kMaxBoard are passed to the board picker.
        for (int b = 1; b <= kMaxBoard; ++b) boards[b] = used[b];
        std::optional<uint16_t> chosen = boardPicker(tk, r.board, boards);
        if (!chosen || *chosen == r.board) return false;
        r.board = *chosen;
        // The board code survives only when the board is cleared, a JAM base is set and the code
        // is above kMaxBoard. Every other board change resets it to 0.
        bool keepCode = r.board == 0 && r.msgBasePath[0] != '\0' && r.boardCode > kMaxBoard;
        if (!keepCode) r.boardCode = 0;
        return true;
      },
      "QuickBBS Gold message base board in which messages will be imported");
  board.word = &r.board;
  addYesNo(m, "Local      ", kCol2, r.options, kAreaLocal, "Set to Yes for a non-echomail area");
  addYesNo(m, "Active      ", kCol3, r.options, kAreaActive, "Set to No to deactivate this area");
  addNumber(m, "Write level", kCol4, r.writeLevel, 32767,
            "Level should be > than Write Level of a node in order to be read-only");
  addYesNo(m, "AreaFix    ", 0, r.options, kAreaAreaFix,
           "Allow systems to connect and disconnect this area themselves");
  Menu& bbs = addSubmenu(m, "BBS info    ", " QuickBBS info ",
                         "BBS message board information, used by AutoExport");
  // The submenu item is the last one added, so its column is set through back().
  m.items.back().column = kCol2;
  bbsInfo(tk, bbs, r, mode, used);
  MenuItem& group = addPicker(
      m, "Group", kCol3, 1, [&r] { return std::string(1, groupLetter(r.group)); },
      [&tk, &r] { return pickGroup(tk, r.group); },
      "Group of areas to which this area belongs (A-Z)");
  group.dword = &r.group;
  addYesNo(m, "Use SeenBy", kCol4, r.options, kAreaUseSeenBy,
           "Use SEEN-BYs for duplicate prevention (normally NOT necessary)");
  addYesNo(m, "Security", 0, r.options, kAreaSecurity, "Check origin of incoming mailbundles");
  addNumber(m, "# Messages ", kCol2, r.msgs, 9999,
            "Maximum number of messages in an area (1-9999, 0 = no maximum)");
  addYesNo(m, "Arrival date", kCol3, r.options, kAreaArrivalDate,
           "Use the date that a message arrived on your system when deleting messages");
  addYesNo(m, "Tiny SeenBy", kCol4, r.options, kAreaTinySeenBy,
           "Remove all SEEN-BYs except of your own downlinks (should normally NOT be used)");
  addYesNo(m, "Private ", 0, r.options, kAreaPrivate, "Allow private (privileged) messages");
  addNumber(m, "# Days old ", kCol2, r.daysOld, 999,
            "Delete messages older than a number of days (1-999, 0 = no maximum)");
  addYesNo(m, "Keep SysOp  ", kCol3, r.options, kAreaKeepSysOp,
           "Do not remove messages that have not been read by the SysOp (user #1)");
  addYesNo(m, "Imp. SeenBy", kCol4, r.options, kAreaImpSeenBy,
           "Import SEEN-BYs into the message base");
  addNumber(m, "# Days rcvd", 0, r.daysRcvd, 999,
            "Delete received messages older than a number of days (1-999, 0 = no maximum)");
  addChoice(m, "Origin AKA", kCol2, originAkaChoices(config, r.originAka),
            "Address used for origin line and as packet origin address");
  addDate(m, "LastScanned", kCol4, r.lastScanned, "Last time a message was scanned from this area");
  MenuItem& others = addPicker(
      m, "Other AKAs", 0, 20, [&r] { return otherAkasText(r.alsoSeenBy); },
      [&tk, &config, &r] { return pickOtherAkas(tk, config, r.alsoSeenBy); },
      "AKAs added to SEEN-BY lines");
  others.dword = &r.alsoSeenBy;
  addDate(m, "LastTossed ", kCol4, r.lastTossed, "Last time a message was tossed into this area");
  addText(m, "Origin line", 0, r.originLine, 58, kind::kText,
          "Origin line that will be used for messages from your system");
  auto editExports = context.editExports;
  // Recorded before the picker is added, so it indexes the export item.
  const size_t exportIndex = m.items.size();
  addPicker(
      m, "Export", 0, 60,
      [&r] {
        std::vector<NodeAddress> addresses;
        for (int i = 0; i < exportCount(r); ++i) addresses.push_back(r.exports[i].address);
        return exportListText(addresses);
      },
      [&r, editExports] { return editExports ? editExports(r) : false; },
      "Nodes to which the echo area is exported");

  // Netmail boards keep their name, comment and JAM base fixed.
  if (mode == AreaWindowMode::kNetmailBoard) {
    dim(m.items[kName]);
    dim(m.items[kComment]);
    dim(m.items[kJam]);
  }
  if (mode == AreaWindowMode::kDefaults) dim(m.items[kName]);
  if (global) {
    // Fields that must stay unique to an area are not changed globally.
    dim(m.items[kName]);
    dim(m.items[kJam]);
    dim(m.items[kBoard]);
    dim(m.items[exportIndex]);
  }
  return window;
}

}  // namespace norva::setup
