// End-to-end MsgM: renumbering the *.MSG directories with their LASTREAD,
// the mailer semaphores around the netmail directory, and the options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/tools_site.h"
#include "tests/support/lock_holder.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Encodes each value as a 16-bit little-endian word, the LASTREAD layout used here.
std::string words(std::initializer_list<uint16_t> values) {
  std::string bytes;
  for (uint16_t v : values) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  }
  return bytes;
}

// Sorted so that directory listings can be compared as whole vectors regardless of the order the
// directory gives.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

class MsgmTest : public ::testing::Test {
 protected:
  // Points the sent-messages and semaphore paths into the system directory and creates both
  // directories, so -sent and the mailer semaphores have somewhere to work.
  MsgmTest() {
    setFieldText(sys.config.sentPath, sys.path() + "sent/");
    setFieldText(sys.config.semaphorePath, sys.path() + "sema/");
    sys.save();
    for (const char* d : {"sent", "sema"}) fs::create_directory(sys.path() + d);
  }
  void fill(const std::string& dir) {
    for (const char* name : {"3.MSG", "7.MSG", "12.MSG", "0.MSG", "ABC.MSG", "5A.MSG"}) {
      test::writeFile(dir + name, std::string("message ") + name);
    }
    test::writeFile(dir + "LASTREAD", words({7, 12, 10, 0}));
  }
  // 3, 7 and 12 become 1, 2 and 3. Each LASTREAD mark moves to the new number of the first message
  // at or above it: 7 becomes 2, 12 becomes 3, 10 becomes 3 (the next message up is 12), and 0
  // becomes 1.
  void expectRenumbered(const std::string& dir) {
    EXPECT_EQ(names(dir), (std::vector<std::string>{"0.MSG", "1.MSG", "2.MSG", "3.MSG", "5A.MSG",
                                                    "ABC.MSG", "LASTREAD"}));
    EXPECT_EQ(test::readFile(dir + "1.MSG"), "message 3.MSG");
    EXPECT_EQ(test::readFile(dir + "2.MSG"), "message 7.MSG");
    EXPECT_EQ(test::readFile(dir + "3.MSG"), "message 12.MSG");
    EXPECT_EQ(test::readFile(dir + "LASTREAD"), words({2, 3, 3, 1}));
  }
  std::string net() const { return sys.path() + "netmail/"; }
  test::RunScope scope;
  test::SystemDir sys;
};

TEST_F(MsgmTest, RenumbersWithoutGapsAndCarriesLastReadOver) {
  fill(net());
  test::RunResult r = test::runTolvikx({"msgm", "-net", "/N"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  expectRenumbered(net());
  EXPECT_THAT(r.output, HasSubstr("Processing netmail directory"));
  // No journal is left behind after a finished renumbering.
  EXPECT_FALSE(fs::exists(sys.path() + "MSGM.JNL"));
  // Renumbered already: the next run changes nothing.
  const auto before = test::snapshot(net());
  // Spelled "g" with the option letters' case swapped, this run must exit 0 and leave every file
  // as it was.
  ASSERT_EQ(test::runTolvikx({"g", "-NET", "/n"}, sys.path()).exitCode, 0);
  EXPECT_EQ(test::snapshot(net()), before);
}

TEST_F(MsgmTest, WithoutTheSwitchNothingIsDoneAndUnknownOptionsArePassedOver) {
  fill(net());
  fill(sys.path() + "sent/");
  // Without /N the run reports it has nothing to do and leaves the netmail directory as it was.
  test::RunResult r = test::runTolvikx({"msgm", "-net"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Nothing to do!"));
  EXPECT_TRUE(fs::exists(net() + "12.MSG"));

  // An unknown option is logged and passed over, and -sent renumbers only the sent directory.
  r = test::runTolvikx({"msgm", "-foo", "-sent", "/N"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(test::readFile(sys.path() + "norva.log"),
              HasSubstr("Unknown command line option: -foo"));
  EXPECT_THAT(r.output, HasSubstr("Processing sent messages directory"));
  expectRenumbered(sys.path() + "sent/");
  EXPECT_TRUE(fs::exists(net() + "12.MSG"));
}

TEST_F(MsgmTest, TheMailerIsToldAboutTheNetmailDirectory) {
  const struct {
    uint16_t mailer;
    std::vector<std::string> semaphores;
  } cases[] = {
      {kMailerFrontDoor, {"FDRESCAN.NOW", "FMRESCAN.NOW"}},
      {kMailerBinkley, {}},
      {kMailerInterMail, {"IERESCAN.NOW", "IMRENUM.NOW", "IMRESCAN.NOW"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mailer);
    // The semaphore directory is emptied for each mailer, so every listing shows only what that
    // run created.
    fs::remove_all(sys.path() + "sema");
    fs::create_directory(sys.path() + "sema");
    sys.config.mailer = c.mailer;
    sys.save();
    ASSERT_EQ(test::runTolvikx({"msgm", "-net", "/N"}, sys.path()).exitCode, 0);
    EXPECT_EQ(names(sys.path() + "sema"), c.semaphores);
  }
}

TEST_F(MsgmTest, AHeldRenumberSemaphoreLeavesTheNetmailDirectoryAlone) {
  sys.config.mailer = kMailerInterMail;
  sys.save();
  fill(net());
  fill(sys.path() + "sent/");
  const auto before = test::snapshot(net());
  // The semaphore file is held locked by another process while the run happens.
  test::LockHolder holder(sys.path() + "sema/IMRENUM.NOW",
                          {test::LockKind::Region, 0, 1000, -1, ""});
  ASSERT_TRUE(holder.held());
  test::RunResult r = test::runTolvikx({"msgm", "-net", "-sent", "/N"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The netmail directory is skipped with a message and no rescan semaphore, yet the sent
  // directory is still renumbered.
  EXPECT_THAT(r.output, HasSubstr("Can't renumber netmail directory"));
  EXPECT_EQ(test::snapshot(net()), before);
  EXPECT_FALSE(fs::exists(sys.path() + "sema/IMRESCAN.NOW"));
  expectRenumbered(sys.path() + "sent/");
}

TEST_F(MsgmTest, ALastReadFileHeldByAnotherProgramLeavesTheDirectoryAlone) {
  fill(net());
  const auto before = test::snapshot(net());
  // LASTREAD is held by another process; the run must leave every file unchanged and exit 0.
  test::LockHolder holder(net() + "LASTREAD", {test::LockKind::WholeFile, 0, 1, -1, ""});
  ASSERT_TRUE(holder.held());
  test::RunResult r = test::runTolvikx({"msgm", "-net", "/N"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("LASTREAD"));
  EXPECT_THAT(r.output, HasSubstr("the directory is not renumbered"));
  EXPECT_EQ(test::snapshot(net()), before);
  // Once the lock is gone, the same run renumbers as usual.
  holder.release();
  ASSERT_EQ(test::runTolvikx({"msgm", "-net", "/N"}, sys.path()).exitCode, 0);
  expectRenumbered(net());
}

}  // namespace
}  // namespace norva
