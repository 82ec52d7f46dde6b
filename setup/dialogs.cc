/*
 * Draws centred modal windows for messages and questions and reads keys until one that ends the
 * question. ask is shared by the yes/no and key-list questions and closes the window it opened.
 */
#include "setup/dialogs.h"

#include <algorithm>

#include "setup/keys.h"

namespace norva::setup {
namespace {

constexpr int kPromptColumn = 37;

// Upper-cases ASCII letters only; other codes pass unchanged.
int upper(int k) { return k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k; }

// Opens the centred window of a question or message; false when it could
// not be opened.
bool openCentred(Toolkit& tk, std::string_view text, int top, int bottom) {
  // The width is the text plus two columns each side, capped at the screen width and at least 11:
  // a 3-character text gets width 11.
  int width = std::min<int>(static_cast<int>(text.size()) + 4, kScreenColumns);
  width = std::max(width, 11);
  int left = (kScreenColumns - width) / 2;
  if (!tk.openWindow("", left, top, left + width - 1, bottom)) return false;
  const ColorSet& c = tk.colors();
  tk.putText(text.substr(0, width - 4), left + 2, top + 2, c.question, c.windowBackground,
             kMonoBright);
  return true;
}

int ask(Toolkit& tk, std::string_view text, std::string_view prompt, std::string_view keys,
        int enterKey, int escKey) {
  tk.showStatus("");
  // A window that cannot open counts as Esc.
  if (!openCentred(tk, text, 9, 14)) return escKey;
  const ColorSet& c = tk.colors();
  if (!prompt.empty()) {
    tk.putText(prompt, kPromptColumn, 12, c.question, c.windowBackground, kMonoBright);
  }
  int answer = escKey;
  for (;;) {
    int k = tk.getKey();
    if (k == key::kEsc) break;
    if (k == key::kEnter && enterKey != 0) {
      answer = enterKey;
      break;
    }
    // The range check keeps extended key codes from matching a letter after the char cast.
    if (k > 0 && k < 256 && keys.find(static_cast<char>(upper(k))) != std::string_view::npos) {
      answer = upper(k);
      break;
    }
  }
  tk.closeWindow();
  return answer;
}

}  // namespace

void messageBox(Toolkit& tk, std::string_view text) {
  tk.showStatus("");
  if (!openCentred(tk, text, 9, 13)) return;
  tk.getKey();
  tk.closeWindow();
}

int askYesNo(Toolkit& tk, std::string_view text, char defaultKey) {
  bool yes = defaultKey == 'Y' || defaultKey == 'y';
  return ask(tk, text, yes ? "[Y/n]" : "[y/N]", "YN", yes ? 'Y' : 'N', key::kEsc);
}

int askKeys(Toolkit& tk, std::string_view text, std::string_view keys) {
  return ask(tk, text, "", keys, 0, 0);
}

}  // namespace norva::setup
