/*
 * Checks how readAreaMgrRequest turns a netmail subject and body into an AreaMgrRequest: the
 * robot-name and password checks, subject switches, body lines, area lines, % commands, %FROM, and
 * the limits on everything it keeps. Most tests go through read, which supplies default options,
 * tags and subject, and compare entries through entryForms, which flattens each entry into one
 * string. Table tests loop over their cases and stream the case text into each failure message.
 * The last tests feed oversized, repeated and random input and check the invariants in
 * expectBounded.
 */
#include "mailproc/areamgr/request_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/le.h"
#include "platform/ascii_case.h"

namespace norva {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every permission bit at once, so that a test can clear just one with & ~bit and see only the
// command that needs it turn bad.
constexpr uint16_t kAllSwitches = kMgrAllowPlusAll | kMgrAllowActive | kMgrAllowAutoBcl |
                                  kMgrAllowPassword | kMgrAllowPktPwd | kMgrAllowNotify |
                                  kMgrAllowCompression;

// Defaults are all switches on, an empty area table (every tag counts as unknown and is
// upper-cased) and the subject "pw". That subject has no second word, so the subject switches stay
// unset unless a test passes its own subject.
AreaMgrRequest read(std::string_view text, uint16_t mgrOptions = kAllSwitches,
                    std::span<const std::string_view> areaTags = {},
                    std::string_view subject = "pw") {
  return readAreaMgrRequest(subject, text, AreaMgrReadContext{mgrOptions, areaTags});
}

// "TAG" for a connect, "-TAG" for a disconnect, "=TAG" for a rescan only,
// with "/R" and "=n" for a rescan mark: the entries as one comparable list.
std::vector<std::string> entryForms(const AreaMgrRequest& request) {
  std::vector<std::string> forms;
  for (const AreaRequestEntry& e : request.entries) {
    // A connect gets no prefix, so "+echo" and "echo" flatten to the same "ECHO".
    std::string form = e.kind == AreaRequestKind::kDisconnect   ? "-"
                       : e.kind == AreaRequestKind::kRescanOnly ? "="
                                                                : "";
    form += e.tag;
    if (e.rescan) form += "/R";
    // kRescanCountNone means no count was given. "ECHO/r=25" flattens to "ECHO/R=25", while
    // "ECHO/R=" flattens to "ECHO/R".
    if (e.rescanCount != kRescanCountNone) form += "=" + std::to_string(e.rescanCount);
    forms.push_back(form);
  }
  return forms;
}

// Case is ignored and leading blanks are skipped ("  areamgr"). Empty or all-blank names never
// match, and a robot word that comes after another word ("My AreaFix") does not count.
TEST(RobotNameTest, NamesThatReachTheRobot) {
  const struct {
    std::string_view toName;
    bool robot;
  } cases[] = {
      {"AreaFix Robot", true}, {"Area Fix", false},
      {"  areamgr", true},     {"AREALINK", true},
      {"EchoMgr", true},       {"Norva AreaMgr", true},
      {"NORVAX", true},        {"AREAFI", false},
      {"SysOp", false},        {"", false},
      {"   ", false},          {"My AreaFix", false},
  };
  for (const auto& c : cases) {
    // The quotes make leading or trailing blanks visible in a failure message.
    EXPECT_EQ(isRobotName(c.toName), c.robot) << '"' << c.toName << '"';
  }
}

// The word runs up to the first blank and is compared without regard to case but at full length,
// so "secret2" and "secre" both fail. A leading blank makes that word empty, and an empty node
// password matches nothing, not even an empty word.
TEST(AreaMgrPasswordTest, FirstWordOfTheSubjectAgainstTheNodePassword) {
  const struct {
    std::string_view nodePassword, subject;
    bool matches;
  } cases[] = {
      {"Secret", "secret", true},
      {"Secret", "SECRET -L", true},
      {"Secret", "secret2", false},
      {"Secret", "secre", false},
      {"Secret", "", false},
      {"Secret", " secret", false},  // the first word is the empty text before the blank
      {"Secret", "other secret", false},
      {"", "", false},  // an empty password never matches
      {"", " -L", false},
      {"ABCDEFGHIJKLMNOP", "abcdefghijklmnop", true},  // a full 16-character field
      {"ABCDEFGHIJKLMNOP", "abcdefghijklmnopq", false},
  };
  for (const auto& c : cases) {
    NodeRecord node;
    // The password lives in a fixed-size node field, which the 16-character cases fill exactly.
    setFieldText(node.password, c.nodePassword);
    EXPECT_EQ(areaMgrPasswordMatches(c.subject, node), c.matches)
        << '"' << c.nodePassword << "\" / \"" << c.subject << '"';
  }
}

// The second word of the subject must start with '-' or '/'. A single H, L, Q or U sets the
// answer, and ZIP, ARJ or CUS set the compression. A longer word such as "ZIPX" or "LIST" sets
// neither, and a word with no prefix is ignored. Only the second word is read, so "-L extra" still
// gives 'L'.
TEST(AreaMgrSubjectTest, SecondWordSwitches) {
  const struct {
    std::string_view subject;
    int compression;
    char answer;
  } cases[] = {
      {"pw -L", kUnknownMethod, 'L'},  {"pw /h", kUnknownMethod, 'H'},
      {"pw -q", kUnknownMethod, 'Q'},  {"pw   -U", kUnknownMethod, 'U'},
      {"pw -ZIP", kArcZIP, 0},         {"pw /arj", kArcARJ, 0},
      {"pw -CUS", kArcCustom, 0},      {"pw -ZIPX", kUnknownMethod, 0},
      {"pw -LIST", kUnknownMethod, 0}, {"pw -X", kUnknownMethod, 0},
      {"pw L", kUnknownMethod, 0},     {"pw", kUnknownMethod, 0},
      {"pw -", kUnknownMethod, 0},     {"pw -L extra", kUnknownMethod, 'L'},
      {"", kUnknownMethod, 0},
  };
  for (const auto& c : cases) {
    // An empty body, so only the subject can set the switches.
    const AreaMgrRequest request = read("", kAllSwitches, {}, c.subject);
    EXPECT_EQ(request.switches.compression, c.compression) << c.subject;
    EXPECT_EQ(request.switches.answer, c.answer) << c.subject;
  }
}

// "C\x8D" and "D" are split into two literals because otherwise the hex escape would swallow the
// D. A tearline ("---", even indented) or "..." stops the reading. %NOTE also stops it and sets
// noteLine, even when it comes after the tearline. "--X" is no tearline, and it yields no entry
// either.
TEST(AreaMgrReadingTest, LinesEndsStopsAndSkippedLines) {
  const struct {
    std::string_view name, text;
    std::vector<std::string> entries;
    bool note;
  } cases[] = {
      {"CR, LF and soft CR end lines",
       "A\rB\nC\x8D"
       "D\r\nE",
       {"A", "B", "C", "D", "E"},
       false},
      {"a tearline ends the request", "A\r--- Editor 1.0\rB", {"A"}, false},
      {"an indented tearline too", "A\r  ---\rB", {"A"}, false},
      {"three dots end it", "A\r...\rB", {"A"}, false},
      {"%NOTE ends it and keeps it", "A\r%note please keep\rB", {"A"}, true},
      {"%NOTE after the tearline still counts", "A\r---\r%NOTE", {"A"}, true},
      {"kludges, comments, quotes and empty lines",
       "\x01MSGID: 1:2/3 4\r;C\r>Q\r\r   \rA",
       {"A"},
       false},
      {"leading blanks", "   +A\r\t-B", {"A", "-B"}, false},
      {"the last line needs no end", "A", {"A"}, false},
      {"two dashes are no tearline", "--X", {}, false},
  };
  for (const auto& c : cases) {
    // The expected entries are listed in the order they sort, which is also the order in which
    // they appear in these cases.
    const AreaMgrRequest request = read(c.text);
    EXPECT_EQ(entryForms(request), c.entries) << c.name;
    EXPECT_EQ(request.noteLine, c.note) << c.name;
  }
}

// '+' is optional, and '-' disconnects even when followed by a blank. The rescan mark may be "/R"
// or ",R", with blanks around it, and takes a count after '=' or ':'. A trailing word after the
// tag is ignored. Wildcard lines yield nothing, yet they are not counted as unsafe tags.
TEST(AreaMgrReadingTest, AreaLineForms) {
  const struct {
    std::string_view line;
    std::string entry;  // as entryForms writes it; empty: no entry
    bool rescanAsked;
  } cases[] = {
      {"ECHO", "ECHO", false},
      {"+echo", "ECHO", false},
      {"-ECHO", "-ECHO", false},
      {"- ECHO", "-ECHO", false},
      {"=ECHO", "=ECHO", true},  // a rescan only counts for the whole request
      {"ECHO /R", "ECHO/R", true},
      {"+ECHO/R", "ECHO/R", true},
      {"ECHO/r=25", "ECHO/R=25", true},
      {"ECHO,R", "ECHO/R", true},
      {"ECHO , r : 7", "ECHO/R=7", true},
      {"ECHO/R=", "ECHO/R", true},
      {"ECHO/R=99999999", "ECHO/R=65535", true},  // counts saturate
      {"-ECHO/R", "-ECHO", false},                // only a connect asks for a rescan
      {"ECHO some words", "ECHO", false},
      {"ECHO=5", "ECHO=5", false},  // '=' is a tag character; no count without a mark
      {"ECHO*", "", false},
      {"EC?O", "", false},
      {"+", "", false},
      {",ECHO", "", false},
  };
  for (const auto& c : cases) {
    const AreaMgrRequest request = read(c.line);
    // An empty entry in the table stands for a line that yields no entry at all.
    const std::vector<std::string> expected =
        c.entry.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.entry};
    EXPECT_EQ(entryForms(request), expected) << c.line;
    EXPECT_EQ(request.rescanAsked, c.rescanAsked) << c.line;
    // None of these forms is counted as an unsafe tag, including the ones that yield nothing.
    EXPECT_EQ(request.unsafeTags, 0u) << c.line;
  }
}

TEST(AreaMgrReadingTest, ListIsSortedIgnoringCaseAndKeepsTheLastRequestOfATag) {
  // Both ALPHA lines share one entry, and the later "-alpha" replaces "Alpha/R" along with its
  // rescan mark. Unknown tags are upper-cased before they are compared.
  const AreaMgrRequest request = read("zeta\rAlpha/R\rmid\r-alpha\rECHO.TAG\r-ECHO.TAG\r_u\r");
  // '_' sorts after the letters when they are taken in upper case.
  EXPECT_THAT(entryForms(request), ElementsAre("-ALPHA", "-ECHO.TAG", "MID", "ZETA", "_U"));
  // The rescan of the first ALPHA line went with it; the request still asked for one.
  EXPECT_TRUE(request.rescanAsked);
}

TEST(AreaMgrReadingTest, KnownAreasKeepTheirOwnTag) {
  // The table is listed in case-ignoring order, as the ten-thousand-area test also keeps its own
  // table.
  const std::string_view areaTags[] = {"Fido.Test", "LOCAL.Chat", "z_last"};
  const AreaMgrRequest request =
      read("fido.test\r-local.chat\rZ_LAST\rnew.area", kAllSwitches, areaTags);
  // Tags found in the table keep the table's spelling ("fido.test" becomes "Fido.Test"), while
  // "new.area" is unknown and is upper-cased. All four are then sorted ignoring case.
  EXPECT_THAT(entryForms(request), ElementsAre("Fido.Test", "-LOCAL.Chat", "NEW.AREA", "z_last"));
}

// A tag is cut to its first 50 characters. The rest of that run is dropped, but a rescan mark
// after it is still read: fifty A's followed by "BC/R=3" gives fifty A's with "/R=3".
TEST(AreaMgrReadingTest, TokenCutAtBlankCommaAndFiftyCharacters) {
  const std::string fifty(50, 'A');
  const struct {
    std::string text, tag;
  } cases[] = {
      {fifty + "BCD", fifty},
      {fifty + "\x07", fifty},  // the cut comes first: the control character is not in the tag
      {fifty + "BC/R=3", fifty + "/R=3"},
      {"TAG,more", "TAG"},  // a comma followed by no 'R' is no rescan mark
  };
  for (const auto& c : cases) {
    const AreaMgrRequest request = read(c.text);
    ASSERT_EQ(request.entries.size(), 1u) << c.text;
    EXPECT_EQ(entryForms(request)[0], c.tag) << c.text;
    EXPECT_LE(request.entries[0].tag.size(), kMaxAreaTagLength);
  }
}

// Tags that can be no area tag are ignored and counted, never kept.
TEST(AreaMgrReadingTest, UnsafeTagsAreIgnoredAndCounted) {
  // Each line is ignored and counts exactly once in unsafeTags. The cases cover path parts,
  // slashes, control and escape bytes, DEL, '%' after '+', doubled signs, and ';' or '>' after
  // '+'.
  const std::string_view lines[] = {
      "../etc/passwd", "+..\\..\\autoexec.bat",
      "a/b",           "EC\x07HO",
      "E\x1B[2JX",     "..",
      "+%-ALL",        "+%PWD",
      "++ECHO",        "-=ECHO",
      "+;X",           "+>X",
      "ECHO\x7F",      "./x",
      "ECHO/RX",  // one token: "/RX" is no rescan mark
  };
  for (const std::string_view line : lines) {
    const AreaMgrRequest request = read(line);
    EXPECT_THAT(request.entries, IsEmpty()) << line;
    EXPECT_EQ(request.unsafeTags, 1u) << line;
  }
  // Dots inside a tag are fine, and so are code-page-437 letters.
  EXPECT_THAT(entryForms(read("A..B\r.HIDDEN\r\x84KO")), ElementsAre(".HIDDEN", "A..B", "\x84KO"));
}

// The first spelling of an unknown tag is stored upper-cased, and asking for it again returns the
// same text without using up another slot.
TEST(AreaTagInternerTest, UnknownTagsAreBoundedAndRepeatsCostNothing) {
  const std::string_view areaTags[] = {"KNOWN"};
  AreaTagInterner interner(areaTags);
  EXPECT_EQ(interner.intern("first"), "FIRST");
  EXPECT_EQ(interner.intern("FIRST"), "FIRST");
  // The count starts at 1 because FIRST already holds one slot, so this loop fills the list
  // exactly to kMaxUnknownAreaTags.
  for (size_t i = 1; i < kMaxUnknownAreaTags; ++i) {
    EXPECT_EQ(interner.intern("T" + std::to_string(i)), "T" + std::to_string(i));
  }
  EXPECT_EQ(interner.unknownCount(), kMaxUnknownAreaTags);
  // With the list full, a new unknown tag maps to the shared kUnknownAreaTag instead of growing
  // the list.
  EXPECT_EQ(interner.intern("ONE.MORE"), kUnknownAreaTag);
  EXPECT_EQ(interner.intern("first"), "FIRST");  // still held
  EXPECT_EQ(interner.intern("known"), "KNOWN");  // areas of the table never run out
  // Tags that cannot be area tags, and the empty tag, come back empty and use no slot, so the
  // count stays where it was.
  EXPECT_EQ(interner.intern("A*"), "");
  EXPECT_EQ(interner.intern(""), "");
  EXPECT_EQ(interner.unknownCount(), kMaxUnknownAreaTags);
}

TEST(AreaMgrReadingTest, UnknownTagsBeyondTheInternListShareOneEntry) {
  std::string text;
  // 130 unknown tags against the 128 the interner holds leaves AREA128 and AREA129, plus LAST,
  // folded into the shared tag: 128 + 1 entries.
  for (int i = 0; i < 130; ++i) text += "AREA" + std::to_string(i) + "\r";
  text += "-LAST\r";
  const AreaMgrRequest request = read(text);
  ASSERT_EQ(request.entries.size(), kMaxUnknownAreaTags + 1);
  // The two beyond the list and LAST became "[unknown area]"; it keeps the last request.
  // '[' sorts after the letters and digits.
  EXPECT_EQ(request.entries.back().tag, kUnknownAreaTag);
  // The shared entry takes the kind of the last request that mapped to it, which is "-LAST".
  EXPECT_EQ(request.entries.back().kind, AreaRequestKind::kDisconnect);
}

// Builds an expected command. Unless given, the number is 0, there is no rescan and the text is
// empty, which matches commands that take no argument.
AreaMgrCommand cmd(AreaMgrCommandKind kind, int32_t number = 0, bool rescan = false,
                   std::string text = {}) {
  return AreaMgrCommand{kind, number, rescan, std::move(text)};
}

// Keywords ignore case, and trailing punctuation such as "!" is allowed, but extra letters make
// the command bad. A bad command keeps its first ten characters upper-cased, with control bytes
// shown as '?'. Numbers saturate at kMaxRequestNumber. A password is upper-cased, cut at its first
// character that is not a letter or digit, and limited to 16 characters (8 for a packet password).
// "RAR.EXE" is cut at the dot and still gives RAR.
TEST(AreaMgrCommandTest, EveryCommandWithItsArgument) {
  using K = AreaMgrCommandKind;
  const struct {
    std::string_view line;
    AreaMgrCommand command;
  } cases[] = {
      {"%HELP", cmd(K::kHelp)},
      {"%help", cmd(K::kHelp)},
      {"%HELP!", cmd(K::kHelp)},
      {"%HELPME", cmd(K::kBad, 0, false, "%HELPME")},
      {"%LIST", cmd(K::kList)},
      {"%LIST , b", cmd(K::kBlist)},
      {"%LIST,B", cmd(K::kBlist)},
      {"%LIST X", cmd(K::kList)},
      {"%BLIST", cmd(K::kBlist)},
      {"%QUERY", cmd(K::kQuery)},
      {"%UNLINKED", cmd(K::kUnlinked)},
      {"%RESCAN", cmd(K::kRescan, kRescanCountNone)},
      {"%RESCAN=20", cmd(K::kRescan, 20)},
      {"%RESCAN : 7", cmd(K::kRescan, 7)},
      {"%RESCAN 7", cmd(K::kRescan, kRescanCountNone)},
      {"%RESCAN=99999999999", cmd(K::kRescan, kMaxRequestNumber)},
      {"%ACTIVE", cmd(K::kActive)},
      {"%RESUME", cmd(K::kActive)},
      {"%PASSIVE", cmd(K::kPassive)},
      {"%PAUSE", cmd(K::kPassive)},
      {"%NOTIFY ON", cmd(K::kNotify, 1)},
      {"%NOTIFY off", cmd(K::kNotify, 0)},
      {"%NOTIFY ONCE", cmd(K::kBad, 0, false, "%NOTIFY ON")},
      {"%NOTIFY", cmd(K::kBad, 0, false, "%NOTIFY")},
      {"%COMPRESS zip", cmd(K::kCompress, kArcZIP)},
      {"%COMPRESSION ARJ", cmd(K::kCompress, kArcARJ)},
      {"%COMPRESS RAR.EXE", cmd(K::kCompress, kArcRAR)},
      {"%COMPRESS ZIPPY", cmd(K::kCompress, kUnknownMethod)},
      {"%COMPRESS XYZ", cmd(K::kCompress, kUnknownMethod)},
      {"%COMPRESS", cmd(K::kCompress, kUnknownMethod)},
      {"%COMPRESSED", cmd(K::kBad, 0, false, "%COMPRESSE")},
      {"%PWD abc", cmd(K::kPassword, 0, false, "ABC")},
      {"%PWD abcde", cmd(K::kPassword, 0, false, "ABCDE")},
      {"%PASSWORD abcdefghijklmnopqrst", cmd(K::kPassword, 0, false, "ABCDEFGHIJKLMNOP")},
      {"%PWD ab-cdefg", cmd(K::kPassword, 0, false, "AB")},
      {"%PWD", cmd(K::kPassword, 0, false, "")},
      {"%PKTPWD secret12345", cmd(K::kPacketPassword, 0, false, "SECRET12")},
      {"%PKTPWD pw.x", cmd(K::kPacketPassword, 0, false, "PW")},
      {"%AUTOBCL 14", cmd(K::kAutoBcl, 14)},
      {"%AUTOBCL", cmd(K::kAutoBcl, 0)},
      {"%AUTOBCL 70000", cmd(K::kAutoBcl, kMaxRequestNumber)},
      {"%+ALL", cmd(K::kConnectAll, kRescanCountNone)},
      {"%ALL", cmd(K::kConnectAll, kRescanCountNone)},
      {"%ALL/R", cmd(K::kConnectAll, kRescanCountNone, true)},
      {"%+ALL,R=50", cmd(K::kConnectAll, 50, true)},
      {"%+ALL /r : 5", cmd(K::kConnectAll, 5, true)},
      {"%+ALL=5", cmd(K::kConnectAll, kRescanCountNone)},
      {"%-ALL", cmd(K::kDisconnectAll)},
      {"%FROM 2:280/1", cmd(K::kFrom)},
      {"%", cmd(K::kBad, 0, false, "%")},
      {"%xyzzy\x07 long line", cmd(K::kBad, 0, false, "%XYZZY? LO")},
      // What follows a mistyped password keyword may be the password.
      {"%PWDsecret1", cmd(K::kBad, 0, false, "%PWD")},
      {"%passwordSecret", cmd(K::kBad, 0, false, "%PASSWORD")},
      {"%PKTPWDsecret", cmd(K::kBad, 0, false, "%PKTPWD")},
  };
  for (const auto& c : cases) {
    const AreaMgrRequest request = read(c.line);
    ASSERT_EQ(request.commands.size(), 1u) << c.line;
    EXPECT_EQ(request.commands[0], c.command) << c.line;
    // A command line never adds an area entry, and that includes %+ALL and %-ALL.
    EXPECT_THAT(request.entries, IsEmpty()) << c.line;
  }
}

// With its switch off, a command is turned into kBad and a %+ALL with a rescan mark no longer asks
// for a rescan.
TEST(AreaMgrCommandTest, CommandWithItsSwitchOffIsABadCommand) {
  const struct {
    std::string_view line;
    uint16_t needs;
    std::string_view logged = {};  // the bad command's text, when not its first ten characters
  } cases[] = {
      {"%COMPRESS ZIP", kMgrAllowCompression},
      {"%COMPRESSION ZIP", kMgrAllowCompression},
      // A password never reaches the log: only the keyword is kept.
      {"%PWD abcdef", kMgrAllowPassword, "%PWD"},
      {"%PASSWORD abcdef", kMgrAllowPassword, "%PASSWORD"},
      {"%PKTPWD abc", kMgrAllowPktPwd, "%PKTPWD"},
      {"%AUTOBCL 7", kMgrAllowAutoBcl},
      {"%ACTIVE", kMgrAllowActive},
      {"%RESUME", kMgrAllowActive},
      {"%PASSIVE", kMgrAllowActive},
      {"%PAUSE", kMgrAllowActive},
      {"%NOTIFY ON", kMgrAllowNotify},
      {"%+ALL", kMgrAllowPlusAll},
      {"%ALL/R=5", kMgrAllowPlusAll},
  };
  for (const auto& c : cases) {
    const AreaMgrRequest off = read(c.line, kAllSwitches & ~c.needs);
    ASSERT_EQ(off.commands.size(), 1u) << c.line;
    EXPECT_EQ(off.commands[0].kind, AreaMgrCommandKind::kBad) << c.line;
    const std::string logged =
        c.logged.empty() ? platform::toAsciiUpper(c.line.substr(0, 10)) : std::string(c.logged);
    EXPECT_EQ(off.commands[0].text, logged) << c.line;
    EXPECT_FALSE(off.rescanAsked) << c.line;
    EXPECT_THAT(off.entries, IsEmpty()) << c.line;
    // Only that switch matters.
    EXPECT_NE(read(c.line, c.needs).commands[0].kind, AreaMgrCommandKind::kBad) << c.line;
  }
  // Commands without a switch work with every switch off.
  EXPECT_EQ(read("%-ALL", 0).commands[0].kind, AreaMgrCommandKind::kDisconnectAll);
  // %-ALL and %RESCAN need no switch, so they work even with the options set to 0.
  EXPECT_EQ(read("%RESCAN", 0).commands[0].kind, AreaMgrCommandKind::kRescan);
}

TEST(AreaMgrCommandTest, CommandsKeepTheirOrderAmongAreaLines) {
  // Commands keep the order of their lines, while area entries are sorted on their own.
  const AreaMgrRequest request = read("%QUERY\rECHO\r%RESCAN=3\r%HELP\r-OTHER\r%LIST");
  std::vector<AreaMgrCommandKind> kinds;
  for (const AreaMgrCommand& c : request.commands) kinds.push_back(c.kind);
  EXPECT_THAT(kinds, ElementsAre(AreaMgrCommandKind::kQuery, AreaMgrCommandKind::kRescan,
                                 AreaMgrCommandKind::kHelp, AreaMgrCommandKind::kList));
  EXPECT_THAT(entryForms(request), ElementsAre("ECHO", "-OTHER"));
  // The rescan here comes only from %RESCAN=3, since ECHO carries no rescan mark.
  EXPECT_TRUE(request.rescanAsked);
  EXPECT_TRUE(read("%+ALL/R").rescanAsked);
  // Without a rescan mark, neither %+ALL nor %LIST asks for a rescan.
  EXPECT_FALSE(read("%+ALL\r%LIST\rECHO").rescanAsked);
}

// A %FROM line is matched without regard to case and after leading blanks. It needs zone:net/node
// with an optional point, and a number out of range makes it invalid. Only the first such line
// counts, "%FROMAGE" is not one, and a %FROM after the tearline is never reached.
TEST(AreaMgrFromTest, FromLine) {
  const struct {
    std::string_view text;
    bool present, valid;
    NodeAddress address;
  } cases[] = {
      {"%FROM 2:280/5.1", true, true, {2, 280, 5, 1}},
      {"%from 1:2/3", true, true, {1, 2, 3, 0}},
      {"  %FROM   2:280/5", true, true, {2, 280, 5, 0}},
      {"%FROM 2:280", true, false, {}},
      {"%FROM 2:280/70000", true, false, {}},
      {"%FROM", true, false, {}},
      {"%FROM nobody", true, false, {}},
      {"%FROM 2:280/5\r%FROM 3:1/1", true, true, {2, 280, 5, 0}},  // the first line counts
      {"%FROMAGE 2:280/5", false, false, {}},
      {"ECHO", false, false, {}},
      {"---\r%FROM 2:280/5", false, false, {}},  // after the tearline
  };
  for (const auto& c : cases) {
    const AreaMgrFromLine from = read(c.text).from;
    EXPECT_EQ(from.present, c.present) << c.text;
    EXPECT_EQ(from.valid, c.valid) << c.text;
    // An invalid or missing line leaves the address at its default value.
    EXPECT_EQ(from.address, c.address) << c.text;
  }
}

// A single 64 KB line yields one entry or one command, with its tag, bad text, password or number
// cut to its limit.
TEST(AreaMgrBoundsTest, LineOf64KilobytesYieldsAtMostOneBoundedThing) {
  const std::string longTag(65536, 'A');
  AreaMgrRequest request = read(longTag + "/R=5");
  ASSERT_EQ(request.entries.size(), 1u);
  EXPECT_EQ(entryForms(request)[0], std::string(kMaxAreaTagLength, 'A') + "/R=5");

  request = read("%" + longTag);
  ASSERT_EQ(request.commands.size(), 1u);
  // A bad command keeps ten characters: the '%' plus nine A's.
  EXPECT_EQ(request.commands[0].text, "%" + std::string(9, 'A'));

  request = read("%PWD " + longTag);
  ASSERT_EQ(request.commands.size(), 1u);
  EXPECT_EQ(request.commands[0].text, std::string(kMaxAreaMgrPasswordLength, 'A'));

  // Even 65536 leading blanks are skipped before the tag.
  request = read(std::string(65536, ' ') + "ECHO");
  EXPECT_THAT(entryForms(request), ElementsAre("ECHO"));

  request = read("%RESCAN=" + std::string(65536, '9'));
  EXPECT_EQ(request.commands[0].number, kMaxRequestNumber);

  // An overlong point number makes the line invalid, though it is still present.
  request = read("%FROM 2:280/1." + std::string(65536, '9'));
  EXPECT_TRUE(request.from.present);
  EXPECT_FALSE(request.from.valid);
}

TEST(AreaMgrBoundsTest, RequestNamingTenThousandAreasKeepsTheListBounded) {
  std::vector<std::string> tags;
  // Adding 100000 gives every tag six digits, from "AREA.100000" to "AREA.109999", so string order
  // matches number order and the table comes out sorted.
  for (int i = 0; i < 10000; ++i) tags.push_back("AREA." + std::to_string(100000 + i));
  std::vector<std::string_view> areaTags(tags.begin(), tags.end());  // sorted already
  std::string text;
  for (const std::string& tag : tags) text += "+" + tag + "\r";
  const AreaMgrRequest request = read(text, kAllSwitches, areaTags);
  // Entries stop at kMaxAreaRequests, and every request past that is counted in droppedEntries
  // instead.
  EXPECT_EQ(request.entries.size(), kMaxAreaRequests);
  EXPECT_EQ(request.droppedEntries, 10000 - kMaxAreaRequests);
  // A tag that is in the list already still takes its new request.
  const AreaMgrRequest again = read(text + "-" + tags[0] + "\r", kAllSwitches, areaTags);
  // tags[0] sorts first and is already in the list, so its later disconnect replaces the connect
  // without being counted as dropped.
  EXPECT_EQ(again.entries.front().kind, AreaRequestKind::kDisconnect);
  EXPECT_EQ(again.droppedEntries, 10000 - kMaxAreaRequests);

  // Unknown to the area table, they share 128 tags and "[unknown area]".
  EXPECT_EQ(read(text).entries.size(), kMaxUnknownAreaTags + 1);
}

TEST(AreaMgrBoundsTest, CommandsBeyondTheBoundAreDroppedAndCounted) {
  std::string text;
  // 5000 %HELP and 5000 %BOGUS lines, plus the %FROM below, which counts as a command too, make
  // 10001 command lines.
  for (int i = 0; i < 10000; ++i) text += i % 2 == 0 ? "%HELP\r" : "%BOGUS\r";
  text += "%FROM 2:280/9\r";
  const AreaMgrRequest request = read(text);
  EXPECT_EQ(request.commands.size(), kMaxRequestCommands);
  // Everything past kMaxRequestCommands is counted in droppedCommands rather than kept.
  EXPECT_EQ(request.droppedCommands, 10001 - kMaxRequestCommands);
  // The %FROM line is read wherever it stands.
  EXPECT_TRUE(request.from.valid);
}

// ASCII digits and upper-case letters only, the characters every kept password is expected to
// consist of.
bool isUpperAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// Whatever the text, the result stays inside its bounds and holds no byte
// that cannot be in a tag, a password or a logged command text.
void expectBounded(const AreaMgrRequest& request, const std::string& input) {
  ASSERT_LE(request.entries.size(), kMaxAreaRequests);
  ASSERT_LE(request.commands.size(), kMaxRequestCommands);
  for (size_t i = 0; i < request.entries.size(); ++i) {
    const AreaRequestEntry& e = request.entries[i];
    // PrintToString escapes the bytes, so a failing random input can still be read in the message.
    ASSERT_TRUE(e.tag == kUnknownAreaTag || classifyAreaTag(e.tag) == AreaTagVerdict::kTag)
        << testing::PrintToString(input);
    ASSERT_LE(e.tag.size(), kMaxAreaTagLength);
    ASSERT_GE(e.rescanCount, kRescanCountNone);
    ASSERT_LE(e.rescanCount, kMaxRequestNumber);
    if (i > 0) {
      // A strict less-than means the entries rise ignoring case, so no two of them name the same
      // tag in different case.
      ASSERT_LT(platform::compareIgnoringAsciiCase(request.entries[i - 1].tag, e.tag), 0);
    }
  }
  for (const AreaMgrCommand& c : request.commands) {
    ASSERT_GE(c.number, kRescanCountNone);
    ASSERT_LE(c.number, kMaxRequestNumber);
    if (c.kind == AreaMgrCommandKind::kBad) {
      ASSERT_LE(c.text.size(), kBadCommandTextLength);
      for (const char ch : c.text) {
        // The bad text of a command holds no control byte (below 0x20) and no DEL, since such
        // bytes are shown as '?'.
        ASSERT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F);
      }
    } else {
      // Any command that is not bad carries only a password or no text at all.
      ASSERT_LE(c.text.size(), kMaxAreaMgrPasswordLength);
      for (const char ch : c.text) ASSERT_TRUE(isUpperAlnum(ch));
    }
  }
}

TEST(AreaMgrBoundsTest, RandomBytesAndRandomRequestPieces) {
  // A fixed seed makes all 3000 rounds the same on every run, so a failure can be repeated.
  std::mt19937 random(14);
  const std::string_view pieces[] = {
      "%",       "+",    "-",    "=",    "/R",     ",R",        ":",     "ALL",  "ECHO",
      "\r",      "\n",   "\x8D", " ",    "---",    "...",       "%NOTE", ";",    ">",
      "\x01",    "..",   "/",    "\\",   "*",      "?",         "PWD",   "FROM", "2:280/1",
      "9999999", "\x1B", ",",    "LIST", "RESCAN", "NOTIFY ON",
  };
  const std::string_view areaTags[] = {"ALL", "ECHO", "ECHO.TWO"};
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    const size_t length = random() % 600;
    // Even rounds use raw bytes, and odd rounds join request pieces, which reach the command and
    // tag paths far more often than raw bytes would.
    if (round % 2 == 0) {
      for (size_t i = 0; i < length; ++i) input.push_back(static_cast<char>(random() % 256));
    } else {
      while (input.size() < length) input += pieces[random() % std::size(pieces)];
    }
    // substr clamps to the input, so the subject is the first 0 to 79 characters of the body, or
    // all of it if the body is shorter.
    const std::string subject = input.substr(0, random() % 80);
    // Random bits switch the permissions on and off in every mix.
    const uint16_t options = static_cast<uint16_t>(random());
    const AreaMgrRequest request = readAreaMgrRequest(subject, input, {options, areaTags});
    expectBounded(request, input);
    const AreaMgrSubjectSwitches& s = request.switches;
    ASSERT_TRUE(s.compression >= kUnknownMethod && s.compression <= kArcJAR);
    // The answer is either 0 or one of the four letters the subject can set.
    ASSERT_TRUE(s.answer == 0 || std::string_view("HLQU").find(s.answer) != std::string_view::npos);
  }
}

}  // namespace
}  // namespace norva
