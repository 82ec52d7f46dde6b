// The setup program's screen host on the real terminal: keys and drawing
// through platform::CursesScreen, the clock from the system's local time.
#pragma once

#include "platform/curses_screen.h"
#include "setup/host.h"

namespace norva::setup {

class TerminalHost : public ScreenHost {
 public:
  explicit TerminalHost(platform::CursesScreen& terminal) : terminal_(terminal) {}
  int nextKey(int timeoutMillis) override { return terminal_.readKey(timeoutMillis); }
  platform::LocalTime now() override { return platform::localNow(); }
  void show(const Screen& screen) override;
  bool runShell() override { return terminal_.runShell(); }

 private:
  platform::CursesScreen& terminal_;
};

}  // namespace norva::setup
