// Writes the two sides of the pack benchmark: <dir>/norva, a system 2:250/1
// whose netmail directory holds N netmail files, all routed by Norva.PCK
// through the hub 2:250/10 (no archiver: its packets go to
// <dir>/norva/pkt/10/), and <dir>/netmail, the same files for crashmail's
// *.msg netmail area. Every file is local and kill-sent.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/config.h"
#include "common/le.h"
#include "tests/support/pack_system.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace {

constexpr char kUsage[] = "usage: norva_make_pack_bench <dir> [--messages N]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using norva::NodeAddress;
  if (argc < 2 || argv[1][0] == '-') return usage();
  long messages = 10000;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option != "--messages" || i + 1 >= argc) return usage();
    messages = std::strtol(argv[++i], nullptr, 10);
    if (messages <= 0 || messages > 1000000) return usage();
  }
  try {
    std::string root = std::filesystem::absolute(argv[1]).string();
    if (root.back() != '/') root.push_back('/');
    const std::string norvaDir = root + "norva/";
    const std::string pktDir = norvaDir + "pkt/10/";
    for (const std::string& sub : {norvaDir + "msgbase", norvaDir + "netmail", norvaDir + "inbound",
                                   norvaDir + "outbound", pktDir, root + "netmail"}) {
      std::filesystem::create_directories(sub);
    }
    norva::Config config = norva::test::makeConfig(norvaDir);
    norva::test::writeConfig(norvaDir, config);
    norva::NodeRecord hub =
        norva::test::makeNode(NodeAddress{2, 250, 10, 0}, norva::kArcNone, "Hub SysOp");
    if (pktDir.size() >= sizeof hub.pktOutPath) {
      throw std::runtime_error(pktDir + " is too long for a PKT path: use a shorter <dir>");
    }
    norva::setFieldText(hub.pktOutPath, pktDir);
    norva::test::writeNodeFile(norvaDir, {hub});
    norva::test::writeAreaFile(norvaDir, config.maxExports, {});
    norva::test::writeFile(norvaDir + "Norva.PCK", norva::test::packFile({"2:* VIA 2:250/10"}));

    for (long i = 0; i < messages; ++i) {
      norva::test::NetmailFile m;
      m.number = static_cast<uint32_t>(i + 1);
      m.destination = {2, static_cast<uint16_t>(251 + i % 20), static_cast<uint16_t>(1 + i % 200),
                       0};
      m.attribute = norva::kAttrLocal | norva::kAttrPrivate | norva::kAttrKillSent;
      m.to = "Reader " + std::to_string(i % 200);
      m.subject = "Bench netmail " + std::to_string(i);
      m.kludges = {"MSGID: 2:250/1 " + std::to_string(0x10000000 + i)};
      m.body.clear();
      for (int line = 0; line < 10; ++line) {
        m.body += "Line " + std::to_string(line) + " of bench netmail " + std::to_string(i) +
                  ", which says nothing in particular.\r";
      }
      const std::string bytes = norva::test::netmailBytes(m);
      // crashmail takes *.msg areas by lower-case names only, and never
      // exports 1.msg (the place of its highwater mark).
      norva::test::writeFile(norvaDir + "netmail/" + std::to_string(m.number) + ".MSG", bytes);
      norva::test::writeFile(root + "netmail/" + std::to_string(m.number + 1) + ".msg", bytes);
    }
    std::printf("Pack bench: %ld netmails in %snetmail/ and %snetmail/\n", messages,
                norvaDir.c_str(), root.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norva_make_pack_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
