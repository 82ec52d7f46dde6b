// The pack manager on the in-memory screen: the routing-line checks, edit,
// insert and delete, and the save, checked on the bytes of Norva.PCK.
#include "setup/pack_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/pack_manager_file.h"
#include "common/run.h"
#include "setup/area_manager.h"
#include "setup/haldenx.h"
#include "setup/keys.h"
#include "tests/support/scripted_screen.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva::setup {
namespace {

namespace k = key;
using testing::rowText;
using testing::screenText;

TEST(PackString, ChecksInOrder) {
  Config config{};
  // Entries 0 and 3 of the AKA list are both local, so VIA 2:280/99 and VIA 2:280/98.1 each fail
  // with kViaLocalText.
  config.akaList[0].address = NodeAddress{2, 280, 99, 0};
  config.akaList[3].address = NodeAddress{2, 280, 98, 1};
  struct Case {
    const char* line;
    const char* problem;  // nullptr: passes
  };
  const Case cases[] = {
      {"2:280/* VIA 2:280/1 /C", nullptr},
      {"2:280/* 2:281/* EXCEPT 2:280/5 VIA HOST /H /L", nullptr},
      {"2:280/1#", nullptr},
      {"2:280/1# VIA 2:280/1#", nullptr},
      {"2:280/* via 2:280/1 /c", nullptr},
      {"", kMissingNodeText},
      {"VIA 2:280/1", kMissingNodeText},
      {"EXCEPT 2:280/1", kMissingNodeText},
      {"2:280/X", kBadNodeText},
      {"2:*0", kBadNodeText},
      {"2:280/* EXCEPT VAI", kBadNodeText},
      {"2:280/* VIA", kMissingViaText},
      {"2:280/* VIA 2:280/1#", kBadViaText},
      {"2:280/* VIA 2:280/*", kBadViaText},
      {"2:280/* VIA 2:280/99", kViaLocalText},
      {"2:280/* VIA 2:280/98.1", kViaLocalText},
      {"2:280/* VIA 2:280/1 /X", kIllegalSwitchText},
      {"2:280/* VIA 2:280/1 /CH", kIllegalSwitchText},
      {"2:280/* VIA 2:280/1 2:280/2", kIllegalSwitchText},
  };
  for (const Case& c : cases) {
    // packStringProblem returns nullptr for a passing line; both sides turn nullptr into "passes",
    // so EXPECT_STREQ never compares a null pointer.
    const char* got = packStringProblem(c.line, config);
    EXPECT_STREQ(got == nullptr ? "passes" : got, c.problem == nullptr ? "passes" : c.problem)
        << c.line;
  }
}

class PackManagerTest : public ::testing::Test {
 protected:
  // run() and the state point at the temporary system directory before loadSetupState; the main
  // AKA is set after the load, so it holds whatever config the load produced, and VIA 2:280/99
  // counts as local.
  PackManagerTest() {
    run().systemDir = sys.path();
    state.systemDir = sys.path();
    loadSetupState(state);
    state.config.akaList[0].address = NodeAddress{2, 280, 99, 0};
  }
  // Writes only the first size bytes of the full image; a size below kPackFileSize, such as 4000,
  // makes a short file.
  void writeLines(const std::vector<std::string>& lines, size_t size = kPackFileSize) {
    PackLines image;
    for (size_t i = 0; i < lines.size(); ++i) image.setLine(static_cast<int>(i), lines[i]);
    std::ofstream out(sys.file(kPackFileName), std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.bytes.data()),
              static_cast<std::streamsize>(size));
  }
  // The full-size image the manager must write for these lines, with every other line as PackLines
  // leaves it.
  std::vector<uint8_t> expected(const std::vector<std::string>& lines) const {
    PackLines image;
    for (size_t i = 0; i < lines.size(); ++i) image.setLine(static_cast<int>(i), lines[i]);
    return std::vector<uint8_t>(image.bytes.begin(), image.bytes.end());
  }
  std::vector<uint8_t> fileBytes() const { return test::readBytes(sys.file(kPackFileName)); }
  // Before each key, every screen row is appended to seen, and afterwards every scripted key must
  // have been used; the return value is packManager's, true when the file was written.
  bool runManager() {
    f.host.beforeKey = [this](int) {
      for (int row = 0; row < kScreenRows; ++row) seen += rowText(f.tk.screen(), row) + "\n";
    };
    bool written = packManager(f.tk, state);
    EXPECT_TRUE(f.host.allKeysUsed()) << screenText(f.tk.screen());
    return written;
  }
  bool sawText(std::string_view text) const { return seen.find(text) != std::string::npos; }

  test::RunScope scope;
  test::SystemDir sys;
  SetupState state;
  testing::ToolkitFixture f;
  std::string seen;
};

TEST_F(PackManagerTest, EditInsertAndDeleteAreWrittenOnSave) {
  writeLines({"1:1/* VIA 1:1/1", "2:280/* VIA 2:280/1", "3:3/*"});
  // Line 2 edited in lower case, a line inserted before line 1, the last
  // line ("3:3/*") deleted; Esc and Y save.
  f.host.press({k::kDown, k::kEnter, k::kCtrlY});
  f.host.type("2:281/* via 2:281/1 /c");
  f.host.press({k::kEnter, k::kHome, k::kIns});
  f.host.type("4:4/*");
  f.host.press({k::kEnter, k::kEnd, k::kDel, 'y', k::kEsc, 'y'});
  EXPECT_TRUE(runManager());
  EXPECT_TRUE(sawText(kSavePackText));
  EXPECT_EQ(fileBytes(), expected({"4:4/*", "1:1/* VIA 1:1/1", "2:281/* VIA 2:281/1 /C"}));
}

// Enter raises the question: y reopens the edit, Enter raises it again, n keeps the line, and F10
// saves.
TEST_F(PackManagerTest, AFailedCheckAsksAndNKeepsTheLine) {
  writeLines({});
  // A VIA node that is the main address: Y edits again, N keeps it.
  f.host.press({k::kIns});
  f.host.type("2:280/* VIA 2:280/99");
  f.host.press({k::kEnter, 'y', k::kEnter, 'n', k::kF10});
  EXPECT_TRUE(runManager());
  EXPECT_TRUE(sawText(kViaLocalText)) << seen;
  EXPECT_EQ(fileBytes(), expected({"2:280/* VIA 2:280/99"}));
}

TEST_F(PackManagerTest, EmptyLinesAreRemovedAndNothingIsWrittenWithoutAChange) {
  writeLines({"1:1/*", "2:2/*"});
  const std::vector<uint8_t> original = fileBytes();
  // An insert left empty, an edit cleared (removes the line) then Esc/N.
  f.host.press({k::kIns, k::kEnter, k::kEnter, k::kCtrlY, k::kEnter, k::kEsc, 'n'});
  EXPECT_FALSE(runManager());
  EXPECT_EQ(fileBytes(), original);
  // Esc with nothing changed leaves without a question.
  seen.clear();
  f.host.press({k::kDown, k::kUp, k::kEsc});
  EXPECT_FALSE(runManager());
  EXPECT_FALSE(sawText(kSavePackText));
  // F10 saves an unchanged list.
  std::filesystem::remove(sys.file(kPackFileName));
  f.host.press({k::kF10});
  EXPECT_TRUE(runManager());
  EXPECT_EQ(fileBytes(), expected({}));
}

TEST_F(PackManagerTest, DeletingTheLastLineLeavesThePositionWhereInsAppends) {
  writeLines({"1:1/*", "2:2/*"});
  f.host.press({k::kEnd, k::kDel, 'y', k::kIns});
  f.host.type("3:3/*");
  f.host.press({k::kEnter, k::kF7});
  EXPECT_TRUE(runManager());
  EXPECT_EQ(fileBytes(), expected({"1:1/*", "3:3/*"}));
}

// With all kPackLineCount lines in use, Ins is refused, and Esc leaves without a question or a
// write.
TEST_F(PackManagerTest, AFullListRefusesInsAndAShortFileIsReported) {
  std::vector<std::string> full;
  for (int i = 0; i < kPackLineCount; ++i) full.push_back("1:1/" + std::to_string(i + 1));
  writeLines(full);
  f.host.press({k::kIns, k::kEsc});
  EXPECT_FALSE(runManager());
  EXPECT_EQ(fileBytes(), expected(full));

  // A 4000-byte file is reported with kCantReadPackText; Enter closes the box, and F10 writes a
  // full-size file that keeps both lines.
  writeLines({"1:1/*", "2:2/*"}, 4000);
  seen.clear();
  f.host.press({k::kEnter, k::kF10});  // the message box, then save
  EXPECT_TRUE(runManager());
  EXPECT_TRUE(sawText(kCantReadPackText));
  EXPECT_EQ(fileBytes(), expected({"1:1/*", "2:2/*"}));
}

}  // namespace
}  // namespace norva::setup
