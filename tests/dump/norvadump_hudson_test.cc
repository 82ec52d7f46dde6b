// norvadump, the real binary, on Hudson bases written by the suite's own
// Hudson writer (and a message appended as the bulletin-board program
// writes it): whole dump texts, recognition by MSGINFO and by directory,
// and damaged records with their offsets and errorlevel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/le.h"
#include "dump/dump_format.h"
#include "dump/dump_packet.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_format.h"
#include "tests/support/hudson_raw.h"
#include "tests/support/norvadump_runner.h"
#include "tests/support/system_dir.h"

namespace norva::hudsontest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Appends text times times, so zero times gives an empty string. It spells out the 32 "^@" markers
// that the dump prints for zero bytes in a receiver field.
std::string repeated(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

class NorvadumpHudsonTest : public HudsonTest {
 protected:
  NorvadumpHudsonTest() {
    // The dump shows the dates of the subject tail in local time: UTC here.
    unsetenv("TZ");
    // tzset makes the C library reread the environment after TZ has been removed from it.
    tzset();
  }

  // Writes one message, then flushes and commits, so the files on disk hold it before any raw read
  // with base(). An ASSERT failure inside this helper returns only from the helper, not from the
  // calling test.
  void post(MessageRecord& m, uint16_t board, bool keepSeenBy = false) {
    ASSERT_EQ(writeHudsonMessage(session().hudson, m, board, keepSeenBy), 0);
    ASSERT_EQ(flushHudsonBuffers(session().hudson), 0);
    ASSERT_EQ(commitHudsonBase(session().hudson, false), 0);
  }

  // Three messages through the writer (an echomail with its SEEN-BY and
  // PATH, a netmail, a long echomail that is then deleted as the
  // bulletin-board program deletes it) and one appended as that program
  // writes a local message.
  void writeBase() {
    // Writes through session().hudson happen between open and close. closeHudsonBase runs before
    // deleteMessage and appendRaw because both edit the files directly.
    openHudsonBase(session().hudson, false);
    auto echo = test::messageRecord(
        {.from = "Ingrid Halvorsen",
         .to = "All",
         .subject = "Nodelist",
         .text = "AREA:NORVA.TEST\r\x01MSGID: 2:250/10 1a2b3c4d\rHej p\x86 dig\r--- \r"
                 " * Origin: Halden (2:250/10)\r",
         .date = kMessageDate});
    // SEEN-BY and PATH are set apart from the text. Passing keepSeenBy as true to post stores them
    // in the body, where the dump shows them after the origin line.
    setFieldText(echo->seenByLines, "SEEN-BY: 250/1 10\r");
    setFieldText(echo->pathLines, "\x01PATH: 250/10\r");
    echo->attribute = kAttrPrivate;
    post(*echo, kEchoBoard, true);

    auto net = test::messageRecord({.from = "Ingrid Halvorsen",
                                    .to = "SysOp",
                                    .subject = "Re: Hello",
                                    .text = "\x01INTL 2:250/1 2:250/10\rNo line end at the end",
                                    .date = kMessageDate});
    // Origin, destination, cost and the network attribute appear only in the dump of this header.
    // The three attribute flags show there as "Network attribute: 008B".
    net->origin = {2, 250, 10, 0};
    net->destination = {2, 250, 1, 0};
    net->attribute = kAttrKillSent | kAttrCrash | kAttrFileRequest;
    net->cost = 12;
    post(*net, kNetBoard);

    // Each line is "Line n" plus 53 characters and a CR, which makes 60 bytes. Five of them make
    // 300 bytes, more than one 256-byte text record holds, so the text takes records 2 and 3
    // (offset 512).
    std::string lines;  // 300 characters: two text records
    for (char n = '1'; n <= '5'; ++n) {
      lines += std::string("Line ") + n + " of a message that needs two text records to hold it.\r";
    }
    auto big =
        test::messageRecord({.subject = "A subject of fifty-seven characters that has no tail, see",
                             .text = lines,
                             .date = kMessageDate});
    post(*big, kEchoBoard);
    closeHudsonBase(session().hudson, false);
    // The position counts from zero, so this is the third header, the long echomail. The dump then
    // shows header 3 as deleted, and MSGINFO counts a total of 3.
    deleteMessage(2);

    RawMessage local;
    local.board = kEchoBoard;
    local.attribute = kHudsonLocal | kHudsonEchomailPending;
    // Month 13 makes the dump print this date as out of range.
    local.date = "13-40-01";
    // Appended as header 4, with its text in record 4, right after the two records of the long
    // message.
    appendRaw(dir(), local);

    // The bulletin-board program's reply links: message 4 answers message 1.
    RawBase b = base();
    // Headers are 198 bytes each. The words at +4, +8 and +12 are what the dump prints as
    // reply-to, see-also and times-read, so header 4 replies to 1, header 1 sees also 4, and
    // header 1 was read twice.
    storeLe32(&b.hdr[3 * 198 + 4], 1);
    storeLe32(&b.hdr[0 * 198 + 8], 4);
    storeLe16(&b.hdr[0 * 198 + 12], 2);
    put(b);
  }

  // Marks the message at position deleted in the header and both index
  // files and counts it down in MSGINFO.DAT.
  void deleteMessage(size_t position) {
    // position counts headers from zero. An index entry is 6 bytes and a receiver index entry is
    // 36 bytes, so one position addresses the same message in all three files.
    RawBase b = base();
    // The attribute byte at +32 gets the deleted bit. The board word at +36 is read here because
    // the MSGINFO count below needs it.
    b.hdr[position * 198 + 32] |= kHudsonDeleted;
    const uint16_t board = loadLe16(&b.hdr[position * 198 + 36]);
    storeLe32(&b.idx[position * 6], kDeletedMessageNumber);
    setDeletedReceiver(std::span<uint8_t, 36>(&b.toidx[position * 36], 36));
    // MSGINFO holds the total as 32 bits at offset 8. It holds one 16-bit active count per board
    // from offset 12, with board b at 12 + 2*(b-1); board 5 is at 20.
    storeLe32(&b.info[8], loadLe32(&b.info[8]) - 1);
    storeLe16(&b.info[12 + 2 * (board - 1)],
              static_cast<uint16_t>(loadLe16(&b.info[12 + 2 * (board - 1)]) - 1));
    put(b);
  }

  // Rewrites all five files whole from b, unchanged ones too, so a run sees exactly the bytes the
  // case gives.
  void put(const RawBase& b) {
    // Hands the byte vector to writeFile as chars through a string_view over the same storage.
    const auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
      test::writeFile(file(name),
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    write("MSGHDR.DAT", b.hdr);
    write("MSGIDX.DAT", b.idx);
    write("MSGTOIDX.DAT", b.toidx);
    write("MSGTXT.DAT", b.txt);
    write("MSGINFO.DAT", b.info);
  }
};

TEST_F(NorvadumpHudsonTest, InfoThenEachHeaderWithItsIndexEntriesAndText) {
  writeBase();
  // A deleted header and an out-of-range date are shown but do not count as damage: the run exits
  // 0 with nothing on stderr. Header offsets step by 198 and text offsets by 256, so record 4
  // starts at 1024.
  const test::DumpRun run = test::runNorvadump({file("MSGINFO.DAT")});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out,
            "Hudson message base\n"
            "Lowest: 1\n"
            "Highest: 4\n"
            "Total: 3\n"
            "Board 1: 1 active\n"
            "Board 5: 2 active\n"
            "\n"
            "MSGHDR.DAT: 4 headers\n"
            "MSGIDX.DAT: 4 entries\n"
            "MSGTOIDX.DAT: 4 entries\n"
            "MSGTXT.DAT: 5 text records\n"
            "\n"
            "Header 1 at offset 0\n"
            "Number: 1\n"
            "Board: 5\n"
            "Attribute: 0008 (Private)\n"
            "From: Ingrid Halvorsen\n"
            "To: All\n"
            "Subject: Nodelist\n"
            "Date: \"09-08-01\" \"07:06\" = 2001-09-08 07:06\n"
            "Reply to: 0\n"
            "See also: 4\n"
            "Times read: 2\n"
            "Index: 1, board 5\n"
            "Receiver index: All\n"
            "Subject tail: CRC 434AA02A (the subject's), message date 2001-09-08 07:06:05, "
            "run start 2001-09-09 01:46:40, check valid\n"
            "Text records: 1 from record 0 (offset 0)\n"
            "Text: 104 bytes\n"
            "^AMSGID: 2:250/10 1a2b3c4d\n"
            "Hej p\u00e5 dig\n"
            "--- \n"
            " * Origin: Halden (2:250/10)\n"
            "^ASEEN-BY: 250/1 10\n"
            "^APATH: 250/10\n"
            "\n"
            "Header 2 at offset 198\n"
            "Number: 2\n"
            "Board: 1\n"
            "Attribute: 0004 (Netmail)\n"
            "Network attribute: 008B (K/s Sent Crash Freq)\n"
            "Origin: 2:250/10\n"
            "Destination: 2:250/1\n"
            "Cost: 12\n"
            "From: Ingrid Halvorsen\n"
            "To: SysOp\n"
            "Subject: Re: Hello\n"
            "Date: \"09-08-01\" \"07:06\" = 2001-09-08 07:06\n"
            "Reply to: 0\n"
            "See also: 0\n"
            "Times read: 0\n"
            "Index: 2, board 1\n"
            "Receiver index: SysOp\n"
            "Subject tail: CRC 3EBB9BC9 (the subject's), message date 2001-09-08 07:06:05, "
            "run start 2001-09-09 01:46:40, check valid\n"
            "Text records: 1 from record 1 (offset 256)\n"
            "Text: 45 bytes, no CR at the end\n"
            "^AINTL 2:250/1 2:250/10\n"
            "No line end at the end\n"
            "\n"
            "Header 3 at offset 396\n"
            "Number: 3\n"
            "Board: 5\n"
            "Attribute: 0001 (Deleted)\n"
            "From: Anna Sender\n"
            "To: Bert Receiver\n"
            "Subject: A subject of fifty-seven characters that has no tail, see\n"
            "Date: \"09-08-01\" \"07:06\" = 2001-09-08 07:06\n"
            "Reply to: 0\n"
            "See also: 0\n"
            "Times read: 0\n"
            "Index: deleted, board 5\n"
            "Receiver index: * Deleted *\n"
            "Text records: 2 from record 2 (offset 512)\n"
            "Text: 300 bytes\n"
            "Line 1 of a message that needs two text records to hold it.\n"
            "Line 2 of a message that needs two text records to hold it.\n"
            "Line 3 of a message that needs two text records to hold it.\n"
            "Line 4 of a message that needs two text records to hold it.\n"
            "Line 5 of a message that needs two text records to hold it.\n"
            "\n"
            "Header 4 at offset 594\n"
            "Number: 4\n"
            "Board: 5\n"
            "Attribute: 0060 (EchoWaiting Local)\n"
            "From: Anna Sender\n"
            "To: Bert Receiver\n"
            "Subject: Hello\n"
            "Date: \"13-40-01\" \"07:06\" = out of range\n"
            "Reply to: 1\n"
            "See also: 0\n"
            "Times read: 0\n"
            "Index: 4, board 5\n"
            "Receiver index: Bert Receiver\n"
            "Subject tail: none\n"
            "Text records: 1 from record 4 (offset 1024)\n"
            "Text: 5 bytes\n"
            "Body\n"
            "\n"
            "Headers: 4, deleted 1\n");
}

TEST_F(NorvadumpHudsonTest, ATextPointerPastMsgtxtIsDamageWithItsOffset) {
  openHudsonBase(session().hudson, false);
  auto m = test::messageRecord({.subject = std::string(60, 's'),
                                .text = "Body\r",
                                .date = kMessageDate});  // too long for a subject tail
  post(*m, kEchoBoard);
  closeHudsonBase(session().hudson, false);
  // Changes header 1 after the writer has closed. The 32-bit start record at offset 14 becomes 3,
  // whose offset 3*256 = 768 lies past the single 256-byte record.
  RawBase b = base();
  storeLe32(&b.hdr[14], 3);  // MSGTXT.DAT holds one record
  put(b);

  // The base is named by its directory. The damage is written once to stderr with that path, and
  // in the dump as a Damaged line in place of the text. The closing count still follows.
  const test::DumpRun run = test::runNorvadump({dir()});
  // Errorlevel 1 marks damage even though the dump runs to its end.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "norvadump: " + dir() +
                         ": damaged at MSGHDR.DAT offset 14: text record 3 lies past the end of "
                         "MSGTXT.DAT (1 record)\n");
  EXPECT_EQ(run.out,
            "Hudson message base\n"
            "Lowest: 1\n"
            "Highest: 1\n"
            "Total: 1\n"
            "Board 5: 1 active\n"
            "\n"
            "MSGHDR.DAT: 1 header\n"
            "MSGIDX.DAT: 1 entry\n"
            "MSGTOIDX.DAT: 1 entry\n"
            "MSGTXT.DAT: 1 text record\n"
            "\n"
            "Header 1 at offset 0\n"
            "Number: 1\n"
            "Board: 5\n"
            "Attribute: 0000\n"
            "From: Anna Sender\n"
            "To: Bert Receiver\n"
            "Subject: ssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss\n"
            "Date: \"09-08-01\" \"07:06\" = 2001-09-08 07:06\n"
            "Reply to: 0\n"
            "See also: 0\n"
            "Times read: 0\n"
            "Index: 1, board 5\n"
            "Receiver index: Bert Receiver\n"
            "Text records: 1 from record 3 (offset 768)\n"
            "Damaged: MSGHDR.DAT offset 14: text record 3 lies past the end of MSGTXT.DAT (1 "
            "record)\n"
            "\n"
            "Headers: 1, deleted 0\n");
}

// Each record is checked against the others: the damage lines of the dump
// and the errorlevel, for one fault at a time in the base of writeBase().
TEST_F(NorvadumpHudsonTest, DamagedRecordsAreReportedWithFileAndOffset) {
  // Each case names a fault, a function that applies it to a copy of the intact base, and every
  // Damaged line expected, in the order the dump prints them.
  struct Case {
    const char* name;
    void (*damage)(RawBase& b);
    std::vector<std::string> damages;
  };
  // MSGTXT.DAT holds five 256-byte records, 1280 bytes. Cutting 100 leaves 1180: four whole
  // records (1024) and 156 bytes, so header 4's record 4 falls outside. The index has four 6-byte
  // entries, 24 bytes, and resizing to 18 keeps three. Header 4 starts at 3*198 = 594, so its text
  // pointer is at 608 and its board at 630. Byte 53 is header 1's receiver length.
  const Case cases[] = {
      {"MSGTXT.DAT cut inside its last record",
       [](RawBase& b) { b.txt.resize(b.txt.size() - 100); },
       {"MSGTXT.DAT offset 1024: 156 bytes after the last whole text record",
        "MSGHDR.DAT offset 608: text record 4 lies past the end of MSGTXT.DAT (4 records)"}},
      {"a header cut short",
       [](RawBase& b) { b.hdr.resize(b.hdr.size() + 10); },
       {"MSGHDR.DAT offset 792: 10 bytes after the last whole header"}},
      {"MSGIDX.DAT one entry short",
       [](RawBase& b) { b.idx.resize(18); },
       {"MSGIDX.DAT offset 18: 18 bytes, 4 headers need 24"}},
      {"an index entry with another number",
       [](RawBase& b) { storeLe32(&b.idx[6], 7); },
       {"MSGIDX.DAT offset 6: holds (7, board 1) for message 2 on board 1"}},
      {"a deleted message still in the index",
       [](RawBase& b) { storeLe32(&b.idx[12], 3); },
       {"MSGIDX.DAT offset 12: holds (3, board 5) for a deleted message on board 5"}},
      {"a receiver index entry that differs",
       [](RawBase& b) { b.toidx[0] = 2; },
       {"MSGTOIDX.DAT offset 0: holds \"Al\" for the receiver \"All\""}},
      {"a receiver name longer than its field",
       [](RawBase& b) { b.hdr[53] = 40; },
       {"MSGHDR.DAT offset 53: receiver of 40 characters, the field holds 35",
        // The whole field: "All" and its 32 zero bytes.
        "MSGTOIDX.DAT offset 0: holds \"All\" for the receiver \"All" + repeated("^@", 32) + "\""}},
      {"a board outside 1..500",
       [](RawBase& b) { storeLe16(&b.hdr[3 * 198 + 36], 0); },
       {"MSGHDR.DAT offset 630: board 0 is not one of 1..500",
        "MSGIDX.DAT offset 18: holds (4, board 5) for message 4 on board 0",
        "MSGINFO.DAT offset 20: board 5 counts 2 active messages, the headers 1"}},
      {"MSGINFO.DAT counting wrong",
       [](RawBase& b) {
         // A total of 5 where three headers are active, and board 1's count at offset 12 set to
         // zero although header 2 is on board 1.
         storeLe32(&b.info[8], 5);
         storeLe16(&b.info[12], 0);
       },
       {"MSGINFO.DAT offset 8: total 5, the headers hold 3 active messages",
        "MSGINFO.DAT offset 12: board 1 counts 0 active messages, the headers 1"}},
  };
  // The base is written once. Each case starts again from intact, so faults never add up.
  writeBase();
  const RawBase intact = base();
  for (const Case& c : cases) {
    RawBase b = intact;
    c.damage(b);
    put(b);
    const test::DumpRun run = test::runNorvadump({file("MSGINFO.DAT")});
    EXPECT_EQ(run.exitCode, 1) << c.name;
    std::vector<std::string> damages;
    // Collects every "Damaged: " line, dropping the 9-character prefix and keeping the text up to
    // the end of the line.
    for (size_t at = run.out.find("Damaged: "); at != std::string::npos;
         at = run.out.find("Damaged: ", at + 1)) {
      damages.push_back(run.out.substr(at + 9, run.out.find('\n', at) - at - 9));
    }
    EXPECT_EQ(damages, c.damages) << c.name;
    // stderr names only the first damage. When there are more, it adds the count in brackets, e.g.
    // " (3 damaged records in all)" for the board-0 case.
    std::string err = "norvadump: " + file("MSGINFO.DAT") + ": damaged at " + c.damages.front();
    if (c.damages.size() > 1) {
      err += " (" + std::to_string(c.damages.size()) + " damaged records in all)";
    }
    EXPECT_EQ(run.err, err + "\n") << c.name;
    // Damage does not stop the dump: the closing Headers line is still printed.
    EXPECT_THAT(run.out, HasSubstr("\nHeaders: ")) << c.name << ": the dump goes on";
  }
}

TEST_F(NorvadumpHudsonTest, RecognisedByMsginfoOrItsDirectoryWhateverTheCaseOfTheNames) {
  writeBase();
  const test::DumpRun byInfo = test::runNorvadump({file("MSGINFO.DAT")});
  ASSERT_EQ(byInfo.exitCode, 0);
  // The same dump is expected when the base is named by its directory, with or without the
  // trailing separator.
  EXPECT_EQ(test::runNorvadump({dir()}).out, byInfo.out);
  EXPECT_EQ(test::runNorvadump({dir().substr(0, dir().size() - 1)}).out, byInfo.out);
  // Lower-cases all five file names. Both the lower-case MSGINFO name and the directory must still
  // find the whole base.
  for (const char* name : {"MSGINFO", "MSGHDR", "MSGIDX", "MSGTOIDX", "MSGTXT"}) {
    std::string lower = std::string(name) + ".dat";
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fs::rename(file(std::string(name) + ".DAT"), file(lower));
  }
  const test::DumpRun lower = test::runNorvadump({file("msginfo.dat")});
  EXPECT_EQ(lower.exitCode, 0) << lower.err;
  EXPECT_EQ(lower.out, byInfo.out);
  EXPECT_EQ(test::runNorvadump({dir()}).out, byInfo.out);
}

TEST_F(NorvadumpHudsonTest, RecognitionRules) {
  // Two messages on board 4 put the word 2 at offset 18 of MSGINFO.DAT,
  // where a packet has its type: with MSGHDR.DAT beside it, it is the base.
  openHudsonBase(session().hudson, false);
  for (int i = 0; i < 2; ++i) {
    auto m = test::messageRecord({.text = "Body\r", .date = kMessageDate});
    post(*m, 4);
  }
  closeHudsonBase(session().hudson, false);
  // Read whole for the packet recogniser. recognisePacket alone rates this file a strong packet,
  // yet the run below dumps it as a Hudson base because MSGHDR.DAT lies beside it.
  const std::vector<uint8_t> info = test::readBytes(file("MSGINFO.DAT"));
  dump::DumpSource source;
  source.path = file("MSGINFO.DAT");
  source.size = info.size();
  source.head = info;
  ASSERT_EQ(dump::recognisePacket(source), dump::DumpMatch::kStrong);
  test::DumpRun run = test::runNorvadump({file("MSGINFO.DAT")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("Hudson message base\n"));

  // A MSGINFO.DAT alone is taken as a base whose other files are missing,
  // as long as its counts add up; other files of 1012 bytes are not known.
  test::TempDir other;
  // The total of 3 equals 1 on board 1 plus 2 on board 500 (active[499]). So the lone file passes
  // as a base, and the run stops at the missing MSGHDR.DAT with nothing on stdout.
  HudsonInfo counts{};
  counts.lowest = 1;
  counts.highest = 3;
  counts.total = 3;
  counts.active[0] = 1;
  counts.active[499] = 2;
  HudsonInfoBytes bytes{};
  encodeHudsonInfo(counts, bytes);
  const std::string lone = other.path() + "MSGINFO.DAT";
  // 1012 bytes: the 500 board words end at 12 + 2*500.
  test::writeFile(lone, std::string_view(reinterpret_cast<const char*>(bytes.data()), 1012));
  run = test::runNorvadump({lone});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "norvadump: " + lone + ": MSGHDR.DAT: file not found\n");
  // A total of 4 no longer matches the board counts, so the file is not recognised at all.
  counts.total = 4;
  encodeHudsonInfo(counts, bytes);
  test::writeFile(lone, std::string_view(reinterpret_cast<const char*>(bytes.data()), 1012));
  run = test::runNorvadump({lone});
  EXPECT_EQ(run.err, "norvadump: " + lone + ": not a kind of file that norvadump knows\n");
  // With the file removed, the directory holds nothing that norvadump recognises.
  EXPECT_TRUE(fs::remove(lone));
  run = test::runNorvadump({other.path()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "norvadump: " + other.path() + ": not a kind of file that norvadump knows\n");
}

TEST_F(NorvadumpHudsonTest, MsginfoFmgShowsThePendingUpdateOfMessageBaseSharing) {
  // With sharing on, the writer's files end in .FMG. Named by MSGINFO.FMG, the dump reads the .FMG
  // siblings, as the file count lines show.
  sharing(true);
  openHudsonBase(session().hudson, false);
  auto m = test::messageRecord(
      {.subject = std::string(60, 's'), .text = "Body\r", .date = kMessageDate});
  post(*m, kEchoBoard);
  closeHudsonBase(session().hudson, false);
  const test::DumpRun run = test::runNorvadump({file("MSGINFO.FMG")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\nMSGHDR.FMG: 1 header\nMSGIDX.FMG: 1 entry\n"
                                 "MSGTOIDX.FMG: 1 entry\nMSGTXT.FMG: 1 text record\n"));
  EXPECT_THAT(run.out, HasSubstr("\nText: 5 bytes\nBody\n"));
}

TEST_F(NorvadumpHudsonTest, UsageListsTheFormat) {
  const test::DumpRun help = test::runNorvadump({"--help"});
  // Only the hudson line of the usage text is checked.
  EXPECT_THAT(help.out,
              HasSubstr("\n  hudson  Hudson message base: its MSGINFO.DAT or its directory\n"));
}

}  // namespace
}  // namespace norva::hudsontest
