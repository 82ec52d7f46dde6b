/*
 * Tests the reader for uplink area lists in three formats: a list of loose words, lines that start
 * with a tag and a description, and binary BCL files. findUplinkArea searches one file for one tag
 * and fills in its description. listUplinkAreas turns a whole file into a capped list and counts
 * the tags it dropped or refused. findBclUplink matches the address in a received BCL header
 * against the uplink table. uplinkAreaFilePath joins a stored file name to the system directory.
 * The cases are table-driven over byte buffers built from text or from encodeBcl.
 */
#include "mailproc/areamgr/uplink_area_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace norva {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the text byte for byte, with no terminator, so the tests can hold embedded control bytes.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct FindCase {
  const char* name;
  std::string file;
  std::string tag;
  bool found;
  std::string description;
};

void expectFinds(uint8_t fileType, const std::vector<FindCase>& cases) {
  for (const FindCase& c : cases) {
    // The description starts out non-empty, so cases that expect "" also prove that findUplinkArea
    // overwrites it, even when the tag is not found.
    std::string description = "stale";
    EXPECT_EQ(findUplinkArea(bytes(c.file), fileType, c.tag, description), c.found) << c.name;
    EXPECT_EQ(description, c.description) << c.name;
  }
}

TEST(UplinkAreaListTest, FindsATagAnywhereInARandomList) {
  // In a loose list the tag must be a whole word and case is ignored. A word ends at blanks, CR,
  // LF, tab, form feed, vertical tab or the file edges, but not at a comma, so "ECHO," does not
  // match.
  expectFinds(kUplinkFileRandom, {
                                     {"first word", "ECHO OTHER\r\n", "ECHO", true, ""},
                                     {"after a line end", "OTHER\r\nECHO\r\n", "ECHO", true, ""},
                                     {"case ignored", "some echo here", "ECHO", true, ""},
                                     {"end of the file", "OTHER ECHO", "ECHO", true, ""},
                                     {"tabs and page ends", "A\tB\fECHO\v", "ECHO", true, ""},
                                     {"longer word", "ECHOES XECHO", "ECHO", false, ""},
                                     {"comma after", "ECHO, OTHER", "ECHO", false, ""},
                                     {"empty file", "", "ECHO", false, ""},
                                 });
}

TEST(UplinkAreaListTest, FindsATagAtTheStartOfALineWithItsDescription) {
  // Here the tag must open a line, with case kept, and be followed by a blank, a tab or the line
  // end. Leading blanks are skipped before the description, which ends at a tab or a control byte,
  // so "ECHO   The echo" gives "The echo".
  expectFinds(kUplinkFileNameDescription,
              {
                  {"first line", "ECHO   The echo\r\nOTHER x\r\n", "ECHO", true, "The echo"},
                  {"later line, LF only", "OTHER x\nECHO desc\n", "ECHO", true, "desc"},
                  {"CR only", "OTHER x\rECHO desc\r", "ECHO", true, "desc"},
                  {"tab before the description", "ECHO\tdesc here\r\n", "ECHO", true, "desc here"},
                  {"no description", "ECHO\r\n", "ECHO", true, ""},
                  {"end of the file", "OTHER x\r\nECHO", "ECHO", true, ""},
                  {"description up to a control", "ECHO a b\x01tail\r\n", "ECHO", true, "a b"},
                  {"description up to a tab", "ECHO a\tb\r\n", "ECHO", true, "a"},
                  {"blank first", " ECHO desc\r\n", "ECHO", false, ""},
                  {"second word", "OTHER ECHO\r\n", "ECHO", false, ""},
                  {"longer tag", "ECHOES desc\r\n", "ECHO", false, ""},
                  {"case kept", "echo desc\r\n", "ECHO", false, ""},
              });
}

// Every BCL file in these tests carries the header address 2:280/1.
Bytes bclFile(const std::vector<BclArea>& areas) {
  return encodeBcl(makeBclHeader(NodeAddress{2, 280, 1, 0}, 0), areas);
}

// A BCL match is exact in both case and length. A changed first byte breaks the signature, and
// plain text read as BCL yields nothing. The unknown type 3 finds nothing, and the list's error
// names the type.
TEST(UplinkAreaListTest, FindsAnExactTagInABclFile) {
  const Bytes file = bclFile({{"FIRST", "one", 8}, {"ECHO", "The echo", 8}});
  std::string description;
  EXPECT_TRUE(findUplinkArea(file, kUplinkFileBcl, "ECHO", description));
  EXPECT_EQ(description, "The echo");
  EXPECT_FALSE(findUplinkArea(file, kUplinkFileBcl, "echo", description));
  EXPECT_FALSE(findUplinkArea(file, kUplinkFileBcl, "ECH", description));
  Bytes noSignature = file;
  noSignature[0] = 'X';
  EXPECT_FALSE(findUplinkArea(noSignature, kUplinkFileBcl, "ECHO", description));
  // A text list read as BCL, and an unknown type, list nothing.
  EXPECT_FALSE(findUplinkArea(bytes("ECHO desc\r\n"), kUplinkFileBcl, "ECHO", description));
  EXPECT_FALSE(findUplinkArea(bytes("ECHO desc\r\n"), 3, "ECHO", description));
  EXPECT_THAT(listUplinkAreas(bytes("ECHO"), 3).error, ::testing::HasSubstr("type 3"));
}

std::vector<std::string> tags(const UplinkAreaList& list) {
  std::vector<std::string> out;
  for (const BclArea& a : list.areas) out.push_back(a.tag);
  return out;
}

TEST(UplinkAreaListTest, ListsEveryFormOnSmallFiles) {
  // Type 0 splits on white space and skips blank lines, and it keeps dots, underscores and hyphens
  // inside tags.
  const UplinkAreaList random = listUplinkAreas(bytes("A.ECHO  B_ECHO\r\n\r\nC-ECHO\r\n"), 0);
  EXPECT_THAT(tags(random), ::testing::ElementsAre("A.ECHO", "B_ECHO", "C-ECHO"));

  const UplinkAreaList named =
      listUplinkAreas(bytes("A.ECHO First area\r\n  indented\r\n\r\nB_ECHO\r\n"), 1);
  EXPECT_THAT(tags(named), ::testing::ElementsAre("A.ECHO", "B_ECHO"));
  EXPECT_EQ(named.areas[0].description, "First area");

  const UplinkAreaList bcl = listUplinkAreas(bclFile({{"ONE", "1", 10}, {"TWO", "2", 8}}), 2);
  // A BCL list returns each entry with all three fields intact and leaves the error empty.
  EXPECT_EQ(bcl.areas, (std::vector<BclArea>{{"ONE", "1", 10}, {"TWO", "2", 8}}));
  EXPECT_EQ(bcl.error, "");
}

TEST(UplinkAreaListTest, HostileTextsGiveBoundedLists) {
  // One line of a megabyte, without and with blanks.
  const std::string longWord(1 << 20, 'W');
  for (uint8_t type : {kUplinkFileRandom, kUplinkFileNameDescription}) {
    // A one-megabyte word before a good line is refused as a single unsafe tag, and the line after
    // it is still read.
    const UplinkAreaList list = listUplinkAreas(bytes(longWord + "\r\nGOOD x\r\n"), type);
    EXPECT_THAT(tags(list), ::testing::Contains("GOOD")) << int{type};
    EXPECT_EQ(list.unsafeTags, 1u) << int{type};
    std::string description;
    // Searching for 50 W's inside the long word fails, because only a whole-word or exact match
    // counts.
    EXPECT_FALSE(findUplinkArea(bytes(longWord), type, std::string(50, 'W'), description));
  }
  const UplinkAreaList longDescription =
      listUplinkAreas(bytes("ECHO " + std::string(1 << 20, 'd') + "\r\n"), 1);
  ASSERT_EQ(longDescription.areas.size(), 1u);
  // An overlong description is cut to kMaxBclDescriptionLength rather than dropped.
  EXPECT_EQ(longDescription.areas[0].description.size(), kMaxBclDescriptionLength);

  // Control characters and names that are no tags.
  const std::string controlText =
      "A\x01"
      "B desc\r\n../X desc\r\n%LIST\r\nA\\B\r\nOK\x7F\r\nGOOD \x1b[2Jdesc\r\n";
  // Five lines are refused as unsafe: a control byte, "../X", "%LIST", a backslash and DEL. GOOD
  // stays, but its description is empty because the escape byte ends it at once.
  const UplinkAreaList controls = listUplinkAreas(bytes(controlText), 1);
  EXPECT_THAT(tags(controls), ::testing::ElementsAre("GOOD"));
  EXPECT_EQ(controls.areas[0].description, "");
  EXPECT_EQ(controls.unsafeTags, 5u);

  // 100,000 lines: the list stops at its bound and counts the rest; a
  // search still reaches the last line.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "AREA" + std::to_string(i) + " desc\r\n";
  for (uint8_t type : {kUplinkFileRandom, kUplinkFileNameDescription}) {
    const UplinkAreaList list = listUplinkAreas(bytes(many), type);
    EXPECT_EQ(list.areas.size(), kMaxUplinkListAreas) << int{type};
    // Type 0 counts every word, and each line "AREAn desc" holds two, so 100,000 lines give
    // 200,000 words. Everything past kMaxUplinkListAreas is counted as dropped, while the search
    // still reaches the last line.
    const size_t words = type == kUplinkFileRandom ? 200000 : 100000;
    EXPECT_EQ(list.droppedAreas, words - kMaxUplinkListAreas) << int{type};
    std::string description;
    EXPECT_TRUE(findUplinkArea(bytes(many), type, "AREA99999", description)) << int{type};
  }
}

TEST(UplinkAreaListTest, ABclFileOfManyEntriesIsBoundedToo) {
  std::vector<BclArea> areas;
  // The expected drop count assumes kMaxUplinkListAreas is below 25,000.
  for (int i = 0; i < 25000; ++i) areas.push_back({"A" + std::to_string(i), "", 8});
  const UplinkAreaList list = listUplinkAreas(bclFile(areas), kUplinkFileBcl);
  EXPECT_EQ(list.areas.size(), kMaxUplinkListAreas);
  EXPECT_EQ(list.droppedAreas, 25000 - kMaxUplinkListAreas);
}

TEST(UplinkAreaListTest, AReceivedBclFileIsTakenOnlyFromABclUplink) {
  // Slots 0 and 3 share an address, but only slot 3 is BCL, so a file from 2:280/1 must resolve to
  // 3. Slot 4 is the point 2:280/2.7.
  std::vector<UplinkRecord> uplinks(kUplinkCount, UplinkRecord{});
  uplinks[0].address = NodeAddress{2, 280, 1, 0};  // a text list
  uplinks[0].fileType = kUplinkFileNameDescription;
  uplinks[3].address = NodeAddress{2, 280, 1, 0};
  uplinks[3].fileType = kUplinkFileBcl;
  uplinks[4].address = NodeAddress{2, 280, 2, 7};
  uplinks[4].fileType = kUplinkFileBcl;
  struct Case {
    const char* name;
    Bytes file;
    int uplink;
    const char* reason;
  };
  const auto from = [](NodeAddress a) { return encodeBcl(makeBclHeader(a, 0), {}); };
  Bytes cut = from(NodeAddress{2, 280, 1, 0});
  // Dropping the last byte of a header-only file leaves the header short, and the error states the
  // size it needs.
  cut.pop_back();
  Bytes noSignature = from(NodeAddress{2, 280, 1, 0});
  // Changing byte 2 must also break the signature.
  noSignature[2] = 'X';
  // The boss of a point uplink and the same net and node in another zone are both refused, and the
  // error writes the address in zone:net/node form.
  const std::vector<Case> cases{
      {"BCL uplink", from(NodeAddress{2, 280, 1, 0}), 3, ""},
      {"point of an uplink", from(NodeAddress{2, 280, 2, 7}), 4, ""},
      {"boss of a point uplink", from(NodeAddress{2, 280, 2, 0}), -1, "is no uplink"},
      {"other zone", from(NodeAddress{1, 280, 1, 0}), -1, "is no uplink"},
      {"not an uplink", from(NodeAddress{2, 280, 9, 0}), -1, "2:280/9 is no uplink"},
      {"header cut", cut, -1, "header is 349 bytes"},
      {"no signature", noSignature, -1, "no BCL signature"},
  };
  for (const Case& c : cases) {
    const platform::Expected<int> found = findBclUplink(c.file, uplinks);
    if (c.uplink >= 0) {
      ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().text();
      EXPECT_EQ(*found, c.uplink) << c.name;
    } else {
      ASSERT_FALSE(found.ok()) << c.name;
      EXPECT_THAT(found.error().text(), ::testing::HasSubstr(c.reason)) << c.name;
    }
  }
  // Only the header counts: damaged entries after it do not refuse the file.
  Bytes damaged = from(NodeAddress{2, 280, 1, 0});
  // The bytes added after the header are not valid entries, yet the file is still taken, because
  // only the header decides.
  damaged.insert(damaged.end(), {0xFF, 0xFF, 1});
  const platform::Expected<int> found = findBclUplink(damaged, uplinks);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(*found, 3);
}

TEST(UplinkAreaListTest, TheAreasFileLiesInTheSystemDirectory) {
  struct Case {
    const char* fileName;
    const char* path;
  };
  // A name that is empty, holds "..", a slash, a backslash or a drive colon gives an empty path.
  // Any other name is appended to the directory as it stands.
  const std::vector<Case> cases{
      {"0000ABCD.BCL", "/sys/0000ABCD.BCL"},
      {"AREAS.LST", "/sys/AREAS.LST"},
      {"", ""},
      {"..", ""},
      {"../ETC", ""},
      {"SUB/AREAS", ""},
      {"SUB\\AREAS", ""},
      {"C:AREAS", ""},
  };
  for (const Case& c : cases) {
    UplinkRecord uplink{};
    // The record starts zeroed and the copy leaves its last byte alone, so the field is always
    // terminated.
    std::strncpy(uplink.fileName, c.fileName, sizeof(uplink.fileName) - 1);
    EXPECT_EQ(uplinkAreaFilePath("/sys/", uplink), c.path) << c.fileName;
  }
}

}  // namespace
}  // namespace norva
