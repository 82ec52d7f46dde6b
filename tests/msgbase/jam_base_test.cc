#include "msgbase/jam_base.h"
#include "mailproc/session/mail_session.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/crc32.h"
#include "common/le.h"
#include "common/text_lines.h"
#include "msgbase/jam_format.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "tests/support/jam_raw.h"
#include "tests/support/lock_holder.h"
#include "tests/support/stdout_capture.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using jamtest::le32;
using jamtest::RawBase;
using jamtest::RawMessage;
using jamtest::RawSubfield;
using jamtest::readRawBase;
using jamtest::readRawMessages;

class JamBaseTest : public jamtest::JamTest {
 protected:
  // Appends a message whose body names it, and checks that it was stored.
  void append(const std::string& base, int n, bool local = false) {
    auto message = test::messageRecord(
        {.subject = "Subject " + std::to_string(n),
         .text = "\x01MSGID: 2:250/1 " + std::to_string(n) + "\rBody " + std::to_string(n) + "\r"});
    ASSERT_TRUE(writeJamMessage(session().jam, base, *message, local)) << "message " << n;
  }

  // Every message reads back with its body, subject and number 1..count.
  void expectMessages(const std::string& base, int count) {
    const std::vector<RawMessage> messages = readRawMessages(base);
    ASSERT_EQ(messages.size(), static_cast<size_t>(count));
    for (int n = 1; n <= count; ++n) {
      const RawMessage& m = messages[n - 1];
      EXPECT_EQ(m.number, static_cast<uint32_t>(n));
      EXPECT_EQ(m.text, "Body " + std::to_string(n) + "\r");
      EXPECT_EQ(m.subfields.at(3), (RawSubfield{kJamSubject, "Subject " + std::to_string(n)}));
    }
    EXPECT_EQ(readRawBase(base).activeMsgs(), static_cast<uint32_t>(count));
  }
};

TEST_F(JamBaseTest, FirstMessageCreatesTheBase) {
  const std::string base = basePath();
  auto message = test::messageRecord(
      {.text = "\x01MSGID: 2:250/7 0000abcd\r\x01REPLY: 2:250/1 12345678\rHello\r"
               "SEEN-BY: 250/1 7\r\x01PATH: 250/7\r"});
  const uint32_t before = toJamTime(platform::localNow());
  ASSERT_TRUE(writeJamMessage(session().jam, base, *message, false));
  const uint32_t after = toJamTime(platform::localNow());
  closeJamBase(session().jam);

  for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    EXPECT_TRUE(fs::exists(base + extension)) << extension;
  }
  EXPECT_EQ(fs::file_size(base + ".jlr"), 0u);
  const RawBase raw = readRawBase(base);
  // The header info block: a new block with one message and one write.
  std::string block(1024, '\0');
  std::memcpy(block.data(), "JAM\0", 4);
  storeLe32(reinterpret_cast<uint8_t*>(block.data()) + 8, 1);   // modification counter
  storeLe32(reinterpret_cast<uint8_t*>(block.data()) + 12, 1);  // active messages
  storeLe32(reinterpret_cast<uint8_t*>(block.data()) + 16, 0xFFFFFFFF);
  storeLe32(reinterpret_cast<uint8_t*>(block.data()) + 20, 1);  // base number
  EXPECT_EQ(raw.jhr.substr(0, 1024), block);

  // The message header at 1024, field by field.
  const std::string& h = raw.jhr;
  EXPECT_EQ(h.substr(1024, 4), std::string("JAM\0", 4));
  EXPECT_EQ(jamtest::le16(h, 1024 + 4), 1);  // revision
  EXPECT_EQ(jamtest::le16(h, 1024 + 6), 0);
  const uint32_t subfieldLength = le32(h, 1024 + 8);
  EXPECT_EQ(h.size(), 1024 + 76 + subfieldLength);
  EXPECT_EQ(le32(h, 1024 + 12), 0u);  // times read
  EXPECT_EQ(le32(h, 1024 + 16), crcLower("2:250/7 0000abcd"));
  EXPECT_EQ(le32(h, 1024 + 20), crcLower("2:250/1 12345678"));
  for (size_t offset : {24, 28, 32, 40, 56, 64 + 8}) {
    EXPECT_EQ(le32(h, 1024 + offset), 0u) << "offset " << offset;
  }
  EXPECT_EQ(le32(h, 1024 + 36), 1000000000u);  // date written: 2001-09-09 01:46:40
  EXPECT_GE(le32(h, 1024 + 44), before);       // date processed: now
  EXPECT_LE(le32(h, 1024 + 44), after);
  EXPECT_EQ(le32(h, 1024 + 48), 1u);           // message number
  EXPECT_EQ(le32(h, 1024 + 52), 0x01000000u);  // echomail, not local
  EXPECT_EQ(le32(h, 1024 + 60), 0u);           // text offset
  EXPECT_EQ(le32(h, 1024 + 64), 6u);           // "Hello\r"
  EXPECT_EQ(le32(h, 1024 + 68), 0xFFFFFFFFu);  // password CRC
  EXPECT_EQ(raw.jdt, "Hello\r");

  // The index record: receiver CRC and header offset.
  ASSERT_EQ(raw.jdx.size(), 8u);
  EXPECT_EQ(le32(raw.jdx, 0), crcLower("bert receiver"));
  EXPECT_EQ(le32(raw.jdx, 4), 1024u);

  const std::vector<RawMessage> messages = readRawMessages(base);
  ASSERT_EQ(messages.size(), 1u);
  const std::vector<RawSubfield> expected = {
      {kJamSenderName, "Anna Sender"},
      {kJamReceiverName, "Bert Receiver"},
      {kJamMsgId, "2:250/7 0000abcd"},
      {kJamReplyId, "2:250/1 12345678"},
      {kJamSubject, "Hello"},
      {kJamSeenBy, "250/1 7"},
      {kJamPath, "250/7"},
  };
  EXPECT_EQ(messages[0].subfields, expected);
  // The caller's record lost the lines that became subfields.
  EXPECT_EQ(textView(message->text), "Hello\r");
}

TEST_F(JamBaseTest, MessagesFollowEachOther) {
  const std::string base = basePath();
  append(base, 1);
  append(base, 2);
  append(base, 3);
  closeJamBase(session().jam);
  expectMessages(base, 3);
  const RawBase raw = readRawBase(base);
  EXPECT_EQ(raw.modCounter(), 3u);
  const std::vector<RawMessage> messages = readRawMessages(base);
  EXPECT_EQ(messages[1].headerOffset, 1024 + 76 + le32(raw.jhr, 1024 + 8));
  EXPECT_EQ(le32(raw.jhr, messages[1].headerOffset + 60), 7u);  // after "Body 1\r"
  EXPECT_EQ(echomailJam(), "");                                 // tossed mail is not listed
}

TEST_F(JamBaseTest, LocalAndPrivateMessage) {
  const std::string base = basePath();
  append(base, 1);
  auto message = test::messageRecord({.text = "Posted\r"});
  message->attribute = kAttrPrivate | kAttrLocal;
  ASSERT_TRUE(writeJamMessage(session().jam, base, *message, true));
  closeJamBase(session().jam);
  const std::vector<RawMessage> messages = readRawMessages(base);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].attribute, 0x01000005u);  // echomail, local, private
  EXPECT_EQ(echomailJam(), base + " 2\r\n");
}

TEST_F(JamBaseTest, EchomailJamListsThePathAsOpenedAndAppends) {
  test::writeFile(dir_.path() + "msgbase/ECHOMAIL.JAM", "/other/base 7\r\n");
  const std::string base = dir_.path() + "sub/../Echo";
  fs::create_directories(dir_.path() + "sub");
  auto message = test::messageRecord({.text = "Posted\r"});
  ASSERT_TRUE(writeJamMessage(session().jam, base, *message, true));
  EXPECT_EQ(echomailJam(), "/other/base 7\r\n" + base + " 1\r\n");
  // The line comes first: when it cannot be written (here a missing
  // "Message base" directory) no message is written either, since no plain
  // scan would ever send it. The line and the reason are named.
  setFieldText(run().config.bbsPath, dir_.path() + "missing/");
  test::StdoutCapture console;
  ASSERT_FALSE(writeJamMessage(session().jam, base, *message, true));
  EXPECT_THAT(console.take(),
              ::testing::HasSubstr("Can't add \"" + base + " 2\" to " + dir_.path() +
                                   "missing/ECHOMAIL.JAM: No such file"));
  closeJamBase(session().jam);
  EXPECT_EQ(readRawMessages(base).size(), 1u);
}

TEST_F(JamBaseTest, ExistingUpperCaseFilesAreUsed) {
  const std::string base = basePath();
  append(base, 1);
  closeJamBase(session().jam);
  for (const char* extension : {"jhr", "jdt", "jdx", "jlr"}) {
    std::string upper = extension;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    fs::rename(base + "." + extension, base + "." + upper);
  }
  append(base, 2);
  closeJamBase(session().jam);
  for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    EXPECT_FALSE(fs::exists(base + extension)) << extension;
  }
  for (const char* extension : {"jhr", "jdt", "jdx"}) {
    std::string upper = extension;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    fs::rename(base + "." + upper, base + "." + extension);
  }
  expectMessages(base, 2);
}

TEST_F(JamBaseTest, NumbersCountFromTheBaseNumber) {
  // A base whose first number is 100 (after another program's purge).
  const std::string base = basePath();
  ASSERT_TRUE(openJamBase(session().jam, base));
  closeJamBase(session().jam);
  std::string jhr = test::readFile(base + ".jhr");
  storeLe32(reinterpret_cast<uint8_t*>(jhr.data()) + 20, 100);
  test::writeFile(base + ".jhr", jhr);
  append(base, 1, true);
  append(base, 2, true);
  closeJamBase(session().jam);
  const std::vector<RawMessage> messages = readRawMessages(base);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].number, 100u);
  EXPECT_EQ(messages[1].number, 101u);
  EXPECT_EQ(echomailJam(), base + " 100\r\n" + base + " 101\r\n");
}

TEST_F(JamBaseTest, ShortHeaderFile) {
  // Cut inside its header block before any message: taken as new.
  const std::string base = basePath();
  test::writeFile(base + ".jhr", "JAM");
  append(base, 1);
  closeJamBase(session().jam);
  expectMessages(base, 1);

  // With messages in the index it is damaged: nothing is written.
  const std::string damaged = basePath("damaged");
  test::writeFile(damaged + ".jhr", "JAM");
  test::writeFile(damaged + ".jdx", std::string(8, '\0'));
  test::StdoutCapture capture;
  auto message = test::messageRecord({.text = "Body\r"});
  EXPECT_FALSE(writeJamMessage(session().jam, damaged, *message, false));
  EXPECT_NE(capture.take().find("JAM base " + damaged + " is damaged"), std::string::npos);
  EXPECT_EQ(test::readFile(damaged + ".jhr"), "JAM");
  EXPECT_EQ(fs::file_size(damaged + ".jdx"), 8u);
}

TEST_F(JamBaseTest, IndexOfAnOddLengthRefusesTheAppend) {
  const std::string base = basePath();
  append(base, 1);
  closeJamBase(session().jam);
  test::writeFile(base + ".jdx", test::readFile(base + ".jdx") + "xyz");
  const RawBase before = readRawBase(base);
  auto message = test::messageRecord({.text = "Body\r"});
  EXPECT_FALSE(writeJamMessage(session().jam, base, *message, false));
  closeJamBase(session().jam);
  const RawBase after = readRawBase(base);
  EXPECT_EQ(after.jhr, before.jhr);
  EXPECT_EQ(after.jdt, before.jdt);
  EXPECT_EQ(after.jdx, before.jdx);
}

TEST_F(JamBaseTest, FailedOpenIsReportedAndClosesTheOthers) {
  const std::string base = basePath();
  fs::create_directories(base + ".jdt");  // a directory where the text file belongs
  run().log.mask = kLogFileOpenErrors;
  test::StdoutCapture capture;
  auto message = test::messageRecord({.text = "Body\r"});
  EXPECT_FALSE(writeJamMessage(session().jam, base, *message, false));
  EXPECT_NE(capture.take().find("Error opening " + base + ".jdt: Is a directory"),
            std::string::npos);
  EXPECT_TRUE(session().jam.writers.empty());
  EXPECT_FALSE(fs::exists(base + ".jdx"));  // never reached
}

// A write that fails in the middle of an append: the base is cut back to the
// messages before it, which read back whole, and the next append goes on.
TEST_F(JamBaseTest, FailingWriteLeavesTheEarlierMessages) {
  struct Case {
    const char* file;
    uint64_t afterBytes;
  };
  // .jhr: the header and its 74 bytes of subfields are 150 bytes, then
  // come the counters of the header info block (8 bytes).
  const Case cases[] = {{".jdt", 0},   {".jdt", 3},   {".jhr", 0}, {".jhr", 40}, {".jhr", 100},
                        {".jhr", 150}, {".jhr", 154}, {".jdx", 0}, {".jdx", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " after " << c.afterBytes << " bytes");
    const std::string base = basePath(std::string("fail") + c.file + std::to_string(c.afterBytes));
    append(base, 1);
    append(base, 2);
    const RawBase before = readRawBase(base);
    {
      platform::faults::ScopedFaults faults(
          platform::faults::FaultPlan::failingWrite(base + c.file, c.afterBytes));
      auto message =
          test::messageRecord({.subject = "Subject 3", .text = "\x01MSGID: 2:250/1 3\rBody 3\r"});
      EXPECT_FALSE(writeJamMessage(session().jam, base, *message, false));
    }
    const RawBase after = readRawBase(base);
    EXPECT_EQ(after.jdt, before.jdt);
    EXPECT_EQ(after.jdx, before.jdx);
    EXPECT_EQ(after.jhr.size(), before.jhr.size());
    expectMessages(base, 2);
    append(base, 3);
    closeJamBase(session().jam);
    expectMessages(base, 3);
  }
}

TEST_F(JamBaseTest, DiskFullInTheMiddleOfAnAppend) {
  const std::string base = basePath();
  append(base, 1);
  const RawBase before = readRawBase(base);
  {
    platform::faults::ScopedFaults faults(platform::faults::FaultPlan::diskFull(base, 50));
    auto message = test::messageRecord({.text = "A body long enough to fill the disk\r"});
    EXPECT_FALSE(writeJamMessage(session().jam, base, *message, false));
  }
  const RawBase after = readRawBase(base);
  EXPECT_EQ(after.jhr, before.jhr);
  EXPECT_EQ(after.jdt, before.jdt);
  EXPECT_EQ(after.jdx, before.jdx);
}

TEST_F(JamBaseTest, ABasePackedByAnotherProgramMeanwhileIsOpenedAgain) {
  // The writer keeps the base open; a packer renames new files over the old
  // ones. The next message must reach the new files, not the unlinked ones.
  const std::string base = basePath();
  append(base, 1);
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    fs::copy_file(base + ext, base + ext + ".new");
    fs::rename(base + ext + ".new", base + ext);
  }
  append(base, 2);
  closeJamBase(session().jam);
  expectMessages(base, 2);
}

TEST_F(JamBaseTest, CommittedStateIsRestored) {
  const std::string base = basePath();
  append(base, 1);
  append(base, 2);
  JamCommittedState state;
  ASSERT_NE(jamWriter(session().jam, base), nullptr);
  ASSERT_TRUE(jamWriter(session().jam, base)->captureState(state));
  const RawBase committed = readRawBase(base);
  EXPECT_EQ(state.headerFileLength, committed.jhr.size());
  EXPECT_EQ(state.textFileLength, committed.jdt.size());
  EXPECT_EQ(state.indexFileLength, committed.jdx.size());
  const JamHeaderInfoBytes block = state.headerInfo.bytes();
  EXPECT_EQ(std::string(block.begin(), block.end()), committed.jhr.substr(0, 1024));
  append(base, 3);
  append(base, 4);
  closeJamBase(session().jam);

  ASSERT_TRUE(restoreJamBase(session().jam, base, state));
  const RawBase restored = readRawBase(base);
  EXPECT_EQ(restored.jhr, committed.jhr);
  EXPECT_EQ(restored.jdt, committed.jdt);
  EXPECT_EQ(restored.jdx, committed.jdx);
  append(base, 3);
  closeJamBase(session().jam);
  expectMessages(base, 3);
}

// Taking back one message by number and header offset touches that message
// only: a number that no longer matches the header there (the base was
// packed or renumbered since) or an offset beyond the end leaves the base
// as it is.
TEST_F(JamBaseTest, TakingBackAMessageMarksOnlyThatMessage) {
  const std::string base = basePath();
  for (int n = 1; n <= 3; ++n) append(base, n);
  closeJamBase(session().jam);
  const RawBase written = readRawBase(base);
  const uint32_t second = le32(written.jdx, 8 + 4);
  const uint32_t third = le32(written.jdx, 16 + 4);
  JamBase jam(session().jam);
  ASSERT_TRUE(jam.open(base));
  JamCommittedState state;
  ASSERT_TRUE(jam.captureState(state));  // reads the header info block
  struct Case {
    uint32_t number;
    uint64_t offset;
    JamTakenBack expected;
  };
  const Case cases[] = {
      {2, third, JamTakenBack::NotThere},                // not the header of number 2
      {2, uint64_t{third} + 1, JamTakenBack::NotThere},  // no header there at all
      {4, written.jhr.size(), JamTakenBack::NotThere},   // beyond the end
      {2, second, JamTakenBack::Deleted},
      {2, second, JamTakenBack::Already},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jam.takeBackMessage(c.number, c.offset), c.expected)
        << c.number << " at " << c.offset;
  }
  ASSERT_TRUE(jam.countTakenBack(1));
  jam.close();
  const RawBase after = readRawBase(base);
  EXPECT_EQ(le32(after.jdx, 8), 0xFFFFFFFFu);
  EXPECT_EQ(le32(after.jdx, 8 + 4), 0xFFFFFFFFu);
  EXPECT_EQ(le32(after.jhr, second + 52) & kJamDeleted, kJamDeleted);
  EXPECT_EQ(after.jdt, written.jdt);
  EXPECT_EQ(after.jhr.size(), written.jhr.size());
  std::string unchanged = written.jhr;
  storeLe32(reinterpret_cast<uint8_t*>(unchanged.data()) + second + 52,
            le32(written.jhr, second + 52) | kJamDeleted);
  EXPECT_EQ(after.jhr.substr(1024), unchanged.substr(1024)) << "one header changed, one bit";
  EXPECT_EQ(after.activeMsgs(), 2u);
  EXPECT_EQ(after.modCounter(), written.modCounter() + 1);
  const std::vector<RawMessage> listed = readRawMessages(base);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].number, 1u);
  EXPECT_EQ(listed[1].number, 3u);
}

// Another process holds the lock byte through a classic POSIX record lock
// (as BBS programs and message editors take it) until told to let go.
test::LockSpec lockByte(int releaseAfterMillis = -1) {
  test::LockSpec spec;
  spec.releaseAfterMillis = releaseAfterMillis;
  return spec;
}

TEST_F(JamBaseTest, LockHeldByAnotherProgramMakesTheWriteFail) {
  const std::string base = basePath();
  append(base, 1);
  closeJamBase(session().jam);
  const RawBase before = readRawBase(base);
  test::LockHolder holder(base + ".jhr", lockByte());
  session().jam.lockWaitMillis = 100;
  test::StdoutCapture capture;
  auto message = test::messageRecord({.text = "Body 2\r"});
  EXPECT_FALSE(writeJamMessage(session().jam, base, *message, false));
  EXPECT_NE(capture.take().find("JAM base " + base + " is locked by another program"),
            std::string::npos);
  EXPECT_TRUE(session().jam.writers.empty());
  const RawBase after = readRawBase(base);
  EXPECT_EQ(after.jhr, before.jhr);
  EXPECT_EQ(after.jdt, before.jdt);
  EXPECT_EQ(after.jdx, before.jdx);

  holder.release();
  append(base, 2);
  closeJamBase(session().jam);
  expectMessages(base, 2);
}

TEST_F(JamBaseTest, WriteWaitsForTheLockToBeReleased) {
  const std::string base = basePath();
  append(base, 1);
  closeJamBase(session().jam);
  test::LockHolder holder(base + ".jhr", lockByte(200));
  append(base, 2);  // waits up to 10 seconds; the holder lets go after 0.2
  closeJamBase(session().jam);
  expectMessages(base, 2);
}

// Two processes append to one base: first taking turns (each finds the
// other's message at the end of the files), then both at full speed (the
// lock keeps their appends apart). Every message stays whole.
TEST_F(JamBaseTest, TwoWriters) {
  const std::string base = basePath();
  append(base, 0);
  closeJamBase(session().jam);
  constexpr int kTurns = 50;
  constexpr int kFree = 1000;
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  auto write = [&](const std::string& text) {
    auto message = test::messageRecord({.text = text});
    return writeJamMessage(session().jam, base, *message, false);
  };
  const pid_t child = ::fork();
  if (child == 0) {
    char byte;
    for (int i = 0; i < kTurns; ++i) {
      if (::read(toChild[0], &byte, 1) != 1 || !write("C" + std::to_string(i) + "\r")) ::_exit(1);
      if (::write(toParent[1], "c", 1) != 1) ::_exit(1);
    }
    if (::read(toChild[0], &byte, 1) != 1) ::_exit(1);  // both start the free run together
    for (int i = kTurns; i < kTurns + kFree; ++i) {
      if (!write("C" + std::to_string(i) + "\r")) ::_exit(1);
    }
    closeJamBase(session().jam);
    ::_exit(0);
  }
  char byte;
  for (int i = 0; i < kTurns; ++i) {
    ASSERT_TRUE(write("P" + std::to_string(i) + "\r"));
    ASSERT_EQ(::write(toChild[1], "p", 1), 1);
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
  }
  ASSERT_EQ(::write(toChild[1], "g", 1), 1);
  for (int i = kTurns; i < kTurns + kFree; ++i) ASSERT_TRUE(write("P" + std::to_string(i) + "\r"));
  closeJamBase(session().jam);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);

  const std::vector<RawMessage> messages = readRawMessages(base);
  ASSERT_EQ(messages.size(), 1u + 2 * (kTurns + kFree));
  int next[2] = {0, 0};
  for (size_t i = 1; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].number, i + 1);
    const std::string& text = messages[i].text;
    ASSERT_FALSE(text.empty()) << "message " << i + 1;
    const int writer = text[0] == 'P' ? 0 : 1;
    EXPECT_EQ(text, std::string(1, "PC"[writer]) + std::to_string(next[writer]++) + "\r");
  }
  EXPECT_EQ(next[0], kTurns + kFree);
  EXPECT_EQ(next[1], kTurns + kFree);
  const RawBase raw = readRawBase(base);
  EXPECT_EQ(raw.activeMsgs(), messages.size());
  EXPECT_EQ(raw.modCounter(), messages.size());
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// A committed state keeps the header info block small but whole: the
// reserved bytes that another program left there come back byte for byte,
// and two blocks are equal exactly when all 1024 bytes are.
TEST(JamHeaderBlockTest, KeepsEveryByteAndComparesThemAll) {
  JamHeaderInfoBytes plain{};
  plain[0] = 'J';
  plain[8] = 7;
  JamHeaderInfoBytes reserved = plain;
  reserved[1023] = 0x5A;
  JamHeaderInfoBytes other = reserved;
  other[500] = 1;
  for (const JamHeaderInfoBytes& bytes : {plain, reserved, other}) {
    EXPECT_EQ(JamHeaderBlock(bytes).bytes(), bytes);
  }
  EXPECT_EQ(JamHeaderBlock(plain), JamHeaderBlock(plain));
  EXPECT_EQ(JamHeaderBlock(reserved), JamHeaderBlock(reserved));
  EXPECT_NE(JamHeaderBlock(plain), JamHeaderBlock(reserved));
  EXPECT_NE(JamHeaderBlock(reserved), JamHeaderBlock(plain));
  EXPECT_NE(JamHeaderBlock(reserved), JamHeaderBlock(other));
  JamHeaderBlock counted(reserved);
  counted.head()[8] = 8;
  EXPECT_NE(counted, JamHeaderBlock(reserved));
  EXPECT_EQ(counted.bytes()[1023], 0x5A);
}

}  // namespace
}  // namespace norva
