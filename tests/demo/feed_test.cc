// The generated feed of the demo and the toss benchmark: every message is
// read back whole by the suite's packet reader, packets keep to their size
// limit, and bundles hold the packets they were given.
#include "tests/support/feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/log.h"
#include "common/run.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/spawn.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Fixture for the feed tests: SetUp gives the run the address 2:250/1, the destination check and a
// log in the temporary directory, leaves only a default node in the session's tables and empties
// the captured standard output, so each test's own output starts clean.
class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norva::Run& r = run();
    r.config.akaList[0].address = {2, 250, 1, 0};
    r.config.mailOptions = kMailCheckPktDest;
    r.config.logStyle = kLogStyleBinkley;
    r.config.logInfo = 0x8000;
    setFieldText(r.config.logName, dir.path() + "norva.log");
    consoleInit();
    // The log name must be set before the log is opened, or the log goes elsewhere.
    openLog("TOSS", 0);
    // The PacketReader below is built on these tables, so it knows no node record but the default
    // one.
    runScope.session().tables.nodes.clear();
    runScope.session().tables.defaultNode = newNodeRecord(0);
    // Throws away what setup printed; the check for "garbage" later sees only what reading the
    // packets printed.
    capture.take();
  }
  // Failure messages went to the captured standard output: show them.
  void TearDown() override {
    if (HasFailure()) std::cerr << capture.take();
  }

  test::RunScope runScope;
  test::StdoutCapture capture;
  test::TempDir dir;
};

// 300 messages go round-robin over three areas, 100 each; the 32 KiB limit splits them into more
// than three packets.
TEST_F(FeedTest, PacketsReadBackWholeWithinTheirSizeLimit) {
  test::FeedSpec spec;
  spec.messages = 300;
  spec.areas = {"FEED.ONE", "FEED.TWO", "FEED.THREE"};
  spec.packetBytes = 32 * 1024;  // several packets, and refills of the reader's buffer
  spec.password = "secret";
  const test::FeedResult feed = test::writeFeed(dir.path() + "in", spec);
  EXPECT_EQ(feed.messages, 300);
  ASSERT_GT(feed.packets.size(), 3u);
  // Without bundles every packet stays loose.
  EXPECT_EQ(feed.loose, feed.packets);
  EXPECT_EQ(feed.perArea, (std::vector<std::pair<std::string, int>>{
                              {"FEED.ONE", 100}, {"FEED.TWO", 100}, {"FEED.THREE", 100}}));
  // The names sort in writing order.
  EXPECT_TRUE(std::is_sorted(feed.packets.begin(), feed.packets.end()));

  PacketReader reader(runScope.session().tables);
  auto message = std::make_unique<MessageRecord>();
  std::set<std::string> ids;
  uint64_t bytes = 0;
  int n = 0;
  for (const std::string& name : feed.packets) {
    const std::string path = dir.path() + "in/" + name;
    const uint64_t size = std::filesystem::file_size(path);
    bytes += size;
    EXPECT_LE(size, spec.packetBytes) << name;
    // The second argument is false for every packet here; each must open, be type 2+, come from
    // 2:250/10 and carry a password.
    ASSERT_EQ(reader.open(path, false), kPacketOpened) << name;
    EXPECT_EQ(reader.info().variant, PacketVariant::kType2Plus);
    EXPECT_EQ(reader.info().origin, (NodeAddress{2, 250, 10, 0}));
    EXPECT_EQ(reader.info().passwordState, kPacketPasswordPresent);
    // read returns 0 while it yields a message; message n belongs to area n % 3, for example n = 4
    // gives FEED.TWO.
    while (reader.read(*message) == 0) {
      const std::string text(message->text);
      SCOPED_TRACE(name + " message " + std::to_string(n));
      EXPECT_THAT(text, StartsWith("AREA:" + spec.areas[static_cast<size_t>(n) % 3] + "\r"));
      EXPECT_THAT(text, HasSubstr("\x01MSGID: " + test::feedMessageId(spec, n) + "\r"));
      EXPECT_THAT(text, HasSubstr("\r--- "));
      EXPECT_THAT(text, HasSubstr("\r * Origin: "));
      EXPECT_THAT(text, HasSubstr("\rSEEN-BY: 250/10\r\x01PATH: 250/10\r"));
      EXPECT_GT(text.size(), 400u);
      // The message's own origin has zone 0, while the packet header names zone 2.
      EXPECT_EQ(message->origin, (NodeAddress{0, 250, 10, 0}));
      EXPECT_GE(message->year, 2024);
      ids.insert(test::feedMessageId(spec, n));
      ++n;
    }
    // A read that stops on an error also ends the loop, so it is checked apart from the count.
    EXPECT_FALSE(reader.readFailed());
    reader.close();
  }
  EXPECT_EQ(n, 300);
  // 300 distinct MSGIDs show that no message repeats another's.
  EXPECT_EQ(ids.size(), 300u);
  // The packet files' sizes must add up to the byte total that writeFeed reports.
  EXPECT_EQ(bytes, feed.packetBytes);
  EXPECT_THAT(capture.take(), Not(HasSubstr("garbage")));

  // The same spec gives the same bytes.
  const test::FeedResult again = test::writeFeed(dir.path() + "again", spec);
  // writeFeed is deterministic: the same spec yields the same names and, as shown for the second
  // packet, the same bytes.
  ASSERT_EQ(again.packets, feed.packets);
  EXPECT_EQ(test::readFile(dir.path() + "again/" + feed.packets[1]),
            test::readFile(dir.path() + "in/" + feed.packets[1]));
}

// With two bundles and one loose packet, the first packet stays loose and all the later ones go
// into bundles that replace them.
TEST_F(FeedTest, BundlesTakeThePacketsAfterTheLooseOnes) {
  if (!platform::findProgram("zip") || !platform::findProgram("unzip")) {
    GTEST_SKIP() << "zip or unzip not installed";
  }
  test::FeedSpec spec;
  spec.messages = 120;
  spec.packetBytes = 16 * 1024;
  spec.bundles = 2;
  spec.loosePackets = 1;
  const test::FeedResult feed = test::writeFeed(dir.path(), spec);
  ASSERT_GE(feed.packets.size(), 4u);
  EXPECT_EQ(feed.loose, std::vector<std::string>{feed.packets[0]});
  EXPECT_EQ(feed.bundles, (std::vector<std::string>{"00000009.MO0", "00000009.MO1"}));
  // The second bundle must be written later, so the order of modification times follows the order
  // of the names.
  EXPECT_LT(std::filesystem::last_write_time(dir.path() + feed.bundles[0]),
            std::filesystem::last_write_time(dir.path() + feed.bundles[1]));
  for (size_t i = 1; i < feed.packets.size(); ++i) {
    EXPECT_FALSE(std::filesystem::exists(dir.path() + feed.packets[i])) << feed.packets[i];
  }

  // Unpacked, the bundles give back every packet after the loose one.
  const std::string out = dir.path() + "out/";
  std::filesystem::create_directories(out);
  for (const std::string& bundle : feed.bundles) {
    int error = 0;
    platform::ChildProcess unzip = platform::ChildProcess::start(
        *platform::findProgram("unzip"), {"-qq", dir.path() + bundle, "-d", out}, "", &error);
    ASSERT_EQ(unzip.wait(), 0) << bundle;
  }
  size_t unpacked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    (void)entry;
    ++unpacked;
  }
  // The out directory holds only the unpacked files, so its entry count must equal the bundled
  // packets, which is all of them but the first.
  EXPECT_EQ(unpacked, feed.packets.size() - 1);
  EXPECT_TRUE(std::filesystem::exists(out + feed.packets.back()));
}

}  // namespace
}  // namespace norva
