/*
 * Tests the SEEN-BY and PATH handling of echomail text. NetNodeList holds net/node pairs up to a
 * fixed capacity. readControlList takes the control lines out of a message text into a list, and
 * writeControlList formats a list back into CR-ended lines inside an output buffer.
 * buildSeenByPath combines these for a message forwarded by the node 2:280/1. SEEN-BY lists are
 * kept sorted without repeats, while PATH lists keep their order; entries beyond the capacity are
 * dropped, but their lines are still removed from the text. Reading what was written is checked to
 * give the same list, and writing is checked to stay inside its buffer.
 */
#include "common/seenby_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/text_lines.h"
#include "tests/support/message_builder.h"

namespace norva {

// Lets gtest and gmock print a NetNode as net/node in failure messages; it sits in NetNode's own
// namespace so argument-dependent lookup finds it.
void PrintTo(const NetNode& n, std::ostream* os) { *os << n.net << "/" << n.node; }

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Copies the entries into a vector so gmock matchers can compare them.
std::vector<NetNode> entriesOf(const NetNodeList& list) {
  return std::vector<NetNode>(list.entries().begin(), list.entries().end());
}

// Returns `size` bytes with the content at the front and zeros after it; callers pass one more
// than the content length so a NUL ends the text that readControlList edits in place.
std::vector<char> area(std::string_view content, size_t size) {
  std::vector<char> bytes(size, '\0');
  std::copy(content.begin(), content.end(), bytes.begin());
  return bytes;
}

// Entries sort by unsigned net, then node, so net 65535 goes last; inserting a pair already
// present returns kNetNodePresent and leaves the list unchanged.
TEST(InsertNetNode, KeepsUnsignedOrderAndReportsPresentEntries) {
  NetNodeList list(10);
  EXPECT_EQ(insertNetNode(list, 65535, 1), kNetNodeInserted);
  EXPECT_EQ(insertNetNode(list, 280, 1), kNetNodeInserted);
  EXPECT_EQ(insertNetNode(list, 1, 65535), kNetNodeInserted);
  EXPECT_EQ(insertNetNode(list, 1, 2), kNetNodeInserted);
  EXPECT_EQ(insertNetNode(list, 280, 1), kNetNodePresent);
  EXPECT_THAT(entriesOf(list),
              ElementsAre(NetNode{1, 2}, NetNode{1, 65535}, NetNode{280, 1}, NetNode{65535, 1}));
}

// The list is filled with the even nodes 0, 2, 4 and so on. Once it is full, a new value gets
// kNetNodeNoRoom whether it would sort inside the list (1) or past its end (9999), while an
// existing one (4) is still found, and append is refused as well.
TEST(InsertNetNode, FullListDropsNewEntriesButStillFindsPresentOnes) {
  NetNodeList list(kTinySeenByCapacity);
  for (uint16_t n = 0; n < kTinySeenByCapacity; ++n) {
    ASSERT_EQ(insertNetNode(list, 100, static_cast<uint16_t>(2 * n)), kNetNodeInserted);
  }
  EXPECT_EQ(insertNetNode(list, 100, 1), kNetNodeNoRoom);
  EXPECT_EQ(insertNetNode(list, 100, 9999), kNetNodeNoRoom);
  EXPECT_EQ(insertNetNode(list, 100, 4), kNetNodePresent);
  EXPECT_EQ(list.count(), kTinySeenByCapacity);
  EXPECT_EQ(list.back(), (NetNode{100, 2 * (kTinySeenByCapacity - 1)}));
  EXPECT_FALSE(list.append(NetNode{1, 1}));
}

struct ReadCase {
  const char* name;
  ControlKind kind;
  std::string_view text;
  std::vector<NetNode> entries;
  // The expected text after reading, with the taken lines cut out.
  std::string_view rest;  // the text after the lines were taken out
};

class ReadControlListTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadControlListTest, ReadsAndRemovesTheLines) {
  const ReadCase& c = GetParam();
  auto text = area(c.text, c.text.size() + 1);
  NetNodeList list(kSeenByCapacity);
  // This entry never shows up in the expected entries, which shows that reading clears the list
  // first.
  list.append(NetNode{7, 7});  // left over from an earlier message
  readControlList(c.kind, text, list);
  EXPECT_THAT(entriesOf(list), ElementsAreArray(c.entries));
  EXPECT_EQ(textView(text), c.rest);
}

// Text up to and including the origin line, with no control lines.
const char kBody[] = "Hello\r--- \r * Origin: Somewhere (2:280/5)\r";

// A bare node takes the net of the entry before it, even across lines, and a node with no net yet
// is dropped, as are points. A zone prefix is ignored, and nets are kept to 16 bits, so 65816
// becomes 280. After an origin line, only the lines after the last one are taken; with no origin
// line, lines are taken anywhere. PATH lines need the leading 0x01. An origin on the last line
// with no CR leaves everything in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadControlListTest,
    testing::Values(ReadCase{"PointEntryDropped",
                             ControlKind::kSeenBy,
                             "Hello\r * Origin: x\rSEEN-BY: 280/1 2.5 3\r\x01PATH: 280/5\r",
                             {{280, 1}, {280, 3}},
                             "Hello\r * Origin: x\r\x01PATH: 280/5\r"},
                    ReadCase{"NetCarriesOverLines",
                             ControlKind::kSeenBy,
                             "SEEN-BY: 280/1 2\rSEEN-BY: 3 281/5\r",
                             {{280, 1}, {280, 2}, {280, 3}, {281, 5}},
                             ""},
                    ReadCase{"BodyLineBeforeOriginNotTaken",
                             ControlKind::kSeenBy,
                             "SEEN-BY: 1/1\r * Origin: o\rSEEN-BY: 2/2\r",
                             {{2, 2}},
                             "SEEN-BY: 1/1\r * Origin: o\r"},
                    ReadCase{"QuotedOriginAndSeenByInTheBodyStay",
                             ControlKind::kSeenBy,
                             "> * Origin: q\r * Origin: q (1:2/3)\rSEEN-BY: 1/1\rMore\r"
                             " * Origin: o (2:280/5)\rSEEN-BY: 280/5\r\x01PATH: 280/5\r",
                             {{280, 5}},
                             "> * Origin: q\r * Origin: q (1:2/3)\rSEEN-BY: 1/1\rMore\r"
                             " * Origin: o (2:280/5)\r\x01PATH: 280/5\r"},
                    ReadCase{"PathAfterTheLastOrigin",
                             ControlKind::kPath,
                             " * Origin: q (1:2/3)\r\x01PATH: 1/1\rMore\r"
                             " * Origin: o (2:280/5)\rSEEN-BY: 280/5\r\x01PATH: 280/5\r",
                             {{280, 5}},
                             " * Origin: q (1:2/3)\r\x01PATH: 1/1\rMore\r"
                             " * Origin: o (2:280/5)\rSEEN-BY: 280/5\r"},
                    ReadCase{"OriginAsTheLastLineWithoutCr",
                             ControlKind::kSeenBy,
                             "SEEN-BY: 1/1\r * Origin: o (2:280/5)",
                             {},
                             "SEEN-BY: 1/1\r * Origin: o (2:280/5)"},
                    ReadCase{"OnlyControlLines",
                             ControlKind::kSeenBy,
                             "SEEN-BY: 280/5 6\r\x01PATH: 280/5\r",
                             {{280, 5}, {280, 6}},
                             "\x01PATH: 280/5\r"},
                    ReadCase{"WithoutOriginFromTheStart",
                             ControlKind::kSeenBy,
                             "Hi\rSEEN-BY: 2/2\rBye\r",
                             {{2, 2}},
                             "Hi\rBye\r"},
                    ReadCase{"ZoneAndNetlessNodesDropped",
                             ControlKind::kSeenBy,
                             "SEEN-BY: 5 2:280/1\r",
                             {{280, 1}},
                             ""},
                    ReadCase{"LineEndsOfAllKinds",
                             ControlKind::kSeenBy,
                             "SEEN-BY: 280/1\r\nSEEN-BY: 2\x8DSEEN-BY: 3\n\nSEEN-BY: 4\rEnd\r",
                             {{280, 1}, {280, 2}, {280, 3}, {280, 4}},
                             "End\r"},
                    ReadCase{"SortedWithoutRepeats",
                             ControlKind::kSeenBy,
                             "SEEN-BY: 300/1 280/2 1 2\r",
                             {{280, 1}, {280, 2}, {300, 1}},
                             ""},
                    ReadCase{"SixteenBitWithoutRangeCheck",
                             ControlKind::kSeenBy,
                             "SEEN-BY: 65816/1\r",
                             {{280, 1}},
                             ""},
                    ReadCase{"GarbageRestOfLineDropped",
                             ControlKind::kSeenBy,
                             "SEEN-BY: 280/1 abc 2\rSEEN-BY: 3\r",
                             {{280, 1}, {280, 3}},
                             ""},
                    ReadCase{"NumberAtNextLineIsBodyText",
                             ControlKind::kSeenBy,
                             "SEEN-BY: 280/1\r123 apples\r",
                             {{280, 1}},
                             "123 apples\r"},
                    ReadCase{"NoLines", ControlKind::kSeenBy, "Hello\r", {}, "Hello\r"},
                    ReadCase{"PathKeepsItsOrder",
                             ControlKind::kPath,
                             "Hi\r\x01PATH: 5020/1 280/5 1\r\x01PATH: 5020/1\r",
                             {{5020, 1}, {280, 5}, {280, 1}, {5020, 1}},
                             "Hi\r"},
                    ReadCase{"PathWithoutByteOneIsNoPath",
                             ControlKind::kPath,
                             "PATH: 280/1\r",
                             {},
                             "PATH: 280/1\r"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// 1001 lines hold one entry each: nets 1 to 1000 fill the list and the last is dropped, yet all
// 1001 lines leave the text. The PATH line stays because only SEEN-BY is read.
TEST(ReadControlList, EntriesBeyondTheCapacityAreDroppedButRemoved) {
  std::string text = kBody;
  for (int net = 1; net <= 1001; ++net) text += "SEEN-BY: " + std::to_string(net) + "/1\r";
  text += "\x01PATH: 280/5\r";
  auto bytes = area(text, text.size() + 1);
  NetNodeList list(kSeenByCapacity);
  readControlList(ControlKind::kSeenBy, bytes, list);
  ASSERT_EQ(list.count(), 1000u);
  EXPECT_EQ(list[0], (NetNode{1, 1}));
  EXPECT_EQ(list.back(), (NetNode{1000, 1}));
  EXPECT_EQ(textView(bytes), std::string(kBody) + "\x01PATH: 280/5\r");
}

// The net is written only where it changes, so 280/2 becomes "2"; PATH lines start with 0x01, and
// an empty list writes a lone CR.
TEST(WriteControlList, LeavesOutTheNetWhereItRepeats) {
  NetNodeList list(10);
  for (NetNode n : {NetNode{280, 1}, NetNode{280, 2}, NetNode{281, 5}}) list.append(n);
  char out[64];
  writeControlList(ControlKind::kSeenBy, out, list);
  EXPECT_STREQ(out, "SEEN-BY: 280/1 2 281/5\r");
  writeControlList(ControlKind::kPath, out, list);
  EXPECT_STREQ(out, "\x01PATH: 280/1 2 281/5\r");
  list.clear();
  writeControlList(ControlKind::kSeenBy, out, list);
  EXPECT_STREQ(out, "\r");
}

TEST(WriteControlList, WrapsOnceALineReaches68ColumnsCountingTheCrBeforeIt) {
  NetNodeList list(100);
  // Fifty nodes of one net: each entry after the first adds three characters, so the wrap points
  // depend only on how line length is counted.
  for (uint16_t node = 10; node < 60; ++node) list.append(NetNode{5020, node});
  char out[512];
  writeControlList(ControlKind::kSeenBy, out, list);
  // The first line is 70 characters; the second stops at 67 because its
  // length counts the CR that ended the first.
  EXPECT_STREQ(out,
               "SEEN-BY: 5020/10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28\r"
               "SEEN-BY: 5020/29 30 31 32 33 34 35 36 37 38 39 40 41 42 43 44 45 46\r"
               "SEEN-BY: 5020/47 48 49 50 51 52 53 54 55 56 57 58 59\r");
}

TEST(WriteControlList, ReadingWhatWasWrittenGivesTheSameList) {
  NetNodeList list(kSeenByCapacity);
  for (int i = 0; i < 700; ++i) {
    // Nets step by 13 in groups of seven and nodes run 0 to 1806 within each net, so the list is
    // already in the sorted order that reading produces.
    list.append(NetNode{static_cast<uint16_t>(1 + i / 7 * 13), static_cast<uint16_t>(i % 7 * 301)});
  }
  auto out = std::make_unique<std::array<char, kSeenByLinesSize>>();
  writeControlList(ControlKind::kSeenBy, *out, list);
  std::string text = std::string(kBody) + out->data();
  auto bytes = area(text, text.size() + 1);
  NetNodeList back(kSeenByCapacity);
  readControlList(ControlKind::kSeenBy, bytes, back);
  EXPECT_THAT(entriesOf(back), ElementsAreArray(entriesOf(list)));
  // Every written line is taken out again, leaving only the body.
  EXPECT_EQ(textView(bytes), kBody);
}

// Outputs of the real sizes, filled with the widest entries, and tiny ones:
// the lines end in CR and NUL inside the buffer and hold whole entries only.
TEST(WriteControlList, NeverWritesPastTheOutput) {
  struct Case {
    ControlKind kind;
    size_t capacity, outputSize;
  };
  // Entries use the widest numbers, five digits for both net and node. "SEEN-BY: 65531/65535" plus
  // CR is 21 characters and needs 22 bytes with the NUL, so it fits in 24 but not in 21, where
  // only the lone CR remains.
  const Case cases[] = {
      {ControlKind::kSeenBy, kSeenByCapacity, kSeenByLinesSize},
      {ControlKind::kSeenBy, kTinySeenByCapacity, kTinySeenByLinesSize},
      {ControlKind::kPath, kPathCapacity, kPathLinesSize},
      {ControlKind::kSeenBy, 5, 24},  // one entry fits
      {ControlKind::kSeenBy, 5, 21},  // none fits
      {ControlKind::kSeenBy, 5, 2},
      {ControlKind::kSeenBy, 5, 1},
  };
  for (const Case& c : cases) {
    NetNodeList list(c.capacity);
    for (size_t i = 0; i < c.capacity; ++i) {
      list.append(NetNode{static_cast<uint16_t>(65535 - c.capacity + 1 + i), 65535});
    }
    // The buffer is filled with 'x' and sized exactly, so a missing NUL shows up as textView
    // reaching the end.
    std::vector<char> out(c.outputSize, 'x');  // no slack: ASan sees an overrun
    writeControlList(c.kind, out, list);
    std::string_view written = textView(out);
    ASSERT_LT(written.size(), out.size()) << c.outputSize;
    // A one-byte output has room only for the NUL, so there is nothing else to check.
    if (c.outputSize == 1) continue;
    EXPECT_TRUE(written.ends_with('\r')) << c.outputSize;
    std::string text = std::string(written);
    auto bytes = area(text, text.size() + 1);
    NetNodeList back(c.capacity);
    readControlList(c.kind, bytes, back);
    EXPECT_LE(back.count(), c.capacity);
    // The read-back list must be a prefix of the written one, which shows only whole entries were
    // written.
    EXPECT_TRUE(std::equal(back.entries().begin(), back.entries().end(), list.entries().begin()));
    // A lone CR is not a control line, so it stays; any other output is taken out entirely.
    EXPECT_EQ(textView(bytes), written == "\r" ? "\r" : "") << c.outputSize;
  }
}

// A node 2:280/1 forwarding to its links.
class BuildSeenByPathTest : public testing::Test {
 protected:
  // AKA 0 is the node's own address 2:280/1, with 0 in place of a fakenet net.
  BuildSeenByPathTest() { akas_[0] = AkaEntry{{2, 280, 1, 0}, 0}; }

  // Returns a reference so a test can change the own address before build().
  NodeAddress& ownAddress() { return akas_[0].address; }
  std::string seenBy() const { return message_->seenByLines; }
  std::string tiny() const { return message_->tinySeenByLines; }
  std::string path() const { return message_->pathLines; }
  std::string text() const { return message_->text; }

  // Each call makes a new message, but lists_ is reused across calls; buildSeenByPath fills the
  // message's SEEN-BY, tiny SEEN-BY and PATH lines and takes the control lines out of its text.
  void build(std::string_view text, std::vector<SeenByLink>& links) {
    message_ = test::messageRecord({.text = std::string(text)});
    buildSeenByPath(*message_, lists_, area_, links);
  }

  std::array<AkaEntry, 32> akas_{};
  // area_ is built from akas_, which is declared first and so already exists.
  SeenByArea area_{akas_};
  ControlLists lists_;
  std::unique_ptr<MessageRecord> message_;
};

constexpr std::string_view kEcho =
    "AREA:TEST\rHello\r--- \r * Origin: x (2:280/5)\rSEEN-BY: 280/5 10\r\x01PATH: 280/5\r";
constexpr std::string_view kEchoBody = "AREA:TEST\rHello\r--- \r * Origin: x (2:280/5)\r";

// SEEN-BY joins the own 280/1 and the links with the incoming 280/5 10, where 10 is not repeated.
// The tiny list holds only the own node and the links, and PATH gains the own node after 280/5.
TEST_F(BuildSeenByPathTest, AddsLinksAndOwnNodeAndAppendsToPath) {
  std::vector<SeenByLink> links = {{{2, 280, 10, 0}}, {{2, 281, 3, 0}}};
  build(kEcho, links);
  EXPECT_EQ(seenBy(), "SEEN-BY: 280/1 5 10 281/3\r");
  EXPECT_EQ(tiny(), "SEEN-BY: 280/1 10 281/3\r");
  EXPECT_EQ(path(), "\x01PATH: 280/5 1\r");
  EXPECT_EQ(text(), kEchoBody);
  EXPECT_FALSE(links[0].alreadySeen);  // without "Use SeenBy"
}

// With useSeenBy, a link is marked when its address was in the incoming SEEN-BY and cleared
// otherwise, so 281/3 loses its stale mark.
TEST_F(BuildSeenByPathTest, UseSeenByMarksLinksThatHaveSeenTheMessage) {
  area_.useSeenBy = true;
  std::vector<SeenByLink> links = {{{2, 280, 10, 0}}, {{2, 281, 3, 0}}};
  links[1].alreadySeen = true;  // stale from an earlier message
  build(kEcho, links);
  EXPECT_TRUE(links[0].alreadySeen);
  EXPECT_FALSE(links[1].alreadySeen);
}

// The own node is not added when PATH already ends with it, but it is added when it appears only
// earlier, giving 280/1 5 1.
TEST_F(BuildSeenByPathTest, OwnNodeEntersThePathOnce) {
  std::vector<SeenByLink> links = {{{2, 281, 3, 0}}};
  build("AREA:T\r * Origin: x\rSEEN-BY: 280/1\r\x01PATH: 280/5 1\r", links);
  EXPECT_EQ(path(), "\x01PATH: 280/5 1\r");
  build("AREA:T\r * Origin: x\r\x01PATH: 280/1 5\r", links);
  EXPECT_EQ(path(), "\x01PATH: 280/1 5 1\r");
}

// With no incoming control lines, SEEN-BY holds the own node and the links, and PATH holds the own
// node alone.
TEST_F(BuildSeenByPathTest, OriginatingMessageGetsOwnNodeAsItsPath) {
  std::vector<SeenByLink> links = {{{2, 281, 3, 0}}};
  build("AREA:T\rHi\r--- \r * Origin: x (2:280/1)\r", links);
  EXPECT_EQ(seenBy(), "SEEN-BY: 280/1 281/3\r");
  EXPECT_EQ(path(), "\x01PATH: 280/1\r");
}

// The point link 280/1.7 and the link flagged as fakenet are both left out of SEEN-BY and the tiny
// list.
TEST_F(BuildSeenByPathTest, PointsAndFakenetLinksStayOutOfSeenBy) {
  std::vector<SeenByLink> links = {{{2, 280, 1, 7}}, {{2, 30001, 8, 0}, true}};
  build(kEcho, links);
  EXPECT_EQ(seenBy(), "SEEN-BY: 280/1 5 10\r");
  EXPECT_EQ(tiny(), "SEEN-BY: 280/1\r");
}

// Bits 1 to 4 and 31 of seenByAkas select AKAs. Only AKA 1 is a node with a non-zero net; AKA 2 is
// a point, AKA 4 has net 0, and AKAs 3 and 31 stay zeroed.
TEST_F(BuildSeenByPathTest, OtherAkasJoinBothListsWhenTheyAreNodes) {
  akas_[1] = AkaEntry{{2, 5020, 100, 0}, 0};
  akas_[2] = AkaEntry{{2, 5020, 100, 3}, 0};  // a point: not added
  akas_[4] = AkaEntry{{2, 0, 9, 0}, 0};       // net 0: not added
  area_.seenByAkas = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 31);
  std::vector<SeenByLink> links;
  build(kEcho, links);
  EXPECT_EQ(seenBy(), "SEEN-BY: 280/1 5 10 5020/100\r");
  EXPECT_EQ(tiny(), "SEEN-BY: 280/1 5020/100\r");
}

// An incoming entry whose net equals an AKA's fakenet (30001) is removed; 30002 is kept.
TEST_F(BuildSeenByPathTest, EntriesInAnAkaFakenetAreRemoved) {
  akas_[3] = AkaEntry{{2, 280, 1, 0}, 30001};
  std::vector<SeenByLink> links;
  build("AREA:T\r * Origin: x\rSEEN-BY: 280/5 30001/7 30002/1\r", links);
  EXPECT_EQ(seenBy(), "SEEN-BY: 280/1 5 30002/1\r");
}

TEST_F(BuildSeenByPathTest, PointSystemWithoutFakenetAddsBossToPathOnlyWithTheBit) {
  // The own address is a point with no fakenet.
  ownAddress() = {2, 280, 1, 7};
  std::vector<SeenByLink> links = {{{2, 280, 1, 0}}};
  build("AREA:T\rHi\r * Origin: x (2:280/1.7)\r", links);
  EXPECT_EQ(seenBy(), "SEEN-BY: 280/1\r");
  // Without noPointInPath, PATH is left empty.
  EXPECT_EQ(path(), "");

  area_.noPointInPath = true;
  build("AREA:T\rHi\r * Origin: x (2:280/1.7)\r", links);
  EXPECT_EQ(path(), "\x01PATH: 280/1\r");
}

TEST_F(BuildSeenByPathTest, PointSystemWithFakenetUsesFakenetAddress) {
  // The point 2:280/1.7 with fakenet 30001 appears as 30001/7, its point number becoming the node.
  akas_[0] = AkaEntry{{2, 280, 1, 7}, 30001};
  std::vector<SeenByLink> links = {{{2, 30001, 0, 0}, true}};
  // A new message: the fakenet address is the SEEN-BY and the PATH.
  build("AREA:T\rHi\r * Origin: x (2:280/1.7)\r", links);
  EXPECT_EQ(seenBy(), "SEEN-BY: 30001/7\r");
  EXPECT_EQ(path(), "\x01PATH: 30001/7\r");
  // A forwarded one: the own fakenet address joins neither list.
  build(kEcho, links);
  EXPECT_EQ(seenBy(), "SEEN-BY: 280/5 10\r");
  // The tiny list is empty: the fakenet link and the own fakenet address both stay out, leaving a
  // lone CR.
  EXPECT_EQ(tiny(), "\r");
  EXPECT_EQ(path(), "\x01PATH: 280/5\r");
}

TEST_F(BuildSeenByPathTest, PointWithFakenetButNoFakenetLinkUsesBossAddress) {
  // A fakenet is set, but no link is flagged as fakenet, so the boss address 280/1 is used.
  akas_[0] = AkaEntry{{2, 280, 1, 7}, 30001};
  std::vector<SeenByLink> links = {{{2, 280, 1, 0}}};
  build(kEcho, links);
  EXPECT_EQ(seenBy(), "SEEN-BY: 280/1 5 10\r");
  EXPECT_EQ(path(), "\x01PATH: 280/5\r");  // a point: "No point in PATH" is clear
}

// 1000 SEEN-BY lines and 200 PATH lines fill both lists. Link 5000/1 finds no room and is not
// marked, 7/1 came in and is marked, and the own node finds no room in PATH.
TEST_F(BuildSeenByPathTest, FullListsDropNewEntriesAndDoNotTakeLinksOut) {
  area_.useSeenBy = true;
  std::string input = "AREA:T\r * Origin: x\r";
  for (int net = 1; net <= 1000; ++net) input += "SEEN-BY: " + std::to_string(net) + "/1\r";
  for (int i = 1; i <= 200; ++i) input += "\x01PATH: 9/" + std::to_string(i) + "\r";
  std::vector<SeenByLink> links = {{{2, 5000, 1, 0}}, {{2, 7, 1, 0}}};
  build(input, links);
  EXPECT_FALSE(links[0].alreadySeen);  // no room for it, but it has not seen the message
  EXPECT_TRUE(links[1].alreadySeen);
  EXPECT_EQ(lists_.seenBy.count(), 1000u);
  EXPECT_EQ(lists_.path.count(), 200u);
  EXPECT_TRUE(path().ends_with(" 199 200\r"));  // the own 280/1 found no room
  EXPECT_EQ(text(), "AREA:T\r * Origin: x\r");
  EXPECT_TRUE(seenBy().ends_with("\r"));
  EXPECT_LT(seenBy().size(), kSeenByLinesSize);
}

}  // namespace
}  // namespace norva
