/*
 * Tests process-level helpers: a break handler for SIGINT and SIGTERM, raising the open-file soft
 * limit, the executable's directory and environment lookup. The signal test forks and reads the
 * child's standard output through a pipe. The limit test puts the saved limits back at the end.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace norva::platform {
namespace {

// The handler writes here, which is why it is a volatile sig_atomic_t.
volatile std::sig_atomic_t breakFlag = 0;

// The handler runs in a child so the test process keeps its own signals.
TEST(Process, BreakHandlerPrintsTextSetsFlagAndTheProgramGoesOn) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    static const char kText[] = "\n+++ Ctrl-break +++\n";
    installBreakHandler(&breakFlag, kText);
    ::raise(SIGINT);
    // Each signal must set the flag and then return, so the child keeps running; the distinct exit
    // codes show which signal failed.
    if (breakFlag != 1) ::_exit(1);
    breakFlag = 0;
    ::raise(SIGTERM);
    if (breakFlag != 1) ::_exit(2);
    (void)!::write(STDOUT_FILENO, "went on", 7);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string got;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The text appears once per signal, and then the child's own "went on" shows the program
  // continued.
  EXPECT_EQ(got, "\n+++ Ctrl-break +++\n\n+++ Ctrl-break +++\nwent on");
}

TEST(Process, RaiseHandleLimitLiftsTheSoftLimit) {
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The soft limit cannot be raised past the hard limit, so a hard limit below 255 skips the test.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 255) GTEST_SKIP() << "hard limit low";
  struct rlimit low = saved;
  low.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_TRUE(raiseHandleLimit(255));
  struct rlimit now;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_GE(now.rlim_cur, 255u);
  // A request below the current soft limit succeeds without lowering it, and one above the hard
  // limit fails.
  EXPECT_TRUE(raiseHandleLimit(20));  // never lowers
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_GE(now.rlim_cur, 255u);
  if (saved.rlim_max != RLIM_INFINITY) {
    EXPECT_FALSE(raiseHandleLimit(static_cast<unsigned>(saved.rlim_max) + 1));
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(Process, ExecutableDirectoryAndEnvironment) {
  std::string dir = executableDirectory();
  ASSERT_FALSE(dir.empty());
  // The directory is expected to be absolute, end with a slash and exist.
  EXPECT_EQ(dir.front(), '/');
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(::access(dir.c_str(), F_OK), 0);

  ::setenv("NORVA_TEST_VALUE", "", 1);
  EXPECT_EQ(environment("NORVA_TEST_VALUE"), std::string());  // set but empty is set
  ::unsetenv("NORVA_TEST_VALUE");
  EXPECT_EQ(environment("NORVA_TEST_VALUE"), std::nullopt);
}

}  // namespace
}  // namespace norva::platform
