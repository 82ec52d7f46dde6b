/*
 * Drives an ncursesw terminal as the setup program's 80x25 screen. open sets the terminal modes,
 * looks up the Ctrl-key codes, builds the colour pairs and installs signal handlers that restore
 * the terminal. draw copies the cell buffer centred on the terminal, readKey turns input into DOS
 * key codes, and runShell hands the terminal to $SHELL and then takes it back. fullRedraw_ links
 * these calls: readKey sets it on a resize and runShell sets it afterwards, so the next draw
 * clears the whole screen first. open_ lets close run more than once, so an explicit close and the
 * destructor can both call it.
 */
#include "platform/curses_screen.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

// Asks the header for the wide-character interface that cchar_t, setcchar, mvadd_wch and wget_wch
// need.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "platform/curses_keys.h"
#include "platform/terminal.h"

namespace norva::platform {

struct CursesScreen::Keys {
  ModifiedKeyCodes modified;
};

namespace {

constexpr int kEscKey = 27;
// How long readKey waits after Esc for a letter that turns it into an Alt key.
constexpr int kAltWaitMillis = 50;
constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP};

// DOS colour numbers (blue 1, green 2, cyan 3, red 4, ...) as curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The terminal goes back to normal before the signal ends the program.
void restoreTerminalAndDie(int sig) {
  endwin();
  // The default action is put back before the signal is raised again, so the signal ends the
  // process as it would have without this handler.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

int keyCode(const char* name) {
  int code = key_defined(name);
  return code > 0 ? code : -1;
}

short pairFor(int foreground, int background) {
  // Pair 0 is the curses default, so pairs start at 1, with a block of 16 for each of the 8
  // backgrounds. Foreground 14 on background 1 gives 1 + 16 + 14 = 31, and the highest pair is 1 +
  // 7 * 16 + 15 = 128.
  return static_cast<short>(1 + background * 16 + foreground);
}

}  // namespace

std::string terminalTooSmallText(int columns, int rows) {
  return "Halden needs a terminal of at least 80 columns and 25 rows; this one has " +
         std::to_string(columns) + " columns and " + std::to_string(rows) +
         " rows. Please make it larger.";
}

Expected<std::unique_ptr<CursesScreen>> CursesScreen::open(bool monochrome) {
  if (!stdinIsTerminal() || !stdoutIsTerminal()) {
    return Error{.reason = "standard input and output must be a terminal"};
  }
  // The characters are wide: the terminal's encoding comes from the locale.
  std::setlocale(LC_CTYPE, "");
  if (newterm(nullptr, stdout, stdin) == nullptr) {
    const char* term = std::getenv("TERM");
    return Error{.reason =
                     std::string("the terminal type \"") + (term ? term : "") + "\" is not known"};
  }
  std::unique_ptr<CursesScreen> screen(new CursesScreen());
  screen->open_ = true;
  screen->keys_ = std::make_unique<Keys>();
  for (int sig : kRestoredSignals) std::signal(sig, restoreTerminalAndDie);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(25);
  curs_set(0);
  Keys& k = *screen->keys_;
  // These are terminfo names for the Ctrl-modified Left, Right, End and page keys. keyCode turns
  // any the terminal lacks into -1.
  k.modified.ctrlLeft = keyCode("kLFT5");
  k.modified.ctrlRight = keyCode("kRIT5");
  k.modified.ctrlEnd = keyCode("kEND5");
  k.modified.ctrlPageUp = keyCode("kPRV5");
  k.modified.ctrlPageDown = keyCode("kNXT5");
  screen->monochrome_ = monochrome || !has_colors();
  if (!screen->monochrome_) {
    start_color();
    // Bright foregrounds need colours 8..15 and pair numbers up to 128. Without them a bright
    // foreground is shown as bold instead.
    screen->brightColours_ = COLORS >= 16 && COLOR_PAIRS > 128;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) {
        short f = kCursesColour[fg & 7];
        if (fg >= 8 && screen->brightColours_) f = static_cast<short>(f + 8);
        // Pair numbers at or above COLOR_PAIRS are left uninitialised.
        if (pairFor(fg, bg) < COLOR_PAIRS) init_pair(pairFor(fg, bg), f, kCursesColour[bg]);
      }
    }
  }
  return screen;
}

CursesScreen::~CursesScreen() { close(); }

void CursesScreen::close() {
  if (!open_) return;
  open_ = false;
  curs_set(1);
  endwin();
  for (int sig : kRestoredSignals) std::signal(sig, SIG_DFL);
}

void CursesScreen::draw(const uint16_t* cells, int cursorColumn, int cursorRow, bool insertCursor) {
  if (!open_) return;
  // The message is drawn when the terminal first becomes too small, or again after a resize or
  // shell, not on every call.
  if (LINES < kCursesRows || COLS < kCursesColumns) {
    if (!tooSmallShown_ || fullRedraw_) {
      erase();
      curs_set(0);
      mvaddstr(0, 0, terminalTooSmallText(COLS, LINES).c_str());
      refresh();
    }
    tooSmallShown_ = true;
    fullRedraw_ = false;
    return;
  }
  // Centres the 80x25 area: a 100x30 terminal gives left 10 and top 2.
  int top = (LINES - kCursesRows) / 2;
  int left = (COLS - kCursesColumns) / 2;
  // Coming back from the message, a resize or the shell clears the screen, so nothing is left
  // around the centred area.
  if (fullRedraw_ || tooSmallShown_) {
    clear();
    fullRedraw_ = false;
    tooSmallShown_ = false;
  }
  for (int row = 0; row < kCursesRows; ++row) {
    for (int col = 0; col < kCursesColumns; ++col) {
      uint16_t cell = cells[row * kCursesColumns + col];
      // The attribute is split below into foreground (bits 0-3), background (bits 4-6) and blink
      // (bit 7).
      uint8_t attribute = static_cast<uint8_t>(cell >> 8);
      wchar_t text[2] = {static_cast<wchar_t>(cp437Glyph(static_cast<uint8_t>(cell))), 0};
      attr_t attrs = A_NORMAL;
      short pair = 0;
      if (attribute & 0x80) attrs |= A_BLINK;
      if (monochrome_) {
        // In monochrome, background 7 is shown reversed and bit 3 of the foreground is shown bold.
        if ((attribute & 0x70) == 0x70) attrs |= A_REVERSE;
        if (attribute & 0x08) attrs |= A_BOLD;
      } else {
        int fg = attribute & 0x0F;
        pair = pairFor(fg, (attribute >> 4) & 0x07);
        if (fg >= 8 && !brightColours_) attrs |= A_BOLD;
      }
      cchar_t c;
      setcchar(&c, text, attrs, pair, nullptr);
      mvadd_wch(top + row, left + col, &c);
    }
  }
  if (cursorColumn >= 0) {
    // curs_set 2 asks for the very visible cursor, which marks insert mode.
    curs_set(insertCursor ? 2 : 1);
    move(top + cursorRow, left + cursorColumn);
  } else {
    curs_set(0);
  }
  refresh();
}

int CursesScreen::readKey(int timeoutMillis) {
  if (!open_) return -1;
  wtimeout(stdscr, timeoutMillis);
  wint_t ch = 0;
  int got = wget_wch(stdscr, &ch);
  if (got == ERR) return -1;
  if (got == KEY_CODE_YES) {
    // A resize gives no key. The next draw repaints everything at the new size.
    if (ch == KEY_RESIZE) {
      fullRedraw_ = true;
      return -1;
    }
    int k = dosKeyForFunctionKey(static_cast<int>(ch), keys_->modified);
    return k != 0 ? k : -1;
  }
  // Esc followed within kAltWaitMillis by a letter is read as Alt plus that letter. Anything else
  // is pushed back to be read as the next key, and Esc is returned alone.
  if (ch == kEscKey) {
    wtimeout(stdscr, kAltWaitMillis);
    wint_t next = 0;
    int more = wget_wch(stdscr, &next);
    if (more == OK && dosAltKey(next) != 0) return dosAltKey(next);
    // unget_wch pushes back a character and ungetch a key code, matching how wget_wch returned it.
    if (more == OK) unget_wch(static_cast<wchar_t>(next));
    if (more == KEY_CODE_YES) ungetch(static_cast<int>(next));
    return kEscKey;
  }
  int k = dosKeyForCharacter(ch);
  return k != 0 ? k : -1;
}

bool CursesScreen::runShell() {
  const char* shell = std::getenv("SHELL");
  if (!open_ || shell == nullptr || *shell == 0) return false;
  clear();
  refresh();
  // Saves the curses terminal modes so that reset_prog_mode can restore them after the shell.
  def_prog_mode();
  endwin();
  std::fputs("\033[H\033[2J", stdout);
  std::fflush(stdout);
  // The shell owns Ctrl-C while it runs.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  // The parent ignores SIGINT and SIGQUIT while it waits, so Ctrl-C in the shell does not end the
  // setup program. The old actions are put back afterwards.
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  pid_t pid = fork();
  if (pid == 0) {
    // Ignored signals stay ignored across exec, so the child puts the defaults back first. If exec
    // fails, it leaves with _exit(127) without running the parent's exit handlers.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
    execlp(shell, shell, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid > 0) {
    // The wait is retried when a signal interrupts it. A failed fork (pid < 0) skips the wait, and
    // runShell then returns false.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  reset_prog_mode();
  fullRedraw_ = true;
  return pid > 0;
}

}  // namespace norva::platform
