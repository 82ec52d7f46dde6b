// The area manager on the in-memory screen: browsing, speed search, edit,
// insert, copy, delete, the group filter and the global change, each
// checked on the screen and on the bytes of NORVA.AR afterwards.
#include "setup/area_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/area_record.h"
#include "common/bad_echo_file.h"
#include "common/le.h"
#include "common/run.h"
#include "common/system_file.h"
#include "platform/clock.h"
#include "setup/area_window.h"
#include "setup/export_list.h"
#include "setup/haldenx.h"
#include "setup/keys.h"
#include "setup/netmail_board.h"
#include "tests/support/scripted_screen.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva::setup {
namespace {

namespace k = key;
using testing::rowText;
using testing::screenShows;
using testing::screenText;

// Records follow a header of this size back to back, so record n starts at kHeader + n *
// recordSize.
constexpr size_t kHeader = kSystemFileHeaderSize;
// The header keeps a 4-byte update time at this offset, and expectedHeader writes the 2-byte
// record count right after it, at 46.
constexpr size_t kUpdatedOffset = 42;

// Each test gets a fresh system directory and the setup state loaded from it. It also gets a
// toolkit fixture whose scripted host supplies keys and the clock. Byte expectations are built
// from `original`, the file image as it was written.
class AreaManagerTest : public ::testing::Test {
 protected:
  AreaManagerTest() {
    run().systemDir = sys.path();
    state.systemDir = sys.path();
    // Both system directory settings point at the scratch directory before the state is loaded
    // from it.
    loadSetupState(state);
    // The record size follows the loaded config's maxExports, and every byte offset below depends
    // on it.
    recordSize = areaRecordSize(state.config.maxExports);
  }

  void writeAreas(const std::vector<AreaRecord>& areas) {
    // `original` keeps the bytes just written, so a run that changes nothing must leave the file
    // exactly equal to it.
    test::writeAreaFile(sys.path(), state.config.maxExports, areas);
    original = test::readBytes(sys.file("NORVA.AR"));
  }
  std::vector<uint8_t> areaFileBytes() const { return test::readBytes(sys.file("NORVA.AR")); }

  // The original file with the header's update time of the scripted clock
  // and the record count given.
  std::vector<uint8_t> expectedHeader(std::vector<uint8_t> bytes, uint16_t count) const {
    // The update time is taken from the scripted clock, so a saved header can be predicted byte
    // for byte; memcpy stores it in host byte order.
    uint32_t updated = static_cast<uint32_t>(platform::fromLocalTime(f.host.time));
    std::memcpy(bytes.data() + kUpdatedOffset, &updated, 4);
    std::memcpy(bytes.data() + 46, &count, 2);
    return bytes;
  }
  uint8_t* field(std::vector<uint8_t>& bytes, size_t record, size_t offset) const {
    // Example: record 1 with offset kDaysOld lands at kHeader + recordSize + kDaysOld.
    return bytes.data() + kHeader + record * recordSize + offset;
  }
  // The stored bytes of record n of a file.
  std::vector<uint8_t> record(const std::vector<uint8_t>& bytes, size_t n) const {
    auto first = bytes.begin() + static_cast<std::ptrdiff_t>(kHeader + n * recordSize);
    return std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(recordSize));
  }
  std::vector<std::string> tags() const {
    std::vector<std::string> out;
    // The tags come back in file order, which is how tests check the sorted position of a record.
    for (const AreaRecord& a : test::readAreaFile(sys.path(), state.config.maxExports)) {
      out.push_back(a.areaName);
    }
    return out;
  }

  // This replaces any beforeKey set earlier, so tests that need their own capture call areaManager
  // directly. It returns whether the manager reported a change.
  bool runManager() {
    f.host.beforeKey = [this](int) {
      // Every row of every screen seen before each key is appended to `seen`, so sawText finds a
      // message shown at any moment of the run.
      for (int row = 0; row < kScreenRows; ++row) seen += rowText(f.tk.screen(), row) + "\n";
    };
    bool changed = areaManager(f.tk, state);
    // A script with keys left over means the manager returned earlier than the test expected; the
    // last screen is printed to show where.
    EXPECT_TRUE(f.host.allKeysUsed()) << screenText(f.tk.screen());
    return changed;
  }
  bool sawText(std::string_view text) const { return seen.find(text) != std::string::npos; }

  // Members are built in declaration order, so this scope exists before the directory and state
  // and is destroyed after them.
  test::RunScope scope;
  test::SystemDir sys;
  SetupState state;
  testing::ToolkitFixture f;
  size_t recordSize = 0;
  std::vector<uint8_t> original;
  std::string seen;  // every screen before each key, as text
};

// Makes an area with no export links, the given board and JAM base name, and group 1 unless
// another group is given.
AreaRecord area(std::string_view tag, uint32_t group = 1, std::string_view jam = "",
                uint16_t board = 0) {
  AreaRecord a = test::makeArea(tag, {}, board, jam);
  a.group = group;
  return a;
}

// The screen just before the key at index `at` of the script.
TEST_F(AreaManagerTest, BrowseShowsTheAreaItsPositionAndTheKeyLine) {
  writeAreas({area("ALPHA"), area("BETA"), area("GAMMA")});
  std::vector<std::string> screens;
  std::vector<std::string> row0s;  // row 0 as stored, blanks kept
  // Five keys, so screens[i] is the screen before key i: Right, End, Left and Home move through
  // positions 1, 2, 3, 2 and 1.
  f.host.press({k::kRight, k::kEnd, k::kLeft, k::kHome, k::kEsc});
  f.host.beforeKey = [&](int) {
    screens.push_back(screenText(f.tk.screen()));
    row0s.push_back(f.tk.screen().rowBytes(0));
  };
  EXPECT_FALSE(areaManager(f.tk, state));
  ASSERT_EQ(screens.size(), 5u);
  const char* expected[] = {"ALPHA", "BETA", "GAMMA", "BETA", "ALPHA"};
  const char* position[] = {" 1/3 ", " 2/3 ", " 3/3 ", " 2/3 ", " 1/3 "};
  for (size_t i = 0; i < screens.size(); ++i) {
    EXPECT_NE(screens[i].find(std::string("Area name   ") + expected[i]), std::string::npos)
        << screens[i];
    // The last five columns of row 0 hold the position as " n/m ".
    EXPECT_EQ(row0s[i].substr(kScreenColumns - 5), position[i]) << row0s[i];
  }
  EXPECT_NE(screens[0].find("F1 Edit  F3 Global  F4 Groups  F5 Browse  F6 Copy  Ins Insert  "
                            "Del Delete"),
            std::string::npos)
      << screens[0];
  EXPECT_NE(screens[0].find(" All groups "), std::string::npos);
  // After the manager returns, row 0 is blank again.
  EXPECT_EQ(rowText(f.tk.screen(), 0), "");  // the position goes with the browse screen
  // Nothing changed: the file is the one written before, not a new one.
  EXPECT_EQ(areaFileBytes(), original);
}

TEST_F(AreaManagerTest, LeavingWithoutAChangeWritesNothing) {
  writeAreas({area("ALPHA")});
  // The modification time is checked too, because rewriting the same bytes would pass the byte
  // comparison.
  auto before = std::filesystem::last_write_time(sys.file("NORVA.AR"));
  // Edit, look at fields, leave the window without a change, then leave.
  f.host.press({k::kEnter, k::kDown, k::kDown, k::kEsc, k::kF10});
  EXPECT_FALSE(runManager());
  EXPECT_EQ(areaFileBytes(), original);
  EXPECT_EQ(std::filesystem::last_write_time(sys.file("NORVA.AR")), before);
}

TEST_F(AreaManagerTest, SpeedSearchFindsTheFirstTagBeginningWithTheTypedText) {
  // Tags of any letter case, as another program may have written them.
  writeAreas({area("ALPHA"), area("CAT"), area("co.local"), area("COOK"), area("ZED")});
  std::vector<std::string> screens;
  f.host.type("co");
  f.host.press({k::kRight});
  f.host.type("z");
  f.host.press({k::kEsc});
  f.host.beforeKey = [&](int) { screens.push_back(screenText(f.tk.screen())); };
  areaManager(f.tk, state);
  // The keys are 'c', 'o', Right, 'z' and Esc, so screens[1] shows the result of 'c'. Matching
  // ignores case: "c" stops on CAT, and "co" stops on co.local before COOK.
  ASSERT_EQ(screens.size(), 5u);
  EXPECT_NE(screens[1].find("Area name   CAT"), std::string::npos);       // after "c"
  EXPECT_NE(screens[2].find("Area name   co.local"), std::string::npos);  // after "co"
  EXPECT_NE(screens[3].find("Area name   COOK"), std::string::npos);      // Right
  // Right cleared the search text: "z" alone finds ZED.
  EXPECT_NE(screens[4].find("Area name   ZED"), std::string::npos) << screens[4];
}

TEST_F(AreaManagerTest, EditingOneFieldWritesOnlyThatField) {
  AreaRecord b = area("BETA");
  b.reserved331[0] = 0x5A;  // a byte no field owns stays as stored
  writeAreas({area("ALPHA"), b, area("GAMMA")});
  // BETA, "# Days old " (hot key D), 45.
  f.host.press({k::kRight, k::kEnter, 'D', k::kEnter, '4', '5', k::kEnter, k::kEsc, k::kEsc});
  EXPECT_TRUE(runManager());
  // Only the header's update time, the count and record 1's two-byte days field may differ. The
  // reserved byte of BETA and the records around it must stay as written.
  std::vector<uint8_t> expected = expectedHeader(original, 3);
  uint16_t days = 45;
  std::memcpy(field(expected, 1, area_layout::kDaysOld), &days, 2);
  EXPECT_EQ(areaFileBytes(), expected);
}

TEST_F(AreaManagerTest, RenamingAnAreaMovesItToItsPlaceByTag) {
  AreaRecord abc = area("ABC");
  abc.daysOld = 7;
  abc.reserved331[5] = 0x77;
  writeAreas({area("AAB"), abc, area("ZZZ")});
  const std::vector<uint8_t> abcBytes = record(original, 1);
  // ABC -> AAA: Enter on "Area name  ", the typed text replaces it.
  f.host.press({k::kRight, k::kEnter, k::kEnter});
  f.host.type("aaa");
  f.host.press({k::kEnter, k::kEsc, k::kEsc});
  EXPECT_TRUE(runManager());
  EXPECT_EQ(tags(), (std::vector<std::string>{"AAA", "AAB", "ZZZ"}));
  std::vector<uint8_t> after = areaFileBytes();
  std::vector<uint8_t> moved = abcBytes;
  // Both tags are three characters long, so only those three bytes change and the terminator stays
  // where it was.
  std::memcpy(moved.data() + area_layout::kAreaName, "AAA", 3);
  EXPECT_EQ(record(after, 0), moved);
  // AAB shifts from index 0 to 1 with its bytes untouched.
  EXPECT_EQ(record(after, 1), record(original, 0));
  EXPECT_EQ(record(after, 2), record(original, 2));
}

TEST_F(AreaManagerTest, AnEditThatLeavesABadTagAsksAndDiscards) {
  struct Case {
    const char* typed;  // the new tag ("" clears it)
    const char* question;
  };
  const Case cases[] = {
      {"", kEmptyNameDiscardChangesText},
      {"alpha", kNameInUseDiscardChangesText},  // another area's tag in other case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    // `seen` is cleared and the file rewritten for each case, so each case checks only its own
    // screens and file.
    seen.clear();
    writeAreas({area("ALPHA"), area("BETA")});
    // Ctrl-Y empties the field before the new text is typed, which is how the "" case leaves an
    // empty tag.
    f.host.press({k::kRight, k::kEnter, k::kEnter, k::kCtrlY});
    f.host.type(c.typed);
    // Leave the window, answer N (back to the window), leave again, Y.
    f.host.press({k::kEnter, k::kEsc, 'n', k::kEsc, 'y', k::kEsc});
    // Discarding the edit leaves no change, so the manager returns false and the file still equals
    // `original`.
    EXPECT_FALSE(runManager());
    EXPECT_TRUE(sawText(c.question));
    EXPECT_EQ(areaFileBytes(), original);
  }
}

// JAM base files of a base path under the system directory.
void makeBase(const std::string& base) {
  // Writes a one-byte file for each of the four JAM extensions.
  for (const char* ext : {".JDX", ".JHR", ".JDT", ".JLR"}) std::ofstream(base + ext) << "x";
}
bool baseExists(const std::string& base) {
  // Either the header file or the index file counts as a base still present.
  return std::filesystem::exists(base + ".JHR") || std::filesystem::exists(base + ".JDX");
}

TEST_F(AreaManagerTest, ChangingAJamNameDeletesTheOldBaseOnlyWhenNoAreaUsesIt) {
  struct Case {
    bool shared;  // another area has the old base too
    char answer;  // to "Delete JAM files of this area ?"
    bool deleted;
  };
  // Only the case with an unshared base and the answer Y deletes the old files.
  const Case cases[] = {{false, 'y', true}, {false, 'n', false}, {true, 'y', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shared ? "shared " : "") + c.answer);
    const std::string oldBase = sys.path() + "OLD";
    makeBase(oldBase);
    std::vector<AreaRecord> areas = {area("ONE", 1, oldBase)};
    if (c.shared) areas.push_back(area("TWO", 1, oldBase));
    writeAreas(areas);
    seen.clear();
    // "JAM MB name" (hot key J): a new name.
    f.host.press({k::kEnter, 'J', k::kEnter, k::kCtrlY});
    f.host.type(sys.path() + "NEW");
    f.host.press({k::kEnter, k::kEsc, static_cast<int>(c.answer), k::kEsc});
    EXPECT_TRUE(runManager());
    // The question appears in every case. With a second area on the old base, answering Y still
    // keeps the files.
    EXPECT_TRUE(sawText(kDeleteJamFilesText));
    EXPECT_EQ(baseExists(oldBase), !c.deleted);
    // Whatever the answer, record 0 now holds the new base name.
    EXPECT_EQ(test::readAreaFile(sys.path(), state.config.maxExports)[0].msgBasePath,
              sys.path() + "NEW");
  }
}

TEST_F(AreaManagerTest, AJamNameAnotherAreaHasAsksToEditIt) {
  writeAreas({area("ONE", 1, "/jam/one"), area("TWO", 1, "/jam/two")});
  // TWO takes ONE's base: asked, Y edits again, then a free name.
  f.host.press({k::kRight, k::kEnter, 'J', k::kEnter, k::kCtrlY});
  // The name differs from ONE's base only in case and is still reported as taken; answering Y goes
  // back to editing the field.
  f.host.type("/JAM/ONE");
  f.host.press({k::kEnter, 'y', k::kCtrlY});
  f.host.type("/jam/three");
  f.host.press({k::kEnter, k::kEsc, 'n', k::kEsc});
  EXPECT_TRUE(runManager());
  EXPECT_TRUE(sawText(kBaseNameUsedText));
  std::vector<AreaRecord> after = test::readAreaFile(sys.path(), state.config.maxExports);
  EXPECT_STREQ(after[1].msgBasePath, "/jam/three");
}

TEST_F(AreaManagerTest, InsertAddsAnAreaFromTheDefaultsAtItsPlace) {
  writeAreas({area("ALPHA"), area("GAMMA")});
  // The inserted record is built from state.areaDefaults, here with daysOld set to 30.
  state.areaDefaults = defaultAreaDefaults();
  state.areaDefaults.daysOld = 30;
  f.host.press({k::kIns, k::kEnter});
  f.host.type("beta");
  // Esc leaves the window and 'y' answers the question about adding the area.
  f.host.press({k::kEnter, k::kEsc, 'y', k::kEsc});
  EXPECT_TRUE(runManager());
  // The typed tag is stored upper-case and placed by tag between ALPHA and GAMMA.
  EXPECT_EQ(tags(), (std::vector<std::string>{"ALPHA", "BETA", "GAMMA"}));
  AreaRecord beta = test::readAreaFile(sys.path(), state.config.maxExports)[1];
  EXPECT_EQ(beta.daysOld, 30);
  EXPECT_EQ(beta.options, kAreaSecurity | kAreaActive);
  EXPECT_EQ(beta.group, 1u);
  std::vector<uint8_t> after = areaFileBytes();
  EXPECT_EQ(record(after, 0), record(original, 0));
  // GAMMA moves from index 1 to 2 with its bytes unchanged.
  EXPECT_EQ(record(after, 2), record(original, 1));
}

TEST_F(AreaManagerTest, InsertRefusesABadRecordWithTheQuestionsText) {
  struct Case {
    const char* tag;
    const char* jam;
    const char* question;
  };
  const Case cases[] = {
      {"", "", kEmptyNameDiscardRecordText},
      {"NEW", "C:\\JAM\\", kInvalidJamNameText},  // defaults making JAM areas
      {"gamma", "", kNameInUseDiscardRecordText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    writeAreas({area("ALPHA"), area("GAMMA")});
    state.areaDefaults = defaultAreaDefaults();
    // strcpy copies into the fixed-size fields of the defaults, and every case's text fits them.
    std::strcpy(state.areaDefaults.areaName, c.tag);
    std::strcpy(state.areaDefaults.msgBasePath, c.jam);
    // A JAM name comes with board 2, the board that makes JAM areas; the other cases keep board 0.
    state.areaDefaults.board = c.jam[0] != '\0' ? 2 : 0;
    seen.clear();
    // Leave the window, "Add this area?" Y, question N (back to the
    // window), leave, Y, question Y (discarded).
    f.host.press({k::kIns, k::kEsc, 'y', 'n', k::kEsc, 'y', 'y', k::kEsc});
    // Each case ends with the record discarded, so nothing changes and the file stays as written.
    EXPECT_FALSE(runManager());
    EXPECT_TRUE(sawText(c.question));
    EXPECT_EQ(areaFileBytes(), original);
  }
}

TEST_F(AreaManagerTest, CopyTakesTheCurrentAreaWithoutItsBoardOrBase) {
  AreaRecord hudson = area("HUDSON", 1, "", 7);
  hudson.daysOld = 12;
  AreaRecord jam = area("JAMMED", 1, "/jam/jammed");
  jam.msgs = 99;
  writeAreas({hudson, jam});
  // F6 copies the current area, HUDSON, and Ctrl-Y clears the copied tag before the new one is
  // typed.
  f.host.press({k::function(6), k::kEnter, k::kCtrlY});
  f.host.type("HUDSON2");
  f.host.press({k::kEnter, k::kEsc, 'y'});
  // End moves to the last area, JAMMED, before the second copy.
  f.host.press({k::kEnd, k::function(6)});
  f.host.press({k::kEnter, k::kCtrlY});
  f.host.type("JAMMED2");
  // The base name is still the directory: refused, back to the window.
  f.host.press({k::kEnter, k::kEsc, 'y', 'n', 'J', k::kEnter});
  f.host.type("/jam/other");
  f.host.press({k::kEnter, k::kEsc, 'y', k::kEsc});
  EXPECT_TRUE(runManager());
  std::vector<AreaRecord> after = test::readAreaFile(sys.path(), state.config.maxExports);
  // The copies sort right after their sources: HUDSON, HUDSON2, JAMMED, JAMMED2.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_STREQ(after[1].areaName, "HUDSON2");
  // The copy drops HUDSON's board 7 but keeps its days-old value and, for JAMMED2, the message
  // count.
  EXPECT_EQ(after[1].board, 0);
  EXPECT_EQ(after[1].daysOld, 12);
  EXPECT_STREQ(after[3].areaName, "JAMMED2");
  EXPECT_STREQ(after[3].msgBasePath, "/jam/other");
  EXPECT_EQ(after[3].msgs, 99);
}

TEST_F(AreaManagerTest, DeleteAsksAndTakesTheAreaAndItsBaseAway) {
  const std::string base = sys.path() + "GONE";
  makeBase(base);
  writeAreas({area("ALPHA"), area("GONE", 1, base), area("ZED")});
  // Right selects GONE, and both questions that follow are answered Y.
  f.host.press({k::kRight, k::kDel, 'y', 'y', k::kEsc});
  EXPECT_TRUE(runManager());
  EXPECT_TRUE(sawText(kDeleteEntryText));
  EXPECT_FALSE(baseExists(base));
  std::vector<uint8_t> expected = expectedHeader(original, 2);
  // The expected file is the original with record 1's bytes cut out and the header count set to 2.
  expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(kHeader + recordSize),
                 expected.begin() + static_cast<std::ptrdiff_t>(kHeader + 2 * recordSize));
  EXPECT_EQ(areaFileBytes(), expected);
}

TEST_F(AreaManagerTest, GroupFilterSkipsOtherGroupsAndSaysWhenItsGroupEmpties) {
  writeAreas({area("A1"), area("B1", 2), area("A2"), area("B2", 2)});
  std::vector<std::string> screens;
  // Group B: B1, Right to B2; delete both; the next move says so.
  f.host.press(
      {k::function(4), 'b', k::kRight, k::kDel, 'y', k::kDel, 'y', k::kRight, k::kEnter, k::kEsc});
  f.host.beforeKey = [&](int) { screens.push_back(screenText(f.tk.screen())); };
  EXPECT_TRUE(areaManager(f.tk, state));
  // screens[i] is the screen before key i, so screens[2] is the first one after the group was
  // chosen.
  EXPECT_NE(screens[2].find("Area name   B1"), std::string::npos) << screens[2];
  EXPECT_NE(screens[2].find(" Group B "), std::string::npos);
  EXPECT_NE(screens[3].find("Area name   B2"), std::string::npos) << screens[3];
  // After both deletions, the next Right shows the message, and the Enter that follows returns to
  // all groups.
  EXPECT_NE(screens[8].find("No areas found in group B."), std::string::npos) << screens[8];
  EXPECT_NE(screens[9].find(" All groups "), std::string::npos) << screens[9];
  EXPECT_EQ(tags(), (std::vector<std::string>{"A1", "A2"}));
}

TEST_F(AreaManagerTest, GlobalChangeCopiesOnlyTheMarkedFields) {
  AreaRecord a = area("ALPHA");
  a.msgs = 500;
  AreaRecord b = area("BETA");
  b.daysOld = 20;
  AreaRecord c = area("GAMMA");
  writeAreas({a, b, c});
  // "# Messages " gets a value but is not marked (Del unmarks it);
  // "# Days old " is changed, which marks it.
  f.host.press({k::function(3), 'M', k::kEnter, '7', k::kEnter, k::kDel, 'D', k::kEnter, '2', '0',
                k::kEnter, k::kEsc, k::kEnter, k::kEsc});
  EXPECT_TRUE(runManager());
  // BETA already has 20 days, so only ALPHA and GAMMA are counted as changed, and ALPHA's 500
  // messages stay.
  EXPECT_TRUE(sawText("2 of 3 selected records changed")) << seen;
  std::vector<uint8_t> expected = expectedHeader(original, 3);
  uint16_t days = 20;
  std::memcpy(field(expected, 0, area_layout::kDaysOld), &days, 2);
  std::memcpy(field(expected, 2, area_layout::kDaysOld), &days, 2);
  EXPECT_EQ(areaFileBytes(), expected);
}

TEST_F(AreaManagerTest, GlobalChangeReachesIntoTheBbsInfoAndCopiesOneBitOfAByte) {
  AreaRecord a = area("ALPHA");
  a.bbsAttrib = kBbsDeletes;
  AreaRecord b = area("BETA");
  b.bbsAttrib = kBbsCombined;
  writeAreas({a, b});
  // "BBS info    " (Board is not changeable globally), "Combined" toggled.
  f.host.press(
      {k::function(3), 'B', k::kEnter, 'C', k::kEnter, k::kEsc, k::kEsc, k::kEnter, k::kEsc});
  EXPECT_TRUE(runManager());
  EXPECT_TRUE(sawText("1 of 2 selected records changed")) << seen;
  // ALPHA gains Combined and keeps its Deletes bit; BETA already had Combined, so it is not
  // counted.
  std::vector<uint8_t> expected = expectedHeader(original, 2);
  *field(expected, 0, area_layout::kBbsAttrib) = kBbsDeletes | kBbsCombined;
  EXPECT_EQ(areaFileBytes(), expected);
}

TEST_F(AreaManagerTest, AnEmptyListTakesOnlyInsert) {
  writeAreas({});
  // Right, Del and Enter are all refused with the empty-list message, and Del never reaches its
  // delete question.
  f.host.press({k::kRight, k::kDel, k::kEnter, k::kEsc});
  EXPECT_FALSE(runManager());
  // The empty-list message is seen, and the file stays unchanged.
  EXPECT_TRUE(sawText(kEmptyListText));
  EXPECT_FALSE(sawText(kDeleteEntryText));
  EXPECT_EQ(areaFileBytes(), original);
}

TEST_F(AreaManagerTest, BoardRulesOfTheWindow) {
  AreaRecord jam = area("JAMMED", 1, "/jam/x");
  jam.boardCode = 600;
  writeAreas({area("HUDSON", 1, "", 3), jam, area("PASS")});
  // "BBS info    " (the second B), then "Board cd" in it (the next B).
  auto boardCode = [&] { f.host.press({k::kEnter, 'B', 'B', k::kEnter, 'B', k::kEnter}); };
  // HUDSON and PASS: refused with a message.
  boardCode();
  // Enter dismisses the refusal, two Escs leave the windows, and End moves to PASS.
  f.host.press({k::kEnter, k::kEsc, k::kEsc, k::kEnd});
  boardCode();
  f.host.press({k::kEnter, k::kEsc, k::kEsc, k::kLeft});
  // JAMMED: its code moves to the next free code (601).
  boardCode();
  f.host.press({k::kDown, k::kEnter, k::kEsc, k::kEsc, k::kEsc});
  // Only the messages and the stored code are checked, so the return value is not used.
  runManager();
  EXPECT_TRUE(sawText(kBoardCodeHudsonText));
  EXPECT_TRUE(sawText(kBoardCodePassThroughText));
  EXPECT_EQ(test::readAreaFile(sys.path(), state.config.maxExports)[1].boardCode, 601);
}

TEST_F(AreaManagerTest, NewAreasFoundByTheTossAreOfferedPrefilled) {
  const std::string jam = sys.path() + "jam/";
  std::filesystem::create_directories(jam);
  writeAreas({area("ALPHA", 1, jam + "NEWSTEST")});
  // Two entries in the file of areas the toss found; only news.test carries an origin address and
  // AKA.
  std::vector<BadEchoRecord> entries(2);
  std::strcpy(entries[0].tag, "first.one");
  std::strcpy(entries[1].tag, "news.test");
  entries[1].origin = NodeAddress{2, 250, 5, 0};
  entries[1].aka = 0;
  ASSERT_TRUE(writeBadEchoFile(entries));
  // With two new areas recorded, the manager opens Insert prefilled from the last entry.
  state.newAreaCount = 2;
  state.areaDefaults = defaultAreaDefaults();
  state.areaDefaults.board = 2;  // JAM bases for new areas
  std::strcpy(state.areaDefaults.msgBasePath, jam.c_str());
  f.tk.longFileNames = true;
  // The manager starts with Insert on the last entry: leave, add, leave.
  f.host.press({k::kEsc, 'y', k::kEsc});
  EXPECT_TRUE(runManager());
  // The tag is shown upper-case, and the comment keeps it as it was found.
  EXPECT_TRUE(sawText("Area name   NEWS.TEST"));
  std::vector<AreaRecord> after = test::readAreaFile(sys.path(), state.config.maxExports);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_STREQ(after[1].areaName, "NEWS.TEST");
  EXPECT_STREQ(after[1].comment, "news.test");
  // NEWSTEST is ALPHA's base: the name counts on.
  EXPECT_EQ(after[1].msgBasePath, jam + "NEWSTES0");
  // The origin address becomes the first export link.
  EXPECT_EQ(after[1].exports[0].address, (NodeAddress{2, 250, 5, 0}));
  EXPECT_EQ(after[1].board, 0);
  // The entry not taken stays for later.
  std::vector<BadEchoRecord> left;
  // Taking news.test removes only that entry from the file.
  ASSERT_TRUE(readBadEchoFile(BadEchoCount::RoundUp, left));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_STREQ(left[0].tag, "first.one");
}

TEST_F(AreaManagerTest, AHeaderlessAreaFileIsConvertedAndAMissingOneStartsEmpty) {
  // One record of the first versions: the tag at offset 129, the board at 80.
  std::string old(kHeaderlessAreaRecordSize, '\0');
  // One headerless record of kHeaderlessAreaRecordSize bytes; all bytes except the tag and the
  // board stay zero.
  old.replace(129, 8, "OLD.AREA");
  old[80] = 9;
  { std::ofstream(sys.file("NORVA.AR"), std::ios::binary) << old; }
  f.host.press({k::kEsc});
  // The conversion counts as a change, so the file is written back with a header.
  EXPECT_TRUE(runManager());
  EXPECT_TRUE(sawText("Area name   OLD.AREA")) << seen;
  std::vector<AreaRecord> areas = test::readAreaFile(sys.path(), state.config.maxExports);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_STREQ(areas[0].areaName, "OLD.AREA");
  EXPECT_EQ(areas[0].board, 9);

  std::filesystem::remove(sys.file("NORVA.AR"));
  seen.clear();
  f.host.press({k::kEsc});
  // A missing file gives an empty list and no change, and reading it back yields no records.
  EXPECT_FALSE(runManager());
  EXPECT_TRUE(sawText(kEmptyListText));
  EXPECT_TRUE(test::readAreaFile(sys.path(), state.config.maxExports).empty());
}

TEST_F(AreaManagerTest, TheOldVersionCopyFollowsASave) {
  writeAreas({area("ALPHA"), area("BETA")});
  const std::string old = sys.path() + "old/";
  std::filesystem::create_directories(old);
  // Copies in the old format go to this directory after each save.
  setFieldText(state.config.oldCfgPath, old);
  f.host.press({k::kDel, 'y', k::kEsc});
  EXPECT_TRUE(runManager());
  // After ALPHA is deleted one area is left, so the copy is a header plus one record of the old
  // record size.
  EXPECT_EQ(std::filesystem::file_size(old + "NORVA.AR"), kHeader + kOldAreaRecordSize);

  // The system directory itself is refused with a message.
  setFieldText(state.config.oldCfgPath, sys.path());
  seen.clear();
  // The delete still saves, so the manager returns true; Enter dismisses the message about the
  // same directory.
  f.host.press({k::kDel, 'y', k::kEsc, k::kEnter});
  EXPECT_TRUE(runManager());
  EXPECT_TRUE(sawText(kOldCfgSameDirText));
}

TEST_F(AreaManagerTest, ThePickListChoosesAnAreaByTagOrByComment) {
  AreaRecord a = area("ALPHA");
  std::strcpy(a.comment, "zulu");
  AreaRecord b = area("BETA");
  std::strcpy(b.comment, "alpha");
  writeAreas({a, b, area("GAMMA", 2)});
  std::vector<std::string> screens;
  // F5: Down to BETA, Enter; F5 again: Right orders by comment (BETA
  // first), End to the last line (ALPHA), Enter.
  f.host.press({k::function(5), k::kDown, k::kEnter, k::function(5), k::kRight, k::kEnd, k::kEnter,
                k::kEsc});
  f.host.beforeKey = [&](int) { screens.push_back(screenText(f.tk.screen())); };
  areaManager(f.tk, state);
  ASSERT_EQ(screens.size(), 8u);
  EXPECT_NE(screens[1].find(" Areas "), std::string::npos) << screens[1];
  EXPECT_NE(screens[1].find(" GAMMA                                              B"),
            std::string::npos)
      << screens[1];
  EXPECT_NE(screens[3].find("Area name   BETA"), std::string::npos) << screens[3];
  // After Right the list is ordered by comment, so BETA, with comment "alpha", comes before ALPHA,
  // with comment "zulu".
  EXPECT_LT(screens[5].find(" BETA "), screens[5].find(" ALPHA ")) << screens[5];
  // End moves to the last line, ALPHA, and Enter selects it.
  EXPECT_NE(screens[7].find("Area name   ALPHA"), std::string::npos) << screens[7];
}

TEST_F(AreaManagerTest, ANetmailBoardIsEditedInTheAreaWindowAndOnlyItsEntriesChange) {
  writeAreas({area("HUDSON", 1, "", 7)});
  const Config before = state.config;
  std::vector<std::string> screens;
  // "# Days old " 14, then "Board": the picker's Home is the first free
  // board; board 7 belongs to an area.
  f.host.press({'D', k::kEnter, '1', '4', k::kEnter, 'B', k::kEnter, k::kHome, k::kEnter, k::kEsc});
  f.host.beforeKey = [&](int) { screens.push_back(screenText(f.tk.screen())); };
  // Netmail entry 3 is edited in the area window, and the result reports a change.
  EXPECT_TRUE(editNetmailBoard(f.tk, state, 3));
  EXPECT_TRUE(f.host.allKeysUsed());
  EXPECT_NE(screens[0].find("Area name   Netmail AKA 3"), std::string::npos) << screens[0];
  EXPECT_EQ(state.config.netDaysOld[3], 14);
  EXPECT_EQ(state.config.netmailBoard[3], 1);
  Config expected = before;
  expected.netDaysOld[3] = 14;
  expected.netmailBoard[3] = 1;
  // Comparing the whole Config byte for byte shows that only the two entries of index 3 changed.
  EXPECT_EQ(std::memcmp(&expected, &state.config, sizeof expected), 0);
}

TEST_F(AreaManagerTest, TheAreaDefaultsTakeADirectoryForNewJamBases) {
  const std::string dir = sys.path() + "msgbase/";
  f.host.press({'J', k::kEnter});
  f.host.type(dir);
  f.host.press({k::kEnter, k::kEsc});
  // A JAM name ending in '/' is kept here as a directory for new bases; the insert tests refuse
  // such a name in a record.
  EXPECT_TRUE(editAreaDefaults(f.tk, state));
  EXPECT_TRUE(f.host.allKeysUsed());
  EXPECT_EQ(std::string(state.areaDefaults.msgBasePath), dir);
}

TEST(ExportListTest, InsertMarkAndDeleteKeepTheListSortedWithOneMarkEach) {
  testing::ToolkitFixture f;
  AreaRecord a = test::makeArea("ALPHA", {{1, 1, 5, 0}, {2, 2, 2, 0}});
  f.host.press({k::kIns});
  // The new address is placed in sorted order among 1:1/5 and 2:2/2.
  f.host.type("1:2/3");
  // 'r' then 'w' leave only the write-only mark, since an entry keeps one mark; 'l' after Down
  // locks 2:2/2.
  f.host.press({k::kEnter, 'r', 'w', k::kDown, 'l', k::kIns});
  // 1:1/5 is already in the list, so it is refused with kNodeInListText.
  f.host.type("1:1/5");
  // Home then Del with 'y' removes 1:1/5.
  f.host.press({k::kEnter, k::kEnter, k::kHome, k::kDel, 'y'});
  std::vector<std::string> screens;
  f.host.beforeKey = [&](int) { screens.push_back(screenText(f.tk.screen())); };
  f.host.press({k::kEsc});
  EXPECT_TRUE(editExportList(f.tk, a, 64));
  EXPECT_TRUE(f.host.allKeysUsed());
  ASSERT_EQ(exportCount(a), 2);
  EXPECT_EQ(a.exports[0], (ExportLink{{1, 2, 3, 0}, kExportWriteOnly, 0}));
  EXPECT_EQ(a.exports[1], (ExportLink{{2, 2, 2, 0}, kExportLocked, 0}));
  // The slot freed at the end of the list is zeroed.
  EXPECT_EQ(a.exports[2], ExportLink{});
  bool refused = false;
  for (const std::string& screen : screens)
    refused = refused || screen.find(kNodeInListText) != std::string::npos;
  EXPECT_TRUE(refused);
  // The screen before the final Esc shows each remaining node with its mark.
  EXPECT_NE(screens.back().find("1:2/3                 w/o"), std::string::npos) << screens.back();
  EXPECT_NE(screens.back().find("2:2/2                 lock"), std::string::npos);
}

TEST(ExportListTest, AFullListTakesNoMoreNodes) {
  testing::ToolkitFixture f;
  AreaRecord a = test::makeArea("ALPHA", {{1, 1, 5, 0}, {2, 2, 2, 0}});
  const AreaRecord before = a;
  f.host.press({k::kIns, k::kEsc});  // no address window: Esc closes the list
  // The limit of 2 equals the two links already present, so Ins adds nothing, the call reports no
  // change and no byte differs.
  EXPECT_FALSE(editExportList(f.tk, a, 2));
  EXPECT_TRUE(f.host.allKeysUsed());
  EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0);
}

TEST_F(AreaManagerTest, LinkingAnUplinkAsksOnceAndSendsOneRequestForEveryArea) {
  writeAreas({area("ALPHA"), area("BETA")});
  state.config.uplinks[0].address = NodeAddress{2, 250, 99, 0};
  std::strcpy(state.config.uplinks[0].areaFixProg, "AreaFix");
  std::strcpy(state.config.uplinks[0].areaFixPwd, "SECRET");
  int keysOnQuestion = 0;
  auto link = [&] {
    // Enter opens the window, the E hot key reaches the export list, and Ins adds the typed node.
    f.host.press({k::kEnter, 'E', k::kEnter, k::kIns});
    f.host.type("2:250/99");
    f.host.press({k::kEnter});
  };
  link();
  // The request question is answered Y for ALPHA; Right then moves to BETA.
  f.host.press({'y', k::kEsc, k::kEsc, k::kRight});
  link();
  // Linking BETA gets no second question, so three Escs are enough to leave.
  f.host.press({k::kEsc, k::kEsc, k::kEsc});
  f.host.beforeKey = [&](int) {
    // The count is of keys pressed while the question is on the screen; exactly one means it was
    // asked once.
    if (screenShows(f.tk.screen(), "Send uplink request to node 2:250/99?")) ++keysOnQuestion;
  };
  EXPECT_TRUE(areaManager(f.tk, state));
  EXPECT_TRUE(f.host.allKeysUsed());
  EXPECT_EQ(keysOnQuestion, 1);
  for (const AreaRecord& a : test::readAreaFile(sys.path(), state.config.maxExports)) {
    EXPECT_EQ(a.exports[0].address, (NodeAddress{2, 250, 99, 0}));
  }
  std::vector<std::string> messages;
  for (const auto& entry : std::filesystem::directory_iterator(sys.path() + "netmail")) {
    std::ifstream in(entry.path(), std::ios::binary);
    messages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(messages.size(), 1u);
  // A single request lists both tags, each followed by a CR, and carries the AreaFix password set
  // for the uplink.
  EXPECT_NE(messages[0].find("ALPHA\rBETA\r---\r"), std::string::npos);
  EXPECT_NE(messages[0].find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace norva::setup
