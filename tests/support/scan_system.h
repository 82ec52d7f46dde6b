// Test fixture of the end-to-end scan tests: a system 2:250/1 whose users
// write messages on this system: two JAM areas and a Hudson echomail area
// linked to two downlinks without archiver (their packets land as ".pkt"
// files in downA/ and downB/ of the system directory), and a Hudson
// netmail board. Messages are written the way a bulletin-board program
// writes them: JAM messages through the JAM layer with the local bit and a
// line in ECHOMAIL.JAM, Hudson messages with the waiting bits and their
// header positions in ECHOMAIL.DAT and NETMAIL.DAT.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/le.h"
#include "common/run.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_format.h"
#include "msgbase/jam_base.h"
#include "tests/support/message_builder.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva::test {

inline const NodeAddress kScanDownA{2, 250, 2, 0};
inline const NodeAddress kScanDownB{2, 250, 20, 0};
inline constexpr uint16_t kScanEchoBoard = 5;
inline constexpr uint16_t kScanNetBoard = 20;

// The MSGID serial of local message n.
inline std::string scanMsgId(int n) { return std::to_string(50000000 + n); }

// The messages are posted through session, the test's own.
class ScanSystem {
 public:
  explicit ScanSystem(MailSession& session) : session_(session) {
    namespace fs = std::filesystem;
    sys.config.netmailBoard[0] = kScanNetBoard;
    sys.config.logInfo |= kLogNetExport | kLogOutboundEcho;
    sys.save();
    for (const char* d : {"downA", "downB"}) fs::create_directories(sys.path() + d);
    NodeRecord a = makeNode(kScanDownA, kArcNone, "Anna");
    setFieldText(a.pktOutPath, sys.path() + "downA/");
    NodeRecord b = makeNode(kScanDownB, kArcNone, "Bert");
    setFieldText(b.pktOutPath, sys.path() + "downB/");
    writeNodeFile(sys.path(), {a, b});
    AreaRecord one = makeArea("JAM.ONE", {kScanDownA, kScanDownB}, 0, jamOne());
    setFieldText(one.originLine, "A system that scans");
    writeAreaFile(sys.path(), sys.config.maxExports,
                  {makeArea("HUDSON.ECHO", {kScanDownB}, kScanEchoBoard), one,
                   makeArea("JAM.TWO", {kScanDownA}, 0, jamTwo())});
    Run& r = run();
    r.config = sys.config;
    r.log.mask = 0;
    r.systemDir = sys.path();
  }

  std::string jamOne() const { return sys.path() + "msgbase/one"; }
  std::string jamTwo() const { return sys.path() + "msgbase/two"; }

  static MessageSpec local(int n) {
    MessageSpec m;
    m.from = "Sysop Name";
    m.to = "All";
    m.subject = "Local " + std::to_string(n);
    m.origin = {2, 250, 1, 0};
    m.text = "\x01MSGID: 2:250/1 " + scanMsgId(n) + "\rWritten here, message " + std::to_string(n) +
             ".\r";
    return m;
  }

  // A message written into a JAM base by a reader on this system.
  void postJam(const std::string& base, int n) const {
    closeJamBase(session_.jam);
    session_.jam.lockState = JamLockState::Undecided;
    auto m = messageRecord(local(n));
    EXPECT_TRUE(writeJamMessage(session_.jam, base, *m, true));
    closeJamBase(session_.jam);
  }

  // Messages written into the Hudson base by the bulletin-board program:
  // echomail on the echo board, or a netmail to to on the netmail board,
  // each waiting to be sent and listed in ECHOMAIL.DAT or NETMAIL.DAT.
  void postHudson(const std::vector<int>& numbers, bool netmail,
                  const NodeAddress& to = {2, 250, 20, 0}) const {
    openHudsonBase(session_.hudson, true);
    const std::string header = sys.path() + "msgbase/MSGHDR.DAT";
    std::vector<uint32_t> positions;
    for (int n : numbers) {
      MessageSpec spec = local(n);
      if (netmail) {
        spec.to = "Bert";
        spec.destination = to;
      }
      auto m = messageRecord(spec);
      positions.push_back(static_cast<uint32_t>(
          std::filesystem::exists(header) ? std::filesystem::file_size(header) / kHudsonHeaderSize
                                          : 0));
      EXPECT_EQ(
          writeHudsonMessage(session_.hudson, *m, netmail ? kScanNetBoard : kScanEchoBoard, false),
          0);
      EXPECT_EQ(flushHudsonBuffers(session_.hudson), 0);
      EXPECT_EQ(commitHudsonBase(session_.hudson, true), 0);
    }
    closeHudsonBase(session_.hudson, true);
    std::string bytes = readFile(header);
    std::string list;
    for (uint32_t p : positions) {
      const size_t at = size_t{p} * kHudsonHeaderSize + 32;
      uint16_t attribute = static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
      attribute |= kHudsonLocal | (netmail ? kHudsonNetmailPending : kHudsonEchomailPending);
      bytes[at] = static_cast<char>(attribute & 0xFF);
      bytes[at + 1] = static_cast<char>(attribute >> 8);
      for (int i = 0; i < 4; ++i) list += static_cast<char>((p >> (8 * i)) & 0xFF);
    }
    writeFile(header, bytes);
    const std::string listPath =
        sys.path() + (netmail ? "msgbase/NETMAIL.DAT" : "msgbase/ECHOMAIL.DAT");
    writeFile(listPath, (std::filesystem::exists(listPath) ? readFile(listPath) : "") + list);
  }

  SystemDir sys;

 private:
  MailSession& session_;
};

}  // namespace norva::test
