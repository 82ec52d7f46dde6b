// The terminal's keys as DOS key codes, and the code-page-437 pictures of
// the setup program's screen.
#include "platform/curses_keys.h"

#include <gtest/gtest.h>
#include <ncursesw/curses.h>

#include "platform/terminal.h"

namespace norva::platform {
namespace {

TEST(CursesKeys, FunctionKeysBecomeScanCodes) {
  ModifiedKeyCodes modified{600, 601, 602, 603, 604};
  struct Case {
    int code;
    int dos;
  };
  const Case cases[] = {
      {KEY_UP, 0x4800},    {KEY_DOWN, 0x5000}, {KEY_LEFT, 0x4B00},  {KEY_RIGHT, 0x4D00},
      {KEY_HOME, 0x4700},  {KEY_END, 0x4F00},  {KEY_PPAGE, 0x4900}, {KEY_NPAGE, 0x5100},
      {KEY_IC, 0x5200},    {KEY_DC, 0x5300},   {KEY_F(1), 0x3B00},  {KEY_F(7), 0x4100},
      {KEY_F(10), 0x4400}, {KEY_BACKSPACE, 8}, {KEY_ENTER, 13},     {600, 0x7300},
      {601, 0x7400},       {602, 0x7500},      {603, 0x8400},       {604, 0x7600},
      {KEY_F(11), 0},      {KEY_MOUSE, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(dosKeyForFunctionKey(c.code, modified), c.dos) << c.code;
  // A terminal without Ctrl-Left gives -1 codes that match nothing.
  EXPECT_EQ(dosKeyForFunctionKey(-1, ModifiedKeyCodes{}), 0);
}

TEST(CursesKeys, CharactersAndAltLetters) {
  EXPECT_EQ(dosKeyForCharacter('a'), 'a');
  EXPECT_EQ(dosKeyForCharacter('\r'), 13);
  EXPECT_EQ(dosKeyForCharacter('\n'), 13);
  EXPECT_EQ(dosKeyForCharacter(127), 8);
  EXPECT_EQ(dosKeyForCharacter(25), 25);        // Ctrl-Y
  EXPECT_EQ(dosKeyForCharacter(0x00E9), 0x82);  // é typed gives its code-page byte
  EXPECT_EQ(dosKeyForCharacter(0x4E00), 0);     // no code-page byte: no key
  EXPECT_EQ(dosAltKey('z'), 0x2C00);
  EXPECT_EQ(dosAltKey('Z'), 0x2C00);
  EXPECT_EQ(dosAltKey('a'), 0x1E00);
  EXPECT_EQ(dosAltKey('t'), 0x1400);
  EXPECT_EQ(dosAltKey('1'), 0);
}

TEST(Cp437Screen, EveryByteHasAPicture) {
  EXPECT_EQ(cp437Glyph(0), uint32_t{' '});
  EXPECT_EQ(cp437Glyph(0x10), 0x25BAu);  // the sub-item arrow
  EXPECT_EQ(cp437Glyph('A'), uint32_t{'A'});
  EXPECT_EQ(cp437Glyph(0x7F), 0x2302u);
  EXPECT_EQ(cp437Glyph(0xB0), 0x2591u);  // the field filler
  EXPECT_EQ(cp437Glyph(0xC9), 0x2554u);
  EXPECT_EQ(cp437Glyph(0xF9), 0x2219u);
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;
    EXPECT_EQ(cp437ByteFor(cp437Glyph(static_cast<uint8_t>(b))), b) << b;
  }
}

}  // namespace
}  // namespace norva::platform
