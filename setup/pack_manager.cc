/*
 * Checks netmail routing lines against a small grammar and runs the list window that edits them.
 * packStringProblem upper-cases a line, splits it into words and reads them in order: node masks,
 * an optional EXCEPT list, an optional VIA node or HOST, then switches. The first rule a line
 * breaks chooses the question it returns. PackManager reads the lines into a PackLines and redraws
 * them on each turn of its key loop. It edits, inserts or deletes the line at current_, and
 * nothing is written until the loop ends with a save.
 */
#include "setup/pack_manager.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/pack_manager_file.h"
#include "common/run.h"
#include "mailproc/pack/route_rules.h"
#include "platform/ascii_case.h"
#include "setup/area_manager.h"
#include "setup/dialogs.h"
#include "setup/field_editor.h"
#include "setup/item_kinds.h"
#include "setup/keys.h"

namespace norva::setup {
namespace {

constexpr int kLeft = 5;
constexpr int kTop = 5;
constexpr int kRight = 71;
constexpr int kBottom = 21;
// The list shows rows 6 to 20, inside the frame that runs from row 5 to row 21. A page move is one
// row less than that, so one line stays in view across it.
constexpr int kShown = 15;
constexpr int kPage = 14;
// Columns 6 to 70, the inside of the frame from column 5 to 71.
constexpr int kLineWidth = 65;
constexpr int kTextWidth = static_cast<int>(kPackLineSize) - 1;

// A run of blanks and tabs makes no empty word: "  A\t B " gives the two words A and B.
std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ' || text[pos] == '\t') {
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    out.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

std::string withoutHash(std::string word) {
  std::replace(word.begin(), word.end(), '#', '0');
  return word;
}

// A node mask of the routing grammar: digits, separators and wildcards, a
// '#' standing for any one digit.
bool isNodeMask(const std::string& word) {
  // Once a mask passes the character check, only kBadEntry and kAsteriskNotLast reject it. Every
  // other result of checkNodeList is accepted.
  if (word.find_first_not_of("0123456789:/.?*#") != std::string::npos) return false;
  const NodeListMatch match = checkNodeList(withoutHash(word));
  return match != NodeListMatch::kBadEntry && match != NodeListMatch::kAsteriskNotLast;
}

bool endsNodePart(const std::string& word) {
  return word == "VIA" || word == "EXCEPT" || (!word.empty() && word[0] == '/');
}

}  // namespace

const char* packStringProblem(std::string_view line, const Config& config) {
  const std::vector<std::string> words = splitWords(platform::toAsciiUpper(line));
  size_t i = 0;
  if (words.empty() || words[0] == "VIA" || words[0] == "EXCEPT") return kMissingNodeText;
  bool hash = false;
  for (; i < words.size() && !endsNodePart(words[i]); ++i) {
    if (!isNodeMask(words[i])) return kBadNodeText;
    // Only the main node list sets hash; masks in the EXCEPT list never do.
    if (words[i].find('#') != std::string::npos) hash = true;
  }
  if (i < words.size() && words[i] == "EXCEPT") {
    for (++i; i < words.size() && words[i] != "VIA" && words[i][0] != '/'; ++i) {
      if (!isNodeMask(words[i])) return kBadNodeText;
    }
  }
  if (i < words.size() && words[i] == "VIA") {
    if (++i >= words.size()) return kMissingViaText;
    const std::string& via = words[i++];
    if (via != "HOST") {
      NodeAddress address;
      const bool hashed = via.find('#') != std::string::npos;
      if ((hashed && !hash) || !parseViaNode(withoutHash(via), address)) return kBadViaText;
      for (const AkaEntry& aka : config.akaList) {
        // An unhashed VIA node equal to any configured AKA is refused. HOST skips all VIA checks.
        if (!hashed && aka.address == address) return kViaLocalText;
      }
    }
  }
  // Every word left, including a second VIA or EXCEPT, must be one of the five switches.
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!(w == "/C" || w == "/H" || w == "/I" || w == "/L" || w == "/O")) {
      return kIllegalSwitchText;
    }
  }
  return nullptr;
}

namespace {

class PackManager {
 public:
  PackManager(Toolkit& tk, SetupState& state) : tk_(tk), state_(state) {}
  bool run();

 private:
  void draw();
  void drawKeyLine();
  bool editCurrent(bool inserted);
  void removeLine(int n);

  Toolkit& tk_;
  SetupState& state_;
  PackLines lines_;
  int count_ = 0;
  // current_ may equal count_, which is the blank row after the last line, where Ins appends.
  int current_ = 0;
  int first_ = 0;
  // Counts accepted edits, inserts and deletes. While it is zero, Esc leaves without asking.
  int changes_ = 0;
};

void PackManager::drawKeyLine() {
  const ColorSet& c = tk_.colors();
  tk_.fill(' ', 0, kScreenRows - 1, kScreenColumns - 1, kScreenRows - 1, c.statusForeground,
           c.statusBackground, kMonoNormal);
  static constexpr const char* kParts[][2] = {
      {"Page Up  ", ""},    {"Page Down  ", ""},  {"Ins ", "Insert  "}, {"Del ", "Delete  "},
      {"Enter ", "Edit  "}, {"Home ", "First  "}, {"End ", "Last  "}};
  int x = 1;
  for (const auto& part : kParts) {
    tk_.putText(part[0], x, kScreenRows - 1, c.titleForeground, c.statusBackground, kMonoBright);
    x += static_cast<int>(std::string_view(part[0]).size());
    tk_.putText(part[1], x, kScreenRows - 1, c.statusForeground, c.statusBackground, kMonoNormal);
    x += static_cast<int>(std::string_view(part[1]).size());
  }
}

void PackManager::draw() {
  const ColorSet& c = tk_.colors();
  first_ = std::clamp(first_, std::max(0, current_ - kShown + 1), current_);
  for (int row = 0; row < kShown; ++row) {
    const int n = first_ + row;
    std::string text(kLineWidth, ' ');
    if (n < count_) {
      text = " " + std::string(lines_.line(n));
      text.resize(kLineWidth, ' ');
    }
    const bool on = n == current_;
    tk_.putText(text, kLeft + 1, kTop + 1 + row, on ? c.highlightForeground : c.label,
                on ? c.highlightBackground : c.windowBackground, on ? kMonoInverse : kMonoNormal);
  }
  if (count_ == 0) {
    tk_.putText(kEmptyListText, 32, 13, c.values, c.windowBackground, kMonoBright);
  }
}

void PackManager::removeLine(int n) {
  // Moves every later slot up one and clears the last, so the lines stay packed from slot 0.
  for (int i = n; i + 1 < kPackLineCount; ++i) lines_.setLine(i, lines_.line(i + 1));
  lines_.setLine(kPackLineCount - 1, "");
  count_ = lines_.count();
}

// Edits the current line in place; a line left empty is removed. Returns
// true when the line changed.
bool PackManager::editCurrent(bool inserted) {
  const std::string before(lines_.line(current_));
  std::string text = before;
  const int row = kTop + 1 + (current_ - first_);
  for (;;) {
    const int end =
        editLine(tk_, text, kTextWidth, kLeft + 2, row, kind::kPackString | kind::kUpper, {}, true);
    if (end == key::kEsc) {
      // For an inserted line, before is empty, so Esc leads to the line's removal below.
      text = before;
      break;
    }
    text = platform::toAsciiUpper(text);
    if (text.empty()) break;
    const char* question = packStringProblem(text, state_.config);
    // The questions end in "Edit ?": Y edits again, and any other answer keeps the line as typed.
    if (question == nullptr || askYesNo(tk_, question, 'Y') != 'Y') break;
  }
  if (text.empty()) {
    removeLine(current_);
    // Removing a line that was just inserted counts as no change; removing an existing line counts
    // as one.
    return !inserted;
  }
  if (!inserted && text == before) return false;
  lines_.setLine(current_, text);
  count_ = lines_.count();
  return true;
}

bool PackManager::run() {
  norva::run().systemDir = state_.systemDir;
  // A short read is reported, and the lines that were read are still edited.
  if (readPackFile(lines_) == PackFileState::Short) messageBox(tk_, kCantReadPackText);
  count_ = lines_.count();
  if (!tk_.openWindow(" Pack Manager ", kLeft, kTop, kRight, kBottom)) return false;
  bool save = false;
  for (;;) {
    drawKeyLine();
    draw();
    const int k = tk_.getKey();
    if (k == key::kF7 || k == key::kF10) {
      save = true;
      break;
    }
    if (k == key::kEsc) {
      if (changes_ == 0) break;
      const int answer = askYesNo(tk_, kSavePackText, 'Y');
      // Esc on the save question goes back to the list.
      if (answer == key::kEsc) continue;
      save = answer == 'Y';
      break;
    }
    if (k == key::kUp && current_ > 0) --current_;
    if (k == key::kDown && current_ < count_) ++current_;
    if (k == key::kPgUp) current_ = std::max(0, current_ - kPage);
    if (k == key::kPgDn) current_ = std::min(count_, current_ + kPage);
    if (k == key::kHome || k == key::kCtrlPgUp) current_ = 0;
    if (k == key::kEnd || k == key::kCtrlPgDn) current_ = std::max(0, count_ - 1);
    if (k == key::kEnter && current_ < count_) {
      if (editCurrent(false)) ++changes_;
    }
    if (k == key::kIns && count_ < kPackLineCount) {
      // Moves the lines from current_ onwards down one slot, leaving an empty slot at current_ for
      // the new line.
      for (int i = kPackLineCount - 1; i > current_; --i) lines_.setLine(i, lines_.line(i - 1));
      lines_.setLine(current_, "");
      ++count_;  // the empty line is shown with the lines after it while it is edited
      draw();
      if (editCurrent(true)) ++changes_;
      // Read again because editCurrent may have removed the empty line.
      count_ = lines_.count();
    }
    if (k == key::kDel && current_ < count_) {
      if (askYesNo(tk_, kDeleteEntryText, 'Y') == 'Y') {
        removeLine(current_);
        ++changes_;
      }
    }
  }
  tk_.closeWindow();
  if (!save) return false;
  // The whole file is written only here, after a save was chosen.
  if (!writePackFile(lines_)) {
    messageBox(tk_, kCantWritePackText);
    return false;
  }
  return true;
}

}  // namespace

bool packManager(Toolkit& tk, SetupState& state) { return PackManager(tk, state).run(); }

}  // namespace norva::setup
