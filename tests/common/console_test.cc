#include "common/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/run.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"

namespace norva {
namespace {

// Standard output goes to a file, so consoleInit chooses plain output.
class PlainConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { consoleInit(); }
  test::RunScope runScope;
  test::StdoutCapture capture;
};

TEST_F(PlainConsoleTest, WritesPlainLinesWithoutEscapes) {
  ASSERT_FALSE(run().console.terminal);
  setColour(kYellow, kRed, 0x0F);
  writeText("Tossing messages...\n");
  writeText("Packets: ");
  writeNumber(42);
  writeChar('!');
  newLine();
  newLine();
  clearScreen();
  setColour(kLightGrey, kBlack, 0x07);
  writeText("after clear\n");
  EXPECT_EQ(capture.take(), "Tossing messages...\nPackets: 42!\n\nafter clear\n");
}

// A row redrawn in place reaches plain output once, in its final state, when
// the cursor leaves it; a row that ends wiped out leaves nothing.
TEST_F(PlainConsoleTest, KeepsOnlyTheFinalStateOfARowRedrawnInPlace) {
  struct Case {
    const char* name;
    std::function<void()> draw;
    const char* expected;
  };
  const Case cases[] = {
      {"counter redrawn at its column",
       [] {
         writeText("Messages: ");
         for (unsigned n = 1; n <= 120; ++n) {
           setColumn(10);
           writeNumber(n);
         }
         newLine();
       },
       "Messages: 120\n"},
      {"shorter text over a longer one",
       [] {
         writeText("Scanning area LOCAL.TEST 45%");
         setColumn(0);
         writeTextAndClearLine("Done");
         newLine();
       },
       "Done\n"},
      {"progress wiped before the next line",
       [] {
         writeText("Unpacking 1/3");
         setColumn(0);
         clearToEndOfLine();
         writeText("Tossing\n");
       },
       "Tossing\n"},
      {"progress wiped and the row left empty",
       [] {
         writeText("Unpacking 1/3");
         setColumn(0);
         writeTextAndClearLine("");
         newLine();
         writeText("next\n");
       },
       "next\n"},
      {"text left of a cleared tail stays",
       [] {
         writeText("Area: LONG.AREA.NAME");
         setColumn(6);
         writeTextAndClearLine("X");
         newLine();
       },
       "Area: X\n"},
      {"column moved past the end pads with blanks",
       [] {
         writeText("ab");
         setColumn(5);
         writeText("c\n");
       },
       "ab   c\n"},
      {"a wiped screen leaves nothing of the open row",
       [] {
         writeText("Waiting for lock");
         clearScreen();
         setColumn(0);
         writeText("Go\n");
       },
       "Go\n"},
  };
  for (const Case& c : cases) {
    consoleInit();
    c.draw();
    EXPECT_EQ(capture.take(), c.expected) << c.name;
  }
}

// Off a terminal nothing is cut at the screen width: a long line (a packet
// report with a long file name) stays one line for grep and the log.
TEST_F(PlainConsoleTest, LongLinesStayWholeAndTheLastRowScrolls) {
  writeText(std::string(85, 'x') + "\n");
  EXPECT_EQ(capture.take(), std::string(85, 'x') + "\n");
  EXPECT_EQ(run().console.row, 1);

  writeText(std::string(80, 'y') + "\n");
  EXPECT_EQ(capture.take(), std::string(80, 'y') + "\n");
  EXPECT_EQ(run().console.row, 2);
  EXPECT_EQ(run().console.column, 0);

  // Text redrawn at a column of a long row still lands in place.
  writeText(std::string(100, 'z'));
  setColumn(10);
  writeText("abc");
  newLine();
  EXPECT_EQ(capture.take(), std::string(10, 'z') + "abc" + std::string(87, 'z') + "\n");

  for (int i = 0; i < 40; ++i) newLine();
  EXPECT_EQ(run().console.row, 24);
  EXPECT_EQ(capture.take(), std::string(40, '\n'));
}

TEST_F(PlainConsoleTest, PositionMovesBecomeLineEndsOrNewLines) {
  writeText("row 0");
  setPosition(2, 3);  // down: row 0 ends, rows 1 and 2 are empty
  writeText("row 3");
  setPosition(0, 1);  // up: plain output cannot go back, a new line starts
  writeText("row 1 again");
  restoreCursor();  // ends the open row
  EXPECT_EQ(capture.take(), "row 0\n\n\n  row 3\nrow 1 again\n");
  EXPECT_EQ(run().console.row, 2);
}

TEST_F(PlainConsoleTest, ShowsCodePage437AsUtf8AndControlBytesAsGlyphs) {
  writeText("\xD5\xCD\xB8 \xF9 \x1b[31m \x07\x7F\n");
  const std::string out = capture.take();
  EXPECT_EQ(out, "\u2552\u2550\u2555 \u2219 \u2190[31m \u2022\u2302\n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

// Outside text (names, subjects, file names from packets) shows its control
// bytes as "\xNN", so an escape sequence reaches neither screen nor log.
TEST(ShownTextTest, EscapesEveryControlByteAndKeepsTheRest) {
  struct Case {
    std::string outside;
    std::string shown;
  };
  const Case cases[] = {
      {"Plain Name", "Plain Name"},
      {"\x1b[2J\x07", "\\x1B[2J\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\r\n\t\x7f", "\\x0D\\x0A\\x09\\x7F"},
      {"J\x94rgen \xCD\x10", "J\x94rgen \xCD\\x10"},  // code page 437 stays for the writers
  };
  for (const Case& c : cases) EXPECT_EQ(shownText(c.outside), c.shown) << c.shown;
}

TEST_F(PlainConsoleTest, BannerIsFourLinesOfBoxAndAnEmptyLine) {
  writeText("earlier output\n");
  capture.take();
  drawBanner("Copyright line");
  const std::string top = "\u2552" + [] {
    std::string s;
    for (int i = 0; i < 77; ++i) s += "\u2550";
    return s;
  }() + "\u2555";
  const std::string bottom = "\u2558" + top.substr(3, 77 * 3) + "\u255B";
  // Inside the box, columns 3 to 77 hold the text and blanks.
  const std::string title = "NorvaXG 1.60 \u2219 The Echomail Processor";  // 37 cells
  const std::string banner = "Copyright line";                             // 14 cells
  const std::string expected = top + "\n" +                                //
                               "\u2502  " + title + std::string(75 - 37, ' ') + "\u2502\n" +
                               "\u2502  " + banner + std::string(75 - 14, ' ') + "\u2502\n" +
                               bottom + "\n\n";
  EXPECT_EQ(capture.take(), expected);
  EXPECT_EQ(run().console.row, 5);
  EXPECT_EQ(run().console.column, 0);
  EXPECT_EQ(run().console.attribute, 0x07);

  // The tools program's title; a banner line too long for the box is cut
  // at its right edge.
  run().program = Program::Tolvik;
  consoleInit();
  drawBanner(std::string(100, 'b'));
  const std::string out = capture.take();
  EXPECT_NE(out.find("\u2502  TolvikXG 1.60 \u2219 The Message Base Utility "), std::string::npos);
  EXPECT_NE(out.find("\u2502  " + std::string(75, 'b') + "\u2502\n"), std::string::npos);
}

TEST_F(PlainConsoleTest, MonochromeScreenTakesTheMonochromeAttribute) {
  setColour(kYellow, kRed, 0x0F);
  EXPECT_EQ(run().console.attribute, 0x4E);
  run().console.colour = false;
  setColour(kYellow, kRed, 0x0F);
  EXPECT_EQ(run().console.attribute, 0x0F);
}

// On a terminal: ANSI colours from the attribute, CR + cursor-forward for
// columns, ESC[K for clearing, "\r\n" for line ends.
class TerminalConsoleTest : public PlainConsoleTest {
 protected:
  void SetUp() override {
    PlainConsoleTest::SetUp();
    run().console.terminal = true;
  }
};

TEST_F(TerminalConsoleTest, MapsScreenColoursToAnsi) {
  struct Case {
    uint8_t foreground, background;
    const char* sequence;
  };
  const Case cases[] = {
      {kYellow, kRed, "\x1b[93;41m"},        {kBlue, kBlack, "\x1b[34;40m"},
      {kWhite, kBlue, "\x1b[97;44m"},        {kBrown, kCyan, "\x1b[33;46m"},
      {kLightCyan, kMagenta, "\x1b[96;45m"}, {kDarkGrey, kGreen, "\x1b[90;42m"},
      {kLightGrey, kBlack, "\x1b[0m"},
  };
  for (const Case& c : cases) {
    setColour(c.foreground, c.background, 0x07);
    writeText("x");
    EXPECT_EQ(capture.take(), std::string(c.sequence) + "x") << c.sequence;
  }
  writeText("y");  // same colour: no new sequence
  EXPECT_EQ(capture.take(), "y");
}

TEST_F(TerminalConsoleTest, MovesAndClearsWithAnsiSequences) {
  writeText("Tossing 1/3");
  setColumn(8);
  writeTextAndClearLine("2");
  setColumn(0);
  clearToEndOfLine();
  newLine();
  setPosition(4, 3);
  setPosition(0, 1);
  EXPECT_EQ(capture.take(),
            "\x1b[0mTossing 1/3"
            "\r\x1b[8C2\x1b[K"
            "\r\x1b[K"
            "\r\n"
            "\r\n\r\n\r\x1b[4C"
            "\x1b[2A\r");

  writeText(std::string(81, 'z'));
  EXPECT_EQ(capture.take(), std::string(80, 'z') + "\r\nz");
  setColour(kYellow, kRed, 0x07);
  writeText("!");
  restoreCursor();
  EXPECT_EQ(capture.take(), "\x1b[93;41m!\r\n\x1b[0m");
}

TEST_F(TerminalConsoleTest, BannerClearsTheScreenAndDrawsInColour) {
  drawBanner("Banner");
  const std::string out = capture.take();
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J\x1b[1;1H\x1b[93;41m\u2552", 0), 0u) << out;
  EXPECT_NE(out.find("\u2502  NorvaXG 1.60 \u2219 The Echomail Processor"), std::string::npos);
  EXPECT_NE(out.find("\u2502  Banner "), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 4), "\r\n\r\n");
  EXPECT_EQ(run().console.row, 5);
}

}  // namespace
}  // namespace norva
