// What tolvikx posts, seen by the real peers: a JAM post leaves with
// `norvax scan` and crashmail, as the linked node, tosses it; a #netdir
// post is packed by `norvax pack` and crashmail at the next hop reads it;
// jamnntpd serves a posted JAM message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/config_defaults.h"
#include "tests/support/pack_system.h"
#include "tests/support/tools_site.h"
#include "tests/support/jam_raw.h"
#include "tests/support/crashmail.h"
#include "tests/support/nntp.h"
#include "tests/support/peers.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Five tolvikx posts go into JAM.ONE and leave in a single `norvax scan`. crashmail, as 2:250/2,
// then tosses the scanned packets, and each subject must lead to the body posted under it.
TEST(ToolsPeersTest, CrashmailTossesWhatWasPostedAndScanned) {
  if (!test::havePeer("crashmail")) GTEST_SKIP() << "crashmail is not installed";
  test::RunScope scope;
  test::ToolsSite site(scope.session());
  const std::string root = site.root();
  constexpr int kMessages = 5;
  // post.txt is rewritten on each round, so each post reads only its own body; for n = 3 that is
  // "Posted body 3\nSecond line\n", with the subject "Posted 3".
  for (int n = 0; n < kMessages; ++n) {
    test::writeFile(root + "post.txt", "Posted body " + std::to_string(n) + "\nSecond line\n");
    test::RunResult r = site.tolvikx(
        {"post", root + "post.txt", "JAM.ONE", "-subj", "Posted " + std::to_string(n)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  // The scan runs only after all posts, so all five must leave in this one run.
  const test::RunResult scanned = site.norvax({"scan"});
  ASSERT_EQ(scanned.exitCode, 0) << scanned.output;

  const std::string peer = root + "crashA/";
  fs::create_directories(peer);
  // The peer 2:250/2 is linked to 2:250/1 with no archiver and no password. It stores JAM.ONE
  // under peer + "one", linked to 2:250/1, so the posts reach it only through what the scan left
  // in downA.
  test::writeFile(root + "crashA.prefs",
                  test::crashmailPrefs(peer, "2:250/2", {{"2:250/1", "", ""}},
                                       {{"JAM.ONE", peer + "one", {"2:250/1"}}}, "CHECKPKTDEST\n"));
  // copy_file without options throws if a file of that name is already in the inbound.
  for (const auto& e : fs::directory_iterator(root + "downA")) {
    fs::copy_file(e.path(), peer + "in/" + e.path().filename().string());
  }
  const test::RunResult tossed =
      test::runPeer("crashmail", {"SETTINGS", root + "crashA.prefs", "TOSS"}, root);
  ASSERT_EQ(tossed.exitCode, 0) << tossed.output;
  const std::string crashLog = test::readFile(peer + "crashmail.log");
  const test::CrashmailTotals totals = test::crashmailTotals(crashLog);
  EXPECT_EQ(totals.read, kMessages) << crashLog;
  // The two counts are summed, so any bad or duplicate message fails one check.
  EXPECT_EQ(totals.bad + totals.duplicates, 0) << crashLog;

  // Keyed by subject: a duplicated subject would overwrite an entry and shrink the map below
  // kMessages.
  std::map<std::string, std::string> bodies;
  for (const jamtest::RawMessage& m : jamtest::readRawMessages(peer + "one")) {
    for (const jamtest::RawSubfield& f : m.subfields) {
      if (f.id == 6) bodies[f.data] = m.text;  // SUBJECT
    }
  }
  ASSERT_EQ(bodies.size(), size_t{kMessages});
  for (int n = 0; n < kMessages; ++n) {
    // operator[] inserts an empty body for a subject that never arrived, so the checks below fail
    // instead of reading past the map.
    const std::string& text = bodies["Posted " + std::to_string(n)];
    // The LF line ends of post.txt come back as CR in the stored text.
    EXPECT_THAT(text, HasSubstr("Posted body " + std::to_string(n) + "\rSecond line\r"));
    EXPECT_THAT(text, HasSubstr(" * Origin: A system that scans (2:250/1)"));
  }
}

// A netmail posted into #netdir is routed through 2:250/10, packed into a ZIP bundle, and read
// back as a MSG file by crashmail acting as that hub.
TEST(ToolsPeersTest, CrashmailAtTheNextHopReadsAPostedNetmail) {
  for (const char* peer : {"crashmail", "zip", "unzip", "timeout"}) {
    if (!test::havePeer(peer)) GTEST_SKIP() << peer << " is not installed";
  }
  test::RunScope scope;
  test::SystemDir sys;
  Config& c = sys.config;
  // pack archives with the default ZIP commands, because the node record below asks for kArcZIP.
  const DefaultArcProgram& zip = defaultArcPrograms()[kArcZIP];
  setFieldText(c.arc16[kArcZIP].command, zip.compress);
  setFieldText(c.unArc16[kArcZIP].command, zip.decompress);
  c.defaultArc = kArcZIP;
  sys.save();
  test::writeNodeFile(sys.path(), {test::makeNode({2, 250, 10, 0}, kArcZIP, "Hub Sysop")});
  // Every zone-2 address is routed via 2:250/10, so the netmail to 2:250/10 goes there directly.
  test::writeFile(sys.file("Norva.PCK"), test::packFile({"2:* VIA 2:250/10"}));

  test::writeFile(sys.path() + "note.txt", "A posted netmail.\nWith two lines.\n");
  test::RunResult posted = test::runTolvikx({"post", sys.path() + "note.txt", "#netdir", "-to",
                                             "Hub Sysop", "-dest", "2:250/10", "-subj", "Posted"},
                                            sys.path());
  ASSERT_EQ(posted.exitCode, 0) << posted.output;
  const test::RunResult pack = test::runNorvax({"pack"}, sys.path());
  ASSERT_EQ(pack.exitCode, 0) << pack.output;
  // Kill-sent: the *.MSG is gone once packed.
  EXPECT_TRUE(fs::is_empty(sys.path() + "netmail"));
  // The flow file is named after net 250 (0x00fa) and node 10 (0x000a) in hex; one bundle must be
  // listed in it.
  const std::vector<std::string> bundles = test::flowFileEntries(sys.file("outbound/00fa000a.flo"));
  ASSERT_EQ(bundles.size(), 1u) << test::readFile(sys.file("norva.log"));

  const std::string w = sys.file("hub/");
  fs::create_directories(w + "netmail");
  // The hub links 2:250/1 with ZIP and no password and carries no echo areas. The NETMAIL line
  // makes it store netmail as MSG files in w + "netmail".
  std::string prefs = test::crashmailPrefs(w, "2:250/10", {{"2:250/1", "ZIP", ""}}, {});
  prefs += "NETMAIL \"NETMAIL\" 2:250/10 MSG \"" + w + "netmail\"\n";
  test::writeFile(w + "hub.prefs", prefs);
  fs::copy_file(bundles[0], w + "in/" + fs::path(bundles[0]).filename().string());
  const test::RunResult toss = test::runPeer("crashmail", {"SETTINGS", w + "hub.prefs", "TOSS"}, w);
  ASSERT_EQ(toss.exitCode, 0) << toss.output;
  const std::string hubLog = test::readFile(w + "crashmail.log");
  EXPECT_EQ(test::crashmailTotals(hubLog).read, 1) << hubLog;
  std::vector<std::string> stored;
  for (const auto& e : fs::directory_iterator(w + "netmail")) stored.push_back(e.path().string());
  // Exactly one file there means the bundle held just the one posted message.
  ASSERT_EQ(stored.size(), 1u) << hubLog;
  const test::StoredRaw m = test::readStored(stored[0]);
  EXPECT_EQ(m.subject, "Posted");
  EXPECT_EQ(m.to, "Hub Sysop");
  EXPECT_EQ(m.from, "Sysop Name");
  // INTL gives the destination first, then the origin.
  EXPECT_THAT(m.text, HasSubstr("\x01INTL 2:250/10 2:250/1\r"));
  EXPECT_THAT(m.text, HasSubstr("\x01PID: TolvikX 1.60\r"));
  EXPECT_THAT(m.text, HasSubstr("A posted netmail.\rWith two lines.\r"));
}

TEST(ToolsPeersTest, JamnntpdServesAPostedMessage) {
  if (!test::havePeer("jamnntpd")) GTEST_SKIP() << "jamnntpd is not installed";
  test::RunScope scope;
  test::ToolsSite site(scope.session());
  const std::string root = site.root();
  test::writeFile(root + "post.txt", "Read me over NNTP.\nSecond line.\n");
  test::RunResult r = site.tolvikx({"post", root + "post.txt", "JAM.ONE", "-from", "Poster Name",
                                    "-to", "Reader Name", "-subj", "Over NNTP"});
  ASSERT_EQ(r.exitCode, 0) << r.output;

  // jamnntpd serves the JAM base that the post went to under the group name NORVA.ONE.
  test::JamNntpd server(root, {{"NORVA.ONE", site.scan.jamOne()}});
  ASSERT_GT(server.port(), 0) << "jamnntpd did not start";
  test::NntpClient nntp(test::connectTo(server.port()));
  const std::string greeting = nntp.readLine();
  // Both 200 and 201 are valid NNTP greetings; they differ only in whether posting is allowed.
  ASSERT_TRUE(greeting.starts_with("200 ") || greeting.starts_with("201 ")) << greeting;
  const std::vector<test::Article> articles = test::readGroup(nntp, "NORVA.ONE", 1);
  ASSERT_EQ(articles.size(), 1u) << server.log();
  const test::Article& a = articles[0];
  EXPECT_EQ(a.header("X-JAM-From"), "Poster Name");
  EXPECT_EQ(a.header("X-JAM-To"), "Reader Name");
  EXPECT_EQ(a.header("Subject"), "Over NNTP");
  // Only the address part of the MSGID is fixed; the serial after the space varies.
  EXPECT_THAT(a.header("X-JAM-MSGID"), ::testing::StartsWith("2:250/1 "));
  std::string body;
  // Lines are rejoined with CR, so the expected body uses CR line ends.
  for (const std::string& line : a.body) body += line + "\r";
  EXPECT_EQ(body, "Read me over NNTP.\rSecond line.\r");
  // 205 is the NNTP reply that closes the connection.
  EXPECT_TRUE(nntp.command("QUIT").starts_with("205"));
}

}  // namespace
}  // namespace norva
