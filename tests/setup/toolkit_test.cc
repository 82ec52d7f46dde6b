// The window stack, the status line, the clock and the DOS shell key.
#include "setup/toolkit.h"

#include <gtest/gtest.h>

#include "setup/keys.h"
#include "tests/support/scripted_screen.h"

namespace norva::setup {
namespace {

using testing::rowText;
using testing::ToolkitFixture;

TEST(Windows, ClosingGivesBackEveryCoveredCellWithItsShadow) {
  ToolkitFixture f;
  Screen& s = f.tk.screen();
  for (int row = 0; row < kScreenRows; ++row) {
    for (int col = 0; col < kScreenColumns; ++col) {
      s.at(col, row) =
          Cell{static_cast<uint8_t>('a' + (row + col) % 26), static_cast<uint8_t>(row * 3 + col)};
    }
  }
  const Screen before = s;
  ASSERT_TRUE(f.tk.openWindow(" Test ", 10, 5, 30, 9));
  // Frame (Winter style 0x19: double lines, title at the right, shadow).
  EXPECT_EQ(platform::cp437ToUtf8(s.textAt(10, 5, 21)), "╔════════════ Test ═╗");
  EXPECT_EQ(s.textAt(31, 5, 49), before.textAt(31, 5, 49));
  EXPECT_EQ(s.at(10, 6).character, 0xBA);
  EXPECT_EQ(s.at(11, 6).character, ' ');
  EXPECT_EQ(s.at(11, 6).attribute, 0x70);  // label 0 on window background 7
  EXPECT_EQ(s.at(10, 5).attribute, 0x7F);  // frame 15 on 7
  // The shadow darkens two columns right and one row below, keeping the text.
  EXPECT_EQ(s.at(31, 6), (Cell{before.at(31, 6).character, kShadowAttribute}));
  EXPECT_EQ(s.at(32, 10), (Cell{before.at(32, 10).character, kShadowAttribute}));
  EXPECT_EQ(s.at(31, 5), before.at(31, 5));
  EXPECT_EQ(s.at(11, 10), before.at(11, 10));
  f.tk.closeWindow();
  EXPECT_EQ(s.cells(), before.cells());
}

TEST(Windows, TheCoveredFrameTakesItsColourAndGetsTheFrameColourBack) {
  ToolkitFixture f;
  Screen& s = f.tk.screen();
  ASSERT_TRUE(f.tk.openWindow(" Lower ", 2, 2, 40, 12));
  ASSERT_TRUE(f.tk.openWindow(" Upper ", 20, 8, 60, 16));
  const ColorSet& c = colorSet(1);
  EXPECT_EQ(s.at(2, 2).attribute, c.windowBackground << 4 | c.coveredFrame);
  EXPECT_EQ(s.at(2, 7).attribute, c.windowBackground << 4 | c.coveredFrame);
  EXPECT_EQ(s.at(20, 8).attribute, c.windowBackground << 4 | c.frame);
  f.tk.closeWindow();
  EXPECT_EQ(s.at(2, 2).attribute, c.windowBackground << 4 | c.frame);
  EXPECT_EQ(s.at(40, 12).attribute, c.windowBackground << 4 | c.frame);
  // The title keeps the title colours in both states.
  EXPECT_EQ(platform::cp437ToUtf8(s.textAt(2, 2, 39)), "╔═════════════════════════════ Lower ═╗");
}

TEST(Windows, NinetyNineAtMostAndTheHundredthFailsQuietly) {
  ToolkitFixture f;
  for (int i = 0; i < kMaxWindows; ++i) ASSERT_TRUE(f.tk.openWindow("", 0, 0, 5, 3)) << i;
  EXPECT_FALSE(f.tk.openWindow("", 0, 0, 5, 3));
  EXPECT_EQ(f.tk.windowCount(), kMaxWindows);
  for (int i = 0; i < kMaxWindows; ++i) f.tk.closeWindow();
  EXPECT_EQ(f.tk.screen().cells(), Screen().cells());
}

TEST(Windows, MonochromeUsesTheAttributeOfEachCall) {
  testing::ScriptedHost host;
  Toolkit tk(host, true, colorSet(0));
  ASSERT_TRUE(tk.openWindow(" M ", 0, 0, 20, 4));
  EXPECT_EQ(tk.screen().at(0, 0).attribute, kMonoBright);
  EXPECT_EQ(tk.screen().at(1, 1).attribute, colorSet(0).monoInterior);
  EXPECT_EQ(tk.screen().at(17, 0).attribute, kMonoInverse);  // the title
  EXPECT_EQ(tk.screen().at(22, 1).attribute, kMonoNormal);   // shadow
  tk.working();
  EXPECT_EQ(rowText(tk.screen(), kStatusRow), " Working...");
  EXPECT_EQ(tk.screen().at(1, kStatusRow).attribute, kMonoBlink);
}

TEST(StatusLine, HelpTextReplacesTheWholeRow) {
  ToolkitFixture f;
  f.tk.showStatus("A long help line that is here first");
  f.tk.showStatus("Short");
  EXPECT_EQ(rowText(f.tk.screen(), kStatusRow), " Short");
  EXPECT_EQ(f.tk.screen().at(79, kStatusRow).attribute, 0x0E);  // yellow on black
}

TEST(Clock, IsDrawnWhileWaitingAndRedrawnWhenTheMinuteChanges) {
  struct Case {
    int hour, minute;
    const char* text;
  };
  const Case cases[] = {{0, 0, "12:00a"}, {9, 5, " 9:05a"}, {12, 30, "12:30p"}, {23, 59, "11:59p"}};
  for (const Case& c : cases) EXPECT_EQ(clockText(c.hour, c.minute), c.text);

  ToolkitFixture f;
  f.host.time.hour = 13;
  f.host.time.minute = 5;
  f.host.press({'x', 'y'});
  f.host.beforeKey = [&](int k) {
    if (k == 'x') f.host.time.minute = 6;
  };
  EXPECT_EQ(f.tk.getKey(), 'x');
  EXPECT_EQ(f.tk.screen().textAt(73, 1, 6), " 1:05p");
  // The same minute is not drawn again: a text put over it stays.
  f.tk.screen().putText("same", 73, 1, 7);
  f.host.time.minute = 6;
  EXPECT_EQ(f.tk.getKey(), 'y');
  EXPECT_EQ(f.tk.screen().textAt(73, 1, 6), " 1:06p");
}

TEST(DosShell, AltZRunsTheShellAndRestoresTheScreen) {
  ToolkitFixture f;
  ASSERT_TRUE(f.tk.openWindow(" Main ", 3, 6, 30, 12));
  f.host.press({'a', key::kAltZ, 'q'});
  EXPECT_EQ(f.tk.getKey(), 'a');
  const Screen before = f.tk.screen();
  // What the shell left on the screen must not survive.
  f.host.duringShell = [&] { f.tk.screen().fill('#', 0, 0, 79, 24, 7); };
  EXPECT_EQ(f.tk.getKey(), 'q');  // Alt-Z itself is not returned
  EXPECT_EQ(f.host.shells, 1);
  EXPECT_EQ(f.tk.screen().cells(), before.cells());
}

}  // namespace
}  // namespace norva::setup
