// Test fixture of the end-to-end pack tests: a system 2:250/1 with netmail
// files written into its netmail directory as a local editor writes them,
// next systems without archiver whose packets land as ".pkt" files in a
// directory of their own, and a reader of those packets that takes them
// apart by hand.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/config.h"
#include "common/le.h"
#include "common/message_record.h"
#include "common/msg_format.h"
#include "common/node_record.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace norva::test {

struct NetmailFile {
  uint32_t number = 1;
  NodeAddress origin{2, 250, 1, 0};
  NodeAddress destination{2, 280, 5, 0};
  uint16_t attribute = kAttrLocal | kAttrPrivate;
  std::string from = "Local User";
  std::string to = "Far User";
  std::string subject = "Hello";
  std::vector<std::string> kludges;  // without the byte 1; INTL, FMPT and TOPT are made
  std::string body = "Some text.";
};

// One packed message read back from a packet.
struct PackedNetmail {
  std::string packet;  // file name
  NodeAddress packetOrigin;
  NodeAddress packetDestination;
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0, attribute = 0;
  std::string to, from, subject, text;
};

// The bytes of a *.MSG file: header, text with INTL (and FMPT/TOPT for
// points) first, the NUL.
inline std::string netmailBytes(const NetmailFile& m) {
  StoredMessageHeader h{};
  std::strncpy(h.fromUserName, m.from.c_str(), sizeof h.fromUserName - 1);
  std::strncpy(h.toUserName, m.to.c_str(), sizeof h.toUserName - 1);
  std::strncpy(h.subject, m.subject.c_str(), sizeof h.subject - 1);
  std::memcpy(h.dateText, "01 Jan 24  12:00:00", 20);
  h.origNode = m.origin.node;
  h.origNet = m.origin.net;
  h.destNode = m.destination.node;
  h.destNet = m.destination.net;
  h.attribute = m.attribute;
  std::string text = "\x01INTL " + std::to_string(m.destination.zone) + ":" +
                     std::to_string(m.destination.net) + "/" + std::to_string(m.destination.node) +
                     " " + std::to_string(m.origin.zone) + ":" + std::to_string(m.origin.net) +
                     "/" + std::to_string(m.origin.node) + "\r";
  if (m.origin.point != 0)
    text +=
        "\x01"
        "FMPT " +
        std::to_string(m.origin.point) + "\r";
  if (m.destination.point != 0) text += "\x01TOPT " + std::to_string(m.destination.point) + "\r";
  for (const std::string& k : m.kludges) text += "\x01" + k + "\r";
  text += m.body + "\r";
  std::string bytes(kStoredHeaderSize, '\0');
  encodeStoredHeader(h, std::span<uint8_t, kStoredHeaderSize>(
                            reinterpret_cast<uint8_t*>(bytes.data()), kStoredHeaderSize));
  return bytes + text + std::string(1, '\0');
}

inline std::string packLine(std::string_view text) {
  std::string line(text);
  line.resize(64, '\0');
  return line;
}

// A Norva.PCK image of 8192 bytes with these lines.
inline std::string packFile(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += packLine(line);
  bytes.resize(8192, '\0');
  return bytes;
}

// Every packed message of the packets in dir (and its subdirectories).
inline std::vector<PackedNetmail> readPackets(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<PackedNetmail> out;
  if (!fs::exists(dir)) return out;
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    const std::string b = readFile(file);
    if (b.size() < 60) continue;
    auto u16 = [&](size_t at) {
      return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                                   (static_cast<uint8_t>(b[at + 1]) << 8));
    };
    const NodeAddress origin{u16(46), u16(20), u16(0), u16(50)};
    const NodeAddress destination{u16(48), u16(22), u16(2), u16(52)};
    size_t at = 58;
    while (at + 2 <= b.size() && u16(at) == 2) {
      PackedNetmail m;
      m.packet = fs::path(file).filename().string();
      m.packetOrigin = origin;
      m.packetDestination = destination;
      m.origNode = u16(at + 2);
      m.destNode = u16(at + 4);
      m.origNet = u16(at + 6);
      m.destNet = u16(at + 8);
      m.attribute = u16(at + 10);
      at += 14;
      auto cString = [&](std::string& field) {
        const size_t end = b.find('\0', at);
        if (end == std::string::npos) {
          at = b.size();
          return;
        }
        field = b.substr(at, end - at);
        at = end + 1;
      };
      std::string date;
      cString(date);
      cString(m.to);
      cString(m.from);
      cString(m.subject);
      cString(m.text);
      out.push_back(m);
    }
  }
  return out;
}

class PackSystem {
 public:
  static constexpr NodeAddress kHub{2, 280, 1, 0};
  static constexpr NodeAddress kHost{2, 281, 0, 0};
  static constexpr NodeAddress kOwnPoint{2, 250, 1, 5};

  PackSystem() {
    namespace fs = std::filesystem;
    setFieldText(sys.config.sentPath, sys.path() + "sent/");
    sys.config.logInfo |= kLogPackRouting;
    sys.save();
    fs::create_directories(sys.path() + "sent");
    addNode(kHub, "hub");
    addNode(kHost, "host");
    addNode(kOwnPoint, "point");
    saveNodes();
  }

  // A node without archiver whose packets go to dir/ of the system directory.
  NodeRecord& addNode(const NodeAddress& address, const std::string& dir) {
    std::filesystem::create_directories(sys.path() + dir);
    NodeRecord node = makeNode(address, kArcNone, "Sysop of " + dir);
    setFieldText(node.pktOutPath, sys.path() + dir + "/");
    nodes.push_back(node);
    return nodes.back();
  }
  void saveNodes() const { writeNodeFile(sys.path(), nodes); }

  std::string msgPath(uint32_t number) const {
    return sys.path() + "netmail/" + std::to_string(number) + ".MSG";
  }
  void write(const NetmailFile& m) const { writeFile(msgPath(m.number), netmailBytes(m)); }
  void writeRules(const std::vector<std::string>& lines) const {
    writeFile(sys.file("Norva.PCK"), packFile(lines));
  }

  std::vector<std::string> files(const std::string& sub) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(sys.path() + sub)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string log() const { return readFile(sys.file("norva.log")); }

  SystemDir sys;
  std::vector<NodeRecord> nodes;
};

// The attribute word of a *.MSG file.
inline uint16_t msgAttribute(const std::string& path) {
  const std::string b = readFile(path);
  if (b.size() < kStoredHeaderSize) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(b[kStoredAttributeOffset]) |
                               (static_cast<uint8_t>(b[kStoredAttributeOffset + 1]) << 8));
}

}  // namespace norva::test
