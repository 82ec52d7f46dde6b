// End-to-end Post: the real tolvikx posts a text file into a JAM area, a
// Hudson area, a Hudson netmail board and the netmail directory, with the
// kludges, attributes and list entries that Scan and Pack need; refused
// input ends with its errorlevel and leaves every base as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/tools_site.h"
#include "tests/support/jam_raw.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each test gets a new RunScope and a ToolsSite built from that scope's session. The site member
// must stay declared after scope, because its initializer calls scope.session(); swapping the two
// would hand the site an unconstructed scope.
class PostTest : public ::testing::Test {
 protected:
  test::RunScope scope;
  test::ToolsSite site{scope.session()};
  const std::string& root() const { return site.root(); }
  // Writes the bytes under the site root and returns the full path, which is the form tolvikx post
  // takes as its text file argument.
  std::string textFile(const std::string& name, const std::string& bytes) {
    const std::string path = root() + name;
    test::writeFile(path, bytes);
    return path;
  }
};

// The serial of the MSGID line "\x01MSGID: <address> <serial>\r".
uint32_t msgIdSerial(const std::string& text, const std::string& address) {
  // The prefix ends with the space before the serial, so the serial starts right after it.
  // Example: "\x01MSGID: 2:250/1 0000002a\r" with address "2:250/1" gives 0x2a = 42.
  const std::string prefix = "\x01MSGID: " + address + " ";
  const size_t at = text.find(prefix);
  EXPECT_NE(at, std::string::npos) << text;
  // When the line is missing, the EXPECT above has already failed; returning 0 keeps substr from
  // running with npos.
  if (at == std::string::npos) return 0;
  // Takes at most 8 characters and reads them as hex. stoul stops at the first non-hex character,
  // so the trailing "\r" of a shorter serial does no harm.
  return static_cast<uint32_t>(std::stoul(text.substr(at + prefix.size(), 8), nullptr, 16));
}

TEST_F(PostTest, JamPostIsLocalListedInEchomailJamAndCarriesTheKludges) {
  const std::string file = textFile("news.txt", "First line\nSecond line\r\nThird\n");
  test::RunResult r = site.tolvikx({"post", file, "jam.one", "-to", "Anna", "-subj", "News"});
  ASSERT_EQ(r.exitCode, 0) << r.output;

  const std::vector<jamtest::RawMessage> messages = jamtest::readRawMessages(site.scan.jamOne());
  ASSERT_EQ(messages.size(), 1u);
  const jamtest::RawMessage& m = messages[0];
  EXPECT_TRUE(m.attribute & 0x00000001) << "local";
  EXPECT_TRUE(m.attribute & 0x01000000) << "echomail";
  EXPECT_EQ(m.text, "First line\rSecond line\rThird\r");
  std::map<uint16_t, std::string> fields;
  // Subfields are keyed by id. If an id repeats, the later subfield replaces the earlier one, and
  // an id that is never read back shows up as an empty string.
  for (const jamtest::RawSubfield& s : m.subfields) fields[s.id] = s.data;
  EXPECT_EQ(fields[2], "Sysop Name");              // sender
  EXPECT_EQ(fields[3], "Anna");                    // receiver
  EXPECT_EQ(fields[6], "News");                    // subject
  EXPECT_EQ(fields[7], "TolvikX 1.60");            // PID
  EXPECT_THAT(fields[4], StartsWith("2:250/1 "));  // MSGID
  // One post adds exactly one line, "<base> <number>\r\n", and the first message of a new base is
  // number 1.
  EXPECT_EQ(test::readFile(root() + "msgbase/ECHOMAIL.JAM"), site.scan.jamOne() + " 1\r\n");
  EXPECT_THAT(site.log(),
              HasSubstr("Posting message in area JAM.ONE (JAM base " + site.scan.jamOne() + ")"));
}

// The MSGID serials of the messages of a JAM base, in base order.
std::vector<uint32_t> jamSerials(const std::string& base) {
  // Collects the MSGID serials of a JAM base. A message without subfield 4 adds nothing, so the
  // result can be shorter than the message count.
  std::vector<uint32_t> serials;
  for (const jamtest::RawMessage& m : jamtest::readRawMessages(base)) {
    for (const jamtest::RawSubfield& s : m.subfields) {
      if (s.id != 4) continue;
      // Subfield 4 holds "<address> <serial>". The serial is read as hex from the text after the
      // last space.
      serials.push_back(
          static_cast<uint32_t>(std::stoul(s.data.substr(s.data.rfind(' ') + 1), nullptr, 16)));
    }
  }
  return serials;
}

TEST_F(PostTest, JamPostIsExportedByTheNextScanAndSerialsNeverRepeatAcrossPrograms) {
  const std::string file = textFile("a.txt", "Hello downlinks\n");
  ASSERT_EQ(site.tolvikx({"post", file, "JAM.ONE"}).exitCode, 0);
  ASSERT_EQ(jamSerials(site.scan.jamOne()).size(), 1u);
  const uint32_t first = jamSerials(site.scan.jamOne())[0];

  // The scan exports the JAM post into a packet in downA, the area's downlink directory, and that
  // packet must carry the same MSGID serial as the stored message.
  test::RunResult scan = site.norvax({"scan"});
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  std::string packets;
  uint32_t packetSerial = 0;
  // Collects every file the scan left in downA. Each file stem is read as a hex serial, so a stem
  // of "1a2b3c4d" gives 0x1a2b3c4d, and packetSerial keeps the value of the last file iterated.
  for (const auto& e : fs::directory_iterator(root() + "downA")) {
    packets += test::readFile(e.path().string());
    // The scan names its packet with the suite's next serial.
    packetSerial = static_cast<uint32_t>(std::stoul(e.path().stem().string(), nullptr, 16));
  }
  EXPECT_THAT(packets, HasSubstr("Hello downlinks"));
  EXPECT_EQ(msgIdSerial(packets, "2:250/1"), first);
  // The difference is taken as signed 32-bit, so "later" also holds across a wrap. Example: first
  // 0xFFFFFFFE and packetSerial 0x00000002 give a difference of 4, which is greater than 0.
  EXPECT_GT(static_cast<int32_t>(packetSerial - first), 0);

  // Right after the scan, in the same second: the next post continues
  // after the scan's serial.
  ASSERT_EQ(site.tolvikx({"post", file, "JAM.ONE"}).exitCode, 0);
  const std::vector<uint32_t> serials = jamSerials(site.scan.jamOne());
  ASSERT_EQ(serials.size(), 2u);
  EXPECT_GT(static_cast<int32_t>(serials[1] - packetSerial), 0);
}

TEST_F(PostTest, NetdirPostWithoutTextHoldsOnlyItsKludgesAndIsLocalKillSent) {
  // "-" in place of a file name posts no text, so the stored text is made only of kludges.
  test::RunResult r =
      site.tolvikx({"post", "-", "#netdir", "-to", "Joe", "-dest", "2:280/1", "-subj", "Hi"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(test::msgFiles(site.netmail()), std::vector<std::string>{"1.MSG"});
  const test::StoredRaw m = test::readStored(site.netmail() + "1.MSG");
  EXPECT_EQ(m.from, "Sysop Name");
  EXPECT_EQ(m.to, "Joe");
  EXPECT_EQ(m.subject, "Hi");
  // The attribute must be exactly local plus kill-sent: a post to the netmail directory sets no
  // other bit without a switch.
  EXPECT_EQ(m.attribute, kAttrLocal | kAttrKillSent);
  EXPECT_EQ(m.destNet, 280);
  EXPECT_EQ(m.destNode, 1);
  EXPECT_EQ(m.origNet, 250);
  EXPECT_EQ(m.origNode, 1);
  const uint32_t serial = msgIdSerial(m.text, "2:250/1");
  char msgId[40];
  std::snprintf(msgId, sizeof msgId, "\x01MSGID: 2:250/1 %08x\r", serial);
  EXPECT_EQ(m.text, "\x01INTL 2:280/1 2:250/1\r" + std::string(msgId) + "\x01PID: TolvikX 1.60\r");
  EXPECT_THAT(site.log(), HasSubstr("Sending netmail message to node 2:280/1"));
}

TEST_F(PostTest, NetdirSwitchesSetTheAttributeAndTheFlagsLine) {
  const std::string attached = textFile("files.zip", "zip");
  // Each case lists switches, the extra attribute bits on top of local and kill-sent, and the
  // expected FLAGS kludge. /C with /H keeps only crash. /K adds nothing because kill-sent is
  // always set. /E with /F gives KFS, and /E wins over /T.
  const struct {
    std::vector<std::string> switches;
    uint16_t attribute;
    std::string flags;  // the FLAGS line, "" for none
  } cases[] = {
      {{"/C"}, kAttrCrash, ""},
      {{"/H"}, kAttrHold, ""},
      {{"/C", "/H"}, kAttrCrash, ""},
      {{"/K"}, 0, ""},
      {{"/P"}, kAttrPrivate, ""},
      {{"/R"}, kAttrFileRequest, ""},
      {{"/D"},
       0,
       "\x01"
       "FLAGS DIR\r"},
      {{"/F", "/E"},
       kAttrFileAttached,
       "\x01"
       "FLAGS KFS\r"},
      {{"/F", "/T", "/D"},
       kAttrFileAttached,
       "\x01"
       "FLAGS DIR TFS\r"},
      {{"/F", "/E", "/T"},
       kAttrFileAttached,
       "\x01"
       "FLAGS KFS\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.switches));
    for (const std::string& name : test::msgFiles(site.netmail()))
      fs::remove(site.netmail() + name);
    // -subj names the attached file by its full path. /F and /R refuse to run without a -subj file
    // name, as RefusedInputChangesNothing shows.
    std::vector<std::string> args = {"post", "-", "#netdir", "-dest", "2:280/1", "-subj", attached};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    test::RunResult r = site.tolvikx(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(test::msgFiles(site.netmail()).size(), 1u);
    const test::StoredRaw m = test::readStored(site.netmail() + test::msgFiles(site.netmail())[0]);
    EXPECT_EQ(m.attribute, kAttrLocal | kAttrKillSent | c.attribute);
    const size_t flags = m.text.find(
        "\x01"
        "FLAGS");
    // An empty expected FLAGS line means no FLAGS kludge may appear anywhere in the text.
    // Otherwise the text from the found FLAGS kludge must start with the expected line.
    if (c.flags.empty()) {
      EXPECT_EQ(flags, std::string::npos) << m.text;
    } else {
      EXPECT_EQ(m.text.substr(flags, c.flags.size()), c.flags);
    }
    // A file attach names the file with its full path.
    if (c.attribute & kAttrFileAttached) {
      EXPECT_EQ(m.subject, attached);
    }
  }
}

TEST_F(PostTest, HudsonEchomailPostIsCountedListedAndWaitingForTheScan) {
  const std::string file = textFile("h.txt", std::string(300, 'x') + "\n");
  test::RunResult r =
      site.tolvikx({"post", file, "hudson.echo", "-from", "Poster", "-subj", "Long", "/P"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<test::HudsonRaw> messages = test::readHudson(site.msgbase());
  ASSERT_EQ(messages.size(), 1u);
  const test::HudsonRaw& m = messages[0];
  EXPECT_EQ(m.number, 1u);
  EXPECT_EQ(m.board, test::kScanEchoBoard);
  EXPECT_EQ(m.attribute, kHudsonLocal | kHudsonPrivate | kHudsonEchomailPending);
  EXPECT_EQ(m.from, "Poster");
  EXPECT_EQ(m.to, "All");
  EXPECT_EQ(m.subject, "Long");
  EXPECT_THAT(m.text, StartsWith("\x01MSGID: 2:250/1 "));
  EXPECT_THAT(m.text, HasSubstr("\x01PID: TolvikX 1.60\r" + std::string(300, 'x') + "\r"));
  EXPECT_EQ(m.indexNumber, 1u);
  EXPECT_EQ(m.indexBoard, test::kScanEchoBoard);
  EXPECT_EQ(m.receiverEntry, "All");
  const test::HudsonInfoRaw info = test::readHudsonInfo(site.msgbase());
  EXPECT_EQ(info.highest, 1u);
  EXPECT_EQ(info.total, 1u);
  // The active counts are indexed by board minus one, because board numbers start at 1.
  EXPECT_EQ(info.active[test::kScanEchoBoard - 1], 1u);
  // ECHOMAIL.DAT holds header positions counted from 0. Message number 1 therefore appears as
  // position 0.
  EXPECT_EQ(test::readHudsonList(site.msgbase() + "ECHOMAIL.DAT"), std::vector<uint32_t>{0});
  EXPECT_THAT(site.log(), HasSubstr("Posting message in area HUDSON.ECHO (QuickBBS Gold board 5)"));

  // The scan sends it to the area's downlink and marks it sent.
  test::RunResult scan = site.norvax({"scan"});
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  std::string packets;
  for (const auto& e : fs::directory_iterator(root() + "downB"))
    packets += test::readFile(e.path().string());
  EXPECT_THAT(packets, HasSubstr(std::string(300, 'x')));
  EXPECT_EQ(test::readHudson(site.msgbase())[0].attribute & kHudsonEchomailPending, 0);
}

TEST_F(PostTest, NetmailBoardPostCarriesTheAddressesAndGoesIntoNetmailDat) {
  // The destination 2:280/7.3 is a point. INTL carries only 2:280/7 and the point number goes into
  // the TOPT kludge, which is why destNode is 7 and the 3 appears only as "TOPT 3".
  test::RunResult r =
      site.tolvikx({"post", "-", "#netm", "-dest", "2:280/7.3", "-to", "Point", "/C", "/K"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<test::HudsonRaw> messages = test::readHudson(site.msgbase());
  ASSERT_EQ(messages.size(), 1u);
  const test::HudsonRaw& m = messages[0];
  EXPECT_EQ(m.board, test::kScanNetBoard);
  EXPECT_EQ(m.attribute, kHudsonLocal | kHudsonNetmail | kHudsonNetmailPending);
  // Only crash: kill-sent is a switch of *.MSG netmail alone.
  EXPECT_EQ(m.netAttribute, kHudsonCrash);
  EXPECT_EQ(m.destZone, 2);
  EXPECT_EQ(m.destNet, 280);
  EXPECT_EQ(m.destNode, 7);
  EXPECT_EQ(m.origZone, 2);
  EXPECT_EQ(m.origNet, 250);
  EXPECT_EQ(m.origNode, 1);
  EXPECT_THAT(m.text, StartsWith("\x01INTL 2:280/7 2:250/1\r\x01TOPT 3\r\x01MSGID: 2:250/1 "));
  // A netmail board post is listed in NETMAIL.DAT only. ECHOMAIL.DAT is not even created.
  EXPECT_EQ(test::readHudsonList(site.msgbase() + "NETMAIL.DAT"), std::vector<uint32_t>{0});
  EXPECT_FALSE(fs::exists(site.msgbase() + "ECHOMAIL.DAT"));
}

TEST_F(PostTest, OptionsOfNetmailAreIllegalForEchomailAndTheAreaKeepsItsAka) {
  // Gives AKA 2 its own address, 2:999/9. If the -aka option were applied to the echomail post,
  // this address would show up in the MSGID.
  site.scan.sys.config.akaList[2].address = {2, 999, 9, 0};
  site.scan.sys.save();
  test::RunResult r = site.tolvikx({"post", "-", "JAM.TWO", "-aka", "2"});
  // An illegal option is only logged. The post still succeeds with errorlevel 0, and both the
  // option and its value are reported as illegal.
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(site.log(), HasSubstr("Illegal command line option: -aka"));
  EXPECT_THAT(site.log(), HasSubstr("Illegal command line option: 2"));
  const std::vector<jamtest::RawMessage> messages = jamtest::readRawMessages(site.scan.jamTwo());
  ASSERT_EQ(messages.size(), 1u);
  for (const jamtest::RawSubfield& s : messages[0].subfields) {
    if (s.id == 4) {
      EXPECT_THAT(s.data, StartsWith("2:250/1 "));
    }
  }
}

// Refused input ends with the errorlevel and text, and nothing is written.
TEST_F(PostTest, RefusedInputChangesNothing) {
  const std::string text = textFile("t.txt", "text\n");
  // Each case gives the arguments, the expected errorlevel and the expected output text. root() is
  // a directory, not a file, and fails like a missing file. In "-subj", "/R" the /R is taken as a
  // switch, so no subject is left for it.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"post", root() + "missing.txt", "JAM.ONE"}, 1, "Can't locate text file"},
      {{"post", root(), "JAM.ONE"}, 1, "Can't locate text file"},
      {{"post", text, "NO.SUCH.AREA"}, 4, "Bad or missing area tag"},
      {{"post", text, "#net7"}, 4, "Bad or missing area tag"},
      {{"post", text, "#bad"}, 4, "Bad or missing area tag"},
      {{"post", text, "PASS.THRU"}, 4, "Pass-through area is not allowed"},
      {{"post", text, "#netm"}, 4, "Destination node not defined"},
      {{"post", text, "#netdir", "-dest"}, 4, "Destination node not defined"},
      {{"post", text, "#netdir", "-dest", "2:x"}, 4, "Bad node number"},
      {{"post", text, "#netdir", "-dest", "2:280/1", "/F"},
       1,
       "-Subj <file name> is required for file attaches and file requests"},
      {{"post", text, "#netdir", "-dest", "2:280/1", "-subj", "/R"},
       1,
       "-Subj <file name> is required for file attaches and file requests"},
      {{"post", text, "#netdir", "-dest", "2:280/1", "-subj", "nofile.zip", "/F"},
       1,
       "Can't locate file to be attached"},
      {{"post", text, "JAM.ONE", "/X"}, 4, "Illegal switch: /X"},
  };
  // The snapshot is taken once, before every case. Any case that writes to the message bases or
  // leaves a netmail file therefore fails its own comparison.
  const auto before = test::snapshot(site.msgbase());
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    test::RunResult r = site.tolvikx(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.message));
    EXPECT_EQ(test::snapshot(site.msgbase()), before);
    EXPECT_TRUE(test::msgFiles(site.netmail()).empty());
  }
}

TEST_F(PostTest, LargeBinaryAndNulTextsArePostedCutWithAWarning) {
  // Builds 1 MiB of 'a' with a newline every 100 bytes, so the text is cut at 45056 bytes and its
  // newlines must still have been turned into "\r".
  std::string big(1 << 20, 'a');
  for (size_t i = 0; i < big.size(); i += 100) big[i] = '\n';
  // The string lengths 12 and 16 are passed explicitly so the embedded NUL byte and the bytes
  // after it stay in the strings. The binary text must arrive unchanged except for "\n" becoming
  // "\r", and it must not trigger a warning.
  const struct {
    std::string name, bytes, expectedText, warning;
  } cases[] = {
      {"big.txt", big, "", "is longer than 45056 bytes: only its first 45056 bytes are posted"},
      {"nul.txt", std::string("before\0after", 12), "before",
       "holds a NUL byte at offset 6: the text ends there"},
      {"bin.txt", std::string("\x1b[2J\x07\xff\xfe\x8d\x01kludge\n", 16),
       std::string("\x1b[2J\x07\xff\xfe\x8d\x01kludge\r", 16), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = textFile(c.name, c.bytes);
    test::RunResult r = site.tolvikx({"post", file, "JAM.TWO", "-subj", c.name});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    if (!c.warning.empty()) {
      EXPECT_THAT(r.output, HasSubstr(c.warning));
    }
    // All three cases post into JAM.TWO, so messages pile up there. back() is the message just
    // posted.
    const std::vector<jamtest::RawMessage> messages = jamtest::readRawMessages(site.scan.jamTwo());
    ASSERT_FALSE(messages.empty());
    const std::string& posted = messages.back().text;
    // For big.txt, expectedText is not used. Only the length and the absence of "\n" are checked.
    if (c.name == "big.txt") {
      EXPECT_EQ(posted.size(), 45056u);
      EXPECT_EQ(posted.find('\n'), std::string::npos);
    } else {
      EXPECT_EQ(posted, c.expectedText);
    }
  }
}

// A write that fails part way takes back what the post wrote: no header
// without its text, no counted message without its header.
TEST_F(PostTest, AFailedWriteLeavesTheBasesAsTheyWere) {
  const std::string file = textFile("t.txt", std::string(2000, 'y'));
  // These first posts give the Hudson base and the JAM base one message each. Each failure case
  // then has existing data that must survive untouched.
  ASSERT_EQ(site.tolvikx({"post", file, "HUDSON.ECHO"}).exitCode, 0);
  ASSERT_EQ(site.tolvikx({"post", file, "JAM.ONE"}).exitCode, 0);
  const struct {
    std::string tag, fault;
  } cases[] = {
      {"HUDSON.ECHO", "writefail:MSGTXT.DAT:1000"},
      {"HUDSON.ECHO", "writefail:MSGIDX.DAT"},
      {"HUDSON.ECHO", "writefail:MSGTOIDX.DAT"},
      {"HUDSON.ECHO", "writefail:MSGHDR.DAT"},
      {"HUDSON.ECHO", "writefail:MSGINFO.DAT"},
      {"HUDSON.ECHO", "enospc:msgbase:100"},
      {"JAM.ONE", "writefail:one.jdt:100"},
      {"JAM.ONE", "writefail:one.jhr"},
      {"JAM.ONE", "writefail:one.jdx"},
  };
  const auto before = test::snapshot(site.msgbase());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag + " " + c.fault);
    // NORVA_FAULTS makes this one run fail on the named file, at the point the case gives. Each
    // case targets one file of one base.
    test::RunResult r =
        test::runTolvikx({"post", file, c.tag}, root(), {"NORVA_FAULTS=" + c.fault});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    const auto after = test::snapshot(site.msgbase());
    // Every file that existed before must hold the same bytes afterwards. at() throws when a file
    // has disappeared, so a deleted file also fails the test.
    for (const auto& [path, bytes] : before) {
      // ECHOMAIL.DAT may name a position that no header holds, and
      // ECHOMAIL.JAM (written before the message) a number that no
      // message holds: the scan passes over them.
      if (path.ends_with("ECHOMAIL.DAT") || path.ends_with("ECHOMAIL.JAM")) continue;
      EXPECT_EQ(after.at(path), bytes) << path;
    }
  }
  // After all the failed posts, a normal post gets number 2 and highest becomes 2. Nothing a
  // failed post left behind has claimed that number.
  ASSERT_EQ(site.tolvikx({"post", file, "HUDSON.ECHO"}).exitCode, 0);
  EXPECT_EQ(test::readHudson(site.msgbase()).size(), 2u);
  EXPECT_EQ(test::readHudsonInfo(site.msgbase()).highest, 2u);
}

// ECHOMAIL.JAM names the message before it is written. When the line
// cannot be written the post writes no message and ends with errorlevel 1
// (a local message that no line names would never leave with a plain
// scan); a line cut short by a full disk is taken off again, so that the
// next line does not run into it. A line whose message then failed names
// no message: the next post lists the number again, and the scan sends
// every posted message once.
TEST_F(PostTest, AJamPostIsListedBeforeItIsWrittenAndNeverLeftUnlisted) {
  const std::string file = textFile("t.txt", "Posted text\n");
  const std::string list = root() + "msgbase/ECHOMAIL.JAM";
  // After this first post, ECHOMAIL.JAM holds one line for message 1. That line, kept in listed,
  // is the starting point for every case.
  ASSERT_EQ(site.tolvikx({"post", file, "JAM.ONE"}).exitCode, 0);
  const std::string listed = test::readFile(list);
  // If the list line cannot be written, whether it fails outright or is cut short, the list keeps
  // its old bytes and no message is added. A failed index write leaves the "2" line in place but
  // adds no message.
  const struct {
    std::string fault;
    size_t messages;        // in the base afterwards
    std::string listAfter;  // ECHOMAIL.JAM afterwards
  } cases[] = {
      {"writefail:ECHOMAIL.JAM", 1, listed},
      {"enospc:ECHOMAIL.JAM:7", 1, listed},
      {"writefail:one.jdx", 1, listed + site.scan.jamOne() + " 2\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const test::RunResult r =
        test::runTolvikx({"post", file, "JAM.ONE"}, root(), {"NORVA_FAULTS=" + c.fault});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(jamtest::readRawMessages(site.scan.jamOne()).size(), c.messages);
    EXPECT_EQ(test::readFile(list), c.listAfter);
  }
  // The log names the exact line that could not be added and the list file it was meant for.
  EXPECT_THAT(site.log(),
              HasSubstr("Can't add \"" + site.scan.jamOne() + " 2\" to " + list + ": "));
  ASSERT_EQ(site.tolvikx({"post", file, "JAM.ONE"}).exitCode, 0);
  EXPECT_EQ(jamtest::readRawMessages(site.scan.jamOne()).size(), 2u);
  EXPECT_EQ(test::readFile(list),
            listed + site.scan.jamOne() + " 2\r\n" + site.scan.jamOne() + " 2\r\n");
  const test::RunResult scan = site.norvax({"scan"});
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  std::string packets;
  for (const auto& e : fs::directory_iterator(root() + "downA")) {
    packets += test::readFile(e.path().string());
  }
  size_t copies = 0;
  // Counts every occurrence of the text across all packets. Searching again from at + 1 finds
  // copies that lie close together.
  for (size_t at = packets.find("Posted text"); at != std::string::npos;
       at = packets.find("Posted text", at + 1)) {
    ++copies;
  }
  EXPECT_EQ(copies, 2u) << "each of the two messages once";
  for (const jamtest::RawMessage& m : jamtest::readRawMessages(site.scan.jamOne())) {
    // Every message in the base must carry the sent bit after the scan.
    EXPECT_NE(m.attribute & kJamSent, 0u) << m.number;
  }
}

// A full disk while MSGINFO.DAT is written lets the counters at its start
// (lowest, highest, total) reach the file and not the board's count; the
// post takes its message back and ends with errorlevel 1. The next post
// recomputes the counts from the headers before it adds its own.
TEST_F(PostTest, AMsgInfoTornByAFullDiskIsRecomputedByTheNextPost) {
  const std::string file = textFile("t.txt", "text\n");
  const std::string dir = site.msgbase();
  ASSERT_EQ(site.tolvikx({"post", file, "HUDSON.ECHO"}).exitCode, 0);
  for (const char* fault : {"enospc:MSGINFO.DAT:12", "enospc:MSGINFO.DAT:9"}) {
    SCOPED_TRACE(fault);
    const test::RunResult torn = test::runTolvikx({"post", file, "HUDSON.ECHO"}, root(),
                                                  {std::string("NORVA_FAULTS=") + fault});
    EXPECT_EQ(torn.exitCode, 1) << torn.output;
  }
  ASSERT_EQ(test::readHudson(dir).size(), 1u);
  // This post recomputes the counts from the headers before adding its own message. The result is
  // total and board count 2, with highest equal to the new message's number.
  const test::RunResult r = site.tolvikx({"post", file, "HUDSON.ECHO"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<test::HudsonRaw> messages = test::readHudson(dir);
  ASSERT_EQ(messages.size(), 2u);
  const test::HudsonInfoRaw info = test::readHudsonInfo(dir);
  EXPECT_EQ(info.total, 2u) << "totals " << info.total << " over 2 headers";
  EXPECT_EQ(info.active[test::kScanEchoBoard - 1], 2u);
  EXPECT_EQ(info.highest, messages[1].number);
  EXPECT_GT(messages[1].number, messages[0].number);
  EXPECT_THAT(site.log(), HasSubstr("does not count the messages of"));
  // The scan sends both.
  const test::RunResult scan = site.norvax({"scan"});
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  EXPECT_EQ(test::readHudsonInfo(dir).total, 2u);
}

// What a post killed between its writes leaves is settled by the next one.
TEST_F(PostTest, TheNextPostSettlesWhatAKilledPostLeft) {
  const std::string file = textFile("t.txt", "text\n");
  const std::string dir = site.msgbase();
  ASSERT_EQ(site.tolvikx({"post", file, "HUDSON.ECHO"}).exitCode, 0);
  // MSGINFO.DAT and ECHOMAIL.DAT are captured in their one-message state, and MSGHDR.DAT after two
  // posts. Each case then combines these into the files a killed third post would leave.
  const std::string info = test::readFile(dir + "MSGINFO.DAT");
  const std::string list = test::readFile(dir + "ECHOMAIL.DAT");
  ASSERT_EQ(site.tolvikx({"post", file, "HUDSON.ECHO"}).exitCode, 0);
  const std::string header = test::readFile(dir + "MSGHDR.DAT");
  const struct {
    std::string name;
    bool headerWritten;  // the killed post got as far as the header
    uint32_t nextNumber;
  } cases[] = {{"killed before the header", false, 2}, {"killed before MSGINFO", true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir + "MSGINFO.DAT", info);
    test::writeFile(dir + "ECHOMAIL.DAT", list);
    test::writeFile(dir + "MSGHDR.DAT", c.headerWritten ? header : header.substr(0, 198));
    fs::resize_file(dir + "MSGIDX.DAT", 12);
    fs::resize_file(dir + "MSGTOIDX.DAT", 72);
    test::RunResult r = site.tolvikx({"post", file, "HUDSON.ECHO"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<test::HudsonRaw> messages = test::readHudson(dir);
    // In the first case, the next post must trim the extra index records and end with 2 messages.
    // In the second case, it must count the uncounted second header and end with 3.
    ASSERT_EQ(messages.size(), c.nextNumber);
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].number, i + 1);
      EXPECT_EQ(messages[i].indexNumber, i + 1);
      EXPECT_EQ(messages[i].receiverEntry, "All");
    }
    EXPECT_EQ(fs::file_size(dir + "MSGIDX.DAT"), c.nextNumber * 6);
    EXPECT_EQ(fs::file_size(dir + "MSGTOIDX.DAT"), c.nextNumber * 36);
    const test::HudsonInfoRaw counts = test::readHudsonInfo(dir);
    EXPECT_EQ(counts.highest, c.nextNumber);
    EXPECT_EQ(counts.total, c.nextNumber);
    // The expected ECHOMAIL.DAT lists the positions 0 to nextNumber − 1, one for each header.
    std::vector<uint32_t> positions(c.nextNumber);
    for (uint32_t i = 0; i < c.nextNumber; ++i) positions[i] = i;
    EXPECT_EQ(test::readHudsonList(dir + "ECHOMAIL.DAT"), positions);
    // Put the files back to two messages for the next case.
    const std::string all = test::readFile(dir + "MSGHDR.DAT");
    // Cutting MSGHDR.DAT to 396 = 2 × 198 bytes keeps two headers. The next case rewrites the
    // other files at the top of the loop.
    test::writeFile(dir + "MSGHDR.DAT", all.substr(0, 396));
  }
}

}  // namespace
}  // namespace norva
