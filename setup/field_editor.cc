/*
 * Edits one input field in place and checks its value by field kind. editLine loops drawing the
 * field, reading a key and applying it, while acceptsCharacter filters typed characters by kind
 * and options. Enter, Up and Down run checkField, which may create directories or ask questions,
 * and which sends the user back into the field when they choose to edit again. Esc restores the
 * text as it was on entry.
 */
#include "setup/field_editor.h"

#include <algorithm>

#include "platform/names.h"
#include "setup/dialogs.h"
#include "setup/item_kinds.h"
#include "setup/keys.h"

namespace norva::setup {
namespace {

bool isLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Kinds that accept a space when long names are on and the kind allows them.
bool isPathKind(uint16_t k) {
  return k == kind::kDirectory || k == kind::kFileName || k == kind::kJamName ||
         k == kind::kSystemFile || k == kind::kEmail;
}
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The last path component of a name, either separator counting.
std::string_view lastComponent(std::string_view text) {
  // A colon counts too, so "C:NAME.TXT" gives "NAME.TXT".
  size_t slash = text.find_last_of("/\\:");
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Creates every missing level of a directory; false on the first failure.
bool makeDirectories(const std::string& path) {
  // Creates each prefix ending just before a '/', then the whole path: "/a/b/" tries "/a", "/a/b"
  // and "/a/b/". Starting at 1 skips the empty prefix before a leading '/'.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string level = path.substr(0, i);
    if (platform::directoryExists(level)) continue;
    if (!platform::makeDirectory(level)) return false;
  }
  return platform::directoryExists(path);
}

// A directory with a drive letter ("C:\MAIL") names nothing on Linux; it is
// never created.
bool hasDriveLetter(std::string_view text) {
  return text.size() >= 2 && isLetter(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// Runs the checks of the kind; true when the user wants to edit again.
bool checkField(Toolkit& tk, std::string& text, uint16_t k, const FileNameRules& rules) {
  switch (k) {
    case kind::kDirectory: {
      if (text.empty()) return false;
      // The caller's text keeps the added separator even when the check then fails.
      text = withDirectorySeparator(text);
      std::string host = platform::hostPath(text);
      if (platform::directoryExists(host)) return false;
      // The default is N, so Enter keeps the path without creating it.
      if (askYesNo(tk, kPathNotFoundText, 'N') != 'Y') return false;
      if (!hasDriveLetter(text) && makeDirectories(host)) return false;
      return askYesNo(tk, kCantCreateDirText, 'Y') == 'Y';
    }
    case kind::kFileName:
    case kind::kJamName: {
      // An empty name is questioned only when the rules require one.
      if (text.empty()) return rules.required && askYesNo(tk, kMissingFileNameText, 'Y') == 'Y';
      std::string_view name = lastComponent(text);
      size_t dot = name.find('.');
      if (!rules.extensionAllowed && dot != std::string_view::npos) {
        return askYesNo(tk, kExtensionText, 'Y') == 'Y';
      }
      std::string_view stem = name.substr(0, dot);
      // The 8-character limit applies to the part before the first dot of the last component, and
      // only while long names are off: "LONGNAME1.TXT" (9) is questioned.
      if (stem.size() > 8 && !tk.longNamesOn()) return askYesNo(tk, kLongNameText, 'Y') == 'Y';
      return false;
    }
    case kind::kSystemFile:
      if (text.empty() || platform::findExisting(tk.systemDir + text)) return false;
      // A missing system file always sends the user back to the field.
      messageBox(tk, kFileNotFoundText);
      return true;
    case kind::kEmail:
      if (text.empty() || isValidEmailAddress(text)) return false;
      return askYesNo(tk, kBadEmailText, 'Y') == 'Y';
    default:
      return false;
  }
}

void draw(Toolkit& tk, const std::string& text, int width, int column, int row, int position,
          bool insert) {
  const ColorSet& c = tk.colors();
  std::string shown = text;
  // A short text is padded with the filler character to the field width.
  shown.resize(width, static_cast<char>(kFillerCharacter));
  tk.putText(shown, column, row, c.editForeground, c.editBackground, kMonoInverse);
  Screen& s = tk.screen();
  // Capped at the last cell, so a cursor after a full field stays inside it.
  s.cursorColumn = column + std::min(position, width - 1);
  s.cursorRow = row;
  s.insertCursor = insert;
}

// Moves to the start of the previous word, with spaces as separators: in "ab cd" from 5 it returns
// 3.
int wordLeft(const std::string& text, int pos) {
  while (pos > 0 && text[pos - 1] == ' ') --pos;
  while (pos > 0 && text[pos - 1] != ' ') --pos;
  return pos;
}

int wordRight(const std::string& text, int pos) {
  int n = static_cast<int>(text.size());
  while (pos < n && text[pos] != ' ') ++pos;
  while (pos < n && text[pos] == ' ') ++pos;
  return pos;
}

}  // namespace

bool acceptsCharacter(uint16_t kindWord, int c, bool longFileNames, bool controlCodes) {
  uint16_t k = kind::base(kindWord);
  // Control codes 1 to 26, except 13, are taken only in text kinds, and only when both the global
  // switch and the kind's flag allow them.
  if (c >= 1 && c <= 26 && c != 13) {
    bool textKind = k == kind::kText || k == kind::kTextNoLetters || k == kind::kTextNoWild;
    return textKind && controlCodes && (kindWord & kind::kControlCodes);
  }
  if (c == ' ' && isPathKind(k) && longFileNames && (kindWord & kind::kLongNames)) return true;
  switch (k) {
    case kind::kText:
      return c >= 32 && c <= 255;
    case kind::kTextNoLetters:
      return c >= 32 && c <= 255 && !isLetter(c);
    case kind::kTextNoWild:
      return c >= 32 && c <= 255 && !isLetter(c) && c != '*';
    case kind::kTextNoBlanks:
      // Besides space, 255 is refused too.
      return c >= 33 && c <= 254;
    case kind::kPackString:
      return c >= 32 && c <= 126;
    // Directories also refuse '%', and system files and e-mail addresses also refuse '\' and ':'.
    case kind::kDirectory:
      return c >= 33 && c <= 126 &&
             std::string_view("<>|+%*?").find(static_cast<char>(c)) == std::string_view::npos;
    case kind::kFileName:
    case kind::kJamName:
      return c >= 33 && c <= 126 &&
             std::string_view("<>|+*?").find(static_cast<char>(c)) == std::string_view::npos;
    case kind::kSystemFile:
    case kind::kEmail:
      return c >= 33 && c <= 126 &&
             std::string_view("<>|+*?\\:").find(static_cast<char>(c)) == std::string_view::npos;
    case kind::kNumber:
    case kind::kNumberFrom1:
    case kind::kLongNumber:
      return c >= '0' && c <= '9';
    case kind::kAddress:
      return (c >= '0' && c <= '9') || c == ':' || c == '/' || c == '.' || c == '-';
    default:
      return false;
  }
}

std::string withDirectorySeparator(std::string text) {
  // Adds '\' only to paths that use backslashes and no slashes: "C:\MAIL" gives "C:\MAIL\", while
  // "mail" and mixed paths get '/'.
  if (text.empty() || isSeparator(text.back())) return text;
  bool dosStyle = text.find('\\') != std::string::npos && text.find('/') == std::string::npos;
  text += dosStyle ? '\\' : '/';
  return text;
}

bool isValidEmailAddress(std::string_view text) {
  size_t at = text.find('@');
  if (at == 0 || at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  std::string_view domain = text.substr(at + 1);
  size_t dot = domain.find('.');
  return dot != std::string_view::npos && dot > 0 && domain.back() != '.' &&
         domain.find("..") == std::string_view::npos;
}

int editLine(Toolkit& tk, std::string& text, int width, int column, int row, uint16_t kindWord,
             const FileNameRules& rules, bool keepText) {
  // Kept whole, so Esc restores it even after the truncation below.
  const std::string original = text;
  if (static_cast<int>(text.size()) > width) text.resize(width);
  int pos = static_cast<int>(text.size());
  bool fresh = !keepText;  // the first typed character replaces the whole text
  bool insert = false;
  // Upper-casing is off when long names are on and the kind allows them.
  bool upper = (kindWord & kind::kUpper) && !(tk.longNamesOn() && (kindWord & kind::kLongNames));
  for (;;) {
    draw(tk, text, width, column, row, pos, insert);
    int k = tk.getKey();
    int n = static_cast<int>(text.size());
    switch (k) {
      case key::kEnter:
      case key::kUp:
      case key::kDown:
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (checkField(tk, text, kind::base(kindWord), rules)) {
          pos = std::min(pos, static_cast<int>(text.size()));
          // continue skips the reset of fresh at the loop end, so a failed check leaves it
          // unchanged.
          continue;
        }
        draw(tk, text, width, column, row, 0, false);
        tk.screen().hideCursor();
        // The key that ended editing is returned: Enter, Up, Down or Esc.
        return k;
      case key::kEsc:
        text = original;
        tk.screen().hideCursor();
        return k;
      case key::kCtrlY:
        text.clear();
        pos = 0;
        break;
      case key::kHome:
        pos = 0;
        break;
      case key::kEnd:
        pos = n;
        break;
      case key::kLeft:
        pos = std::max(pos - 1, 0);
        break;
      case key::kRight:
        pos = std::min(pos + 1, n);
        break;
      case key::kCtrlLeft:
        pos = wordLeft(text, pos);
        break;
      case key::kCtrlRight:
        pos = wordRight(text, pos);
        break;
      case key::kIns:
        insert = !insert;
        break;
      case key::kDel:
        if (pos < n) text.erase(pos, 1);
        break;
      case key::kCtrlEnd:
        text.erase(pos);
        break;
      case key::kBackspace:
        if (pos > 0) text.erase(--pos, 1);
        break;
      default: {
        // Unknown keys and refused characters use continue, so they neither edit nor clear fresh.
        if (k <= 0 || k > 255) continue;
        if (!acceptsCharacter(kindWord, k, tk.longNamesOn(), tk.controlCodesOn())) continue;
        char c = static_cast<char>(upper && k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k);
        if (fresh) {
          text.clear();
          pos = 0;
          n = 0;
        }
        fresh = false;
        // In insert mode, or when typing at the end, the text grows up to width; otherwise the
        // character overwrites. Editing starts in overtype mode.
        if (insert || pos == n) {
          if (n >= width) continue;
          text.insert(text.begin() + pos, c);
        } else {
          text[pos] = c;
        }
        ++pos;
        continue;
      }
    }
    // Any handled edit or move key ends the fresh state, so pressing End and then typing appends
    // instead of replacing.
    fresh = false;
  }
}

}  // namespace norva::setup
