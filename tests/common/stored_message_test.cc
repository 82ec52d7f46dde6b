/*
 * Exercises the stored-message layer, which writes netmail as numbered files holding a fixed
 * header and then zero-terminated text, reads them back, and renames or moves them. The fixture
 * gives each test its own run state and temporary tree, and points the configured netmail,
 * inbound, personal, sent, received and echo paths into that tree. Each test calls
 * writeStoredMessage or a related function, then checks the resulting files byte by byte or
 * through decodeStoredHeader, along with the run counters and console output. Fault plans force
 * writes to fail, and dangling links make file names look taken.
 */
#include "common/stored_message.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/le.h"
#include "common/msg_format.h"
#include "common/run.h"
#include "common/text_lines.h"
#include "platform/faults.h"
#include "tests/support/message_builder.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;

// The letters of these tests go from 2:250/7 to 2:250/1, dated
// 12 Jan 1994 10:20:30; kLetter is one with subject "Hello" and text "Body".
constexpr test::MessageDate kDate{1994, 1, 12, 10, 20, 30};
constexpr NodeAddress kOrigin{2, 250, 7, 0};
// Matches the address the fixture gives akaList[0], so these letters go to this system's own
// address, which the point-routing test relies on.
constexpr NodeAddress kDestination{2, 250, 1, 0};
const test::MessageSpec kLetter{
    .text = "Body\r", .date = kDate, .origin = kOrigin, .destination = kDestination};

// The names in dir, sorted.
std::vector<std::string> listNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorting makes the comparisons independent of the order directory_iterator yields.
  std::sort(names.begin(), names.end());
  return names;
}

StoredMessageHeader headerOf(const std::string& path) {
  std::vector<uint8_t> bytes = test::readBytes(path);
  EXPECT_GE(bytes.size(), kStoredHeaderSize) << path;
  // Padding keeps the fixed-extent span inside the vector when the file is short; the missing part
  // of the header then decodes from zero bytes.
  bytes.resize(std::max(bytes.size(), kStoredHeaderSize));
  return decodeStoredHeader(
      std::span<const uint8_t, kStoredHeaderSize>(bytes.data(), kStoredHeaderSize));
}

// The header's subject as text, used to tell which message landed under which number.
std::string subjectOf(const std::string& path) {
  return std::string(fieldText(headerOf(path).subject));
}

// The text of a stored file: the bytes after the header up to the zero.
std::string textOf(const std::string& path) {
  std::string all = test::readFile(path);
  std::string text = all.substr(kStoredHeaderSize);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\0') << "the text ends with one zero byte";
  return text.substr(0, text.find('\0'));
}

// A file that no directory search sees (a dangling link) but whose name an
// exclusive create or a rename without replace finds taken: how a name
// looks that another program created right after this one searched.
void takeName(const std::string& path) { fs::create_symlink("/nonexistent/target", path); }

// Fixture that gives each test its own run state and temporary tree, with every configured
// directory created empty.
class StoredMessageTest : public ::testing::Test {
 protected:
  StoredMessageTest() {
    norva::Run& r = run();
    r.log.startTime = 1000;
    // The own address 2:250/1, the same as kDestination; the routing and system-message kludge
    // cases depend on it.
    r.config.akaList[0].address = {2, 250, 1, 0};
    for (const char* dir : {"netmail", "in", "pmail", "sent", "rcvd", "echo"}) {
      fs::create_directories(root() + dir);
    }
    // Stored with DOS separators and no final separator, as carried over.
    setFieldText(r.config.netPath, dosForm(root() + "netmail"));
    setFieldText(r.config.inPath, root() + "in/");
    setFieldText(r.config.pmailPath, root() + "pmail/");
    setFieldText(r.config.sentPath, root() + "sent/");
    setFieldText(r.config.rcvdPath, root() + "rcvd/");
    setFieldText(r.config.sentEchoPath, root() + "echo/");
  }
  // Clearing the fault plan keeps a plan set by one test from failing writes in the next.
  ~StoredMessageTest() override { platform::faults::clear(); }

  // Turns every slash into a backslash, so the netmail path reaches the code in DOS form.
  static std::string dosForm(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  const std::string& root() const { return temp_.path(); }
  std::string net() const { return root() + "netmail/"; }
  std::string in() const { return root() + "in/"; }

 private:
  test::RunScope runScope_;
  test::TempDir temp_;
};

// Writes one letter that has INTL and FMPT lines, checks the raw header fields at fixed offsets,
// then reads the letter back by its number.
TEST_F(StoredMessageTest, WritesTheFileAndReadsItBack) {
  auto record = test::messageRecord({.subject = "Hello there",
                                     .text = "\x01INTL 1:100/5 2:250/7\r\001FMPT 3\rBody\r",
                                     .date = kDate,
                                     .origin = kOrigin,
                                     .destination = kDestination});
  // Cost is set to a nonzero value so the test can show that it is not stored.
  record->attribute = kAttrPrivate | kAttrCrash;
  record->cost = 55;
  record->destination = {1, 100, 5, 0};
  // The return is the number of the file written, which is 1 in an empty directory.
  ASSERT_EQ(writeStoredMessage(*record, StoredTarget::Netmail, kStoredFinal, MessageSource::Local),
            1);

  std::string path = net() + "1.MSG";
  std::vector<uint8_t> bytes = test::readBytes(path);
  std::string text = "\x01INTL 1:100/5 2:250/7\r\001FMPT 3\rBody\r";
  // The file holds the header, the text and one terminating zero byte, and nothing else.
  ASSERT_EQ(bytes.size(), kStoredHeaderSize + text.size() + 1);
  // The date text starts at offset 144 and is zero-terminated, so the string stops at its end.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data()) + 144), "12 Jan 94  10:20:30");
  EXPECT_EQ(loadLe16(&bytes[166]), 5);    // destination node
  EXPECT_EQ(loadLe16(&bytes[168]), 7);    // origin node
  EXPECT_EQ(loadLe16(&bytes[170]), 0);    // cost is not kept
  EXPECT_EQ(loadLe16(&bytes[172]), 250);  // origin net
  EXPECT_EQ(loadLe16(&bytes[174]), 100);  // destination net
  // The written date in DOS packing: 14 (1994 minus 1980) from bit 9, month 1 from bit 5, and day
  // 12 in the low five bits.
  EXPECT_EQ(loadLe16(&bytes[176]), (14 << 9) | (1 << 5) | 12);
  // The written time in DOS packing: hour 10 from bit 11, minute 20 from bit 5, and the seconds
  // halved, so 30 is stored as 15.
  EXPECT_EQ(loadLe16(&bytes[178]), (10 << 11) | (20 << 5) | 15);
  EXPECT_EQ(loadLe16(&bytes[186]), kAttrPrivate | kAttrCrash);
  EXPECT_EQ(textOf(path), text);
  EXPECT_EQ(run().stats.netmailFilesWritten, 1);

  auto back = std::make_unique<MessageRecord>();
  // An empty node list, so the read has no node record to route a point from.
  ASSERT_EQ(readStoredMessage(1, *back, {}), 0);
  EXPECT_EQ(fieldText(back->fromUserName), "Anna Sender");
  EXPECT_EQ(fieldText(back->toUserName), "Bert Receiver");
  EXPECT_EQ(fieldText(back->subject), "Hello there");
  EXPECT_EQ(fieldText(back->dateText), "12 Jan 94  10:20:30");
  EXPECT_EQ(back->year, 1994);
  EXPECT_EQ(back->day, 12);
  EXPECT_EQ(back->second, 30);
  EXPECT_EQ(back->attribute, kAttrPrivate | kAttrCrash);
  // The origin point 3 comes from the FMPT line of the text.
  EXPECT_EQ(back->origin, (NodeAddress{2, 250, 7, 3}));
  EXPECT_EQ(back->destination, (NodeAddress{1, 100, 5, 0}));
  // The check only asks that the body be contained, since the kludge lines may come before it.
  EXPECT_NE(textView(back->text).find("Body\r"), std::string_view::npos);
}

// The next number is one above the highest numbered file, or one above LASTREAD when that is
// higher; temporary mode looks only at .FMG names.
TEST_F(StoredMessageTest, NumbersFollowHighestFileAndLastRead) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string lastRead;  // bytes of LASTREAD, none when empty
    // One of the kStored modes; in these cases it also decides whether the extension is .MSG or
    // .FMG.
    int mode;
    std::string expected;
  } cases[] = {
      {"empty directory", {}, "", kStoredFinal, "1.MSG"},
      {"gaps", {"3.MSG", "12.MSG"}, "", kStoredFinal, "13.MSG"},
      {"LASTREAD above the files", {"12.MSG"}, std::string("\x32\x00", 2), kStoredFinal, "51.MSG"},
      {"LASTREAD below the files",
       {"12.MSG"},
       std::string("\x05\x00\x40\x00", 4),
       kStoredFinal,
       "13.MSG"},
      {"short LASTREAD", {"12.MSG"}, "\x50", kStoredFinal, "13.MSG"},
      {"names in any case", {"20.msg", "4.MSG"}, "", kStoredReadOnly, "21.MSG"},
      {"names that are no numbers", {"ABC.MSG", "7X.MSG", "8.TXT"}, "", kStoredFinal, "8.MSG"},
      {"temporary: .FMG only, no LASTREAD",
       {"12.MSG", "4.FMG"},
       std::string("\x32\x00", 2),
       kStoredTemporary,
       "5.FMG"},
  };
  // From the cases: a LASTREAD value above the files decides the number (51.MSG), while a lower
  // value or a one-byte LASTREAD leaves 13. The 20.msg name counts in lower case. The 8.MSG result
  // shows that 7X.MSG counts as 7, while ABC.MSG and 8.TXT do not raise the number. In temporary
  // mode, 12.MSG and LASTREAD are ignored, so 4.FMG gives 5.FMG.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty netmail directory.
    fs::remove_all(net());
    fs::create_directories(net());
    for (const std::string& file : c.files) test::writeFile(net() + file, "x");
    if (!c.lastRead.empty()) test::writeFile(net() + "LASTREAD", c.lastRead);
    auto record = test::messageRecord(kLetter);
    int64_t number =
        writeStoredMessage(*record, StoredTarget::Netmail, c.mode, MessageSource::Local);
    // The returned number plus the expected extension must make up the expected name.
    EXPECT_EQ(std::to_string(number) + c.expected.substr(c.expected.find('.')), c.expected);
    ASSERT_TRUE(fs::exists(net() + c.expected));
    // The header, plus the five bytes of Body\r, plus one terminating zero.
    EXPECT_EQ(fs::file_size(net() + c.expected), kStoredHeaderSize + 6);
  }
  // A directory entry counts whatever its attributes.
  fs::remove_all(net());
  fs::create_directories(net() + "30.MSG");
  EXPECT_EQ(writeStoredMessage(*test::messageRecord(kLetter), StoredTarget::Netmail, kStoredFinal,
                               MessageSource::Local),
            31);
}

TEST_F(StoredMessageTest, TakenNamesAreSkippedTwentyTriesAtMost) {
  // After a failed create the next number is 1 higher for ten retries, then
  // 10 higher; after 20 tries the write gives up.
  struct Case {
    // Numbers whose names dangling links take; the writer sees an empty directory, starts at 1 and
    // must step past them.
    std::vector<int> taken;
    // -1 when all 20 tries fail.
    int64_t expected;
  } cases[] = {
      {{1}, 2},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 11},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 21},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21, 31, 41, 51, 61, 71, 81, 91}, 101},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21, 31, 41, 51, 61, 71, 81, 91, 101}, -1},
  };
  // Trace: 1 to 11 use the first eleven tries, stepping by 1. The steps are then 10, so 21 to 91
  // are tries twelve to nineteen and 101 is the twentieth. When 101 is taken as well, the write
  // gives up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken.size());
    fs::remove_all(net());
    fs::create_directories(net());
    for (int n : c.taken) takeName(net() + std::to_string(n) + ".MSG");
    // Captures the console so the give-up message can be compared.
    test::StdoutCapture console;
    auto record = test::messageRecord(kLetter);
    EXPECT_EQ(
        writeStoredMessage(*record, StoredTarget::Netmail, kStoredFinal, MessageSource::Local),
        c.expected);
    if (c.expected < 0) {
      EXPECT_EQ(console.take(), kCantOpenOutputText);
    } else {
      // A regular file shows that a real message was written and that no link was followed.
      EXPECT_TRUE(fs::is_regular_file(net() + std::to_string(c.expected) + ".MSG"));
    }
  }
}

// Two forked writers each add 60 letters at the same moment; every file must survive with a
// distinct subject.
TEST_F(StoredMessageTest, TwoProcessesWritingAtOnceLoseNoMessage) {
  constexpr int kPerWriter = 60;
  // A pipe serves as a start gate: the children block reading it until the parent closes the write
  // end and the read returns end-of-file.
  int barrier[2];
  ASSERT_EQ(::pipe(barrier), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child closes its own copy of the write end first; otherwise its read would never see
    // end-of-file.
    if (pid == 0) {
      ::close(barrier[1]);
      char go;
      // A failed read exits with 100, so the parent sees a nonzero status.
      if (::read(barrier[0], &go, 1) < 0) ::_exit(100);
      // The count of failed writes becomes the exit status; _exit ends the child without the test
      // framework's exit-time handling.
      int failures = 0;
      for (int i = 0; i < kPerWriter; ++i) {
        auto record =
            test::messageRecord({.subject = "w" + std::to_string(w) + "-" + std::to_string(i),
                                 .text = "Body\r",
                                 .date = kDate,
                                 .origin = kOrigin,
                                 .destination = kDestination});
        if (writeStoredMessage(*record, StoredTarget::Netmail, kStoredFinal, MessageSource::Local) <
            0) {
          ++failures;
        }
      }
      ::_exit(failures);
    }
    writers.push_back(pid);
  }
  ::close(barrier[0]);
  ::close(barrier[1]);  // both writers start now
  // Reaps both writers; an abnormal exit or a nonzero status fails the test.
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "writes that failed";
  }
  // Both counts must be 120: a lost or overwritten message lowers them, and a duplicate raises the
  // file count.
  std::set<std::string> subjects;
  std::vector<std::string> names = listNames(net());
  for (const std::string& name : names) subjects.insert(subjectOf(net() + name));
  EXPECT_EQ(names.size(), 2u * kPerWriter);
  EXPECT_EQ(subjects.size(), 2u * kPerWriter) << "every message is there once";
}

// Temporary writes go to .FMG files and separate counters. commitTemporaryMessages renames them to
// numbers above the existing .MSG files and moves the counts into the run statistics.
TEST_F(StoredMessageTest, TemporaryFilesBecomeMessagesAtTheCommit) {
  test::writeFile(net() + "7.MSG", "old");
  // An .FMG name that is not a number: it does not affect the numbering, and it survives the
  // commit.
  test::writeFile(net() + "MSGHDR.FMG", "a Hudson work file, not a message");
  for (const char* subject : {"first", "second", "third"}) {
    auto record = test::messageRecord({.subject = subject,
                                       .text = "Body\r",
                                       .date = kDate,
                                       .origin = kOrigin,
                                       .destination = kDestination});
    ASSERT_GE(
        writeStoredMessage(*record, StoredTarget::Netmail, kStoredTemporary, MessageSource::Packet),
        1);
  }
  auto personal = test::messageRecord({.subject = "personal copy",
                                       .text = "Body\r",
                                       .date = kDate,
                                       .origin = kOrigin,
                                       .destination = kDestination});
  // The personal copy is numbered apart from the netmail, as 1.
  ASSERT_EQ(writeStoredMessage(*personal, StoredTarget::Personal, kStoredTemporary,
                               MessageSource::Packet),
            1);
  // No .MSG has been added yet, and the personal copy is not in the netmail directory.
  EXPECT_EQ(listNames(net()),
            (std::vector<std::string>{"1.FMG", "2.FMG", "3.FMG", "7.MSG", "MSGHDR.FMG"}));
  EXPECT_EQ(run().storedMessages.netmailWritten, 3);
  EXPECT_EQ(run().storedMessages.personalWritten, 1);
  // Received netmail is counted only at the commit.
  EXPECT_EQ(run().stats.netmailReceived, 0);

  // A name taken after the search: the commit goes past it.
  takeName(net() + "9.MSG");
  // The highest .MSG is 7, so the first file becomes 8. The name 9 is taken, so the next two
  // become 10 and 11, in the order they were written.
  ASSERT_TRUE(commitTemporaryMessages());
  EXPECT_EQ(subjectOf(net() + "8.MSG"), "first");
  EXPECT_FALSE(fs::is_regular_file(net() + "9.MSG"));
  EXPECT_EQ(subjectOf(net() + "10.MSG"), "second");
  EXPECT_EQ(subjectOf(net() + "11.MSG"), "third");
  // The existing message and the work file are left alone.
  EXPECT_EQ(test::readFile(net() + "7.MSG"), "old");
  EXPECT_TRUE(fs::exists(net() + "MSGHDR.FMG"));
  // The personal .FMG becomes 1.MSG in the personal directory.
  EXPECT_EQ(listNames(root() + "pmail"), (std::vector<std::string>{"1.MSG"}));
  EXPECT_EQ(run().stats.netmailReceived, 3);
  EXPECT_EQ(run().stats.personalMessages, 1);
  // The pending counters return to zero once committed.
  EXPECT_EQ(run().storedMessages.netmailWritten, 0);
  EXPECT_EQ(run().storedMessages.personalWritten, 0);
}

// attachSubjects splits a file-attach subject into paths. A local subject follows the subject
// rule. A packet subject keeps only the last path part of each name and places it in the inbound
// directory.
TEST_F(StoredMessageTest, AttachNamesFromPacketsStayInTheInboundDirectory) {
  const std::string inbound = "/var/in/";
  struct Case {
    const char* subject;
    MessageSource source;
    std::vector<std::string> expected;
  } cases[] = {
      // Written here: the subject rule as it stands.
      {"A.ZIP B.ZIP", MessageSource::Local, {"/var/in/A.ZIP", "/var/in/B.ZIP"}},
      {"C:\\FILES\\A.ZIP", MessageSource::Local, {"C:\\FILES\\A.ZIP"}},
      {"/home/files/a.zip b.zip", MessageSource::Local, {"/home/files/a.zip b.zip"}},
      {"", MessageSource::Local, {""}},
      {"1 2 3 4 5 6 7 8 9",
       MessageSource::Local,
       {"/var/in/1", "/var/in/2", "/var/in/3", "/var/in/4", "/var/in/5", "/var/in/6", "/var/in/7",
        "/var/in/8"}},
      // From another system: bare names in the inbound directory only.
      {"A.ZIP", MessageSource::Packet, {"/var/in/A.ZIP"}},
      {"../../etc/passwd", MessageSource::Packet, {"/var/in/passwd"}},
      {"C:\\AUTOEXEC.BAT", MessageSource::Packet, {"/var/in/AUTOEXEC.BAT"}},
      {"C:AUTOEXEC.BAT", MessageSource::Packet, {"/var/in/AUTOEXEC.BAT"}},
      {"/etc/shadow", MessageSource::Packet, {"/var/in/shadow"}},
      {"..\\..\\WINDOWS\\WIN.INI", MessageSource::Packet, {"/var/in/WIN.INI"}},
      {"A.ZIP  ../B.ZIP .. C:\\X\\C.ZIP /",
       MessageSource::Packet,
       {"/var/in/A.ZIP", "/var/in/B.ZIP", "/var/in/C.ZIP"}},
      {"*.*", MessageSource::Packet, {"/var/in/*.*"}},
      {"..", MessageSource::Packet, {""}},
      {"", MessageSource::Packet, {""}},
  };
  // From the cases: at most eight names are kept. A local name with a path gets no prefix, and a
  // subject starting with a slash stays whole even with a space in it. Packet names lose
  // everything up to the last slash, backslash or drive colon, and empty names or .. are dropped.
  // When every name is dropped, the result is one empty string.
  for (const Case& c : cases) {
    EXPECT_EQ(attachSubjects(c.subject, inbound, c.source), c.expected) << c.subject;
  }

  // The inbound directory goes in front of the first name only when it fits
  // with the whole subject into 71 characters, of later names when it fits
  // with the name.
  std::string longDir = "/" + std::string(59, 'd') + "/";  // 61 characters
  // A.ZIP B.ZIP is 11 characters, and 61 plus 11 is 72, which is over 71. So the first name stays
  // bare, while B.ZIP (61 plus 5) gets the directory.
  EXPECT_EQ(attachSubjects("A.ZIP B.ZIP", longDir, MessageSource::Local),
            (std::vector<std::string>{"A.ZIP", longDir + "B.ZIP"}));
  // A.ZIP B.ZI is 10 characters, and 61 plus 10 is exactly 71, so both names get the directory.
  EXPECT_EQ(attachSubjects("A.ZIP B.ZI", longDir, MessageSource::Local),
            (std::vector<std::string>{longDir + "A.ZIP", longDir + "B.ZI"}));
}

// With the file-attach bit, one file is written per name, each with one path as its subject; the
// return is the last number written.
TEST_F(StoredMessageTest, FileAttachIsWrittenOnceForEveryName) {
  // A DOS-form inbound path; the stored subjects show its backslashes turned into slashes.
  setFieldText(run().config.inPath, "C:\\IN\\");
  auto record = test::messageRecord({.subject = "A.ZIP B.ZIP",
                                     .text = "Body\r",
                                     .date = kDate,
                                     .origin = kOrigin,
                                     .destination = kDestination});
  record->attribute = kAttrFileAttached;
  // The two names give 1.MSG and 2.MSG, and 2 is returned.
  ASSERT_EQ(writeStoredMessage(*record, StoredTarget::Netmail, kStoredFinal, MessageSource::Local),
            2);
  EXPECT_EQ(subjectOf(net() + "1.MSG"), "C:/IN/A.ZIP");
  EXPECT_EQ(subjectOf(net() + "2.MSG"), "C:/IN/B.ZIP");
  EXPECT_EQ(run().stats.netmailFilesWritten, 2);

  setFieldText(run().config.inPath, in());
  auto remote = test::messageRecord({.subject = "../../etc/passwd README",
                                     .text = "Body\r",
                                     .date = kDate,
                                     .origin = kOrigin,
                                     .destination = kDestination});
  remote->attribute = kAttrFileAttached | kAttrInTransit;
  // A packet attach numbered 3 and 4; the .. path is cut to its last part inside the inbound
  // directory.
  ASSERT_EQ(
      writeStoredMessage(*remote, StoredTarget::Netmail, kStoredReadOnly, MessageSource::Packet),
      4);
  EXPECT_EQ(subjectOf(net() + "3.MSG"), in() + "passwd");
  EXPECT_EQ(subjectOf(net() + "4.MSG"), in() + "README");
  EXPECT_EQ(fs::status(net() + "4.MSG").permissions() & fs::perms::owner_write, fs::perms::none)
      << "mode 2 leaves the file read-only";

  // Without the file-attach bit a subject is only a subject.
  auto plain = test::messageRecord({.subject = "../../etc/passwd",
                                    .text = "Body\r",
                                    .date = kDate,
                                    .origin = kOrigin,
                                    .destination = kDestination});
  // Same subject without the attach bit: one file, with the subject kept as it came.
  ASSERT_EQ(writeStoredMessage(*plain, StoredTarget::Netmail, kStoredFinal, MessageSource::Packet),
            5);
  EXPECT_EQ(subjectOf(net() + "5.MSG"), "../../etc/passwd");
}

// writeSystemMessage replaces the date with today's, adds the local bit, and puts INTL, point,
// MSGID and PID lines in front of the text, both in the record and in the file.
TEST_F(StoredMessageTest, SystemMessageGetsDateLocalAndKludges) {
  struct Case {
    NodeAddress origin;
    NodeAddress destination;
    std::string kludges;
  } cases[] = {
      {{2, 250, 1, 0},
       {1, 100, 5, 0},
       "\x01INTL 1:100/5 2:250/1\r\x01MSGID: 2:250/1 00003e80\r\x01PID: NorvaX 1.60\r"},
      {{2, 250, 1, 3},
       {1, 100, 5, 7},
       "\x01INTL 1:100/5 2:250/1\r\x01TOPT 7\r\001FMPT 3\r"
       "\x01MSGID: 2:250/1.3 00003e81\r\x01PID: NorvaX 1.60\r"},
  };
  int64_t number = 0;
  for (const Case& c : cases) {
    auto record = test::messageRecord({.subject = "Report",
                                       .text = "Line one\r",
                                       .date = kDate,
                                       .origin = kOrigin,
                                       .destination = kDestination});
    // An old year, which the write must replace with the current date.
    record->year = 1981;
    record->attribute = kAttrPrivate;
    record->origin = c.origin;
    record->destination = c.destination;
    // Taken before the write, so the written year can be checked as not earlier.
    platform::LocalTime before = platform::localNow();
    number = writeSystemMessage(*record, StoredTarget::Netmail, kStoredFinal);
    // In the empty directory, the first case writes 1 and the second writes 2.
    ASSERT_EQ(number, &c - cases + 1);
    // The record itself is changed. A point on either end adds TOPT for the destination point and
    // FMPT for the origin point, TOPT first, and the second MSGID serial is one above the first.
    EXPECT_EQ(textView(record->text), c.kludges + "Line one\r");
    std::string path = net() + std::to_string(number) + ".MSG";
    EXPECT_EQ(textOf(path), c.kludges + "Line one\r");
    StoredMessageHeader header = headerOf(path);
    EXPECT_EQ(header.attribute, kAttrPrivate | kAttrLocal);
    EXPECT_GE(record->year, before.year);
    // The header date holds today's date with the time part zero.
    EXPECT_EQ(header.dateWritten, dosDate({record->year, record->month, record->day, 0, 0, 0}));
  }
}

// writeBundleAttach writes one file-attach netmail per call for a bundle path. The node's out
// status decides the attribute and whether the FLAGS line carries DIR.
TEST_F(StoredMessageTest, BundleAttachCarriesTheNodesFlavour) {
  const std::string bundle = root() + "out/0118000a.mo0";
  struct Case {
    uint8_t outStatus;
    uint16_t attribute;
    const char* flags;
  } cases[] = {
      {kOutStatusNone, 0x0191, "\001FLAGS TFS\r"},
      {kOutStatusHold, 0x0391, "\001FLAGS TFS\r"},
      {kOutStatusCrash, 0x0193, "\001FLAGS TFS\r"},
      {kOutStatusHoldDirect, 0x0391, "\001FLAGS TFS DIR\r"},
      {kOutStatusCrashDirect, 0x0193, "\001FLAGS TFS DIR\r"},
      {kOutStatusDirect, 0x0191, "\001FLAGS TFS DIR\r"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outStatus));
    // A zero-initialised node; only the out status and the sysop name are set.
    NodeRecord node{};
    node.outStatus = c.outStatus;
    // With an empty sysop name, the letter is addressed to SysOp.
    setFieldText(node.sysOpName, c.outStatus == kOutStatusNone ? "" : "Carl Node");
    // Returns 0 on success; each call writes the next number, 1 to 6.
    ASSERT_EQ(writeBundleAttach(bundle, {2, 250, 1, 0}, {2, 250, 9, 0}, node), 0);
    std::string path = net() + std::to_string(++number) + ".MSG";
    StoredMessageHeader header = headerOf(path);
    EXPECT_EQ(fieldText(header.fromUserName), "ARCmail");
    EXPECT_EQ(fieldText(header.toUserName), c.outStatus == kOutStatusNone ? "SysOp" : "Carl Node");
    EXPECT_EQ(fieldText(header.subject), bundle) << "a path is attached as it is";
    // Hold and crash change the attribute and plain direct does not; the direct variants only add
    // DIR to FLAGS.
    EXPECT_EQ(header.attribute, c.attribute);
    std::string text = textOf(path);
    EXPECT_TRUE(text.starts_with("\x01INTL 2:250/9 2:250/1\r")) << text;
    // The text opens with INTL for the two nodes and ends with PID followed by the FLAGS line.
    EXPECT_TRUE(text.ends_with(std::string("\x01PID: NorvaX 1.60\r") + c.flags)) << text;
  }
  EXPECT_EQ(listNames(net()).size(), 6u);
}

// readFlagsKludge takes flag bits only from lines that begin with the kludge byte, FLAGS and a
// space. Words may be split by spaces or commas, and a FLAGS line with no final return still
// counts. Body lines, or a word run into the keyword, give nothing.
TEST_F(StoredMessageTest, FlagsWordsComeFromFlagsLinesOnly) {
  struct Case {
    const char* text;
    uint8_t flags;
  } cases[] = {
      {"\001FLAGS DIR\r\001FLAGS LOK\r", 0x81},
      {"Body\r\001FLAGS IMM,FRQ\r", kFlagsImm | kFlagsFrq},
      {"\001FLAGS KFS\rDIR IMM in the body\r", 0},
      {"FLAGS DIR\r", 0},
      {"\001FLAGSDIR\r", 0},
      {"\001FLAGS LOK", kFlagsLok},
      {"\001FLAGS TFS\n\001FLAGS XDIR\r", kFlagsDir},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(readFlagsKludge(c.text), c.flags) << c.text;
}

// setStoredAttribute rewrites a message's attribute. The received bit moves the file to the
// received directory and the sent bit to the sent directory, each under the next free number
// there.
TEST_F(StoredMessageTest, AttributeUpdateMovesToReceivedAndSent) {
  // These existing files make the moves land at 5 in rcvd and at 3 in sent.
  test::writeFile(root() + "rcvd/4.MSG", "old");
  test::writeFile(root() + "sent/2.MSG", "old");
  for (int n = 1; n <= 4; ++n) {
    auto record = test::messageRecord({.subject = "message " + std::to_string(n),
                                       .text = "Body\r",
                                       .date = kDate,
                                       .origin = kOrigin,
                                       .destination = kDestination});
    ASSERT_EQ(
        writeStoredMessage(*record, StoredTarget::Netmail, kStoredFinal, MessageSource::Local), n);
  }
  // Statistics are reset so the counts below come from the updates only.
  run().stats = RunStatistics{};
  test::StdoutCapture console;

  // 1.MSG leaves netmail and becomes rcvd/5.MSG, one above the 4.MSG already there, carrying the
  // new attribute.
  ASSERT_EQ(setStoredAttribute(1, kAttrReceived | kAttrPrivate), 0);
  EXPECT_FALSE(fs::exists(net() + "1.MSG"));
  EXPECT_EQ(subjectOf(root() + "rcvd/5.MSG"), "message 1");
  EXPECT_EQ(headerOf(root() + "rcvd/5.MSG").attribute, kAttrReceived | kAttrPrivate);
  EXPECT_EQ(test::readFile(root() + "rcvd/4.MSG"), "old");

  ASSERT_EQ(setStoredAttribute(2, kAttrSent), 0);
  EXPECT_EQ(subjectOf(root() + "sent/3.MSG"), "message 2");
  // The sent directory's highest number is kept from the first search; a
  // file that appeared since is not replaced.
  test::writeFile(root() + "sent/4.MSG", "appeared");
  ASSERT_EQ(setStoredAttribute(3, kAttrSent), 0);
  EXPECT_EQ(test::readFile(root() + "sent/4.MSG"), "appeared");
  // The kept highest number 3 gives 4, which is now taken, so the file goes to 5.
  EXPECT_EQ(subjectOf(root() + "sent/5.MSG"), "message 3");
  EXPECT_NE(console.take().find("Moving " + net() + "3.MSG to " + root() + "sent/5.MSG"),
            std::string::npos);

  // Neither bit: only the word changes.
  ASSERT_EQ(setStoredAttribute(4, kAttrKillSent), 0);
  EXPECT_EQ(headerOf(net() + "4.MSG").attribute, kAttrKillSent);
  // Each of the four updates counts as a file written, and the netmail directory is marked as
  // changed.
  EXPECT_EQ(run().stats.netmailFilesWritten, 4);
  EXPECT_TRUE(run().stats.netmailDirectoryChanged);

  // Without a received directory a received message stays.
  setFieldText(run().config.rcvdPath, "");
  ASSERT_EQ(setStoredAttribute(4, kAttrReceived), 0);
  EXPECT_TRUE(fs::exists(net() + "4.MSG"));

  // A missing file gives -1 and a message naming its path.
  EXPECT_EQ(setStoredAttribute(99, kAttrSent), -1);
  EXPECT_NE(console.take().find("Can't update file " + net() + "99.MSG"), std::string::npos);
}

// readStoredMessage returns -1 for a missing file, a header shorter than kStoredHeaderSize, or a
// text longer than kStoredTextMax. A date it cannot parse is reported and set to midnight on 1 Jan
// 1980.
TEST_F(StoredMessageTest, ReaderRefusesDamagedFilesAndRepairsDates) {
  auto record = test::messageRecord(kLetter);
  test::StdoutCapture console;

  EXPECT_EQ(readStoredMessage(5, *record, {}), -1);
  EXPECT_NE(console.take().find("Can't open file " + net() + "5.MSG"), std::string::npos);

  // 100 bytes is less than a header.
  test::writeFile(net() + "6.MSG", std::string(100, 'x'));  // short header
  EXPECT_EQ(readStoredMessage(6, *record, {}), -1);

  StoredMessageHeader header{};
  setFieldText(header.subject, "big");
  setFieldText(header.dateText, "yesterday");
  uint8_t bytes[kStoredHeaderSize];
  encodeStoredHeader(header, bytes);
  std::string head(reinterpret_cast<char*>(bytes), sizeof bytes);
  // One byte over the longest text that is read.
  test::writeFile(net() + "7.MSG", head + std::string(kStoredTextMax + 1, 'T'));
  EXPECT_EQ(readStoredMessage(7, *record, {}), -1) << "49343 bytes is too long";

  // The longest file that is read: its text ends in a zero even so.
  test::writeFile(net() + "8.MSG", head + std::string(kStoredTextMax, 'T'));
  // Discards earlier console output, so the next check sees only this read.
  console.take();
  ASSERT_EQ(readStoredMessage(8, *record, {}), 0);
  // The text stops one byte short of kMessageTextSize, which leaves room for the zero.
  EXPECT_EQ(textView(record->text).size(), kMessageTextSize - 1);
  EXPECT_EQ(console.take(), "\nError in date: yesterday\n");
  EXPECT_EQ(record->year, 1980);
  EXPECT_EQ(record->month, 1);
  EXPECT_EQ(record->day, 1);
  EXPECT_EQ(record->hour, 0);
}

// For netmail to this system, the to-name is matched in any case against the sysop of a node
// record with kNodeRoutePoint. On a match, reading gives the message that record's point and adds
// a TOPT line.
TEST_F(StoredMessageTest, NetmailToABossIsRoutedToItsPoint) {
  NodeRecord point{};
  point.node = {2, 250, 1, 5};
  point.options = kNodeRoutePoint;
  setFieldText(point.sysOpName, "Joe Point");
  // A copy with point 6, another name and no route option.
  NodeRecord plain = point;
  plain.node.point = 6;
  plain.options = 0;
  setFieldText(plain.sysOpName, "Jane Point");
  // Passed to readStoredMessage as the node list to match against.
  std::vector<NodeRecord> nodes = {plain, point};

  struct Case {
    const char* to;
    NodeAddress destination;
    uint16_t point;  // expected destination point
  } cases[] = {
      {"JOE POINT", {2, 250, 1, 0}, 5},
      {"Jane Point", {2, 250, 1, 0}, 0},  // her node has no "Route point"
      {"Joe Point", {2, 250, 2, 0}, 0},   // not for an own address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    auto record = test::messageRecord({.subject = "Hi",
                                       .text = "Text\r",
                                       .date = kDate,
                                       .origin = kOrigin,
                                       .destination = kDestination});
    setFieldText(record->toUserName, c.to);
    record->destination = c.destination;
    int64_t number =
        writeStoredMessage(*record, StoredTarget::Netmail, kStoredFinal, MessageSource::Local);
    ASSERT_GT(number, 0);
    auto back = std::make_unique<MessageRecord>();
    ASSERT_EQ(readStoredMessage(static_cast<uint32_t>(number), *back, nodes), 0);
    EXPECT_EQ(back->destination.point, c.point);
    // TOPT 5 is put in front of the text only when a point was chosen.
    EXPECT_EQ(textView(back->text),
              c.point != 0 ? std::string("\x01TOPT 5\rText\r") : std::string("Text\r"));
  }
}

// A write that fails partway returns -1, prints the write error, and leaves neither a partial file
// nor a count.
TEST_F(StoredMessageTest, AWriteCutShortLeavesNoFile) {
  platform::faults::FaultPlan plan;
  // Writes to paths containing netmail/ fail after 100 bytes, which is inside the header.
  plan.writeFailPath = "netmail/";
  plan.writeFailAfterBytes = 100;
  platform::faults::set(plan);
  test::StdoutCapture console;
  auto record = test::messageRecord(kLetter);
  EXPECT_EQ(writeStoredMessage(*record, StoredTarget::Netmail, kStoredFinal, MessageSource::Local),
            -1);
  EXPECT_EQ(console.take(), kCantWriteOutputText);
  // The partly written file is removed.
  EXPECT_TRUE(listNames(net()).empty());
  EXPECT_EQ(run().stats.netmailFilesWritten, 0);
}

}  // namespace
}  // namespace norva
