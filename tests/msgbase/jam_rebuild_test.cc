#include "msgbase/jam_rebuild.h"
#include "mailproc/session/mail_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/le.h"
#include "msgbase/jam_format.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "tests/support/jam_raw.h"
#include "tests/support/lock_holder.h"
#include "tests/support/records.h"
#include "tests/support/stdout_capture.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using jamtest::le32;
using jamtest::RawBase;
using jamtest::RawMessage;
using jamtest::readRawBase;
using jamtest::readRawMessages;

// All four files of a base as bytes ("" for a missing one).
struct BaseFiles {
  std::string jhr, jdt, jdx, jlr;
  bool jlrExists = false;
  friend bool operator==(const BaseFiles&, const BaseFiles&) = default;
};

BaseFiles readBaseFiles(const std::string& base) {
  BaseFiles files{test::readFile(base + ".jhr"), test::readFile(base + ".jdt"),
                  test::readFile(base + ".jdx"), "", fs::exists(base + ".jlr")};
  if (files.jlrExists) files.jlr = test::readFile(base + ".jlr");
  return files;
}

std::string lastReadRecord(uint32_t userCrc, uint32_t userId, uint32_t lastRead,
                           uint32_t highRead) {
  std::string bytes(16, '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  storeLe32(p, userCrc);
  storeLe32(p + 4, userId);
  storeLe32(p + 8, lastRead);
  storeLe32(p + 12, highRead);
  return bytes;
}

// The names in the directory, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class JamRebuildTest : public jamtest::JamTest {
 protected:
  void SetUp() override {
    JamTest::SetUp();
    JamRebuildWork& work = session().jamRebuild;
    work.lockState = JamLockState::Undecided;
    work.lockWaitMillis = kJamLockWaitMillis;
  }

  // Appends message n with a body naming it and the given MSGID and REPLY
  // values ("" for none).
  void append(const std::string& base, int n, const std::string& msgId = "",
              const std::string& reply = "") {
    std::string text;
    if (!msgId.empty()) text += "\x01MSGID: " + msgId + "\r";
    if (!reply.empty()) text += "\x01REPLY: " + reply + "\r";
    text += "Body " + std::to_string(n) + "\r";
    auto message = test::messageRecord({.subject = "Subject " + std::to_string(n), .text = text});
    ASSERT_TRUE(writeJamMessage(session().jam, base, *message, false)) << "message " << n;
  }

  // A base of count messages, the first numbered first.
  void makeBase(const std::string& base, int count, uint32_t first = 1) {
    if (first != 1) {
      ASSERT_TRUE(openJamBase(session().jam, base));
      closeJamBase(session().jam);
      std::string jhr = test::readFile(base + ".jhr");
      storeLe32(reinterpret_cast<uint8_t*>(jhr.data()) + 20, first);
      test::writeFile(base + ".jhr", jhr);
    }
    for (int i = 0; i < count; ++i) {
      append(base, static_cast<int>(first) + i, "2:250/1 " + std::to_string(first + i));
    }
    closeJamBase(session().jam);
  }

  // Changes a 32-bit field of the header of the message at index position
  // (0 = the first).
  void patchHeader(const std::string& base, int position, size_t field, uint32_t value,
                   bool orValue = false) {
    const std::string jdx = test::readFile(base + ".jdx");
    const uint32_t offset = le32(jdx, 8 * position + 4);
    std::string jhr = test::readFile(base + ".jhr");
    auto* p = reinterpret_cast<uint8_t*>(jhr.data()) + offset + field;
    storeLe32(p, orValue ? loadLe32(p) | value : value);
    test::writeFile(base + ".jhr", jhr);
  }
  void markDeleted(const std::string& base, int position) {
    patchHeader(base, position, 52, kJamDeleted, true);
  }
  // The index record of the position says "no message".
  void dropIndexRecord(const std::string& base, int position) {
    std::string jdx = test::readFile(base + ".jdx");
    std::memset(jdx.data() + 8 * position, 0xFF, 8);
    test::writeFile(base + ".jdx", jdx);
  }

  int rebuild(const std::string& base, int64_t& freed, JamRebuildJournal* journal = nullptr,
              const std::string& tag = "ECHO") {
    const AreaRecord area = test::makeArea(tag, {}, 0, base);
    return rebuildJamBase(session().jam, session().jamRebuild, area, freed, journal);
  }
  int rebuild(const std::string& base) {
    int64_t freed = 0;
    return rebuild(base, freed);
  }

  void expectNoWorkFiles() {
    for (const std::string& name : namesIn(dir_.path())) {
      EXPECT_EQ(name.find_first_of("$!"), std::string::npos) << name;
    }
  }
};

TEST_F(JamRebuildTest, DeletedMessagesAreDroppedAndTheRestNumberedFromOne) {
  const std::string base = basePath();
  makeBase(base, 6, 100);    // numbers 100..105
  markDeleted(base, 2);      // 102: deleted attribute
  dropIndexRecord(base, 4);  // 104: no message behind the number
  const BaseFiles before = readBaseFiles(base);
  const std::vector<RawMessage> old = readRawMessages(base);
  ASSERT_EQ(old.size(), 5u);

  test::StdoutCapture capture;
  int64_t freed = 1000;
  ASSERT_EQ(rebuild(base, freed), kJamRebuildDone);
  EXPECT_EQ(capture.take(), "Processing JAM area ECHO... Ready\n");

  const BaseFiles after = readBaseFiles(base);
  // Header info block: numbers from 1, four messages, one modification
  // more; creation date, password CRC and the reserved bytes as they were.
  std::string block = before.jhr.substr(0, 1024);
  auto* b = reinterpret_cast<uint8_t*>(block.data());
  storeLe32(b + 8, loadLe32(b + 8) + 1);
  storeLe32(b + 12, 4);
  storeLe32(b + 20, 1);
  EXPECT_EQ(after.jhr.substr(0, 1024), block);

  // The kept messages 100, 101, 103, 105 as 1..4, headers and texts packed
  // one after the other; every header byte kept except the number and the
  // text offset.
  const std::vector<RawMessage> messages = readRawMessages(base);
  ASSERT_EQ(messages.size(), 4u);
  const int keptOld[] = {0, 1, 3, 4};  // positions in old
  std::string texts;
  std::string headers;
  for (size_t i = 0; i < messages.size(); ++i) {
    const RawMessage& m = messages[i];
    const RawMessage& o = old[keptOld[i]];
    EXPECT_EQ(m.number, i + 1);
    EXPECT_EQ(m.receiverCrc, o.receiverCrc);
    EXPECT_EQ(m.subfields, o.subfields);
    EXPECT_EQ(m.text, o.text);
    EXPECT_EQ(m.headerOffset, 1024 + headers.size());
    std::string oldHeader =
        before.jhr.substr(o.headerOffset, 76 + le32(before.jhr, o.headerOffset + 8));
    auto* h = reinterpret_cast<uint8_t*>(oldHeader.data());
    storeLe32(h + 48, static_cast<uint32_t>(i + 1));
    storeLe32(h + 60, static_cast<uint32_t>(texts.size()));
    headers += oldHeader;
    texts += o.text;
  }
  EXPECT_EQ(after.jhr.substr(1024), headers);
  EXPECT_EQ(after.jdt, texts);
  EXPECT_EQ(after.jdx.size(), 4u * 8);
  EXPECT_TRUE(after.jlrExists);
  EXPECT_EQ(after.jlr, "");
  EXPECT_EQ(freed,
            1000 + static_cast<int64_t>(before.jhr.size() + before.jdt.size() + before.jdx.size()) -
                static_cast<int64_t>(after.jhr.size() + after.jdt.size() + after.jdx.size()));
  EXPECT_EQ(namesIn(dir_.path()),
            (std::vector<std::string>{"echo.jdt", "echo.jdx", "echo.jhr", "echo.jlr"}));

  // The next message follows the new last one.
  append(base, 106);
  closeJamBase(session().jam);
  EXPECT_EQ(readRawMessages(base).back().number, 5u);
}

TEST_F(JamRebuildTest, TheRunsOpenBaseIsClosedFirst) {
  // The toss leaves the run's base open; after the rebuild it must write to
  // the new files, not to the old ones.
  const std::string base = basePath();
  for (int n = 1; n <= 3; ++n) append(base, n);
  ASSERT_FALSE(session().jam.writers.empty());
  markDeleted(base, 0);
  ASSERT_EQ(rebuild(base), kJamRebuildDone);
  append(base, 4);
  closeJamBase(session().jam);
  const std::vector<RawMessage> messages = readRawMessages(base);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].number, 3u);
  EXPECT_EQ(messages[2].text, "Body 4\r");
}

TEST_F(JamRebuildTest, ReplyChainsFromMsgIdAndReplyCrcs) {
  const std::string base = basePath();
  append(base, 1, "2:250/1 a");
  append(base, 2, "2:250/2 b", "2:250/1 a");
  append(base, 3, "2:250/3 c", "2:250/1 a");
  append(base, 4, "2:250/4 d", "2:250/2 b");
  append(base, 5, "2:250/5 e", "2:250/1 a");  // deleted below
  append(base, 6, "2:250/3 c", "2:250/1 a");  // the MSGID of 3 once more
  append(base, 7, "2:250/6 f", "2:250/1 a");
  append(base, 8, "", "2:250/9 missing");
  append(base, 9);
  closeJamBase(session().jam);
  markDeleted(base, 4);
  // Links the old base had (from another program, or numbers that are
  // about to change) are replaced.
  for (int position : {0, 1, 6, 8}) {
    patchHeader(base, position, 24, 77);
    patchHeader(base, position, 28, 88);
    patchHeader(base, position, 32, 99);
  }
  ASSERT_EQ(rebuild(base), kJamRebuildDone);

  const std::string jhr = test::readFile(base + ".jhr");
  const std::vector<RawMessage> messages = readRawMessages(base);
  ASSERT_EQ(messages.size(), 8u);
  struct Links {
    uint32_t replyTo, firstReply, nextReply;
  };
  // New numbers: old 1-4 keep theirs, old 6-9 are 5-8.
  const Links expected[] = {
      {0, 2, 0},  // 1: first reply 2
      {1, 4, 3},  // 2: answers 1, answered by 4, next answer to 1 is 3
      {1, 0, 6},  // 3: 5 has the same MSGID, so the next is 6
      {2, 0, 0},  // 4: answers 2
      {1, 0, 6},  // 5
      {1, 0, 0},  // 6: the last answer to 1
      {0, 0, 0},  // 7: its original is not in the base
      {0, 0, 0},  // 8: neither line
  };
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "message " << i + 1);
    const uint32_t offset = messages[i].headerOffset;
    EXPECT_EQ(le32(jhr, offset + 24), expected[i].replyTo);
    EXPECT_EQ(le32(jhr, offset + 28), expected[i].firstReply);
    EXPECT_EQ(le32(jhr, offset + 32), expected[i].nextReply);
  }
  EXPECT_EQ(messages[0].msgIdCrc, crcLower("2:250/1 a"));
  EXPECT_EQ(messages[6].replyCrc, crcLower("2:250/9 missing"));
}

TEST_F(JamRebuildTest, LastReadRecordsFollowTheNewNumbers) {
  const std::string base = basePath();
  makeBase(base, 5);
  markDeleted(base, 2);  // message 3
  // Last read and highest read: 2 stays 2, 4 becomes 3, 5 becomes 4; the
  // deleted 3 counts as the message before it (2), so that the old 4 is
  // still unread; 0 (nothing read) stays 0, a number past the end becomes
  // the new last. A record cut short at the end stays as it is.
  const std::string jlr = lastReadRecord(crcLower("anna"), 1, 2, 5) +
                          lastReadRecord(crcLower("bert"), 2, 3, 4) +
                          lastReadRecord(crcLower("carl"), 3, 0, 9) + "\x01\x02\x03";
  test::writeFile(base + ".jlr", jlr);
  ASSERT_EQ(rebuild(base), kJamRebuildDone);
  EXPECT_EQ(test::readFile(base + ".jlr"),
            lastReadRecord(crcLower("anna"), 1, 2, 4) + lastReadRecord(crcLower("bert"), 2, 2, 3) +
                lastReadRecord(crcLower("carl"), 3, 0, 4) + "\x01\x02\x03");
}

TEST_F(JamRebuildTest, UpperCaseFilesKeepTheirNamesAndOldBackupsAreDeleted) {
  const std::string base = basePath();
  makeBase(base, 3);
  markDeleted(base, 1);
  for (const char* extension : {"jhr", "jdt", "jdx"}) {
    std::string upper = extension;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    fs::rename(base + "." + extension, dir_.path() + "ECHO." + upper);
  }
  fs::remove(base + ".jlr");
  test::writeFile(base + ".!dt", "old backup");
  test::writeFile(dir_.path() + "ECHO.!DX", "old backup");

  // The journal sees the new files complete, under their lower-case names.
  struct Journal : JamRebuildJournal {
    std::string dir;
    std::vector<std::string> seen;
    std::string finished;
    bool swapStarting(std::string_view) override {
      seen = namesIn(dir);
      return true;
    }
    void swapFinished(std::string_view basePath) override { finished = basePath; }
  } journal;
  journal.dir = dir_.path();
  int64_t freed = 0;
  ASSERT_EQ(rebuild(base, freed, &journal), kJamRebuildDone);
  EXPECT_EQ(journal.seen, (std::vector<std::string>{"ECHO.JDT", "ECHO.JDX", "ECHO.JHR", "echo.$dt",
                                                    "echo.$dx", "echo.$hr", "echo.$lr"}));
  EXPECT_EQ(journal.finished, base);
  EXPECT_EQ(namesIn(dir_.path()),
            (std::vector<std::string>{"ECHO.JDT", "ECHO.JDX", "ECHO.JHR", "echo.jlr"}));
  EXPECT_EQ(test::readFile(base + ".jlr"), "");
  EXPECT_EQ(le32(test::readFile(dir_.path() + "ECHO.JHR"), 12), 2u);  // active messages
}

// A base for the failure cases: messages that answer each other (so that
// the reply links change), a deleted one, and last-read records.
class JamRebuildFailureTest : public JamRebuildTest {
 protected:
  void makeFailureBase(const std::string& base) {
    for (int n = 1; n <= 40; ++n) {
      append(base, n, "2:250/1 " + std::to_string(n),
             n > 1 ? "2:250/1 " + std::to_string(n / 2) : "");
    }
    closeJamBase(session().jam);
    markDeleted(base, 5);
    std::string jlr;
    for (uint32_t user = 0; user < 3; ++user) jlr += lastReadRecord(user, user, 10 + user, 30);
    test::writeFile(base + ".jlr", jlr);
  }
};

// A write, a sync or the journal fails at some point of the rebuild: the
// old base stays byte for byte as it was, the work files are gone, and a
// rebuild without the fault then succeeds.
TEST_F(JamRebuildFailureTest, FailureLeavesTheOldBaseUntouched) {
  // Every case starts from a copy of one base; the sizes of the new files
  // come from a rebuild of another copy.
  const std::string original = basePath("original");
  makeFailureBase(original);
  const BaseFiles originalFiles = readBaseFiles(original);
  const auto copyOriginal = [&](const std::string& base) {
    test::writeFile(base + ".jhr", originalFiles.jhr);
    test::writeFile(base + ".jdt", originalFiles.jdt);
    test::writeFile(base + ".jdx", originalFiles.jdx);
    test::writeFile(base + ".jlr", originalFiles.jlr);
  };
  const std::string reference = basePath("reference");
  copyOriginal(reference);
  ASSERT_EQ(rebuild(reference), kJamRebuildDone);
  const uint64_t newJhr = fs::file_size(reference + ".jhr");
  const uint64_t newJdt = fs::file_size(reference + ".jdt");
  ASSERT_GT(newJdt, 100u);

  using platform::faults::FaultPlan;
  struct Case {
    const char* name;
    FaultPlan plan;
    const char* text;  // the failure's own line, "" for none
  };
  const Case cases[] = {
      {"header block", FaultPlan::failingWrite("echo.$hr", 0), kJamCantWriteNewHeaderText},
      {"headers", FaultPlan::failingWrite("echo.$hr", 1100), kJamCantWriteNewHeaderText},
      {"header block with the count", FaultPlan::failingWrite("echo.$hr", newJhr),
       kJamCantWriteNewHeaderText},
      {"reply links", FaultPlan::failingWrite("echo.$hr", newJhr + 1024 + 76 * 3),
       kJamCantWriteNewHeaderText},
      {"texts", FaultPlan::failingWrite("echo.$dt", 0), kJamCantWriteNewTextText},
      {"texts cut short", FaultPlan::failingWrite("echo.$dt", newJdt - 5),
       kJamCantWriteNewTextText},
      {"index", FaultPlan::failingWrite("echo.$dx", 16), kJamCantWriteNewIndexText},
      {"last read", FaultPlan::failingWrite("echo.$lr", 16), kJamCantWriteNewLastReadText},
      {"disk full early", FaultPlan::diskFull("echo.$", 1500), ""},
      {"disk full late", FaultPlan::diskFull("echo.$", newJhr + newJdt + 100), ""},
      {"sync", FaultPlan::failingSync("echo.$dx"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = basePath();
    copyOriginal(base);
    const BaseFiles before = readBaseFiles(base);
    int result = 0;
    std::string output;
    {
      test::StdoutCapture capture;
      platform::faults::ScopedFaults faults(c.plan);
      result = rebuild(base);
      output = capture.take();
    }
    EXPECT_EQ(result, kJamRebuildFailed);
    EXPECT_NE(output.find(std::string(c.text) + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Disk problems during JAM base maintenance, area ECHO\n"),
              std::string::npos)
        << output;
    EXPECT_TRUE(readBaseFiles(base) == before);
    expectNoWorkFiles();

    ASSERT_EQ(rebuild(base), kJamRebuildDone);
    EXPECT_TRUE(readBaseFiles(base) == readBaseFiles(reference));
  }
}

// A work file that a failed rebuild cannot remove is named in the log; the
// others go, and the next rebuild clears it away.
TEST_F(JamRebuildFailureTest, WorkFileThatCannotBeRemovedIsLogged) {
  const std::string base = basePath();
  makeFailureBase(base);
  const BaseFiles before = readBaseFiles(base);
  std::string output;
  {
    test::StdoutCapture capture;
    platform::faults::FaultPlan plan = platform::faults::FaultPlan::failingWrite("echo.$dt", 0);
    plan.removeFailPath = "echo.$lr";
    platform::faults::ScopedFaults faults(plan);
    EXPECT_EQ(rebuild(base), kJamRebuildFailed);
    output = capture.take();
  }
  EXPECT_NE(output.find("Cannot delete temporary file " + base + ".$lr: Permission denied\n"),
            std::string::npos)
      << output;
  EXPECT_TRUE(readBaseFiles(base) == before);
  EXPECT_EQ(namesIn(dir_.path()),
            (std::vector<std::string>{"echo.$lr", "echo.jdt", "echo.jdx", "echo.jhr", "echo.jlr"}));

  ASSERT_EQ(rebuild(base), kJamRebuildDone);
  expectNoWorkFiles();
}

TEST_F(JamRebuildFailureTest, JournalRefusingTheSwap) {
  const std::string base = basePath();
  makeFailureBase(base);
  const BaseFiles before = readBaseFiles(base);
  struct Refusing : JamRebuildJournal {
    bool swapStarting(std::string_view) override { return false; }
    void swapFinished(std::string_view) override { ADD_FAILURE(); }
  } journal;
  int64_t freed = 0;
  EXPECT_EQ(rebuild(base, freed, &journal), kJamRebuildFailed);
  EXPECT_EQ(freed, 0);
  EXPECT_TRUE(readBaseFiles(base) == before);
  expectNoWorkFiles();
}

TEST_F(JamRebuildTest, BaseThatIsMissingOrInUseIsLeftForLater) {
  const std::string base = basePath();
  makeBase(base, 3);
  markDeleted(base, 0);
  const BaseFiles before = readBaseFiles(base);
  const std::string notAvailable = "JAM area ECHO was not found or was locked\n";
  {
    SCOPED_TRACE("missing");
    test::StdoutCapture capture;
    EXPECT_EQ(rebuild(basePath("nothing")), kJamRebuildNotAvailable);
    EXPECT_EQ(capture.take(), notAvailable);
  }
  {
    SCOPED_TRACE("opened by a message editor");
    platform::OpenMode mode;
    mode.share = platform::Share::DenyWrite;
    platform::File editor = platform::File::open(base + ".jdt", mode);
    ASSERT_TRUE(editor.isOpen());
    test::StdoutCapture capture;
    EXPECT_EQ(rebuild(base), kJamRebuildNotAvailable);
    EXPECT_EQ(capture.take(), notAvailable);
  }
  {
    SCOPED_TRACE("lock byte held");
    // Another process holds the lock byte through a POSIX record lock, as
    // BBS programs and message editors take it.
    test::LockHolder holder(base + ".jhr", test::LockSpec{});
    session().jamRebuild.lockWaitMillis = 100;
    test::StdoutCapture capture;
    EXPECT_EQ(rebuild(base), kJamRebuildNotAvailable);
    EXPECT_EQ(capture.take(), "JAM base " + base + " is locked by another program\n");
  }
  {
    SCOPED_TRACE("handle table full");
    test::StdoutCapture capture;
    platform::faults::ScopedFaults faults(platform::faults::FaultPlan::handleTableFull(5));
    EXPECT_EQ(rebuild(base), kJamRebuildNotAvailable);
    EXPECT_EQ(capture.take(), notAvailable);
  }
  EXPECT_TRUE(readBaseFiles(base) == before);
  expectNoWorkFiles();
  EXPECT_EQ(rebuild(base), kJamRebuildDone);
}

// What a run that died during the swap leaves: the marker, the new files
// that had not yet taken their names, and the old ones that had not been
// replaced. finishJamRebuild completes the swap; without the marker it
// only removes the work files.
TEST_F(JamRebuildTest, SwapCutShortIsCompleted) {
  const std::string reference = basePath("reference");
  makeBase(reference, 5);
  markDeleted(reference, 1);
  test::writeFile(reference + ".jlr", lastReadRecord(1, 1, 3, 5));
  const BaseFiles old = readBaseFiles(reference);
  ASSERT_EQ(rebuild(reference), kJamRebuildDone);
  const BaseFiles rebuilt = readBaseFiles(reference);

  const std::string base = basePath();
  const auto writeFiles = [&](const BaseFiles& files, const std::string& hr, const std::string& dt,
                              const std::string& dx, const std::string& lr) {
    test::writeFile(base + hr, files.jhr);
    test::writeFile(base + dt, files.jdt);
    test::writeFile(base + dx, files.jdx);
    test::writeFile(base + lr, files.jlr);
  };
  // Died after the first rename: .jhr is new, the rest still old.
  writeFiles(old, ".jhr", ".jdt", ".jdx", ".jlr");
  writeFiles(rebuilt, ".jhr", ".$dt", ".$dx", ".$lr");
  test::writeFile(base + ".!hr", "");
  ASSERT_TRUE(finishJamRebuild(session().jam, base));
  EXPECT_TRUE(readBaseFiles(base) == rebuilt);
  expectNoWorkFiles();

  // Died after the last rename, before the marker went.
  test::writeFile(base + ".!hr", "");
  ASSERT_TRUE(finishJamRebuild(session().jam, base));
  EXPECT_TRUE(readBaseFiles(base) == rebuilt);
  expectNoWorkFiles();

  // Died while writing the new files: no marker, the base stays.
  writeFiles(old, ".jhr", ".jdt", ".jdx", ".jlr");
  test::writeFile(base + ".$hr", "partial");
  test::writeFile(base + ".$dt", "partial");
  ASSERT_TRUE(finishJamRebuild(session().jam, base));
  EXPECT_TRUE(readBaseFiles(base) == old);
  expectNoWorkFiles();

  // The next rebuild completes an unfinished swap before it starts.
  writeFiles(old, ".jhr", ".jdt", ".jdx", ".jlr");
  writeFiles(rebuilt, ".$hr", ".$dt", ".$dx", ".$lr");
  test::writeFile(base + ".!hr", "");
  ASSERT_EQ(rebuild(base), kJamRebuildDone);
  // Rebuilt once more: one modification more, nothing else changed.
  BaseFiles twice = readBaseFiles(base);
  storeLe32(reinterpret_cast<uint8_t*>(twice.jhr.data()) + 8, le32(twice.jhr, 8) - 1);
  EXPECT_TRUE(twice == rebuilt);
}

// What a rebuild killed during its swap leaves, met by the next writer: the
// base is written only after the swap has been completed (marker there) or
// undone (no marker), so that the rebuild after those writes neither
// brings back stale files over them nor loses an old message.
TEST_F(JamRebuildTest, WriterFinishesAnInterruptedSwapFirst) {
  const std::string reference = basePath("reference");
  makeBase(reference, 5);
  markDeleted(reference, 1);
  test::writeFile(reference + ".jlr", lastReadRecord(1, 1, 3, 5));
  const BaseFiles old = readBaseFiles(reference);
  ASSERT_EQ(rebuild(reference), kJamRebuildDone);
  const BaseFiles rebuilt = readBaseFiles(reference);

  struct Case {
    const char* name;
    bool marker;
    // Per file (.jhr, .jdt, .jdx, .jlr): 'o' old file under the base name,
    // 'n' new file under its "$" name (old under the base name), 'r' new
    // file renamed already, 'p' a "$" file cut short (old under the base
    // name).
    const char* files;
  };
  const Case cases[] = {
      {"new files being written", false, "ppoo"},
      {"new files complete, before the marker", false, "nnnn"},
      {"marker, nothing renamed", true, "nnnn"},
      {"marker, .jhr renamed", true, "rnnn"},
      {"marker, three renamed", true, "rrrn"},
      {"marker, all renamed", true, "rrrr"},
  };
  const std::string extensions[] = {".jhr", ".jdt", ".jdx", ".jlr"};
  const std::string newExtensions[] = {".$hr", ".$dt", ".$dx", ".$lr"};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = basePath("case" + std::to_string(++n));
    const std::string oldBytes[] = {old.jhr, old.jdt, old.jdx, old.jlr};
    const std::string newBytes[] = {rebuilt.jhr, rebuilt.jdt, rebuilt.jdx, rebuilt.jlr};
    for (int i = 0; i < 4; ++i) {
      switch (c.files[i]) {
        case 'r':
          test::writeFile(base + extensions[i], newBytes[i]);
          break;
        case 'n':
          test::writeFile(base + extensions[i], oldBytes[i]);
          test::writeFile(base + newExtensions[i], newBytes[i]);
          break;
        case 'p':
          test::writeFile(base + extensions[i], oldBytes[i]);
          test::writeFile(base + newExtensions[i], newBytes[i].substr(0, 100));
          break;
        default:
          test::writeFile(base + extensions[i], oldBytes[i]);
      }
    }
    if (c.marker) test::writeFile(base + ".!hr", "");

    // The toss appends through the writer, then rebuilds at its end.
    std::string log;
    {
      test::StdoutCapture capture;
      append(base, 6);
      append(base, 7);
      closeJamBase(session().jam);
      log = capture.take();
    }
    EXPECT_NE(
        log.find(c.marker ? "Recovering from an interrupted run: the rebuilt files of JAM base " +
                                base + " were put in place\n"
                          : "Recovering from an interrupted run: the unfinished rebuild of "
                            "JAM base " +
                                base + " was removed\n"),
        std::string::npos)
        << log;
    ASSERT_EQ(rebuild(base), kJamRebuildDone);

    // Every old message that was not deleted and both new ones, once each,
    // numbered from 1; the reader of old message 3 and 5 keeps his place.
    const std::vector<RawMessage> messages = readRawMessages(base);
    std::vector<std::string> texts;
    for (size_t i = 0; i < messages.size(); ++i) {
      texts.push_back(messages[i].text);
      EXPECT_EQ(messages[i].number, i + 1);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Body 1\r", "Body 3\r", "Body 4\r", "Body 5\r",
                                               "Body 6\r", "Body 7\r"}));
    EXPECT_EQ(test::readFile(base + ".jlr"), lastReadRecord(1, 1, 2, 4));
  }
  expectNoWorkFiles();
}

// A swap that cannot be completed keeps the writer away from the base: the
// write fails with a line that names the base, the file and the reason,
// and nothing is written to the old files.
TEST_F(JamRebuildTest, SwapThatCannotBeCompletedIsNotWrittenTo) {
  const std::string reference = basePath("reference");
  makeBase(reference, 3);
  markDeleted(reference, 1);
  const BaseFiles old = readBaseFiles(reference);
  ASSERT_EQ(rebuild(reference), kJamRebuildDone);
  const BaseFiles rebuilt = readBaseFiles(reference);

  const std::string base = basePath();
  test::writeFile(base + ".jhr", rebuilt.jhr);  // renamed already
  test::writeFile(base + ".$dt", rebuilt.jdt);
  fs::create_directory(base + ".jdt");  // the rename over it fails
  test::writeFile(base + ".jdx", old.jdx);
  test::writeFile(base + ".$dx", rebuilt.jdx);
  test::writeFile(base + ".jlr", old.jlr);
  test::writeFile(base + ".$lr", rebuilt.jlr);
  test::writeFile(base + ".!hr", "");
  auto message = test::messageRecord({.text = "Body 4\r"});
  {
    test::StdoutCapture capture;
    EXPECT_FALSE(writeJamMessage(session().jam, base, *message, false));
    const std::string log = capture.take();
    EXPECT_NE(
        log.find("JAM base " + base + ": the interrupted rebuild cannot be completed: renaming " +
                 base + ".$dt to " + base + ".jdt: "),
        std::string::npos)
        << log;
  }
  closeJamBase(session().jam);
  EXPECT_EQ(test::readFile(base + ".jhr"), rebuilt.jhr);
  EXPECT_EQ(test::readFile(base + ".jdx"), old.jdx);
  EXPECT_EQ(test::readFile(base + ".$dx"), rebuilt.jdx);
  EXPECT_TRUE(fs::exists(base + ".!hr"));

  // Once the obstacle is gone the swap is completed and the write goes to
  // the new base.
  fs::remove(base + ".jdt");
  ASSERT_TRUE(writeJamMessage(session().jam, base, *message, false));
  closeJamBase(session().jam);
  const std::vector<RawMessage> messages = readRawMessages(base);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].number, 3u);
  EXPECT_EQ(messages[2].text, "Body 4\r");
  expectNoWorkFiles();
}

// A damaged index meets the rebuild. The headers in ".jhr" say which
// messages exist; an index record that names no header is refused, a
// message that the index does not list is kept in its place, and what was
// refused is logged. Nothing intact is lost and no garbage becomes a
// message.
TEST_F(JamRebuildTest, DamagedIndexKeepsEveryIntactMessage) {
  const std::string original = basePath("original");
  makeBase(original, 6);
  const BaseFiles good = readBaseFiles(original);
  const std::vector<RawMessage> goodMessages = readRawMessages(original);
  ASSERT_EQ(goodMessages.size(), 6u);
  const uint32_t header3 = goodMessages[2].headerOffset;
  const uint32_t header6 = goodMessages[5].headerOffset;

  const auto setIndex = [](std::string& jdx, int position, uint32_t crc, uint32_t offset) {
    auto* p = reinterpret_cast<uint8_t*>(jdx.data()) + 8 * position;
    storeLe32(p, crc);
    storeLe32(p + 4, offset);
  };
  struct Case {
    const char* name;
    std::function<void(BaseFiles&)> damage;
    std::vector<int> kept;  // old numbers
    std::vector<std::string> lines;
    uint32_t lastRead, highRead;  // of the reader of 4 and 6
  };
  const std::string b = "JAM base " + basePath() + ": ";
  const std::vector<Case> cases = {
      {"a record at offset 0",
       [&](BaseFiles& f) { setIndex(f.jdx, 2, le32(f.jdx, 16), 0); },
       {1, 2, 3, 4, 5, 6},
       {b + "index records refused: 1 outside .jhr",
        b + "messages kept that the index did not list: 1"},
       4,
       6},
      {"a record of zeros",
       [&](BaseFiles& f) { setIndex(f.jdx, 2, 0, 0); },
       {1, 2, 3, 4, 5, 6},
       {b + "index records refused: 1 outside .jhr",
        b + "messages kept that the index did not list: 1"},
       4,
       6},
      {"a record past the end",
       [&](BaseFiles& f) {
         setIndex(f.jdx, 2, le32(f.jdx, 16), static_cast<uint32_t>(f.jhr.size() + 1000));
       },
       {1, 2, 3, 4, 5, 6},
       {b + "index records refused: 1 outside .jhr",
        b + "messages kept that the index did not list: 1"},
       4,
       6},
      {"a record inside a header",
       [&](BaseFiles& f) { setIndex(f.jdx, 2, le32(f.jdx, 16), header3 + 10); },
       {1, 2, 3, 4, 5, 6},
       {b + "index records refused: 1 with no message header at their offset",
        b + "messages kept that the index did not list: 1"},
       4,
       6},
      {"the record of the last message missing",
       [&](BaseFiles& f) { f.jdx.resize(f.jdx.size() - 8); },
       {1, 2, 3, 4, 5, 6},
       {b + "messages kept that the index did not list: 1"},
       4,
       6},
      {"a record cut short",
       [&](BaseFiles& f) { f.jdx.resize(f.jdx.size() - 3); },
       {1, 2, 3, 4, 5, 6},
       {b + "index records refused: 1 cut short at the end of .jdx",
        b + "messages kept that the index did not list: 1"},
       4,
       6},
      {"two records naming the same header",
       [&](BaseFiles& f) { setIndex(f.jdx, 3, le32(f.jdx, 16), header3); },
       {1, 2, 3, 4, 5, 6},
       {b + "index records refused: 1 naming a header that another record names",
        b + "messages kept that the index did not list: 1"},
       4,
       6},
      {"the same header named before its own record",
       [&](BaseFiles& f) { setIndex(f.jdx, 1, le32(f.jdx, 16), header3); },
       {1, 2, 3, 4, 5, 6},
       {b + "index records refused: 1 naming a header that another record names",
        b + "messages kept that the index did not list: 1"},
       4,
       6},
      {".jhr cut inside the last header",
       [&](BaseFiles& f) { f.jhr.resize(header6 + 80); },
       {1, 2, 3, 4, 5},
       {b + "message headers refused: 1 cut short at the end of .jhr"},
       4,
       5},
      {"a text outside .jdt",
       [&](BaseFiles& f) {
         storeLe32(reinterpret_cast<uint8_t*>(f.jhr.data()) + header3 + 60,
                   static_cast<uint32_t>(f.jdt.size() - 2));
       },
       {1, 2, 4, 5, 6},
       {b + "message headers refused: 1 with their text outside .jdt"},
       3,
       5},
      {"garbage over a header",
       [&](BaseFiles& f) { std::memset(f.jhr.data() + header3, 'x', 30); },
       {1, 2, 4, 5, 6},
       {b + "index records refused: 1 with no message header at their offset",
        b + "bytes of .jhr without a message header: " +
            std::to_string(goodMessages[3].headerOffset - header3)},
       3,
       5},
      {"a signature in the garbage",
       [&](BaseFiles& f) {
         std::memset(f.jhr.data() + header3, 'x', 76);
         std::memcpy(f.jhr.data() + header3 + 8, "JAM\0\0\0", 6);  // revision 0
       },
       {1, 2, 4, 5, 6},
       {b + "index records refused: 1 with no message header at their offset",
        b + "bytes of .jhr without a message header: " +
            std::to_string(goodMessages[3].headerOffset - header3)},
       3,
       5},
      {"a subfield length reaching into the next header",
       [&](BaseFiles& f) {
         auto* p = reinterpret_cast<uint8_t*>(f.jhr.data()) + header3 + 8;
         storeLe32(p, loadLe32(p) + 100);
       },
       {1, 2, 4, 5, 6},
       {b + "message headers refused: 1 reaching into the next header"},
       3,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = basePath();
    BaseFiles files = good;
    c.damage(files);
    test::writeFile(base + ".jhr", files.jhr);
    test::writeFile(base + ".jdt", files.jdt);
    test::writeFile(base + ".jdx", files.jdx);
    test::writeFile(base + ".jlr", lastReadRecord(1, 1, 4, 6));
    std::string log;
    int result = 0;
    {
      test::StdoutCapture capture;
      result = rebuild(base);
      log = capture.take();
    }
    EXPECT_EQ(result, kJamRebuildDone) << log;
    if (result != kJamRebuildDone) continue;
    // The caller's work failed: the run ends with an errorlevel that says so.
    EXPECT_TRUE(session().jamRebuild.damaged);
    std::string expectedLog = "Processing JAM area ECHO... Ready\n";
    for (const std::string& line : c.lines) expectedLog += line + "\n";
    EXPECT_EQ(log, expectedLog);

    const RawBase raw = readRawBase(base);
    EXPECT_EQ(raw.activeMsgs(), c.kept.size());
    const std::vector<RawMessage> messages = readRawMessages(base);
    EXPECT_EQ(messages.size(), c.kept.size());
    for (size_t i = 0; i < std::min(messages.size(), c.kept.size()); ++i) {
      const RawMessage& was = goodMessages[c.kept[i] - 1];
      EXPECT_EQ(messages[i].number, i + 1);
      EXPECT_EQ(messages[i].text, was.text);
      EXPECT_EQ(messages[i].subfields, was.subfields);
      EXPECT_EQ(messages[i].receiverCrc, was.receiverCrc);
    }
    EXPECT_EQ(test::readFile(base + ".jlr"), lastReadRecord(1, 1, c.lastRead, c.highRead));
    expectNoWorkFiles();
  }
}

// The index says which numbers were deleted: a header whose number the
// index marks "no message", or whose number the index gives to a newer
// header of the same number, is not brought back by the walk.
TEST_F(JamRebuildTest, WalkDoesNotBringBackWhatTheIndexReplacedOrDeleted) {
  const std::string base = basePath();
  makeBase(base, 4);
  dropIndexRecord(base, 1);  // 2 deleted through the index alone
  // 3 rewritten the way message editors do it: a new header of the same
  // number at the end of .jhr, the index pointing to it, the old header
  // left as it was.
  BaseFiles files = readBaseFiles(base);
  const std::vector<RawMessage> before = readRawMessages(base);
  const uint32_t header3 = before[1].headerOffset;  // 2 is not listed any more
  std::string copy = files.jhr.substr(header3, 76 + le32(files.jhr, header3 + 8));
  storeLe32(reinterpret_cast<uint8_t*>(copy.data()) + 60, static_cast<uint32_t>(files.jdt.size()));
  storeLe32(reinterpret_cast<uint8_t*>(copy.data()) + 64, 10);
  storeLe32(reinterpret_cast<uint8_t*>(files.jdx.data()) + 8 * 2 + 4,
            static_cast<uint32_t>(files.jhr.size()));
  files.jhr += copy;
  files.jdt += "Edited 3\r\r";
  test::writeFile(base + ".jhr", files.jhr);
  test::writeFile(base + ".jdt", files.jdt);
  test::writeFile(base + ".jdx", files.jdx);
  std::string log;
  {
    test::StdoutCapture capture;
    ASSERT_EQ(rebuild(base), kJamRebuildDone);
    log = capture.take();
  }
  EXPECT_EQ(log, "Processing JAM area ECHO... Ready\nJAM base " + base +
                     ": older copies dropped of messages that the index lists elsewhere: 1\n");
  const std::vector<RawMessage> messages = readRawMessages(base);
  std::vector<std::string> texts;
  for (const RawMessage& m : messages) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Body 1\r", "Edited 3\r\r", "Body 4\r"}));
}

// A rebuild killed at any moment (SIGKILL, no clean-up) leaves a base that,
// once finishJamRebuild has run as the next start would, is either the old
// base or the rebuilt one, byte for byte, and no work file.
TEST_F(JamRebuildTest, KilledAtAnyMomentLeavesTheOldOrTheNewBase) {
  const std::string original = basePath("original");
  for (int n = 1; n <= 2000; ++n) {
    append(original, n, "2:250/1 " + std::to_string(n),
           n > 1 ? "2:250/1 " + std::to_string(n / 3) : "");
  }
  closeJamBase(session().jam);
  for (int position = 0; position < 2000; position += 7) markDeleted(original, position);
  test::writeFile(original + ".jlr", lastReadRecord(1, 1, 1000, 1500));
  const BaseFiles old = readBaseFiles(original);
  const auto copyOld = [&](const std::string& base) {
    test::writeFile(base + ".jhr", old.jhr);
    test::writeFile(base + ".jdt", old.jdt);
    test::writeFile(base + ".jdx", old.jdx);
    test::writeFile(base + ".jlr", old.jlr);
  };
  const std::string reference = basePath("reference");
  copyOld(reference);
  const int64_t start = platform::monotonicMillis();
  ASSERT_EQ(rebuild(reference), kJamRebuildDone);
  const int64_t took = std::max<int64_t>(1, platform::monotonicMillis() - start);
  const BaseFiles rebuilt = readBaseFiles(reference);
  for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    fs::remove(original + extension);
    fs::remove(reference + extension);
  }

  int sawOld = 0;
  int sawNew = 0;
  const std::string base = basePath();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    copyOld(base);
    const pid_t child = ::fork();
    if (child == 0) {
      const int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, 1);
      (void)rebuild(base);
      ::_exit(0);
    }
    // Spread over the time a rebuild takes, and a little beyond; the last
    // round lets the rebuild finish, so that a busy machine, on which every
    // kill comes early, still sees the new base once.
    if (round < 39) {
      ::usleep(static_cast<useconds_t>(took * 1200 * round / 40));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(finishJamRebuild(session().jam, base));
    const BaseFiles now = readBaseFiles(base);
    if (now == old) {
      ++sawOld;
    } else if (now == rebuilt) {
      ++sawNew;
    } else {
      ADD_FAILURE() << "neither the old nor the rebuilt base";
    }
    expectNoWorkFiles();
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

}  // namespace
}  // namespace norva
