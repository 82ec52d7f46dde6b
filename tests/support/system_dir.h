// Test fixtures: a temporary Norva system directory with a NORVA.CFG whose
// required directories exist, built in a few lines, and a runner for the
// real programs with NORVA pointing at it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "tests/support/temp_dir.h"

namespace norva::test {

// A configuration for a node 2:250/1 whose directories live under root:
// netmail/, msgbase/, inbound/, outbound/ and the log file norva.log.
Config makeConfig(const std::string& root);

// Writes config as root + "NORVA.CFG" (exactly 18432 bytes).
void writeConfig(const std::string& root, const Config& config);

// A system directory with the configuration of makeConfig, its directories
// made, NORVA.CFG written and an empty NORVA.NOD and NORVA.AR. Change config and call save() to
// rewrite it.
class SystemDir {
  TempDir dir_;  // first: config is made from its path

 public:
  SystemDir();
  const std::string& path() const { return dir_.path(); }
  std::string file(std::string_view name) const { return dir_.path() + std::string(name); }
  Config config;
  void save() const;
};

struct RunResult {
  int exitCode = -1;   // the errorlevel, or -1 when killed by a signal
  std::string output;  // standard output and standard error
};

// A program started in the background; wait() collects its output and
// errorlevel.
class RunningProgram {
 public:
  RunningProgram(int pid, int outputFd) : pid_(pid), fd_(outputFd) {}
  RunningProgram(RunningProgram&& other) noexcept
      : pid_(other.pid_), fd_(other.fd_), output_(std::move(other.output_)) {
    other.pid_ = -1;
    other.fd_ = -1;
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();
  int pid() const { return pid_; }
  // Reads the program's output until text appears in it (true), or the
  // program closes its output or limitMillis pass (false). What was read
  // stays part of the output that wait() returns.
  bool waitForOutput(std::string_view text, int limitMillis = 60000);
  RunResult wait();

 private:
  int pid_;
  int fd_;
  std::string output_;  // read by waitForOutput, not yet returned
};

RunningProgram startProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& systemDir,
                            const std::vector<std::string>& extraEnv = {});
RunningProgram startNorvax(const std::vector<std::string>& args, const std::string& systemDir,
                           const std::vector<std::string>& extraEnv = {});

// Runs program with args, NORVA=systemDir and TZ unset, standard input
// from /dev/null, standard output and error captured. extraEnv entries are
// "NAME=value".
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& systemDir, const std::vector<std::string>& extraEnv = {});
RunResult runNorvax(const std::vector<std::string>& args, const std::string& systemDir,
                    const std::vector<std::string>& extraEnv = {});

RunningProgram startTolvikx(const std::vector<std::string>& args, const std::string& systemDir,
                            const std::vector<std::string>& extraEnv = {});
RunResult runTolvikx(const std::vector<std::string>& args, const std::string& systemDir,
                     const std::vector<std::string>& extraEnv = {});
// The output after the start-up banner (the banner is four lines of box
// drawing and an empty line on a plain console).
std::string afterBanner(const std::string& output);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view data);
std::vector<uint8_t> readBytes(const std::string& path);

// The paths of the norvax and tolvikx binaries of this build.
std::string norvaxPath();
std::string tolvikxPath();

}  // namespace norva::test
