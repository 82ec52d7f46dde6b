// Drives the window toolkit without a terminal: keys come from a script,
// the clock from a fixed time, and the screen is read back as text rows.
#pragma once

#include <deque>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "platform/terminal.h"
#include "setup/host.h"
#include "setup/keys.h"
#include "setup/toolkit.h"

namespace norva::setup::testing {

class ScriptedHost : public ScreenHost {
 public:
  // Keys given as text (each character its code) or as key codes.
  void type(std::string_view text) {
    for (unsigned char c : text) keys_.push_back(c);
  }
  void press(std::initializer_list<int> codes) { keys_.insert(keys_.end(), codes); }
  bool allKeysUsed() const { return keys_.empty(); }

  int nextKey(int) override {
    if (!keys_.empty()) {
      int k = keys_.front();
      keys_.pop_front();
      if (beforeKey) beforeKey(k);
      return k;
    }
    // An empty script leaves every menu; a loop that never ends is a fault.
    if (++extraEscapes_ > 200) throw std::runtime_error("the script ran out of keys");
    return key::kEsc;
  }
  platform::LocalTime now() override { return time; }
  void show(const Screen& screen) override {
    ++shows;
    lastShown = screen;
  }
  bool runShell() override {
    ++shells;
    if (duringShell) duringShell();
    return shellAvailable;
  }

  platform::LocalTime time{2026, 12, 13, 10, 29, 0, 0};
  std::function<void(int)> beforeKey;  // sees each key as it is taken
  std::function<void()> duringShell;
  int shows = 0;
  int shells = 0;
  bool shellAvailable = true;
  Screen lastShown;

 private:
  std::deque<int> keys_;
  int extraEscapes_ = 0;
};

// A row of the screen as UTF-8 text, trailing blanks dropped.
inline std::string rowText(const Screen& screen, int row) {
  std::string bytes = screen.rowBytes(row);
  while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  return platform::cp437ToUtf8(bytes);
}

// The whole screen as text rows, for failure messages.
inline std::string screenText(const Screen& screen) {
  std::string out;
  for (int row = 0; row < kScreenRows; ++row) out += rowText(screen, row) + "\n";
  return out;
}

// Whether any row of the screen holds the text.
inline bool screenShows(const Screen& screen, std::string_view text) {
  for (int row = 0; row < kScreenRows; ++row) {
    if (screen.rowBytes(row).find(text) != std::string::npos) return true;
  }
  return false;
}

// A toolkit in colour mode with the Winter set, on a blank screen.
struct ToolkitFixture {
  ScriptedHost host;
  Toolkit tk{host, false, colorSet(1)};
};

}  // namespace norva::setup::testing
