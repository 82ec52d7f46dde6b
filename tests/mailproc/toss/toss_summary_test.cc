/*
 * Checks the two reports that writeTossReports writes and the new-mail netmail that
 * sendNewMailWarning writes. The summary is added after any text already in its file, and the list
 * of tossed area tags is added after any tags already in its file. TossSummaryTest points both
 * report settings into the temporary system directory, sets bad board 7 and a fixed start time,
 * and fills the area and export tables directly. Each test then sets run statistics, calls
 * writeTossReports, and compares the file byte for byte with the heading constants below. Only an
 * area's committed counters reach the reports. NewMailWarningTest fixes the start time and MSGID
 * serial so the stored kludges are predictable.
 */
#include "mailproc/toss/toss_summary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/le.h"
#include "common/message_record.h"
#include "common/msg_format.h"
#include "common/stored_message.h"
#include "mailproc/toss/new_mail_warning.h"
#include "platform/clock.h"
#include "tests/support/tables_test.h"

namespace norva {
namespace {

namespace fs = std::filesystem;

// Friday, 5 January 2024, 9:05.
constexpr platform::LocalTime kStart{2024, 1, 5, 9, 5, 41, 5};

// The first line of the summary; it starts with a newline, and the date comes from kStart. The day
// is padded to two places and the hour is not.
const std::string kHead =
    "\n----------  Fri  5 Jan 24 9:05, NorvaXG 1.60 - Toss Summary\n\n\n"
    "Board  Area name                                           #Msgs  Dupes\n"
    "-----  --------------------------------------------------  -----  -----\n";
// Repeated before the totals row that ends the area table.
const std::string kDash =
    "-----  --------------------------------------------------  -----  -----\n";
// Printed only when at least one node or the unlisted counters have something to show, as the
// tests below show.
const std::string kReceivedHeads =
    "\n\nReceived from node        #Msgs  Dupes  Sec V\n"
    "------------------------  -----  -----  -----\n";
const std::string kSentHeads =
    "\n\nSent to node              #Msgs\n"
    "------------------------  -----\n";
const std::string kEnd = "\n\n\n";

// Gives a set of names so a whole directory can be compared before and after a call, to prove
// nothing was created.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class TossSummaryTest : public test::TablesTest {
 protected:
  TossSummaryTest() {
    setFieldText(config().summaryLogName, summaryPath());
    setFieldText(config().tossedAreasList, listPath());
    config().badBoard = 7;
    run().log.startLocal = kStart;
  }

  // Both report files go into the temporary system directory, so each test can read them back and
  // delete them.
  std::string summaryPath() const { return sys.file("toss.sum"); }
  std::string listPath() const { return sys.file("tossed.lst"); }

  // Adds an area to the table; jamPath makes it a JAM area, a board a
  // Hudson area, neither a pass-through area.
  AreaEntry& addArea(std::string_view tag, uint16_t tossed, uint16_t dupes, uint16_t board = 0,
                     std::string_view jamPath = "") {
    AreaEntry& area = tables().areas.emplace_back();
    setFieldText(area.tag, tag);
    setFieldText(area.jamPath, jamPath);
    area.board = board;
    area.tossed = tossed;
    area.dupes = dupes;
    // The committed pair is set to the same values, which puts the area in the reports; a test
    // clears it to leave the area out.
    area.tossedCommitted = tossed;
    area.dupesCommitted = dupes;
    return area;
  }

  ExportEntry& addEntry(const NodeAddress& address, uint16_t received, uint16_t dupes,
                        uint16_t violations, uint16_t sent) {
    ExportEntry& entry = tables().exportEntries.emplace_back();
    entry.address = address;
    entry.received = received;
    entry.receivedDupes = dupes;
    entry.securityViolations = violations;
    entry.sent = sent;
    return entry;
  }
};

TEST_F(TossSummaryTest, SeveralAreasAndNodes) {
  // Earlier runs' reports stay in front of this one's.
  test::writeFile(summaryPath(), "earlier summary\n");
  test::writeFile(listPath(), "OLD.AREA\n");
  // 321 echomails: the sum of the four areas that tossed mail.
  run().stats.echomailStored = 3 + 17 + 300 + 1;
  run().stats.duplicates = 1 + 2 + 4;
  run().stats.badMessages = 2;
  const std::string longTag(50, 'L');
  addArea("ALPHA.JAM", 3, 1, 0, "/bbs/jam/alpha");
  addArea("BETA.QUIET", 0, 0, 12);
  addArea("GAMMA.HUDSON", 17, 0, 500);
  // With neither a board nor a JAM path, the area shows "None" in the board column.
  addArea("PASS.THROUGH", 300, 2);
  addArea("ONLY.DUPES", 0, 4, 3);
  // Counted in a packet that was not committed: in no report.
  AreaEntry& uncommitted = addArea("UNCOMMITTED", 0, 0, 4);
  // Only the live counters are set, so the summary and the list leave the area out.
  uncommitted.tossed = 5;
  uncommitted.dupes = 1;
  addArea(longTag, 1, 0, 0, "/bbs/jam/long");
  addEntry({2, 250, 5, 0}, 2, 2, 1, 0);
  addEntry({2, 250, 6, 0}, 0, 0, 0, 0);
  addEntry({2, 250, 7, 0}, 0, 0, 0, 321);
  // The largest address and count must still fit their columns: the 23-character address leaves
  // one space before the first column of counts.
  addEntry({65535, 65535, 65535, 65535}, 65535, 0, 0, 9);
  addEntry({1, 100, 5, 3}, 0, 0, 4, 0);

  writeTossReports(session());

  // A successful write prints nothing to the console.
  EXPECT_EQ(console.take(), "");
  // The list gets only areas whose committed toss count is above 0, so ONLY.DUPES and BETA.QUIET
  // are missing, and the new tags come after "OLD.AREA".
  EXPECT_EQ(test::readFile(listPath()),
            "OLD.AREA\nALPHA.JAM\nGAMMA.HUDSON\nPASS.THROUGH\n" + longTag + "\n");
  // The totals row counts the 6 table rows. BETA.QUIET is left out since it has nothing. Messages
  // total 2+3+17+300+0+1 = 323, and duplicates 1+2+4 = 7. A received row appears when any of
  // received, dupes or violations is non-zero, and a sent row only when sent is above 0. The point
  // ".0" is left out of addresses, and 2:250/6, with all zeros, is in neither block.
  EXPECT_EQ(test::readFile(summaryPath()),
            "earlier summary\n" + kHead +
                "    7  Bad messages                                            2\n"
                "  JAM  ALPHA.JAM                                               3      1\n"
                "  500  GAMMA.HUDSON                                           17      0\n"
                " None  PASS.THROUGH                                          300      2\n"
                "    3  ONLY.DUPES                                              0      4\n"
                "  JAM  " +
                longTag + "      1      0\n" + kDash +
                "    6                                                        323      7\n" +
                kReceivedHeads +
                "2:250/5                       2      2      1\n"
                "65535:65535/65535.65535   65535      0      0\n"
                "1:100/5.3                     0      0      4\n" +
                kSentHeads +
                "2:250/7                     321\n"
                "65535:65535/65535.65535       9\n" +
                kEnd);
}

TEST_F(TossSummaryTest, NotInExportListRow) {
  struct Case {
    const char* name;
    bool linkedSender;  // a linked system also sent mail
    // Received, duplicates and security violations for senders missing from the export list.
    uint16_t notInExport[3];
    std::string received;  // the received block
  };
  const Case cases[] = {
      {"alone: the heading comes with the row",
       false,
       {4, 1, 2},
       kReceivedHeads + "Not in export list            4      1      2\n"},
      {"after the linked systems",
       true,
       {0, 0, 3},
       kReceivedHeads + "2:250/5                       1      0      0\n" +
           "Not in export list            0      0      3\n"},
      {"no row when all three are 0",
       true,
       {0, 0, 0},
       kReceivedHeads + "2:250/5                       1      0      0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(summaryPath());
    tables().areas.clear();
    tables().exportEntries.clear();
    // Reset between cases so no counter leaks from one case into the next.
    run().stats = RunStatistics{};
    run().stats.echomailStored = 5;
    run().stats.unlistedReceived = c.notInExport[0];
    run().stats.unlistedDuplicates = c.notInExport[1];
    run().stats.unlistedViolations = c.notInExport[2];
    addArea("ECHO", 5, 0, 1);
    addEntry({2, 250, 5, 0}, c.linkedSender ? 1 : 0, 0, 0, 0);
    addEntry({2, 250, 6, 0}, 0, 0, 0, 5);

    writeTossReports(session());

    // The sent block is the same in every case; only the received block changes.
    EXPECT_EQ(test::readFile(summaryPath()),
              kHead + "    1  ECHO                                                    5      0\n" +
                  kDash +
                  "    1                                                          5      0\n" +
                  c.received + kSentHeads + "2:250/6                       5\n" + kEnd);
  }
}

TEST_F(TossSummaryTest, DuplicatesOnlyRun) {
  run().stats.duplicates = 2;
  addArea("ECHO", 0, 2, 0, "/bbs/jam/echo");
  addEntry({2, 250, 5, 0}, 0, 2, 0, 0);

  writeTossReports(session());

  // The list file is created but stays empty, since no area had a tossed message.
  EXPECT_EQ(test::readFile(listPath()), "");
  // Duplicates alone are enough for a summary, with a total of 0 messages and 2 dupes.
  EXPECT_EQ(test::readFile(summaryPath()),
            kHead + "  JAM  ECHO                                                    0      2\n" +
                kDash +
                "    1                                                          0      2\n" +
                kReceivedHeads + "2:250/5                       0      2      0\n" + kEnd);
}

TEST_F(TossSummaryTest, BadMessagesOnlyRun) {
  config().badBoard = 499;
  run().stats.badMessages = 12;
  addEntry({2, 250, 5, 0}, 0, 0, 12, 0);

  writeTossReports(session());

  EXPECT_EQ(test::readFile(listPath()), "");
  // The bad-message row shows the configured board and no dupes figure, yet the totals row still
  // has "0" in that column.
  EXPECT_EQ(test::readFile(summaryPath()),
            kHead + "  499  Bad messages                                           12\n" + kDash +
                "    1                                                         12      0\n" +
                kReceivedHeads + "2:250/5                       0      0     12\n" + kEnd);
}

TEST_F(TossSummaryTest, HeaderShowsTheStartOfTheRun) {
  struct Case {
    platform::LocalTime start;
    const char* header;
  };
  // The last field is the weekday, 0 for Sunday and 5 for Friday as the cases pair them. The year
  // is shown with two digits, so 2000 shows "00" and 2009 shows "09".
  const Case cases[] = {
      {{2024, 1, 5, 9, 5, 0, 5}, "Fri  5 Jan 24 9:05"},
      {{1999, 12, 31, 23, 59, 59, 5}, "Fri 31 Dec 99 23:59"},
      {{2000, 10, 1, 0, 0, 0, 0}, "Sun  1 Oct 00 0:00"},
      {{2009, 6, 20, 12, 30, 0, 6}, "Sat 20 Jun 09 12:30"},
  };
  run().stats.echomailStored = 1;
  // An empty name turns the list off, so only the summary is written.
  setFieldText(config().tossedAreasList, "");
  addArea("ECHO", 1, 0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    fs::remove(summaryPath());
    run().log.startLocal = c.start;
    writeTossReports(session());
    const std::string summary = test::readFile(summaryPath());
    // Searching from index 1 skips the newline the summary starts with, so the substring is the
    // blank line plus the header line.
    EXPECT_EQ(summary.substr(0, summary.find('\n', 1) + 1),
              std::string("\n----------  ") + c.header + ", NorvaXG 1.60 - Toss Summary\n");
  }
}

TEST_F(TossSummaryTest, NothingIsWrittenWithoutMailOrWithoutSettings) {
  addArea("ECHO", 0, 0, 1);
  const std::set<std::string> before = namesIn(sys.path());
  // A run that accepted nothing, found no duplicate and no bad message.
  run().stats.netmailReceived = 4;
  run().stats.personalMessages = 1;
  writeTossReports(session());
  EXPECT_EQ(namesIn(sys.path()), before);

  // Mail, but neither file is configured.
  run().stats.echomailStored = 1;
  // Committed here so the area itself would qualify; only the missing settings keep the files from
  // being written.
  tables().areas[0].tossedCommitted = 1;
  setFieldText(config().summaryLogName, "");
  setFieldText(config().tossedAreasList, "");
  writeTossReports(session());
  EXPECT_EQ(namesIn(sys.path()), before);
  EXPECT_EQ(console.take(), "");
}

// A report whose file cannot be opened is skipped without a console message, and the other report
// is still written.
TEST_F(TossSummaryTest, AFileThatCannotBeOpenedIsSkipped) {
  run().stats.echomailStored = 1;
  addArea("ECHO", 1, 0, 1);
  const std::string summary =
      kHead + "    1  ECHO                                                    1      0\n" + kDash +
      "    1                                                          1      0\n" + kEnd;
  struct Case {
    const char* name;
    std::string list;
    std::string summary;
  };
  const Case cases[] = {
      {"list in a missing directory", sys.file("missing/tossed.lst"), summaryPath()},
      {"summary in a missing directory", listPath(), sys.file("missing/toss.sum")},
      {"list is a directory", sys.path() + "netmail", summaryPath()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(summaryPath());
    fs::remove(listPath());
    setFieldText(config().tossedAreasList, c.list);
    setFieldText(config().summaryLogName, c.summary);
    writeTossReports(session());
    EXPECT_EQ(console.take(), "");
    // Only the report at its normal path is checked; the other path in each case cannot be opened.
    if (c.list == listPath()) {
      EXPECT_EQ(test::readFile(listPath()), "ECHO\n");
    }
    if (c.summary == summaryPath()) {
      EXPECT_EQ(test::readFile(summaryPath()), summary);
    }
  }
}

class NewMailWarningTest : public test::TablesTest {
 protected:
  NewMailWarningTest() {
    // The first serial is the start time times 16: 1000 × 16 = 16000, written 3e80 in the kludge.
    run().log.startTime = 1000;  // the first MSGID serial is 16000 (3e80)
    config().msgIdSerial = 0;
    config().mailOptions |= kMailNewMailWarning;
  }

  std::string netmail() const { return sys.path() + "netmail/"; }
};

TEST_F(NewMailWarningTest, TellsTheSysOpFromMainAddressToMainAddress) {
  struct Case {
    NodeAddress main;
    std::string kludges;
  };
  // The second case is a point, so its kludges add TOPT and FMPT and its MSGID carries ".7". Its
  // serial is 3e81 because the first case used 3e80.
  const Case cases[] = {
      {{2, 250, 1, 0},
       "\x01INTL 2:250/1 2:250/1\r\x01MSGID: 2:250/1 00003e80\r\x01PID: NorvaX 1.60\r"},
      {{2, 250, 1, 7},
       "\x01INTL 2:250/1 2:250/1\r\x01TOPT 7\r\x01"
       "FMPT 7\r\x01MSGID: 2:250/1.7 00003e81\r\x01PID: NorvaX 1.60\r"},
  };
  // A second AKA is set to show that the warning uses only akaList[0].
  config().akaList[1].address = {1, 100, 5, 0};
  run().stats.personalMessages = 3;
  for (const Case& c : cases) {
    // The case's position plus one is also the .MSG number each case is expected to create.
    const size_t number = static_cast<size_t>(&c - cases) + 1;
    SCOPED_TRACE(number);
    config().akaList[0].address = c.main;
    const platform::LocalTime before = platform::localNow();
    sendNewMailWarning();
    const platform::LocalTime after = platform::localNow();

    EXPECT_EQ(console.take(), "");
    const std::string path = netmail() + std::to_string(number) + ".MSG";
    ASSERT_TRUE(fs::exists(path)) << "written under its final name";
    MessageRecord back{};
    ASSERT_EQ(readStoredMessageFile(path, back, {}), 0);
    EXPECT_EQ(fieldText(back.fromUserName), "Norva");
    EXPECT_EQ(fieldText(back.toUserName), "Sysop Name");
    EXPECT_EQ(fieldText(back.subject), "New messages");
    EXPECT_EQ(back.origin, c.main);
    EXPECT_EQ(back.destination, c.main);
    // Only the private and local bits are set.
    EXPECT_EQ(back.attribute, kAttrPrivate | kAttrLocal);
    // The text as stored, then the one zero byte that ends it.
    EXPECT_EQ(test::readFile(path).substr(kStoredHeaderSize),
              c.kludges +
                  "New personal netmail and/or echomail messages have arrived on your system!\r\r"
                  "--- NorvaX 1.60\r" +
                  std::string(1, '\0'));
    // The date is the time of writing.
    const auto minuteOf = [](int year, int month, int day, int hour, int minute) {
      // Not real minutes, but order-preserving, because month 1 to 12, day 1 to 31, hour 0 to 23
      // and minute 0 to 59 never overflow into the next unit. For example, 23:59 on 31 Dec 2023
      // maps below 0:00 on 1 Jan 2024.
      return (((int64_t{year} * 12 + month) * 31 + day) * 24 + hour) * 60 + minute;
    };
    const int64_t written = minuteOf(back.year, back.month, back.day, back.hour, back.minute);
    EXPECT_GE(written, minuteOf(before.year, before.month, before.day, before.hour, before.minute));
    EXPECT_LE(written, minuteOf(after.year, after.month, after.day, after.hour, after.minute));
  }
  EXPECT_EQ(namesIn(netmail()), (std::set<std::string>{"1.MSG", "2.MSG"}));
}

TEST_F(NewMailWarningTest, OnlyWhenSwitchedOnAndPersonalMailArrived) {
  struct Case {
    const char* name;
    bool on;
    uint16_t personal;
    bool sent;
  };
  const Case cases[] = {
      {"off", false, 5, false},
      {"no personal mail", true, 0, false},
      {"on with personal mail", true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(netmail());
    fs::create_directory(netmail());
    // Assigned, so in the "off" case no other mail option is left on either.
    config().mailOptions = c.on ? kMailNewMailWarning : 0;
    run().stats.personalMessages = c.personal;
    sendNewMailWarning();
    // 1.MSG exists only when the option is on and at least one personal message arrived.
    EXPECT_EQ(fs::exists(netmail() + "1.MSG"), c.sent);
  }
}

TEST_F(NewMailWarningTest, GoesOutWithoutReportFiles) {
  run().stats.personalMessages = 1;
  // Neither report file is configured: the warning still goes out.
  setFieldText(config().summaryLogName, "");
  setFieldText(config().tossedAreasList, "");
  run().stats.echomailStored = 1;
  // Both report settings are empty, so this writes nothing, yet the warning that follows still
  // goes out.
  writeTossReports(session());
  sendNewMailWarning();
  MessageRecord back{};
  ASSERT_EQ(readStoredMessageFile(netmail() + "1.MSG", back, {}), 0);
  EXPECT_EQ(fieldText(back.subject), "New messages");
}

}  // namespace
}  // namespace norva
