// Writes the demo system directory that scripts/demo runs norvax on: a node
// 2:250/1 with its netmail, message base, inbound and outbound directories
// and a Binkley-style log.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/config.h"
#include "tests/support/system_dir.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo <directory>\n");
    return 2;
  }
  std::string root = std::filesystem::absolute(argv[1]).string();
  if (root.back() != '/') root.push_back('/');
  std::filesystem::create_directories(root);
  for (const char* sub : {"msgbase", "netmail", "inbound", "outbound"}) {
    std::filesystem::create_directories(root + sub);
  }
  norva::Config config = norva::test::makeConfig(root);
  norva::test::writeConfig(root, config);
  std::printf("Demo system written to %s\n", root.c_str());
  return 0;
}
