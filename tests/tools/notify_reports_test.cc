// The texts of Notify's reports: the compression program without its
// directory, the node status report's settings, the continuation rule with
// the group headers, and the marks of the area status report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config.h"
#include "tools/notify_reports.h"

namespace norva {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every report is built for this node; link entries with this address are the ones the reports
// read.
const NodeAddress kNode{2, 280, 1, 0};

// Groups A and B only: areas of group C (0x4) are left out of both reports even when linked.
NodeRecord node() {
  NodeRecord n{};
  n.node = kNode;
  n.groups = 0x3;  // A and B
  n.options = kNodeActive | kNodeAllowRescan;
  n.capability = kCapabilityType2Plus;
  n.archiver = kArcZIP;
  n.outStatus = kOutStatusCrashDirect;
  return n;
}

NotifyArea area(const std::string& tag, uint32_t group, std::vector<ExportLink> links,
                const std::string& comment = "") {
  NotifyArea a;
  a.tag = tag;
  a.comment = comment;
  a.group = group;
  a.links = std::move(links);
  return a;
}

// Counts occurrences by restarting the search one past each hit.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Only the program path loses its directory, up to the last '\' or '/', and the backslash in the
// arguments "-x\y" stays; arc16Ext[0..2] serve UC2, RAR and JAR. kArcNone shows None, a value no
// case names shows UNKNOWN, and a known archiver without a command shows nothing.
TEST(NotifyReportsTest, CompressionProgramWithoutItsDirectory) {
  Config config{};
  setFieldText(config.arc16[kArcZIP].command, "C:\\UTIL\\PKZIP.EXE -ex");
  setFieldText(config.arc16[kArcARJ].command, "C:\\UTIL\\ARJ.EXE");
  setFieldText(config.arc16[kArcARC].command, "/usr/bin/arc a -x\\y");
  setFieldText(config.arc16Ext[0].command, "C:\\UC2\\UC.EXE A");
  setFieldText(config.arc16Ext[1].command, "C:\\RAR\\RAR.EXE a -ep");
  setFieldText(config.arc16Ext[2].command, "/usr/local/bin/jar32 a -y");
  const struct {
    uint8_t archiver;
    std::string text;
  } cases[] = {
      {kArcZIP, "PKZIP.EXE -ex"},
      {kArcARJ, "ARJ.EXE"},
      {kArcARC, "arc a -x\\y"},
      {kArcUC2, "UC.EXE A"},
      {kArcRAR, "RAR.EXE a -ep"},
      {kArcJAR, "jar32 a -y"},
      {kArcNone, "None"},
      {11, "UNKNOWN"},
      {kArcLZH, ""},
  };
  for (const auto& c : cases) {
    NodeRecord n = node();
    n.archiver = c.archiver;
    EXPECT_EQ(compressionProgramText(n, config), c.text) << int{c.archiver};
  }
}

// Traced: LINKED and READONLY (flags 0 and kExportReadOnly) show R/W and R/O at akaList[0].
// LOCKED, NOTLINKED (linked to another node only) and NOTMYGROUP (group C) are left out. OTHERAKA
// falls under group B, headed by its description from groupDescr[1], while group A has no
// description and is headed "Group A".
TEST(NotifyReportsTest, NodeReportShowsTheSettingsAndTheLinkedAreas) {
  Config config{};
  config.akaList[0].address = {2, 280, 100, 0};
  config.akaList[1].address = {21, 1, 1, 0};
  setFieldText(config.arc16[kArcZIP].command, "zip -jq");
  setFieldText(config.groupDescr[1], "The B group");
  std::vector<NotifyArea> areas = {
      area("LINKED", 0x1, {{kNode, 0, 0}}),
      area("READONLY", 0x1, {{{2, 280, 2, 0}, 0, 0}, {kNode, kExportReadOnly, 0}}),
      area("LOCKED", 0x1, {{kNode, kExportLocked, 0}}),
      area("NOTLINKED", 0x1, {{{2, 280, 2, 0}, 0, 0}}),
      area("OTHERAKA", 0x2, {{kNode, kExportWriteOnly, 0}}),
      area("NOTMYGROUP", 0x4, {{kNode, 0, 0}}),
  };
  // areas[4] is OTHERAKA; origin AKA 1 makes its AKA column akaList[1], 21:1/1.
  areas[4].originAka = 1;
  const std::vector<ReportMessage> report = nodeStatusReport(node(), areas, config);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].subject, "Norva node status report");
  EXPECT_EQ(report[0].text,
            "Following are the options that are set for your system (2:280/1)\r"
            "and a list of areas that your system is connected to.\r"
            "Please let the SysOp know, if some of these settings are not correct.\r\r"
            "Capability           Type 2+\rNode status          Active\r"
            "Allow rescan         Yes\rRemote maintenance   No\r"
            "Compression program  zip -jq\rMail archive status  Crash/Direct\r"
            "Tiny SEEN-BYs        No\rReformat date        No\r\r"
            "Area name                                          AKA at this system      Mode\r"
            "-------------------------------------------------- ----------------------- ----\r"
            "\rGroup A\r\r"
            "LINKED                                             2:280/100               R/W\r"
            "READONLY                                           2:280/100               R/O\r"
            "\rThe B group\r\r"
            "OTHERAKA                                           21:1/1                  W/O\r");
}

// Marks are * for a plain link, R read-only, W write-only, blank for no link; LOCKED and group C
// are omitted. The 30-character tag does not fit before the comment column, so its comment goes on
// the next line under the others.
TEST(NotifyReportsTest, AreaReportMarksTheLinksAndPutsLongTagsOnTwoLines) {
  Config config{};
  const std::string longTag(30, 'L');
  std::vector<NotifyArea> areas = {
      area("ACTIVE", 0x1, {{kNode, 0, 0}}, "Active here"),
      area("RO", 0x1, {{kNode, kExportReadOnly, 0}}, "Read only"),
      area("WO", 0x1, {{kNode, kExportWriteOnly, 0}}, "Write only"),
      area("LOCKED", 0x1, {{kNode, kExportLocked, 0}}, "Locked"),
      area("OPEN", 0x1, {}, "Not linked"),
      area(longTag, 0x1, {}, "Long tag"),
      area("NOTMYGROUP", 0x4, {}, "Hidden"),
  };
  const std::vector<ReportMessage> report = areaStatusReport(node(), areas, config);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].subject, "Norva area status report");
  EXPECT_EQ(report[0].text,
            "Following is a list of echomail areas available to you at this system.\r\r"
            "* indicates that you (2:280/1) are active for this area.\r"
            "R indicates that you are read-only for this area.\r"
            "W indicates that you are write-only for this area.\r"
            "\rGroup A\r\r"
            "* ACTIVE                    Active here\r"
            "R RO                        Read only\r"
            "W WO                        Write only\r"
            "  OPEN                      Not linked\r"
            "  " +
                longTag + "\r                            Long tag\r");
}

// 200 areas of group A and 100 of group B split 128, 129 and 43: message 2 finishes A with 72
// lines and starts B with 57, and message 3 holds the remaining 43 of B.
TEST(NotifyReportsTest, ThreeHundredAreasMakeThreeMessagesOf128And129And43Lines) {
  Config config{};
  std::vector<NotifyArea> areas;
  for (int i = 0; i < 300; ++i) {
    areas.push_back(area("AREA" + std::to_string(1000 + i), i < 200 ? 0x1 : 0x2, {{kNode, 0, 0}}));
  }
  const std::vector<ReportMessage> report = nodeStatusReport(node(), areas, config);
  ASSERT_EQ(report.size(), 3u);
  const size_t lines[] = {128, 129, 43};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(count(report[i].text, "R/W\r"), lines[i]);
    EXPECT_EQ(report[i].subject,
              i == 0 ? "Norva node status report" : "Norva node status report (continued)");
    // Each continuation opens with the notice and repeats the header of the group it continues.
    if (i > 0) {
      EXPECT_THAT(report[i].text,
                  StartsWith("*** Following list is a continuation of the previous message ***\r"
                             "\rGroup "));
    }
    // Every message but the last ends with the continued-in-next notice.
    if (i < 2) {
      EXPECT_THAT(report[i].text,
                  ::testing::EndsWith("\r*** Listing is continued in the next message ***\r"));
    }
  }
  // Message 2 holds the repeated A header at its start and the B header where area 201 begins.
  EXPECT_EQ(count(report[1].text, "\rGroup A\r\r"), 1u);
  EXPECT_EQ(count(report[1].text, "\rGroup B\r\r"), 1u);
  EXPECT_EQ(count(report[2].text, "\rGroup B\r\r"), 1u);
}

}  // namespace
}  // namespace norva
