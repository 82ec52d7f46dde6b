/*
 * Lets the user link a node into, or unlink it from, the export lists of the area file. The whole
 * area file image is read once and its records are split into two lists of AreaLine: the active
 * list holds areas whose export list names the node, and the other list holds unlinked areas
 * sharing a group with it. runAreaList shows one list at a time, and moveLine carries a line
 * across. On leaving, only lines that ended in a different list from where they started change
 * their record, and the image is written back whole, only if some record changed.
 */
#include "setup/node_areas.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/system_file.h"
#include "common/system_file_image.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "setup/area_window.h"
#include "setup/dialogs.h"
#include "setup/keys.h"

namespace norva::setup {
namespace {

// Window frame in screen cells. The 12 lines fit between the frame rows 8 and 21, and each line is
// 73 - 18 - 1 = 54 columns wide.
constexpr int kAreasLeft = 18;
constexpr int kAreasTop = 8;
constexpr int kAreasRight = 73;
constexpr int kAreasBottom = 21;
constexpr int kAreasLines = 12;
// Records past this count are never listed, so their export lists are written back exactly as
// read.
constexpr size_t kMaxAreasShown = 8000;

// One line of the node's areas: the area's record number and whether it
// was in the active list when the window opened.
struct AreaLine {
  // Laid out as a space, the area name padded or cut to 50 columns, a space and the group letter.
  // The leading space is why the letter search reads text[1].
  std::string text;
  // Index into both the areas vector and the record slots of the image.
  size_t record = 0;
  // Compared at the end with the list the line ended in, so a line moved out and back again
  // changes nothing.
  bool wasActive = false;
};

// Runs one list of the node's areas until Enter or Esc (and, in the
// active list, Ins or Del); returns that key, cursor on the line chosen.
int runAreaList(Toolkit& tk, std::string_view title, const std::vector<AreaLine>& lines,
                int& cursor, bool active) {
  // When the window cannot open, Esc is returned, so the caller behaves as if the user left.
  if (!tk.openWindow(title, kAreasLeft, kAreasTop, kAreasRight, kAreasBottom)) return key::kEsc;
  const ColorSet& c = tk.colors();
  int first = 0;
  int k = 0;
  for (;;) {
    const int count = static_cast<int>(lines.size());
    // Clamping on every pass folds back any overshoot from the keys below. For example, End on an
    // empty list sets cursor to -1, and this clamps it to 0.
    cursor = std::clamp(cursor, 0, std::max(0, count - 1));
    first = std::clamp(first, std::max(0, cursor - kAreasLines + 1), cursor);
    for (int line = 0; line < kAreasLines; ++line) {
      const int n = first + line;
      // Rows past the end are painted as blanks, so text left from a longer list or an earlier
      // scroll is overwritten.
      std::string text(static_cast<size_t>(kAreasRight - kAreasLeft - 1), ' ');
      if (n < count) {
        text = lines[static_cast<size_t>(n)].text;
        text.resize(static_cast<size_t>(kAreasRight - kAreasLeft - 1), ' ');
      }
      const bool on = n == cursor && n < count;
      tk.putText(text, kAreasLeft + 1, kAreasTop + 1 + line, on ? c.highlightForeground : c.label,
                 on ? c.highlightBackground : c.windowBackground, on ? kMonoInverse : kMonoNormal);
    }
    k = tk.getKey();
    // Ins and Del end only the active list. In the other list they fall through and do nothing.
    if (k == key::kEnter || k == key::kEsc || (active && (k == key::kIns || k == key::kDel))) break;
    if (k == key::kUp) --cursor;
    if (k == key::kDown) ++cursor;
    // A page moves 11 lines, one fewer than shown, so one line of the previous page stays visible.
    if (k == key::kPgUp) cursor -= kAreasLines - 1;
    if (k == key::kPgDn) cursor += kAreasLines - 1;
    if (k == key::kHome || k == key::kCtrlPgUp) cursor = 0;
    if (k == key::kEnd || k == key::kCtrlPgDn) cursor = count - 1;
    // A printable key jumps to the next line whose area name starts with that letter, ignoring
    // case. The search starts below the cursor and wraps. For example, with 5 lines and the cursor
    // on 3, it tries 4, 0, 1, 2 and finally 3.
    if (k > ' ' && k < 256 && count > 0) {
      const char wanted = platform::asciiUpper(static_cast<char>(k));
      for (int step = 1; step <= count; ++step) {
        const int n = (cursor + step) % count;
        const std::string& text = lines[static_cast<size_t>(n)].text;
        if (text.size() > 1 && platform::asciiUpper(text[1]) == wanted) {
          cursor = n;
          break;
        }
      }
    }
  }
  tk.closeWindow();
  return k;
}

// Takes line n out of from and inserts it into to after every line with equal or smaller text, so
// a list ordered by text stays ordered. n must be inside from. The caller's cursor is left as is;
// the next runAreaList clamps it.
void moveLine(std::vector<AreaLine>& from, size_t n, std::vector<AreaLine>& to) {
  AreaLine line = std::move(from[n]);
  from.erase(from.begin() + static_cast<std::ptrdiff_t>(n));
  auto at = std::upper_bound(to.begin(), to.end(), line,
                             [](const AreaLine& a, const AreaLine& b) { return a.text < b.text; });
  to.insert(at, std::move(line));
}

}  // namespace

bool editNodeAreas(Toolkit& tk, const SetupState& state, const NodeRecord& node) {
  const int maxExports = state.config.maxExports;
  // The configured export count sets how the area records in the image are decoded, and is reused
  // when links are inserted.
  auto read = readSystemFileImage(kAreaFile, state.systemDir, static_cast<uint16_t>(maxExports));
  if (!read.ok()) {
    messageBox(tk, read.error().text());
    return false;
  }
  SystemFileImage& image = *read;
  std::vector<AreaRecord> areas = areaRecordsOf(image);
  if (areas.size() > kMaxAreasShown) areas.resize(kMaxAreasShown);
  std::vector<AreaLine> active;
  std::vector<AreaLine> other;
  for (size_t n = 0; n < areas.size(); ++n) {
    const AreaRecord& a = areas[n];
    char text[64];
    std::snprintf(text, sizeof text, " %-50.50s %c", a.areaName, groupLetter(a.group));
    // A non-negative index means the node is already in this area's export list.
    const bool linked = findExportLink(a, node.node) >= 0;
    if (linked) {
      active.push_back({text, n, true});
    } else if ((a.group & node.groups) != 0) {
      other.push_back({text, n, false});
    }
  }
  // Both cursors outlive each showing of the lists, so a list reopens where it was left.
  int cursor = 0;
  int otherCursor = 0;
  for (;;) {
    int k = runAreaList(tk, " Active areas ", active, cursor, true);
    if (k == key::kIns) {
      // On an empty other list, Enter still returns Enter with cursor 0, so the emptiness test
      // keeps moveLine from erasing a line that does not exist.
      if (runAreaList(tk, " Non-active areas ", other, otherCursor, false) == key::kEnter &&
          !other.empty()) {
        moveLine(other, static_cast<size_t>(otherCursor), active);
      }
      continue;
    }
    if (k == key::kDel) {
      if (!active.empty()) moveLine(active, static_cast<size_t>(cursor), other);
      continue;
    }
    // Enter and Esc in the active list both end the edit and keep every move; there is no discard.
    break;
  }
  bool any = false;
  for (const AreaLine& line : active) {
    // A record is stored and counted only when insertExportLink reports that it changed the
    // record.
    if (!line.wasActive && insertExportLink(areas[line.record], maxExports, node.node)) {
      storeAreaRecord(image, line.record, areas[line.record]);
      any = true;
    }
  }
  for (const AreaLine& line : other) {
    if (line.wasActive && removeExportLink(areas[line.record], node.node)) {
      storeAreaRecord(image, line.record, areas[line.record]);
      any = true;
    }
  }
  // When no record changed, the area file is not touched.
  if (!any) return false;
  const std::string path = systemFilePath(kAreaFile, state.systemDir);
  if (!platform::writeFileAtomic(
          path, encodeSystemFileImage(
                    image, static_cast<uint32_t>(platform::fromLocalTime(tk.host().now()))))) {
    messageBox(tk, "Can't write " + path);
  }
  return true;
}

}  // namespace norva::setup
