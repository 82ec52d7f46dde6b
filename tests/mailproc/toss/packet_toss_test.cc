/*
 * Runs the inbound toss pass end to end over a temporary system directory. Each test writes
 * packets into inbound/ or the current directory, calls tossDirectories through tossAll, and then
 * checks what is left: the files in inbound/, the netmail .MSG files, the Hudson base read back
 * raw, and the console text saved in printed. The fixture constructor has to work in order:
 * configuration first, then the node and area tables, load(), the dupe base, the packet buffer,
 * the Hudson base, and last the switch to an empty working directory. The destructor undoes these.
 * Tests that act out a second run reset the session and run flags themselves between passes.
 */
#include "mailproc/toss/packet_toss.h"
#include "mailproc/session/mail_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mailproc/dupes/dupes.h"
#include "mailproc/packet/packet_reader.h"
#include "platform/faults.h"
#include "tests/support/tables_test.h"
#include "tests/support/hudson_raw.h"
#include "tests/support/packets.h"

namespace norva {
namespace {

namespace fs = std::filesystem;

// Hudson board of the HUDSON area; tests check stored headers against it to tell echomail from bad
// or duplicate mail, which use boards 7 and 8.
constexpr uint16_t kEchoBoard = 5;

// Inbound "inbound/", netmail "netmail/", a Hudson base in "msgbase/" with
// the area "HUDSON" (board 5, linked to the sender only: nothing is
// forwarded), the duplicate table loaded.
class PacketTossTest : public test::TablesTest {
 protected:
  PacketTossTest() {
    norva::Run& r = run();
    // Clears only the kMbSharing bit and keeps the other options; the cast is needed because & ~
    // on a uint16_t is done in int.
    r.config.mbOptions = static_cast<uint16_t>(r.config.mbOptions & ~kMbSharing);
    // Assigned, not ORed, so dupe detection is the only mail option; tests that need more add bits
    // with |=.
    r.config.mailOptions = kMailDupeDetection;
    r.config.badBoard = 7;
    r.config.dupBoard = 8;
    for (const char* d : {"inbound", "netmail", "msgbase"}) fs::create_directories(sys.path() + d);
    // The only node is 2:250/10, the same address as the MSGID kludges and the sender named in the
    // mail bomb message.
    writeNodes({test::makeNode({2, 250, 10, 0})});
    writeAreas({test::makeArea("HUDSON", {{2, 250, 10, 0}}, kEchoBoard)});
    // Must come after the node and area files are written, since it reads them.
    load();
    loadDupeBase(runScope.session().dupes);
    allocPacketBuffer(runScope.session().packets);
    openHudsonBase(session().hudson, false);
    // The pass also takes the current directory: make it an empty one.
    fs::create_directories(sys.path() + "cwd");
    // Changes the process-wide working directory; oldCwd_ already holds the old one because member
    // initializers run before this body.
    fs::current_path(sys.path() + "cwd");
  }
  ~PacketTossTest() override {
    // Restored first so the next test does not start inside this test's temporary tree.
    fs::current_path(oldCwd_);
    // Clears any fault plan a test set, so an injected write failure cannot reach the next test.
    platform::faults::clear();
    // Closed only if still open, because several tests close the base themselves before they read
    // it raw.
    if (session().hudson.base) closeHudsonBase(session().hudson, false);
    freePacketBuffer(runScope.session().packets);
  }

  void putPacket(const std::string& name, const std::vector<test::MessageSpec>& messages) {
    // The temporary stream is flushed and closed at the end of this statement, so the packet is
    // complete on disk before any toss starts.
    std::ofstream(sys.path() + "inbound/" + name, std::ios::binary)
        << test::buildPacket(test::PacketSpec{}, messages);
  }
  // Names are sorted so comparisons do not depend on the order of directory iteration.
  std::vector<std::string> files(const char* dir) {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(sys.path() + dir)) {
      names.push_back(f.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static test::MessageSpec netmail(const std::string& to) {
    test::MessageSpec m = test::kPacketMessage;
    m.to = to;
    m.text = "Hello\r";
    return m;
  }
  // Every echomail carries "MSGID: 2:250/10 " plus the given serial; the same serial in two tosses
  // is what dupe detection would catch.
  static test::MessageSpec echomail(const std::string& msgid) {
    test::MessageSpec m = test::kPacketMessage;
    test::EchoText text;
    text.area = "HUDSON";
    text.kludges = {"MSGID: 2:250/10 " + msgid};
    text.lines = {"Hello"};
    m.text = test::echomailText(text);
    return m;
  }
  // Moves all console output of the pass into printed, so a later tossAll replaces the text of the
  // earlier one.
  int tossAll() {
    const int result = tossDirectories(session(), false, false, newAreas);
    printed = console.take();
    return result;
  }

  std::vector<BadEchoRecord> newAreas;
  std::string printed;
  // Initialized before the constructor body runs, so it captures the directory in use before the
  // switch to cwd.
  const fs::path oldCwd_ = fs::current_path();
};

TEST_F(PacketTossTest, CommittedPacketIsDeleted) {
  // The two netmails become 1.MSG and 2.MSG and the echomail goes to the Hudson base, which gives
  // one committed toss for the area and one header.
  putPacket("0000AAAA.PKT", {netmail("Some User"), echomail("00000001"), netmail("sysop")});
  EXPECT_EQ(tossAll(), 0);
  EXPECT_TRUE(files("inbound").empty());
  EXPECT_EQ(files("netmail"), (std::vector<std::string>{"1.MSG", "2.MSG"}));
  EXPECT_EQ(tables().areas[0].tossedCommitted, 1);
  // The base is closed before it is read raw.
  closeHudsonBase(session().hudson, false);
  const hudsontest::RawBase b = hudsontest::readBase(sys.path() + "msgbase/");
  ASSERT_EQ(b.headers(), 1u);
  EXPECT_EQ(b.header(0).board, kEchoBoard);
}

TEST_F(PacketTossTest, CurrentDirectoryIsTossedAfterInbound) {
  // Relative path, so the packet lands in the fixture's cwd directory, not in inbound/.
  std::ofstream("0000DDDD.PKT", std::ios::binary)
      << test::buildPacket(test::PacketSpec{}, {netmail("Some User")});
  putPacket("0000AAAA.PKT", {netmail("First User")});
  EXPECT_EQ(tossAll(), 0);
  EXPECT_FALSE(fs::exists("0000DDDD.PKT"));
  EXPECT_EQ(files("netmail"), (std::vector<std::string>{"1.MSG", "2.MSG"}));
  std::ifstream first(sys.path() + "netmail/1.MSG", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(first)), {});
  // Byte 36 of 1.MSG starts the NUL-ended name that the expectation compares. "First User" came
  // from inbound/, so the inbound packet was tossed before the one in the working directory.
  EXPECT_EQ(std::string(raw.c_str() + 36), "First User");
}

TEST_F(PacketTossTest, PersonalCopies) {
  fs::create_directories(sys.path() + "personal");
  setFieldText(run().config.pmailPath, sys.path() + "personal/");
  setFieldText(run().config.topic1, "NORVA");
  run().config.mailOptions |= kMailIncludeNetmail;
  test::MessageSpec topical = echomail("00000001");
  topical.subject = "About norva";
  test::MessageSpec transit = netmail("Sysop Name");
  transit.destination = {2, 250, 20, 0};
  // Of the four messages, only the netmail to "sysop name" and the echomail whose subject holds
  // the topic "NORVA" make copies. The transit netmail for 2:250/20 and the one to "Some User"
  // make none.
  putPacket("0000AAAA.PKT", {netmail("sysop name"), topical, netmail("Some User"), transit});
  EXPECT_EQ(tossAll(), 0);
  EXPECT_EQ(files("personal"), (std::vector<std::string>{"1.MSG", "2.MSG"}));
  const auto textOf = [&](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    // The text starts after the fixed 190-byte .MSG header and is read up to its first NUL; a file
    // of 190 bytes or fewer gives an empty string.
    return raw.size() > 190 ? std::string(raw.c_str() + 190) : std::string();
  };
  EXPECT_EQ(textOf(sys.path() + "personal/1.MSG"), "AREA: Netmail  SOURCE: 2:250/10\rHello\r");
  EXPECT_TRUE(textOf(sys.path() + "personal/2.MSG").starts_with("AREA:HUDSON\r"));
  // Only the personal copy gets the AREA/SOURCE line; the stored netmail keeps its text as
  // received.
  EXPECT_EQ(textOf(sys.path() + "netmail/1.MSG"), "Hello\r");
}

TEST_F(PacketTossTest, ReadOnlyAndOtherFilesAreLeftAlone) {
  putPacket("0000AAAA.PKT", {netmail("Some User")});
  // Removes only the owner's write bit, which makes the packet read-only.
  fs::permissions(sys.path() + "inbound/0000AAAA.PKT", fs::perms::owner_write,
                  fs::perm_options::remove);
  std::ofstream(sys.path() + "inbound/README.TXT") << "x";
  EXPECT_EQ(tossAll(), 0);
  // Both files stay as they were, and nothing is tossed from the read-only packet.
  EXPECT_EQ(files("inbound"), (std::vector<std::string>{"0000AAAA.PKT", "README.TXT"}));
  EXPECT_TRUE(files("netmail").empty());
}

TEST_F(PacketTossTest, MailBombIsRenamedAfterTheLimit) {
  config().maxNetMsgs = 5;
  // The limit is set in both configuration copies the test can reach.
  run().config.maxNetMsgs = 5;
  std::vector<test::MessageSpec> messages(10, netmail("Some User"));
  putPacket("0000BBBB.PKT", messages);
  tossAll();
  EXPECT_TRUE(runScope.session().mailBomb);
  EXPECT_EQ(run().breakFlag, 1);
  EXPECT_EQ(files("inbound"), (std::vector<std::string>{"0000BBBB.MLB"}));
  // The five netmail files written before the guard struck are taken back
  // with the packet: the .MLB holds them all.
  EXPECT_EQ(run().storedMessages.netmailWritten, 0);
  EXPECT_TRUE(files("netmail").empty());
  EXPECT_NE(printed.find("Max # net msgs per packet exceeded in packet from 2:250/10"),
            std::string::npos);
  EXPECT_NE(printed.find("Packet 0000BBBB.PKT has been renamed to .MLB"), std::string::npos);
  // Message 5 was still reported, and no line appears for message 6, so the guard stopped the pass
  // there.
  EXPECT_NE(printed.find("Pkt message 5 "), std::string::npos);
  EXPECT_EQ(printed.find("Pkt message 6 "), std::string::npos);
}

TEST_F(PacketTossTest, FailedPacketIsTossedAgainWithoutFalseDuplicates) {
  putPacket("0000CCCC.PKT", {echomail("00000001"), netmail("Some User")});
  platform::faults::FaultPlan plan;
  // Every write under netmail/ fails, so the netmail in the packet cannot be stored and the pass
  // returns 2.
  plan.writeFailPath = sys.path() + "netmail/";
  platform::faults::set(plan);
  EXPECT_EQ(tossAll(), 2);
  EXPECT_EQ(files("inbound"), (std::vector<std::string>{"0000CCCC.PKT"}));
  // The echomail in the failed packet is not counted as committed.
  EXPECT_EQ(tables().areas[0].tossedCommitted, 0);

  // The next run.
  platform::faults::clear();
  HudsonState& hudson = session().hudson;
  closeHudsonBase(hudson, false);
  // Zeroed before the base is reopened so the second pass starts as a new run would.
  hudson.originalTextRecords = 0;
  hudson.readSeconds = 0;
  hudson.marked = 0;
  openHudsonBase(session().hudson, false);
  // Cleared by hand; the failed pass left it set.
  run().fatalError = 0;
  EXPECT_EQ(tossAll(), 0);
  EXPECT_TRUE(files("inbound").empty());
  // The echomail's MSGID, seen in the failed pass, is not taken as a duplicate when the packet is
  // tossed again.
  EXPECT_EQ(tables().areas[0].dupes, 0);
  closeHudsonBase(session().hudson, false);
  const hudsontest::RawBase b = hudsontest::readBase(sys.path() + "msgbase/");
  // One header, so the failed pass left no copy of the echomail in the base.
  ASSERT_EQ(b.headers(), 1u);
  EXPECT_EQ(b.header(0).board, kEchoBoard);
}

TEST_F(PacketTossTest, ASecondMailBombNeverReplacesTheFirst) {
  config().maxNetMsgs = 2;
  run().config.maxNetMsgs = 2;
  const std::vector<test::MessageSpec> bomb(3, netmail("Some User"));
  // The packet of the first run stays for the SysOp; the second packet of
  // the same name must not take its place, nor be lost.
  putPacket("0000BBBB.PKT", bomb);
  tossAll();
  // Kept to prove that the second bomb leaves this file untouched.
  const std::string first = test::readFile(sys.path() + "inbound/0000BBBB.MLB");
  test::MessageSpec other = netmail("Other User");
  putPacket("0000BBBB.PKT", {other, other, other});
  // Both flags were set by the first bomb, as MailBombIsRenamedAfterTheLimit shows, and are reset
  // for the next pass.
  runScope.session().mailBomb = false;
  run().breakFlag = 0;
  tossAll();
  // The first free name after .MLB is .ML0.
  EXPECT_EQ(files("inbound"), (std::vector<std::string>{"0000BBBB.ML0", "0000BBBB.MLB"}));
  EXPECT_EQ(test::readFile(sys.path() + "inbound/0000BBBB.MLB"), first);
  EXPECT_NE(test::readFile(sys.path() + "inbound/0000BBBB.ML0"), first);
  EXPECT_NE(printed.find("Packet 0000BBBB.PKT has been renamed to .ML0"), std::string::npos);
}

TEST_F(PacketTossTest, AMailBombThatCannotBeRenamedStaysWhereItIs) {
  config().maxNetMsgs = 2;
  run().config.maxNetMsgs = 2;
  // The expectations below show the order: names[0] to names[10] are .MLB and .ML0 to .ML9, and
  // .M00 comes next.
  const std::vector<std::string> names = packetAsideNames(sys.path() + "inbound/0000BBBB.", "MLB");
  ASSERT_EQ(names.size(), 111u);
  // ".MLB" and ".ML0" to ".ML9" are taken: the packet becomes ".M00".
  for (size_t i = 0; i < 11; ++i) std::ofstream(names[i]) << "old";
  putPacket("0000BBBB.PKT", std::vector<test::MessageSpec>(3, netmail("Some User")));
  tossAll();
  EXPECT_FALSE(fs::exists(sys.path() + "inbound/0000BBBB.PKT"));
  EXPECT_TRUE(fs::exists(sys.path() + "inbound/0000BBBB.M00"));
  EXPECT_NE(printed.find("Packet 0000BBBB.PKT has been renamed to .M00"), std::string::npos);

  // Every quarantine name is taken: the packet must stay, not vanish.
  for (const std::string& name : names) std::ofstream(name) << "old";
  printed.clear();
  runScope.session().mailBomb = false;
  run().breakFlag = 0;
  putPacket("0000BBBB.PKT", std::vector<test::MessageSpec>(3, netmail("Some User")));
  tossAll();
  EXPECT_TRUE(fs::exists(sys.path() + "inbound/0000BBBB.PKT"));
  // No existing quarantine file was overwritten.
  for (const std::string& name : names) EXPECT_EQ(test::readFile(name), "old") << name;
  EXPECT_NE(printed.find("Can't rename "), std::string::npos);
  EXPECT_EQ(printed.find("has been renamed"), std::string::npos);
}

// Packets are tossed oldest first, then by name, whatever the directory
// order: a reply must never be stored before what it answers.
TEST_F(PacketTossTest, PacketsAreTossedOldestFirst) {
  struct Written {
    const char* name;
    const char* text;
    int age;  // seconds before now
  };
  // Written in an order that is neither the name order nor the age order;
  // the two youngest share a second and go by name.
  const Written packets[] = {{"0000000B.PKT", "second", 200},
                             {"0000000A.PKT", "fourth", 100},
                             {"0000000C.PKT", "first", 300},
                             {"00000009.PKT", "third", 100}};
  // A different MSGID serial for each packet, so none is taken as a duplicate of another.
  int serial = 1;
  const auto now = fs::file_time_type::clock::now();
  for (const Written& p : packets) {
    test::MessageSpec m = test::kPacketMessage;
    test::EchoText text;
    text.area = "HUDSON";
    text.kludges = {"MSGID: 2:250/10 0000000" + std::to_string(serial++)};
    text.lines = {p.text};
    m.text = test::echomailText(text);
    putPacket(p.name, {m});
    // Ages: C 300 s, B 200 s, then 9 and A both at 100 s. The pass must take C, B, 9, A, and the
    // tie goes by name because "00000009" sorts before "0000000A".
    fs::last_write_time(sys.path() + "inbound/" + p.name, now - std::chrono::seconds(p.age));
  }
  EXPECT_EQ(tossAll(), 0);
  closeHudsonBase(session().hudson, false);
  const hudsontest::RawBase b = hudsontest::readBase(sys.path() + "msgbase/");
  ASSERT_EQ(b.headers(), 4u);
  const char* expected[] = {"first", "second", "third", "fourth"};
  for (size_t i = 0; i < 4; ++i) {
    // Header i of the base must hold the i-th text in toss order.
    EXPECT_NE(b.text(i).find(expected[i]), std::string::npos) << i << ": " << b.text(i);
  }
}

}  // namespace
}  // namespace norva
