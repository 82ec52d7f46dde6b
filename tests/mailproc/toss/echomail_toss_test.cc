/*
 * Runs tossEchomail end to end against a real Hudson message base and the duplicate table. The
 * fixture creates the base directory, sets the bad board and duplicate board and turns on
 * duplicate detection, then builds three areas and opens the base. Each test tosses messages
 * through toss(), which returns the console line. The test then checks the area and export
 * counters and the run statistics. Where storage matters, it checks the headers and texts that
 * committedBase reads back after a flush, a commit and a close.
 */
#include "mailproc/toss/echomail_toss.h"
#include "mailproc/session/mail_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/text_lines.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/outbound/outbound_packets.h"
#include "mailproc/toss/echomail_links.h"
#include "tests/support/hudson_raw.h"
#include "tests/support/table_builder.h"
#include "tests/support/tables_test.h"

namespace norva {
namespace {

constexpr uint16_t kEchoBoard = 5;
constexpr uint16_t kBad = 7;
constexpr uint16_t kDup = 8;
constexpr NodeAddress kLink{2, 250, 10, 0};
constexpr NodeAddress kStranger{2, 250, 99, 0};

// Areas: "HUDSON" (board 5, linked to 2:250/10 only, so nothing is
// forwarded), "SECURE" (pass-through with "Security", linked to
// 2:250/10), "PASS" (pass-through, no links). A Hudson base in the
// system directory and the duplicate table are open.
class EchomailTossTest : public test::TablesTest {
 protected:
  EchomailTossTest() {
    norva::Run& r = run();
    base_ = sys.path() + "mb/";
    std::filesystem::create_directories(base_);
    setFieldText(r.config.bbsPath, base_);
    r.config.badBoard = kBad;
    r.config.dupBoard = kDup;
    r.config.mailOptions = kMailDupeDetection;
    // Clears the sharing bit while keeping every other option in mbOptions.
    r.config.mbOptions = static_cast<uint16_t>(r.config.mbOptions & ~kMbSharing);
    test::TableBuilder()
        .node({.address = kLink})
        .area({.tag = "HUDSON",
               .board = kEchoBoard,
               .options = kAreaActive | kAreaPrivate,
               .links = {kLink}})
        .area({.tag = "PASS"})
        .area({.tag = "SECURE", .options = kAreaActive | kAreaSecurity, .links = {kLink}})
        .fill(tables());
    // The duplicate table must be loaded and the base opened before any toss, because each toss
    // may check for duplicates and write into the base.
    loadDupeBase(runScope.session().dupes);
    openHudsonBase(session().hudson, false);
  }
  ~EchomailTossTest() override {
    // committedBase has already closed the base when it was used, so it is closed here only if
    // still open.
    if (session().hudson.base) closeHudsonBase(session().hudson, false);
  }

  int area(const char* tag) {
    for (size_t i = 0; i < tables().areas.size(); ++i) {
      if (std::string(tables().areas[i].tag) == tag) return static_cast<int>(i);
    }
    return -1;
  }

  // Tosses one message into tag from origin and returns the console line.
  std::string toss(const char* tag, const std::string& text, const NodeAddress& origin,
                   uint16_t attribute = 0) {
    auto message = test::messageRecord({.text = text, .date = hudsontest::kMessageDate});
    message->attribute = attribute;
    TossPacket packet;
    packet.origin = origin;
    packet.destination = {2, 250, 1, 0};
    // The packet destination is always 2:250/1, which is the address the NORVA DEST line quotes
    // for bad messages.
    tossEchomail(session(), *message, area(tag), packet);
    // Ends the console line so that the whole output can be taken; the final newline is then
    // removed.
    newLine();
    std::string line = console.take();
    line.pop_back();
    return line;
  }

  hudsontest::RawBase committedBase() {
    // Buffers are flushed before the commit, and the base is closed before the raw files are read,
    // so the reader sees everything that was written.
    EXPECT_EQ(flushHudsonBuffers(session().hudson), 0);
    EXPECT_EQ(commitHudsonBase(session().hudson, false), 0);
    closeHudsonBase(session().hudson, false);
    return hudsontest::readBase(base_);
  }

  std::string base_;
  // The console shows the arrow CD CD 10 as UTF-8.
  static constexpr char kArrow[] = "\xE2\x95\x90\xE2\x95\x90\xE2\x96\xBA";
};

TEST_F(EchomailTossTest, AcceptedMessageGoesToItsBoard) {
  EXPECT_EQ(toss("HUDSON", "AREA:HUDSON\rHello\r", kLink, kAttrPrivate | kAttrCrash), "HUDSON");
  EXPECT_EQ(run().fatalError, 0);
  const AreaEntry& hudson = tables().areas[static_cast<size_t>(area("HUDSON"))];
  EXPECT_EQ(hudson.tossed, 1);
  // HUDSON is the first area and 2:250/10 its only link, so its receipt is counted on export entry
  // 0.
  EXPECT_EQ(tables().exportEntries[0].received, 1);
  const hudsontest::RawBase b = committedBase();
  ASSERT_EQ(b.headers(), 1u);
  EXPECT_EQ(b.header(0).board, kEchoBoard);
  EXPECT_EQ(b.header(0).attribute, 0x08) << "only the private bit stays (area \"Private\")";
  EXPECT_EQ(b.text(0), "Hello\r");
  EXPECT_EQ(run().stats.echomailStored, 1);
}

TEST_F(EchomailTossTest, SecondCopyGoesToTheDuplicateBoard) {
  // Both copies carry the same MSGID, so the second is the duplicate whichever node it comes from.
  const std::string text = "AREA:HUDSON\r\x01MSGID: 2:250/10 12345678\rHello\r";
  EXPECT_EQ(toss("HUDSON", text, kLink), "HUDSON");
  // HUDSON lacks the "Security" option, so the unlinked stranger is accepted as far as the
  // duplicate check, which diverts the copy. Because the sender is unlisted, it also counts in
  // unlistedDuplicates.
  EXPECT_EQ(toss("HUDSON", text, kStranger),
            "HUDSON \xE2\x95\x90\xE2\x95\x90\xE2\x96\xBA Duplicate message");
  const AreaEntry& hudson = tables().areas[static_cast<size_t>(area("HUDSON"))];
  EXPECT_EQ(hudson.tossed, 1);
  EXPECT_EQ(hudson.dupes, 1);
  EXPECT_EQ(run().stats.unlistedDuplicates, 1);
  const hudsontest::RawBase b = committedBase();
  ASSERT_EQ(b.headers(), 2u);
  EXPECT_EQ(b.header(1).board, kDup);
  EXPECT_EQ(run().stats.duplicates, 1);
}

TEST_F(EchomailTossTest, SecurityViolationGoesToTheBadBoard) {
  EXPECT_EQ(toss("SECURE", "AREA:SECURE\rHello\r", kStranger),
            "SECURE Security violation \xE2\x95\x90\xE2\x95\x90\xE2\x96\xBA Bad message");
  EXPECT_EQ(run().stats.unlistedViolations, 1);
  EXPECT_EQ(tables().areas[static_cast<size_t>(area("SECURE"))].tossed, 0);
  const hudsontest::RawBase b = committedBase();
  ASSERT_EQ(b.headers(), 1u);
  // The message is kept on the bad board, with SRC, DEST and then BAD inserted after the AREA line
  // and before the body.
  EXPECT_EQ(b.header(0).board, kBad);
  EXPECT_EQ(b.text(0),
            "AREA:SECURE\r\x01NORVA SRC: 2:250/99\r\x01NORVA DEST: 2:250/1\r"
            "\x01NORVA BAD: 2:250/99 is not connected to this area\rHello\r");
  EXPECT_EQ(run().stats.badMessages, 1);
}

TEST_F(EchomailTossTest, ForwardedToEveryLinkButTheSender) {
  constexpr NodeAddress kOther{2, 250, 20, 0};
  // The output directory must exist for the outbound packet to be written. The packets are closed
  // before fatalError is read, so any write failure is already counted.
  std::filesystem::create_directories(std::string(fieldText(run().config.outPath)));
  test::TableBuilder()
      .node({.address = kLink})
      .node({.address = kOther})
      .area({.tag = "FORWARD", .links = {kLink, kOther}})
      .fill(tables());
  EXPECT_EQ(toss("FORWARD", "AREA:FORWARD\rHello\rSEEN-BY: 250/10\r", kLink), "FORWARD");
  closeAllPackets(writer());
  EXPECT_EQ(run().fatalError, 0);
  for (const ExportEntry& e : tables().exportEntries) {
    SCOPED_TRACE(formatAddress(e.address));
    // The message is sent to every link except the one it came from, which is counted as received
    // instead.
    EXPECT_EQ(e.sent, e.address == kOther ? 1 : 0);
    EXPECT_EQ(e.received, e.address == kLink ? 1 : 0);
  }
}

TEST_F(EchomailTossTest, UnlinkedSenderIntoOpenAreaIsAccepted) {
  // PASS has no links and no "Security" option, so a stranger is accepted and counted as unlisted.
  // Because it has no board, nothing is written to the base.
  EXPECT_EQ(toss("PASS", "AREA:PASS\rHello\rSEEN-BY: 250/99\r", kStranger), "PASS");
  EXPECT_EQ(run().stats.unlistedReceived, 1);
  EXPECT_EQ(tables().areas[static_cast<size_t>(area("PASS"))].tossed, 1);
  EXPECT_EQ(committedBase().headers(), 0u) << "a pass-through area stores nothing";
}

}  // namespace
}  // namespace norva
