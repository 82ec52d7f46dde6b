/*
 * Tests how an area request is forwarded to an uplink. newJamBaseName picks an unused JAM base
 * path for a tag that stays inside the JAM directory. makeForwardedArea builds the new area record
 * from the defaults, the uplink and the requesting node, and picks a Hudson board, a JAM path or a
 * pass-through area. forwardedAreaPosition finds where the record goes in the area list.
 * uplinkRequestNetmail and uplinkRequestNotice build the message to the uplink's AreaFix and the
 * notice to the sysop. Shared fixtures fix the addresses, the group bits and a defaults record, so
 * each expected field can be traced by hand.
 */
#include "mailproc/areamgr/uplink_forwarding.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/message_record.h"

namespace norva {
namespace {

constexpr NodeAddress kUplink{2, 280, 1, 0};
constexpr NodeAddress kNode{2, 280, 5, 1};
constexpr NodeAddress kOwnAka3{2, 280, 100, 0};
// Groups are single bits. The uplink holds A, C and D and the node holds C and D, so the lowest
// group both share is C, bit 2.
constexpr uint32_t kGroupA = 1u << 0;
constexpr uint32_t kGroupC = 1u << 2;
constexpr uint32_t kGroupD = 1u << 3;

struct JamNameCase {
  const char* name;
  std::string jamPath;
  std::string tag;
  bool longFileNames;
  std::vector<std::string> taken;
  std::string expected;
};

// Short names cut the tag to eight characters and then drop the dots: "FIDO.GER.NEWS" gives
// "FIDO.GER", then "FIDOGER". On a clash, compared without case, the name is cut to six and gets
// `1 to `9, skipping any that are taken. A 60-character directory leaves no room, and 58 leaves
// room for two characters.
TEST(UplinkForwardingTest, JamBaseNames) {
  const std::string dir58(58, 'd');
  // 56 d's plus the slash is 57 characters, so "A`1" still fits.
  const std::string dir57 = std::string(56, 'd') + "/";
  const std::vector<JamNameCase> cases = {
      {"long names keep the whole tag", "/jam/", "FIDO.GER.NEWS", true, {}, "/jam/FIDO.GER.NEWS"},
      {"short names: cut to 8, then the dots go",
       "/jam/",
       "FIDO.GER.NEWS",
       false,
       {},
       "/jam/FIDOGER"},
      {"short tag unchanged", "/jam/", "ABC", false, {}, "/jam/ABC"},
      {"stored backslashes read as '/'", "\\jam\\", "ABC", false, {}, "/jam/ABC"},
      {"path in use (case ignored): cut to 6 and `1",
       "/jam/",
       "LONGTAGNAME",
       false,
       {"/JAM/longtagn"},
       "/jam/LONGTA`1"},
      {"long names cut to 6 on a clash too",
       "/jam/",
       "LONGTAGNAME",
       true,
       {"/jam/LONGTAGNAME"},
       "/jam/LONGTA`1"},
      {"short tag on a clash", "/jam/", "AB", false, {"/jam/AB"}, "/jam/AB`1"},
      {"digits taken go on to the next",
       "/jam/",
       "ECHO",
       false,
       {"/jam/ECHO", "/jam/ECHO`1", "/jam/echo`2"},
       "/jam/ECHO`3"},
      {"a taken variant alone is no clash", "/jam/", "ECHO", false, {"/jam/ECHO`1"}, "/jam/ECHO"},
      {"all nine taken: none",
       "/jam/",
       "ECHO",
       false,
       {"/jam/ECHO", "/jam/ECHO`1", "/jam/ECHO`2", "/jam/ECHO`3", "/jam/ECHO`4", "/jam/ECHO`5",
        "/jam/ECHO`6", "/jam/ECHO`7", "/jam/ECHO`8", "/jam/ECHO`9"},
       ""},
      {"empty tag would end at the directory", "/jam/", "", true, {}, ""},
      {"only dots, short names", "/jam/", "...", false, {}, "/jam/__"},
      {"climbing out", "/jam/", "../../etc/passwd", true, {}, "/jam/_._.__etc_passwd"},
      {"dot-dot alone", "/jam/", "..", true, {}, "/jam/_."},
      {"hidden file", "/jam/", ".ECHO", true, {}, "/jam/_ECHO"},
      {"backslash and drive", "/jam/", "C:\\X", true, {}, "/jam/C__X"},
      {"control characters",
       "/jam/",
       "A\x01"
       "B\r\nC",
       true,
       {},
       "/jam/A_B__C"},
      {"bytes above 126",
       "/jam/",
       "\xE4"
       "CHO\x7F",
       true,
       {},
       "/jam/_CHO_"},
      {"cut to fit the field", dir58, "ABCDEFGH", true, {}, dir58 + "AB"},
      {"no room at all", std::string(60, 'd'), "ABC", true, {}, ""},
      {"clash with little room", dir57, "ABC", true, {dir57 + "ABC"}, dir57 + "A`1"},
      {"clash without room for the mark", dir58, "AB", true, {dir58 + "AB"}, ""},
  };
  for (const JamNameCase& c : cases) {
    EXPECT_EQ(newJamBaseName(c.jamPath, c.tag, c.longFileNames, c.taken), c.expected) << c.name;
  }
}

// Each hostile tag, in both name modes, must give a non-empty name directly under /jam/. The name
// may hold no separator, "..", leading dot or control byte, and must not exceed kMaxMsgBasePath.
// The "x\x00y" literal becomes a std::string that stops at the NUL, so the tag is "x".
TEST(UplinkForwardingTest, HostileTagsNeverLeaveTheJamDirectory) {
  const std::vector<std::string> tags = {"..",        "../x",    "/etc/passwd", "a/../../b",
                                         "..\\..\\b", "x\x00y",  "\x1b[2J",     "....//....",
                                         ".",         "a\x7f/.."};
  for (bool longNames : {true, false}) {
    for (const std::string& tag : tags) {
      std::string name = newJamBaseName("/jam/", tag, longNames, {});
      SCOPED_TRACE(tag);
      ASSERT_TRUE(name.starts_with("/jam/")) << name;
      std::string part = name.substr(5);
      EXPECT_FALSE(part.empty());
      EXPECT_EQ(part.find('/'), std::string::npos) << name;
      EXPECT_EQ(part.find('\\'), std::string::npos) << name;
      EXPECT_EQ(part.find(".."), std::string::npos) << name;
      EXPECT_NE(part.front(), '.') << name;
      for (char ch : part) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << name;
      EXPECT_LE(name.size(), kMaxMsgBasePath);
    }
  }
}

// originAka 3 points at akaList[3] in forwardConfig. The password is mixed case so the tests can
// check that it never appears in logs or notices.
UplinkRecord uplinkRecord() {
  UplinkRecord uplink{};
  uplink.address = kUplink;
  setFieldText(uplink.areaFixProg, "AreaFix");
  setFieldText(uplink.areaFixPwd, "SeCrEt");
  uplink.groups = kGroupA | kGroupC | kGroupD;
  uplink.originAka = 3;
  return uplink;
}

NodeRecord nodeRecord(const NodeAddress& address = kNode) {
  NodeRecord node{};
  node.node = address;
  node.groups = kGroupC | kGroupD;
  return node;
}

// The board argument selects the kind of message base in these tests. 0 and 3 give a pass-through
// area, 1 gives a Hudson board and 2 gives a JAM path.
AreaRecord defaultsRecord(uint16_t board) {
  AreaRecord defaults = defaultAreaDefaults();
  defaults.writeLevel = 7;
  setFieldText(defaults.areaName, "DEFAULT");
  setFieldText(defaults.comment, "default comment");
  setFieldText(defaults.originLine, "The origin");
  setFieldText(defaults.msgBasePath, "/jam/");
  defaults.options |= kAreaTinySeenBy;
  defaults.board = board;
  defaults.originAka = 9;
  defaults.group = kGroupA;
  defaults.daysOld = 30;
  // The new area ends up with exactly two links, so this link in the defaults is not copied.
  defaults.exports[0].address = {1, 1, 1, 0};  // a stray link in the defaults
  return defaults;
}

TEST(UplinkForwardingTest, NewAreaRecordFromTheDefaults) {
  const AreaRecord defaults = defaultsRecord(0);
  ForwardedArea made =
      makeForwardedArea(defaults, "NEW.ECHO", "", uplinkRecord(), nodeRecord(), {}, {}, false);
  const AreaRecord& area = made.record;
  EXPECT_EQ(fieldText(area.areaName), "NEW.ECHO");
  // With no description given, the comment names the uplink. The origin AKA comes from the uplink
  // (3), not the defaults (9).
  EXPECT_EQ(fieldText(area.comment), "Requested from 2:280/1");
  EXPECT_EQ(area.originAka, 3);
  EXPECT_EQ(area.options, kAreaSecurity | kAreaTinySeenBy | kAreaActive | kAreaAreaFix);
  EXPECT_EQ(area.group, kGroupC);  // the lowest group both hold
  ASSERT_EQ(exportCount(area), 2);
  // Links are sorted by address: 2:280/1 comes before 2:280/5.1, and in the next case 1:2/3 comes
  // before both.
  EXPECT_EQ(area.exports[0].address, kUplink);  // lower address first
  EXPECT_EQ(area.exports[1].address, kNode);
  EXPECT_EQ(area.exports[0].flags | area.exports[1].flags, 0);
  EXPECT_EQ(area.board, 0);  // pass-through
  EXPECT_EQ(fieldText(area.msgBasePath), "");
  // What the forwarding does not set comes from the defaults.
  EXPECT_EQ(area.writeLevel, 7);
  EXPECT_EQ(fieldText(area.originLine), "The origin");
  EXPECT_EQ(area.daysOld, 30);
  EXPECT_TRUE(made.log.empty());

  ForwardedArea described = makeForwardedArea(defaults, "NEW.ECHO", "The new echo", uplinkRecord(),
                                              nodeRecord({1, 2, 3, 0}), {}, {}, false);
  EXPECT_EQ(fieldText(described.record.comment), "The new echo");
  ASSERT_EQ(exportCount(described.record), 2);
  EXPECT_EQ(described.record.exports[0].address, (NodeAddress{1, 2, 3, 0}));
  EXPECT_EQ(described.record.exports[1].address, kUplink);

  const std::string longDescription(80, 'x');
  ForwardedArea cut = makeForwardedArea(defaults, "NEW.ECHO", longDescription, uplinkRecord(),
                                        nodeRecord(), {}, {}, false);
  // An 80-character description is cut to 50 characters in the comment field.
  EXPECT_EQ(fieldText(cut.record.comment), std::string(50, 'x'));
}

TEST(UplinkForwardingTest, MessageBaseOfTheNewArea) {
  // Boards 1, 2 and 4 are in use, so the Hudson case takes 3, the lowest free board.
  std::vector<AreaRecord> areas(3);
  areas[0].board = 1;
  areas[1].board = 2;
  areas[2].board = 4;
  // The stored backslash path reads as "/jam/ECHO", so it and "/jam/ECHO`1" are both taken and the
  // JAM case gets "`2".
  setFieldText(areas[2].msgBasePath, "\\jam\\ECHO");

  ForwardedArea hudson = makeForwardedArea(defaultsRecord(1), "ECHO", "", uplinkRecord(),
                                           nodeRecord(), areas, {}, false);
  EXPECT_EQ(hudson.record.board, 3);
  EXPECT_EQ(fieldText(hudson.record.msgBasePath), "");

  ForwardedArea jam = makeForwardedArea(defaultsRecord(2), "ECHO", "", uplinkRecord(), nodeRecord(),
                                        areas, std::vector<std::string>{"/jam/ECHO`1"}, false);
  EXPECT_EQ(jam.record.board, 0);
  EXPECT_EQ(fieldText(jam.record.msgBasePath), "/jam/ECHO`2");
  EXPECT_TRUE(jam.log.empty());

  ForwardedArea passThrough = makeForwardedArea(defaultsRecord(3), "ECHO", "", uplinkRecord(),
                                                nodeRecord(), areas, {}, false);
  EXPECT_EQ(passThrough.record.board, 0);
  EXPECT_EQ(fieldText(passThrough.record.msgBasePath), "");
}

TEST(UplinkForwardingTest, NoFreeMessageBaseGivesAPassThroughAreaAndALogLine) {
  // Every board from 1 to kLastHudsonBoard is in use, so no Hudson board is left.
  std::vector<AreaRecord> full(kLastHudsonBoard);
  for (int i = 0; i < kLastHudsonBoard; ++i) full[i].board = static_cast<uint16_t>(i + 1);
  ForwardedArea hudson = makeForwardedArea(defaultsRecord(1), "ECHO", "", uplinkRecord(),
                                           nodeRecord(), full, {}, false);
  EXPECT_EQ(hudson.record.board, 0);
  ASSERT_EQ(hudson.log.size(), 1u);
  EXPECT_EQ(hudson.log[0], "No free Hudson board for area ECHO: created as pass-through");

  ForwardedArea jam = makeForwardedArea(defaultsRecord(2), "..", "", uplinkRecord(), nodeRecord(),
                                        {}, std::vector<std::string>{"/jam/_"}, false);
  // ".." without long names is "_": taken, so "_`1" follows.
  EXPECT_EQ(fieldText(jam.record.msgBasePath), "/jam/_`1");

  std::vector<std::string> allTaken = {"/jam/ECHO"};
  for (int d = 1; d <= 9; ++d) allTaken.push_back("/jam/ECHO`" + std::to_string(d));
  ForwardedArea none = makeForwardedArea(defaultsRecord(2), "ECHO", "", uplinkRecord(),
                                         nodeRecord(), {}, allTaken, false);
  EXPECT_EQ(none.record.board, 0);
  EXPECT_EQ(fieldText(none.record.msgBasePath), "");
  ASSERT_EQ(none.log.size(), 1u);
  EXPECT_EQ(none.log[0], "No free JAM base name for area ECHO: created as pass-through");
  // The log line names the area but never the AreaFix password.
  EXPECT_EQ(none.log[0].find("SeCrEt"), std::string::npos);
}

TEST(UplinkForwardingTest, NewAreaGoesBeforeTheFirstTagNotBelowIt) {
  std::vector<AreaRecord> areas(4);
  const char* tags[] = {"ALPHA", "ECHO", "Z.ECHO", "\xC4LTER"};
  for (size_t i = 0; i < areas.size(); ++i) setFieldText(areas[i].areaName, tags[i]);
  struct Case {
    std::string tag;
    size_t position;
  };
  // The position is the index of the first existing tag that is not below the new one, compared as
  // unsigned bytes with case kept. "a.lower" sorts after "Z.ECHO" and before "\xC4LTER", "\xFF"
  // goes to the end, and an empty list gives 0.
  const std::vector<Case> cases = {
      {"AAA", 0},   {"ALPHA", 0},   {"ALPHA.X", 1}, {"ECHO", 1},
      {"ECHO1", 2}, {"a.lower", 3}, {"\xC4", 3},    {"\xFF", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(forwardedAreaPosition(areas, c.tag), c.position) << c.tag;
  EXPECT_EQ(forwardedAreaPosition({}, "ECHO"), 0u);
}

std::unique_ptr<Config> forwardConfig() {
  auto config = std::make_unique<Config>();
  setFieldText(config->sysOpName, "Sys Op");
  config->akaList[0].address = {2, 280, 99, 0};
  // AKA 0 is the main address and is used whenever the uplink's origin AKA is out of range.
  config->akaList[3].address = kOwnAka3;
  return config;
}

TEST(UplinkForwardingTest, RequestToTheUplink) {
  auto config = forwardConfig();
  const std::vector<std::string> tags = {"ECHO.ONE", "TWO"};
  UplinkRecord uplink = uplinkRecord();

  RobotNetmail request = uplinkRequestNetmail(*config, uplink, tags);
  // The request goes from the sysop to the AreaFix program, with the password as the subject, from
  // AKA 3 to the uplink, private and kill-sent. Each tag ends with CR and the body closes with
  // "---\r".
  EXPECT_EQ(request, (RobotNetmail{"Sys Op", "AreaFix", "SeCrEt", kOwnAka3, kUplink,
                                   kAttrPrivate | kAttrKillSent, "ECHO.ONE\rTWO\r---\r"}));

  uplink.options = kUplinkAddPlus;
  // kUplinkAddPlus puts '+' before every tag.
  EXPECT_EQ(uplinkRequestNetmail(*config, uplink, tags).text, "+ECHO.ONE\r+TWO\r---\r");

  uplink.originAka = 40;  // out of range: the main address
  EXPECT_EQ(uplinkRequestNetmail(*config, uplink, tags).origin, (NodeAddress{2, 280, 99, 0}));
}

TEST(UplinkForwardingTest, NoticeToTheSysOp) {
  auto config = forwardConfig();
  const std::vector<std::string> tags = {"ECHO.ONE", "TWO"};
  RobotNetmail notice = uplinkRequestNotice(*config, uplinkRecord(), kNode, tags);
  // The notice goes from and to the own AKA 3 and is marked private only. It names the uplink and
  // the requesting node, then lists one tag per line.
  EXPECT_EQ(notice, (RobotNetmail{"Norva AreaMgr", "Sys Op", "Area(s) requested from uplink",
                                  kOwnAka3, kOwnAka3, kAttrPrivate,
                                  "The following area(s) have been requested from 2:280/1 for "
                                  "2:280/5.1:\r\rECHO.ONE\rTWO\r"}));
  // Neither the body nor the subject may carry the uplink password.
  EXPECT_EQ(notice.text.find("SeCrEt"), std::string::npos);
  EXPECT_EQ(notice.subject.find("SeCrEt"), std::string::npos);
}

}  // namespace
}  // namespace norva
