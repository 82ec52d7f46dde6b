// What the window toolkit needs from outside: keys, the time for the clock,
// a place to show the screen and the DOS shell. The terminal layer
// provides it for the program; tests provide scripted keys and a fixed
// clock so that every screen is the same on every run.
#pragma once

#include "platform/clock.h"
#include "setup/screen.h"

namespace norva::setup {

class ScreenHost {
 public:
  virtual ~ScreenHost() = default;
  // The next key, waiting at most timeoutMillis; -1 when none came.
  virtual int nextKey(int timeoutMillis) = 0;
  virtual platform::LocalTime now() = 0;
  // Shows the screen as it is now.
  virtual void show(const Screen& screen) = 0;
  // Runs the command interpreter on the real terminal and returns when it
  // ends; false when there is none to run.
  virtual bool runShell() = 0;
};

}  // namespace norva::setup
