// Test fixture of the end-to-end toss tests: a system 2:250/1 with a
// Hudson area, two JAM areas and a pass-through area, fed by the uplink
// 2:250/10 and forwarding to two downlinks without archiver, whose packets
// land as ".pkt" files in downA/ and downB/ of the system directory; and
// packets of numbered echomail messages over the four areas.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/le.h"
#include "msgbase/jam_format.h"
#include "tests/support/packets.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace norva::test {

inline const NodeAddress kTossUplink{2, 250, 10, 0};
inline const NodeAddress kTossDownA{2, 250, 2, 0};
inline const NodeAddress kTossDownB{2, 250, 20, 0};
inline const char* const kTossAreas[] = {"HUDSON.ECHO", "JAM.ONE", "JAM.TWO", "PASS.THRU"};

// Messages in a JAM base: the .jdx records.
inline size_t jamCount(const std::string& base) {
  std::error_code error;
  const auto size = std::filesystem::file_size(base + ".jdx", error);
  return error ? 0 : static_cast<size_t>(size / kJamIndexRecordSize);
}

// Each MSGID found in the files of a directory tree (packets, JAM headers)
// with the number of times it occurs.
inline std::map<std::string, int> msgIdsIn(const std::string& path, std::string_view prefix) {
  std::map<std::string, int> ids;
  namespace fs = std::filesystem;
  if (!fs::exists(path)) return ids;
  std::vector<std::string> files;
  if (fs::is_regular_file(path)) {
    files.push_back(path);
  } else {
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
  }
  for (const std::string& file : files) {
    const std::string text = readFile(file);
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
      const size_t start = at + prefix.size();
      size_t end = start;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      ++ids[text.substr(start, end - start)];
    }
  }
  return ids;
}

class TossSystem {
 public:
  TossSystem() {
    namespace fs = std::filesystem;
    sys.config.mailOptions |= kMailDupeDetection;
    sys.config.badBoard = 10;
    sys.config.dupBoard = 11;
    sys.save();
    for (const char* d : {"downA", "downB"}) fs::create_directories(sys.path() + d);
    NodeRecord uplink = makeNode(kTossUplink, kArcNone, "Hub");
    NodeRecord a = makeNode(kTossDownA, kArcNone, "Anna");
    setFieldText(a.pktOutPath, sys.path() + "downA/");
    NodeRecord b = makeNode(kTossDownB, kArcNone, "Bert");
    setFieldText(b.pktOutPath, sys.path() + "downB/");
    writeNodeFile(sys.path(), {uplink, a, b});
    // Sorted by tag, as the setup program keeps the file.
    writeAreaFile(sys.path(), sys.config.maxExports,
                  {makeArea("HUDSON.ECHO", {kTossUplink, kTossDownB}, 5),
                   makeArea("JAM.ONE", {kTossUplink, kTossDownA, kTossDownB}, 0, jamOne()),
                   makeArea("JAM.TWO", {kTossUplink, kTossDownA}, 0, jamTwo()),
                   makeArea("PASS.THRU", {kTossUplink, kTossDownA, kTossDownB})});
  }

  std::string jamOne() const { return sys.path() + "msgbase/one"; }
  std::string jamTwo() const { return sys.path() + "msgbase/two"; }

  // Message n goes to area n % 4 (unless onlyArea is given); its MSGID is
  // "2:250/10 <10000000 + n>".
  static std::string echo(const std::string& area, int n, int bodyLines = 1) {
    EchoText text;
    text.area = area;
    text.kludges = {"MSGID: 2:250/10 " + std::to_string(10000000 + n)};
    for (int i = 0; i < bodyLines; ++i) {
      text.lines.push_back("Line " + std::to_string(i) + " of message " + std::to_string(n) +
                           " in " + area + ", which says nothing in particular.");
    }
    text.seenBy = {"250/1 10"};
    text.path = {"250/10"};
    return echomailText(text);
  }

  static std::string packet(int first, int count, const std::string& onlyArea = "",
                            int bodyLines = 1) {
    std::vector<MessageSpec> messages;
    for (int n = first; n < first + count; ++n) {
      MessageSpec m = kPacketMessage;
      m.subject = "Subject " + std::to_string(n);
      m.text = echo(onlyArea.empty() ? kTossAreas[n % 4] : onlyArea, n, bodyLines);
      messages.push_back(m);
    }
    return buildPacket(PacketSpec{}, messages);
  }

  void drop(const std::string& name, const std::string& bytes) const {
    writeFile(sys.path() + "inbound/" + name, bytes);
  }

  std::vector<std::string> files(const std::string& sub) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(sys.path() + sub)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  SystemDir sys;
};

}  // namespace norva::test
