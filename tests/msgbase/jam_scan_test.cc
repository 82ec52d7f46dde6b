/*
 * Tests the JAM export scan, the marking of exported messages and the rescan against real base
 * files written through the session. Each test builds messages with add, then closes the base and
 * overwrites stored words with patch to model sent, locked, deleted or damaged messages. find
 * wraps jamFindNextExport and fills the shared message_ record, which jamMarkExported and the
 * rescan then work from. Results are checked by reading the raw .jhr, .jdx and .jdt bytes back
 * through the jamtest helpers.
 */
#include "msgbase/jam_scan.h"
#include "mailproc/session/mail_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/crc32.h"
#include "common/le.h"
#include "common/text_lines.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_format.h"
#include "platform/faults.h"
#include "tests/support/jam_raw.h"
#include "tests/support/stdout_capture.h"

namespace norva {
namespace {

using jamtest::le32;
using jamtest::RawBase;
using jamtest::RawMessage;
using jamtest::RawSubfield;
using jamtest::readRawBase;
using jamtest::readRawMessages;

class JamScanTest : public jamtest::JamTest {
 protected:
  void SetUp() override {
    JamTest::SetUp();
    path_ = basePath();
    // The area address 2:250/1 is what a rescan sets as the origin of each message it sends.
    area_ = {path_, "TEST.ECHO", {2, 250, 1, 0}};
  }

  // Appends message n: local or tossed, with extra lines after its MSGID.
  void add(int n, bool local, const std::string& lines = "") {
    // The text is the MSGID line with serial n, then the given lines, a body line and a SEEN-BY
    // line, in that order.
    auto message =
        test::messageRecord({.to = "All",
                             .subject = "Subject " + std::to_string(n),
                             .text = "\x01MSGID: 2:250/1 " + std::to_string(n) + "\r" + lines +
                                     "Body " + std::to_string(n) + "\rSEEN-BY: 250/1\r"});
    // An ASSERT inside this void helper returns only from add, so the calling test goes on after a
    // failed write.
    ASSERT_TRUE(writeJamMessage(session().jam, path_, *message, local));
  }

  // Changes the stored bytes of the base: a 32-bit value in a file.
  void patch(const char* extension, size_t offset, uint32_t value) {
    // The base is closed before its file is rewritten, so later calls start from a closed base.
    closeJamBase(session().jam);
    std::string bytes = test::readFile(path_ + extension);
    // The offset must leave room for all four bytes, so a patch past the end fails the test
    // instead of growing the file.
    ASSERT_LE(offset + 4, bytes.size());
    storeLe32(reinterpret_cast<uint8_t*>(bytes.data()) + offset, value);
    test::writeFile(path_ + extension, bytes);
  }
  uint32_t headerOffsetOf(uint32_t number) {
    // Each .jdx entry is 8 bytes and its second word is the header offset. Reading entry number-1
    // assumes the base number is 1. For example, number 7 reads bytes 52 to 55.
    return le32(readRawBase(path_).jdx, (number - 1) * 8 + 4);
  }

  uint32_t find(uint32_t start, bool single) {
    // start and single are passed straight through. The found message is loaded into message_ and
    // its number returned, or 0 if none qualifies.
    return jamFindNextExport(session().jam, area_, start, single, *message_);
  }

  std::string path_;
  JamArea area_;
  // This record is shared between find and jamMarkExported, so the record found last is the one
  // that gets marked.
  std::unique_ptr<MessageRecord> message_ = std::make_unique<MessageRecord>();
};

TEST_F(JamScanTest, FindsLocalMessagesNotYetSent) {
  add(1, false);                        // tossed
  add(2, true);                         // to export
  add(3, true);                         // sent below
  add(4, true, "\001FLAGS DIR LOK\r");  // locked
  add(5, true);                         // to export
  add(6, true);                         // its number deleted below
  add(7, true);                         // the deleted bit below
  closeJamBase(session().jam);
  ASSERT_TRUE(jamMarkExported(session().jam, area_, 3, *message_));
  // Entry 6 of .jdx starts at 5*8 = 40, and its offset word at 44 gets 0xFFFFFFFF.
  patch(".jdx", 5 * 8 + 4, 0xFFFFFFFF);
  const uint32_t offset7 = headerOffsetOf(7);
  // Word 52 of a header is its attribute word. Message 7 keeps its header but gets the value the
  // comment in add calls the deleted bit.
  patch(".jhr", offset7 + 52, 0x81000001);

  // Message 1 was tossed rather than written locally, so the first hit from 0 is 2, and the scan
  // leaves the base closed.
  EXPECT_EQ(find(0, false), 2u);
  EXPECT_FALSE(session().jam.base.isOpen());
  // From 3 the scan passes over 3, already sent, and 4, locked, to reach 5.
  EXPECT_EQ(find(3, false), 5u);
  // Messages 6 and 7 are deleted in two different ways, and nothing follows them.
  EXPECT_EQ(find(6, false), 0u);
  struct Single {
    uint32_t number;
    uint32_t found;
  };
  // In single mode only the asked number is checked, so just 2 and 5 qualify, and numbers past the
  // index give 0.
  for (const Single& s : std::vector<Single>{
           {1, 0}, {2, 2}, {3, 0}, {4, 0}, {5, 5}, {6, 0}, {7, 0}, {8, 0}, {1000, 0}}) {
    EXPECT_EQ(find(s.number, true), s.found) << "single " << s.number;
  }
}

TEST_F(JamScanTest, FoundMessageIsRestoredIntoTheRecord) {
  auto message = test::messageRecord(
      {.subject = "Private matter",
       .text = "\x01MSGID: 2:250/1 abc\r\x01PID: Editor 1\r\x01TZUTC: 0100\rHello\r"
               "SEEN-BY: 250/1\r\x01PATH: 250/1\r"});
  message->attribute = kAttrPrivate;
  ASSERT_TRUE(writeJamMessage(session().jam, path_, *message, true));
  closeJamBase(session().jam);

  ASSERT_EQ(find(0, false), 1u);
  // Sender and receiver names come from the defaults of test::messageRecord, since this message
  // sets neither.
  EXPECT_EQ(fieldText(message_->fromUserName), "Anna Sender");
  EXPECT_EQ(fieldText(message_->toUserName), "Bert Receiver");
  EXPECT_EQ(fieldText(message_->subject), "Private matter");
  EXPECT_EQ(message_->attribute, kAttrPrivate);
  EXPECT_EQ(message_->year, 2001);
  EXPECT_EQ(message_->month, 9);
  EXPECT_EQ(message_->day, 9);
  EXPECT_EQ(message_->hour, 1);
  EXPECT_EQ(message_->minute, 46);
  EXPECT_EQ(message_->second, 40);
  EXPECT_EQ(message_->origin, NodeAddress{});  // addresses are not stored
  // The restored text puts TZUTC, PID and MSGID in front of the body, unlike the order they were
  // written in; SEEN-BY and PATH come back after it.
  EXPECT_EQ(textView(message_->text),
            "\x01TZUTC: 0100\r\x01PID: Editor 1\r\x01MSGID: 2:250/1 abc\rHello\r"
            "SEEN-BY: 250/1\r\x01PATH: 250/1\r");
}

TEST_F(JamScanTest, BaseNumberAboveOne) {
  ASSERT_TRUE(openJamBase(session().jam, path_));
  closeJamBase(session().jam);
  // Word 20 of the .jhr header block is set to 100 while the base is still empty, and the first
  // message added then gets number 100.
  patch(".jhr", 20, 100);
  add(1, true);
  closeJamBase(session().jam);
  EXPECT_EQ(find(0, false), 100u);
  EXPECT_EQ(find(100, true), 100u);
  // A nonzero start below the base number finds nothing, while a start of 0 begins at the base
  // number.
  EXPECT_EQ(find(99, false), 0u);
  // Number 99 has no index entry, so marking it fails. Once 100 is marked, no message is left to
  // export.
  EXPECT_FALSE(jamMarkExported(session().jam, area_, 99, *message_));
  EXPECT_TRUE(jamMarkExported(session().jam, area_, 100, *message_));
  EXPECT_EQ(find(0, false), 0u);
}

TEST_F(JamScanTest, UnreadableHeadersArePassedOver) {
  add(1, true);
  add(2, true);
  add(3, true);
  closeJamBase(session().jam);
  // Header word 8 is the subfield length, and 8192 is rejected with a printed "Subfields too big".
  patch(".jhr", headerOffsetOf(1) + 8, 8192);    // subfield area too big
  // The first word of header 2 loses its signature, so that header is not read.
  patch(".jhr", headerOffsetOf(2), 0x12345678);  // no JAM signature
  test::StdoutCapture capture;
  // In single mode the broken message 1 gives 0 instead of a later message.
  EXPECT_EQ(find(1, true), 0u);
  EXPECT_NE(capture.take().find("Subfields too big"), std::string::npos);
  // A full scan passes over both broken headers and reaches 3.
  EXPECT_EQ(find(0, false), 3u);
}

TEST_F(JamScanTest, OverlongTextIsTakenAsEmpty) {
  add(1, true);
  closeJamBase(session().jam);
  // Header word 64 is the text length. A length equal to kMessageTextSize already counts as too
  // long, so the body is dropped and only the lines rebuilt from subfields remain.
  patch(".jhr", headerOffsetOf(1) + 64, kMessageTextSize);
  ASSERT_EQ(find(1, true), 1u);
  EXPECT_EQ(textView(message_->text), "\x01MSGID: 2:250/1 1\rSEEN-BY: 250/1\r");
}

TEST_F(JamScanTest, MarkingSetsTheSentBitInPlace) {
  add(1, true);
  add(2, true);
  closeJamBase(session().jam);
  const RawBase before = readRawBase(path_);
  const uint32_t offset = headerOffsetOf(2);
  ASSERT_TRUE(jamMarkExported(session().jam, area_, 2, *message_));
  EXPECT_FALSE(session().jam.base.isOpen());
  const RawBase after = readRawBase(path_);
  std::string expected = before.jhr;
  // In the expected .jhr, message 2's attribute word becomes 0x01000011 and the mod counter at
  // byte 8 of the header block rises by one; every other byte stays the same.
  storeLe32(reinterpret_cast<uint8_t*>(expected.data()) + offset + 52, 0x01000011);
  storeLe32(reinterpret_cast<uint8_t*>(expected.data()) + 8, before.modCounter() + 1);
  EXPECT_EQ(after.jhr, expected);
  EXPECT_EQ(after.jdt, before.jdt);
  EXPECT_EQ(after.jdx, before.jdx);
  EXPECT_EQ(find(2, true), 0u);
  // Message 2 is sent now, and message 1, which is also local, is still waiting.
  EXPECT_EQ(find(0, false), 1u);
}

TEST_F(JamScanTest, MarkingNumbersWithoutAMessageFails) {
  add(1, true);
  add(2, true);
  closeJamBase(session().jam);
  patch(".jdx", 8 + 4, 0xFFFFFFFF);
  const RawBase before = readRawBase(path_);
  EXPECT_FALSE(jamMarkExported(session().jam, area_, 2, *message_));  // deleted number
  EXPECT_FALSE(jamMarkExported(session().jam, area_, 3, *message_));  // beyond the index
  EXPECT_FALSE(jamMarkExported(session().jam, area_, 0, *message_));  // below the base number
  // None of the three failed marks writes anything to .jhr.
  EXPECT_EQ(readRawBase(path_).jhr, before.jhr);
}

TEST_F(JamScanTest, MarkingWithUpdateTextAfterScan) {
  // With this option, marking rewrites the message from message_ instead of only setting a bit in
  // place.
  run().config.mbOptions |= kMbUpdateTextAfterScan;
  add(1, true);
  add(2, true, "\x01PID: Editor 1\r");
  closeJamBase(session().jam);
  const RawBase before = readRawBase(path_);
  const uint32_t oldOffset = headerOffsetOf(2);
  const RawMessage old = readRawMessages(path_)[1];

  // What the export made of the message: the AREA line is gone again, the
  // origin, SEEN-BY and PATH lines are new.
  ASSERT_EQ(find(2, true), 2u);
  std::string text(textView(message_->text));
  // Everything from the first SEEN-BY onward is replaced by an origin line and new SEEN-BY and
  // PATH lines.
  text = text.substr(0, text.find("SEEN-BY: "));
  text += " * Origin: Somewhere (2:250/1)\rSEEN-BY: 250/1 10 20\r\x01PATH: 250/1\r";
  setFieldText(message_->text, text);
  ASSERT_TRUE(jamMarkExported(session().jam, area_, 2, *message_));

  const RawBase after = readRawBase(path_);
  // The rewrite replaces message 2 rather than adding a message, so the active count stays the
  // same and the mod counter rises once.
  EXPECT_EQ(after.activeMsgs(), before.activeMsgs());
  EXPECT_EQ(after.modCounter(), before.modCounter() + 1);
  // The old header stays where it was, deleted and without text.
  const RawMessage oldNow = jamtest::parseRawMessage(after, oldOffset);
  EXPECT_EQ(oldNow.attribute, 0x81000001u);
  EXPECT_EQ(oldNow.textLength, 0u);
  EXPECT_EQ(oldNow.subfields, old.subfields);
  // The index points to a new header at the former end of ".jhr".
  EXPECT_EQ(headerOffsetOf(2), before.jhr.size());
  // The first word of entry 2 in .jdx stays the same, because the receiver did not change.
  EXPECT_EQ(le32(after.jdx, 8), le32(before.jdx, 8));  // receiver CRC
  const RawMessage fresh = readRawMessages(path_)[1];
  EXPECT_EQ(fresh.number, 2u);
  EXPECT_EQ(fresh.attribute, 0x01000011u);
  EXPECT_EQ(fresh.dateWritten, old.dateWritten);
  EXPECT_EQ(fresh.msgIdCrc, crcLower("2:250/1 2"));
  // MSGID, PID, SEEN-BY and PATH lines move into subfields, so the stored text keeps only the body
  // and the origin line.
  EXPECT_EQ(fresh.text, "Body 2\r * Origin: Somewhere (2:250/1)\r");
  const std::vector<RawSubfield> expected = {
      {kJamSenderName, "Anna Sender"},
      {kJamReceiverName, "All"},
      {kJamMsgId, "2:250/1 2"},
      {kJamSubject, "Subject 2"},
      {kJamPid, "Editor 1"},
      {kJamSeenBy, "250/1 10 20"},
      {kJamPath, "250/1"},
  };
  EXPECT_EQ(fresh.subfields, expected);
  // The new text is appended to .jdt behind the old texts.
  EXPECT_EQ(after.jdt.substr(0, before.jdt.size()), before.jdt);  // old texts stay
  EXPECT_EQ(find(0, false), 1u);
}

TEST_F(JamScanTest, FailedTextUpdateLeavesTheBaseAsItWas) {
  run().config.mbOptions |= kMbUpdateTextAfterScan;
  add(1, true);
  add(2, true);
  closeJamBase(session().jam);
  const RawBase before = readRawBase(path_);
  const std::pair<const char*, uint64_t> faultsAt[] = {
      {".jdt", 3}, {".jhr", 10}, {".jhr", 76 + 20}, {".jdx", 4}};
  for (const auto& [file, afterBytes] : faultsAt) {
    SCOPED_TRACE(::testing::Message() << file << " after " << afterBytes);
    // Each round finds message 2 again before marking, so each mark works from a freshly loaded
    // record.
    ASSERT_EQ(find(2, true), 2u);
    {
      platform::faults::ScopedFaults faults(
          platform::faults::FaultPlan::failingWrite(path_ + file, afterBytes));
      EXPECT_FALSE(jamMarkExported(session().jam, area_, 2, *message_));
    }
    const RawBase after = readRawBase(path_);
    EXPECT_EQ(after.jdt, before.jdt);
    EXPECT_EQ(after.jdx, before.jdx);
    // For .jhr only the size is compared, which shows that no new header was left appended.
    EXPECT_EQ(after.jhr.size(), before.jhr.size());
    EXPECT_EQ(find(2, true), 2u);  // still to be exported
  }
}

// A writer for jamRescanArea that records each opened node and the text, origin and destination of
// each written message, and counts calls to close.
class RecordingWriter : public JamRescanWriter {
 public:
  bool open(const NodeRecord& node) override {
    opened.push_back(node.node);
    return openResult;
  }
  bool write(MessageRecord& message) override {
    // A write fails once failAt messages have been taken; the default of SIZE_MAX never triggers
    // it.
    if (written.size() == failAt) return false;
    written.push_back({std::string(textView(message.text)), message.origin, message.destination});
    return true;
  }
  void close() override { ++closed; }

  struct Written {
    std::string text;
    NodeAddress origin;
    NodeAddress destination;
  };
  std::vector<NodeAddress> opened;
  std::vector<Written> written;
  int closed = 0;
  bool openResult = true;
  size_t failAt = static_cast<size_t>(-1);
};

TEST_F(JamScanTest, RescanSendsTheNewestMessages) {
  // Even numbers are local and odd ones tossed, and the rescan sends both kinds.
  for (int n = 1; n <= 5; ++n) add(n, n % 2 == 0);
  closeJamBase(session().jam);
  // Only message 3's attribute word changes, so the header block still counts five active
  // messages.
  patch(".jhr", headerOffsetOf(3) + 52, 0x81000000);  // deleted
  NodeRecord node;
  node.node = {2, 250, 10, 0};
  RecordingWriter writer;
  test::StdoutCapture capture;
  // Five active messages by the header block: numbers 1 and 2 are passed
  // over, 3 would be the third newest but is deleted.
  EXPECT_EQ(jamRescanArea(session().jam, area_, 3, node, *message_, writer), 2);
  EXPECT_NE(capture.take().find("Scanning for messages in area TEST.ECHO..."), std::string::npos);
  EXPECT_EQ(writer.opened, std::vector<NodeAddress>{node.node});
  EXPECT_EQ(writer.closed, 1);
  ASSERT_EQ(writer.written.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(4 + i);
    // In front of each stored text the rescan adds an AREA line for the area and a RESCANNED
    // kludge with the area address.
    EXPECT_EQ(writer.written[i].text, "AREA:TEST.ECHO\r\x01RESCANNED 2:250/1\r\x01MSGID: 2:250/1 " +
                                          n + "\rBody " + n + "\rSEEN-BY: 250/1\r");
    EXPECT_EQ(writer.written[i].origin, (NodeAddress{2, 250, 1, 0}));
    EXPECT_EQ(writer.written[i].destination, node.node);
  }
  EXPECT_FALSE(session().jam.base.isOpen());

  RecordingWriter all;
  // A count above the number of messages sends all four that are not deleted.
  EXPECT_EQ(jamRescanArea(session().jam, area_, 100, node, *message_, all), 4);
  RecordingWriter failing;
  failing.failAt = 1;
  // The writer refuses the second message, so only one is counted, and close still runs once.
  EXPECT_EQ(jamRescanArea(session().jam, area_, 100, node, *message_, failing), 1);
  EXPECT_EQ(failing.closed, 1);
  RecordingWriter refusing;
  refusing.openResult = false;
  // When open fails, nothing is written and 0 is returned.
  EXPECT_EQ(jamRescanArea(session().jam, area_, 100, node, *message_, refusing), 0);
  EXPECT_TRUE(refusing.written.empty());
}

}  // namespace
}  // namespace norva
