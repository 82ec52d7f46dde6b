#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace norva::platform {
namespace {

TEST(Cp437, BoxLinesArrowsAndBullet) {
  struct Case {
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"\xCD", "\u2550"},  // double horizontal line
      {"\xB3", "\u2502"},  // single vertical line
      {"\xF9", "\u2219"},  // bullet operator
      {"\xC9\xCD\xBB", "\u2554\u2550\u2557"},
      {"\x80\x9E\xE1\xFF", "\u00C7\u20A7\u00DF\u00A0"},
      {"Norva 1.60\r\n", "Norva 1.60\r\n"},
      {std::string("\x00\x1B\x7F", 3), std::string("\x00\x1B\x7F", 3)},  // ASCII as it is
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437ToUtf8(c.cp437), c.utf8);
}

// The whole upper half against the C library's own code page 437 table.
TEST(Cp437, UpperHalfAgreesWithIconv) {
  iconv_t cd = ::iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter";
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* inp = &in;
    char* outp = out;
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    ASSERT_NE(::iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1)) << b;
    EXPECT_EQ(cp437ToUtf8(std::string(1, in)), std::string(out, outp)) << std::hex << b;
  }
  ::iconv_close(cd);
}

// Puts a file descriptor in place of a standard one for a test.
class Redirect {
 public:
  Redirect(int target, int fd) : target_(target), saved_(::dup(target)) { ::dup2(fd, target); }
  ~Redirect() {
    ::dup2(saved_, target_);
    ::close(saved_);
  }

 private:
  int target_;
  int saved_;
};

// A pseudo-terminal pair: the program side and the keyboard side.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  bool ok() const { return slave >= 0; }
  int master = -1;
  int slave = -1;
};

TEST(Terminal, WithoutTerminalThereIsNeverAKeyAndWidthIs80) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ASSERT_EQ(::write(pipeFds[1], "\x1b", 1), 1);  // a byte waiting in a pipe is not a key
  {
    Redirect in(STDIN_FILENO, pipeFds[0]);
    Redirect out(STDOUT_FILENO, pipeFds[1]);
    EXPECT_FALSE(stdinIsTerminal());
    EXPECT_FALSE(stdoutIsTerminal());
    EXPECT_EQ(pollKey(), -1);
    EXPECT_EQ(terminalColumns(), 80);
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST(Terminal, PollKeyReadsWaitingKeysWithoutBlockingAndRestoresTheMode) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  Redirect in(STDIN_FILENO, pty.slave);
  ASSERT_TRUE(stdinIsTerminal());
  struct termios before;
  ASSERT_EQ(::tcgetattr(STDIN_FILENO, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);

  EXPECT_EQ(pollKey(), -1);                       // nothing typed: returns at once
  ASSERT_EQ(::write(pty.master, "\x1bq", 2), 2);  // no line end: canonical mode would hold it
  EXPECT_EQ(pollKey(), 27);
  EXPECT_EQ(pollKey(), 'q');
  EXPECT_EQ(pollKey(), -1);

  struct termios after;
  ASSERT_EQ(::tcgetattr(STDIN_FILENO, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

// A program started in the background of its terminal's session must not
// be stopped by the poll (the kernel stops background readers).
TEST(Terminal, PollKeyInTheBackgroundSeesNoKeyAndIsNotStopped) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  pid_t session = ::fork();
  ASSERT_GE(session, 0);
  if (session == 0) {
    // A new session with the pty as its controlling terminal; its leader
    // is the foreground group and a second group runs the poll.
    ::setsid();
    if (::ioctl(pty.slave, TIOCSCTTY, 0) != 0) ::_exit(10);
    ::signal(SIGTTOU, SIG_DFL);
    ::signal(SIGTTIN, SIG_DFL);
    pid_t worker = ::fork();
    if (worker == 0) {
      ::setpgid(0, 0);
      ::dup2(pty.slave, STDIN_FILENO);
      if (::write(pty.master, "\x1b", 1) != 1) ::_exit(11);
      ::_exit(pollKey() == -1 ? 0 : 12);
    }
    int status = 0;
    ::waitpid(worker, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
      ::kill(worker, SIGKILL);
      ::_exit(13);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 14);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(session, &status, 0), session);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no ctty, 12 saw a key, 13 stopped";
}

TEST(Terminal, ColumnsComeFromTheTerminalSize) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  struct winsize size {};
  size.ws_col = 132;
  size.ws_row = 43;
  ASSERT_EQ(::ioctl(pty.slave, TIOCSWINSZ, &size), 0);
  Redirect out(STDOUT_FILENO, pty.slave);
  EXPECT_TRUE(stdoutIsTerminal());
  EXPECT_EQ(terminalColumns(), 132);
}

TEST(Terminal, WriteStdoutWritesEveryByte) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::string text(3000, 'x');
  text += std::string("\0\xCD", 2);
  {
    Redirect out(STDOUT_FILENO, pipeFds[1]);
    writeStdout(text);
  }
  ::close(pipeFds[1]);
  std::string got;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
  ::close(pipeFds[0]);
  EXPECT_EQ(got, text);
}

}  // namespace
}  // namespace norva::platform
