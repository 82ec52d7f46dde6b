#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

extern char** environ;

namespace norva::platform {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// posix_spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    okActions_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    okAttributes_ = ::posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSetup() {
    if (okActions_) ::posix_spawn_file_actions_destroy(&actions_);
    if (okAttributes_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or an errno value.
  int prepare(const std::string& workingDirectory, ProcessGroup group) {
    if (!okActions_ || !okAttributes_) return ENOMEM;
    int rc = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc != 0) return rc;
    // Every descriptor of the suite is close-on-exec; this closes any other.
    rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    if (rc != 0) return rc;
    if (!workingDirectory.empty()) {
      rc = ::posix_spawn_file_actions_addchdir_np(&actions_, workingDirectory.c_str());
      if (rc != 0) return rc;
    }
    // The child starts with the default action of the signals the suite
    // handles (Ctrl-Break) and with no signal blocked.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGQUIT);
    sigset_t none;
    sigemptyset(&none);
    rc = ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attributes_, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (rc == 0 && group == ProcessGroup::Own) {
      rc = ::posix_spawnattr_setpgroup(&attributes_, 0);  // a group of its own, led by the child
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    if (rc == 0) rc = ::posix_spawnattr_setflags(&attributes_, flags);
    return rc;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool okActions_ = false;
  bool okAttributes_ = false;
};

// SIGTTOU ignored while a child is started: the child keeps it ignored
// (an ignored signal stays ignored across exec), so a child outside the
// terminal's foreground group is never stopped for writing to it.
class IgnoredTtou {
 public:
  explicit IgnoredTtou(bool active) : active_(active) {
    if (!active_) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    active_ = ::sigaction(SIGTTOU, &ignore, &saved_) == 0;
  }
  ~IgnoredTtou() {
    if (active_) ::sigaction(SIGTTOU, &saved_, nullptr);
  }
  IgnoredTtou(const IgnoredTtou&) = delete;
  IgnoredTtou& operator=(const IgnoredTtou&) = delete;

 private:
  bool active_;
  struct sigaction saved_ {};
};

// Waits for the child's end without collecting it, so that its id still
// names it and its process group (block false: only looks). 1 ended, 0
// still running, -1 an error.
int waitForEnd(pid_t pid, bool block) {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return -1;
  return info.si_pid == pid ? 1 : 0;
}

}  // namespace

std::optional<std::string> findProgram(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (isExecutableFile(path)) return path;
    return std::nullopt;
  }
  const char* pathEnv = std::getenv("PATH");
  std::string_view dirs = pathEnv != nullptr ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += name;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) (void)wait();
    pid_ = other.pid_;
    ownGroup_ = other.ownGroup_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill();
    (void)collect(true);
  }
}

void ChildProcess::kill() const { ::kill(ownGroup_ ? -pid_ : pid_, SIGKILL); }

int ChildProcess::collect(bool block) {
  if (block) (void)waitForEnd(pid_, true);
  // The child has ended but is not collected yet: its id cannot name
  // another process, nor its group another group.
  if (ownGroup_) ::kill(-pid_, SIGKILL);
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  pid_ = -1;
  if (rc < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

ChildProcess ChildProcess::start(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 std::string_view workingDirectory, int* error,
                                 ProcessGroup group) {
  SpawnSetup setup;
  int rc = setup.prepare(std::string(workingDirectory), group);
  if (rc != 0) {
    if (error != nullptr) *error = rc;
    return ChildProcess();
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  {
    const IgnoredTtou ttou(group == ProcessGroup::Own);
    rc = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                        environ);
  }
  if (rc != 0) {
    if (error != nullptr) *error = rc;
    return ChildProcess();
  }
  if (error != nullptr) *error = 0;
  return ChildProcess(pid, group == ProcessGroup::Own);
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  return collect(true);
}

int ChildProcess::waitWatched(const std::function<bool()>& keepGoing,
                              std::chrono::milliseconds interval, bool* stopped) {
  if (stopped != nullptr) *stopped = false;
  if (pid_ <= 0) return -1;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count();
  while (true) {
    if (waitForEnd(pid_, false) != 0) {
      // What the child did in its last moments counts too.
      const int code = collect(false);
      if (!keepGoing() && stopped != nullptr) *stopped = true;
      return code;
    }
    if (!keepGoing()) {
      kill();
      if (stopped != nullptr) *stopped = true;
      return collect(true);
    }
    // A signal (Ctrl-Break) only makes the pause shorter.
    struct timespec pause = {static_cast<time_t>(nanos / 1000000000),
                             static_cast<long>(nanos % 1000000000)};
    (void)::nanosleep(&pause, nullptr);
  }
}

}  // namespace norva::platform
