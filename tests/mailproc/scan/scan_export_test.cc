// The Scan command in process: what leaves, to whom, with which control
// lines, and what is marked sent, checked after scanCommand returned and
// its run's last commit was made, so that the tests hold however the scan
// groups its commits. The messages are written as the bulletin-board
// program writes them (tests/support/scan_system.h); the tables are built
// in memory for each case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/fatal_states.h"
#include "common/le.h"
#include "common/run.h"
#include "common/switches.h"
#include "common/text_lines.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/scan/export_message.h"
#include "mailproc/scan/scan_command.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_format.h"
#include "msgbase/jam_format.h"
#include "platform/faults.h"
#include "tests/support/jam_raw.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/scan_system.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"
#include "tests/support/table_builder.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using test::kScanDownA;
using test::kScanDownB;
using ::testing::HasSubstr;
using ::testing::Not;

// One message of an outbound packet, read by hand (FTS-0001 packed form).
struct PackedMessage {
  uint16_t destNode = 0;
  uint16_t destNet = 0;
  std::string to, from, subject, text;
};

std::string cString(const std::string& bytes, size_t& at) {
  const size_t end = bytes.find('\0', at);
  if (end == std::string::npos) {
    ADD_FAILURE() << "a string runs past the end of the packet";
    at = bytes.size();
    return {};
  }
  std::string s = bytes.substr(at, end - at);
  at = end + 1;
  return s;
}

std::vector<PackedMessage> packedMessages(const std::string& packet) {
  std::vector<PackedMessage> messages;
  if (packet.size() < 58) {
    ADD_FAILURE() << "a packet of " << packet.size() << " bytes";
    return messages;
  }
  const auto le16 = [&](size_t at) {
    return loadLe16(reinterpret_cast<const uint8_t*>(packet.data()) + at);
  };
  size_t at = 58;
  while (at + 2 <= packet.size() && le16(at) == 2) {
    if (at + 34 > packet.size()) break;
    PackedMessage m;
    m.destNode = le16(at + 4);
    m.destNet = le16(at + 8);
    at += 14 + 20;  // the fixed fields and the date
    m.to = cString(packet, at);
    m.from = cString(packet, at);
    m.subject = cString(packet, at);
    m.text = cString(packet, at);
    messages.push_back(std::move(m));
  }
  EXPECT_EQ(packet.substr(at), std::string(2, '\0')) << "the end of the packet";
  return messages;
}

// The messages of every finished packet in dir.
std::vector<PackedMessage> sentTo(const std::string& dir) {
  std::vector<PackedMessage> all;
  if (!fs::exists(dir)) return all;
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().extension(), ".pkt") << e.path();
    for (PackedMessage& m : packedMessages(test::readFile(e.path()))) all.push_back(std::move(m));
  }
  return all;
}

// The scan numbers (test::scanMsgId) of the messages in dir, with how often
// each came.
std::map<int, int> numbersSentTo(const std::string& dir) {
  std::map<int, int> numbers;
  const std::string prefix = "\x01MSGID: 2:250/1 ";
  for (const PackedMessage& m : sentTo(dir)) {
    const size_t at = m.text.find(prefix);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no MSGID in " << m.text;
      continue;
    }
    ++numbers[std::stoi(m.text.substr(at + prefix.size())) - 50000000];
  }
  return numbers;
}

std::map<int, int> onceEach(std::initializer_list<int> numbers) {
  std::map<int, int> m;
  for (int n : numbers) m[n] = 1;
  return m;
}

constexpr uint16_t kActive = kAreaActive;

// Whether each message of a JAM base (in order) is marked sent.
std::vector<bool> jamSent(const std::string& base) {
  std::vector<bool> sent;
  for (const auto& m : jamtest::readRawMessages(base))
    sent.push_back((m.attribute & kJamSent) != 0);
  return sent;
}

// The system of tests/support/scan_system.h (2:250/1, downlinks 2:250/2
// "downA" and 2:250/20 "downB", Hudson netmail board 20) with its tables
// built here: HUDSON.ECHO (board 5) to downB, JAM.ONE to both, JAM.TWO to
// downA, each area with the options given.
class ScanSite {
 public:
  explicit ScanSite(uint16_t hudsonEcho = kActive, uint16_t jamOne = kActive,
                    uint16_t jamTwo = kActive) {
    NodeRecord a = test::makeNode(kScanDownA, kArcNone, "Anna");
    setFieldText(a.pktOutPath, root() + "downA/");
    NodeRecord b = test::makeNode(kScanDownB, kArcNone, "Bert");
    setFieldText(b.pktOutPath, root() + "downB/");
    AreaRecord hudson = test::makeArea("HUDSON.ECHO", {kScanDownB}, test::kScanEchoBoard);
    hudson.options = hudsonEcho;
    AreaRecord one = test::makeArea("JAM.ONE", {kScanDownA, kScanDownB}, 0, system.jamOne());
    setFieldText(one.originLine, "A system that scans");
    one.options = jamOne;
    AreaRecord two = test::makeArea("JAM.TWO", {kScanDownA}, 0, system.jamTwo());
    two.options = jamTwo;
    test::TableBuilder().node(a).node(b).area(hudson).area(one).area(two).fill(session().tables);
  }
  ~ScanSite() { platform::faults::clear(); }

  MailSession& session() { return scope.session(); }
  const std::string& root() const { return system.sys.path(); }
  std::string jamOne() const { return system.jamOne(); }
  std::string jamTwo() const { return system.jamTwo(); }
  std::string echomailJam() const { return root() + "msgbase/ECHOMAIL.JAM"; }

  // One Scan command with switches, as norvax runs it between its prologue
  // and its end: the Hudson base open, the journal begun, and after the
  // command the run's last commit and the end of the journal (both left
  // out when the command failed, as the run then stops with its journal).
  // A fault plan, when given, is in force while the command runs. Returns
  // what scanCommand returned; what it showed is in shown.
  bool scan(const std::string& switches = "", const platform::faults::FaultPlan* faults = nullptr) {
    uint32_t bits = 0;
    for (char c : switches) bits |= switchBit(c);
    MailSession& s = session();
    test::StdoutCapture console;
    allocPacketBuffer(s.packets);
    readHudsonBaseSizes(s.hudson);
    loadDupeBase(s.dupes);
    openHudsonBase(s.hudson, true);
    EXPECT_TRUE(s.commit.begin(false, "scanned"));
    if (faults != nullptr) platform::faults::set(*faults);
    const bool done = scanCommand(s, bits);
    platform::faults::clear();
    if (run().fatalError == 0) s.commit.commitAndFinishPackets();
    closeHudsonBase(s.hudson, true);
    if (run().fatalError == 0) (void)s.commit.saveDupesAndEnd();
    shown = console.take();
    return done;
  }

  // The attribute of the Hudson header at position.
  uint16_t hudsonAttribute(size_t position) const {
    const std::string headers = test::readFile(root() + "msgbase/MSGHDR.DAT");
    const size_t at = position * kHudsonHeaderSize + 32;
    if (headers.size() < at + 2) {
      ADD_FAILURE() << "no Hudson header at " << position;
      return 0;
    }
    return loadLe16(reinterpret_cast<const uint8_t*>(headers.data() + at));
  }

  test::RunScope scope;
  test::ScanSystem system{scope.session()};
  std::string shown;  // what the last scan wrote to the console
};

// A message written into a JAM base leaves once to each link of its area,
// addressed to it, with the tearline and the area's origin line, a SEEN-BY
// of this system and the links, and a PATH of this system; it is marked
// sent, counted, and the list is gone.
TEST(ScanExport, LocalJamEchomailGoesToEachLinkOnceWithItsControlLines) {
  ScanSite site;
  site.system.postJam(site.jamOne(), 1);
  site.system.postJam(site.jamOne(), 2);
  site.system.postJam(site.jamTwo(), 3);
  ASSERT_TRUE(fs::exists(site.echomailJam()));

  EXPECT_TRUE(site.scan("J"));
  EXPECT_EQ(run().fatalError, 0);
  EXPECT_EQ(numbersSentTo(site.root() + "downA"), onceEach({1, 2, 3}));
  EXPECT_EQ(numbersSentTo(site.root() + "downB"), onceEach({1, 2}));
  EXPECT_EQ(run().stats.jamScanned, 3);
  EXPECT_EQ(run().stats.echomailExported, 3u);
  EXPECT_EQ(jamSent(site.jamOne()), (std::vector<bool>{true, true}));
  EXPECT_EQ(jamSent(site.jamTwo()), (std::vector<bool>{true}));
  EXPECT_FALSE(fs::exists(site.echomailJam()));

  for (const NodeAddress& to : {kScanDownA, kScanDownB}) {
    const std::string dir = to == kScanDownA ? "downA" : "downB";
    for (const PackedMessage& m : sentTo(site.root() + dir)) {
      SCOPED_TRACE(dir + ": " + m.subject);
      EXPECT_EQ(m.destNet, to.net);
      EXPECT_EQ(m.destNode, to.node);
      EXPECT_EQ(m.from, "Sysop Name");
      const bool one = m.subject != "Local 3";
      EXPECT_TRUE(m.text.starts_with(one ? "AREA:JAM.ONE\r" : "AREA:JAM.TWO\r")) << m.text;
      // Tearline, origin, SEEN-BY and PATH close the message, in this order.
      const size_t tear = m.text.find("\r--- ");
      const size_t origin = m.text.find("\r * Origin: ");
      const size_t seenBy = m.text.find("\rSEEN-BY: ");
      const size_t path = m.text.find("\r\x01PATH: ");
      ASSERT_NE(tear, std::string::npos) << m.text;
      EXPECT_EQ(m.text.find("\r--- ", tear + 1), std::string::npos) << "one tearline";
      EXPECT_LT(tear, origin);
      EXPECT_LT(origin, seenBy);
      EXPECT_LT(seenBy, path);
      if (one) {
        EXPECT_THAT(m.text, HasSubstr("\r * Origin: A system that scans (2:250/1)\r"));
        EXPECT_TRUE(m.text.ends_with("\rSEEN-BY: 250/1 2 20\r\x01PATH: 250/1\r")) << m.text;
      } else {
        EXPECT_TRUE(m.text.ends_with("\rSEEN-BY: 250/1 2\r\x01PATH: 250/1\r")) << m.text;
      }
    }
  }
}

// A message that was sent is not sent again: not by the next scan through
// its (empty) list, nor by a full scan, nor when a list line names it again.
TEST(ScanExport, AMessageSentIsNotSentAgain) {
  struct Case {
    const char* name;
    const char* switches;
    bool listAgain;  // ECHOMAIL.JAM names message 1 of JAM.ONE again
  };
  const Case cases[] = {
      {"the next scan", "J", false},
      {"a full scan", "JS", false},
      {"a list line that names it again", "J", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSite site;
    site.system.postJam(site.jamOne(), 1);
    site.system.postJam(site.jamTwo(), 2);
    ASSERT_TRUE(site.scan("J"));
    ASSERT_EQ(numbersSentTo(site.root() + "downA"), onceEach({1, 2}));
    if (c.listAgain) test::writeFile(site.echomailJam(), site.jamOne() + " 1\r\n");
    run().stats = RunStatistics{};
    EXPECT_TRUE(site.scan(c.switches));
    EXPECT_EQ(run().fatalError, 0);
    EXPECT_EQ(run().stats.jamScanned, 0);
    EXPECT_EQ(numbersSentTo(site.root() + "downA"), onceEach({1, 2}));
    EXPECT_EQ(numbersSentTo(site.root() + "downB"), onceEach({1}));
    EXPECT_FALSE(fs::exists(site.echomailJam()));
  }
}

// Nothing is sent from an area that is not active or that is local: its
// listed message is only marked sent, and counted; the other areas send.
TEST(ScanExport, AnInactiveOrLocalAreaMarksWithoutSending) {
  struct Case {
    const char* name;
    uint16_t options;
  };
  const Case cases[] = {
      {"not active", 0},
      {"local", kAreaActive | kAreaLocal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSite site(kActive, c.options);
    site.system.postJam(site.jamOne(), 1);
    site.system.postJam(site.jamTwo(), 2);
    EXPECT_TRUE(site.scan("J"));
    EXPECT_EQ(run().fatalError, 0);
    EXPECT_EQ(numbersSentTo(site.root() + "downA"), onceEach({2}));
    EXPECT_TRUE(numbersSentTo(site.root() + "downB").empty());
    EXPECT_EQ(jamSent(site.jamOne()), (std::vector<bool>{true}));
    EXPECT_EQ(jamSent(site.jamTwo()), (std::vector<bool>{true}));
    EXPECT_EQ(run().stats.jamScanned, 2);
    EXPECT_EQ(run().stats.echomailExported, 1u);
    EXPECT_FALSE(fs::exists(site.echomailJam()));
  }
}

// A line of ECHOMAIL.JAM that leads to no message to send makes the scan
// look through its area whole (where it finds a message the list does not
// name); a line of a base that is no area is passed over; a line too long
// to read ends the reading, and every area is looked through.
TEST(ScanExport, AListLineLeadingNowhereScansItsAreaWhole) {
  struct Case {
    const char* name;
    std::string list;        // ECHOMAIL.JAM: the base paths (JAM.ONE's "ONE", JAM.TWO's "TWO")
    std::vector<bool> sent;  // JAM.ONE's message 1, JAM.TWO's message 2
    std::vector<const char*> scannedWhole;
  };
  const std::string longLine(200, 'p');
  const Case cases[] = {
      {"a number past the last message", "ONE 99\r\n", {true, false}, {"JAM.ONE"}},
      {"no number", "ONE\r\n", {true, false}, {"JAM.ONE"}},
      {"the number of the message", "ONE 1\r\n", {true, false}, {}},
      {"a base that is no area", "THREE 1\r\n", {false, false}, {}},
      {"a line too long to read",
       longLine + " 1\r\nTWO 1\r\n",
       {true, true},
       {"JAM.ONE", "JAM.TWO"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSite site;
    site.system.postJam(site.jamOne(), 1);
    site.system.postJam(site.jamTwo(), 2);
    // The bases are named in upper case in the list, lower case in the
    // area table: the list is read without regard to case.
    std::string list;
    for (size_t at = 0; at < c.list.size();) {
      const size_t end = c.list.find('\n', at) + 1;
      const std::string line = c.list.substr(at, end - at);
      list += (line.starts_with("p") ? "" : site.root() + "msgbase/") + line;
      at = end;
    }
    test::writeFile(site.echomailJam(), list);

    EXPECT_TRUE(site.scan("J"));
    EXPECT_EQ(run().fatalError, 0);
    EXPECT_EQ((std::vector<bool>{jamSent(site.jamOne()).at(0), jamSent(site.jamTwo()).at(0)}),
              c.sent);
    std::map<int, int> toA;
    if (c.sent[0]) toA[1] = 1;
    if (c.sent[1]) toA[2] = 1;
    EXPECT_EQ(numbersSentTo(site.root() + "downA"), toA);
    EXPECT_FALSE(fs::exists(site.echomailJam()));
    for (const char* tag : {"JAM.ONE", "JAM.TWO"}) {
      const bool whole = std::find_if(c.scannedWhole.begin(), c.scannedWhole.end(), [&](auto t) {
                           return std::string_view(t) == tag;
                         }) != c.scannedWhole.end();
      EXPECT_EQ(
          site.shown.find(std::string("Scanning JAM area ") + tag + "...") != std::string::npos,
          whole)
          << tag << " in:\n"
          << site.shown;
    }
  }
}

// The same for ECHOMAIL.DAT: an entry that leads to no waiting echomail
// makes the scan look through the Hudson base whole.
TEST(ScanExport, AHudsonListEntryLeadingNowhereScansTheBaseWhole) {
  struct Case {
    const char* name;
    uint32_t position;        // the one entry of ECHOMAIL.DAT
    std::map<int, int> sent;  // to downB
  };
  const Case cases[] = {
      {"the first message", 0, onceEach({11})},
      {"a position past the base", 9, onceEach({11, 12})},
      {"a message sent already", 2, onceEach({11, 12})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSite site;
    site.system.postHudson({11, 12, 13}, false);
    // Message 13 (position 2) left earlier: no longer waiting.
    std::string headers = test::readFile(site.root() + "msgbase/MSGHDR.DAT");
    headers[2 * kHudsonHeaderSize + 32] =
        static_cast<char>(headers[2 * kHudsonHeaderSize + 32] & ~kHudsonEchomailPending);
    test::writeFile(site.root() + "msgbase/MSGHDR.DAT", headers);
    std::string list(4, '\0');
    storeLe32(reinterpret_cast<uint8_t*>(list.data()), c.position);
    test::writeFile(site.root() + "msgbase/ECHOMAIL.DAT", list);

    EXPECT_TRUE(site.scan("H"));
    EXPECT_EQ(run().fatalError, 0);
    EXPECT_EQ(numbersSentTo(site.root() + "downB"), c.sent);
    for (int n : {11, 12}) {
      const bool sent = c.sent.contains(n);
      EXPECT_EQ(site.hudsonAttribute(static_cast<size_t>(n - 11)) & kHudsonEchomailPending,
                sent ? 0 : kHudsonEchomailPending)
          << "message " << n;
    }
    EXPECT_FALSE(fs::exists(site.root() + "msgbase/ECHOMAIL.DAT"));
  }
}

// A packet that cannot be written, from its start or from the message on:
// the scan fails ("Scan handling error") and the message stays unmarked,
// to go out with a later scan; JAM and Hudson echomail alike.
TEST(ScanExport, AFailedPacketWriteLeavesTheMessageUnmarked) {
  struct Case {
    const char* name;
    bool jam;
    uint64_t writtenBeforeTheFault;  // bytes that reach the outbound packets
  };
  const Case cases[] = {
      {"JAM, no packet header", true, 0},
      {"JAM, the header but not the message", true, 58},
      {"Hudson, no packet header", false, 0},
      {"Hudson, the header but not the message", false, 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSite site;
    if (c.jam) {
      site.system.postJam(site.jamOne(), 1);
    } else {
      site.system.postHudson({1}, false);
    }
    const auto faults =
        platform::faults::FaultPlan::failingWrite("outbound/", c.writtenBeforeTheFault);
    (void)site.scan(c.jam ? "J" : "H", &faults);
    EXPECT_EQ(run().fatalError, kFatalScanHandling);
    if (c.jam) {
      EXPECT_EQ(jamSent(site.jamOne()), (std::vector<bool>{false}));
    } else {
      EXPECT_NE(site.hudsonAttribute(0) & kHudsonEchomailPending, 0) << "still waiting";
    }
    EXPECT_TRUE(sentTo(site.root() + "downA").empty());
    EXPECT_TRUE(sentTo(site.root() + "downB").empty());
  }
}

// A message on the Hudson netmail board becomes a *.MSG in the netmail
// directory: local, with its MSGID, kill-sent unless exported netmail is
// kept, with an INTL line toward another zone; the Hudson message is no
// longer waiting and NETMAIL.DAT is gone.
TEST(ScanExport, HudsonNetmailBecomesAMsgFileAndIsMarked) {
  struct Case {
    const char* name;
    uint16_t mailOptions;
    NodeAddress to;
    bool killSent;
    const char* intl;  // expected in the text; "" for no INTL line
  };
  const Case cases[] = {
      {"exported netmail not kept", 0, {2, 250, 20, 0}, true, ""},
      {"exported netmail kept", kMailKeepExportedNet, {2, 250, 20, 0}, false, ""},
      {"another zone", 0, {1, 100, 5, 0}, true, "\x01INTL 1:100/5 2:250/1\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSite site;
    run().config.mailOptions |= c.mailOptions;
    site.system.postHudson({13}, true, c.to);
    EXPECT_TRUE(site.scan("N"));
    EXPECT_EQ(run().fatalError, 0);
    EXPECT_EQ(run().stats.netmailExported, 1u);

    const std::string netmail = site.root() + "netmail/";
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(netmail)) files.push_back(e.path().filename());
    ASSERT_EQ(files, std::vector<std::string>{"1.MSG"});
    const std::string msg = test::readFile(netmail + "1.MSG");
    ASSERT_GE(msg.size(), 190u);
    const auto le16 = [&](size_t at) {
      return loadLe16(reinterpret_cast<const uint8_t*>(msg.data()) + at);
    };
    EXPECT_EQ(le16(166), c.to.node);
    EXPECT_EQ(le16(174), c.to.net);
    const uint16_t attribute = le16(186);
    EXPECT_NE(attribute & kAttrLocal, 0);
    EXPECT_EQ((attribute & kAttrKillSent) != 0, c.killSent);
    const std::string text = msg.substr(190);
    EXPECT_THAT(text, HasSubstr("\x01MSGID: 2:250/1 " + test::scanMsgId(13)));
    EXPECT_THAT(text, HasSubstr("Written here, message 13.\r"));
    if (*c.intl != '\0') {
      EXPECT_THAT(text, HasSubstr(c.intl));
    } else {
      EXPECT_THAT(text, Not(HasSubstr("\x01INTL")));
    }
    EXPECT_EQ(site.hudsonAttribute(0) & kHudsonNetmailPending, 0) << "no longer waiting";
    EXPECT_FALSE(fs::exists(site.root() + "msgbase/NETMAIL.DAT"));
    EXPECT_TRUE(sentTo(site.root() + "downB").empty());
  }
}

// The files of a directory, by name.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// One echomail message handed to exportMessage by its Hudson board or its
// JAM area: it goes out only from an active area that is not local (then
// with only the private bit kept, and only in a private area); a board of
// no area has its message marked without export.
TEST(ExportMessage, WhatAnEchomailMessageBecomes) {
  struct Case {
    const char* name;
    uint16_t hudsonEcho;  // the options of HUDSON.ECHO (board 5)
    uint16_t jamOne;      // and of JAM.ONE (area index 1)
    uint16_t board;       // 0: JAM.ONE's message
    ExportResult result;
    uint16_t attribute;  // after the export, from kAttrPrivate | kAttrCrash
  };
  constexpr uint16_t kWritten = kAttrPrivate | kAttrCrash;
  const Case cases[] = {
      {"Hudson, an active area", kActive, kActive, 5, ExportResult::Exported, 0},
      {"Hudson, a private area", kActive | kAreaPrivate, kActive, 5, ExportResult::Exported,
       kAttrPrivate},
      {"Hudson, an area not active", 0, kActive, 5, ExportResult::Passed, kWritten},
      {"Hudson, a local area", kActive | kAreaLocal, kActive, 5, ExportResult::Passed, kWritten},
      {"Hudson, a board of no area", kActive, kActive, 7, ExportResult::MarkOnly, kWritten},
      {"JAM, an active area", kActive, kActive, 0, ExportResult::Exported, 0},
      {"JAM, a local area", kActive, kActive | kAreaLocal, 0, ExportResult::Passed, kWritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSite site(c.hudsonEcho, c.jamOne);
    loadDupeBase(site.session().dupes);
    test::MessageSpec spec = test::ScanSystem::local(1);
    spec.text = std::string(c.board == 0 ? "AREA:JAM.ONE\r" : "AREA:HUDSON.ECHO\r") + spec.text;
    spec.attribute = kWritten;
    auto message = test::messageRecord(spec);

    ExportResult result;
    {
      test::StdoutCapture console;  // the log lines the console shows
      result = exportMessage(site.session(), *message, c.board, c.board == 0 ? 1 : 0);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(message->attribute, c.attribute);
    const bool exported = c.result == ExportResult::Exported;
    EXPECT_EQ(run().stats.echomailExported, exported ? 1u : 0u);
    const size_t links = c.board == 0 ? 2 : 1;
    EXPECT_EQ(filesIn(site.root() + "outbound").size(), exported ? links : 0u)
        << "a packet for each link, and only for an export";
    if (exported) {
      EXPECT_THAT(textView(message->text), HasSubstr("\r * Origin: "));
      EXPECT_THAT(textView(message->pathLines), HasSubstr("\x01PATH: 250/1\r"));
    }
    EXPECT_EQ(run().fatalError, 0);
  }
}

// A message on the Hudson netmail board is written into the netmail
// directory as a temporary file, which only the commit that covers its
// mark makes a *.MSG; a file request in its FLAGS line becomes the
// file-request attribute.
TEST(ExportMessage, HudsonNetmailIsATemporaryFileUntilTheCommit) {
  ScanSite site;
  test::MessageSpec spec = test::ScanSystem::local(13);
  spec.to = "Bert";
  spec.destination = kScanDownB;
  spec.text =
      "\x01"
      "FLAGS FRQ\r" +
      spec.text;
  auto message = test::messageRecord(spec);
  ExportResult result;
  {
    test::StdoutCapture console;  // the log line the console shows
    result = exportMessage(site.session(), *message, test::kScanNetBoard, 0);
  }
  EXPECT_EQ(result, ExportResult::Exported);
  EXPECT_EQ(message->attribute & (kAttrLocal | kAttrFileRequest), kAttrLocal | kAttrFileRequest);
  EXPECT_EQ(run().stats.netmailExported, 1u);
  const std::vector<std::string> files = filesIn(site.root() + "netmail");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_FALSE(files[0].ends_with(".MSG")) << files[0];
  EXPECT_TRUE(filesIn(site.root() + "outbound").empty());
}

}  // namespace
}  // namespace norva
