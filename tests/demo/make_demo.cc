// Writes the demo system directory that scripts/demo runs norvax on: a node
// 2:250/1 with its netmail, message base, inbound and outbound directories,
// a Binkley-style log, three connected systems in NORVA.NOD (one of them
// the uplink) and four areas in NORVA.AR: a JAM area, a Hudson area and two
// pass-through areas. "Auto-disconnect" is on, and one pass-through area
// has only the uplink left: the first run disconnects it and writes the
// netmails to the uplink's AreaFix and to the SysOp. Bert may use the
// AreaMgr robot (password "BERT") and ask for rescans. The ZIP and ARJ slots
// hold the command lines of a new configuration, so that bundles of the
// uplink unpack and the links' mail is packed. Norva.PCK sends netmail for
// the links directly and the rest of zone 2 through the hub.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/config.h"
#include "common/config_defaults.h"
#include "common/le.h"
#include "common/pack_manager_file.h"
#include "common/run.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

int main(int argc, char** argv) {
  using norva::NodeAddress;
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
  const NodeAddress uplink{2, 250, 0, 0};
  const NodeAddress anna{2, 250, 2, 0};
  const NodeAddress bert{2, 250, 3, 0};
  config.mgrOptions |= norva::kMgrAutoDisconnect;
  for (uint8_t code : {norva::kArcZIP, norva::kArcARJ}) {
    norva::setFieldText(config.arc16[code].command, norva::defaultArcPrograms()[code].compress);
    norva::setFieldText(config.unArc16[code].command, norva::defaultArcPrograms()[code].decompress);
  }
  config.defaultArc = norva::kArcZIP;
  config.uplinks[0].address = uplink;
  norva::setFieldText(config.uplinks[0].areaFixProg, "AreaFix");
  norva::setFieldText(config.uplinks[0].areaFixPwd, "DEMO");
  norva::test::writeConfig(root, config);

  // Bert manages his links himself: AreaMgr password "BERT", rescans allowed.
  norva::NodeRecord bertNode = norva::test::makeNode(bert, norva::kArcARJ, "Bert Node");
  norva::setFieldText(bertNode.password, "BERT");
  bertNode.options |= norva::kNodeAllowRescan;
  norva::test::writeNodeFile(root, {
                                       norva::test::makeNode(uplink, norva::kArcZIP, "Hub SysOp"),
                                       norva::test::makeNode(anna, norva::kArcZIP, "Anna Node"),
                                       bertNode,
                                   });
  norva::AreaRecord jam =
      norva::test::makeArea("DEMO.GENERAL", {uplink, anna, bert}, 0, root + "msgbase/general");
  norva::setFieldText(jam.comment, "General talk");
  norva::setFieldText(jam.originLine, "The Norva demo system");
  norva::AreaRecord hudson = norva::test::makeArea("DEMO.LOCAL", {anna}, 1);
  norva::setFieldText(hudson.comment, "Chat with the neighbours");
  norva::setFieldText(hudson.originLine, "The Norva demo system");
  norva::AreaRecord pass = norva::test::makeArea("DEMO.PASSTHRU", {uplink, bert});
  norva::setFieldText(pass.comment, "Passed on to Bert");
  norva::AreaRecord abandoned = norva::test::makeArea("DEMO.QUIET", {uplink});
  norva::setFieldText(abandoned.comment, "Nobody reads this any more");
  // Links may connect and disconnect these areas through the AreaMgr robot.
  for (norva::AreaRecord* area : {&jam, &hudson, &pass, &abandoned}) {
    area->options |= norva::kAreaAreaFix;
  }
  norva::test::writeAreaFile(root, config.maxExports, {jam, hudson, pass, abandoned});

  // Pack's routing: netmail for the links goes to them directly, the rest
  // of zone 2 through the hub.
  norva::PackLines rules;
  rules.setLine(0, "2:250/2 2:250/3");
  rules.setLine(1, "2:* VIA 2:250/0");
  norva::run().systemDir = root;
  if (!norva::writePackFile(rules)) {
    std::fprintf(stderr, "make_demo: cannot write %sNorva.PCK\n", root.c_str());
    return 1;
  }

  std::printf("Demo system written to %s\n", root.c_str());
  return 0;
}
