/*
 * Edits the node file as an in-memory vector of NodeRecord kept sorted by address, with current_
 * as the index shown. run loads the file, then loops: browseKey draws the node window for current_
 * and returns one key, and the key is dispatched to insert, copy, edit, delete, search, global
 * change, the node's areas, the pick list or movement. Edits change only the vector and set
 * changed_; the node file is written whole by save, and only on F7, F10 or a Yes to the save
 * question. Deleting a node writes the area file at once instead.
 */
#include "setup/node_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/area_record.h"
#include "common/node_file.h"
#include "common/node_record.h"
#include "common/run.h"
#include "common/system_file.h"
#include "common/system_file_image.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/names.h"
#include "setup/address_entry.h"
#include "setup/area_manager.h"
#include "setup/area_window.h"
#include "setup/dialogs.h"
#include "setup/field_editor.h"
#include "setup/item_kinds.h"
#include "setup/keys.h"
#include "setup/marked_fields.h"
#include "setup/node_areas.h"
#include "setup/node_window.h"

namespace norva::setup {
namespace {

// The pick window spans rows 7 to 21, which leaves 13 lines between the frame rows.
constexpr int kPickLeft = 10;
constexpr int kPickTop = 7;
constexpr int kPickRight = 73;
constexpr int kPickBottom = 21;
constexpr int kPickLines = 13;
// The longest node mask the global change accepts.
constexpr size_t kMaxMask = 23;

// Stamped on each record when it is created, when an edit is accepted and when the file is saved,
// so every record written carries it.
void setSignature(NodeRecord& node) { std::memcpy(node.signature, kNodeSignature, 2); }

class NodeManager {
 public:
  NodeManager(Toolkit& tk, SetupState& state) : tk_(tk), state_(state) {}
  bool run();

 private:
  // At kMaxNodes, newNode returns at once, so Ins and F6 do nothing; the key line dims both.
  bool full() const { return nodes_.size() >= static_cast<size_t>(kMaxNodes); }
  bool load();
  int browseKey();
  void drawKeyLine();
  void drawPosition();
  void move(int key);
  void pickList();
  void search();
  const char* failedCheck(const NodeRecord& work, int except, bool newNode) const;
  void editNode();
  void newNode(NodeRecord work);
  size_t insertSorted(const NodeRecord& node);
  void deleteNode();
  void globalChange();
  bool save();

  Toolkit& tk_;
  SetupState& state_;
  std::vector<NodeRecord> nodes_;
  // Header read from an existing node file, reused on save so that file keeps its header.
  SystemFileHeader header_{};
  // False when the list came from no file or from a headerless one; save then creates a fresh
  // header.
  bool haveHeader_ = false;
  // Set when a non-empty headerless file was read; save deletes that file before writing the new
  // one.
  bool converted_ = false;
  // Decides whether Esc asks the save question.
  bool changed_ = false;
  // Valid only while nodes_ is non-empty. Every key handler that reads it first checks for an
  // empty list.
  size_t current_ = 0;
};

bool NodeManager::load() {
  const auto image = readSystemFileImage(kNodeFile, state_.systemDir, state_.config.maxExports);
  if (image.ok()) {
    header_ = image->header;
    haveHeader_ = true;
    nodes_ = nodeRecordsOf(*image);
    // A file with more records than kMaxNodes is cut to that many, and save then writes only
    // those.
    if (nodes_.size() > static_cast<size_t>(kMaxNodes)) nodes_.resize(kMaxNodes);
    return true;
  }
  switch (readHeaderlessNodeFile(nodes_)) {
    case HeaderlessNodeResult::Read:
      // Reading a non-empty headerless file marks the list changed, so leaving asks to save it in
      // the headed form.
      converted_ = !nodes_.empty();
      changed_ = converted_;
      return true;
    case HeaderlessNodeResult::CannotOpen:
      // A missing file gives an empty list, and save will create the file.
      nodes_.clear();
      return true;
    case HeaderlessNodeResult::TooMany:
      messageBox(tk_, kTooManyNodesText);
      nodes_.clear();
      return true;
    case HeaderlessNodeResult::NotHeaderless:
      break;
  }
  // A node file with a header that does not open (damaged, or more nodes
  // than any program reads) is left as it is rather than replaced.
  messageBox(tk_, image.error().text());
  return false;
}

void NodeManager::drawKeyLine() {
  const ColorSet& c = tk_.colors();
  tk_.fill(' ', 0, kScreenRows - 1, kScreenColumns - 1, kScreenRows - 1, c.statusForeground,
           c.statusBackground, kMonoNormal);
  static constexpr const char* kParts[][2] = {
      {"F1 ", "Edit  "}, {"F2 ", "Search  "},   {"F3 ", "Global  "}, {"F5 ", "Browse  "},
      {"F6 ", "Copy  "}, {"F8 ", "Areas     "}, {"Ins ", ""},        {"Del      ", ""}};
  const bool empty = nodes_.empty();
  int x = 1;
  for (const auto& part : kParts) {
    const std::string_view name = part[0];
    bool dimmed = false;
    // With no nodes, every key except Ins is dimmed. A full list also dims F6 and Ins.
    if (empty) dimmed = name != "Ins ";
    if (full()) dimmed = dimmed || name == "F6 " || name == "Ins ";
    if (empty && name == "F8 ") dimmed = false;  // shown, though it does nothing
    const uint8_t keyColor = dimmed ? c.coveredFrame : c.titleForeground;
    const uint8_t textColor = dimmed ? c.coveredFrame : c.statusForeground;
    tk_.putText(part[0], x, kScreenRows - 1, keyColor, c.statusBackground, kMonoBright);
    // Each key and its text are placed end to end; the trailing spaces inside the strings set the
    // gaps.
    x += static_cast<int>(std::strlen(part[0]));
    tk_.putText(part[1], x, kScreenRows - 1, textColor, c.statusBackground, kMonoNormal);
    x += static_cast<int>(std::strlen(part[1]));
  }
}

void NodeManager::drawPosition() {
  const ColorSet& c = tk_.colors();
  const size_t count = nodes_.size();
  // The number of the current node is padded to as many digits as the count. For example, node 5
  // of 42 gives "  5/42 ", 7 characters starting at column 67, so the text always ends at column
  // 73.
  const int width = count < 10 ? 1 : count < 100 ? 2 : 3;
  char text[32];
  std::snprintf(text, sizeof text, " %*u/%u ", width, static_cast<unsigned>(current_ + 1),
                static_cast<unsigned>(count));
  tk_.putText(text, 74 - static_cast<int>(std::strlen(text)), 21, c.titleForeground,
              c.windowBackground, kMonoBright);
}

// Shows the current node and waits for a key.
int NodeManager::browseKey() {
  NodeRecord shown{};
  // With no nodes, the window shows a zeroed record.
  if (!nodes_.empty()) shown = nodes_[current_];
  std::unique_ptr<Menu> window =
      buildNodeWindow(tk_, shown, NodeWindowMode::kBrowse, state_.config);
  if (nodes_.empty()) {
    for (MenuItem& item : window->items) item.kindWord = 0;
  }
  // When the window cannot be shown, Esc is returned, and run treats that as leaving.
  if (!showMenu(tk_, *window, kNodeWindowLeft, kNodeWindowTop)) return key::kEsc;
  const ColorSet& c = tk_.colors();
  if (nodes_.empty()) {
    tk_.putText(kEmptyListText, 17, 6, c.values, c.windowBackground, kMonoBright);
  } else {
    drawPosition();
  }
  drawKeyLine();
  int k = tk_.getKey();
  // The window is closed after every key, so each pass of run rebuilds it for the new current_.
  tk_.closeWindow();
  return k;
}

void NodeManager::move(int k) {
  if (nodes_.empty()) return;
  // Left and Right step by one and stop at either end without wrapping.
  if (k == key::kLeft && current_ > 0) --current_;
  if (k == key::kRight && current_ + 1 < nodes_.size()) ++current_;
  if (k == key::kHome || k == key::kCtrlPgUp) current_ = 0;
  if (k == key::kEnd || k == key::kCtrlPgDn) current_ = nodes_.size() - 1;
}

void NodeManager::pickList() {
  if (!tk_.openWindow(" Nodes ", kPickLeft, kPickTop, kPickRight, kPickBottom)) return;
  const ColorSet& c = tk_.colors();
  const int count = static_cast<int>(nodes_.size());
  // The pick list opens on the shown node. Enter makes the chosen line current, and Esc leaves
  // current_ unchanged.
  int cursor = static_cast<int>(current_);
  int first = 0;
  for (;;) {
    // max(cursor, 0) keeps the clamp bounds ordered when the list is empty and cursor is 0.
    first = std::clamp(first, std::max(0, cursor - kPickLines + 1), std::max(cursor, 0));
    for (int line = 0; line < kPickLines; ++line) {
      std::string text(static_cast<size_t>(kPickRight - kPickLeft - 1), ' ');
      const int n = first + line;
      const bool on = n == cursor && count > 0;
      if (count == 0 && line == 0) text = " Empty";
      if (n < count) {
        const NodeRecord& r = nodes_[static_cast<size_t>(n)];
        char row[96];
        // The SysOp name is right-aligned in 35 columns, then the address is printed after two
        // spaces.
        std::snprintf(row, sizeof row, " %35s  %s", r.sysOpName, formatAddress(r.node).c_str());
        text = row;
        text.resize(static_cast<size_t>(kPickRight - kPickLeft - 1), ' ');
      }
      tk_.putText(text, kPickLeft + 1, kPickTop + 1 + line, on ? c.highlightForeground : c.label,
                  on ? c.highlightBackground : c.windowBackground, on ? kMonoInverse : kMonoNormal);
    }
    int k = tk_.getKey();
    if (k == key::kEsc) break;
    // With no nodes, only Esc has an effect.
    if (count == 0) continue;
    if (k == key::kEnter) {
      current_ = static_cast<size_t>(cursor);
      break;
    }
    if (k == key::kUp) cursor = std::max(0, cursor - 1);
    if (k == key::kDown) cursor = std::min(count - 1, cursor + 1);
    if (k == key::kPgUp) cursor = std::max(0, cursor - (kPickLines - 1));
    if (k == key::kPgDn) cursor = std::min(count - 1, cursor + (kPickLines - 1));
    if (k == key::kHome || k == key::kCtrlPgUp) cursor = 0;
    if (k == key::kEnd || k == key::kCtrlPgDn) cursor = count - 1;
  }
  tk_.closeWindow();
}

void NodeManager::search() {
  const NodeAddress wanted = enterAddress(tk_, " Search node ", 20, 12, 0);
  // An all-zero address is taken as a cancelled search and returns without a message.
  if (wanted.zone == 0 && wanted.net == 0 && wanted.node == 0 && wanted.point == 0) return;
  // Linear search on the full address, point included; the first exact match becomes current.
  for (size_t n = 0; n < nodes_.size(); ++n) {
    if (nodes_[n].node == wanted) {
      current_ = n;
      return;
    }
  }
  messageBox(tk_, kNodeNotFoundText);
}

// The question of the first check the record fails, or nullptr. except is
// the index of the node edited (-1 for a new one).
const char* NodeManager::failedCheck(const NodeRecord& work, int except, bool newNode) const {
  if (work.pktOutPath[0] == '\0' && work.archiver == kArcNone) return kNoPathNoArchiverText;
  if (work.node.zone == 0) return newNode ? kNodeUndefinedRecordText : kNodeUndefinedChangesText;
  for (size_t n = 0; n < nodes_.size(); ++n) {
    if (static_cast<int>(n) != except && nodes_[n].node == work.node) {
      return newNode ? kNodeInListRecordText : kNodeInListChangesText;
    }
  }
  return nullptr;
}

size_t NodeManager::insertSorted(const NodeRecord& node) {
  // upper_bound places the node after any equal addresses. The vector must already be ordered by
  // addressLess.
  auto at = std::upper_bound(
      nodes_.begin(), nodes_.end(), node,
      [](const NodeRecord& a, const NodeRecord& b) { return addressLess(a.node, b.node); });
  const auto place = at - nodes_.begin();
  nodes_.insert(at, node);
  // The index where the node landed, which callers make current.
  return static_cast<size_t>(place);
}

void NodeManager::editNode() {
  // The edit works on a copy, so the list changes only once the edit is accepted.
  NodeRecord work = nodes_[current_];
  bool edited = false;
  for (;;) {
    std::unique_ptr<Menu> window = buildNodeWindow(tk_, work, NodeWindowMode::kEdit, state_.config);
    // edited gathers changes across passes, so after a No to a discard question, leaving the
    // window again without further changes still rechecks the record.
    edited = runMenu(tk_, *window, kNodeWindowLeft, kNodeWindowTop) || edited;
    // A pass in which nothing was ever changed returns with the list untouched.
    if (!edited) return;
    const char* question = failedCheck(work, static_cast<int>(current_), false);
    if (question == nullptr) break;
    // Yes discards the copy. No reopens the window on the same copy so it can be corrected.
    if (askYesNo(tk_, question, 'N') == 'Y') return;
  }
  setSignature(work);
  // The node is taken out and reinserted because its address may have changed, which keeps the
  // vector sorted; current_ follows the node to its new place.
  nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(current_));
  current_ = insertSorted(work);
  changed_ = true;
}

// The record arrives by value, either fresh defaults or a copy of the shown node. If it is never
// changed in the window, nothing is added, so F6 followed by an immediate exit adds no duplicate.
void NodeManager::newNode(NodeRecord work) {
  if (full()) return;
  setSignature(work);
  bool edited = false;
  for (;;) {
    std::unique_ptr<Menu> window = buildNodeWindow(tk_, work, NodeWindowMode::kEdit, state_.config);
    edited = runMenu(tk_, *window, kNodeWindowLeft, kNodeWindowTop) || edited;
    if (!edited) return;
    const char* question = failedCheck(work, -1, true);
    if (question == nullptr) break;
    if (askYesNo(tk_, question, 'N') == 'Y') return;
  }
  current_ = insertSorted(work);
  changed_ = true;
}

void NodeManager::deleteNode() {
  // Yes is the default answer.
  if (askYesNo(tk_, kDeleteNodeText, 'Y') != 'Y') return;
  changed_ = true;
  const NodeAddress gone = nodes_[current_].node;
  const int maxExports = state_.config.maxExports;
  if (auto read =
          readSystemFileImage(kAreaFile, state_.systemDir, static_cast<uint16_t>(maxExports));
      read.ok()) {
    SystemFileImage& areas = *read;
    bool any = false;
    std::vector<AreaRecord> records = areaRecordsOf(areas);
    for (size_t n = 0; n < records.size(); ++n) {
      // Every area's export list is cleared of the deleted address.
      if (removeExportLink(records[n], gone)) {
        storeAreaRecord(areas, n, records[n]);
        any = true;
      }
    }
    const std::string path = systemFilePath(kAreaFile, state_.systemDir);
    if (any && !platform::writeFileAtomic(
                   path, encodeSystemFileImage(areas, static_cast<uint32_t>(platform::fromLocalTime(
                                                          tk_.host().now()))))) {
      messageBox(tk_, "Can't write " + path);
    }
  } else {
    // The node goes from the list all the same; the user learns that the
    // export lists still name it.
    messageBox(tk_, read.error().text());
  }
  // The node leaves the list whether or not the area file could be read or written.
  nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(current_));
  // current_ stays on the same index, which now shows the next node. If the last node was deleted,
  // current_ steps back one; on an emptied list it stays 0.
  if (current_ >= nodes_.size() && current_ > 0) current_ = nodes_.size() - 1;
}

void NodeManager::globalChange() {
  // A zeroed record collects the values to spread. Items the user marks in the global-mode window
  // say which fields are copied.
  NodeRecord work{};
  std::unique_ptr<Menu> window = buildNodeWindow(tk_, work, NodeWindowMode::kGlobal, state_.config);
  // The final argument lets items be marked; only marked items are copied below.
  runMenu(tk_, *window, kNodeWindowLeft, kNodeWindowTop, nullptr, true);
  if (std::none_of(window->items.begin(), window->items.end(),
                   [](const MenuItem& item) { return item.marked; })) {
    return;
  }
  std::string mask;
  for (;;) {
    tk_.showStatus(kNodeMaskHelpText);
    if (!tk_.openWindow(" Node number mask ", 10, 12, 35, 14)) return;
    int end = editLine(tk_, mask, static_cast<int>(kMaxMask), 12, 13, kind::kText, {}, true);
    tk_.closeWindow();
    if (end == key::kEsc) return;
    // The mask is asked for again until it is valid or the user presses Esc.
    if (validNodeMask(mask)) break;
    messageBox(tk_, kIllegalNodeMaskText);
  }
  tk_.working();
  unsigned selected = 0;
  unsigned changed = 0;
  for (NodeRecord& node : nodes_) {
    // The mask is matched against each node's address as text.
    if (!nodeMaskMatches(mask, formatAddress(node.node))) continue;
    ++selected;
    // Only records that copyMarkedFields reports as altered are counted as changed.
    if (copyMarkedFields(*window, work, node)) ++changed;
  }
  if (changed > 0) changed_ = true;
  char text[80];
  std::snprintf(text, sizeof text, "%u of %u selected records changed", changed, selected);
  messageBox(tk_, text);
}

bool NodeManager::save() {
  const std::string path = systemFilePath(kNodeFile, state_.systemDir);
  // A headerless file being converted is deleted first. If that fails, nothing is written.
  if (converted_ && !platform::removeFile(path)) {
    messageBox(tk_, "Can't delete " + path);
    return false;
  }
  SystemFileImage image;
  if (!haveHeader_) {
    // A new file gets a new header.
    SystemFiles files(state_.systemDir, state_.config);
    if (!files.openSystemFile(kNodeFile) || !files.closeSystemFile(kNodeFile)) {
      messageBox(tk_, "Can't write " + path);
      return false;
    }
    auto fresh = readSystemFileImage(kNodeFile, state_.systemDir, state_.config.maxExports);
    if (!fresh.ok()) {
      messageBox(tk_, "Can't write " + path);
      return false;
    }
    image = std::move(*fresh);
    header_ = image.header;
  }
  image.index = kNodeFile;
  image.header = header_;
  // The record area is zero-filled and each node is encoded into its own fixed-size slot at n *
  // kNodeRecordSize.
  image.records.assign(nodes_.size() * kNodeRecordSize, 0);
  for (size_t n = 0; n < nodes_.size(); ++n) {
    NodeRecord node = nodes_[n];
    setSignature(node);
    encodeNodeRecord(node, std::span<uint8_t, kNodeRecordSize>(
                               image.records.data() + n * kNodeRecordSize, kNodeRecordSize));
  }
  if (!platform::writeFileAtomic(
          path, encodeSystemFileImage(
                    image, static_cast<uint32_t>(platform::fromLocalTime(tk_.host().now()))))) {
    messageBox(tk_, "Can't write " + path);
    return false;
  }
  // An old-format copy of the list is also written; a separate message reports when that copy
  // would share the node file's directory.
  if (writeOldNodeCopy(header_, nodes_) == OldCopyResult::SameDirectory) {
    messageBox(tk_, kOldCfgSameDirText);
  }
  return true;
}

bool NodeManager::run() {
  // The old-version copy reads the configuration from the run state.
  norva::run().systemDir = state_.systemDir;
  norva::run().config = state_.config;
  if (!load()) return false;
  bool saveNow = false;
  for (;;) {
    const int k = browseKey();
    const bool empty = nodes_.empty();
    // F7 and F10 save and leave without asking.
    if (k == key::kF7 || k == key::kF10) {
      saveNow = true;
      break;
    }
    if (k == key::kEsc) {
      if (!changed_) break;
      const int answer = askYesNo(tk_, kSaveNodesText, 'Y');
      // Esc at the save question returns to browsing; N leaves without saving.
      if (answer == key::kEsc) continue;
      saveNow = answer == 'Y';
      break;
    }
    if (k == key::kIns) {
      // Ins is handled before the empty check, so it is the one way to add a first node.
      newNode(newNodeRecord(static_cast<uint8_t>(state_.config.defaultArc)));
      continue;
    }
    // Every key below reads the current node, so none of them acts on an empty list.
    if (empty) continue;
    if (k == key::function(6)) {
      NodeRecord copy = nodes_[current_];
      // A copy starts with all of its dates cleared.
      copy.lastMsgRcvdDate = copy.lastMsgSentDate = copy.lastNewBundleDate = 0;
      copy.lastBclDate = copy.referenceDate = 0;
      newNode(copy);
    } else if (k == key::kEnter || k == key::kF1) {
      editNode();
    } else if (k == key::function(2)) {
      search();
    } else if (k == key::kDel) {
      deleteNode();
    } else if (k == key::function(3)) {
      globalChange();
    } else if (k == key::function(8)) {
      if (editNodeAreas(tk_, state_, nodes_[current_])) changed_ = true;
    } else if (k == key::function(5) || k == key::function(9) || k == key::alt('F') || k == 6) {
      pickList();
    } else {
      move(k);
    }
  }
  // True only when a save was asked for and it succeeded.
  return saveNow && save();
}

}  // namespace

bool validNodeMask(std::string_view mask) {
  for (size_t i = 0; i < mask.size(); ++i) {
    const char c = mask[i];
    if (c == '*' && i + 1 == mask.size()) continue;
    if (!((c >= '0' && c <= '9') || c == '?' || c == ':' || c == '/' || c == '.')) return false;
  }
  return true;
}

bool nodeMaskMatches(std::string_view mask, std::string_view text) {
  size_t i = 0;
  for (; i < mask.size(); ++i) {
    // A star ends the comparison as a match, whatever follows in the text.
    if (mask[i] == '*') return true;
    if (i >= text.size()) return false;
    if (mask[i] != '?' && mask[i] != text[i]) return false;
  }
  // Without a star, the text must end with the mask. For example, "2:502?/1" matches "2:5021/1"
  // but not "2:5021/10".
  return i == text.size();
}

// Orders by zone, then net, then node, then point.
bool addressLess(const NodeAddress& a, const NodeAddress& b) {
  if (a.zone != b.zone) return a.zone < b.zone;
  if (a.net != b.net) return a.net < b.net;
  if (a.node != b.node) return a.node < b.node;
  return a.point < b.point;
}

bool nodeManager(Toolkit& tk, SetupState& state) { return NodeManager(tk, state).run(); }

}  // namespace norva::setup
