/*
 * Finds the executables of other FTN programs for the interoperability tests. A fixed set of names
 * is first looked up under usr/bin and usr/sbin of the peers root; other names, and misses there,
 * fall back to a search of PATH.
 */
#include "tests/support/peers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace norva::test {

std::string peersRoot() {
  if (const char* root = std::getenv("NORVA_PEERS_ROOT"); root != nullptr && *root != '\0') {
    return root;
  }
  const char* home = std::getenv("HOME");
  // Without HOME, the cache is looked for under /root.
  return std::string(home != nullptr ? home : "/root") + "/.cache/norva-peers-i386/root";
}

std::string peerProgram(const std::string& name) {
  for (const char* sub : {"/usr/bin/", "/usr/sbin/"}) {
    if (name == "crashmail" || name == "crashwrite" || name == "crashlist" ||
        name == "crashstats" || name == "jamnntpd" || name == "crashmaint") {
      std::string path = peersRoot() + sub + name;
      // access with X_OK accepts only files this process may execute.
      if (access(path.c_str(), X_OK) == 0) return path;
    }
  }
  const char* pathEnv = std::getenv("PATH");
  // Without PATH, only /usr/bin and /bin are searched.
  std::stringstream dirs(pathEnv != nullptr ? pathEnv : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string path = dir + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

bool havePeer(const std::string& name) {
  if (!peerProgram(name).empty()) return true;
  const char* ci = std::getenv("CI");
  // Only the exact value "true" turns a missing program into a non-fatal test failure.
  if (ci != nullptr && std::string(ci) == "true") {
    ADD_FAILURE() << name << " is not installed (scripts/peers installs it)";
  }
  return false;
}

}  // namespace norva::test
