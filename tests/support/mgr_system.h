// Test fixture of the end-to-end AreaMgr tests: a system 2:250/1 with
// three areas of group A that links may connect themselves (ALPHA, a JAM
// area with 2:250/20 linked; BETA, a Hudson area; GAMMA, pass-through) and
// two nodes with AreaMgr passwords (2:250/10 "SECRET", may rescan and do
// remote maintenance; 2:250/20 "OTHER"). Requests are *.MSG files in the
// netmail directory; the answers are read back from there.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"
#include "tests/support/stored_msg.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace norva::test {

// One *.MSG file of the netmail directory, read byte by byte.
struct StoredAnswer {
  uint32_t number = 0;
  std::string from;
  std::string to;
  std::string subject;
  uint16_t attribute = 0;
  uint16_t destNode = 0;
  std::string text;  // kludges included
  // The text without its kludge lines.
  std::string body() const {
    std::string out;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\r', start);
      if (end == std::string::npos) end = text.size();
      if (text[start] != '\x01') out += text.substr(start, end - start + 1);
      start = end + 1;
    }
    return out;
  }
};

class MgrSystem {
 public:
  static inline const NodeAddress kOwn{2, 250, 1, 0};
  static inline const NodeAddress kNodeA{2, 250, 10, 0};
  static inline const NodeAddress kNodeB{2, 250, 20, 0};

  MgrSystem() {
    sys.config.mgrOptions =
        kMgrAllowPlusAll | kMgrAllowActive | kMgrAllowPassword | kMgrAllowPktPwd | kMgrAllowNotify;
    sys.save();
    std::filesystem::create_directories(jamDir());
    areas = {area("ALPHA", {kNodeB}, 0, jamDir() + "alpha"), area("BETA", {}, 5),
             area("GAMMA", {})};
    nodes = {node(kNodeA, "SECRET", kNodeAllowRescan | kNodeRemoteMaint), node(kNodeB, "OTHER", 0)};
    // Without archiver: 2:250/10's packets land as ".pkt" files in downA/.
    std::filesystem::create_directories(downADir());
    nodes[0].archiver = kArcNone;
    setFieldText(nodes[0].pktOutPath, downADir());
    saveAreas();
    saveNodes();
  }

  static AreaRecord area(std::string_view tag, const std::vector<NodeAddress>& links,
                         uint16_t board = 0, std::string_view jamPath = "") {
    AreaRecord a = makeArea(tag, links, board, jamPath);
    a.options |= kAreaAreaFix;
    setFieldText(a.comment, std::string("The ") + std::string(tag) + " area");
    return a;
  }
  static NodeRecord node(const NodeAddress& address, std::string_view password, uint16_t options) {
    NodeRecord n = makeNode(address);
    setFieldText(n.password, password);
    n.options |= options;
    return n;
  }

  std::string netDir() const { return sys.path() + "netmail/"; }
  std::string jamDir() const { return sys.path() + "jam/"; }
  std::string downADir() const { return sys.path() + "downA/"; }
  // The bytes of every packet that waits for 2:250/10.
  std::string packetsForA() const {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(downADir())) {
      all += readFile(e.path().string());
    }
    return all;
  }
  void saveAreas() const { writeAreaFile(sys.path(), 64, areas); }
  void saveNodes() const { writeNodeFile(sys.path(), nodes); }
  std::vector<AreaRecord> readAreas() const { return readAreaFile(sys.path(), 64); }
  std::vector<NodeRecord> readNodes() const { return readNodeFile(sys.path()); }

  // A request from `from` to "AreaFix" at 2:250/1 as netmail file n.
  void request(uint32_t n, const NodeAddress& from, std::string_view subject,
               std::string_view lines, std::string_view to = "AreaFix") const {
    MsgSpec m;
    m.to = std::string(to);
    m.subject = std::string(subject);
    m.origNode = from.node;
    m.text = "\x01INTL 2:250/1 2:250/" + std::to_string(from.node) + "\r";
    if (from.point != 0)
      m.text +=
          "\x01"
          "FMPT " +
          std::to_string(from.point) + "\r";
    m.text += "\x01MSGID: " + formatAddress(from) + " 1234abcd\r" + std::string(lines);
    writeMsg(netDir(), n, m);
  }

  // Every *.MSG file of the netmail directory, by number.
  std::vector<StoredAnswer> messages() const {
    std::map<uint32_t, StoredAnswer> found;
    for (const auto& e : std::filesystem::directory_iterator(netDir())) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() != ".MSG") continue;
      const std::vector<uint8_t> bytes = readBytes(e.path().string());
      if (bytes.size() < 190) continue;
      StoredAnswer a;
      a.number = static_cast<uint32_t>(std::stoul(name));
      auto text = [&](size_t at, size_t width) {
        const char* p = reinterpret_cast<const char*>(bytes.data() + at);
        return std::string(p, strnlen(p, width));
      };
      a.from = text(0, 36);
      a.to = text(36, 36);
      a.subject = text(72, 72);
      a.destNode = loadLe16(bytes.data() + 166);
      a.attribute = loadLe16(bytes.data() + 186);
      a.text = text(190, bytes.size() - 190);
      found[a.number] = a;
    }
    std::vector<StoredAnswer> out;
    for (auto& [n, a] : found) out.push_back(a);
    return out;
  }

  SystemDir sys;
  std::vector<AreaRecord> areas;
  std::vector<NodeRecord> nodes;
};

}  // namespace norva::test
