/*
 * The area editor of setup: a browse screen over the area table with keys to edit, insert, copy or
 * delete an area, change many at once, filter by group and pick from a list. AreaManager holds the
 * table, the current index and the group filter. Each key handler moves current_, and the loop in
 * run() redraws the browse window from it. Side effects are collected while editing: JAM bases to
 * delete, uplink requests, and pending new areas taken from the bad-echo file. They are carried
 * out only in leave(), after the table has been saved.
 */
#include "setup/area_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/add_new_areas.h"
#include "common/area_file.h"
#include "common/bad_echo_file.h"
#include "common/old_version_copy.h"
#include "common/run.h"
#include "common/system_file.h"
#include "mailproc/areamgr/uplink_request.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/names.h"
#include "setup/area_table.h"
#include "setup/area_window.h"
#include "setup/board_picker.h"
#include "setup/dialogs.h"
#include "setup/export_list.h"
#include "setup/keys.h"
#include "setup/marked_fields.h"

namespace norva::setup {
namespace {

// The speed search keeps at most 50 typed characters; later keys still run the search again.
constexpr size_t kMaxSearch = 50;
constexpr int kPickLeft = 16;
constexpr int kPickRight = 71;
constexpr int kPickTop = 7;
constexpr int kPickBottom = 23;
// The rows inside the frame of the pick window: 23 - 7 - 1 = 15.
constexpr int kPickLines = kPickBottom - kPickTop - 1;

// The record fields need not end in a NUL; strnlen stops at the field size.
std::string textOf(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// Clears the whole field and copies at most size - 1 bytes, so the field always ends in a NUL and
// longer texts are cut.
void setText(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

bool endsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

class AreaManager {
 public:
  AreaManager(Toolkit& tk, SetupState& state) : tk_(tk), state_(state) {}
  bool run();

 private:
  // group is a bit mask with bit 0 for A, and a filter of 0 means all groups. Example: filter 'C'
  // tests bit 2.
  bool inGroup(size_t n) const {
    return filter_ == 0 || (table_.area(n).group >> (filter_ - 'A')) & 1;
  }
  bool anyInGroup() const;
  void firstInGroup();
  void move(int key);
  void drawKeyLine();
  void drawPosition();
  int browseKey();
  AreaWindowContext context(const AreaRecord* own);
  bool editArea();
  void insertArea(AreaRecord work);
  void deleteArea();
  void globalChange();
  void pickList();
  void pickGroup();
  void speedSearch(int key);
  void offerJamDeletion(const std::string& path);
  AreaRecord newArea();
  void askUplinkRequest(const NodeAddress& node);
  void noteLinks(const AreaRecord& before, const AreaRecord& after);
  bool loadAreas();
  bool leave();

  Toolkit& tk_;
  SetupState& state_;
  AreaTable table_;
  // The index of the area shown; it stays below the table count whenever the table is not empty.
  size_t current_ = 0;
  // 0 for all groups, otherwise a letter 'A'..'Z'.
  char filter_ = 0;
  // The uppercased characters typed so far; run() clears it on any key that is not a character.
  std::string search_;
  // Bases whose files leave() deletes, but only when no area still uses them after the save.
  std::vector<std::string> jamDeletions_;
  // Bad-echo entries not yet offered as new areas; newArea takes them from the back.
  std::vector<BadEchoRecord> pending_;
  // Set once an entry has been taken, so that leave() rewrites or removes the bad-echo file.
  bool pendingTaken_ = false;
  // The uplinks already asked about, so each one is asked at most once per run.
  std::vector<NodeAddress> askedUplinks_;
  // Requests started with askUplinkRequest; noteLinks adds lines to them and leave() finishes
  // them.
  std::vector<std::pair<NodeAddress, std::unique_ptr<UplinkRequest>>> requests_;
};

// A new area from the defaults, in the group of the filter (else A),
// active. The defaults' board chooses its message base as AddNew does:
// 1 the first free Hudson board, 2 a JAM base in the defaults' directory
// (named after the tag when there is one, else the directory alone for the
// user to complete), anything else none. A pending entry of Norva.BDE
// (the last) gives the tag, the comment, the link to the system it came
// from and the origin AKA.
AreaRecord AreaManager::newArea() {
  const AreaRecord& defaults = state_.areaDefaults;
  AreaRecord work = defaults;
  // Example: filter 'C' gives group 4, which is bit 2.
  work.group = filter_ != 0 ? 1u << (filter_ - 'A') : 1u;
  work.options |= kAreaActive;
  work.board = 0;
  work.boardCode = 0;
  setText(work.msgBasePath, sizeof work.msgBasePath, "");
  std::string tag;
  if (!pending_.empty()) {
    // The entry is copied before pop_back removes it.
    const BadEchoRecord entry = pending_.back();
    pending_.pop_back();
    pendingTaken_ = true;
    // The shared count of pending new areas drops with each entry taken.
    --state_.newAreaCount;
    tag = platform::toAsciiUpper(textOf(entry.tag, sizeof entry.tag));
    setText(work.areaName, sizeof work.areaName, tag);
    // The name gets the tag in upper case, and the comment keeps it as it stood in the file.
    setText(work.comment, sizeof work.comment, textOf(entry.tag, sizeof entry.tag));
    for (ExportLink& link : work.exports) link = ExportLink{};
    if (entry.origin.zone != 0) work.exports[0].address = entry.origin;
    // An AKA index outside 0..31 falls back to the main address.
    work.originAka = entry.aka < 32 ? entry.aka : 0;
  }
  if (defaults.board == 1) {
    const BoardUse used = table_.boardUse(state_.config);
    // Takes the lowest free board; when every board is used, board stays 0.
    for (uint16_t b = 1; b <= kMaxBoard && work.board == 0; ++b) {
      if (!used.test(b)) work.board = b;
    }
  } else if (defaults.board == 2) {
    const std::string directory = textOf(defaults.msgBasePath, sizeof defaults.msgBasePath);
    std::string path = directory;
    if (!tag.empty()) {
      // The callback tells addNewJamPath whether a candidate base is taken, either by an area in
      // the table or by files already on disk.
      path = addNewJamPath(directory, tag, tk_.longNamesOn(), [this](const std::string& p) {
        if (table_.baseNameUsed(p)) return true;
        for (const std::string& file : jamBaseFiles(p)) {
          if (platform::findExisting(platform::hostPath(file))) return true;
        }
        return false;
      });
      // Without a usable name the directory alone is left for the user to complete.
      if (path.empty()) path = directory;
    }
    setText(work.msgBasePath, sizeof work.msgBasePath, path);
  }
  return work;
}

bool sameAddress(const NodeAddress& a, const NodeAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

bool hasLink(const AreaRecord& area, const NodeAddress& node) {
  return findExportLink(area, node) >= 0;
}

// Asks only for a configured uplink with a nonzero zone, and once per node. After a yes the
// request is kept only when start succeeds; noteLinks then feeds it lines.
void AreaManager::askUplinkRequest(const NodeAddress& node) {
  bool uplink = false;
  for (const UplinkRecord& u : state_.config.uplinks) {
    if (u.address.zone != 0 && sameAddress(u.address, node)) uplink = true;
  }
  if (!uplink) return;
  for (const NodeAddress& asked : askedUplinks_) {
    if (sameAddress(asked, node)) return;
  }
  askedUplinks_.push_back(node);
  char text[80];
  std::snprintf(text, sizeof text, kSendUplinkRequestFormat, formatAddress(node).c_str());
  if (askYesNo(tk_, text, 'Y') != 'Y') return;
  auto request = std::make_unique<UplinkRequest>();
  if (request->start(state_.config, node)) requests_.emplace_back(node, std::move(request));
}

// The lines of the uplink requests for an accepted record: its tag for
// every uplink linked, "-" and the old tag for every uplink unlinked.
void AreaManager::noteLinks(const AreaRecord& before, const AreaRecord& after) {
  // Compares the links before and after for each started request. An inserted area is compared
  // against an empty record, so every link it has counts as new.
  for (auto& [uplink, request] : requests_) {
    const bool was = hasLink(before, uplink);
    const bool is = hasLink(after, uplink);
    if (is && !was) request->addLine(textOf(after.areaName, sizeof after.areaName), false);
    if (was && !is) request->addLine(textOf(before.areaName, sizeof before.areaName), true);
  }
}

bool AreaManager::anyInGroup() const {
  for (size_t n = 0; n < table_.count(); ++n) {
    if (inGroup(n)) return true;
  }
  return false;
}

// Keeps current_ when it is valid and in the group, otherwise takes the first area of the group.
// With no area in the group, current_ is left unchanged.
void AreaManager::firstInGroup() {
  if (current_ < table_.count() && inGroup(current_)) return;
  for (size_t n = 0; n < table_.count(); ++n) {
    if (inGroup(n)) {
      current_ = n;
      return;
    }
  }
}

void AreaManager::move(int k) {
  if (table_.count() == 0) return;
  // When the filter matches nothing, the user is told and the filter is dropped, so the move runs
  // over all areas.
  if (!anyInGroup()) {
    char text[64];
    std::snprintf(text, sizeof text, kNoAreasInGroupFormat, filter_);
    messageBox(tk_, text);
    filter_ = 0;
  }
  const size_t count = table_.count();
  auto scan = [&](size_t from, int direction) -> size_t {
    // Going down, the scan stops after checking index 0. It returns count when no area of the
    // group lies in that direction, and current_ then stays where it is.
    for (size_t n = from; n<count; n = direction> 0 ? n + 1 : n - 1) {
      if (inGroup(n)) return n;
      if (n == 0 && direction < 0) break;
    }
    return count;
  };
  size_t found = count;
  // Left at index 0 does not scan, since current_ - 1 would wrap.
  if (k == key::kLeft && current_ > 0) found = scan(current_ - 1, -1);
  if (k == key::kRight) found = scan(current_ + 1, 1);
  if (k == key::kHome || k == key::kCtrlPgUp) found = scan(0, 1);
  if (k == key::kEnd || k == key::kCtrlPgDn) found = scan(count - 1, -1);
  if (found < count) current_ = found;
  // Keeps current_ in range after a deletion has shortened the table.
  if (current_ >= count) current_ = count - 1;
}

void AreaManager::drawKeyLine() {
  const ColorSet& c = tk_.colors();
  tk_.fill(' ', 0, kScreenRows - 1, kScreenColumns - 1, kScreenRows - 1, c.statusForeground,
           c.statusBackground, kMonoNormal);
  static constexpr const char* kParts[][2] = {
      {"F1 ", "Edit  "}, {"F3 ", "Global  "},  {"F4 ", "Groups  "},   {"F5 ", "Browse  "},
      {"F6 ", "Copy  "}, {"Ins ", "Insert  "}, {"Del ", "Delete    "}};
  int x = 1;
  for (const auto& part : kParts) {
    tk_.putText(part[0], x, kScreenRows - 1, c.titleForeground, c.statusBackground, kMonoBright);
    x += static_cast<int>(std::strlen(part[0]));
    tk_.putText(part[1], x, kScreenRows - 1, c.statusForeground, c.statusBackground, kMonoNormal);
    x += static_cast<int>(std::strlen(part[1]));
  }
}

void AreaManager::drawPosition() {
  const ColorSet& c = tk_.colors();
  const size_t count = table_.count();
  // Pads the current number to the digits of the count, up to three: with 42 areas, area 7 reads "
  // 7/42 ".
  const int width = count < 10 ? 1 : count < 100 ? 2 : 3;
  char text[32];
  std::snprintf(text, sizeof text, " %*u/%u ", width, static_cast<unsigned>(current_ + 1),
                static_cast<unsigned>(count));
  // Row 0 is cleared from column 50 on before the right-aligned text, so a longer earlier text
  // leaves no remains.
  tk_.fill(' ', 50, 0, kScreenColumns - 1, 0, c.statusForeground, c.statusBackground, kMonoNormal);
  tk_.putText(text, kScreenColumns - static_cast<int>(std::strlen(text)), 0, c.statusForeground,
              c.statusBackground, kMonoNormal);
}

AreaWindowContext AreaManager::context(const AreaRecord* own) {
  // The used boards come from the whole table; an edit then frees the record's own board and code.
  AreaWindowContext ctx{state_.config, table_.boardUse(state_.config), {}, {}};
  if (own != nullptr) {
    // The record's own board and code are free to keep.
    if (own->board != 0) ctx.used.reset(own->board);
    if (own->boardCode != 0 && own->boardCode <= kMaxBoardCode) ctx.used.reset(own->boardCode);
  }
  // When editing, the current area's own base does not count as a clash; for an insert (-1) every
  // area counts.
  const int except = own != nullptr ? static_cast<int>(current_) : -1;
  ctx.baseNameUsed = [this, except](std::string_view path) {
    return table_.baseNameUsed(path, except);
  };
  // Editing the export list passes each node chosen to askUplinkRequest.
  ctx.editExports = [this](AreaRecord& area) {
    return editExportList(tk_, area, state_.config.maxExports,
                          [this](const NodeAddress& node) { askUplinkRequest(node); });
  };
  return ctx;
}

// Shows the current area and waits for a key.
int AreaManager::browseKey() {
  // An empty table shows a blank record.
  AreaRecord shown{};
  if (table_.count() > 0) shown = table_.area(current_);
  AreaWindowContext ctx{state_.config, {}, {}, {}};
  std::unique_ptr<Menu> window = buildAreaWindow(tk_, shown, AreaWindowMode::kBrowse, ctx);
  if (filter_ != 0) {
    window->title = std::string(" Group ") + filter_ + " ";
  } else {
    window->title = " All groups ";
  }
  if (table_.count() == 0) {
    for (MenuItem& item : window->items) item.kindWord = 0;
  }
  // A window that cannot be shown counts as Esc, so run() leaves.
  if (!showMenu(tk_, *window, kAreaWindowLeft, kAreaWindowTop)) return key::kEsc;
  if (table_.count() == 0) {
    const ColorSet& c = tk_.colors();
    tk_.putText(kEmptyListText, (kScreenColumns - 15) / 2, kAreaWindowTop + 5, c.values,
                c.windowBackground, kMonoBright);
  } else {
    drawPosition();
  }
  drawKeyLine();
  int k = tk_.getKey();
  // The window closes after each key, so each pass of run() opens a fresh one.
  tk_.closeWindow();
  return k;
}

void AreaManager::offerJamDeletion(const std::string& path) {
  if (path.empty()) return;
  if (askYesNo(tk_, kDeleteJamFilesText, 'Y') == 'Y') jamDeletions_.push_back(path);
}

// Returns true only when the changes were kept. The menu runs again until the tag is non-empty and
// unique or the user discards; changed carries over, so a pass without edits still keeps the
// earlier ones.
bool AreaManager::editArea() {
  const AreaRecord before = table_.area(current_);
  AreaRecord work = before;
  AreaWindowContext ctx = context(&before);
  bool changed = false;
  for (;;) {
    std::unique_ptr<Menu> window = buildAreaWindow(tk_, work, AreaWindowMode::kEdit, ctx);
    changed = runMenu(tk_, *window, kAreaWindowLeft, kAreaWindowTop) || changed;
    if (!changed) return false;
    const std::string tag = textOf(work.areaName, sizeof work.areaName);
    const char* question = nullptr;
    if (tag.empty()) {
      question = kEmptyNameDiscardChangesText;
    } else if (table_.findTag(tag, static_cast<int>(current_)) >= 0) {
      question = kNameInUseDiscardChangesText;
    }
    if (question == nullptr) break;
    // Yes discards every change; No reopens the editor on work.
    if (askYesNo(tk_, question, 'Y') == 'Y') return false;
  }
  // An area the mail processor disconnected on its own is taken back.
  if (work.options & kAreaAutoDisconnected) {
    work.options &= static_cast<uint16_t>(~kAreaAutoDisconnected);
    // The comment is cleared only when the user left it as it was.
    if (std::strcmp(work.comment, before.comment) == 0) setText(work.comment, 51, "");
  }
  const std::string oldBase = textOf(before.msgBasePath, sizeof before.msgBasePath);
  // A changed base only queues the old files for deletion; nothing is deleted before leave().
  if (!oldBase.empty() && oldBase != textOf(work.msgBasePath, sizeof work.msgBasePath)) {
    offerJamDeletion(oldBase);
  }
  noteLinks(before, work);
  // current_ follows the index that replace returns.
  current_ = table_.replace(current_, work);
  return true;
}

void AreaManager::insertArea(AreaRecord work) {
  // With a full table the insert is ignored without a message.
  if (table_.count() >= static_cast<size_t>(kMaxAreaRecords)) return;
  AreaWindowContext ctx = context(nullptr);
  for (;;) {
    std::unique_ptr<Menu> window = buildAreaWindow(tk_, work, AreaWindowMode::kInsert, ctx);
    runMenu(tk_, *window, kAreaWindowLeft, kAreaWindowTop);
    int answer = askYesNo(tk_, kAddAreaText, 'Y');
    // Esc on the question reopens the editor with the record as it stands.
    if (answer == key::kEsc) continue;
    if (answer != 'Y') return;
    const std::string tag = textOf(work.areaName, sizeof work.areaName);
    const char* question = nullptr;
    if (tag.empty()) {
      question = kEmptyNameDiscardRecordText;
    } else if (endsWithSeparator(textOf(work.msgBasePath, sizeof work.msgBasePath))) {
      question = kInvalidJamNameText;
    } else if (table_.findTag(tag) >= 0) {
      question = kNameInUseDiscardRecordText;
    }
    if (question == nullptr) break;
    if (askYesNo(tk_, question, 'Y') == 'Y') return;
  }
  noteLinks(AreaRecord{}, work);
  current_ = table_.insert(work);
}

void AreaManager::deleteArea() {
  if (askYesNo(tk_, kDeleteEntryText, 'Y') != 'Y') return;
  const AreaRecord& area = table_.area(current_);
  // The path is copied into a string before remove, which invalidates the reference area.
  offerJamDeletion(textOf(area.msgBasePath, sizeof area.msgBasePath));
  table_.remove(current_);
  if (table_.count() == 0) {
    current_ = 0;
    return;
  }
  if (current_ >= table_.count()) current_ = table_.count() - 1;
  // Stay in the group: the area before, else the one after.
  for (size_t n = current_ + 1; n-- > 0;) {
    if (inGroup(n)) {
      current_ = n;
      return;
    }
  }
  firstInGroup();
}

// Fields marked in the window are copied into each area of the group. The message reports how many
// areas changed out of how many were selected.
void AreaManager::globalChange() {
  AreaRecord work{};
  AreaWindowContext ctx{state_.config, table_.boardUse(state_.config), {}, {}};
  std::unique_ptr<Menu> window = buildAreaWindow(tk_, work, AreaWindowMode::kGlobal, ctx);
  runMenu(tk_, *window, kAreaWindowLeft, kAreaWindowTop, nullptr, true);
  tk_.working();
  unsigned selected = 0;
  unsigned changed = 0;
  for (size_t n = 0; n < table_.count(); ++n) {
    if (!inGroup(n)) continue;
    ++selected;
    AreaRecord area = table_.area(n);
    if (copyMarkedFields(*window, work, area)) {
      table_.replace(n, area);
      ++changed;
    }
  }
  char text[80];
  std::snprintf(text, sizeof text, kGlobalChangedFormat, changed, selected);
  messageBox(tk_, text);
}

// lines holds the indices of the areas in the group. Left or Right switches between table order
// and comment order and keeps the cursor on the same area.
void AreaManager::pickList() {
  std::vector<size_t> lines;
  for (size_t n = 0; n < table_.count(); ++n) {
    if (inGroup(n)) lines.push_back(n);
  }
  if (lines.empty()) return;
  bool byComment = false;
  auto sortLines = [&] {
    const size_t at = current_;
    if (byComment) {
      // A stable sort, so areas with equal comments keep their table order.
      std::stable_sort(lines.begin(), lines.end(), [this](size_t a, size_t b) {
        return platform::compareIgnoringAsciiCase(table_.area(a).comment, table_.area(b).comment) <
               0;
      });
    } else {
      std::sort(lines.begin(), lines.end());
    }
    return static_cast<int>(std::find(lines.begin(), lines.end(), at) - lines.begin());
  };
  int cursor = sortLines();
  if (cursor >= static_cast<int>(lines.size())) cursor = 0;
  if (!tk_.openWindow(" Areas ", kPickLeft, kPickTop, kPickRight, kPickBottom)) return;
  const ColorSet& c = tk_.colors();
  const int count = static_cast<int>(lines.size());
  int first = 0;
  for (;;) {
    // Scrolls only as far as needed to keep the cursor on one of the 15 rows. Example: cursor 20
    // gives first at least 6.
    first = std::clamp(first, std::max(0, cursor - kPickLines + 1), cursor);
    for (int line = 0; line < kPickLines; ++line) {
      std::string text(static_cast<size_t>(kPickRight - kPickLeft - 1), ' ');
      bool on = first + line == cursor;
      if (first + line < count) {
        const AreaRecord& a = table_.area(lines[first + line]);
        char row[64];
        // The tag is cut to 50 characters, followed by its group letter.
        std::snprintf(row, sizeof row, " %-50.50s %c", a.areaName, groupLetter(a.group));
        text = row;
      }
      tk_.putText(text, kPickLeft + 1, kPickTop + 1 + line, on ? c.highlightForeground : c.label,
                  on ? c.highlightBackground : c.windowBackground, on ? kMonoInverse : kMonoNormal);
    }
    int k = tk_.getKey();
    if (k == key::kEsc) break;
    if (k == key::kEnter) {
      current_ = lines[cursor];
      break;
    }
    if (k == key::kLeft || k == key::kRight) {
      const size_t at = lines[cursor];
      byComment = !byComment;
      current_ = at;
      cursor = sortLines();
    }
    if (k == key::kUp) cursor = std::max(0, cursor - 1);
    if (k == key::kDown) cursor = std::min(count - 1, cursor + 1);
    if (k == key::kPgUp) cursor = std::max(0, cursor - kPickLines);
    if (k == key::kPgDn) cursor = std::min(count - 1, cursor + kPickLines);
    if (k == key::kHome) cursor = 0;
    if (k == key::kEnd) cursor = count - 1;
  }
  tk_.closeWindow();
}

// Shows the 26 group descriptions in two columns of 13. Enter clears the filter, a letter in
// either case sets it, and any other key leaves it as it was.
void AreaManager::pickGroup() {
  constexpr int left = 8;
  constexpr int top = 5;
  constexpr int rows = 13;
  if (!tk_.openWindow(" Groups ", left, top, left + 63, top + rows + 1)) return;
  const ColorSet& c = tk_.colors();
  for (int g = 0; g < 26; ++g) {
    std::string line = std::string(1, static_cast<char>('A' + g)) + "  " +
                       textOf(state_.config.groupDescr[g], sizeof state_.config.groupDescr[g]);
    tk_.putText(line, left + 2 + (g / rows) * 31, top + 1 + g % rows, c.label, c.windowBackground,
                kMonoNormal);
  }
  tk_.showStatus("Select a group (A-Z), Enter for all groups");
  int k = tk_.getKey();
  tk_.closeWindow();
  // Keys of 256 and above become 0, so the cast to char cannot fold a special key into a letter.
  int letter = platform::asciiUpper(static_cast<char>(k < 256 ? k : 0));
  if (k == key::kEnter) {
    filter_ = 0;
  } else if (k < 256 && letter >= 'A' && letter <= 'Z') {
    filter_ = static_cast<char>(letter);
    if (!anyInGroup()) {
      char text[64];
      std::snprintf(text, sizeof text, kNoAreasInGroupFormat, filter_);
      messageBox(tk_, text);
      filter_ = 0;
    }
    // Moves current_ onto an area of the new group.
    firstInGroup();
  }
}

// Jumps to the first area of the group whose tag starts with the search text, ignoring case; with
// no match current_ stays.
void AreaManager::speedSearch(int k) {
  if (search_.size() < kMaxSearch) search_ += platform::asciiUpper(static_cast<char>(k));
  for (size_t n = 0; n < table_.count(); ++n) {
    if (inGroup(n) && platform::startsWithIgnoringAsciiCase(table_.tag(n), search_)) {
      current_ = n;
      return;
    }
  }
}

// Returns false when nothing changed or the save failed, and in both cases the queued deletions,
// the bad-echo update and the requests are dropped. The save comes first, so the deletion check
// sees the saved table.
bool AreaManager::leave() {
  if (!table_.dirty()) return false;
  if (const platform::Status saved =
          table_.save(static_cast<uint32_t>(platform::fromLocalTime(tk_.host().now())));
      !saved.ok()) {
    messageBox(tk_, saved.error().text());
    return false;
  }
  for (const std::string& base : jamDeletions_) {
    if (table_.baseNameUsed(base)) continue;  // another area still has it
    for (const std::string& file : jamBaseFiles(base)) {
      std::optional<std::string> found = platform::findExisting(platform::hostPath(file));
      // Each file that exists but cannot be removed gets its own message.
      if (found && !platform::removeFile(*found)) messageBox(tk_, "Can't delete " + *found);
    }
  }
  if (pendingTaken_) {
    // The entries taken are installed or were turned down; the rest stay.
    bool done = pending_.empty() ? removeBadEchoFile() : writeBadEchoFile(pending_);
    if (!done) messageBox(tk_, "Can't write " + state_.systemDir + kBadEchoFileName);
  }
  for (auto& [uplink, request] : requests_) {
    if (request->finish() < 0) {
      messageBox(tk_, "Can't write the uplink request to " + formatAddress(uplink));
    }
  }
  if (writeOldAreaCopy() == OldCopyResult::SameDirectory) messageBox(tk_, kOldCfgSameDirText);
  return true;
}

// NORVA.AR read whole; a missing file is made empty, and a file without
// the header is the headerless area file of the first versions, converted.
bool AreaManager::loadAreas() {
  // On failure the file is opened as a system file with conversion allowed. If that open succeeds,
  // nothing is converted and the table is simply loaded again.
  if (table_.load(state_.systemDir, state_.config).ok()) return true;
  SystemFiles files(state_.systemDir, state_.config);
  files.setAllowConversion(true);
  bool converted = false;
  if (files.openSystemFile(kAreaFile)) {
    (void)files.closeSystemFile(kAreaFile);
  } else {
    converted = convertHeaderlessAreaFile(files) >= 0;
    (void)files.closeSystemFile(kAreaFile);
    if (!converted) {
      messageBox(tk_, kCantConvertAreasText);
      return false;
    }
  }
  if (const platform::Status loaded = table_.load(state_.systemDir, state_.config); !loaded.ok()) {
    messageBox(tk_, loaded.error().text());
    messageBox(tk_, kCantConvertAreasText);
    return false;
  }
  // A converted table is marked dirty, so leave() saves it in the current format.
  if (converted) table_.markDirty();
  return true;
}

bool AreaManager::run() {
  // The old-version copy and the uplink requests read the configuration
  // from the run state.
  norva::run().systemDir = state_.systemDir;
  norva::run().config = state_.config;
  if (!loadAreas()) return false;
  if (state_.newAreaCount > 0) {
    // Keeps only as many entries as the count of new areas says.
    readBadEchoFile(BadEchoCount::RoundUp, pending_);
    if (pending_.size() > static_cast<size_t>(state_.newAreaCount)) {
      pending_.resize(static_cast<size_t>(state_.newAreaCount));
    }
  }
  // With new areas pending, the first pass goes straight to Insert.
  bool insertFirst = !pending_.empty();
  for (;;) {
    int k = insertFirst ? key::kIns : browseKey();
    insertFirst = false;
    const bool empty = table_.count() == 0;
    // Esc, F7 and F10 all leave through leave().
    if (k == key::kEsc || k == key::kF7 || k == key::kF10) break;
    if (!(k >= ' ' && k < 256)) search_.clear();
    // Ins works on an empty table; F6, which copies the current area, needs one.
    if (k == key::kIns || (k == key::function(6) && !empty)) {
      if (table_.count() >= static_cast<size_t>(kMaxAreaRecords)) continue;
      AreaRecord work{};
      if (k == key::kIns) {
        work = newArea();
      } else {
        work = table_.area(current_);
        // A copy may not share the board, the board code or the JAM base.
        work.board = 0;
        work.boardCode = 0;
        std::string base = textOf(work.msgBasePath, sizeof work.msgBasePath);
        if (!base.empty()) {
          // The copy keeps only the directory of the base: "C:\MAIL\ECHO1" becomes "C:\MAIL\". A
          // base with no separator becomes empty, since npos + 1 is 0.
          setText(work.msgBasePath, sizeof work.msgBasePath,
                  std::string(base.substr(0, base.find_last_of("\\/") + 1)));
        }
      }
      insertArea(work);
      continue;
    }
    // The keys below need a current area.
    if (empty) continue;
    if (k >= ' ' && k < 256) {
      speedSearch(k);
    } else if (k == key::kEnter || k == key::kF1) {
      editArea();
    } else if (k == key::kDel) {
      deleteArea();
    } else if (k == key::function(3)) {
      globalChange();
    } else if (k == key::function(4)) {
      pickGroup();
    } else if (k == key::function(5) || k == key::function(9) || k == key::alt('F') || k == 6) {
      pickList();
    } else {
      move(k);
    }
  }
  // The position on row 0 goes with the browse screen.
  const ColorSet& c = tk_.colors();
  tk_.fill(' ', 50, 0, kScreenColumns - 1, 0, c.statusForeground, c.statusBackground, kMonoNormal);
  return leave();
}

}  // namespace

// A fresh AreaManager for each call; the result is that of leave().
bool areaManager(Toolkit& tk, SetupState& state) { return AreaManager(tk, state).run(); }

}  // namespace norva::setup
