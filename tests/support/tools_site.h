// Test fixture of the tools program's end-to-end tests: the scan system
// (JAM areas JAM.ONE and JAM.TWO, the Hudson area HUDSON.ECHO on board 5,
// the netmail board 20 of the main AKA, downlinks whose packets land in
// downA/ and downB/) with a pass-through area, and readers for what
// tolvikx writes, laid out here by hand.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/le.h"
#include "mailproc/session/mail_session.h"
#include "tests/support/scan_system.h"
#include "tests/support/system_dir.h"

namespace norva::test {

// One Hudson message as the five files hold it.
struct HudsonRaw {
  uint32_t number = 0;
  uint16_t board = 0;
  uint16_t attribute = 0, netAttribute = 0;
  uint16_t destNet = 0, destNode = 0, origNet = 0, origNode = 0;
  uint8_t destZone = 0, origZone = 0;
  std::string to, from, subject, time, date, text;
  uint32_t indexNumber = 0;
  uint16_t indexBoard = 0;
  std::string receiverEntry;
};

inline std::string pascal(const std::string& bytes, size_t at, size_t size) {
  const size_t length = std::min<size_t>(static_cast<uint8_t>(bytes[at]), size - 1);
  return bytes.substr(at + 1, length);
}

inline std::vector<HudsonRaw> readHudson(const std::string& dir) {
  const std::string hdr = readFile(dir + "MSGHDR.DAT");
  const std::string txt = readFile(dir + "MSGTXT.DAT");
  const std::string idx = readFile(dir + "MSGIDX.DAT");
  const std::string toidx = readFile(dir + "MSGTOIDX.DAT");
  std::vector<HudsonRaw> out;
  const auto u8 = [](const std::string& b, size_t at) { return static_cast<uint8_t>(b[at]); };
  const auto u16 = [&](const std::string& b, size_t at) {
    return static_cast<uint16_t>(u8(b, at) | u8(b, at + 1) << 8);
  };
  const auto u32 = [&](const std::string& b, size_t at) {
    return static_cast<uint32_t>(u16(b, at) | uint32_t{u16(b, at + 2)} << 16);
  };
  for (size_t at = 0; at + 198 <= hdr.size(); at += 198) {
    HudsonRaw m;
    m.number = u32(hdr, at);
    const uint32_t first = u32(hdr, at + 14);
    const uint16_t count = u16(hdr, at + 18);
    m.destNet = u16(hdr, at + 20);
    m.destNode = u16(hdr, at + 22);
    m.origNet = u16(hdr, at + 24);
    m.origNode = u16(hdr, at + 26);
    m.destZone = u8(hdr, at + 28);
    m.origZone = u8(hdr, at + 29);
    m.attribute = u16(hdr, at + 32);
    m.netAttribute = u16(hdr, at + 34);
    m.board = u16(hdr, at + 36);
    m.time = pascal(hdr, at + 38, 6);
    m.date = pascal(hdr, at + 44, 9);
    m.to = pascal(hdr, at + 53, 36);
    m.from = pascal(hdr, at + 89, 36);
    m.subject = pascal(hdr, at + 125, 73);
    for (uint32_t r = 0; r < count; ++r) {
      const size_t t = (size_t{first} + r) * 256;
      if (t + 256 <= txt.size()) m.text += pascal(txt, t, 256);
    }
    const size_t n = at / 198;
    if ((n + 1) * 6 <= idx.size()) {
      m.indexNumber = u32(idx, n * 6);
      m.indexBoard = u16(idx, n * 6 + 4);
    }
    if ((n + 1) * 36 <= toidx.size()) m.receiverEntry = pascal(toidx, n * 36, 36);
    out.push_back(m);
  }
  return out;
}

// MSGINFO.DAT: lowest, highest, total and the active count of a board.
struct HudsonInfoRaw {
  uint32_t lowest = 0, highest = 0, total = 0;
  std::vector<uint16_t> active;
};

inline HudsonInfoRaw readHudsonInfo(const std::string& dir) {
  const std::string b = readFile(dir + "MSGINFO.DAT");
  HudsonInfoRaw info;
  if (b.size() < 1012) return info;
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  info.lowest = loadLe32(p);
  info.highest = loadLe32(p + 4);
  info.total = loadLe32(p + 8);
  for (int i = 0; i < 500; ++i) info.active.push_back(loadLe16(p + 12 + 2 * i));
  return info;
}

// The 32-bit entries of ECHOMAIL.DAT or NETMAIL.DAT.
inline std::vector<uint32_t> readHudsonList(const std::string& path) {
  const std::string b = readFile(path);
  std::vector<uint32_t> out;
  for (size_t at = 0; at + 4 <= b.size(); at += 4) {
    out.push_back(loadLe32(reinterpret_cast<const uint8_t*>(b.data()) + at));
  }
  return out;
}

// One *.MSG file: the header fields the tools program sets, and the text.
struct StoredRaw {
  std::string from, to, subject, date;
  uint16_t destNode = 0, origNode = 0, origNet = 0, destNet = 0, attribute = 0;
  std::string text;  // up to the NUL
};

inline StoredRaw readStored(const std::string& path) {
  const std::string b = readFile(path);
  StoredRaw m;
  if (b.size() < 190) return m;
  auto text = [&](size_t at, size_t size) {
    const std::string field = b.substr(at, size);
    return field.substr(0, field.find('\0'));
  };
  auto u16 = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
  };
  m.from = text(0, 36);
  m.to = text(36, 36);
  m.subject = text(72, 72);
  m.date = text(144, 20);
  m.destNode = u16(166);
  m.origNode = u16(168);
  m.origNet = u16(172);
  m.destNet = u16(174);
  m.attribute = u16(186);
  const std::string rest = b.substr(190);
  m.text = rest.substr(0, rest.find('\0'));
  return m;
}

// The *.MSG files of a directory, by name.
inline std::vector<std::string> msgFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".MSG") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every file of a directory tree with its bytes: what must stay unchanged.
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().filename() != "NORVA.LOC") {
      files[e.path().string()] = readFile(e.path().string());
    }
  }
  return files;
}

// The scan system with a pass-through area PASS.THRU, run through tolvikx.
class ToolsSite {
 public:
  explicit ToolsSite(MailSession& session) : scan(session) {
    writeAreaFile(
        scan.sys.path(), scan.sys.config.maxExports,
        {makeArea("HUDSON.ECHO", {kScanDownB}, kScanEchoBoard), jamOneArea(),
         makeArea("JAM.TWO", {kScanDownA}, 0, scan.jamTwo()), makeArea("PASS.THRU", {kScanDownA})});
  }
  AreaRecord jamOneArea() const {
    AreaRecord one = makeArea("JAM.ONE", {kScanDownA, kScanDownB}, 0, scan.jamOne());
    setFieldText(one.originLine, "A system that scans");
    return one;
  }
  const std::string& root() const { return scan.sys.path(); }
  std::string msgbase() const { return root() + "msgbase/"; }
  std::string netmail() const { return root() + "netmail/"; }
  RunResult tolvikx(const std::vector<std::string>& args) const { return runTolvikx(args, root()); }
  RunResult norvax(const std::vector<std::string>& args) const { return runNorvax(args, root()); }
  std::string log() const { return readFile(root() + "norva.log"); }
  ScanSystem scan;
};

}  // namespace norva::test
