/*
 * Console helpers over POSIX descriptors. Code page 437 bytes are turned into Unicode through two
 * tables and then encoded as UTF-8. The writes loop until every byte is out, and the keyboard poll
 * puts standard input into raw mode through RawInput for the length of one read. The tables work
 * in both directions: cp437ToUtf8 and cp437Glyph look up a byte, and cp437ByteFor searches
 * backwards for a typed character. divertStdoutToStderr swaps descriptor 1 for a tool that needs
 * standard output for itself; none of the functions keeps state of its own.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace norva::platform {
namespace {

// Unicode code points of the code page 437 bytes 0x80..0xFF.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The pictures of the control bytes 0x01..0x1F on the text screen.
constexpr uint16_t kCp437Low[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

// Puts the terminal on standard input into non-canonical, no-echo mode
// with reads that return at once, and restores the old mode on the way out.
class RawInput {
 public:
  // When tcgetattr fails, for example when standard input is no terminal, active_ stays false. The
  // destructor then restores nothing and pollKey reads no key.
  RawInput() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    struct termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // VMIN 0 with VTIME 0 makes read return at once with 0 bytes when no key is waiting, so the
    // poll never blocks.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // active_ is true only when the new mode took effect, so after a failed tcsetattr there is
    // nothing to restore.
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawInput() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  // Copies are deleted because each copy would restore the saved mode again in its own destructor.
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;
  bool active() const { return active_; }

 private:
  struct termios saved_ {};
  bool active_ = false;
};

}  // namespace

// Writes one, two or three bytes depending on the range. Example: 0x2502 gives 0xE2 (0xE0 | 2),
// 0x94 (0x80 | 0x14) and 0x82 (0x80 | 0x02).
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::string cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    uint8_t b = static_cast<uint8_t>(c);
    // Bytes below 0x80 pass through as ASCII, control bytes included; only 0x80..0xFF go through
    // the table.
    appendUtf8(out, b < 0x80 ? b : kCp437High[b - 0x80]);
  }
  return out;
}

uint32_t cp437Glyph(uint8_t byte) {
  // Unlike cp437ToUtf8, the control bytes 0x00..0x1F and 0x7F map to printable characters, so raw
  // data drawn on the screen carries no control codes.
  if (byte < 0x20) return kCp437Low[byte];
  if (byte == 0x7F) return 0x2302;
  return byte < 0x80 ? byte : kCp437High[byte - 0x80];
}

int cp437ByteFor(uint32_t codePoint) {
  if (codePoint >= 0x20 && codePoint < 0x7F) return static_cast<int>(codePoint);
  for (int b = 0x80; b < 0x100; ++b) {
    if (kCp437High[b - 0x80] == codePoint) return b;
  }
  return -1;
}

int divertStdoutToStderr() {
  // The copy gets the lowest free descriptor of at least 3, so it cannot land on 0..2, and it is
  // close-on-exec so child processes do not inherit it.
  const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return -1;
  // dup2 is retried on EINTR; on any other failure the copy is closed again, so standard output is
  // left as it was.
  while (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (errno != EINTR) {
      ::close(saved);
      return -1;
    }
  }
  return saved;
}

bool writeDescriptor(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes also counts as failure, so the loop cannot spin without making progress.
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Unlike writeDescriptor, this waits when the descriptor reports EAGAIN and returns no result.
void writeStdout(std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // a non-blocking terminal or pipe: wait for room
      struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
      // Waits up to one second for room and then retries the write, whether poll timed out or not;
      // only a failing poll falls through to the return.
      if (::poll(&out, 1, 1000) >= 0) continue;
    }
    if (n <= 0) return;  // nowhere to write: the console text is lost
    p += n;
    left -= static_cast<size_t>(n);
  }
}

int terminalColumns() {
  struct winsize ws {};
  // A reported width of 0 is treated as unknown, just like a failed ioctl.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

int pollKey() {
  if (!stdinIsTerminal()) return -1;
  // A program running in the background must not touch the terminal: that
  // would stop it (SIGTTOU/SIGTTIN). It sees no key.
  pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  // When tcgetpgrp fails and returns -1, the process does not count as in the background; only a
  // known other foreground group makes it give up.
  if (foreground >= 0 && foreground != ::getpgrp()) return -1;
  RawInput raw;
  // raw restores the saved terminal mode at every return from here on.
  if (!raw.active()) return -1;
  unsigned char key = 0;
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, &key, 1);
  } while (n < 0 && errno == EINTR);
  // n is 0 when no key was waiting, because of VMIN 0, and that gives -1.
  return n == 1 ? key : -1;
}

}  // namespace norva::platform
