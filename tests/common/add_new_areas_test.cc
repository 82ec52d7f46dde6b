/*
 * Tests addNewAreas, which turns the records of the bad-echo file into new areas in the area file,
 * and addNewJamPath, which names a JAM message base for a tag. The AddNewTest fixture points run()
 * at a temporary system directory and writes area defaults with a chosen board and JAM directory.
 * It then writes one bad-echo record per tag, runs the command and reads the area file back as
 * "TAG#board@path" strings, while the console capture collects the logged lines. The odometer test
 * calls addNewJamPath alone, with a predicate that says which paths are taken.
 */
#include "common/add_new_areas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/bad_echo_file.h"
#include "common/run.h"
#include "platform/ascii_case.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class AddNewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run().systemDir = sys.path();
    run().config = sys.config;
  }
  // Starts from defaultAreaDefaults and sets only the board and the message base path; the file is
  // written with sys.config.maxExports slots.
  void defaults(uint16_t board, std::string_view jamDirectory = "") {
    AreaRecord d = defaultAreaDefaults();
    d.board = board;
    setFieldText(d.msgBasePath, jamDirectory);
    test::writeAreaDefaultsFile(sys.path(), sys.config.maxExports, d);
  }
  void found(const std::vector<std::string>& tags) {
    std::vector<BadEchoRecord> records;
    for (const std::string& tag : tags) {
      BadEchoRecord r;
      // The tag is copied with its case unchanged and cut to the field size, so "other" and
      // "myecho" reach the command in lower case.
      std::memcpy(r.tag, tag.data(), std::min(tag.size(), sizeof r.tag));
      // Every record names origin 2:250/10 with AKA 1; the first test finds these in the new
      // area's first export and originAka, and the refused-tag log names 2:250/10.
      r.origin = {2, 250, 10, 0};
      r.aka = 1;
      records.push_back(r);
    }
    ASSERT_TRUE(writeBadEchoFile(records));
  }
  std::vector<std::string> tags() const {
    std::vector<std::string> out;
    for (const AreaRecord& a : test::readAreaFile(sys.path(), sys.config.maxExports)) {
      // A board of 0 adds no "#" part and an empty path no "@" part, so an area on board 7 without
      // a base shows as "OTHER#7" and a pass-through area as its bare tag.
      out.push_back(std::string(a.areaName) + (a.board != 0 ? "#" + std::to_string(a.board) : "") +
                    (a.msgBasePath[0] != '\0' ? "@" + std::string(a.msgBasePath) : ""));
    }
    return out;
  }
  // What the command logged (the log lines are shown on the console too).
  std::string log() { return shown += console.take(); }

  test::RunScope scope;
  test::SystemDir sys;
  test::StdoutCapture console;
  // Holds all console text taken so far, so each log() call returns everything since the start and
  // a test may call it more than once.
  std::string shown;
};

TEST_F(AddNewTest, NewAreasTakeTheFreeBoardsAndTheirPlaceByTag) {
  sys.config.badBoard = 500;
  // SetUp already copied sys.config into run(), so the bad board is set in both copies.
  run().config.badBoard = 500;
  std::vector<AreaRecord> areas;
  // Boards 1..499 are used except 7 and 9 (areas AREA1001..AREA1499, 497 in all), so 7 and 9 are
  // the only free boards below the bad board 500.
  for (unsigned b = 1; b <= 499; ++b) {
    if (b == 7 || b == 9) continue;
    areas.push_back(
        test::makeArea("AREA" + std::to_string(1000 + b), {}, static_cast<uint16_t>(b)));
  }
  test::writeAreaFile(sys.path(), sys.config.maxExports, areas);
  defaults(1);
  // Taken from the last to the first: THIRD finds no board left (500 is
  // the bad board) and is a pass-through area.
  found({"THIRD", "MYECHO", "other"});
  const AddNewResult r = addNewAreas(run().config);
  EXPECT_EQ(r.added, 3u);
  EXPECT_EQ(r.kept, 0u);
  const std::vector<std::string> all = tags();
  // The 497 areas written plus the 3 added.
  ASSERT_EQ(all.size(), 500u);
  // The AREA names sort before MYECHO, OTHER and THIRD, so the new areas sit at 497..499 in tag
  // order, not in the order they were added; "other" was taken first and got the lower free board
  // 7.
  EXPECT_EQ(all[497], "MYECHO#9");
  EXPECT_EQ(all[498], "OTHER#7");
  EXPECT_EQ(all[499], "THIRD");
  const AreaRecord other = test::readAreaFile(sys.path(), 64)[498];
  EXPECT_STREQ(other.comment, "other");
  EXPECT_EQ(other.exports[0].address, (NodeAddress{2, 250, 10, 0}));
  EXPECT_EQ(other.originAka, 1);
  EXPECT_NE(other.options & kAreaActive, 0);
  const std::string text = log();
  // The log order confirms the records are handled from the last one back.
  EXPECT_LT(text.find("Adding area OTHER"), text.find("Adding area MYECHO"));
  EXPECT_LT(text.find("Adding area MYECHO"), text.find("Adding area THIRD"));
  EXPECT_THAT(text, HasSubstr("Areas added: 3, areas already present: 0"));
  // Once every record is handled, the bad-echo file Norva.BDE is no longer there.
  EXPECT_FALSE(std::filesystem::exists(sys.file("Norva.BDE")));
}

TEST_F(AddNewTest, AnAreaAlreadyThereIsCountedAndTheFileIsUnchanged) {
  test::writeAreaFile(sys.path(), 64, {test::makeArea("MYECHO", {}, 3)});
  const std::string before = test::readFile(sys.file("NORVA.AR"));
  defaults(1);
  // The lower-case tag still finds MYECHO, so tags are compared without regard to case.
  found({"myecho"});
  const AddNewResult r = addNewAreas(run().config);
  EXPECT_EQ(r.present, 1u);
  EXPECT_EQ(test::readFile(sys.file("NORVA.AR")), before);
  EXPECT_THAT(log(), HasSubstr("Area MYECHO is already present"));
  EXPECT_THAT(log(), HasSubstr("Areas added: 0, areas already present: 1"));
}

TEST_F(AddNewTest, JamBaseNamesCountUpAndNeverLeaveTheDirectory) {
  defaults(2, "C:\\JAM\\");
  // Taken from the last to the first; the tags that could name no area
  // (or a file elsewhere) are refused.
  found({"ALT.BINARIES.TEST", "ALT.BINARIES.TOO", "ALT.BINARIES.THREE", "../../ETC",
         "A\x01"
         "B",
         ".HIDDEN", "PASS WD"});
  const AddNewResult r = addNewAreas(run().config);
  EXPECT_EQ(r.added, 3u);
  EXPECT_EQ(r.refused, 4u);
  // Taken from the last, THREE gets the plain eight-letter name ALTBINAR, then TOO gets ALTBINA0
  // and TEST ALTBINA1; no "#" appears, so these areas have board 0 although the defaults name
  // board 2.
  EXPECT_THAT(tags(), ElementsAre("ALT.BINARIES.TEST@C:\\JAM\\ALTBINA1",
                                  "ALT.BINARIES.THREE@C:\\JAM\\ALTBINAR",
                                  "ALT.BINARIES.TOO@C:\\JAM\\ALTBINA0"));
  // The control character is shown as "?" and the record's origin is named.
  EXPECT_THAT(log(), HasSubstr("Area tag \"A?B\" from 2:250/10 refused"));
}

// A base whose files are still in the JAM directory (an area deleted
// without them) is no free name; a full area file keeps the rest of
// Norva.BDE for a later run.
TEST_F(AddNewTest, FilesOfOldBasesAndAFullAreaFile) {
  std::filesystem::create_directory(sys.file("jam"));
  test::writeFile(sys.file("jam/altbinar.jhr"), "an old base");
  defaults(2, sys.file("jam/"));
  // Long file names are switched off, so base names are cut to eight characters.
  run().config.genOptions &= static_cast<uint16_t>(~kGenLongFileNames);
  found({"ALT.BINARIES.TEST"});
  EXPECT_EQ(addNewAreas(run().config).added, 1u);
  // The stored path is the upper-cased directory, and ALTBINAR is passed over because altbinar.jhr
  // exists there in lower case.
  EXPECT_THAT(tags(), ElementsAre("ALT.BINARIES.TEST@" + platform::toAsciiUpper(sys.file("jam/")) +
                                  "ALTBINA0"));

  std::vector<AreaRecord> full;
  // kMaxAreaRecords areas fill the file, so no new area fits.
  for (int i = 0; i < kMaxAreaRecords; ++i)
    full.push_back(test::makeArea("A" + std::to_string(10000 + i)));
  test::writeAreaFile(sys.path(), 64, full);
  defaults(0);
  found({"ONE.MORE", "AND.ANOTHER"});
  const AddNewResult r = addNewAreas(run().config);
  EXPECT_EQ(r.added, 0u);
  EXPECT_EQ(r.kept, 2u);
  std::vector<BadEchoRecord> left;
  // The two records not added stay in the bad-echo file, in their order.
  ASSERT_TRUE(readBadEchoFile(BadEchoCount::RoundUp, left));
  ASSERT_EQ(left.size(), 2u);
  EXPECT_STREQ(left[0].tag, "ONE.MORE");
  EXPECT_STREQ(left[1].tag, "AND.ANOTHER");
}

TEST(AddNewJamPath, Odometer) {
  // Builds a predicate that reports a path as taken when it is in the given list.
  auto takenOf = [](std::vector<std::string> names) {
    return [names](const std::string& p) {
      return std::find(names.begin(), names.end(), p) != names.end();
    };
  };
  EXPECT_EQ(addNewJamPath("C:\\JAM\\", "ALT.BINARIES.TEST", false, takenOf({})),
            "C:\\JAM\\ALTBINAR");
  // With long names allowed, every letter of the tag is kept and the dots are dropped.
  EXPECT_EQ(addNewJamPath("/srv/jam/", "ALT.BINARIES.TEST", true, takenOf({})),
            "/srv/jam/ALTBINARIESTEST");
  // The last character counts up from 0 and skips taken values: ALTBINA0 and ALTBINA1 are taken,
  // so the result is ALTBINA2; ALTBINA9 being taken plays no part.
  EXPECT_EQ(addNewJamPath("C:\\JAM\\", "ALT.BINARIES.TEST", false,
                          takenOf({"C:\\JAM\\ALTBINAR", "C:\\JAM\\ALTBINA0", "C:\\JAM\\ALTBINA9",
                                   "C:\\JAM\\ALTBINA1"})),
            "C:\\JAM\\ALTBINA2");
  // A short name is not lengthened: the last letter of AB is replaced, giving A0, then A1, then
  // A2.
  EXPECT_EQ(addNewJamPath("C:\\JAM\\", "AB", false,
                          takenOf({"C:\\JAM\\AB", "C:\\JAM\\A0", "C:\\JAM\\A1"})),
            "C:\\JAM\\A2");
  // Every name taken: it gives up (bounded), as for a tag without letters.
  EXPECT_EQ(addNewJamPath("C:\\JAM\\", "X", false, [](const std::string&) { return true; }), "");
  // ".." holds no letter, so no name is made.
  EXPECT_EQ(addNewJamPath("C:\\JAM\\", "..", false, takenOf({})), "");
}

}  // namespace
}  // namespace norva
