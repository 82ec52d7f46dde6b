// Writes the seed corpora of the fuzz targets from the test fixtures:
//   norva_fuzz_seeds <dir>   (dir/packet_reader_fuzz/..., dir/packet_date_fuzz/...)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/packets.h"

namespace {

using norva::test::EchoText;
using norva::test::PacketMessage;
using norva::test::PacketSpec;
using norva::test::TestPacketType;

// The directory is made first so that each corpus folder exists before its first file; binary mode
// keeps CR and zero bytes as they were built.
void save(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// The number n goes into both the subject and the MSGID, so that each seed message differs.
PacketMessage echomail(int n) {
  PacketMessage m;
  m.subject = "Message " + std::to_string(n);
  EchoText t;
  t.kludges = {"MSGID: 2:250/30.1 0000000" + std::to_string(n), "PID: Test 1.0"};
  t.lines = {"Line one", "Line two"};
  t.seenBy = {"250/1 10 20 30"};
  t.path = {"250/30 10"};
  m.text = norva::test::echomailText(t);
  return m;
}

PacketMessage netmail() {
  PacketMessage m;
  m.origin = {0, 280, 1, 0};
  m.destination = {0, 250, 1, 0};
  m.attribute = 0x0181;
  m.date = "Mon  1 Jan 01 02:34";
  m.toName = "Sysop";
  // The string is split after "\x01" so that the hex escape does not also take the 'F' of FMPT as
  // one of its digits.
  m.text =
      "\x01INTL 2:250/1 2:280/1\r\x01"
      "FMPT 3\rHello\r";
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the root directory, is accepted.
  if (argc != 2) {
    std::fprintf(stderr, "usage: norva_fuzz_seeds <dir>\n");
    return 1;
  }
  const std::filesystem::path root = argv[1];
  const std::filesystem::path packets = root / "packet_reader_fuzz";
  save(packets, "type2plus", norva::test::buildPacket(PacketSpec{}, {echomail(1), netmail()}));

  PacketSpec two;
  two.type = TestPacketType::kType2;
  two.origin = {0, 280, 1, 0};
  two.destination = {0, 250, 1, 0};
  save(packets, "type2", norva::test::buildPacket(two, {netmail()}));

  PacketSpec twoTwo;
  twoTwo.type = TestPacketType::kType22;
  twoTwo.origin = {2, 250, 10, 1};
  save(packets, "type22", norva::test::buildPacket(twoTwo, {echomail(2)}));

  PacketSpec password;
  password.password = "secret";
  password.origin = {2, 250, 10, 4};
  password.pointNetInAuxNet = true;
  save(packets, "password", norva::test::buildPacket(password, {echomail(3)}));

  // A 40-byte to-name; the garbage seed puts six junk bytes and this message among well-formed
  // ones, after a bare packet header.
  PacketMessage longName = echomail(4);
  longName.toName = std::string(40, 'N');
  save(packets, "garbage",
       norva::test::packetHeader(PacketSpec{}) + norva::test::packedMessage(echomail(5)) +
           std::string("\x02\x00junk", 6) + norva::test::packedMessage(longName) +
           norva::test::packedMessage(echomail(6)));

  // The 3000-byte text cannot fit in the 2000 bytes kept below, so the truncated seed ends inside
  // this message.
  PacketMessage big = echomail(7);
  big.text = std::string(3000, 'x') + "\r";
  save(packets, "truncated",
       norva::test::buildPacket(PacketSpec{}, {echomail(8), big}).substr(0, 2000));

  const std::filesystem::path dates = root / "packet_date_fuzz";
  // Well-formed dates in several layouts, plus malformed and out-of-range texts; each one is saved
  // as its own seed file.
  const std::vector<std::string> dateTexts = {"01 Jan 86  02:34:56",  "Mon  1 Jan 01 02:34",
                                              "15-06-99 12:00:00",    "garbage date xx",
                                              "31 Dec 1999 23:59:59", "-1 Foo +65536 99:99:99"};
  for (size_t i = 0; i < dateTexts.size(); ++i)
    save(dates, "date" + std::to_string(i), dateTexts[i]);
  return 0;
}
