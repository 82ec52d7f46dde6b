// Writes the system of the AreaMgr benchmark (bench/areamgr_rate.sh) into
// <dir>: a node 2:250/1 with 5,000 areas (group A, "AreaFix", each linked
// to three of the 100 nodes 2:250/100..199), and in its netmail directory
// one request from 2:250/100 that connects 1,000 of those areas (every
// fifth one), none of which it had. With --check after the run: NORVA.AR
// must be readable and list 2:250/100 in exactly those areas, once each.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"
#include "tests/support/stored_msg.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace {

using norva::NodeAddress;

constexpr int kAreas = 5000;
constexpr int kNodes = 100;
constexpr int kConnects = 1000;
constexpr uint16_t kFirstNode = 100;

std::string tagOf(int i) {
  char tag[24];
  std::snprintf(tag, sizeof tag, "BENCH.AREA.%04d", i);
  return tag;
}

// After the run: 0 when the requesting node is linked to exactly the
// requested areas, once each.
int check(const std::string& root) {
  const norva::Config config = norva::test::makeConfig(root);
  const std::vector<norva::AreaRecord> areas = norva::test::readAreaFile(root, config.maxExports);
  if (areas.size() != static_cast<size_t>(kAreas)) {
    std::fprintf(stderr, "NORVA.AR holds %zu areas, not %d\n", areas.size(), kAreas);
    return 1;
  }
  const NodeAddress requester{2, 250, kFirstNode, 0};
  int linked = 0;
  for (int i = 0; i < kAreas; ++i) {
    int times = 0;
    for (const norva::ExportLink& link : areas[i].exports) times += link.address == requester;
    const int wanted = i % (kAreas / kConnects) == 0 ? 1 : 0;
    if (times != wanted) {
      std::fprintf(stderr, "%s lists 2:250/%u %d times\n", tagOf(i).c_str(), kFirstNode, times);
      return 1;
    }
    linked += times;
  }
  std::printf("NORVA.AR: 2:250/%u linked to %d areas\n", kFirstNode, linked);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool checking = argc == 3 && std::string_view(argv[2]) == "--check";
  if ((argc != 2 && !checking) || argv[1][0] == '-') {
    std::fputs("usage: norva_make_mgr_bench <dir> [--check]\n", stderr);
    return 2;
  }
  try {
    std::string root = std::filesystem::absolute(argv[1]).string();
    if (root.back() != '/') root.push_back('/');
    if (checking) return check(root);
    for (const char* sub : {"msgbase", "netmail", "inbound", "outbound"}) {
      std::filesystem::create_directories(root + sub);
    }
    norva::Config config = norva::test::makeConfig(root);
    config.mgrOptions |= norva::kMgrAllowPlusAll;
    norva::test::writeConfig(root, config);

    std::vector<norva::NodeRecord> nodes;
    for (int n = 0; n < kNodes; ++n) {
      norva::NodeRecord node = norva::test::makeNode(
          {2, 250, static_cast<uint16_t>(kFirstNode + n), 0}, norva::kArcNone, "Bench SysOp");
      norva::setFieldText(node.password, "BENCH" + std::to_string(n));
      nodes.push_back(node);
    }
    norva::test::writeNodeFile(root, nodes);

    std::vector<norva::AreaRecord> areas;
    for (int i = 0; i < kAreas; ++i) {
      // Three links of nodes 1..99: never the requesting node 0.
      std::vector<NodeAddress> links;
      for (int k = 0; k < 3; ++k) {
        links.push_back({2, 250, static_cast<uint16_t>(kFirstNode + 1 + (i + 33 * k) % 99), 0});
      }
      std::sort(links.begin(), links.end(),
                [](const NodeAddress& a, const NodeAddress& b) { return a.node < b.node; });
      norva::AreaRecord area = norva::test::makeArea(tagOf(i), links);
      area.options |= norva::kAreaAreaFix;
      norva::setFieldText(area.comment, "Bench area " + std::to_string(i));
      areas.push_back(area);
    }
    norva::test::writeAreaFile(root, config.maxExports, areas);

    norva::test::MsgSpec request;
    request.from = "Bench SysOp";
    request.to = "AreaFix";
    request.subject = "BENCH0";
    request.origNode = kFirstNode;
    request.text = "\x01INTL 2:250/1 2:250/" + std::to_string(kFirstNode) + "\r\x01MSGID: 2:250/" +
                   std::to_string(kFirstNode) + " 12345678\r";
    for (int i = 0; i < kConnects; ++i)
      request.text += "+" + tagOf(i * (kAreas / kConnects)) + "\r";
    request.text += "---\r";
    norva::test::writeMsg(root + "netmail/", 1, request);
    std::printf("AreaMgr bench: %d areas, %d nodes, a request for %d areas in %snetmail/1.MSG\n",
                kAreas, kNodes, kConnects, root.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norva_make_mgr_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
