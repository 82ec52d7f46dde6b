// Writes the system directory of the toss benchmark: node 2:250/1 with its
// uplink 2:250/10 and its downlinks, each linked to every area; one JAM
// area per tag (bases under msgbase/; the area file sorted by tag), "Dupe
// detection" on. The downlinks are 2:250/2 and 2:250/20 (two by default),
// then 2:250/100, 2:250/101 and on. Their packets are moved uncompressed to
// their PKT paths (pkt/2/, pkt/20/, pkt/100/ ...), or packed with ZIP when
// asked. Feeds from norva_make_feed with the same tags go into its inbound/
// directory. With --posted N it also holds N messages written on this
// system, dealt to the areas in turn, each a local message of ten lines
// waiting for the scan with its line in ECHOMAIL.JAM, as an editor writes
// them (the scan benchmark).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/config_defaults.h"
#include "common/le.h"
#include "common/run.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/jam_base.h"
#include "tests/support/message_builder.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace {

constexpr char kUsage[] =
    "usage: norva_make_bench_system <dir> [--areas TAG,TAG,...] [--password P]\n"
    "                               [--archiver zip|none] [--downlinks N] [--posted N]\n"
    "                               [--plain-uplink yes|no]\n"
    "  --password P   the uplink's packet password\n"
    "  --archiver     how the downlinks' mail is sent (default none: plain packets\n"
    "                 in <dir>/pkt/<node>/)\n"
    "  --downlinks N  downlinks linked to every area, 0..255 (default 2): 2:250/2,\n"
    "                 2:250/20, then 2:250/100 and up\n"
    "  --posted N     N local messages waiting for the scan, dealt to the areas in turn\n"
    "  --plain-uplink yes: the uplink's mail too goes as plain packets to <dir>/pkt/10/\n";

// The uplink and the downlinks share the export slots of an area record,
// at most 256; the node file holds at most 340 records.
constexpr int kMaxDownlinks = norva::kMaxExports - 1;
static_assert(kMaxDownlinks + 1 <= norva::kMaxNodes);

bool number(std::string_view text, long low, long high, long& value) {
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  value = std::strtol(copy.c_str(), &end, 10);
  return errno == 0 && end != copy.c_str() && *end == '\0' && value >= low && value <= high;
}

// Downlink i (from 0): 2:250/2, 2:250/20, 2:250/100, 2:250/101, ...
norva::NodeAddress downlinkAddress(int i) {
  const int node = i == 0 ? 2 : i == 1 ? 20 : 100 + (i - 2);
  return norva::NodeAddress{2, 250, static_cast<uint16_t>(node), 0};
}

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

// Writes count local messages into the bases, dealt to them in turn, each
// with its line in ECHOMAIL.JAM (writeJamMessage with local set).
void postLocal(const std::string& root, const norva::Config& config,
               const std::vector<std::string>& bases, long count) {
  norva::Run& r = norva::run();
  r.config = config;
  r.systemDir = root;
  r.log.mask = 0;
  static norva::MailSession session;
  std::string body;
  for (int l = 0; l < 10; ++l) {
    body += "Line " + std::to_string(l) +
            " of a posted message, which says nothing in particular at all.\r";
  }
  for (long i = 0; i < count; ++i) {
    norva::test::MessageSpec spec;
    spec.from = "Bench Poster";
    spec.to = "All";
    spec.subject = "Posted message " + std::to_string(i);
    spec.origin = {2, 250, 1, 0};
    char id[32];
    std::snprintf(id, sizeof id, "%08lx", 0x10000000L + i);
    spec.text = "\x01MSGID: 2:250/1 " + std::string(id) + "\r" + body;
    auto message = norva::test::messageRecord(spec);
    if (!norva::writeJamMessage(session.jam, bases[static_cast<size_t>(i) % bases.size()], *message,
                                true)) {
      throw std::runtime_error("cannot post message " + std::to_string(i));
    }
  }
  norva::closeJamBase(session.jam);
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
  int downlinks = 2;
  long posted = 0;
  bool plainUplink = false;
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
    } else if (long n = 0; option == "--downlinks" && number(value, 0, kMaxDownlinks, n)) {
      downlinks = static_cast<int>(n);
    } else if (long p = 0; option == "--posted" && number(value, 0, 100000000, p)) {
      posted = p;
    } else if (option == "--plain-uplink" && (value == "yes" || value == "no")) {
      plainUplink = value == "yes";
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

    config.maxExports = static_cast<uint16_t>(std::max<int>(config.maxExports, downlinks + 1));

    const NodeAddress uplink{2, 250, 10, 0};
    norva::NodeRecord hub = norva::test::makeNode(uplink, norva::kArcZIP, "Hub SysOp");
    norva::setFieldText(hub.packetPwd, password);
    if (plainUplink) {
      hub.archiver = norva::kArcNone;
      const std::string dir = root + "pkt/10/";
      std::filesystem::create_directories(dir);
      norva::setFieldText(hub.pktOutPath, dir);
    }
    std::vector<norva::NodeRecord> nodes = {hub};
    std::vector<NodeAddress> links = {uplink};
    for (int i = 0; i < downlinks; ++i) {
      const NodeAddress address = downlinkAddress(i);
      const std::string sysOp = i == 0   ? std::string("Anna Node")
                                : i == 1 ? std::string("Bert Node")
                                         : "Node " + std::to_string(address.node) + " SysOp";
      norva::NodeRecord node = norva::test::makeNode(address, archiver, sysOp);
      if (archiver == norva::kArcNone) {
        const std::string dir = root + "pkt/" + std::to_string(address.node) + "/";
        if (dir.size() >= sizeof node.pktOutPath) {
          throw std::runtime_error(dir + " is too long for a PKT path: use a shorter <dir>");
        }
        std::filesystem::create_directories(dir);
        norva::setFieldText(node.pktOutPath, dir);
      }
      nodes.push_back(node);
      links.push_back(address);
    }
    // ZIP bundles of the uplink unpack; with --archiver zip the downlinks'
    // mail is packed with it too.
    const norva::DefaultArcProgram& zip = norva::defaultArcPrograms()[norva::kArcZIP];
    norva::setFieldText(config.arc16[norva::kArcZIP].command, zip.compress);
    norva::setFieldText(config.unArc16[norva::kArcZIP].command, zip.decompress);
    config.defaultArc = norva::kArcZIP;
    norva::test::writeConfig(root, config);
    norva::test::writeNodeFile(root, nodes);
    // The mail processor finds an area by a binary search over the area
    // file, which is sorted by tag without regard to ASCII case.
    std::sort(tags.begin(), tags.end(), [](const std::string& a, const std::string& b) {
      return std::lexicographical_compare(
          a.begin(), a.end(), b.begin(), b.end(),
          [](unsigned char x, unsigned char y) { return std::toupper(x) < std::toupper(y); });
    });
    std::vector<norva::AreaRecord> areas;
    for (const std::string& tag : tags) {
      areas.push_back(norva::test::makeArea(tag, links, 0, root + "msgbase/" + baseName(tag)));
    }
    norva::test::writeAreaFile(root, config.maxExports, areas);
    if (posted > 0) {
      std::vector<std::string> bases;
      for (const std::string& tag : tags) bases.push_back(root + "msgbase/" + baseName(tag));
      postLocal(root, config, bases, posted);
    }
    std::printf("Bench system with %zu JAM areas and %d downlinks written to %s\n", areas.size(),
                downlinks, root.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norva_make_bench_system: %s\n", e.what());
    return 1;
  }
  return 0;
}
