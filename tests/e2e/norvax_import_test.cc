// End-to-end runs of `norvax import` and of the netmail directory pass that
// starts every working command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/import_system.h"
#include "tests/support/norvadump_runner.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The same run is checked with message base sharing on and off. Netmails 1 to 20 are for this
// system. Numbers 21, 22 and 23 are three kinds that must stay in the netmail directory
// unimported.
TEST(NorvaxImport, ImportsTheNetmailForThisSystemOnce) {
  for (const bool sharing : {true, false}) {
    SCOPED_TRACE(sharing ? "message base sharing" : "no sharing");
    test::ImportSystem system(sharing);
    system.drop(1, 20);
    // Netmail 21 goes to node 9, and its INTL kludge names 2:250/9 as the destination, so it is
    // not for this system.
    test::MsgSpec elsewhere = test::ImportSystem::netmail(21);
    elsewhere.destNode = 9;
    elsewhere.text = "\x01INTL 2:250/9 2:250/10\rHi\r";
    test::writeMsg(system.netDir(), 21, elsewhere);
    // Netmail 22 is addressed to "FileFix", a robot name, and is expected to be left on disk.
    test::MsgSpec robot = test::ImportSystem::netmail(22);
    robot.to = "FileFix";
    test::writeMsg(system.netDir(), 22, robot);
    // 23.MSG holds only four bytes, far short of a 190-byte header. The log check below expects it
    // to be passed over without ending the run.
    test::writeFile(system.netDir() + "23.MSG", "torn");

    const test::RunResult r = test::runNorvax({"import"}, system.sys.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Scanning netmail directory...\n\n"));
    EXPECT_THAT(r.output, HasSubstr("Importing netmail messages\n\n"));
    const std::map<std::string, int> imported = system.imported();
    EXPECT_EQ(imported.size(), 20u);
    for (const auto& [subject, count] : imported) EXPECT_EQ(count, 1) << subject;
    // The three files left are 21, 22 and 23. The files of the 20 imported netmails were deleted.
    EXPECT_EQ(system.msgFilesLeft(), 3u);
    const std::string log = test::readFile(system.sys.file("norva.log"));
    EXPECT_THAT(log, HasSubstr("Importing msg #1 from 2:250/10 to 2:250/1 (board #1)"));
    EXPECT_THAT(log, HasSubstr("Importing msg #20 from 2:250/10 to 2:250/1 (board #1)"));
    EXPECT_THAT(log, HasSubstr("Msgbase net: 20, echo: 0"));
    EXPECT_THAT(log, HasSubstr("23.MSG: the header is 4 bytes, expected 190: passed over"));
    EXPECT_FALSE(fs::exists(system.sys.file("NORVA.JNL")));
    EXPECT_FALSE(fs::exists(system.baseDir() + "MSGHDR.FMG"));
    const test::DumpRun dump = test::runNorvadump({system.baseDir()});
    EXPECT_EQ(dump.exitCode, 0) << dump.out << dump.err;

    // Nothing is imported twice.
    const test::RunResult again = test::runNorvax({"import"}, system.sys.path());
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(system.imported(), imported);
  }
}

// Each of these commands must run the netmail pass first. With kMailKillEmptyNetmail set, message
// #4, whose text is only a MSGID kludge and a blank line, is killed.
TEST(NorvaxImport, EveryWorkingCommandStartsWithTheNetmailPass) {
  for (const char* command : {"toss", "scan", "import", "pack", "mgr"}) {
    SCOPED_TRACE(command);
    test::ImportSystem system;
    system.sys.config.mailOptions |= kMailKillEmptyNetmail;
    system.sys.save();
    test::MsgSpec empty;
    empty.text = "\x01MSGID: 2:250/10 1\r\r";
    test::writeMsg(system.netDir(), 4, empty);
    // A stray 9.FMG is also written. The empty-directory check at the end expects the pass to
    // remove it along with 4.MSG.
    test::writeFile(system.netDir() + "9.FMG", "left by a run that died");
    const test::RunResult r = test::runNorvax({command}, system.sys.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Scanning netmail directory...\n\n"));
    EXPECT_THAT(test::readFile(system.sys.file("norva.log")),
                HasSubstr("Killing empty netmail message #4"));
    EXPECT_TRUE(fs::is_empty(system.netDir()));
  }
}

TEST(NorvaxImport, AreaMgrRequestsAreNeverImported) {
  // With /A the robot does not answer them, and Import leaves them for it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"import", "/A"}}) {
    test::ImportSystem system;
    test::MsgSpec request = test::ImportSystem::netmail(1);
    request.to = "AreaFix";
    request.text = "\x01INTL 2:250/1 2:250/10\r+NORVA.TEST\r";
    // The file's bytes are kept so the check after the run proves it was neither imported, deleted
    // nor changed.
    const std::string path = test::writeMsg(system.netDir(), 1, request);
    const std::string before = test::readFile(path);
    const test::RunResult r = test::runNorvax(args, system.sys.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test::readFile(path), before);
  }
}

}  // namespace
}  // namespace norva
