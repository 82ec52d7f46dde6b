// Two Norva nodes and a crashmail node talking over binkd on this machine.
// The hub 2:250/1 and the leaf 2:250/2 are Norva systems, 2:250/3 is a
// crashmail system; each has its own binkd on 127.0.0.1. The hub's binkd
// runs `norvax toss` after every session that brought mail, as the sysop
// guide's binkd.cfg does.
//
//   1. A message written on the leaf in DEMO.NET leaves with `norvax scan`;
//      the leaf's binkd calls the hub; the hub's binkd tosses it, and the
//      toss forwards it to the crashmail node.
//   2. The crashmail node's binkd calls the hub and fetches it; crashmail
//      tosses it into its own JAM area.
//   3. The other way: a netmail written on the hub for the leaf's sysop
//      leaves with `norvax pack`; the leaf's binkd calls the hub, fetches
//      it, and its own binkd-started toss puts it into the netmail
//      directory.
//
// Each step is shown; at the end what arrived is counted. Exit status 0
// when every message arrived exactly once where it should and nothing is
// left in an outbound directory, 1 otherwise, 77 when binkd or crashmail is
// not installed (scripts/peers installs them).
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/config_defaults.h"
#include "common/message_record.h"
#include "common/pack_manager_file.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "mailproc/session/console_reporter.h"
#include "msgbase/jam_base.h"
#include "platform/clock.h"
#include "tests/support/crashmail.h"
#include "tests/support/lock_holder.h"
#include "tests/support/nntp.h"
#include "tests/support/peers.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace fs = std::filesystem;
using norva::NodeAddress;
using norva::setFieldText;
namespace test = norva::test;

namespace {

constexpr char kTag[] = "DEMO.NET";
constexpr char kEchoSubject[] = "Hello from the leaf";
constexpr char kNetmailSubject[] = "Netmail from the hub";
constexpr char kEchoText[] = "this came over binkd";

struct Side {
  std::string name;     // "hub"
  std::string dir;      // ends with '/'
  std::string address;  // "2:250/1"
  int port = 0;
};

void step(const std::string& text) { std::printf("\n=== %s\n", text.c_str()); }

// The configuration of a Norva node in dir with the address.
norva::Config nodeConfig(const std::string& dir, const NodeAddress& address) {
  norva::Config config = test::makeConfig(dir);
  config.akaList[0].address = address;
  const auto& programs = norva::defaultArcPrograms();
  setFieldText(config.arc16[norva::kArcZIP].command, programs[norva::kArcZIP].compress);
  setFieldText(config.unArc16[norva::kArcZIP].command, programs[norva::kArcZIP].decompress);
  config.defaultArc = norva::kArcZIP;
  return config;
}

void makeNorvaNode(const Side& side, const NodeAddress& address,
                   const std::vector<norva::NodeRecord>& nodes,
                   const std::vector<NodeAddress>& links) {
  for (const char* sub : {"msgbase", "netmail", "inbound", "outbound", "tmp"}) {
    fs::create_directories(side.dir + sub);
  }
  const norva::Config config = nodeConfig(side.dir, address);
  test::writeConfig(side.dir, config);
  test::writeNodeFile(side.dir, nodes);
  norva::AreaRecord area = test::makeArea(kTag, links, 0, side.dir + "msgbase/demonet");
  setFieldText(area.comment, "The network demo's echo");
  setFieldText(area.originLine, "Norva " + side.name);
  test::writeAreaFile(side.dir, config.maxExports, {area});
}

// binkd's configuration for a side: its own listener, the peers it calls,
// and for a Norva side the toss after every session that brought mail.
std::string binkdConfig(const Side& side, const std::vector<Side>& peers, bool norva) {
  std::string c;
  c += "log " + side.dir + "binkd.log\nloglevel 4\nconlog 0\n";
  const std::string outbound = side.dir + (norva ? "outbound" : "out");
  c += "domain fidonet " + outbound + " 2\n";
  c += "address " + side.address + "@fidonet\n";
  c += "sysname \"" + side.name + "\"\nsysop \"Sysop Name\"\nlocation \"loopback\"\n";
  c += "nodeinfo 115200,TCP,BINKP\n";
  c += "iport " + std::to_string(side.port) + "\nbindaddr 127.0.0.1\n";
  c += "pid-file " + side.dir + "binkd.pid\n";
  const std::string inbound = side.dir + (norva ? "inbound" : "in");
  c += "inbound " + inbound + "\ninbound-nonsecure " + inbound + "\ntemp-inbound " + side.dir +
       "tmp\n";
  c += "minfree 1\ntry 1\n";
  if (norva) {
    c += "exec \"/usr/bin/env NORVA=" + side.dir + " " + test::norvaxPath() +
         " toss\" *.pkt *.su? *.mo? *.tu? *.we? *.th? *.fr? *.sa?\n";
  }
  for (const Side& peer : peers) {
    c += "node " + peer.address + "@fidonet 127.0.0.1:" + std::to_string(peer.port) + " demopw\n";
  }
  return c;
}

void setRun(const std::string& dir) {
  norva::Run& r = norva::run();
  r.systemDir = dir;
  const std::string bytes = test::readFile(dir + "NORVA.CFG");
  r.config = norva::decodeConfig(std::span<const uint8_t, norva::kConfigSize>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  r.log.mask = 0;
}

bool norvax(const Side& side, const std::vector<std::string>& args) {
  std::printf("%s$ norvax", side.name.c_str());
  for (const std::string& a : args) std::printf(" %s", a.c_str());
  const test::RunResult r = test::runNorvax(args, side.dir);
  std::printf("  (errorlevel %d)\n", r.exitCode);
  if (r.exitCode != 0) std::printf("%s\n", test::afterBanner(r.output).c_str());
  return r.exitCode == 0;
}

// Calls the hub with the side's binkd and waits until the session is over.
bool poll(const Side& side, const Side& hub) {
  std::printf("%s$ binkd -p -P %s\n", side.name.c_str(), hub.address.c_str());
  const test::RunResult r =
      test::runPeer("binkd", {"-p", "-P", hub.address, side.dir + "binkd.cfg"}, side.dir, 60);
  if (r.exitCode != 0) std::printf("%s", r.output.c_str());
  return r.exitCode == 0;
}

// Waits until the toss that binkd started on side has ended (its log
// has `tosses` toss runs, each with its closing "Active:" line).
bool waitForTosses(const Side& side, size_t tosses) {
  const int64_t start = norva::platform::monotonicMillis();
  for (;;) {
    const std::string log = test::readFile(side.dir + "norva.log");
    size_t runs = 0;
    for (size_t at = log.find(" - TOSS"); at != std::string::npos;
         at = log.find(" - TOSS", at + 1)) {
      if (log.find("Active:", at) != std::string::npos) ++runs;
    }
    if (runs >= tosses) return true;
    if (norva::platform::monotonicMillis() - start > 60000) return false;
    norva::platform::sleepMillis(100);
  }
}

// The mail left in an outbound directory tree (bundles, packets, flow
// files); binkd removes what it sent. Its own notes (".try": the last
// call's result, ".hld") are no mail.
std::vector<std::string> leftInOutbound(const std::string& dir) {
  std::vector<std::string> left;
  if (!fs::exists(dir)) return left;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || e.file_size() == 0 || ext == ".try" || ext == ".hld") continue;
    left.push_back(e.path().string());
  }
  return left;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: norva_demo_network <empty work directory>\n");
    return 2;
  }
  if (!test::havePeer("binkd") || !test::havePeer("crashmail") || !test::havePeer("timeout")) {
    std::fprintf(stderr, "binkd or crashmail is not installed (scripts/peers installs them)\n");
    return 77;
  }
  std::string root = fs::absolute(argv[1]).string();
  if (root.back() != '/') root.push_back('/');
  // The configuration's directory fields hold 47 characters.
  if ((root + "leaf/outbound/").size() > sizeof(norva::Config::outPath) - 1) {
    std::fprintf(stderr, "%s: too long for the directory settings (at most %zu characters)\n",
                 root.c_str(), sizeof(norva::Config::outPath) - 15);
    return 2;
  }
  fs::create_directories(root);

  Side hub{"hub", root + "hub/", "2:250/1", test::freePort()};
  Side leaf{"leaf", root + "leaf/", "2:250/2", test::freePort()};
  Side crash{"crash", root + "crash/", "2:250/3", test::freePort()};
  const NodeAddress hubAddress{2, 250, 1, 0};
  const NodeAddress leafAddress{2, 250, 2, 0};
  const NodeAddress crashAddress{2, 250, 3, 0};

  step("Three systems: the Norva hub 2:250/1, the Norva leaf 2:250/2, crashmail at 2:250/3");
  makeNorvaNode(hub, hubAddress,
                {test::makeNode(leafAddress, norva::kArcZIP, "Leaf Sysop"),
                 test::makeNode(crashAddress, norva::kArcZIP, "Crash Sysop")},
                {leafAddress, crashAddress});
  setRun(hub.dir);
  norva::PackLines rules;
  rules.setLine(0, "2:250/2 2:250/3");
  if (!norva::writePackFile(rules)) return 1;
  makeNorvaNode(leaf, leafAddress, {test::makeNode(hubAddress, norva::kArcZIP, "Hub Sysop")},
                {hubAddress});
  fs::create_directories(crash.dir + "jam");
  test::writeFile(crash.dir + "crashmail.prefs",
                  test::crashmailPrefs(crash.dir, crash.address, {{hub.address, "ZIP", ""}},
                                       {{kTag, crash.dir + "jam/demonet", {hub.address}}}));
  test::writeFile(hub.dir + "binkd.cfg", binkdConfig(hub, {leaf, crash}, true));
  test::writeFile(leaf.dir + "binkd.cfg", binkdConfig(leaf, {hub}, true));
  test::writeFile(crash.dir + "binkd.cfg", binkdConfig(crash, {hub}, false));
  std::printf("binkd listens on 127.0.0.1:%d (hub), :%d (leaf), :%d (crashmail)\n", hub.port,
              leaf.port, crash.port);

  test::RunningProgram hubBinkd =
      test::startProgram(test::peerProgram("timeout"),
                         {"300", test::peerProgram("binkd"), "-s", hub.dir + "binkd.cfg"}, hub.dir);
  const int64_t start = norva::platform::monotonicMillis();
  while (test::readFile(hub.dir + "binkd.log").find("servmgr listen") == std::string::npos &&
         norva::platform::monotonicMillis() - start < 10000) {
    norva::platform::sleepMillis(100);
  }

  bool ok = true;
  step("1. The leaf writes in DEMO.NET, scans, and its binkd calls the hub");
  {
    setRun(leaf.dir);
    auto post = std::make_unique<norva::MessageRecord>();
    norva::clearMessage(*post);
    setFieldText(post->fromUserName, "Leaf Sysop");
    setFieldText(post->toUserName, "All");
    setFieldText(post->subject, kEchoSubject);
    post->origin = leafAddress;
    norva::setDateNow(*post);
    setFieldText(post->text, "\x01MSGID: 2:250/2 " + std::to_string(norva::platform::nowSeconds()) +
                                 "\rHello everybody, this came over binkd.\r");
    norva::ConsoleReporter console;
    norva::JamSession jam(console);
    ok = norva::writeJamMessage(jam, leaf.dir + "msgbase/demonet", *post, true) && ok;
    norva::closeJamBase(jam);
  }
  ok = norvax(leaf, {"scan"}) && ok;
  {
    // A scan of the hub's timer holds the suite lock meanwhile: the toss
    // that binkd starts waits for it.
    test::LockSpec whole;
    whole.kind = test::LockKind::WholeFile;
    test::LockHolder scan(hub.dir + "msgbase/NORVA.LOC", whole);
    std::printf("hub: a scan holds the suite lock\n");
    ok = poll(leaf, hub) && ok;
    norva::platform::sleepMillis(1500);
    const size_t early = count(test::readFile(hub.dir + "msgbase/demonet.jdt"), kEchoText);
    std::printf("hub: binkd's toss waits for the lock (%zu tossed meanwhile); the scan ends\n",
                early);
    ok = early == 0 && ok;
  }
  ok = waitForTosses(hub, 1) && ok;

  step("2. crashmail's binkd calls the hub and fetches DEMO.NET; crashmail tosses");
  ok = poll(crash, hub) && ok;
  const test::RunResult crashToss =
      test::runPeer("crashmail", {"SETTINGS", crash.dir + "crashmail.prefs", "TOSS"}, crash.dir);
  std::printf("crash$ crashmail TOSS  (exit %d)\n", crashToss.exitCode);

  step("3. The hub writes a netmail for the leaf's sysop and packs; the leaf fetches it");
  {
    setRun(hub.dir);
    auto netmail = std::make_unique<norva::MessageRecord>();
    norva::clearMessage(*netmail);
    setFieldText(netmail->fromUserName, "Hub Sysop");
    setFieldText(netmail->toUserName, "Sysop Name");
    setFieldText(netmail->subject, kNetmailSubject);
    netmail->origin = hubAddress;
    netmail->destination = leafAddress;
    netmail->attribute = norva::kAttrLocal | norva::kAttrKillSent | norva::kAttrPrivate;
    norva::setDateNow(*netmail);
    setFieldText(netmail->text,
                 "\x01INTL 2:250/2 2:250/1\rHello leaf, this netmail went the "
                 "other way.\r");
    ok = norva::writeStoredMessage(*netmail, norva::StoredTarget::Netmail, norva::kStoredFinal,
                                   norva::MessageSource::Local) >= 0 &&
         ok;
  }
  ok = norvax(hub, {"pack"}) && ok;
  test::RunningProgram leafBinkd = test::startProgram(
      test::peerProgram("timeout"),
      {"300", test::peerProgram("binkd"), "-s", leaf.dir + "binkd.cfg"}, leaf.dir);
  ok = poll(leaf, hub) && ok;
  std::printf("leaf: binkd runs norvax toss after the session\n");
  ok = waitForTosses(leaf, 1) && ok;
  ::kill(hubBinkd.pid(), SIGTERM);
  ::kill(leafBinkd.pid(), SIGTERM);
  (void)hubBinkd.wait();
  (void)leafBinkd.wait();

  step("What arrived");
  const test::CrashmailTotals totals =
      test::crashmailTotals(test::readFile(crash.dir + "crashmail.log"));
  const std::string crashBase = test::readFile(crash.dir + "jam/demonet.jdt");
  const size_t atCrash = count(crashBase, kEchoText);
  const size_t atHub = count(test::readFile(hub.dir + "msgbase/demonet.jdt"), kEchoText);
  size_t netmails = 0;
  for (const auto& e : fs::directory_iterator(leaf.dir + "netmail")) {
    if (count(test::readFile(e.path().string()), kNetmailSubject) > 0) ++netmails;
  }
  std::printf(
      "DEMO.NET at the hub: %zu, at crashmail: %zu (crashmail wrote %d, bad %d, dupes %d)\n", atHub,
      atCrash, totals.written, totals.bad, totals.duplicates);
  std::printf("Netmail at the leaf: %zu\n", netmails);
  const size_t sessions = count(test::readFile(hub.dir + "binkd.log"), " done (");
  std::printf("Sessions in the hub's binkd log: %zu\n", sessions);
  std::vector<std::string> left;
  for (const Side* side : {&hub, &leaf}) {
    for (const std::string& file : leftInOutbound(side->dir + "outbound")) left.push_back(file);
  }
  for (const std::string& file : left) std::printf("Left in an outbound: %s\n", file.c_str());
  ok = ok && atHub == 1 && atCrash == 1 && totals.bad == 0 && totals.duplicates == 0 &&
       netmails == 1 && sessions >= 3 && left.empty();
  std::printf("\n%s\n", ok ? "Every message arrived exactly once." : "FAILED");
  return ok ? 0 : 1;
}
