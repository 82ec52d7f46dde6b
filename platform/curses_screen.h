// The setup program's screen on a Linux terminal, through ncursesw: the
// 80x25 cells (code page 437 shown as Unicode, attributes as colour pairs,
// or as bold/reverse/blink in monochrome), the keys as DOS key codes, the
// command interpreter on request, and the terminal put back on the way
// out, also on SIGINT, SIGTERM and SIGHUP. A terminal smaller than 80x25
// shows a message instead of the screen until it is made larger; a larger
// one shows the screen centred.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/status.h"

namespace norva::platform {

inline constexpr int kCursesColumns = 80;
inline constexpr int kCursesRows = 25;

class CursesScreen {
 public:
  // Takes over the terminal of standard input and output. An error (the
  // reason alone) when there is no terminal or ncurses refuses it.
  static Expected<std::unique_ptr<CursesScreen>> open(bool monochrome);
  ~CursesScreen();
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;

  // cells: 80x25 entries, row by row, the character byte in the low 8 bits
  // and the attribute in the high 8. cursorColumn -1 hides the cursor.
  void draw(const uint16_t* cells, int cursorColumn, int cursorRow, bool insertCursor);
  // The next key as a DOS key code, waiting at most timeoutMillis; -1 when
  // none came (or the terminal was resized: draw again).
  int readKey(int timeoutMillis);
  // Runs $SHELL on the terminal and takes the terminal back when it ends;
  // false when SHELL is not set or the shell could not be started.
  bool runShell();
  // Puts the terminal back as it was (the destructor does it too).
  void close();

 private:
  CursesScreen() = default;
  bool monochrome_ = false;
  bool open_ = false;
  bool fullRedraw_ = true;
  bool tooSmallShown_ = false;
  bool brightColours_ = false;  // 16 foreground colours rather than bold
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

// The text shown instead of the screen on a terminal of columns x rows.
std::string terminalTooSmallText(int columns, int rows);

}  // namespace norva::platform
