// norvadump, the real binary, on packets and NORVA.DUP files built here:
// whole dump texts, damaged files with their errorlevel, recognition by
// content, and the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/le.h"
#include "common/message_record.h"
#include "common/run.h"
#include "mailproc/dupes/dupe_table.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/jam_base.h"
#include "tests/support/message_builder.h"
#include "tests/support/norvadump_runner.h"
#include "tests/support/packets.h"
#include "tests/support/peers.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class NorvadumpTest : public ::testing::Test {
 protected:
  // Writes bytes as a file of the test directory and returns its path.
  std::string file(std::string_view name, std::string_view bytes) {
    // Each call overwrites any earlier file of the same name.
    const std::string path = dir.path() + std::string(name);
    test::writeFile(path, bytes);
    return path;
  }
  test::TempDir dir;
};

test::MessageSpec echomail() {
  test::MessageSpec m = test::kPacketMessage;
  m.from = "Ingrid Halvorsen";
  m.to = "All";
  m.subject = "Nodelist";
  m.dateText = "07 Mar 24  09:05:03";
  test::EchoText text;
  text.area = "NORVA.TEST";
  text.kludges = {"MSGID: 2:250/10 1a2b3c4d", "PID: Editor 1.0"};
  text.lines = {"Hej p\x86 dig, \x94l!", "Two\nlines"};
  text.tearline = "--- Editor 1.0";
  text.origin = "Halden BBS (2:250/10)";
  text.seenBy = {"250/1 10"};
  text.path = {"250/10"};
  // Byte 86 and byte 94 come out as UTF-8 letters, and the LF inside "Two\nlines" as ^J, because
  // only CR ends a line in the dump.
  m.text = test::echomailText(text);
  return m;
}

test::MessageSpec netmail() {
  test::MessageSpec m = test::kPacketMessage;
  m.origin = {2, 250, 10, 0};
  m.destination = {2, 250, 1, 0};
  m.attribute = 0x0181;
  m.cost = 12;
  m.from = "Ingrid Halvorsen";
  m.to = "SysOp";
  m.subject = "Hello";
  m.dateText = "Mon  1 Jan 01 02:34";
  // The text has no final CR, which the dump reports as "no CR at the end".
  m.text = "\x01INTL 2:250/1 2:250/10\rNo line end at the end";
  return m;
}

TEST_F(NorvadumpTest, PacketHeaderThenOneBlockPerMessage) {
  test::PacketSpec spec;
  // With a password, the dump prints only "Password: set".
  spec.password = "secret";
  // Two messages follow the 58-byte header, and the zero word after the second lies at offset 397.
  const std::string path = file("0001a2b3.pkt", test::buildPacket(spec, {echomail(), netmail()}));
  const test::DumpRun run = test::runNorvadump({path});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "Packet type 2+\n"
            "Origin: 2:250/10\n"
            "Destination: 2:250/1\n"
            "Program: No product id allocated 1.60 (product code 00FE)\n"
            "Date: 2024-03-07 09:05:03\n"
            "Baud: 0\n"
            "Capability: 0001, copy 0100\n"
            "Password: set\n"
            "\n"
            "Message 1\n"
            "From: Ingrid Halvorsen, 250/10\n"
            "To: All, 250/1\n"
            "Subject: Nodelist\n"
            "Date: \"07 Mar 24  09:05:03\" = 2024-03-07 09:05:03\n"
            "Attribute: 0000\n"
            "Cost: 0\n"
            "Text: 165 bytes\n"
            "AREA:NORVA.TEST\n"
            "^AMSGID: 2:250/10 1a2b3c4d\n"
            "^APID: Editor 1.0\n"
            "Hej p\u00e5 dig, \u00f6l!\n"
            "Two^Jlines\n"
            "--- Editor 1.0\n"
            " * Origin: Halden BBS (2:250/10)\n"
            "SEEN-BY: 250/1 10\n"
            "^APATH: 250/10\n"
            "\n"
            "Message 2\n"
            "From: Ingrid Halvorsen, 250/10\n"
            "To: SysOp, 250/1\n"
            "Subject: Hello\n"
            "Date: \"Mon  1 Jan 01 02:34\" = 2001-01-01 02:34:00\n"
            "Attribute: 0181 (Pvt K/s Local)\n"
            "Cost: 12\n"
            "Text: 45 bytes, no CR at the end\n"
            "^AINTL 2:250/1 2:250/10\n"
            "No line end at the end\n"
            "\n"
            "Messages: 2\n"
            "End: zero word at offset 397\n");
}

// The header block of each variant: everything before the first message.
TEST_F(NorvadumpTest, HeaderVariants) {
  struct Case {
    const char* name;
    test::PacketSpec spec;
    const char* expected;
  };
  // A type 2 packet prints addresses without a zone and has no Capability line.
  test::PacketSpec type2;
  type2.type = test::TestPacketType::kType2;
  type2.productCode = 0x02;
  type2.revisionMajor = 2;
  // The program name comes from the product code, so only that code changes from type2.
  test::PacketSpec frontDoor = type2;  // product code 0C: type 2+ whatever its capability
  frontDoor.productCode = 0x0C;
  // Type 2.2 prints domains in place of date and baud, and the origin's point in its address.
  test::PacketSpec type22;
  type22.type = test::TestPacketType::kType22;
  type22.origin = {2, 250, 10, 5};
  type22.password = "PW";
  test::PacketSpec point;
  point.origin = {2, 250, 10, 7};
  // With the point carried in the header, the origin shows point 7. Code 1234 has no name, so the
  // dump prints "Program id 1234".
  point.pointNetInAuxNet = true;
  point.productCode = 0x1234;
  const Case cases[] = {
      {"type 2", type2,
       "Packet type 2\n"
       "Origin: 250/10\n"
       "Destination: 250/1\n"
       "Program: SEAdog 2 (product code 0002)\n"
       "Date: 2024-03-07 09:05:03\n"
       "Baud: 0\n"
       "Password: none\n"},
      {"product code 0C", frontDoor,
       "Packet type 2+\n"
       "Origin: 250/10\n"
       "Destination: 250/1\n"
       "Program: FrontDoor 2.00 (product code 000C)\n"
       "Date: 2024-03-07 09:05:03\n"
       "Baud: 0\n"
       "Capability: 0000, copy 0000\n"
       "Password: none\n"},
      {"type 2.2", type22,
       "Packet type 2.2\n"
       "Origin: 2:250/10.5\n"
       "Destination: 2:250/1\n"
       "Program: No product id allocated 1 (product code 00FE)\n"
       "Origin domain: fidonet\n"
       "Destination domain: fidonet\n"
       "Password: set\n"},
      {"type 2+ from a point", point,
       "Packet type 2+\n"
       "Origin: 2:250/10.7\n"
       "Destination: 2:250/1\n"
       "Program: Program id 1234 1.60 (product code 1234)\n"
       "Date: 2024-03-07 09:05:03\n"
       "Baud: 0\n"
       "Capability: 0001, copy 0100\n"
       "Password: none\n"},
  };
  for (const Case& c : cases) {
    const std::string path = file("x.pkt", test::buildPacket(c.spec, {}));
    const test::DumpRun run = test::runNorvadump({path});
    EXPECT_EQ(run.exitCode, 0) << c.name;
    // With no messages, the zero word follows the 58-byte header, at offset 58 in every variant.
    EXPECT_EQ(run.out, std::string(c.expected) + "\nMessages: 0\nEnd: zero word at offset 58\n")
        << c.name;
  }
}

test::MessageSpec shortMessage(std::string_view subject) {
  test::MessageSpec m = test::kPacketMessage;
  m.subject = std::string(subject);
  // One short text, so only the subject tells the messages apart.
  m.text = "Hi\r";
  return m;
}

// What follows the last message block: the count and the end or damage.
std::string dumpTail(const std::string& out) {
  // rfind takes the last "\nMessages: ", so message text cannot match first. Without it the whole
  // output is returned, and the comparison fails visibly.
  const size_t at = out.rfind("\nMessages: ");
  return at == std::string::npos ? out : out.substr(at + 1);
}

TEST_F(NorvadumpTest, DamagedPacketsNameTheOffsetAndEndWithErrorlevelOne) {
  const std::string header = test::packetHeader(test::PacketSpec{});
  const std::string first = test::packedMessage(shortMessage("First"));
  const std::string last = test::packedMessage(shortMessage("Last"));
  // afterFirst is the offset where the second message begins.
  const size_t afterFirst = header.size() + first.size();
  test::MessageSpec longName = shortMessage("Second");
  longName.to = std::string(40, 'N');
  test::MessageSpec shortDate = shortMessage("Second");
  shortDate.dateText = "7 Mar 24";
  // Offset of the date in a packed message: after the type word and six words.
  const size_t dateAt = afterFirst + 14;
  // An intact second message, cut in the cases below.
  const std::string cutText = test::packedMessage(shortMessage("Second"));

  struct Case {
    const char* name;
    std::string bytes;
    std::string tail;
    bool garbageNote;  // the reader skipped garbage
  };
  // The 40-character to-name runs past its 36 bytes, and the reader skips to the last message, so
  // the count is 2 while the exit is still 1. The text "Hi\r" with its NUL starts four bytes
  // before the packed message's end, so removing 2 bytes gives damage at afterFirst + size - 4.
  // Twelve bytes are fewer than the 14 before the date. 14 + 5 leaves five date bytes.
  const Case cases[] = {
      {"to-name too long, a good message after it",
       header + first + test::packedMessage(longName) + last + std::string(2, '\0'),
       "Messages: 2\nDamaged: offset " + std::to_string(dateAt + 20) +
           ": to-name without its NUL within 36 bytes\n",
       true},
      {"date too short", header + first + test::packedMessage(shortDate),
       "Messages: 1\nDamaged: offset " + std::to_string(dateAt) +
           ": date of 8 characters, at least 15 needed\n",
       true},
      {"text cut off", header + first + cutText.substr(0, cutText.size() - 2),
       "Messages: 1\nDamaged: offset " + std::to_string(afterFirst + cutText.size() - 4) +
           ": text cut off by the end of the file\n",
       true},
      {"neither message nor end", header + first + std::string("\x05\x00junk", 6),
       "Messages: 1\nDamaged: offset " + std::to_string(afterFirst) +
           ": 0005 is neither a message (0002) nor the end (0000)\n",
       false},
      {"a stray byte", header + first + std::string(1, '\0'),
       "Messages: 1\nDamaged: offset " + std::to_string(afterFirst) +
           ": a single byte where a message or the end should be\n",
       false},
      {"message header cut short", header + first + cutText.substr(0, 12),
       "Messages: 1\nDamaged: offset " + std::to_string(afterFirst) +
           ": message header cut short\n",
       true},
      {"date cut off", header + first + cutText.substr(0, 14 + 5),
       "Messages: 1\nDamaged: offset " + std::to_string(dateAt) +
           ": date cut off by the end of the file\n",
       true},
  };
  for (const Case& c : cases) {
    const std::string path = file("damaged.pkt", c.bytes);
    const test::DumpRun run = test::runNorvadump({path});
    EXPECT_EQ(run.exitCode, 1) << c.name;
    EXPECT_EQ(dumpTail(run.out), c.tail) << c.name;
    // damage keeps its trailing newline, so stderr must end with one too. garbageNote adds the
    // skipping notice that comes before it.
    const std::string damage = c.tail.substr(c.tail.find("Damaged: ") + 9);
    EXPECT_EQ(run.err, std::string(c.garbageNote ? "\nSkipping garbage in PKT file...\n" : "") +
                           "norvadump: " + path + ": damaged at " + damage)
        << c.name;
  }
}

TEST_F(NorvadumpTest, PacketEndsWithoutZeroWordOrWithBytesAfterIt) {
  const std::string packet = test::buildPacket(test::PacketSpec{}, {shortMessage("One")});
  // Removes the 2-byte zero word. The run still exits 0 and states where the file ends.
  const std::string noEnd = packet.substr(0, packet.size() - 2);
  const size_t end = noEnd.size();
  test::DumpRun run = test::runNorvadump({file("a.pkt", noEnd)});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(dumpTail(run.out), "Messages: 1\nEnd: no zero word, the file ends at offset " +
                                   std::to_string(end) + "\n");
  // Three bytes after the zero word are reported, but they are not damage.
  run = test::runNorvadump({file("b.pkt", packet + "xyz")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(dumpTail(run.out), "Messages: 1\nEnd: zero word at offset " + std::to_string(end) +
                                   ", 3 bytes after it\n");
}

// A packet of another program: crashwrite posts an echomail message. Its
// date and MSGID serial come from the clock; the rest is compared whole.
TEST_F(NorvadumpTest, PacketWrittenByCrashwrite) {
  // Skipped where the peer program is missing. It writes into its own out directory, so exactly
  // one file must appear there.
  if (!test::havePeer("crashwrite")) GTEST_SKIP() << "crashwrite not installed";
  const std::string body = file("body.txt", "Hello from crashwrite\nSecond line\n");
  std::filesystem::create_directory(dir.path() + "out");
  const test::RunResult wrote =
      test::runProgram(test::peerProgram("crashwrite"), {"DIR",      dir.path() + "out",
                                                         "FROMNAME", "Ingrid Halvorsen",
                                                         "FROMADDR", "2:250/10",
                                                         "TONAME",   "All",
                                                         "TOADDR",   "2:250/1",
                                                         "SUBJECT",  "From crashwrite",
                                                         "AREA",     "NORVA.TEST",
                                                         "ORIGIN",   "Halden BBS",
                                                         "TEXT",     body,
                                                         "PASSWORD", "secret"},
                       dir.path());
  ASSERT_EQ(wrote.exitCode, 0) << wrote.output;
  std::vector<std::string> packets;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "out")) {
    packets.push_back(entry.path().string());
  }
  ASSERT_EQ(packets.size(), 1u);

  const test::DumpRun run = test::runNorvadump({packets.front()});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  // Each line that begins with prefix and ends with suffix gets "<...>"
  // between the two.
  struct Mask {
    std::string_view prefix;
    std::string_view suffix;
  };
  // The masked parts are the dates, the MSGID serial and the program version. "Date: " with an
  // empty suffix masks both the header date and the message date.
  const Mask masks[] = {{"Date: ", ""},
                        {"^AMSGID: 2:250/10.0 ", ""},
                        {"--- CrashWrite II/Linux ", ""},
                        {"Program: No product id allocated ", " (product code 00FE)"}};
  std::string out;
  for (size_t at = 0; at < run.out.size();) {
    // std::min turns npos into the end, so a last line without "\n" still ends. Each kept line
    // gets a "\n" back, so such a line gains one.
    const size_t end = std::min(run.out.find('\n', at), run.out.size());
    std::string_view line(run.out.data() + at, end - at);
    std::string masked(line);
    for (const Mask& m : masks) {
      if (line.starts_with(m.prefix) && line.ends_with(m.suffix)) {
        // Every mask is tried, and a later match would replace an earlier one; these prefixes are
        // distinct.
        masked = std::string(m.prefix) + "<...>" + std::string(m.suffix);
      }
    }
    out += masked + "\n";
    at = end + 1;
  }
  EXPECT_EQ(out,
            "Packet type 2+\n"
            "Origin: 2:250/10\n"
            "Destination: 2:250/1\n"
            "Program: No product id allocated <...> (product code 00FE)\n"
            "Date: <...>\n"
            "Baud: 0\n"
            "Capability: 0001, copy 0100\n"
            "Password: set\n"
            "\n"
            "Message 1\n"
            "From: Ingrid Halvorsen, 250/10\n"
            "To: All, 250/1\n"
            "Subject: From crashwrite\n"
            "Date: <...>\n"
            "Attribute: 0000\n"
            "Cost: 0\n"
            "Text: 141 bytes\n"
            "AREA:NORVA.TEST\n"
            "^AMSGID: 2:250/10.0 <...>\n"
            "Hello from crashwrite\n"
            "Second line\n"
            "--- CrashWrite II/Linux <...>\n"
            " * Origin: Halden BBS (2:250/10.0)\n"
            "\n"
            "Messages: 1\n"
            "End: zero word at offset 271\n");
}

// A NORVA.DUP as the mail processor writes it: oldest first, the empty
// slots in front of a table that is not full.
TEST_F(NorvadumpTest, DupeFileListsTheSignaturesOldestFirst) {
  auto table = std::make_unique<DupeTable>();
  for (uint32_t signature : {0x12345678u, 0x00000001u, 0xFFFF0000u}) table->insert(signature);
  // commit comes before encode. encode lays the table oldest first with the empty slots in front,
  // so three signatures in 16384 slots sit at 16381 to 16383.
  table->commit();
  const std::vector<uint8_t> bytes = table->encode();
  const std::string path = file("NORVA.DUP", std::string(bytes.begin(), bytes.end()));
  const test::DumpRun run = test::runNorvadump({path});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "NORVA.DUP duplicate signatures\n"
            "Slots: 16384\n"
            "Signatures: 3\n"
            "Oldest first (slot, signature):\n"
            "16381 12345678\n"
            "16382 00000001\n"
            "16383 FFFF0000\n");
}

// NORVA.DUX as the mail processor writes it beside NORVA.DUP: each slot's
// signature with its check, oldest first; a damaged file says where.
TEST_F(NorvadumpTest, DupeCheckFileListsTheChecksAndRefusesDamage) {
  auto table = std::make_unique<DupeTable>();
  // The second argument is the check. A signature inserted without one shows check 00000000.
  table->insert(0x12345678u, 0x0BADF00Du);
  table->insert(0x00000001u);  // no check known
  table->commit();
  const std::vector<uint8_t> bytes = table->encodeChecks();
  const std::string whole(bytes.begin(), bytes.end());
  const test::DumpRun run = test::runNorvadump({file("NORVA.DUX", whole)});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The CRC line must equal dupeFileCrc over the NORVA.DUP bytes of the same table, as eight
  // upper-case hex digits; the ninth char holds the NUL.
  char crc[9];
  const std::vector<uint8_t> dupes = table->encode();
  std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(dupeFileCrc(dupes)));
  EXPECT_EQ(run.out, std::string("NORVA.DUX duplicate checks\n"
                                 "Version: 1\n"
                                 "Slots: 16384\n"
                                 "NORVA.DUP CRC-32: ") +
                         crc +
                         "\n"
                         "Signatures: 2\n"
                         "Oldest first (slot, signature, check):\n"
                         "16382 12345678 0BADF00D\n"
                         "16383 00000001 00000000\n");

  struct Damage {
    const char* name;
    size_t offset;  // the byte flipped; npos: the file cut short by 8 bytes
    const char* reason;
  };
  // Records are 8 bytes and follow the header, so sizeof(DupeCheckHeader) + 8*16382 is slot
  // 16382's record. 16384 records make 131072 bytes, which with the header gives 131104; cutting 8
  // leaves 131096.
  const Damage cases[] = {
      {"a header byte", 9, "the header's CRC-32 does not match"},
      {"a record", sizeof(DupeCheckHeader) + 8 * 16382, "the records' CRC-32 does not match"},
      {"cut short", std::string::npos, "131096 bytes for 16384 slots, expected 131104 for 16384"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = whole;
    if (c.offset == std::string::npos) {
      damaged.resize(damaged.size() - 8);
    } else {
      // XOR with 0x40 flips one bit, so the byte always differs from the original.
      damaged[c.offset] = static_cast<char>(damaged[c.offset] ^ 0x40);
    }
    const std::string path = file("NORVA.DUX", damaged);
    const test::DumpRun bad = test::runNorvadump({path});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "norvadump: " + path + ": " + c.reason + "\n");
  }
}

TEST_F(NorvadumpTest, FilesAreRecognisedByContentNotByName) {
  const std::string packet = test::buildPacket(test::PacketSpec{}, {});
  // Zero bytes of NORVA.DUP's exact size. They dump as the dupe file even when named .pkt, while a
  // packet named NORVA.DUP dumps as a packet.
  const std::string emptyDupes(kDupeFileSize, '\0');
  test::DumpRun run = test::runNorvadump({file("NORVA.DUP", packet)});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.out, StartsWith("Packet type 2+\n"));

  run = test::runNorvadump({file("0001a2b3.pkt", emptyDupes)});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.out, StartsWith("NORVA.DUP duplicate signatures\n"));

  // 65536 bytes with the packet type word 2 at 18 but neither a message
  // nor the end after the header: NORVA.DUP's exact size is the more
  // particular mark. --format takes it as a packet all the same.
  std::string lookalike = emptyDupes;
  // The word 2 at 18 is the packet type. Byte 58, just past the 58-byte header, makes the next
  // word 0007, neither a message nor the end.
  lookalike[18] = 2;
  lookalike[58] = 7;
  run = test::runNorvadump({file("lookalike", lookalike)});
  EXPECT_THAT(run.out, StartsWith("NORVA.DUP duplicate signatures\n"));
  run = test::runNorvadump({"--format", "packet", file("lookalike", lookalike)});
  EXPECT_EQ(run.exitCode, 1);
  // Forced as a packet, the dump reads type 2, finds damage after the header and exits 1.
  EXPECT_THAT(run.out, StartsWith("Packet type 2\n"));

  const std::string text = file("notes.txt", "Just some text, nothing of Norva's.\n");
  run = test::runNorvadump({text});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "norvadump: " + text + ": not a kind of file that norvadump knows\n");

  // The "--format=NAME" spelling works too. A forced dupes format rejects the text file by its
  // size alone.
  run = test::runNorvadump({"--format=dupes", text});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "norvadump: " + text + ": not 65536 bytes\n");
}

// A JAM base written by the suite's own JAM writer, with a deleted
// message, a number without a message and a last-read record.
class NorvadumpJamTest : public NorvadumpTest {
 protected:
  void SetUp() override {
    // A base path without extension; the files get .jhr, .jdx, .jdt and .jlr beside it.
    base = dir.path() + "echo";
    write({.from = "Ingrid Halvorsen",
           .to = "All",
           .subject = "Nodelist",
           .text = "\x01MSGID: 2:250/7 0000abcd\r\x01REPLY: 2:250/1 12345678\r\x01TZUTC: 0100\r"
                   "Hej p\x86 dig\r--- Editor\rSEEN-BY: 250/1 7\r\x01PATH: 250/7\r"});
    write({.from = "Anna", .to = "Bert", .subject = "Deleted", .text = "Gone\r"});
    write({.from = "Anna", .to = "Bert", .subject = "Number only", .text = "Never seen\r"});
    write({.text = "Private\rno CR at the end"});
    closeJamBase(runScope.session().jam);
    // Read only after closeJamBase, so the files hold all four messages. header() depends on jdx
    // being loaded here.
    jhr = test::readFile(base + ".jhr");
    jdx = test::readFile(base + ".jdx");
    // Fixed dates instead of the time of writing; message 2 deleted,
    // number 3 without a message, message 4 local and private.
    for (int i = 0; i < 4; ++i) set(jhr, header(i) + 44, 1000000000);
    set(jhr, header(1) + 52, 0x81000000);
    set(jhr, header(3) + 52, 0x01000005);
    set(jhr, 4, 999999999);  // date created
    // Index records are 8 bytes, so offset 16 is record 3. All bits set there make the dump show
    // "no message".
    std::memset(jdx.data() + 16, 0xFF, 8);
    save();
    // A last-read file with one 16-byte record, which the dump lists as one user entry.
    test::writeFile(base + ".jlr",
                    std::string("\x78\x56\x34\x12\x07\0\0\0\x01\0\0\0\x04\0\0\0", 16));
  }
  // Closes the session's JAM base once more at the end of every test.
  void TearDown() override { closeJamBase(runScope.session().jam); }

  // Writes a message dated 9 Sep 2001 01:46:40 (the builder's date).
  void write(const test::MessageSpec& spec) {
    auto message = test::messageRecord(spec);
    // The false argument is passed through to writeJamMessage unchanged.
    ASSERT_TRUE(writeJamMessage(runScope.session().jam, base, *message, false));
  }
  uint32_t header(int position) const {
    // An index record holds the receiver CRC and then the header offset. This returns the second
    // word, the offset of the message header in .jhr.
    return loadLe32(reinterpret_cast<const uint8_t*>(jdx.data()) + 8 * position + 4);
  }
  static void set(std::string& bytes, size_t offset, uint32_t value) {
    // Writes 32 bits little-endian in place; offset + 4 must stay within bytes.
    storeLe32(reinterpret_cast<uint8_t*>(bytes.data()) + offset, value);
  }
  // Writes both edited images back; .jdt and .jlr are left as they are.
  void save() const {
    test::writeFile(base + ".jhr", jhr);
    test::writeFile(base + ".jdx", jdx);
  }

  test::RunScope runScope;
  std::string base;
  std::string jhr, jdx;
};

TEST_F(NorvadumpJamTest, HeaderBlockThenEveryMessage) {
  // Header offsets 1024, 1246 and 1480 follow the 1024-byte header info block. Text offsets 0, 22
  // and 38 point into .jdt. The deleted message is still dumped with its text, and number 3 shows
  // just "no message".
  const test::DumpRun run = test::runNorvadump({base + ".jhr"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "JAM message base " + base + "\n" +
                         "Header info block\n"
                         "Created: 2001-09-09 01:46:39\n"
                         "Modification counter: 4\n"
                         "Active messages: 4\n"
                         "Password CRC: FFFFFFFF (none)\n"
                         "Base message number: 1\n"
                         "Reserved bytes: all zero\n"
                         "Index records: 4\n"
                         "\n"
                         "Message 1\n"
                         "Index record at offset 0: receiver CRC C4E78E22, header at offset 1024\n"
                         "Revision: 1\n"
                         "Attributes: 01000000 (TypeEcho)\n"
                         "Attributes 2: 00000000\n"
                         "Written: 2001-09-09 01:46:40\n"
                         "Received: 0\n"
                         "Processed: 2001-09-09 01:46:40\n"
                         "Times read: 0\n"
                         "MSGID CRC: D31ADB36\n"
                         "REPLY CRC: 65F5F5BE\n"
                         "Reply to: 0, first reply: 0, next reply: 0\n"
                         "Password CRC: FFFFFFFF (none)\n"
                         "Cost: 0\n"
                         "Subfields: 146 bytes\n"
                         "  2 SENDERNAME: Ingrid Halvorsen\n"
                         "  3 RECEIVERNAME: All\n"
                         "  4 MSGID: 2:250/7 0000abcd\n"
                         "  5 REPLYID: 2:250/1 12345678\n"
                         "  6 SUBJECT: Nodelist\n"
                         "  2001 SEENBY2D: 250/1 7\n"
                         "  2002 PATH2D: 250/7\n"
                         "  2000 FTSKLUDGE: TZUTC: 0100\n"
                         "Text offset: 0\n"
                         "Text: 22 bytes\n"
                         "Hej p\u00e5 dig\n"
                         "--- Editor\n"
                         "\n"
                         "Message 2\n"
                         "Index record at offset 8: receiver CRC 4BE9B8F1, header at offset 1246\n"
                         "Revision: 1\n"
                         "Attributes: 81000000 (TypeEcho Deleted)\n"
                         "Attributes 2: 00000000\n"
                         "Written: 2001-09-09 01:46:40\n"
                         "Received: 0\n"
                         "Processed: 2001-09-09 01:46:40\n"
                         "Times read: 0\n"
                         "MSGID CRC: FFFFFFFF (none)\n"
                         "REPLY CRC: FFFFFFFF (none)\n"
                         "Reply to: 0, first reply: 0, next reply: 0\n"
                         "Password CRC: FFFFFFFF (none)\n"
                         "Cost: 0\n"
                         "Subfields: 39 bytes\n"
                         "  2 SENDERNAME: Anna\n"
                         "  3 RECEIVERNAME: Bert\n"
                         "  6 SUBJECT: Deleted\n"
                         "Text offset: 22\n"
                         "Text: 5 bytes\n"
                         "Gone\n"
                         "\n"
                         "Message 3\n"
                         "Index record at offset 16: no message\n"
                         "\n"
                         "Message 4\n"
                         "Index record at offset 24: receiver CRC AD52D2FC, header at offset 1480\n"
                         "Revision: 1\n"
                         "Attributes: 01000005 (Local Private TypeEcho)\n"
                         "Attributes 2: 00000000\n"
                         "Written: 2001-09-09 01:46:40\n"
                         "Received: 0\n"
                         "Processed: 2001-09-09 01:46:40\n"
                         "Times read: 0\n"
                         "MSGID CRC: FFFFFFFF (none)\n"
                         "REPLY CRC: FFFFFFFF (none)\n"
                         "Reply to: 0, first reply: 0, next reply: 0\n"
                         "Password CRC: FFFFFFFF (none)\n"
                         "Cost: 0\n"
                         "Subfields: 53 bytes\n"
                         "  2 SENDERNAME: Anna Sender\n"
                         "  3 RECEIVERNAME: Bert Receiver\n"
                         "  6 SUBJECT: Hello\n"
                         "Text offset: 38\n"
                         "Text: 24 bytes, no CR at the end\n"
                         "Private\n"
                         "no CR at the end\n"
                         "\n"
                         "Messages: 2 active, 1 deleted, 1 numbers without a message\n"
                         "\n"
                         "Last-read records: 1\n"
                         "  user CRC 12345678, user id 7: last read 1, highest read 4\n");
}

TEST_F(NorvadumpJamTest, BaseNamedByAnyOfItsNames) {
  const test::DumpRun whole = test::runNorvadump({base + ".jhr"});
  ASSERT_EQ(whole.exitCode, 0);
  // ".JDT" is upper case while the files are lower case, so any of the names finds the base
  // whatever its case.
  for (const std::string& name : {base, base + ".jdx", base + ".JDT", base + ".jlr"}) {
    const test::DumpRun run = test::runNorvadump({name});
    EXPECT_EQ(run.exitCode, 0) << name;
    EXPECT_EQ(run.out, whole.out) << name;
  }
  // Upper-case files of a base named in lower case.
  for (const char* extension : {"jhr", "jdt", "jdx", "jlr"}) {
    std::string upper = extension;
    // c - 'a' + 'A' upper-cases only ASCII lower-case letters, which is all these extensions hold.
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    std::filesystem::rename(base + "." + extension, dir.path() + "ECHO." + upper);
  }
  const test::DumpRun upper = test::runNorvadump({base});
  EXPECT_EQ(upper.exitCode, 0);
  // The heading names the base after the files found, here upper-case ECHO.
  EXPECT_THAT(upper.out, StartsWith("JAM message base " + dir.path() + "ECHO\n"));
  EXPECT_THAT(upper.out, HasSubstr("Messages: 2 active, 1 deleted, 1 numbers without a message\n"));
  // A name that is no base.
  const test::DumpRun none = test::runNorvadump({dir.path() + "other"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err, "norvadump: " + dir.path() + "other: file not found\n");
}

// Damage is printed where it is found, with the file and the byte offset,
// the rest of the base is still printed, and the errorlevel is 1.
TEST_F(NorvadumpJamTest, DamageNamesTheFileAndOffset) {
  // Clean copies; each case restores them before damaging one thing.
  const std::string cleanJhr = jhr;
  const std::string cleanJdx = jdx;
  const std::string jhrName = base + ".jhr";
  const std::string jdxName = base + ".jdx";
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string expected;  // the first damage
    bool messagesFollow;
  };
  // Header 1 has 1246 - 1100 = 146 bytes of subfields. A length of 149 makes the area run 3 bytes
  // into header 2 at 1246. 1024 + 48 = 1072 is the message number, and 1024 + 76 is the first
  // subfield, with its length 4 bytes on. 1000 bytes cut the 1024-byte info block.
  const Case cases[] = {
      {"header offset outside .jhr", [&] { set(jdx, 4, 99999); },
       jdxName + " offset 4: header offset 99999 outside the headers of " + jhrName +
           " (1609 bytes)",
       true},
      {"header without signature", [&] { jhr[1246] = 'X'; },
       jhrName + " offset 1246: no JAM signature", true},
      {"text beyond .jdt", [&] { set(jhr, 1480 + 64, 1000); },
       jhrName + " offset 1540: text of 1000 bytes at 38 reaches beyond " + base +
           ".jdt (62 bytes)",
       true},
      {"subfield beyond its area", [&] { set(jhr, 1024 + 76 + 4, 5000); },
       jhrName + " offset 1100: subfield 2 of 5000 bytes reaches beyond the subfield area", true},
      {"a subfield head cut short", [&] { set(jhr, 1024 + 8, 1246 - 1100 + 3); },
       jhrName + " offset 1246: 3 bytes after the last subfield", true},
      {"message number", [&] { set(jhr, 1024 + 48, 9); },
       jhrName + " offset 1072: message number 9 in the header", true},
      {"index cut inside a record", [&] { jdx += "abc"; },
       jdxName + " offset 32: 3 bytes after the last whole record", true},
      {"header info block cut short", [&] { jhr.resize(1000); },
       jhrName + " offset 1000: the header info block is cut short", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jhr = cleanJhr;
    jdx = cleanJdx;
    c.damage();
    save();
    // JAM is forced and the base is named without extension; the damage line must match both
    // stderr and stdout.
    const test::DumpRun run = test::runNorvadump({"--format=jam", base});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "norvadump: " + base + ": damaged at " + c.expected + "\n");
    EXPECT_THAT(run.out, HasSubstr("Damaged: " + c.expected + "\n"));
    // Only when the info block is whole do the messages and the last-read records follow the
    // damage.
    if (c.messagesFollow) {
      EXPECT_THAT(run.out, HasSubstr("\nLast-read records: 1\n"));
    }
  }
}

TEST_F(NorvadumpTest, CommandLineAndErrorlevels) {
  const test::DumpRun help = test::runNorvadump({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, StartsWith("Usage: norvadump [--format NAME] FILE\n"));
  EXPECT_THAT(help.out, HasSubstr("\n  packet  FTS-0001 packet (type 2, 2+ or 2.2)\n"));
  EXPECT_THAT(help.out, HasSubstr("\n  dupes   NORVA.DUP, the duplicate signatures\n"));

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string firstLine;
  };
  const std::string missing = dir.path() + "missing.pkt";
  // Usage errors exit 2 and carry the full usage text on stderr. A missing or unrecognised file
  // exits 1. stdout stays empty in every case.
  const Case cases[] = {
      {{}, 2, "norvadump: no file given\n"},
      {{"a", "b"}, 2, "norvadump: one file at a time\n"},
      {{"-x", "a"}, 2, "norvadump: unknown option \"-x\"\n"},
      {{"--format"}, 2, "norvadump: --format needs a name\n"},
      {{"--format", "squish", "a"}, 2, "norvadump: unknown format \"squish\"\n"},
      {{missing}, 1, "norvadump: " + missing + ": file not found\n"},
      {{dir.path()}, 1, "norvadump: " + dir.path() + ": not a kind of file that norvadump knows\n"},
  };
  for (const Case& c : cases) {
    const test::DumpRun run = test::runNorvadump(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.firstLine;
    EXPECT_EQ(run.out, "") << c.firstLine;
    // Only the first stderr line is compared.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.firstLine);
    if (c.exitCode == 2) {
      EXPECT_THAT(run.err, HasSubstr(help.out)) << c.firstLine;
    }
  }
}

}  // namespace
}  // namespace norva
