/*
 * Runs the modal export-list editor of an area. Each pass redraws the visible rows and the key
 * line, reads one key and changes either the cursor or area.exports. The cursor is clamped and the
 * window scrolled at the top of every pass, so the key handlers may move it out of range freely.
 * List changes go through exportCount, findExportLink, insertExportLink and removeExportLink.
 */
#include "setup/export_list.h"

#include <algorithm>
#include <string>

#include "setup/address_entry.h"
#include "setup/dialogs.h"
#include "setup/keys.h"

namespace norva::setup {
namespace {

constexpr int kLeft = 24;
constexpr int kTop = 8;
constexpr int kLines = 9;
constexpr int kWidth = 32;
// PgUp and PgDn move 8 entries, one less than the 9 visible lines.
constexpr int kPage = 8;

// With several bits set, r/o wins over w/o and w/o over lock; this editor itself sets at most one.
const char* markText(uint8_t flags) {
  if (flags & kExportReadOnly) return "r/o";
  if (flags & kExportWriteOnly) return "w/o";
  if (flags & kExportLocked) return "lock";
  return "";
}

void drawKeyLine(Toolkit& tk) {
  const ColorSet& c = tk.colors();
  tk.fill(' ', 0, kScreenRows - 1, kScreenColumns - 1, kScreenRows - 1, c.statusForeground,
          c.statusBackground, kMonoNormal);
  static constexpr const char* kParts[][2] = {{"Page Up", "Page Down"},
                                              {"Ins", "Insert"},
                                              {"Del", "Delete"},
                                              {"Home", "First"},
                                              {"End", "Last"}};
  int x = 1;
  for (const auto& part : kParts) {
    std::string keyText = std::string(part[0]) + " ";
    std::string name = std::string(part[1]) + "  ";
    tk.putText(keyText, x, kScreenRows - 1, c.titleForeground, c.statusBackground, kMonoBright);
    x += static_cast<int>(keyText.size());
    tk.putText(name, x, kScreenRows - 1, c.statusForeground, c.statusBackground, kMonoNormal);
    x += static_cast<int>(name.size());
  }
}

}  // namespace

bool editExportList(Toolkit& tk, AreaRecord& area, int maxExports,
                    const std::function<void(const NodeAddress&)>& inserted) {
  if (!tk.openWindow(" Nodes ", kLeft, kTop, kLeft + kWidth - 1, kTop + kLines + 1)) return false;
  const ColorSet& c = tk.colors();
  int current = 0;
  int first = 0;
  bool changed = false;
  for (;;) {
    // count is read again on each pass because Ins and Del change the list.
    const int count = exportCount(area);
    current = std::clamp(current, 0, std::max(0, count - 1));
    // Keeps current on screen: with current 12 and first 0, first becomes max(0, 12 - 8) = 4,
    // showing entries 4 to 12.
    first = std::clamp(first, std::max(0, current - kLines + 1), current);
    for (int line = 0; line < kLines; ++line) {
      const int i = first + line;
      std::string text(kWidth - 2, ' ');
      if (count == 0 && line == 0) {
        text.replace(1, 5, kEmptyExportListText);
      } else if (i < count) {
        std::string address = formatAddress(area.exports[i].address);
        // Addresses are padded to 22 columns so the marks line up.
        address.resize(22, ' ');
        text = " " + address + markText(area.exports[i].flags);
        text.resize(kWidth - 2, ' ');
      }
      bool on = count > 0 && i == current;
      tk.putText(text, kLeft + 1, kTop + 1 + line, on ? c.highlightForeground : c.label,
                 on ? c.highlightBackground : c.windowBackground, on ? kMonoInverse : kMonoNormal);
    }
    drawKeyLine(tk);
    int k = tk.getKey();
    if (k == key::kEsc) break;
    int upper = k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k;
    switch (k) {
      case key::kUp:
        --current;
        break;
      case key::kDown:
        ++current;
        break;
      case key::kPgUp:
        current -= kPage;
        break;
      case key::kPgDn:
        current += kPage;
        break;
      case key::kHome:
      case key::kCtrlPgUp:
        current = 0;
        break;
      case key::kEnd:
      case key::kCtrlPgDn:
        current = count - 1;
        break;
      case key::kIns: {
        if (count >= maxExports) break;
        NodeAddress address = enterAddress(tk, "Insert node", kLeft + 3, kTop + 4, area.originAka);
        // An address with zone 0 inserts nothing.
        if (address.zone == 0) break;
        if (findExportLink(area, address) >= 0) {
          messageBox(tk, kNodeInListText);
          break;
        }
        // A full list is refused silently above; after a successful insert the cursor follows the
        // new node to its sorted place.
        if (insertExportLink(area, maxExports, address)) {
          current = findExportLink(area, address);
          changed = true;
          if (inserted) inserted(address);
        }
        break;
      }
      case key::kDel:
        if (count > 0 && askYesNo(tk, kDeleteNodeText, 'Y') == 'Y') {
          // Combined with changed, so an earlier change is not lost when nothing is removed.
          changed = removeExportLink(area, area.exports[current].address) || changed;
        }
        break;
      default:
        if (count > 0 && (upper == 'R' || upper == 'W' || upper == 'L')) {
          uint8_t bit = upper == 'R'   ? kExportReadOnly
                        : upper == 'W' ? kExportWriteOnly
                                       : kExportLocked;
          uint8_t& flags = area.exports[current].flags;
          // The flags become the pressed bit alone, or 0 when that bit was already set: W on an
          // r/o link gives w/o, and W again clears it.
          flags = (flags & bit) ? 0 : bit;
          changed = true;
        }
        break;
    }
  }
  tk.closeWindow();
  return changed;
}

}  // namespace norva::setup
