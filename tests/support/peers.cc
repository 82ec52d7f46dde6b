#include "tests/support/peers.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace norva::test {

std::string peersRoot() {
  if (const char* root = std::getenv("NORVA_PEERS_ROOT"); root != nullptr && *root != '\0') {
    return root;
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/root") + "/.cache/norva-peers-i386/root";
}

std::string peerProgram(const std::string& name) {
  for (const char* sub : {"/usr/bin/", "/usr/sbin/"}) {
    if (name == "crashmail" || name == "crashwrite" || name == "crashlist" ||
        name == "crashstats" || name == "jamnntpd" || name == "crashmaint") {
      std::string path = peersRoot() + sub + name;
      if (access(path.c_str(), X_OK) == 0) return path;
    }
  }
  const char* pathEnv = std::getenv("PATH");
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
  if (ci != nullptr && std::string(ci) == "true") {
    ADD_FAILURE() << name << " is not installed (scripts/peers installs it)";
  }
  return false;
}

int freeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(s);
  return port;
}

}  // namespace norva::test
