// The log lines of an inbound packet and the FTSC product-code list.
#include "mailproc/packet/packet_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>
#include <string>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/clock.h"
#include "tests/support/packets.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using test::PacketSpec;
using test::TestPacketType;
using ::testing::HasSubstr;

// The table size follows from its layout: codes 0 to 0x111 fill indexes 0 to 0x111, which is 274
// entries, and 0x1FF to 0xFFF in steps of 0x100 add 15 more, giving 289.
TEST(ProductCodes, TableHoldsTheFtscListInOrder) {
  const auto table = productCodeTable();
  ASSERT_EQ(table.size(), 289u);
  // Each code must be strictly greater than the one before it; the streamed index names the first
  // entry that breaks the order.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].code, table[i].code) << i;
  // 0 to 111, then 1FF to FFF in steps of 100 (hex).
  EXPECT_EQ(table[0x111].code, 0x111);
  EXPECT_EQ(table[0x112].code, 0x1FF);
  EXPECT_EQ(table.back().code, 0xFFF);

  EXPECT_EQ(productName(0x0000), "Fido");
  EXPECT_EQ(productName(0x000C), "FrontDoor");
  EXPECT_EQ(productName(0x001A), "D'Bridge");
  EXPECT_EQ(productName(0x00FE), "No product id allocated");
  EXPECT_EQ(productName(0x0111), "NewsGate");
  EXPECT_EQ(productName(0x0FFF), "McMail");
  // 0x0112 falls in the gap between 0x111 and 0x1FF, so it has no table entry and is shown as
  // "Program id" with four uppercase hex digits, as is 0xBEEF.
  EXPECT_EQ(productName(0x0112), "Program id 0112");
  EXPECT_EQ(productName(0xBEEF), "Program id BEEF");
}

class PacketReportTest : public ::testing::Test {
 protected:
  // The run gets the address 2:250/1 with destination checking on, so packets sent to any other
  // node are refused. Packet-info lines go to a log file in the temp directory. The node table is
  // emptied and the buffer reallocated so no test sees state left by an earlier one.
  void SetUp() override {
    norva::Run& r = run();
    r.config.akaList[0].address = {2, 250, 1, 0};
    r.config.mailOptions = kMailCheckPktDest;
    r.config.logStyle = kLogStyleBinkley;
    r.config.logInfo = kLogPacketInfo | kLogExtended;
    setFieldText(r.config.logName, dir.path() + "norva.log");
    consoleInit();
    openLog("TOSS", 0);
    runScope.session().tables.nodes.clear();
    runScope.session().tables.defaultNode = newNodeRecord(0);
    freePacketBuffer(reader);
    allocPacketBuffer(reader);
    // Drops the console output written during setup, so each test's capture holds only its own
    // lines.
    capture.take();
  }
  void TearDown() override { freePacketBuffer(reader); }

  // Writes the packet dated 2024-03-07 09:05 (local time), opens it through
  // the run's reader and reports it; returns the new log lines without their
  // time stamps.
  std::string report(const std::string& bytes, int expectedResult) {
    const std::string path = dir.path() + "0000ABCD.PKT";
    test::writeFile(path, bytes);
    platform::LocalTime t;
    t.year = 2024;
    t.month = 3;
    t.day = 7;
    t.hour = 9;
    t.minute = 5;
    // The access and modification times are both set to the fixed local time above, so the date in
    // the report does not depend on when the test runs.
    const struct timeval times[2] = {{platform::fromLocalTime(t), 0},
                                     {platform::fromLocalTime(t), 0}};
    EXPECT_EQ(::utimes(path.c_str(), times), 0);
    // The log is read before reporting so that substr(before.size()) keeps only the lines this
    // report appends.
    const std::string before = test::readFile(dir.path() + "norva.log");
    EXPECT_EQ(openPacket(reader, path, false), expectedResult);
    reportPacket(reader, "0000ABCD.PKT", expectedResult);
    closePacket(reader);
    std::string lines;
    const std::string added = test::readFile(dir.path() + "norva.log").substr(before.size());
    // "> 07 Mar 24 09:05:03 NORVA  " is 28 bytes.
    for (size_t at = 0; at < added.size();) {
      const size_t end = added.find('\n', at);
      // Each line's first 28 bytes are its time stamp and program tag, so they are dropped.
      lines += added.substr(at + 28, end - at - 28) + "\n";
      at = end + 1;
    }
    return lines;
  }

  test::RunScope runScope;
  // This refers into the session owned by runScope, so runScope must be declared first and be
  // constructed before it.
  PacketReader& reader = runScope.session().packets;
  test::StdoutCapture capture;
  test::TempDir dir;
};

TEST_F(PacketReportTest, OpenedPacketsShowProgramTypeSizeDateAndMarks) {
  struct Case {
    const char* name;
    PacketSpec spec;
    const char* nodePwd;
    size_t padding;  // bytes after the header
    std::string expected;
  };
  PacketSpec plus;
  plus.productCode = 0x000C;
  plus.revisionMajor = 2;
  plus.revisionMinor = 3;
  // A copy of plus with a code that has no table entry, so the program is shown by its hex id.
  PacketSpec unknown = plus;
  unknown.productCode = 0x1234;
  // The packet carries a lowercase password. In one case the node's uppercase "PW" matches it and
  // the report adds both Pwd and Sec. In another the node has no password, so only Pwd is shown
  // and an unexpected-password line is logged with the password masked.
  PacketSpec withPwd = plus;
  withPwd.password = "pw";
  // A type 2.2 packet's line shows the program name without a version.
  PacketSpec twoTwo;
  twoTwo.type = TestPacketType::kType22;
  twoTwo.productCode = 0x1B;
  // Zone 0 addresses are shown without a zone, as 250/10.
  PacketSpec two;
  two.type = TestPacketType::kType2;
  two.productCode = 0x00;
  two.origin = {0, 250, 10, 0};
  two.destination = {0, 250, 1, 0};
  // The log is UTF-8: the corner and line C0 C4 as their Unicode forms.
  const std::string prefix = "           \u2514\u2500 ";
  const Case cases[] = {
      {"type 2+", plus, "", 0,
       "Processing 0000ABCD.PKT from 2:250/10 to 2:250/1\n" + prefix +
           "FrontDoor 2.03, Type 2+, 1k, 7-Mar-2024 9:05\n"},
      {"unknown program, 3k", unknown, "", 3000,
       "Processing 0000ABCD.PKT from 2:250/10 to 2:250/1\n" + prefix +
           "Program id 1234 2.03, Type 2+, 3k, 7-Mar-2024 9:05\n"},
      {"password checked", withPwd, "PW", 0,
       "Processing 0000ABCD.PKT from 2:250/10 to 2:250/1\n" + prefix +
           "FrontDoor 2.03, Type 2+, 1k, 7-Mar-2024 9:05, Pwd, Sec\n"},
      {"password not checked", withPwd, "", 0,
       "Unexpected packet password \"********\" from node 2:250/10\n"
       "Processing 0000ABCD.PKT from 2:250/10 to 2:250/1\n" +
           prefix + "FrontDoor 2.03, Type 2+, 1k, 7-Mar-2024 9:05, Pwd\n"},
      {"type 2.2", twoTwo, "", 0,
       "Processing 0000ABCD.PKT from 2:250/10 to 2:250/1\n" + prefix +
           "BinkleyTerm, Type 2.2, 1k, 7-Mar-2024 9:05\n"},
      {"type 2", two, "", 0,
       "Processing 0000ABCD.PKT from 250/10 to 250/1\n" + prefix +
           "Fido, Type 2.0, 1k, 7-Mar-2024 9:05\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The node table is emptied for each case, so the only node found is this case's 2:250/10 with
    // its password.
    runScope.session().tables.nodes.clear();
    NodeRecord node = test::makeNode({2, 250, 10, 0});
    setFieldText(node.packetPwd, c.nodePwd);
    runScope.session().tables.nodes.push_back(node);
    // kLogUnexpectedPwd is added for the unexpected-password line. The log mask is set to the same
    // flags so the open log writes that line.
    run().config.logInfo = kLogPacketInfo | kLogExtended | kLogUnexpectedPwd;
    run().log.mask = run().config.logInfo;
    // Extra zero bytes increase the reported file size. The 3000 bytes of padding turn 1k into 3k.
    const std::string bytes = test::buildPacket(c.spec, {}) + std::string(c.padding, '\0');
    EXPECT_EQ(report(bytes, kPacketOpened), c.expected);
  }
}

TEST_F(PacketReportTest, RefusedPackets) {
  PacketSpec elsewhere;
  // 2:280/99 is not the run's address, so the packet is refused and set aside under .DST.
  elsewhere.destination = {2, 280, 99, 0};
  EXPECT_EQ(report(test::buildPacket(elsewhere, {}), kPacketNotForUs),
            "Processing 0000ABCD.PKT from 2:250/10 to 2:280/99\n"
            "Packet is addressed to another node \u2550\u2550\u25BA packet is renamed to .DST\n");

  NodeRecord node = test::makeNode({2, 250, 10, 0});
  setFieldText(node.packetPwd, "PW");
  runScope.session().tables.nodes.push_back(node);
  // The node expects "PW" but the packet carries no password, so it is refused and set aside under
  // .SEC.
  EXPECT_EQ(report(test::buildPacket(PacketSpec{}, {}), kPacketBadPassword),
            "Received password \"\" from node 2:250/10, expected \"********\"\n"
            "Processing 0000ABCD.PKT from 2:250/10 to 2:250/1\n"
            "Packet password security violation \u2550\u2550\u25BA packet is renamed to .SEC\n");

  // An earlier packet of the name holds ".SEC": the report names the name
  // the packet took; with every name of its pattern taken, that it stays.
  test::writeFile(dir.path() + "0000ABCD.SEC", "earlier");
  EXPECT_THAT(report(test::buildPacket(PacketSpec{}, {}), kPacketBadPassword),
              HasSubstr("Packet password security violation \u2550\u2550\u25BA packet is renamed "
                        "to .SE0\n"));
  // Every name that packetAsideNames gives for the .DST pattern is already taken. With nowhere to
  // move, the packet keeps its name, and the report says so.
  for (const std::string& name : packetAsideNames("0000ABCD.", "DST")) {
    test::writeFile(dir.path() + name, "earlier");
  }
  EXPECT_THAT(report(test::buildPacket(elsewhere, {}), kPacketNotForUs),
              HasSubstr("Packet is addressed to another node \u2550\u2550\u25BA packet is left as "
                        "it is\n"));

  // Clears the console capture so the next take holds only the damaged-packet output.
  capture.take();
  // 57 bytes is one short of the 58-byte header. The packet cannot be opened and is renamed .ERR,
  // and its addresses are reported as 0/0.
  EXPECT_EQ(report(std::string(57, '\x01'), kPacketCannotOpen),
            "Damaged packet " + dir.path() +
                "0000ABCD.PKT: header is 57 bytes, expected 58; renamed to 0000ABCD.ERR\n"
                "Processing 0000ABCD.PKT from 0/0 to 0/0\n");
  // The console also shows "Error opening packet" after the Processing line, which the log lines
  // above do not include.
  EXPECT_THAT(capture.take(),
              HasSubstr("Processing 0000ABCD.PKT from 0/0 to 0/0\nError opening packet\n"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "0000ABCD.ERR"));
}

// Off a terminal a report line is one line however long the file name:
// grep and a console log must see it whole.
TEST_F(PacketReportTest, LongLinesAreNotCutOffATerminal) {
  // A 94-character name puts the Processing line well past the usual terminal width. The captured
  // output is not a terminal, so the line must stay whole.
  const std::string name = std::string(90, 'L') + ".PKT";
  const std::string path = dir.path() + name;
  test::writeFile(path, test::buildPacket(PacketSpec{}, {}));
  ASSERT_EQ(openPacket(reader, path, false), kPacketOpened);
  reportPacket(reader, name, kPacketOpened);
  closePacket(reader);
  EXPECT_THAT(capture.take(), HasSubstr("Processing " + name + " from 2:250/10 to 2:250/1\n"));
}

// A file name from the inbound is shown with its control bytes escaped.
TEST_F(PacketReportTest, ControlBytesOfTheFileNameAreEscaped) {
  // The name holds an escape sequence and a bell byte. Both must be shown as \x with two uppercase
  // hex digits, on the console and in the log alike.
  const std::string name = "A\x1b[2J\x07.PKT";
  test::writeFile(dir.path() + name, test::buildPacket(PacketSpec{}, {}));
  ASSERT_EQ(openPacket(reader, dir.path() + name, false), kPacketOpened);
  reportPacket(reader, name, kPacketOpened);
  closePacket(reader);
  const std::string shown = "Processing A\\x1B[2J\\x07.PKT from 2:250/10 to 2:250/1\n";
  EXPECT_THAT(capture.take(), HasSubstr(shown));
  EXPECT_THAT(test::readFile(dir.path() + "norva.log"), HasSubstr(shown));
}

}  // namespace
}  // namespace norva
