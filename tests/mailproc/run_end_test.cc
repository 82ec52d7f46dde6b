// The mailer's rescan semaphores and the fatal error texts of the end of a
// run.
#include "mailproc/run_end.h"

#include <gtest/gtest.h>

#include "common/config.h"
#include "common/run.h"
#include "mailproc/norvax.h"

namespace norva {
namespace {

std::string names(const std::vector<SemaphoreFile>& files) {
  std::string text;
  for (const SemaphoreFile& f : files) {
    if (!text.empty()) text += ' ';
    text += f.name;
    if (!f.contents.empty()) text += "=" + f.contents;
  }
  return text;
}

TEST(RescanSemaphores, DependOnTheMailerAndWhatTheRunWrote) {
  struct Case {
    uint16_t mailer;
    uint16_t netmailFiles;
    bool directoryChanged;
    uint16_t hudson;
    uint16_t toSysop;
    const char* expected;
  };
  // FrontDoor gets its pair once netmail files were written or the directory changed, but not for
  // Hudson or to-sysop counts alone. DBridge adds EMW for Hudson messages and NMW for netmail to
  // the sysop. Binkley gets none, even with every count set.
  const Case cases[] = {
      {kMailerFrontDoor, 1, false, 0, 0, "FDRESCAN.NOW FMRESCAN.NOW"},
      {kMailerFrontDoor, 0, true, 0, 0, "FDRESCAN.NOW FMRESCAN.NOW"},
      {kMailerFrontDoor, 0, false, 5, 5, ""},
      {kMailerInterMail, 2, false, 0, 0, "IERESCAN.NOW IMRESCAN.NOW"},
      {kMailerDBridge, 1, false, 0, 0, "DBRIDGE.RSN"},
      {kMailerDBridge, 0, false, 3, 0, "DBRIDGE.EMW=Mail"},
      {kMailerDBridge, 1, false, 3, 1, "DBRIDGE.RSN DBRIDGE.EMW=Mail DBRIDGE.NMW"},
      {kMailerBinkley, 9, true, 9, 9, ""},
      {kMailerMainDoor, 1, false, 0, 0, "MDRESCAN.NOW"},
      {kMailerXenia, 1, false, 0, 0, "XMRESCAN.FLG"},
  };
  for (const Case& c : cases) {
    norva::Run& r = run();
    r.config.mailer = c.mailer;
    // Each case starts from empty statistics, so counts set by an earlier case do not change this
    // one's result.
    r.stats = RunStatistics{};
    r.stats.netmailFilesWritten = c.netmailFiles;
    r.stats.netmailDirectoryChanged = c.directoryChanged;
    r.stats.hudsonMessages = c.hudson;
    r.stats.netmailToSysop = c.toSysop;
    EXPECT_EQ(names(rescanSemaphores()), c.expected) << "mailer " << c.mailer;
  }
}

TEST(FatalErrorMessage, NamesEveryStateAndFallsBack) {
  EXPECT_EQ(fatalErrorMessage(2), "File validate error");
  EXPECT_EQ(fatalErrorMessage(4), "Close PKT write error");
  EXPECT_EQ(fatalErrorMessage(6), "Net message write error");
  EXPECT_EQ(fatalErrorMessage(18), "QuickBBS Gold dup message write error");
  EXPECT_EQ(fatalErrorMessage(32), "JAM echo write error");
  // A state with no text of its own, such as 7 or -1, falls back to the generic text.
  EXPECT_EQ(fatalErrorMessage(7), "Unknown disk error");
  EXPECT_EQ(fatalErrorMessage(-1), "Unknown disk error");
}

}  // namespace
}  // namespace norva
