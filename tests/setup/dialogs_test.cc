// Message boxes, questions and the address short forms.
#include "setup/dialogs.h"

#include <gtest/gtest.h>

#include "setup/address_entry.h"
#include "setup/file_name_entry.h"
#include "setup/keys.h"
#include "tests/support/scripted_screen.h"
#include "tests/support/temp_dir.h"

namespace norva::setup {
namespace {

using testing::rowText;
using testing::ToolkitFixture;

// Each case first presses 'x' and F1, which the question ignores, so the answer comes from the
// third key. Enter gives the default, y or n chooses whatever the default is, and Esc comes back
// as the Esc code itself.
TEST(Questions, AnswersOfYesNo) {
  struct Case {
    char defaultKey;
    int pressed;
    int answer;
  };
  // In {'N', 'y', 'Y'} the default is N and a small y is typed, yet the answer is the capital 'Y',
  // so the case of the key does not matter.
  const Case cases[] = {
      {'Y', key::kEnter, 'Y'}, {'N', key::kEnter, 'N'}, {'N', 'y', 'Y'},
      {'Y', 'n', 'N'},         {'Y', 'N', 'N'},         {'Y', key::kEsc, key::kEsc},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps a leftover key or window from one case out of the next.
    ToolkitFixture f;
    f.host.press({'x', key::kF1, c.pressed});  // other keys are ignored
    EXPECT_EQ(askYesNo(f.tk, "Save changes ?", c.defaultKey), c.answer);
    EXPECT_TRUE(f.host.allKeysUsed());
    // A count of zero shows that the question window is gone by the time askYesNo returns.
    EXPECT_EQ(f.tk.windowCount(), 0);
  }
  ToolkitFixture f;
  // askKeys passes over 'q' because it is not among "AB" and returns 'B'. Unlike askYesNo, it
  // gives 0 on Esc, not the key code.
  f.host.press({'q', 'B'});
  EXPECT_EQ(askKeys(f.tk, "Which one ?", "AB"), 'B');
  f.host.press({key::kEsc});
  EXPECT_EQ(askKeys(f.tk, "Which one ?", "AB"), 0);
}

TEST(Questions, LayoutOfTheQuestionWindow) {
  ToolkitFixture f;
  f.tk.showStatus("help");
  f.host.press({key::kEnter});
  // The hook runs while the question waits for Enter, so the window is checked while it is still
  // open.
  f.host.beforeKey = [&](int) {
    const Screen& s = f.tk.screen();
    // Width = text + 4, centred, rows 9..14; the prompt at column 37.
    EXPECT_EQ(rowText(s, 9), std::string(31, ' ') + "╔════════════════╗");
    // The prompt is 14 characters, so the frame is 18 wide. Centred on 80 columns, it starts at
    // column (80 - 18) / 2 = 31.
    EXPECT_EQ(rowText(s, 11), std::string(31, ' ') + "║ Save changes ? ║");
    // The capital Y in the prompt marks 'Y' as the default.
    EXPECT_EQ(s.textAt(37, 12, 5), "[Y/n]");
    EXPECT_EQ(rowText(s, 14).substr(31, 3), "╚");
    EXPECT_EQ(rowText(s, kStatusRow), "");  // the help line is cleared
  };
  askYesNo(f.tk, "Save changes ?", 'Y');
}

TEST(Questions, MessageBoxWaitsForAnyKeyAndGivesTheScreenBack) {
  ToolkitFixture f;
  // This text lies under where the box will be drawn. It must show again after the box closes,
  // which proves the box gives back what it covered.
  f.tk.screen().putText("under", 36, 11, 7);
  f.host.press({'z'});
  bool shown = false;
  f.host.beforeKey = [&](int) { shown = testing::screenShows(f.tk.screen(), "File not found"); };
  messageBox(f.tk, "File not found");
  EXPECT_TRUE(shown);
  EXPECT_EQ(f.tk.screen().textAt(36, 11, 5), "under");
}

// Only the parts that are missing come from the reference AKA. With akas[0] = 2:280/1, "5/10"
// takes only zone 2, ".3" takes zone, net and node, and "7" takes zone and net, while its point
// stays 0.
TEST(ShortAddresses, MissingLeadingPartsComeFromTheReference) {
  AkaEntry akas[32] = {};
  akas[0].address = {2, 280, 1, 0};
  akas[3].address = {21, 5, 7, 0};
  struct Case {
    const char* text;
    int aka;
    ShortAddressResult result;
    NodeAddress expected;
  };
  using R = ShortAddressResult;
  const Case cases[] = {
      {"5/10", 0, R::kOk, {2, 5, 10, 0}},
      {".3", 0, R::kOk, {2, 280, 1, 3}},
      {"7", 0, R::kOk, {2, 280, 7, 0}},
      {"7.2", 0, R::kOk, {2, 280, 7, 2}},
      {"5/10.4", 3, R::kOk, {21, 5, 10, 4}},
      {".3", 3, R::kOk, {21, 5, 7, 3}},
      {".3", 9, R::kOk, {2, 280, 1, 3}},  // an undefined reference: the main address
      {"1:2/3.4", 3, R::kOk, {1, 2, 3, 4}},
      {"x", 0, R::kInvalid, {}},
      {"5/", 0, R::kInvalid, {}},
      {"2:280", 0, R::kInvalid, {}},
      {"5/10x", 0, R::kInvalid, {}},
      {"70000", 0, R::kInvalid, {}},
      {"", 0, R::kEmpty, {}},
  };
  for (const Case& c : cases) {
    // The address starts as 9:9/9.9, so the expected {} in the failing cases shows that the
    // address is zeroed, not left as it was.
    NodeAddress a{9, 9, 9, 9};
    EXPECT_EQ(parseShortAddress(c.text, c.aka, akas, a), c.result) << c.text;
    EXPECT_EQ(a, c.expected) << c.text;
  }
  // With no main address, a short form that needs a reference fails with kNoMainAddress. An
  // address that carries its own zone needs no reference and succeeds.
  AkaEntry none[32] = {};
  NodeAddress a;
  EXPECT_EQ(parseShortAddress(".3", 0, none, a), R::kNoMainAddress);
  EXPECT_EQ(parseShortAddress("1:2/3", 0, none, a), R::kOk);
}

TEST(ShortAddresses, EnterAddressReportsAnInvalidNode) {
  AkaEntry akas[32] = {};
  akas[0].address = {2, 280, 1, 0};
  ToolkitFixture f;
  // The toolkit's AKA table is the reference that enterAddress uses to complete ".3".
  f.tk.akas = akas;
  f.host.type(".3");
  f.host.press({key::kEnter});
  EXPECT_EQ(enterAddress(f.tk, " Node ", 10, 8, 0), (NodeAddress{2, 280, 1, 3}));

  bool shown = false;
  f.host.beforeKey = [&](int k) {
    if (k == ' ') shown = testing::screenShows(f.tk.screen(), "Invalid node number");
  };
  // "1:2" has no node part, so the message comes and Space closes it. enterAddress then returns an
  // empty address and does not go back to editing.
  f.host.press({'1', ':', '2', key::kEnter, ' '});
  EXPECT_EQ(enterAddress(f.tk, " Node ", 10, 8, 0), NodeAddress{});
  EXPECT_TRUE(shown);
  EXPECT_TRUE(f.host.allKeysUsed());
}

// refusedFileName gives the reason text, or an empty string when the name is allowed. Device names
// match in any case and even with a directory and extension, but "console.txt" is no device.
// "NORVA.AR" is refused only for output.
TEST(FileNames, DevicesAndTheSuitesOwnFilesAreRefused) {
  struct Case {
    const char* name;
    FileUse use;
    const char* why;
  };
  const Case cases[] = {
      {"con", FileUse::kInput, kConsoleDeviceText},
      {"/tmp/CON.TXT", FileUse::kOutput, kConsoleDeviceText},
      {"clock$", FileUse::kInput, kClockDeviceText},
      {"norva.cfg", FileUse::kOutput, kSystemFileText},
      {"/tmp/NorvaX.log", FileUse::kOutput, kSystemFileText},
      {"NORVA.AR", FileUse::kOutput, kSystemFileText},
      {"NORVA.AR", FileUse::kInput, ""},
      {"NORVA.TXT", FileUse::kOutput, ""},
      {"console.txt", FileUse::kOutput, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(refusedFileName(c.name, c.use), c.why) << c.name;
}

TEST(FileNames, AnExistingOutputFileNeedsAYes) {
  test::TempDir dir;
  dir.write("list.txt", "old");
  ToolkitFixture f;
  // A refused name, then the existing file declined, then accepted.
  f.host.type("norva.nod");
  f.host.press({key::kEnter, ' ', key::kCtrlY});
  f.host.type(dir / "list.txt");
  // The second Enter answers the overwrite question with its default, which declines. The third
  // Enter submits the same name again, and 'y' accepts it.
  f.host.press({key::kEnter, key::kEnter, key::kEnter, 'y'});
  EXPECT_EQ(askFileName(f.tk, " List ", FileUse::kOutput), dir / "list.txt");
  EXPECT_TRUE(f.host.allKeysUsed());
  // Esc gives no name at all and leaves no window open.
  f.host.press({key::kEsc});
  EXPECT_EQ(askFileName(f.tk, " List ", FileUse::kOutput), std::nullopt);
  EXPECT_EQ(f.tk.windowCount(), 0);
}

}  // namespace
}  // namespace norva::setup
