// The uplink editor on the in-memory screen: the fields of one uplink
// entry, the areas file check and the entry's label in " Uplink Manager ".
#include "setup/uplink_editor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "common/run.h"
#include "setup/field_editor.h"
#include "setup/haldenx.h"
#include "setup/keys.h"
#include "setup/menu_tree.h"
#include "tests/support/scripted_screen.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva::setup {
namespace {

namespace k = key;
using testing::rowText;
using testing::screenText;

// Points the run and the setup state at a temporary system directory, loads the state and sets the
// main address to 2:280/99. Before every key, it appends the whole screen to seen, so text shown
// for only a moment can still be checked.
class UplinkEditorTest : public ::testing::Test {
 protected:
  UplinkEditorTest() {
    run().systemDir = sys.path();
    state.systemDir = sys.path();
    loadSetupState(state);
    f.tk.systemDir = sys.path();
    state.config.akaList[0].address = NodeAddress{2, 280, 99, 0};
    f.host.beforeKey = [this](int) {
      for (int row = 0; row < kScreenRows; ++row) seen += rowText(f.tk.screen(), row) + "\n";
    };
  }
  // Searches every snapshot at once, so a match may come from any moment of the edit.
  bool sawText(std::string_view text) const { return seen.find(text) != std::string::npos; }

  test::RunScope scope;
  test::SystemDir sys;
  SetupState state;
  testing::ToolkitFixture f;
  std::string seen;
};

TEST_F(UplinkEditorTest, EditsEveryFieldOfTheEntryInMemory) {
  // The areas file has to exist in the system directory for the second file name to be accepted.
  std::ofstream(sys.file("UPLINK.NA")) << "FIDONEWS News\n";
  f.host.press({k::kEnter});
  f.host.type("2:280/7");
  f.host.press({k::kEnter, k::kDown, k::kEnter});
  f.host.type("AreaFix");
  f.host.press({k::kEnter, k::kDown, k::kEnter});
  f.host.type("secret");
  f.host.press({k::kEnter, k::kDown, k::kEnter,  // '+' prefix on
                k::kDown, k::kEnter});           // groups
  f.host.type("ca");
  f.host.press({k::kEnter, k::kDown, k::kDown, k::kEnter, k::kDown, k::kEnter,  // type 1
                k::kDown, k::kEnter});
  // A file that is not there is refused, then one that is.
  f.host.type("missing.na");
  // Two Enters and Ctrl-Y follow the missing name before the real one is typed. The test needs
  // every key used and the file-not-found text seen.
  f.host.press({k::kEnter, k::kEnter, k::kCtrlY});
  f.host.type("uplink.na");
  f.host.press({k::kEnter, k::kEsc});
  // Index 16 is the seventeenth entry, so its window is titled " Uplink 17 ".
  EXPECT_TRUE(editUplink(f.tk, state, 16));
  EXPECT_TRUE(f.host.allKeysUsed()) << screenText(f.tk.screen());
  EXPECT_TRUE(sawText(" Uplink 17 ")) << seen;
  EXPECT_TRUE(sawText(kFileNotFoundText));
  EXPECT_TRUE(sawText("2:280/99"));  // "Origin address": the main address
  const UplinkRecord& u = state.config.uplinks[16];
  EXPECT_EQ(u.address, (NodeAddress{2, 280, 7, 0}));
  EXPECT_STREQ(u.areaFixProg, "AreaFix");
  EXPECT_STREQ(u.areaFixPwd, "secret");
  EXPECT_EQ(u.options, kUplinkAddPlus);
  // Groups typed as "ca" set bit 2 for C and bit 0 for A.
  EXPECT_EQ(u.groups, 0b101u);
  EXPECT_EQ(u.fileType, 1);
  // The name typed as "uplink.na" is stored as "UPLINK.NA".
  EXPECT_STREQ(u.fileName, "UPLINK.NA");
  // The label is the number in two columns, two spaces, then the address padded to 23 columns:
  // "2:280/7" is 7 characters plus 16 spaces.
  EXPECT_EQ(uplinkLabel(16, u), "17  2:280/7" + std::string(16, ' '));
  // The other entries are untouched.
  for (int i = 0; i < kUplinkCount; ++i) {
    if (i != 16) {
      EXPECT_EQ(state.config.uplinks[i].address.zone, 0) << i;
    }
  }
}

// Moving through fields and leaving with Esc changes nothing, so editUplink returns false and the
// label shows 23 blank address columns.
TEST_F(UplinkEditorTest, LeavingWithoutAChangeReportsNone) {
  f.host.press({k::kDown, k::kDown, k::kEsc});
  EXPECT_FALSE(editUplink(f.tk, state, 0));
  EXPECT_EQ(uplinkLabel(0, state.config.uplinks[0]), " 1  " + std::string(23, ' '));
}

}  // namespace
}  // namespace norva::setup
