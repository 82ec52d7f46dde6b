// norvadump on *.MSG files laid out byte by byte: the whole dump text,
// recognition by content, and damaged files with their errorlevel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/stored_msg.h"
#include "tests/support/norvadump_runner.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using ::testing::HasSubstr;

class NorvadumpMsgTest : public ::testing::Test {
 protected:
  // Writes bytes under the temporary directory and returns the path. The files last as long as the
  // fixture's dir.
  std::string file(std::string_view name, std::string_view bytes) {
    const std::string path = dir.path() + std::string(name);
    test::writeFile(path, bytes);
    return path;
  }
  test::TempDir dir;
};

TEST_F(NorvadumpMsgTest, PrintsHeaderKludgesAndText) {
  test::MsgSpec m;
  m.from = "Ingrid Halvorsen";
  m.subject = "Hej p\x86 dig";
  m.attribute = 0x0181;
  m.text =
      "\x01INTL 2:250/1 1:100/7\r\x01"
      "FMPT 3\r\x01TOPT 4\r\x01MSGID: 1:100/7.3 1a2b3c4d\r"
      "Hello\r\rBye";
  m.origNet = 100;
  m.origNode = 7;
  std::string bytes = test::msgBytes(m);
  // The 16-character sender and its zero end at offset 16. Byte 20 lies inside the 36-byte field
  // after that zero, and the From line shows the dump ignores it.
  bytes[20] = 'X';      // a byte after the sender's zero, as some writers leave
  bytes[176] = '\x8d';  // DOS date 2025-12-13, time 08:10:02
  bytes[177] = '\x5b';
  bytes[178] = '\x41';
  bytes[179] = '\x41';
  // Four bytes after the text's zero byte. The 190-byte header plus 75 text bytes puts the zero at
  // 265, and the End line reports the 4 bytes rather than damage.
  bytes += "tail";
  const std::string path = file("17.MSG", bytes);
  const test::DumpRun r = test::runNorvadump({path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The origin takes its point from FMPT and the destination from TOPT. Kludges are listed once
  // under their count and again in the text, with ^A for byte 01. Subject byte 86 prints as UTF-8
  // C3 A5.
  EXPECT_EQ(r.out,
            "Stored message (*.MSG)\n"
            "From: Ingrid Halvorsen, 100/7\n"
            "To: Sysop Name, 250/1\n"
            "Subject: Hej p\xC3\xA5 dig\n"
            "Date: \"07 Mar 24  09:05:03\" = 2024-03-07 09:05:03\n"
            "Written: DOS date 5B8D, time 4141 = 2025-12-13 08:10:02\n"
            "Arrived: 00000000\n"
            "Times read: 0\n"
            "Cost: 0\n"
            "Reply to: 0, next reply: 0\n"
            "Attribute: 0181 (Pvt K/s Local)\n"
            "Origin: 1:100/7.3\n"
            "Destination: 2:250/1.4\n"
            "Kludge lines: 4\n"
            "  INTL 2:250/1 1:100/7\n"
            "  FMPT 3\n"
            "  TOPT 4\n"
            "  MSGID: 1:100/7.3 1a2b3c4d\n"
            "Text: 75 bytes, no CR at the end\n"
            "^AINTL 2:250/1 1:100/7\n"
            "^AFMPT 3\n"
            "^ATOPT 4\n"
            "^AMSGID: 1:100/7.3 1a2b3c4d\n"
            "Hello\n"
            "\n"
            "Bye\n"
            "End: zero byte at offset 265, 4 bytes after it\n");
}

TEST_F(NorvadumpMsgTest, DamagedFiles) {
  test::MsgSpec good;
  test::MsgSpec unterminated = good;
  unterminated.terminated = false;
  test::MsgSpec badIntl = good;
  badIntl.text = "Hi\r\x01INTL 2:250/1 2:250\r";
  test::MsgSpec otherNode = good;
  otherNode.text = "\x01INTL 2:250/9 2:250/10\r";
  std::string longSender = test::msgBytes(good);
  // Overwrites the whole 36-byte sender field, so no zero byte ends it.
  for (int i = 0; i < 36; ++i) longSender[i] = 'A';
  struct Case {
    const char* name;
    std::string bytes;
    const char* damage;
  } cases[] = {
      {"torn header", test::msgBytes(good).substr(0, 120),
       "Damaged: offset 0: the header is 120 bytes, expected 190\n"},
      {"no zero byte", test::msgBytes(unterminated),
       "Damaged: offset 225: the text has no zero byte at its end\n"},
      {"INTL without the origin", test::msgBytes(badIntl),
       "Damaged: offset 193: wrong INTL line\n"},
      {"INTL of another node", test::msgBytes(otherNode), "Damaged: offset 190: wrong INTL line\n"},
      {"sender without zero", longSender,
       "Damaged: offset 0: the sender has no zero byte within 36 bytes\n"},
  };
  // The format is forced, so each case must give exit 1, its Damaged line on stdout and a "damaged
  // at offset" line on stderr. In badIntl the INTL line follows "Hi\r", at 190 + 3 = 193. In
  // otherNode it opens the text at 190.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file("1.MSG", c.bytes);
    const test::DumpRun r = test::runNorvadump({"--format", "msg", path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, HasSubstr(c.damage));
    EXPECT_THAT(r.err, HasSubstr("damaged at offset"));
  }
}

TEST_F(NorvadumpMsgTest, RecognisedByContent) {
  // The name has no .MSG, so recognition goes by content alone.
  const std::string path = file("netmail.bin", test::msgBytes(test::MsgSpec{}));
  EXPECT_THAT(test::runNorvadump({path}).out, ::testing::StartsWith("Stored message (*.MSG)\n"));
  // A date that does not read is still taken, weakly.
  test::MsgSpec odd;
  // A date that cannot be read still gives exit 0 and a "not readable" Date line.
  odd.date = "yesterday";
  const test::DumpRun r = test::runNorvadump({file("2.MSG", test::msgBytes(odd))});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Date: \"yesterday\" not readable\n"));
}

}  // namespace
}  // namespace norva
