// Drives haldenx's node manager without a terminal on a system of the
// AreaMgr benchmark (norva_make_mgr_bench: 5,000 areas) whose node file is
// replaced by the most nodes a node file may hold (340, each linked to
// every area it is in the export lists of), and prints how long it takes
// to load the nodes, to run a global change of "Write level" over all of
// them, to delete one node (which rewrites NORVA.AR) and to write NORVA.NOD
// on leaving; then checks the files (bench/node_manager_rate.sh).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/node_record.h"
#include "common/system_file_image.h"
#include "setup/haldenx.h"
#include "setup/keys.h"
#include "setup/node_manager.h"
#include "tests/support/scripted_screen.h"
#include "tests/support/records.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace k = norva::setup::key;

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs("usage: norva_node_manager_rate <system dir>\n", stderr);
    return 2;
  }
  std::string dir = argv[1];
  if (dir.back() != '/') dir.push_back('/');
  // Nodes 2:250/1 .. 2:250/340: the bench system's nodes 2:250/100..199
  // are among them, so their links in NORVA.AR belong to listed nodes.
  std::vector<norva::NodeRecord> nodes;
  for (uint16_t n = 1; n <= norva::kMaxNodes; ++n) {
    nodes.push_back(norva::test::makeNode(norva::NodeAddress{2, 250, n, 0}));
  }
  norva::test::writeNodeFile(dir, nodes);

  norva::setup::SetupState state;
  state.systemDir = dir;
  norva::setup::loadSetupState(state);
  norva::setup::testing::ToolkitFixture f;
  // Global change: F3, "Write level" = 9, leave, mask "*", the report;
  // Del and Y delete the first node, 2:250/1; F7 saves.
  f.host.press({k::function(3), 'W', k::kEnter, '9', k::kEnter, k::kEsc, '*', k::kEnter, k::kEnter,
                k::kDel, 'y', k::kF7});
  std::vector<Clock::time_point> taken;
  f.host.beforeKey = [&](int) { taken.push_back(Clock::now()); };
  const Clock::time_point start = Clock::now();
  const bool written = norva::setup::nodeManager(f.tk, state);
  const Clock::time_point end = Clock::now();
  if (!written || taken.size() != 12) {
    std::fprintf(stderr, "the node manager did not run the script:\n%s",
                 norva::setup::testing::screenText(f.host.lastShown).c_str());
    return 1;
  }
  const std::vector<norva::NodeRecord> saved = norva::test::readNodeFile(dir);
  if (saved.size() != nodes.size() - 1) {
    std::fprintf(stderr, "NORVA.NOD holds %zu nodes\n", saved.size());
    return 1;
  }
  for (const norva::NodeRecord& n : saved) {
    if (n.writeLevel != 9) {
      std::fprintf(stderr, "node %s: write level %u\n", norva::formatAddress(n.node).c_str(),
                   n.writeLevel);
      return 1;
    }
  }
  std::printf("nodes %zu: load %.3f s, global change %.3f s, delete %.3f s, save %.3f s\n",
              nodes.size(), seconds(start, taken[0]), seconds(taken[7], taken[8]),
              seconds(taken[10], taken[11]), seconds(taken[11], end));
  return 0;
}
