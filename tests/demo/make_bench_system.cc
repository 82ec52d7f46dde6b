// Writes the system directory of the toss benchmark: node 2:250/1 with its
// uplink 2:250/10 and two downlinks, 2:250/2 and 2:250/20, each linked to
// every area; one JAM area per tag (bases under msgbase/), "Dupe
// detection" on. The downlinks' packets are moved uncompressed to their
// PKT paths (pkt/2/ and pkt/20/), or packed with ZIP when asked. Feeds from
// norva_make_feed with the same tags go into its inbound/ directory.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/config_defaults.h"
#include "common/le.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace {

constexpr char kUsage[] =
    "usage: norva_make_bench_system <dir> [--areas TAG,TAG,...] [--password P]\n"
    "                               [--archiver zip|none]\n"
    "  --password P  the uplink's packet password\n"
    "  --archiver    how the downlinks' mail is sent (default none: plain packets\n"
    "                in <dir>/pkt/2/ and <dir>/pkt/20/)\n";

std::vector<std::string> splitTags(std::string_view list) {
  std::vector<std::string> tags;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view tag = list.substr(0, comma);
    if (!tag.empty()) tags.emplace_back(tag);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return tags;
}

// "BENCH.AREA01" -> "bench_area01": the base name of the area's JAM files.
std::string baseName(std::string_view tag) {
  std::string name;
  for (char c : tag) {
    const unsigned char u = static_cast<unsigned char>(c);
    name += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
  }
  return name;
}

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using norva::NodeAddress;
  if (argc < 2 || argv[1][0] == '-') return usage();
  std::vector<std::string> tags = {"FEED.GENERAL"};
  std::string password;
  uint8_t archiver = norva::kArcNone;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string_view value = argv[++i];
    if (option == "--areas" && !splitTags(value).empty()) {
      tags = splitTags(value);
    } else if (option == "--password" && value.size() <= 8) {
      password = value;
      std::transform(password.begin(), password.end(), password.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    } else if (option == "--archiver" && (value == "zip" || value == "none")) {
      archiver = value == "zip" ? norva::kArcZIP : norva::kArcNone;
    } else {
      return usage();
    }
  }

  try {
    std::string root = std::filesystem::absolute(argv[1]).string();
    if (root.back() != '/') root.push_back('/');
    for (const char* sub : {"msgbase", "netmail", "inbound", "outbound"}) {
      std::filesystem::create_directories(root + sub);
    }
    norva::Config config = norva::test::makeConfig(root);
    config.mailOptions |= norva::kMailDupeDetection;

    const NodeAddress uplink{2, 250, 10, 0};
    const NodeAddress down1{2, 250, 2, 0};
    const NodeAddress down2{2, 250, 20, 0};
    norva::NodeRecord hub = norva::test::makeNode(uplink, norva::kArcZIP, "Hub SysOp");
    norva::setFieldText(hub.packetPwd, password);
    norva::NodeRecord anna = norva::test::makeNode(down1, archiver, "Anna Node");
    norva::NodeRecord bert = norva::test::makeNode(down2, archiver, "Bert Node");
    if (archiver == norva::kArcNone) {
      for (norva::NodeRecord* node : {&anna, &bert}) {
        const std::string dir = root + "pkt/" + std::to_string(node->node.node) + "/";
        if (dir.size() >= sizeof node->pktOutPath) {
          throw std::runtime_error(dir + " is too long for a PKT path: use a shorter <dir>");
        }
        std::filesystem::create_directories(dir);
        norva::setFieldText(node->pktOutPath, dir);
      }
    }
    // ZIP bundles of the uplink unpack; with --archiver zip the downlinks'
    // mail is packed with it too.
    const norva::DefaultArcProgram& zip = norva::defaultArcPrograms()[norva::kArcZIP];
    norva::setFieldText(config.arc16[norva::kArcZIP].command, zip.compress);
    norva::setFieldText(config.unArc16[norva::kArcZIP].command, zip.decompress);
    config.defaultArc = norva::kArcZIP;
    norva::test::writeConfig(root, config);
    norva::test::writeNodeFile(root, {hub, anna, bert});
    std::vector<norva::AreaRecord> areas;
    for (const std::string& tag : tags) {
      areas.push_back(
          norva::test::makeArea(tag, {uplink, down1, down2}, 0, root + "msgbase/" + baseName(tag)));
    }
    norva::test::writeAreaFile(root, config.maxExports, areas);
    std::printf("Bench system with %zu JAM areas written to %s\n", areas.size(), root.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norva_make_bench_system: %s\n", e.what());
    return 1;
  }
  return 0;
}
