// The console writer of the mail processor and the tools program. It keeps
// the text-screen model of the suite (columns, rows, current position and
// attribute) and draws it on standard output: with ANSI sequences on a
// terminal, as plain lines otherwise. Code-page-437 bytes are shown as
// UTF-8. State lives in run().console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/shown_text.h"

namespace norva {

void consoleInit();
// Attribute = foreground & 0x0F | background * 16 on a colour screen, else
// the monochrome attribute.
void setColour(uint8_t foreground, uint8_t background, uint8_t monochromeAttribute);
void clearScreen();
void scrollUp();
void writeText(std::string_view text);  // '\n' is a line end
void writeChar(char c);
void writeNumber(unsigned long value);
void newLine();
void clearToEndOfLine();
void writeTextAndClearLine(std::string_view text);
void setColumn(int column);
void setPosition(int column, int row);
void restoreCursor();
void releaseTimeSlice(bool force);

// Screen cells (code-page-437 bytes) as UTF-8, the way the console shows
// them: box lines, arrows and accents as their Unicode characters, the
// control bytes 0x00-0x1F and 0x7F as their screen glyphs (0x10 "►",
// 0x1B "←"). The log file is written in the same form, so nothing but the
// writers' own line ends ever reaches a terminal raw.
std::string screenTextUtf8(std::string_view cells);

// Clears the screen and draws the start-up banner: a yellow-on-red box 79
// wide on rows 0 to 3 with the program's title ("NorvaXG 1.60 \xF9 The
// Echomail Processor", or the tools program's) at column 3 of row 1 and
// bannerLine at column 3 of row 2; then the cursor goes to column 0 of
// row 5 in light grey on black. Texts too long for the box are cut.
void drawBanner(std::string_view bannerLine);

// Colours of the text screen.
enum Colour : uint8_t {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kLightGrey = 7,
  kDarkGrey = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
};

}  // namespace norva
