/*
 * Runs the norvadump binary of this build with the given arguments and collects its exit status
 * and both output streams. posix_spawn connects standard input to /dev/null and sends standard
 * output and standard error into two files of a temporary directory, which are read back once the
 * child has been waited for.
 */
#include "tests/support/norvadump_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/system_dir.h"

extern char** environ;

namespace norva::test {

// NORVA_BINARY_DIR is a string literal that adjacent-literal concatenation joins with
// "/norvadump".
std::string norvadumpPath() { return NORVA_BINARY_DIR "/norvadump"; }

DumpRun runNorvadump(const std::vector<std::string>& args) {
  TempDir dir;
  const std::string outPath = dir.path() + "stdout";
  const std::string errPath = dir.path() + "stderr";
  std::vector<std::string> argvStrings{norvadumpPath()};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, so strerror is given rc.
  if (rc != 0) throw std::runtime_error("posix_spawn failed: " + std::string(strerror(rc)));
  int status = 0;
  // Retried when a signal interrupts waitpid, so status is read only after the child has ended.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  DumpRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

}  // namespace norva::test
