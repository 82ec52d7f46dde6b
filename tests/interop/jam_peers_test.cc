// JAM bases between Norva and other programs. Bases that Norva writes are
// served as newsgroups by jamnntpd (spoken to over NNTP on 127.0.0.1), which
// must show every message with its sender, receiver, subject, MSGID and
// body, and a base that Norva rebuilt with its new numbers and reply links.
// Bases that crashmail writes when it tosses echomail are read by
// Norva's own reader and export search without an error, and a message
// posted into such a base through jamnntpd is found for export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/le.h"
#include "common/run.h"
#include "common/text_lines.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_format.h"
#include "msgbase/jam_message.h"
#include "msgbase/jam_rebuild.h"
#include "msgbase/jam_scan.h"
#include "tests/support/message_builder.h"
#include "tests/support/nntp.h"
#include "tests/support/peers.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using test::Article;
using test::connectTo;
using test::JamNntpd;
using test::NntpClient;
using test::readGroup;

// The fixture points the BBS path at a temporary directory. After each test it closes the
// session's JAM handle, even when an assertion stopped a test in the middle of writing.
class JamPeersTest : public ::testing::Test {
 protected:
  void SetUp() override { setFieldText(run().config.bbsPath, dir_.path()); }
  void TearDown() override { closeJamBase(runScope_.session().jam); }

  test::RunScope runScope_;
  test::TempDir dir_;
};

// For each message, these are the values jamnntpd must report. from, to, subject and msgId come
// back as headers, and body is compared with the article body lines joined by CR. date is the
// expected Date header, and attributes is the expected X-JAM-Attributes header.
struct Written {
  std::string from, to, subject, msgId, body, date, attributes;
};

// Sixty messages with varied kludges, sizes, attributes and dates are written into two bases.
// Every article of both groups is then read back over NNTP, and each header and body is compared
// with what was recorded.
TEST_F(JamPeersTest, JamnntpdReadsEveryMessageNorvaWrote) {
  if (!test::havePeer("jamnntpd")) GTEST_SKIP() << "jamnntpd is not installed";
  const std::string one = dir_.path() + "norva_one";
  const std::string two = dir_.path() + "norva_two";
  // Messages alternate between two bases (each write reopens the base);
  // some have REPLY, PID, FLAGS and other kludges, SEEN-BY and PATH lines,
  // a long body, local or private attributes.
  std::vector<Written> written[2];
  auto message = std::make_unique<MessageRecord>();
  for (int i = 0; i < 60; ++i) {
    // Every third message (i = 2, 5, …, 59) goes to the second base: 20 there and 40 in the first.
    const int base = i % 3 == 2 ? 1 : 0;
    Written w;
    w.from = "Sender " + std::to_string(i);
    w.to = i % 4 == 0 ? "All" : "Receiver " + std::to_string(i);
    w.subject = "Subject number " + std::to_string(i);
    w.msgId = "2:250/" + std::to_string(30 + i) + " " + std::to_string(0x5f3a9c00 + i);
    // The body has (i%7)*(i%5)+1 lines. For i=13 that is 6*3+1 = 19 lines, and message 17 gets
    // 3*2+400+1 = 407 lines.
    for (int line = 0; line <= (i % 7) * (i % 5) + (i == 17 ? 400 : 0); ++line) {
      w.body += "Line " + std::to_string(line) + " of message " + std::to_string(i) + ".\r";
    }
    // The tearline and origin are part of w.body, so jamnntpd must serve them as ordinary body
    // lines.
    w.body += "--- Norva test\r * Origin: Test system (2:250/1)\r";
    // The kludges come before the body and SEEN-BY/PATH after it. None of them is in w.body, so
    // the body check expects them to be kept out of the article body: MSGID, SEEN-BY and PATH come
    // back as X-JAM headers.
    std::string text = "\x01MSGID: " + w.msgId + "\r";
    if (i % 2) text += "\x01REPLY: 2:250/1 " + std::to_string(i) + "\r";
    if (i % 3 == 0) text += "\x01PID: Norva test\r\x01TZUTC: 0100\r";
    if (i % 5 == 0) text += "\001FLAGS DIR\r";
    text += w.body + "SEEN-BY: 250/1 10 20 30\r\x01PATH: 250/30 10\r";
    // Minute is i (0..59), hour i%24, month 1+i%12 and day 1+i%28, so each message in a base has
    // its own date.
    test::fillMessage(
        *message,
        {.from = w.from,
         .to = w.to,
         .subject = w.subject,
         .text = text,
         .date = {2024, static_cast<uint16_t>(1 + i % 12), static_cast<uint16_t>(1 + i % 28),
                  static_cast<uint16_t>(i % 24), static_cast<uint16_t>(i), 0},
         .attribute = i % 9 == 0 ? kAttrPrivate : uint16_t{0}});
    // Local is passed to writeJamMessage rather than set as an attribute. Attributes are listed as
    // Local, Private, then TypeEcho: i=1 gives "Local TypeEcho", and i=9 gives "Local Private
    // TypeEcho".
    const bool local = i % 4 == 1;
    w.attributes = std::string(local ? "Local " : "") + (i % 9 == 0 ? "Private " : "") + "TypeEcho";
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The weekday comes from the message's JAM time, and the day is unpadded. For i=0 (1 Jan 2024,
    // 00:00, TZUTC present) the expected header is "Mon, 1 Jan 2024 00:00:00 +0100".
    char date[64];
    std::snprintf(date, sizeof date, "%s, %d %s 2024 %02d:%02d:00 %s",
                  kDays[fromJamTime(jamDateOf(*message)).weekday], message->day,
                  kMonths[message->month - 1], message->hour, message->minute,
                  i % 3 == 0 ? "+0100" : "GMT");  // with its TZUTC kludge
    w.date = date;
    ASSERT_TRUE(writeJamMessage(runScope_.session().jam, base == 0 ? one : two, *message, local))
        << i;
    written[base].push_back(w);
  }
  // The handle is closed before jamnntpd opens the bases.
  closeJamBase(runScope_.session().jam);

  JamNntpd server(dir_.path(), {{"NORVA.ONE", one}, {"NORVA.TWO", two}});
  ASSERT_GT(server.port(), 0) << "jamnntpd did not start";
  NntpClient nntp(connectTo(server.port()));
  const std::string greeting = nntp.readLine();
  // Either NNTP greeting is accepted: 200 (posting allowed) or 201 (no posting).
  ASSERT_TRUE(greeting.starts_with("200 ") || greeting.starts_with("201 ")) << greeting;
  const char* groups[] = {"NORVA.ONE", "NORVA.TWO"};
  for (int base = 0; base < 2; ++base) {
    SCOPED_TRACE(groups[base]);
    // Articles are compared with written entries by position, so jamnntpd's numbering must follow
    // the write order within each base.
    const std::vector<Article> articles = readGroup(nntp, groups[base], written[base].size());
    ASSERT_EQ(articles.size(), written[base].size());
    for (size_t i = 0; i < articles.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "article " << i + 1);
      const Article& a = articles[i];
      const Written& w = written[base][i];
      // A missing header yields "(none)", so the failing EXPECT shows its absence instead of
      // throwing as at() would.
      auto header = [&](const std::string& name) {
        auto it = a.headers.find(name);
        return it == a.headers.end() ? std::string("(none)") : it->second;
      };
      EXPECT_EQ(header("X-JAM-From"), w.from);
      EXPECT_EQ(header("X-JAM-To"), w.to);
      EXPECT_EQ(header("Subject"), w.subject);
      EXPECT_EQ(header("X-JAM-MSGID"), w.msgId);
      // SEEN-BY and PATH are the same in every message and come back as the 2D headers.
      EXPECT_EQ(header("X-JAM-SEENBY2D"), "250/1 10 20 30");
      EXPECT_EQ(header("X-JAM-PATH2D"), "250/30 10");
      EXPECT_EQ(header("Date"), w.date);
      EXPECT_EQ(header("X-JAM-Attributes"), w.attributes);
      std::string body;
      // Lines are rejoined with CR, so the last line's CR matches the CR that ends w.body.
      for (const std::string& line : a.body) body += line + "\r";
      EXPECT_EQ(body, w.body);
    }
  }
  // 205 is the NNTP reply to QUIT.
  EXPECT_TRUE(nntp.command("QUIT").starts_with("205"));
}

// A base that Norva rebuilt (a deleted message dropped, the rest numbered
// again, reply links set) is served by jamnntpd: the articles come in the
// new order, and the References header that jamnntpd makes from the
// reply-to link names the original's new number.
TEST_F(JamPeersTest, JamnntpdReadsARebuiltBase) {
  if (!test::havePeer("jamnntpd")) GTEST_SKIP() << "jamnntpd is not installed";
  const std::string one = dir_.path() + "norva_one";
  auto message = std::make_unique<MessageRecord>();
  for (int i = 1; i <= 8; ++i) {
    std::string text = "\x01MSGID: 2:250/1 " + std::to_string(i) + "\r";
    // Message i replies to i/2 (integer division): 2 and 3 reply to 1, 4 and 5 to 2, 6 and 7 to 3,
    // and 8 to 4. Deleting 3 therefore leaves 6 and 7 without an original.
    if (i > 1) text += "\x01REPLY: 2:250/1 " + std::to_string(i / 2) + "\r";
    text += "Body " + std::to_string(i) + "\r";
    test::fillMessage(*message, {.from = "Sender " + std::to_string(i),
                                 .to = "All",
                                 .subject = "Subject " + std::to_string(i),
                                 .text = text,
                                 .date = {2024, 1, 1, 0, 0, 0}});
    ASSERT_TRUE(writeJamMessage(runScope_.session().jam, one, *message, false));
  }
  closeJamBase(runScope_.session().jam);
  {
    JamBase base(runScope_.session().jam);
    ASSERT_TRUE(base.open(one));
    JamIndexRecord index;
    JamMessageHeader header;
    // readIndexAt takes a zero-based position, so 2 is the third message. Its header is flagged
    // and rewritten in place, at the same offset.
    ASSERT_TRUE(base.readIndexAt(2, index) && base.readHeader(index.headerOffset, header));
    header.attribute |= kJamDeleted;  // message 3
    ASSERT_TRUE(base.rewriteHeader(index.headerOffset, header));
  }
  // The rebuild needs only the area name and the base path from the record.
  AreaRecord area{};
  setFieldText(area.areaName, "NORVA.ONE");
  setFieldText(area.msgBasePath, one);
  // freed is filled by the rebuild; this test does not check its value.
  int64_t freed = 0;
  ASSERT_EQ(rebuildJamBase(runScope_.session().jam, runScope_.session().jamRebuild, area, freed),
            kJamRebuildDone);

  JamNntpd server(dir_.path(), {{"NORVA.ONE", one}});
  ASSERT_GT(server.port(), 0) << "jamnntpd did not start";
  NntpClient nntp(connectTo(server.port()));
  const std::string greeting = nntp.readLine();
  ASSERT_TRUE(greeting.starts_with("200 ") || greeting.starts_with("201 ")) << greeting;
  // Eight written minus one deleted leaves seven articles.
  const std::vector<Article> articles = readGroup(nntp, "NORVA.ONE", 7);
  ASSERT_EQ(articles.size(), 7u);
  struct Expected {
    int old;                 // the message's old number
    const char* references;  // the original's new number
  };
  // Old 6 and 7 answer the deleted 3: no original in the base.
  const Expected expected[] = {{1, nullptr}, {2, "1"},     {4, "2"}, {5, "2"},
                               {6, nullptr}, {7, nullptr}, {8, "3"}};
  for (size_t i = 0; i < articles.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "article " << i + 1);
    const Article& a = articles[i];
    const std::string number = std::to_string(i + 1);
    // The Message-ID is built from the article number, so 1..7 in order confirms the renumbering.
    EXPECT_EQ(a.headers.at("Message-ID"), "<" + number + "$NORVA.ONE@JamNNTPd>");
    EXPECT_EQ(a.headers.at("X-JAM-MSGID"), "2:250/1 " + std::to_string(expected[i].old));
    const auto references = a.headers.find("References");
    if (expected[i].references == nullptr) {
      EXPECT_EQ(references, a.headers.end());
    } else {
      ASSERT_NE(references, a.headers.end());
      EXPECT_EQ(references->second,
                "<" + std::string(expected[i].references) + "$NORVA.ONE@JamNNTPd>");
    }
    // The body still names the old number, which shows that each text moved with its header.
    ASSERT_EQ(a.body.size(), 1u);
    EXPECT_EQ(a.body[0], "Body " + std::to_string(expected[i].old));
  }
  EXPECT_TRUE(nntp.command("QUIT").starts_with("205"));
}

// A failed packet's messages taken back while a reader had posted into the
// same base: jamnntpd serves the reader's message and the one written
// before, and none of the taken-back ones.
TEST_F(JamPeersTest, JamnntpdDoesNotServeMessagesTakenBack) {
  if (!test::havePeer("jamnntpd")) GTEST_SKIP() << "jamnntpd is not installed";
  const std::string one = dir_.path() + "norva_one";
  // The helper locks, appends and unlocks, and returns the base's lastAppended record. The records
  // of the tossed messages are collected for takeBackJamMessages.
  const auto write = [&](JamBase& base, const std::string& body, bool local) {
    auto message = test::messageRecord({.from = "Sender",
                                        .to = "All",
                                        .subject = body,
                                        .text = body + "\r",
                                        .date = {2024, 5, 1, 0, 0, 0}});
    EXPECT_TRUE(jamLock(base));
    EXPECT_NE(base.append(*message, local), 0u);
    EXPECT_TRUE(jamUnlock(base));
    return base.lastAppended();
  };
  JamBase ours(runScope_.session().jam);
  ASSERT_TRUE(ours.open(one));
  (void)write(ours, "Committed before", false);
  // The captured state lies after "Committed before" and before any tossed message, so the
  // take-back range starts here.
  JamCommittedState before;
  ASSERT_TRUE(ours.captureState(before));
  std::vector<JamAppended> appended = {write(ours, "Tossed one", false)};
  {
    // The reader's local post lands between the two tossed messages. The base then holds: 1
    // Committed before, 2 Tossed one, 3 Posted by a reader, 4 Tossed two.
    JamBase reader(runScope_.session().jam);  // another program's handles
    ASSERT_TRUE(reader.open(one));
    (void)write(reader, "Posted by a reader", true);
  }
  appended.push_back(write(ours, "Tossed two", false));
  // after is taken right behind "Tossed two". The reader's post lies inside the range, and the
  // expected result is MarkedDeleted.
  const JamCommittedState after = ours.stateAfterLastAppend();
  ours.close();
  ASSERT_EQ(
      takeBackJamMessages(runScope_.session().jam, one, before, after, false, appended, nullptr),
      JamTakeBack::MarkedDeleted);

  JamNntpd server(dir_.path(), {{"NORVA.ONE", one}});
  ASSERT_GT(server.port(), 0) << "jamnntpd did not start";
  // jamnntpd ends the connection after refusing a deleted message: one
  // connection per article.
  std::vector<std::string> served;
  // Articles 1 to 4 are asked for in write order. Only 2 and 4, the tossed ones, may be refused,
  // and each request uses a fresh connection.
  for (int n = 1; n <= 4; ++n) {
    NntpClient nntp(connectTo(server.port()));
    const std::string greeting = nntp.readLine();
    ASSERT_TRUE(greeting.starts_with("200 ") || greeting.starts_with("201 ")) << greeting;
    ASSERT_TRUE(nntp.command("GROUP NORVA.ONE").starts_with("211 "));
    const std::string status = nntp.command("ARTICLE " + std::to_string(n));
    if (!status.starts_with("220 ")) {
      EXPECT_TRUE(n == 2 || n == 4) << n << ": " << status;
      continue;
    }
    const Article article = test::parseArticle(nntp.readBlock());
    // An empty body is recorded as "" so that it still shows in the final comparison.
    served.push_back(article.body.empty() ? "" : article.body[0]);
  }
  EXPECT_EQ(served, (std::vector<std::string>{"Committed before", "Posted by a reader"}));
}

// Builds crashmail settings for node 2:250/1, with a JAM BAD area and TEST.ECHO stored as a JAM
// base at base. Every working path is w plus a name, so w must end in a separator.
std::string crashmailPrefs(const std::string& w, const std::string& base) {
  return "SYSOP \"Norva Sysop\"\n"
         "LOGFILE \"" +
         w +
         "crashmail.log\"\n"
         "LOGLEVEL 3\n"
         "DUPEFILE \"" +
         w +
         "dupes\" 200\n"
         "DUPEMODE IGNORE\n"
         "DEFAULTZONE 2\n"
         "INBOUND \"" +
         w +
         "in\"\n"
         "OUTBOUND \"" +
         w +
         "out\"\n"
         "TEMPDIR \"" +
         w +
         "tmp\"\n"
         "CREATEPKTDIR \"" +
         w +
         "tmp\"\n"
         "PACKETDIR \"" +
         w +
         "out\"\n"
         "STATSFILE \"" +
         w +
         "stats\"\n"
         "AKA 2:250/1\n"
         "DOMAIN \"fidonet\"\n"
         "AREA \"BAD\" 2:250/1 JAM \"" +
         w +
         "bad\"\n"
         "AREA \"TEST.ECHO\" 2:250/1 JAM \"" +
         base + "\"\n";
}

// Twelve postings of growing size are tossed by crashmail into a JAM base. Norva's reader must
// read each one through the index, and the export search must find none. After a post through
// jamnntpd, that post must be the only one found.
TEST_F(JamPeersTest, BasesCrashmailWroteAreReadAndSearched) {
  if (!test::havePeer("crashmail") || !test::havePeer("crashwrite") ||
      !test::havePeer("jamnntpd")) {
    GTEST_SKIP() << "crashmail or jamnntpd is not installed";
  }
  const std::string w = dir_.path();
  const std::string base = w + "crash_echo";
  for (const char* sub : {"cw", "in", "out", "tmp"}) std::filesystem::create_directories(w + sub);
  test::writeFile(w + "crashmail.prefs", crashmailPrefs(w, base));

  // Points post echomail of different sizes; crashmail tosses it into the
  // JAM base of the area.
  constexpr int kPosted = 12;
  std::vector<std::string> bodies;
  for (int i = 0; i < kPosted; ++i) {
    std::string body;
    // Posting i has i*i*3+1 lines: posting 0 has one line and posting 11 has 364.
    for (int line = 0; line <= i * i * 3; ++line) {
      body += "Line " + std::to_string(line) + " of posting " + std::to_string(i) + ".\n";
    }
    bodies.push_back(body);
    const std::string bodyFile = w + "body" + std::to_string(i);
    test::writeFile(bodyFile, body);
    // The sender is point 1+i%8, so the points 1..8 are reused: posting 11 comes from 2:250/30.4.
    const test::RunResult posted = test::runProgram(
        test::peerProgram("crashwrite"),
        {"DIR", w + "cw", "FROMNAME", "Point " + std::to_string(i), "FROMADDR",
         "2:250/30." + std::to_string(1 + i % 8), "TONAME", i % 2 ? "All" : "Norva Sysop", "AREA",
         "TEST.ECHO", "SUBJECT", "Posting " + std::to_string(i), "ORIGIN", "Peer origin", "TEXT",
         bodyFile, "PKTTOADDR", "2:250/1"},
        w);
    ASSERT_EQ(posted.exitCode, 0) << posted.output;
  }
  const test::RunResult tossed =
      test::runProgram(test::peerProgram("crashmail"),
                       {"SETTINGS", w + "crashmail.prefs", "TOSSDIR", w + "cw", "NOSECURITY"}, w);
  ASSERT_EQ(tossed.exitCode, 0) << tossed.output;
  // The .jdx file exists only if crashmail created the base; its log is shown otherwise.
  ASSERT_TRUE(std::filesystem::exists(base + ".jdx")) << test::readFile(w + "crashmail.log");

  // Every message reads back through Norva's reader: header, subfields and
  // text. (crashmail's header block counters are not to be trusted; the
  // index is.)
  JamBase reader(runScope_.session().jam);
  ASSERT_TRUE(reader.open(base));
  auto message = std::make_unique<MessageRecord>();
  std::vector<int> seen;
  JamIndexRecord index;
  // The walk starts at baseMsgNum and ends at the first number that readIndex cannot read.
  for (uint32_t number = reader.headerInfo().baseMsgNum; reader.readIndex(number, index);
       ++number) {
    SCOPED_TRACE(::testing::Message() << "message " << number);
    // Every index slot must point to a header; kJamNoMessage marks a slot without one.
    ASSERT_NE(index.headerOffset, kJamNoMessage);
    // The record is cleared for each message, so no field left from the previous one can satisfy
    // the checks.
    clearMessage(*message);
    JamMessageHeader header;
    ASSERT_TRUE(reader.readHeader(index.headerOffset, header, message.get()));
    ASSERT_TRUE(reader.readText(header, *message));
    // The subfields of the header just read are applied to message before its names and subject
    // are checked.
    readJamSubfields(reader.subfields(), *message);
    EXPECT_EQ(header.messageNumber, number);
    EXPECT_NE(header.attribute & kJamTypeEcho, 0u);
    EXPECT_EQ(header.attribute & kJamLocal, 0u);
    const std::string subject(fieldText(message->subject));
    ASSERT_TRUE(subject.starts_with("Posting ")) << subject;
    // substr(8) skips "Posting ", which is eight characters, leaving the posting index.
    const int i = std::stoi(subject.substr(8));
    seen.push_back(i);
    EXPECT_EQ(fieldText(message->fromUserName), "Point " + std::to_string(i));
    EXPECT_EQ(fieldText(message->toUserName), i % 2 ? "All" : "Norva Sysop");
    std::string body = bodies[i];
    // LF becomes CR, the line end of the stored text.
    for (char& c : body) c = c == '\n' ? '\r' : c;
    const std::string_view text = textView(message->text);
    EXPECT_NE(text.find(body), std::string_view::npos) << text;
    EXPECT_TRUE(text.starts_with("\x01")) << "control lines first";
    EXPECT_NE(text.find("\x01MSGID: 2:250/30." + std::to_string(1 + i % 8) + " "),
              std::string_view::npos);
    EXPECT_NE(text.find(" * Origin: Peer origin (2:250/30." + std::to_string(1 + i % 8) + ")"),
              std::string_view::npos);
  }
  reader.close();
  // Once sorted, seen must be exactly 0..11: every posting read once, and none twice.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), static_cast<size_t>(kPosted));
  for (int i = 0; i < kPosted; ++i) EXPECT_EQ(seen[i], i);

  // Nothing in it was written locally: the export search finds nothing.
  const JamArea area{base, "TEST.ECHO", {2, 250, 1, 0}};
  // A return of 0 is how the search reports that no message was found.
  EXPECT_EQ(jamFindNextExport(runScope_.session().jam, area, 0, false, *message), 0u);

  // A message posted into the base through jamnntpd is found for export,
  // and once marked it is not found again.
  {
    // The block ends the server's scope before the base is searched again.
    JamNntpd server(w, {{"TEST.ECHO", base}});
    ASSERT_GT(server.port(), 0) << "jamnntpd did not start";
    NntpClient nntp(connectTo(server.port()));
    ASSERT_FALSE(nntp.readLine().empty());
    const std::string go = nntp.command("POST");
    ASSERT_TRUE(go.starts_with("340")) << go;
    // The article is the headers, a blank line and the body, ended by the lone dot line that ends
    // an NNTP article.
    const std::string posted = nntp.command(
        "From: Local User <local@example.org>\r\nNewsgroups: TEST.ECHO\r\n"
        "Subject: Written with a newsreader\r\n\r\nHello from NNTP.\r\n.");
    ASSERT_TRUE(posted.starts_with("240")) << posted << "\n" << server.log();
    nntp.command("QUIT");
  }
  const uint32_t found = jamFindNextExport(runScope_.session().jam, area, 0, false, *message);
  // The twelve tossed messages take numbers 1..12, so the post through jamnntpd is expected as
  // number 13.
  EXPECT_EQ(found, static_cast<uint32_t>(kPosted + 1));
  EXPECT_EQ(fieldText(message->subject), "Written with a newsreader");
  // Only the name part of the From header is expected as the sender, without the address.
  EXPECT_EQ(fieldText(message->fromUserName), "Local User");
  EXPECT_NE(textView(message->text).find("Hello from NNTP.\r"), std::string_view::npos);
  // After the mark, a new search from 0 finds nothing, so the marked message is not offered for
  // export again.
  ASSERT_TRUE(jamMarkExported(runScope_.session().jam, area, found, *message));
  EXPECT_EQ(jamFindNextExport(runScope_.session().jam, area, 0, false, *message), 0u);
}

}  // namespace
}  // namespace norva
