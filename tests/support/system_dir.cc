/*
 * Builds a temporary Norva system directory and runs the real binaries against it. SystemDir makes
 * the subdirectories, writes NORVA.CFG from makeConfig and leaves empty node and area files;
 * save() rewrites the configuration after a test edits config. startProgram spawns a binary with
 * NORVA pointing at the directory and its standard output and error on one pipe. The returned
 * RunningProgram owns the process and the pipe's read end: waitForOutput gathers output while the
 * program runs, and wait() drains the rest, reaps the process and returns the errorlevel with all
 * output.
 */
#include "tests/support/system_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/le.h"
#include "tests/support/records.h"

extern char** environ;

namespace norva::test {

// Config is value-initialised, so every field not set here is zero; root must end in a separator,
// since paths are appended directly, e.g. "/tmp/x/" gives "/tmp/x/msgbase/".
Config makeConfig(const std::string& root) {
  Config c{};
  c.versionMajor = kConfigVersionMajor;
  c.versionMinor = kConfigVersionMinor;
  c.maxExports = 64;
  c.genOptions = 0x001D;
  c.mbOptions = kMbSharing;
  c.mailOptions = kMailCheckPktDest | kMailDupeDetection;
  c.logInfo = 0x007F;
  c.logStyle = kLogStyleBinkley;
  c.mailer = kMailerBinkley;
  c.bbsProgram = 2;
  c.maxMsgSize = 64;
  c.activTimeOut = 5;
  c.colorSet = 1;
  setFieldText(c.sysOpName, "Sysop Name");
  setFieldText(c.bbsPath, root + "msgbase/");
  setFieldText(c.netPath, root + "netmail/");
  setFieldText(c.inPath, root + "inbound/");
  setFieldText(c.outPath, root + "outbound/");
  setFieldText(c.logName, root + "norva.log");
  c.akaList[0].address = {2, 250, 1, 0};
  return c;
}

void writeConfig(const std::string& root, const Config& config) {
  std::array<uint8_t, kConfigSize> bytes{};
  // The array is zero-filled and of kConfigSize, so the file always has that length.
  encodeConfig(config, bytes);
  writeFile(root + "NORVA.CFG",
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// dir_ is declared before config, so its path exists when makeConfig runs.
SystemDir::SystemDir() : config(makeConfig(dir_.path())) {
  for (const char* sub : {"msgbase", "netmail", "inbound", "outbound"}) {
    std::filesystem::create_directory(dir_.path() + sub);
  }
  save();
  writeNodeFile(dir_.path(), {});
  writeAreaFile(dir_.path(), config.maxExports, {});
}

void SystemDir::save() const { writeConfig(dir_.path(), config); }

// Both paths are fixed when the tests are built.
std::string norvaxPath() { return NORVA_NORVAX_PATH; }
std::string tolvikxPath() { return NORVA_TOLVIKX_PATH; }

RunningProgram startProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& systemDir,
                            const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  // NORVA, TZ and NORVA_FAULTS are dropped from the inherited environment, so the test's own shell
  // cannot steer the program; extraEnv, appended afterwards, may set TZ or NORVA_FAULTS again.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("NORVA=") || entry.starts_with("TZ=") ||
        entry.starts_with("NORVA_FAULTS=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back("NORVA=" + systemDir);
  for (const std::string& e : extraEnv) env.push_back(e);

  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  // With O_CLOEXEC neither pipe end stays open across exec; only the copies made by adddup2 on 1
  // and 2 reach the program.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input from /dev/null gives a program that reads the console end of file instead of
  // waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Standard output and error share one pipe, so they arrive interleaved in the order written.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read returns end of file once the program closes its
  // output.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    throw std::runtime_error("posix_spawn failed: " + std::string(strerror(rc)));
  }
  return RunningProgram(pid, pipeFds[0]);
}

// A program that was never waited for is killed and reaped; after wait() or a move, pid_ is -1 and
// nothing is killed.
RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    (void)wait();
  }
  if (fd_ >= 0) close(fd_);
}

// Text already in output_ returns true at once; each poll waits at most one second, so the limit
// is checked at least once a second.
bool RunningProgram::waitForOutput(std::string_view text, int limitMillis) {
  const auto start = std::chrono::steady_clock::now();
  char buffer[4096];
  while (output_.find(text) == std::string::npos) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (fd_ < 0 || waited.count() >= limitMillis) return false;
    struct pollfd p = {fd_, POLLIN, 0};
    const int64_t left = limitMillis - waited.count();
    const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    // A poll timeout or interruption just loops back to the time check.
    if (ready <= 0) continue;
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;  // the program closed its output
    output_.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Output is read until end of file; the limit is checked only after a second with no output,
// counted from the start of wait(), and the kill comes once, after which reading continues until
// the pipe closes.
RunResult RunningProgram::wait() {
  // A program that hangs is killed after kWaitLimit, so a test fails
  // instead of hanging the suite.
  constexpr int kWaitLimitMs = 120000;
  RunResult result;
  // output_ is cleared after the move, so it is left empty.
  result.output = std::move(output_);
  output_.clear();
  char buffer[4096];
  auto start = std::chrono::steady_clock::now();
  bool killed = false;
  while (fd_ >= 0) {
    struct pollfd p = {fd_, POLLIN, 0};
    int ready = poll(&p, 1, 1000);
    if (ready > 0) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      result.output.append(buffer, static_cast<size_t>(n));
      continue;
    }
    auto waited = std::chrono::steady_clock::now() - start;
    if (!killed && waited > std::chrono::milliseconds(kWaitLimitMs)) {
      kill(pid_, SIGKILL);
      killed = true;
    }
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  int status = 0;
  if (pid_ > 0) waitpid(pid_, &status, 0);
  pid_ = -1;
  // A program ended by a signal, such as the kill above, reports -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (killed) result.output += "\n[killed after waiting too long]\n";
  return result;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& systemDir, const std::vector<std::string>& extraEnv) {
  // wait() runs on the temporary, whose destructor then finds pid_ -1 and the pipe closed.
  return startProgram(program, args, systemDir, extraEnv).wait();
}

RunningProgram startNorvax(const std::vector<std::string>& args, const std::string& systemDir,
                           const std::vector<std::string>& extraEnv) {
  return startProgram(norvaxPath(), args, systemDir, extraEnv);
}

RunResult runNorvax(const std::vector<std::string>& args, const std::string& systemDir,
                    const std::vector<std::string>& extraEnv) {
  return runProgram(norvaxPath(), args, systemDir, extraEnv);
}

RunningProgram startTolvikx(const std::vector<std::string>& args, const std::string& systemDir,
                            const std::vector<std::string>& extraEnv) {
  return startProgram(tolvikxPath(), args, systemDir, extraEnv);
}

RunResult runTolvikx(const std::vector<std::string>& args, const std::string& systemDir,
                     const std::vector<std::string>& extraEnv) {
  return runProgram(tolvikxPath(), args, systemDir, extraEnv);
}

// Skips five newline-ended lines; "a\nb\nc\nd\n\nrest" gives "rest", and output with fewer than
// five newlines gives an empty string.
std::string afterBanner(const std::string& output) {
  size_t pos = 0;
  for (int line = 0; line < 5 && pos != std::string::npos; ++line) {
    pos = output.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  return pos == std::string::npos ? std::string() : output.substr(pos);
}

// A missing or unreadable file yields an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, std::string_view data) {
  // Truncates any existing file; a failed open or a failed write both leave out failed, so either
  // throws.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::string s = readFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace norva::test
