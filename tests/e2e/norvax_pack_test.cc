// norvax pack end to end: netmail files of the netmail directory routed by
// Norva.PCK, the command line and the nodes' "Pack netm." option, packed
// for their next system, and their files deleted or marked sent; rules that
// cannot be applied change nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/pack_system.h"
#include "tests/support/lock_holder.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using test::NetmailFile;
using test::PackedNetmail;
using test::PackSystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds a NodeAddress whose point defaults to 0, so addr(2, 280, 5) is node 2:280/5 itself and
// addr(2, 250, 1, 5) is its point 5.
constexpr NodeAddress addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0) {
  return {zone, net, node, point};
}

// Keeps the packed messages whose subject matches exactly, in their packet order; the result is
// empty when none match, so the callers' .at(0) throws std::out_of_range and fails the test
// instead of reading past the end.
std::vector<PackedNetmail> withSubject(const std::vector<PackedNetmail>& all,
                                       const std::string& subject) {
  std::vector<PackedNetmail> out;
  for (const PackedNetmail& m : all) {
    if (m.subject == subject) out.push_back(m);
  }
  return out;
}

// The body is derived from the subject, e.g. "kept via hub" gives "Body of kept via hub.", which
// later checks look for in packets and sent copies; kludges and the sender are left at their
// defaults.
NetmailFile netmail(uint32_t number, const NodeAddress& destination, uint16_t attribute,
                    const std::string& subject) {
  NetmailFile m;
  m.number = number;
  m.destination = destination;
  m.attribute = attribute;
  m.subject = subject;
  m.body = "Body of " + subject + ".";
  return m;
}

TEST(PackTest, RoutesPacksAndKillsOrMarksSent) {
  PackSystem s;
  // Three Norva.PCK lines: the own point 2:250/1.5 goes direct, net 281 goes via its host, and the
  // rest of zone 2 goes via 2:280/1; the log checks below show message #4 routed via 2:281/0 and
  // message #7 with no via at all.
  s.writeRules({"2:250/1.5", "2:281/* VIA HOST", "2:* VIA 2:280/1"});
  // The mask every locally written file carries here; only file 9 (in transit) and file 10
  // (private only) lack the local bit.
  constexpr uint16_t kLocal = kAttrLocal | kAttrPrivate;
  // Expected outcome: files 1, 2 and 9 reach the hub, 4 the host and 7 the point; 3 (crash without
  // /C), 5 (FLAGS DIR), 6 (own address), 8 (own point not named by a rule) and 10 (neither local
  // nor in transit) stay.
  const NetmailFile files[] = {
      netmail(1, addr(2, 280, 5), kLocal | kAttrKillSent, "killed via hub"),
      netmail(2, addr(2, 280, 7, 3), kLocal, "kept via hub"),
      netmail(3, addr(2, 281, 7), kLocal | kAttrCrash, "crash without C"),
      netmail(4, addr(2, 281, 8), kLocal | kAttrKillSent, "to the host"),
      netmail(5, addr(2, 290, 1), kLocal, "flags dir"),
      netmail(6, addr(2, 250, 1), kLocal, "own aka"),
      netmail(7, addr(2, 250, 1, 5), kLocal | kAttrKillSent, "own point direct"),
      netmail(8, addr(2, 250, 1, 6), kLocal, "own point via hub"),
      netmail(9, addr(2, 282, 2), kAttrInTransit | kAttrKillSent, "in transit"),
      netmail(10, addr(2, 282, 3), kAttrPrivate, "neither local nor transit"),
  };
  // Each file is taken by value, so the FLAGS DIR kludge goes only into the copy of file 5 that is
  // written, and the array stays as declared.
  for (NetmailFile m : files) {
    if (m.number == 5) m.kludges.push_back("FLAGS DIR");
    s.write(m);
  }
  // Snapshot of file 3 taken before the run, so the check below proves the crash file was not
  // rewritten at all, not just left in place.
  const std::string untouched3 = test::readFile(s.msgPath(3));

  const test::RunResult run = test::runNorvax({"pack"}, s.sys.path());
  ASSERT_EQ(run.exitCode, 0) << run.output << s.log();

  // Each next system's packets are read from its own directory under the system path, named as
  // PackSystem sets them up.
  const std::vector<PackedNetmail> hub = test::readPackets(s.sys.path() + "hub");
  const std::vector<PackedNetmail> host = test::readPackets(s.sys.path() + "host");
  const std::vector<PackedNetmail> point = test::readPackets(s.sys.path() + "point");
  std::vector<std::string> hubSubjects;
  for (const PackedNetmail& m : hub) hubSubjects.push_back(m.subject);
  // ElementsAre checks the order too: the hub's messages come in file-number order 1, 2, 9.
  EXPECT_THAT(hubSubjects, ::testing::ElementsAre("killed via hub", "kept via hub", "in transit"));
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].subject, "to the host");
  ASSERT_EQ(point.size(), 1u);
  EXPECT_EQ(point[0].subject, "own point direct");

  // The packets go to the next system; the messages keep their addresses.
  for (const PackedNetmail& m : hub) {
    // The packet header carries the own address and the hub, while the INTL kludge keeps each
    // message's real end points.
    EXPECT_EQ(m.packetOrigin, addr(2, 250, 1));
    EXPECT_EQ(m.packetDestination, PackSystem::kHub);
    EXPECT_THAT(m.text, HasSubstr("\x01INTL "));
    // The text must end with a Via line naming 2:250/1, a stamp of eight digits, a dot and six
    // digits, and the program name, followed by CR.
    EXPECT_THAT(m.text, ::testing::MatchesRegex(
                            "(.|\r)*\r\x01Via 2:250/1 @[0-9]{8}\\.[0-9]{6} NorvaXG 1.60\r"));
  }
  // File 2 went to point 2:280/7.3: the packed header keeps net 280 and node 7, and the point
  // number travels only in the TOPT kludge.
  const PackedNetmail kept = withSubject(hub, "kept via hub").at(0);
  EXPECT_EQ(kept.destNet, 280);
  EXPECT_EQ(kept.destNode, 7);
  EXPECT_THAT(kept.text, HasSubstr("\x01TOPT 3\r"));
  EXPECT_THAT(kept.text, HasSubstr("Body of kept via hub.\r"));
  // Only private, attach, 0x0400 and the receipt bits travel.
  EXPECT_EQ(kept.attribute, kAttrPrivate);
  // The kill-sent file loses its kill-sent and local bits in the packet as well; only the private
  // bit is left.
  EXPECT_EQ(withSubject(hub, "killed via hub").at(0).attribute, kAttrPrivate);

  // Kill-sent files are gone, the others marked sent in the sent directory.
  for (uint32_t gone : {1u, 4u, 7u, 9u}) EXPECT_FALSE(fs::exists(s.msgPath(gone))) << gone;
  // File 2 is not kill-sent, yet it too is gone from the netmail directory: it was moved to the
  // sent directory.
  EXPECT_FALSE(fs::exists(s.msgPath(2)));
  // Exactly one file is in sent: file 2, the only file that was packed without kill-sent.
  const std::vector<std::string> sent = s.files("sent");
  ASSERT_EQ(sent.size(), 1u);
  // The sent copy keeps its own local and private bits and gains the sent bit, unlike the packed
  // copy, which keeps only the private bit.
  EXPECT_EQ(test::msgAttribute(s.sys.path() + "sent/" + sent[0]), kLocal | kAttrSent);
  EXPECT_THAT(test::readFile(s.sys.path() + "sent/" + sent[0]), HasSubstr("Body of kept via hub."));
  // The rest stays as it was.
  for (uint32_t stays : {3u, 5u, 6u, 8u, 10u}) EXPECT_TRUE(fs::exists(s.msgPath(stays))) << stays;
  // Byte-for-byte equal: a crash file with no /C rule is neither packed nor rewritten.
  EXPECT_EQ(test::readFile(s.msgPath(3)), untouched3);
  // File 8 stayed unmarked, so it was neither packed nor flagged sent.
  EXPECT_EQ(test::msgAttribute(s.msgPath(8)), kLocal);

  const std::string log = s.log();
  // Each routed message logs origin, an arrow of box-drawing characters, destination and "via" the
  // next system.
  EXPECT_THAT(log, HasSubstr("Message #1 : 2:250/1 \u2550\u2550\u25BA 2:280/5 via 2:280/1"));
  EXPECT_THAT(log, HasSubstr("Message #4 : 2:250/1 \u2550\u2550\u25BA 2:281/8 via 2:281/0"));
  // A message that goes straight to its destination has no via part, so its log line ends at the
  // address.
  EXPECT_THAT(log, HasSubstr("Message #7 : 2:250/1 \u2550\u2550\u25BA 2:250/1.5\n"));
  // Five files were packed: 1, 2, 4, 7 and 9.
  EXPECT_THAT(log, HasSubstr("Netmail: 5,"));
  // A run that finished leaves no journal behind.
  EXPECT_FALSE(fs::exists(s.sys.file("NORVA.JNL")));

  // A second run finds nothing more to pack.
  const test::RunResult again = test::runNorvax({"pack"}, s.sys.path());
  ASSERT_EQ(again.exitCode, 0) << again.output;
  // Still three hub messages: the second run packs nothing again, not even file 2, which now lies
  // in sent.
  EXPECT_EQ(test::readPackets(s.sys.path() + "hub").size(), 3u);
}

TEST(PackTest, CommandLineRuleReplacesTheOthers) {
  PackSystem s;
  // Gives the first node, the hub, the "Pack netm." option; saveNodes writes it out so the run
  // sees it.
  NodeRecord& hub = s.nodes[0];
  hub.options |= kNodePackNetmail;
  // Adds node 2:280/5 with its own packet directory "five", so packing direct to it has somewhere
  // to go.
  s.addNode(addr(2, 280, 5), "five");
  s.saveNodes();
  s.writeRules({"2:* VIA 2:280/1"});
  s.write(netmail(1, addr(2, 280, 5), kAttrLocal | kAttrCrash, "crash to five"));
  s.write(netmail(2, addr(2, 280, 6), kAttrLocal, "to six"));
  s.write(netmail(3, addr(2, 280, 1, 4), kAttrLocal, "to a point of the hub"));

  // The command-line rule names only 2:280/5 and adds /C: the crash file goes there, while the
  // Norva.PCK rule and the node option are not applied, so files 2 and 3 stay.
  const test::RunResult run = test::runNorvax({"pack", "2:280/5", "/C"}, s.sys.path());
  ASSERT_EQ(run.exitCode, 0) << run.output << s.log();
  const std::vector<PackedNetmail> five = test::readPackets(s.sys.path() + "five");
  ASSERT_EQ(five.size(), 1u);
  EXPECT_EQ(five[0].subject, "crash to five");
  EXPECT_TRUE(test::readPackets(s.sys.path() + "hub").empty());
  EXPECT_TRUE(fs::exists(s.msgPath(2)));
  EXPECT_TRUE(fs::exists(s.msgPath(3)));

  // Without a command-line rule: the "Pack netm." node first (its points
  // too), then the file's rule.
  const test::RunResult plain = test::runNorvax({"pack"}, s.sys.path());
  ASSERT_EQ(plain.exitCode, 0) << plain.output << s.log();
  std::vector<std::string> subjects;
  for (const PackedNetmail& m : test::readPackets(s.sys.path() + "hub")) {
    subjects.push_back(m.subject);
  }
  // Both files reach the hub in file-number order, 2 then 3: one through the file's VIA rule, one
  // as a point of the "Pack netm." node.
  EXPECT_THAT(subjects, ::testing::ElementsAre("to six", "to a point of the hub"));
}

// No Norva.PCK is written here, so the node option is the only rule that can apply.
TEST(PackTest, PackNetmNodeTakesOnlyItselfAndItsPoints) {
  PackSystem s;
  s.nodes[0].options |= kNodePackNetmail;
  s.saveNodes();
  s.write(netmail(1, addr(2, 280, 1, 2), kAttrLocal, "hub point"));
  s.write(netmail(2, addr(2, 280, 9), kAttrLocal, "no rule"));
  // Crash mail to the node itself: without /C the node's rule passes it over.
  s.write(netmail(3, addr(2, 280, 1), kAttrLocal | kAttrCrash, "crash to hub"));
  const test::RunResult run = test::runNorvax({"pack"}, s.sys.path());
  ASSERT_EQ(run.exitCode, 0) << run.output << s.log();
  const std::vector<PackedNetmail> hub = test::readPackets(s.sys.path() + "hub");
  ASSERT_EQ(hub.size(), 1u);
  EXPECT_EQ(hub[0].subject, "hub point");
  // 2:280/9 is neither the hub nor one of its points, so with no other rule it stays.
  EXPECT_TRUE(fs::exists(s.msgPath(2)));
  EXPECT_TRUE(fs::exists(s.msgPath(3)));
  // With /C on the command line the node's rule takes crash mail too.
  const test::RunResult crash = test::runNorvax({"pack", "/C"}, s.sys.path());
  ASSERT_EQ(crash.exitCode, 0) << crash.output << s.log();
  // Two hub messages now: the point message from the first run plus the crash file, and nothing
  // was packed twice.
  EXPECT_EQ(test::readPackets(s.sys.path() + "hub").size(), 2u);
  EXPECT_FALSE(fs::exists(s.msgPath(3)));
}

// A rule that cannot be applied ends the run with errorlevel 4 before
// anything is packed: every file stays as it was, nothing is written.
TEST(PackTest, BadRuleChangesNothing) {
  // One case per bad rule: the Norva.PCK lines, extra command-line words, the expected error text
  // and the place the log must name.
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> args;
    const char* text;
    const char* names;  // the line that is named
  };
  const Case cases[] = {
      {{"2:280/* VIA 2:280/1", "2:* VIA 2:280/01"}, {}, "Bad VIA node", "Norva.PCK line 2"},
      {{"2:280/* VIA 2:280/1", "2:28*/1"},
       {},
       "Asterisk only allowed as last character",
       "Norva.PCK line 2"},
      {{"2:280/* VIA 2:280/1", "2:* EXCEPT 5 VIA HOST"},
       {},
       "Bad entry in Pack Manager",
       "Norva.PCK line 2"},
      {{"2:280/* VIA 2:280/1", "280/1"}, {}, "Bad entry in Pack Manager", "Norva.PCK line 2"},
      {{"2:280/* VIA 2:280/1", "2:290/1 VAI 2:280/1"},
       {},
       "Bad entry in Pack Manager",
       "Norva.PCK line 2"},
      {{"2:280/* VIA 2:280/1", "2:29# VIA 2:280/1#x"}, {}, "Bad VIA node", "Norva.PCK line 2"},
      {{"2:280/* VIA 2:280/1"}, {"2:280/5", "VIA", "2:280"}, "Bad VIA node", "command line"},
  };
  // Each case gets a fresh system, so nothing left by one case affects the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    PackSystem s;
    s.writeRules(c.lines);
    s.write(netmail(1, addr(2, 280, 5), kAttrLocal | kAttrKillSent, "one"));
    s.write(netmail(2, addr(2, 280, 6), kAttrLocal, "two"));
    const std::string one = test::readFile(s.msgPath(1));
    const std::string two = test::readFile(s.msgPath(2));
    // The command word comes first; only the last case adds words after it.
    std::vector<std::string> args = {"pack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::RunResult run = test::runNorvax(args, s.sys.path());
    // Errorlevel 4 is expected for each bad rule, whether it comes from the file or the command
    // line.
    EXPECT_EQ(run.exitCode, 4) << run.output;
    const std::string log = s.log();
    EXPECT_THAT(log, HasSubstr(c.text));
    EXPECT_THAT(log, HasSubstr(c.names));
    // File 1 is kill-sent, so even one applied step would delete it; equal bytes show nothing ran.
    EXPECT_EQ(test::readFile(s.msgPath(1)), one);
    EXPECT_EQ(test::readFile(s.msgPath(2)), two);
    EXPECT_TRUE(s.files("hub").empty());
    EXPECT_TRUE(s.files("outbound").empty());
    EXPECT_TRUE(s.files("sent").empty());
  }
}

TEST(PackTest, BadSwitchIsLoggedAndIgnored) {
  PackSystem s;
  // The unknown /X is logged and skipped, and the /C after it still takes effect: the crash file
  // is packed.
  s.writeRules({"2:* VIA 2:280/1 /X /C"});
  s.write(netmail(1, addr(2, 280, 5), kAttrLocal | kAttrCrash, "crash"));
  const test::RunResult run = test::runNorvax({"pack"}, s.sys.path());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(s.log(), HasSubstr("Bad switch in Pack Manager: /X"));
  EXPECT_EQ(test::readPackets(s.sys.path() + "hub").size(), 1u);
}

TEST(PackTest, PackFileSizes) {
  struct Case {
    size_t size;
    int exitCode;
  };
  // 8192 and 4096 bytes are read and the rule applied; 4000 and 0 bytes fail with errorlevel 1.
  for (const Case& c : {Case{8192, 0}, Case{4096, 0}, Case{4000, 1}, Case{0, 1}}) {
    SCOPED_TRACE(c.size);
    PackSystem s;
    std::string bytes = test::packFile({"2:* VIA 2:280/1"});
    // resize cuts the encoded file or pads it with zero bytes to the size under test.
    bytes.resize(c.size);
    test::writeFile(s.sys.file("Norva.PCK"), bytes);
    s.write(netmail(1, addr(2, 280, 5), kAttrLocal, "one"));
    const test::RunResult run = test::runNorvax({"pack"}, s.sys.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    // The "Can't read" line appears exactly in the failing cases.
    EXPECT_EQ(s.log().find("Can't read Norva.PCK") != std::string::npos, c.exitCode != 0);
    // The message stays exactly when the file could not be read, and is gone when it was packed.
    EXPECT_EQ(fs::exists(s.msgPath(1)), c.exitCode != 0);
  }
}

// Failures on the way: the message stays (or goes exactly once).
TEST(PackTest, FailuresLeaveTheMessage) {
  {
    // NORVA_FAULTS makes writes under /outbound/ fail; the run ends with 1, and the kill-sent file
    // stays byte for byte.
    SCOPED_TRACE("the packet cannot be written");
    PackSystem s;
    s.writeRules({"2:* VIA 2:280/1"});
    s.write(netmail(1, addr(2, 280, 5), kAttrLocal | kAttrKillSent, "one"));
    const std::string before = test::readFile(s.msgPath(1));
    const test::RunResult run =
        test::runNorvax({"pack"}, s.sys.path(), {"NORVA_FAULTS=writefail:/outbound/"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_THAT(s.log(), HasSubstr("Net message write error"));
    EXPECT_EQ(test::readFile(s.msgPath(1)), before);
    EXPECT_TRUE(test::readPackets(s.sys.path() + "hub").empty());
  }
  {
    // Here the packet is written but cannot be synced; neither file changes and no packet reaches
    // the hub.
    SCOPED_TRACE("the packet cannot be made durable");
    PackSystem s;
    s.writeRules({"2:* VIA 2:280/1"});
    s.write(netmail(1, addr(2, 280, 5), kAttrLocal | kAttrKillSent, "one"));
    s.write(netmail(2, addr(2, 280, 6), kAttrLocal, "two"));
    const std::string one = test::readFile(s.msgPath(1));
    const std::string two = test::readFile(s.msgPath(2));
    const test::RunResult run =
        test::runNorvax({"pack"}, s.sys.path(), {"NORVA_FAULTS=syncfail:/outbound/"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(test::readFile(s.msgPath(1)), one);
    EXPECT_EQ(test::readFile(s.msgPath(2)), two);
    EXPECT_TRUE(test::readPackets(s.sys.path() + "hub").empty());
    // The next run takes the packet back and packs both once.
    const test::RunResult again = test::runNorvax({"pack"}, s.sys.path());
    ASSERT_EQ(again.exitCode, 0) << again.output << s.log();
    // Two messages, not more: the half-made packet from the failed run is not delivered beside the
    // new one.
    EXPECT_EQ(test::readPackets(s.sys.path() + "hub").size(), 2u);
    EXPECT_FALSE(fs::exists(s.msgPath(1)));
    EXPECT_FALSE(fs::exists(s.msgPath(2)));
  }
  {
    // Writes under /netmail/ fail, so the sent marks cannot be written after packing; NORVA.JNL
    // stays for the next run to finish the job.
    SCOPED_TRACE("the sent mark cannot be written: the journal keeps it for the next run");
    PackSystem s;
    s.writeRules({"2:* VIA 2:280/1"});
    s.write(netmail(1, addr(2, 280, 5), kAttrLocal, "one"));
    s.write(netmail(2, addr(2, 280, 6), kAttrLocal, "two"));
    const test::RunResult run =
        test::runNorvax({"pack"}, s.sys.path(), {"NORVA_FAULTS=writefail:/netmail/"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_THAT(s.log(), HasSubstr("Can't update file"));
    EXPECT_TRUE(fs::exists(s.sys.file("NORVA.JNL")));
    const test::RunResult again = test::runNorvax({"pack"}, s.sys.path());
    ASSERT_EQ(again.exitCode, 0) << again.output << s.log();
    // Still two, not four: the recovery finishes the old run instead of packing the files again.
    EXPECT_EQ(test::readPackets(s.sys.path() + "hub").size(), 2u);
    // Marked sent by the recovery, then moved to the sent directory by the
    // netmail directory pass.
    for (uint32_t n : {1u, 2u}) {
      EXPECT_FALSE(fs::exists(s.msgPath(n))) << n;
      EXPECT_EQ(test::msgAttribute(s.sys.path() + "sent/" + std::to_string(n) + ".MSG"),
                kAttrLocal | kAttrSent)
          << n << s.log();
    }
  }
  {
    // A whole-file lock held through LockHolder on file 1 stands for another program that has it
    // open.
    SCOPED_TRACE("a file that another program has open is left for a later run");
    PackSystem s;
    s.writeRules({"2:* VIA 2:280/1"});
    s.write(netmail(1, addr(2, 280, 5), kAttrLocal | kAttrKillSent, "in use"));
    s.write(netmail(2, addr(2, 280, 6), kAttrLocal | kAttrKillSent, "free"));
    const std::string before = test::readFile(s.msgPath(1));
    test::LockSpec spec;
    spec.kind = test::LockKind::WholeFile;
    test::LockHolder editor(s.msgPath(1), spec);
    ASSERT_TRUE(editor.held());
    const test::RunResult run = test::runNorvax({"pack"}, s.sys.path());
    // The locked file does not fail the run: it ends with 0 and packs only the free file.
    EXPECT_EQ(run.exitCode, 0) << run.output << s.log();
    const std::vector<PackedNetmail> hub = test::readPackets(s.sys.path() + "hub");
    ASSERT_EQ(hub.size(), 1u);
    EXPECT_EQ(hub[0].subject, "free");
    EXPECT_EQ(test::readFile(s.msgPath(1)), before);
    EXPECT_FALSE(fs::exists(s.msgPath(2)));
  }
  // The deletions of a batch end while the next one is packed: those that
  // fail are marked sent before the next commit, in the last batch and in
  // those before it.
  for (const char* batches : {"NORVA_COMMIT_BYTES=16777216", "NORVA_COMMIT_BYTES=0"}) {
    SCOPED_TRACE(std::string("kill-sent files cannot be deleted: marked sent; ") + batches);
    PackSystem s;
    s.writeRules({"2:* VIA 2:280/1"});
    for (uint32_t n = 1; n <= 3; ++n) {
      // Destinations 2:280/5, 2:280/6 and 2:280/7 (n + 4), all kill-sent.
      s.write(netmail(n, addr(2, 280, static_cast<uint16_t>(n + 4)), kAttrLocal | kAttrKillSent,
                      "n" + std::to_string(n)));
    }
    const test::RunResult run =
        test::runNorvax({"pack"}, s.sys.path(), {batches, "NORVA_FAULTS=removefail:/netmail/"});
    EXPECT_EQ(run.exitCode, 0) << run.output << s.log();
    EXPECT_EQ(test::readPackets(s.sys.path() + "hub").size(), 3u);
    // Deletion fails under /netmail/, yet the directory ends empty: each file was moved to sent.
    EXPECT_TRUE(s.files("netmail").empty());
    const std::vector<std::string> sent = s.files("sent");
    ASSERT_EQ(sent.size(), 3u);
    for (const std::string& name : sent) {
      // Undeletable files keep their kill-sent bit and gain the sent bit.
      EXPECT_EQ(test::msgAttribute(s.sys.path() + "sent/" + name),
                kAttrLocal | kAttrKillSent | kAttrSent)
          << name;
    }
    // Nothing goes a second time.
    ASSERT_EQ(test::runNorvax({"pack"}, s.sys.path()).exitCode, 0);
    EXPECT_EQ(test::readPackets(s.sys.path() + "hub").size(), 3u);
  }
}

// Outside input that is no message to send is passed over with a log line
// naming the file, and stays as it is; the good one goes.
TEST(PackTest, DamagedNetmailFilesStay) {
  PackSystem s;
  s.writeRules({"2:* VIA 2:280/1"});
  s.write(netmail(1, addr(2, 280, 5), kAttrLocal | kAttrKillSent, "good"));
  // Serialized bytes of a valid file, used only as the base from which the damaged cases are made.
  const std::string good = test::netmailBytes(netmail(2, addr(2, 280, 5), kAttrLocal, "x"));
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string bytes = good;
    // If from is absent, find returns npos and replace throws std::out_of_range, which fails the
    // test; each replacement relies on the INTL text being present.
    bytes.replace(bytes.find(from), from.size(), to);
    return bytes;
  };
  struct Case {
    uint32_t number;
    std::string bytes;
    const char* logged;
  };
  // Damage types: cut to 100 bytes, last byte (the NUL) dropped, a non-numeric node, net 999 where
  // the header says 280, and an INTL line with no origin.
  const Case cases[] = {
      {2, good.substr(0, 100), "netmail/2.MSG cannot be read"},
      {3, good.substr(0, good.size() - 1), "netmail/3.MSG passed over: its text has no NUL"},
      {4, replaced("INTL 2:280/5 2:250/1", "INTL 2:280/x 2:250/1"),
       "netmail/4.MSG passed over: its INTL line is wrong"},
      {5, replaced("INTL 2:280/5 2:250/1", "INTL 2:999/5 2:250/1"),
       "netmail/5.MSG passed over: its INTL line is wrong"},
      {6, replaced("INTL 2:280/5 2:250/1", "INTL 2:280/5"),
       "netmail/6.MSG passed over: its INTL line is wrong"},
  };
  // Files 2 to 6 are written raw, beside the good file 1 written through s.write.
  for (const Case& c : cases) test::writeFile(s.msgPath(c.number), c.bytes);
  const test::RunResult run = test::runNorvax({"pack"}, s.sys.path());
  ASSERT_EQ(run.exitCode, 0) << run.output << s.log();
  const std::vector<PackedNetmail> hub = test::readPackets(s.sys.path() + "hub");
  ASSERT_EQ(hub.size(), 1u);
  EXPECT_EQ(hub[0].subject, "good");
  const std::string log = s.log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Each damaged file keeps exactly the bytes written.
    EXPECT_EQ(test::readFile(s.msgPath(c.number)), c.bytes);
    EXPECT_THAT(log, HasSubstr(c.logged));
  }
}

// A list holds 1024 messages; one run still packs the whole directory.
TEST(PackTest, MoreNetmailThanOneListPacksInOneRun) {
  PackSystem s;
  s.writeRules({"2:* VIA 2:280/1"});
  // 1100 is more than the 1024 messages one list holds, so a second list is needed within the run.
  constexpr uint32_t kCount = 1100;
  for (uint32_t n = 1; n <= kCount; ++n) {
    // Node numbers run from 1 to 1100 and fit in uint16_t; each file has its own destination.
    s.write(netmail(n, addr(2, 280, static_cast<uint16_t>(n)), kAttrLocal | kAttrKillSent,
                    "n" + std::to_string(n)));
  }
  const test::RunResult run = test::runNorvax({"pack"}, s.sys.path());
  ASSERT_EQ(run.exitCode, 0) << run.output << s.log();
  EXPECT_EQ(test::readPackets(s.sys.path() + "hub").size(), size_t{kCount});
  EXPECT_TRUE(s.files("netmail").empty());
}

// More next systems than packets stay open at once, their netmail mixed:
// the packets are closed and opened again, and each next system still gets
// one packet with its netmail in the order of the file numbers.
TEST(PackTest, MoreNextSystemsThanOpenPackets) {
  PackSystem s;
  constexpr uint16_t kSystems = 20;
  for (uint16_t k = 0; k < kSystems; ++k) {
    // Twenty next systems, 2:300/1 to 2:319/1, each with the packet directory next0 to next19.
    s.addNode(addr(2, static_cast<uint16_t>(300 + k), 1), "next" + std::to_string(k));
  }
  s.saveNodes();
  // A rule with no VIA sends each message straight to its destination node.
  s.writeRules({"2:*"});
  constexpr uint32_t kCount = 3 * kSystems;
  for (uint32_t n = 1; n <= kCount; ++n) {
    // Files are dealt round-robin: n = 1, 21 and 41 go to net 300, and n = 20, 40 and 60 go to net
    // 319.
    const auto net = static_cast<uint16_t>(300 + (n - 1) % kSystems);
    s.write(netmail(n, addr(2, net, 1), kAttrLocal | kAttrKillSent, "n" + std::to_string(n)));
  }
  const test::RunResult run = test::runNorvax({"pack"}, s.sys.path());
  ASSERT_EQ(run.exitCode, 0) << run.output << s.log();
  for (uint16_t k = 0; k < kSystems; ++k) {
    SCOPED_TRACE(k);
    const std::vector<PackedNetmail> got =
        test::readPackets(s.sys.path() + "next" + std::to_string(k));
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) {
      // All three messages of a system lie in one packet, even though its packet was closed and
      // reopened.
      EXPECT_EQ(got[i].packet, got[0].packet);
      // For system k the subjects are n(k+1), n(k+21) and n(k+41); for k = 0 that is n1, n21 and
      // n41.
      EXPECT_EQ(got[i].subject, "n" + std::to_string(k + 1 + i * kSystems));
    }
  }
  EXPECT_TRUE(s.files("netmail").empty());
  // Nothing is left in outbound once the run ends.
  EXPECT_TRUE(s.files("outbound").empty());
}

TEST(PackTest, PersonalCopyOfSentNetmail) {
  PackSystem s;
  // Turning on these two options and setting the personal mail path, then saving, is what makes
  // the run write personal copies.
  s.sys.config.mbOptions |= kMbIncludeSentMail;
  s.sys.config.mailOptions |= kMailIncludeNetmail;
  setFieldText(s.sys.config.pmailPath, s.sys.path() + "personal/");
  s.sys.save();
  fs::create_directories(s.sys.path() + "personal");
  s.writeRules({"2:* VIA 2:280/1"});
  // Only this file gets a sender name; the other file is the control case, and only one copy is
  // expected.
  NetmailFile mine = netmail(1, addr(2, 280, 5), kAttrLocal | kAttrKillSent, "from the sysop");
  mine.from = "Sysop Name";
  s.write(mine);
  s.write(netmail(2, addr(2, 280, 6), kAttrLocal | kAttrKillSent, "from a user"));
  const test::RunResult run = test::runNorvax({"pack"}, s.sys.path());
  ASSERT_EQ(run.exitCode, 0) << run.output << s.log();
  const std::vector<std::string> copies = s.files("personal");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_THAT(copies[0], ::testing::EndsWith(".MSG"));
  const std::string copy = test::readFile(s.sys.path() + "personal/" + copies[0]);
  // The personal copy gains an AREA line with the source marked local.
  EXPECT_THAT(copy, HasSubstr("AREA: Netmail  SOURCE: Local\r"));
  EXPECT_THAT(copy, HasSubstr("Body of from the sysop."));
  // The packed message has no AREA line.
  for (const PackedNetmail& m : test::readPackets(s.sys.path() + "hub")) {
    // The AREA line belongs only to the personal copy; the packed messages never carry it.
    EXPECT_THAT(m.text, Not(HasSubstr("AREA:")));
  }
}

}  // namespace
}  // namespace norva
