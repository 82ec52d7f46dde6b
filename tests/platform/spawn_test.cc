#include "platform/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace norva::platform {
namespace {

using test::TempDir;

void makeScript(const TempDir& dir, const std::string& name, const std::string& body) {
  dir.write(name, "#!/bin/sh\n" + body);
  ASSERT_EQ(::chmod((dir / name).c_str(), 0755), 0);
}

// Sets PATH for a test and puts the old value back.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(Spawn, ArgumentsArriveAsGivenWithoutAShell) {
  TempDir dir;
  // Each argument on a line of its own: a blank inside one, shell syntax and
  // an empty argument must arrive untouched.
  makeScript(dir, "args.sh", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$OUT\"\n");
  ::setenv("OUT", (dir / "out.txt").c_str(), 1);
  int error = -1;
  ChildProcess child = ChildProcess::start(
      dir / "args.sh", {"a b.pkt", "$(touch pwned)", "x;y", "*", ""}, "", &error);
  ASSERT_TRUE(child.running());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(dir.read("out.txt"), "[a b.pkt]\n[$(touch pwned)]\n[x;y]\n[*]\n[]\n");
  EXPECT_FALSE(dir.has("pwned"));
  ::unsetenv("OUT");
}

TEST(Spawn, ExitCodesSignalsAndWorkingDirectory) {
  TempDir dir;
  dir.mkdir("work");
  makeScript(dir, "code.sh", "pwd > where.txt\nexit \"$1\"\n");
  struct Case {
    std::string argument;
    int code;
  } cases[] = {{"0", 0}, {"1", 1}, {"7", 7}, {"255", 255}};
  for (const Case& c : cases) {
    int error = -1;
    ChildProcess child = ChildProcess::start(dir / "code.sh", {c.argument}, dir / "work", &error);
    ASSERT_TRUE(child.running()) << c.argument;
    EXPECT_EQ(child.wait(), c.code);
  }
  std::string where = dir.read("work/where.txt");
  EXPECT_EQ(where, std::string(dir / "work") + "\n");

  makeScript(dir, "kill.sh", "kill -9 $$\n");
  int error = -1;
  ChildProcess killed = ChildProcess::start(dir / "kill.sh", {}, "", &error);
  ASSERT_TRUE(killed.running());
  EXPECT_EQ(killed.wait(), 128 + 9);
  EXPECT_EQ(killed.wait(), -1) << "a child is collected once";
}

TEST(Spawn, StandardInputIsEmptyAndNoDescriptorIsInherited) {
  TempDir dir;
  // A descriptor without close-on-exec at a number the shell does not use.
  int raw = ::open((dir / "held.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(raw, 0);
  ASSERT_EQ(::dup2(raw, 57), 57);
  ::close(raw);
  makeScript(dir, "fds.sh",
             "cat > \"$1/stdin.txt\"\n"
             "if [ -e /proc/$$/fd/57 ]; then echo open; else echo closed; fi > \"$1/fd.txt\"\n");
  int error = -1;
  ChildProcess child = ChildProcess::start(dir / "fds.sh", {dir.path()}, "", &error);
  ::close(57);
  ASSERT_TRUE(child.running());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(dir.read("stdin.txt"), "") << "standard input is /dev/null";
  EXPECT_EQ(dir.read("fd.txt"), "closed\n");
}

TEST(Spawn, StartFailuresReportTheirErrno) {
  TempDir dir;
  dir.write("text.exe", "this is not a program\n");
  ASSERT_EQ(::chmod((dir / "text.exe").c_str(), 0755), 0);
  struct Case {
    std::string program;
    std::string workingDirectory;
    int error;
  } cases[] = {
      {dir / "missing", "", ENOENT},
      {dir / "text.exe", "", ENOEXEC},
      {"/bin/true", dir / "no-such-dir", ENOENT},
  };
  for (const Case& c : cases) {
    int error = 0;
    ChildProcess child = ChildProcess::start(c.program, {}, c.workingDirectory, &error);
    EXPECT_FALSE(child.running()) << c.program;
    EXPECT_EQ(error, c.error) << c.program;
    EXPECT_EQ(child.wait(), -1);
  }
}

TEST(Spawn, FindProgramSearchesPathForExecutableFilesOnly) {
  TempDir dir;
  dir.mkdir("first");
  dir.mkdir("second");
  dir.mkdir("second/dir.exe");
  dir.write("first/plain", "not executable");
  makeScript(dir, "second/plain", "exit 0\n");
  makeScript(dir, "first/both", "exit 0\n");
  makeScript(dir, "second/both", "exit 0\n");
  ScopedPath path(dir / "first" + ":" + dir / "second");
  EXPECT_EQ(findProgram("plain"), dir / "second/plain") << "a file without x is passed over";
  EXPECT_EQ(findProgram("both"), dir / "first/both") << "the first directory wins";
  EXPECT_EQ(findProgram("dir.exe"), std::nullopt);
  EXPECT_EQ(findProgram("missing"), std::nullopt);
  EXPECT_EQ(findProgram(""), std::nullopt);
  EXPECT_EQ(findProgram(dir / "first/both"), dir / "first/both") << "a path is taken as it is";
  EXPECT_EQ(findProgram(dir / "first/plain"), std::nullopt);
}

TEST(Spawn, AChildThatWasNotWaitedForIsKilledAndCollected) {
  TempDir dir;
  makeScript(dir, "sleep.sh", "exec sleep 600\n");
  pid_t pid = -1;
  {
    int error = -1;
    ChildProcess child = ChildProcess::start(dir / "sleep.sh", {}, "", &error);
    ASSERT_TRUE(child.running());
    pid = child.pid();
  }
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "the child is gone and collected";
}

TEST(Spawn, AWatchedChildIsStoppedWhenTheWatchSaysSoAndOnlyThen) {
  TempDir dir;
  // A child that writes until it is stopped, and one that ends by itself.
  makeScript(dir, "grow.sh", "exec sh -c 'while :; do echo x >> grow.txt; done'\n");
  makeScript(dir, "quick.sh", "exit 3\n");
  int error = -1;
  ChildProcess grow = ChildProcess::start(dir / "grow.sh", {}, dir.path(), &error);
  ASSERT_TRUE(grow.running());
  int polls = 0;
  bool stopped = false;
  const int code = grow.waitWatched(
      [&] {
        ++polls;
        return !dir.has("grow.txt") || dir.read("grow.txt").size() < 1000;
      },
      std::chrono::milliseconds(1), &stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(code, 128 + 9);
  EXPECT_GT(polls, 0);
  const pid_t pid = grow.pid();
  EXPECT_EQ(pid, -1) << "collected";

  ChildProcess quick = ChildProcess::start(dir / "quick.sh", {}, "", &error);
  ASSERT_TRUE(quick.running());
  EXPECT_EQ(quick.waitWatched([] { return true; }, std::chrono::milliseconds(1), &stopped), 3);
  EXPECT_FALSE(stopped);
  EXPECT_EQ(quick.waitWatched([] { return true; }, std::chrono::milliseconds(1), &stopped), -1);
}

// Whether the process pid has ended: gone, or a zombie that its new parent
// has not collected yet. A SIGKILL takes effect soon after it is sent, not
// at once: looks up to count times.
bool processEnds(pid_t pid, int count = 2000) {
  for (int i = 0; i < count; ++i) {
    std::string stat;
    {
      File file = File::open("/proc/" + std::to_string(pid) + "/stat",
                             {Access::Read, Share::DenyNone, Create::OpenExisting});
      if (!file.isOpen()) return true;
      char buffer[512];
      stat.assign(buffer, file.readUpTo(buffer, sizeof buffer).count);
    }
    // "pid (name) S ...": the state follows the name's closing parenthesis.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X') return true;
    ::usleep(1000);
  }
  return false;
}

pid_t readPid(const TempDir& dir, const std::string& name) {
  for (int i = 0; i < 2000 && (!dir.has(name) || dir.read(name).empty()); ++i) ::usleep(1000);
  return dir.has(name) ? static_cast<pid_t>(std::atol(dir.read(name).c_str())) : -1;
}

// An unpacker may start helpers of its own (a shell script, a front end
// running the real program): a child with its own process group takes them
// with it when it is stopped, when it is not waited for, and when it ends
// and leaves one behind.
TEST(Spawn, AChildWithItsOwnGroupTakesTheProcessesItStartedWithIt) {
  TempDir dir;
  // The helper sleeps; the child writes its id and goes on (or ends).
  makeScript(dir, "forks.sh",
             "sleep 600 &\necho $! > helper.pid\n[ \"$1\" = end ] && exit 0\nwait\n");
  struct Case {
    const char* name;
    const char* argument;
    int how;  // 0 stopped by the watch, 1 not waited for, 2 ends by itself
  } cases[] = {
      {"stopped by the watch", "wait", 0},
      {"not waited for", "wait", 1},
      {"ended, a helper left", "end", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "helper.pid");
    int error = -1;
    pid_t helper = -1;
    {
      ChildProcess child = ChildProcess::start(dir / "forks.sh", {c.argument}, dir.path(), &error,
                                               ProcessGroup::Own);
      ASSERT_TRUE(child.running());
      helper = readPid(dir, "helper.pid");
      ASSERT_GT(helper, 0);
      EXPECT_EQ(::getpgid(helper), child.pid()) << "the helper is in the child's group";
      bool stopped = false;
      if (c.how == 0) {
        EXPECT_EQ(child.waitWatched([] { return false; }, std::chrono::milliseconds(1), &stopped),
                  128 + 9);
        EXPECT_TRUE(stopped);
      } else if (c.how == 2) {
        EXPECT_EQ(child.wait(), 0);
      }
    }
    EXPECT_TRUE(processEnds(helper)) << "the helper outlived the child";
  }
}

TEST(Spawn, AWatchSeesWhatTheChildDidBeforeItEnded) {
  TempDir dir;
  // Ends at once: the watch's first look comes before or after the end,
  // and either way the file it wrote is seen.
  makeScript(dir, "write.sh", "echo x > out.txt\nexit 0\n");
  int error = -1;
  ChildProcess child = ChildProcess::start(dir / "write.sh", {}, dir.path(), &error);
  ASSERT_TRUE(child.running());
  bool stopped = false;
  (void)child.waitWatched([&] { return !dir.has("out.txt"); }, std::chrono::milliseconds(50),
                          &stopped);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(child.running());
}

}  // namespace
}  // namespace norva::platform
