/*
 * Tests the JAM and Hudson AreaStore classes. It covers appending tossed echomail in JAM form, the
 * StoreEnlistment calls around that write, and the SentMark a store returns with a message it
 * finds to send. RecordingEnlistment logs each call and can refuse the append.
 * expectMarkMatchesTheChange checks that a mark's expected bytes are what the file holds now
 * before it calls markSent, and the callers then check that the file holds the replacement bytes.
 * The last test calls shapeJamEchomail directly on a record, with no base.
 */
#include "msgbase/area_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/text_lines.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/hudson_area_store.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_area_store.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_format.h"
#include "tests/support/hudson_raw.h"
#include "tests/support/jam_raw.h"

namespace norva {
namespace {

// The bytes of a file at a mark's offset, as long as its expected bytes.
std::string bytesAt(const SentMark& mark) {
  // substr throws std::out_of_range if the offset lies past the end of the file, which fails the
  // test.
  return test::readFile(mark.path).substr(mark.offset, mark.expected.size());
}
std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The mark a store hands to the journal must be the very change markSent
// makes: a recovery that replays it after a crash must leave the base as
// the mark would have.
void expectMarkMatchesTheChange(AreaStore& store, const OutgoingMessage& found,
                                MessageRecord& message) {
  // The two spans must be the same size so the change is an in-place overwrite, and they must
  // differ, or the mark would record no change.
  ASSERT_FALSE(found.mark.expected.empty());
  ASSERT_EQ(found.mark.expected.size(), found.mark.replacement.size());
  EXPECT_NE(found.mark.expected, found.mark.replacement);
  EXPECT_EQ(bytesAt(found.mark), text(found.mark.expected)) << "expected: the bytes as found";
  ASSERT_TRUE(store.markSent(found, message));
}

// Records what the store tells the unit of work, and may refuse the append.
class RecordingEnlistment final : public StoreEnlistment {
 public:
  // Returning false refuses the append; appended is then expected not to be called.
  bool beforeAppend(std::string_view basePath) override {
    calls.push_back("before " + std::string(basePath));
    return allow;
  }
  void appended(std::string_view basePath) override {
    calls.push_back("after " + std::string(basePath));
  }
  bool allow = true;
  std::vector<std::string> calls;
};

class JamAreaStoreTest : public jamtest::JamTest {
 protected:
  void SetUp() override {
    JamTest::SetUp();
    path_ = basePath();
  }
  // A fresh store each call, for base path_, tag TEST.ECHO and address 2:250/1.
  JamAreaStore store() {
    return JamAreaStore(session().jam, {path_, "TEST.ECHO", {2, 250, 1, 0}});
  }
  // Subject "Re: Plans" with an AREA line and MSGID in the text; the SEEN-BY and PATH lines are
  // kept in their own fields.
  std::unique_ptr<MessageRecord> tossed() {
    auto message = test::messageRecord(
        {.subject = "Re: Plans", .text = "AREA:TEST.ECHO\r\x01MSGID: 2:250/1 1\rBody\r"});
    setFieldText(message->seenByLines, "SEEN-BY: 250/1 2\r");
    setFieldText(message->pathLines, "\x01PATH: 250/1\r");
    return message;
  }

  std::string path_;
};

TEST_F(JamAreaStoreTest, AppendShapesTheTextAndEnlistsTheBaseAroundTheWrite) {
  // The base keeps SEEN-BY and PATH lines as subfields.
  struct Case {
    EchomailForm form;
    std::vector<std::string> controlLines;
    std::string subject;
  };
  // The form is {keepSeenBy, removeRe}. Without keepSeenBy only the PATH subfield (2002) is
  // stored. With both set, the SEEN-BY subfield (2001) is stored too and "Re: " is dropped from
  // the subject.
  const std::vector<Case> cases = {
      {{false, false}, {"2002 250/1"}, "Re: Plans"},
      {{true, true}, {"2001 250/1 2", "2002 250/1"}, "Plans"},
  };
  for (const Case& c : cases) {
    // The three JAM files are deleted so each case starts from an empty base and finds exactly one
    // message.
    std::filesystem::remove(path_ + ".jhr");
    std::filesystem::remove(path_ + ".jdt");
    std::filesystem::remove(path_ + ".jdx");
    auto message = tossed();
    RecordingEnlistment unit;
    JamAreaStore jam = store();
    ASSERT_EQ(jam.append(*message, c.form, unit), kFatalNone);
    // The enlistment is told before and after the write, each time with the base path.
    EXPECT_EQ(unit.calls, (std::vector<std::string>{"before " + path_, "after " + path_}));
    closeJamBase(session().jam);
    const std::vector<jamtest::RawMessage> stored = jamtest::readRawMessages(path_);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].text, "Body\r") << "without its AREA line";
    std::vector<std::string> controlLines;
    for (const jamtest::RawSubfield& field : stored[0].subfields) {
      if (field.id == kJamSeenBy || field.id == kJamPath) {
        controlLines.push_back(std::to_string(field.id) + " " + field.data);
      }
    }
    EXPECT_EQ(controlLines, c.controlLines) << "keepSeenBy " << c.form.keepSeenBy;
    EXPECT_EQ(fieldText(message->subject), c.subject);
  }
}

TEST_F(JamAreaStoreTest, RefusedEnlistmentWritesNothing) {
  auto message = tossed();
  RecordingEnlistment unit;
  unit.allow = false;
  JamAreaStore jam = store();
  // A refused enlistment makes the append fail with kFatalJamWrite before anything is created.
  EXPECT_EQ(jam.append(*message, {}, unit), kFatalJamWrite);
  EXPECT_EQ(unit.calls, std::vector<std::string>{"before " + path_});
  closeJamBase(session().jam);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".jhr"));
}

TEST_F(JamAreaStoreTest, MarkCoversTheSentBitOfTheFoundHeader) {
  auto local = test::messageRecord({.text = "\x01MSGID: 2:250/1 1\rBody\r"});
  ASSERT_TRUE(writeJamMessage(session().jam, path_, *local, true));
  ASSERT_TRUE(writeJamMessage(session().jam, path_, *local, true));
  closeJamBase(session().jam);

  JamAreaStore jam = store();
  auto message = std::make_unique<MessageRecord>();
  OutgoingMessage found;
  // Two local messages were written; this call finds number 2 and marks nothing until markSent.
  ASSERT_TRUE(jam.nextToSend(2, true, *message, found));
  EXPECT_EQ(found.number, 2u);
  EXPECT_EQ(found.mark.path, path_ + ".jhr");
  ASSERT_NO_FATAL_FAILURE(expectMarkMatchesTheChange(jam, found, *message));
  EXPECT_EQ(bytesAt(found.mark), text(found.mark.replacement)) << "the change as covered";
  // The first four bytes read as a little-endian word: the only bit the replacement adds is
  // kJamSent.
  EXPECT_EQ(loadLe32(found.mark.replacement.data()) & ~loadLe32(found.mark.expected.data()),
            kJamSent);
  EXPECT_EQ(jam.markedFiles(), std::vector<std::string>{path_ + ".jhr"})
      << "a mark that keeps the text writes the header file only";

  OutgoingMessage next;
  ASSERT_TRUE(jam.nextToSend(0, false, *message, next));
  EXPECT_EQ(next.number, 1u) << "the other one is still to send";
  OutgoingMessage again;
  // Message 2 is now marked sent, so it is not found again.
  EXPECT_FALSE(jam.nextToSend(2, true, *message, again)) << "not found twice";

  // A mark that replaces the text writes the text and index files too.
  run().config.mbOptions |= kMbUpdateTextAfterScan;
  ASSERT_TRUE(jam.markSent(next, *message));
  EXPECT_EQ(jam.markedFiles(),
            (std::vector<std::string>{path_ + ".jhr", path_ + ".jdt", path_ + ".jdx"}));
}

}  // namespace

namespace hudsontest {
namespace {

class TestBoardStore final : public HudsonAreaStore {
 public:
  using HudsonAreaStore::HudsonAreaStore;
  // Returns 0 without sending; the test uses only the read and mark paths.
  int sendNewest(uint32_t, const NodeRecord&, MessageRecord&, JamRescanWriter&) override {
    return 0;
  }
};

using HudsonAreaStoreTest = HudsonTest;

TEST_F(HudsonAreaStoreTest, MarkCoversTheWaitingBitOfTheMessageRead) {
  RawMessage m;
  m.board = kEchoBoard;
  m.attribute = 0x40 | 0x20;  // local, waiting for export
  // An empty message comes first, so the waiting one is message 1.
  appendRaw(dir(), RawMessage{});
  appendRaw(dir(), m);
  HudsonState& hudson = session().hudson;
  openHudsonBase(hudson, true);
  TestBoardStore base(hudson, 0);
  auto message = std::make_unique<MessageRecord>();
  OutgoingMessage found;
  // A store has no outgoing message before readToSend has found one.
  EXPECT_FALSE(base.outgoing(found)) << "nothing read yet";
  // readToSend returns the board of the message it read.
  ASSERT_EQ(base.readToSend(1, *message), kEchoBoard);
  ASSERT_TRUE(base.outgoing(found));
  EXPECT_EQ(found.number, 1u);
  ASSERT_NO_FATAL_FAILURE(expectMarkMatchesTheChange(base, found, *message));
  EXPECT_EQ(bytesAt(found.mark), text(found.mark.replacement)) << "the change as covered";
  const std::vector<std::string> files = base.markedFiles();
  // A Hudson mark lists five files, the one the mark covers first.
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0], found.mark.path);
  // The waiting bit was cleared by markSent, so the same message is not read for sending again.
  EXPECT_EQ(base.readToSend(1, *message), -1) << "not sent twice";
  closeHudsonBase(hudson, true);
}

TEST(JamAreaStoreText, EchomailTakesItsJamForm) {
  struct Case {
    const char* name;
    bool keepSeenBy;
    bool removeRe;
    const char* text;
    const char* after;
    const char* subject;
  };
  // The AREA line is removed whether it ends in "\r" or "\r\n". PATH is always added to the text,
  // SEEN-BY only with keepSeenBy, and "Re: " is dropped only with removeRe.
  const Case cases[] = {
      {"path only", false, false, "AREA:X\r\nBody\r", "Body\r\x01PATH: 250/1\r", "Re: Hello"},
      {"imported seen-by", true, true, "AREA:X\rBody\r",
       "Body\rSEEN-BY: 250/1 2\r\x01PATH: 250/1\r", "Hello"},
      {"no area line", false, true, "Body\r", "Body\r\x01PATH: 250/1\r", "Hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = test::messageRecord({.text = c.text});
    std::strcpy(message->seenByLines, "SEEN-BY: 250/1 2\r");
    std::strcpy(message->pathLines, "\x01PATH: 250/1\r");
    std::strcpy(message->subject, "Re: Hello");
    shapeJamEchomail(*message, {c.keepSeenBy, c.removeRe});
    EXPECT_EQ(textView(message->text), c.after);
    EXPECT_STREQ(message->subject, c.subject);
  }
}

}  // namespace
}  // namespace hudsontest
}  // namespace norva
