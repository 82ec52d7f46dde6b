// The field editor: keys, character rules per kind, and the checks that run
// when a field is left.
#include "setup/field_editor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "setup/item_kinds.h"
#include "setup/keys.h"
#include "tests/support/scripted_screen.h"
#include "tests/support/temp_dir.h"

namespace norva::setup {
namespace {

using testing::ToolkitFixture;
namespace k = key;

// Holds the text after editing and the key that ended the edit.
struct Edit {
  std::string text;
  int endKey;
};

// Queues the keys, edits in place at column 10, row 5, and then requires every key to be used, so
// a case that stops early fails.
Edit edit(ToolkitFixture& f, std::string text, int width, uint16_t kindWord,
          std::initializer_list<int> keys, const FileNameRules& rules = {}) {
  f.host.press(keys);
  int end = editLine(f.tk, text, width, 10, 5, kindWord, rules);
  EXPECT_TRUE(f.host.allKeysUsed());
  return {text, end};
}

TEST(FieldEditor, KeysEditTheText) {
  struct Case {
    const char* name;
    const char* start;
    std::initializer_list<int> keys;
    const char* result;
  };
  // Traces: "ab" with Left stands on 'b'; X overwrites it and Y, Z are appended, giving "aXYZ". In
  // "one two", Ctrl-Left from the end lands on 't', which X overwrites. "abcdef" fills the width
  // of 6, so the inserted 'x' is refused.
  const Case cases[] = {
      {"the first typed key replaces the text", "old", {'n', 'e', 'w', k::kEnter}, "new"},
      {"a movement first keeps the text", "old", {k::kEnd, 's', k::kEnter}, "olds"},
      {"overwrite is the default", "abcd", {k::kHome, 'X', 'Y', k::kEnter}, "XYcd"},
      {"overwrite appends at the end", "ab", {k::kLeft, 'X', 'Y', 'Z', k::kEnter}, "aXYZ"},
      {"Ins switches to insert", "abcd", {k::kHome, k::kIns, 'X', k::kEnter}, "Xabcd"},
      {"Del deletes under the cursor", "abcd", {k::kHome, k::kDel, k::kEnter}, "bcd"},
      {"Backspace deletes to the left", "abcd", {k::kBackspace, k::kBackspace, k::kEnter}, "ab"},
      {"Ctrl-End cuts to the end", "abcd", {k::kHome, k::kRight, k::kCtrlEnd, k::kEnter}, "a"},
      {"Ctrl-Y clears", "abcd", {k::kCtrlY, k::kEnter}, ""},
      {"Ctrl-Left goes a word back", "one two", {k::kCtrlLeft, 'X', k::kEnter}, "one Xwo"},
      {"Ctrl-Right goes a word on",
       "one two",
       {k::kHome, k::kCtrlRight, 'X', k::kEnter},
       "one Xwo"},
      {"trailing blanks go on Enter", "", {'a', ' ', ' ', k::kEnter}, "a"},
      {"a full text takes no more", "abcdef", {k::kEnd, k::kIns, 'x', k::kEnter}, "abcdef"},
      {"overwriting a full text works", "abcdef", {k::kHome, 'x', k::kEnter}, "xbcdef"},
      {"Esc gives back the text as it was", "abc", {'x', 'y', k::kEsc}, "abc"},
  };
  for (const Case& c : cases) {
    ToolkitFixture f;
    // The width is at least 6, or the length of the starting text, so "abcdef" fills the field
    // exactly.
    int width = std::max<int>(6, std::string_view(c.start).size());
    EXPECT_EQ(edit(f, c.start, width, kind::kText, c.keys).text, c.result) << c.name;
  }
}

// Up and Down keep the edited text, with its trailing blank dropped ("b " becomes "b"). They are
// returned as the end key, so the caller can move on.
TEST(FieldEditor, UpAndDownEndTheEditAsEnterDoes) {
  ToolkitFixture f;
  Edit up = edit(f, "a", 6, kind::kText, {'b', ' ', k::kUp});
  EXPECT_EQ(up.text, "b");
  EXPECT_EQ(up.endKey, k::kUp);
  EXPECT_EQ(edit(f, "a", 6, kind::kText, {k::kDown}).endKey, k::kDown);
}

// With width 8 at column 10, the two letters are followed by six filler cells. After End the
// cursor stands at 10 + 2 = 12, and column 15, a filler cell, has the edit attribute.
TEST(FieldEditor, ShowsTheTextInTheEditColoursWithFiller) {
  ToolkitFixture f;
  f.host.press({k::kEnd});
  f.host.beforeKey = [&](int) {
    EXPECT_EQ(f.tk.screen().textAt(10, 5, 8), "ab\xB0\xB0\xB0\xB0\xB0\xB0");
    EXPECT_EQ(f.tk.screen().at(15, 5).attribute, 0x1E);  // yellow on blue
    EXPECT_EQ(f.tk.screen().cursorColumn, 12);
  };
  std::string text = "ab";
  editLine(f.tk, text, 8, 10, 5, kind::kText);
}

// Both trailing arguments are false here, so only the kind word decides. For example, kText takes
// a blank and kTextNoBlanks refuses it, and kSystemFile refuses the separators and colon that
// kFileName takes.
TEST(FieldEditor, EachKindTakesItsCharacters) {
  struct Case {
    uint16_t kindWord;
    const char* accepted;
    const char* refused;
  };
  const Case cases[] = {
      {kind::kText, "aZ 9*~\x80\xFF", "\x01\x1A"},
      {kind::kTextNoBlanks, "aZ9*~\x80\xFE", " \xFF"},
      {kind::kTextNoLetters, "9 *!\x80", "aZ"},
      {kind::kTextNoWild, "9 !\x80", "aZ*"},
      {kind::kPackString, "aZ 9*~", "\x7F\x80"},
      {kind::kDirectory, "aZ9\\/:._-~", " <>|+%*?\x80"},
      {kind::kFileName, "aZ9\\/:._%", " <>|+*?"},
      {kind::kJamName, "aZ9\\/:._%", " <>|+*?"},
      {kind::kSystemFile, "aZ9._", " \\:<>|+*?"},
      {kind::kEmail, "a@b.c", " \\:"},
      {kind::kNumber, "0123456789", "a -."},
      {kind::kLongNumber, "09", "a"},
      {kind::kAddress, "0129:/.-", "a *"},
  };
  for (const Case& c : cases) {
    for (unsigned char ch : std::string_view(c.accepted)) {
      EXPECT_TRUE(acceptsCharacter(c.kindWord, ch, false, false)) << c.kindWord << " " << int(ch);
    }
    for (unsigned char ch : std::string_view(c.refused)) {
      EXPECT_FALSE(acceptsCharacter(c.kindWord, ch, false, false)) << c.kindWord << " " << int(ch);
    }
  }
}

// Code 1 passes only when the item has kControlCodes and the last argument is true. Code 13 is
// refused even then.
TEST(FieldEditor, ControlCodesNeedTheOptionAndTheItemFlag) {
  uint16_t flagged = kind::kText | kind::kControlCodes;
  EXPECT_TRUE(acceptsCharacter(flagged, 1, false, true));
  EXPECT_FALSE(acceptsCharacter(flagged, 13, false, true));
  EXPECT_FALSE(acceptsCharacter(flagged, 1, false, false));
  EXPECT_FALSE(acceptsCharacter(kind::kText, 1, false, true));
}

TEST(FieldEditor, LongFileNamesAllowBlanksAndKeepSmallLetters) {
  uint16_t flagged = kind::kFileName | kind::kUpper | kind::kLongNames;
  {
    ToolkitFixture f;  // option off: the blank is refused, letters upper-cased
    EXPECT_EQ(edit(f, "", 20, flagged, {'m', 'y', ' ', 'f', k::kEnter}).text, "MYF");
  }
  {
    ToolkitFixture f;
    f.tk.longFileNames = true;
    // With the option and the item flag together, the blank is kept and the letters stay small
    // despite kUpper.
    EXPECT_EQ(edit(f, "", 20, flagged, {'m', 'y', ' ', 'f', k::kEnter}).text, "my f");
  }
  {
    ToolkitFixture f;  // without the item flag the option changes nothing
    f.tk.longFileNames = true;
    EXPECT_EQ(edit(f, "", 20, kind::kFileName | kind::kUpper, {'m', ' ', 'f', k::kEnter}).text,
              "MF");
  }
}

TEST(DirectoryCheck, AddsTheSeparatorAndAsksBeforeCreating) {
  ToolkitFixture f;
  uint16_t upperDir = kind::kDirectory | kind::kUpper;
  // A DOS path names no directory here: the question comes, Enter takes N.
  f.host.beforeKey = [&](int key) {
    // The question shows "[y/N]", so Enter declines. The text is still kept, upper-cased by kUpper
    // and given a trailing backslash.
    if (key == k::kEnter && testing::screenShows(f.tk.screen(), kPathNotFoundText)) {
      EXPECT_TRUE(testing::screenShows(f.tk.screen(), "[y/N]"));
    }
  };
  Edit e = edit(f, "", 47, upperDir, {'a', ':', '\\', 't', 'e', 'm', 'p', k::kEnter, k::kEnter});
  EXPECT_EQ(e.text, "A:\\TEMP\\");
  // withDirectorySeparator adds a separator only when one is not already there, and leaves an
  // empty text empty.
  EXPECT_EQ(withDirectorySeparator("/var/spool"), "/var/spool/");
  EXPECT_EQ(withDirectorySeparator("/var/spool/"), "/var/spool/");
  EXPECT_EQ(withDirectorySeparator(""), "");
}

TEST(DirectoryCheck, CreatesEveryMissingLevelOnYes) {
  norva::test::TempDir dir;
  ToolkitFixture f;
  // None of the three levels exists, so one 'y' must create all of them. The text is accepted with
  // "/" added.
  std::string path = dir.path() + "in/bound/mail";
  f.host.type(path);
  f.host.press({k::kEnter, 'y'});
  std::string text;
  EXPECT_EQ(editLine(f.tk, text, 47, 1, 1, kind::kDirectory), k::kEnter);
  EXPECT_EQ(text, path + "/");
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(DirectoryCheck, AFailedCreationOffersToEditAgain) {
  norva::test::TempDir dir;
  dir.write("file", "x");
  ToolkitFixture f;
  std::string text;
  // Create? Y; fails; Edit path? Y; then the text is replaced by a good one.
  f.host.type(dir / "file/sub");
  // The path cannot be made because "file" is an ordinary file. The keys give 'y' to create, 'y'
  // to edit again, and Ctrl-Y to clear the text.
  f.host.press({k::kEnter, 'y', 'y', k::kCtrlY});
  f.host.type(dir.path());
  f.host.press({k::kEnter});
  EXPECT_EQ(editLine(f.tk, text, 60, 1, 1, kind::kDirectory), k::kEnter);
  EXPECT_EQ(text, dir.path());
  EXPECT_TRUE(f.host.allKeysUsed());
}

// The cases show what the rules do. An empty name is questioned only when the first rule is true,
// and an extension only when the second rule is false. A name part longer than eight characters is
// questioned unless long names are on. Only the last path part counts, so "log.d" raises nothing.
TEST(FileNameCheck, QuestionsForMissingNamesExtensionsAndLongNames) {
  struct Case {
    const char* typed;
    FileNameRules rules;
    bool longNames;
    const char* question;  // nullptr: accepted at once
  };
  const Case cases[] = {
      {"", {true, true}, false, kMissingFileNameText},
      {"", {false, true}, false, nullptr},
      {"LIST.TXT", {false, false}, false, kExtensionText},
      {"LIST", {false, false}, false, nullptr},
      {"/var/log/toolongname.log", {false, true}, false, kLongNameText},
      {"/var/log/toolongname.log", {false, true}, true, nullptr},
      {"/var/log.d/norva.log", {false, true}, false, nullptr},
  };
  for (const Case& c : cases) {
    ToolkitFixture f;
    f.tk.longFileNames = c.longNames;
    bool asked = false;
    f.host.beforeKey = [&](int key) {
      // The flag is set only while 'n' waits, that is, while the question is on screen.
      if (key == 'n') asked = c.question && testing::screenShows(f.tk.screen(), c.question);
    };
    f.host.press({k::kCtrlY});
    f.host.type(c.typed);
    f.host.press({k::kEnter});
    if (c.question) f.host.press({'n'});  // N keeps the text as it is
    // Ctrl-Y clears this "x", so the typed text alone reaches the check.
    std::string text = "x";
    editLine(f.tk, text, 47, 1, 1, kind::kFileName, c.rules);
    EXPECT_EQ(text, c.typed);
    EXPECT_EQ(asked, c.question != nullptr) << c.typed;
    EXPECT_TRUE(f.host.allKeysUsed()) << c.typed;
  }
}

TEST(OtherChecks, SystemFilesMustExistAndMailAddressesMustBeWellFormed) {
  norva::test::TempDir dir;
  dir.write("AREAS.HLP", "x");
  ToolkitFixture f;
  f.tk.systemDir = dir.path();
  // A missing file: the message, then editing goes on.
  f.host.type("NONE.HLP");
  f.host.press({k::kEnter, ' ', k::kCtrlY});
  f.host.type("areas.hlp");
  // The file is written as "AREAS.HLP", yet "areas.hlp" is accepted and kept in the case it was
  // typed.
  f.host.press({k::kEnter});
  std::string text;
  editLine(f.tk, text, 12, 1, 1, kind::kSystemFile);
  EXPECT_EQ(text, "areas.hlp");
  EXPECT_TRUE(f.host.allKeysUsed());

  EXPECT_TRUE(isValidEmailAddress("sysop@example.org"));
  // These are refused: no '@', nothing before it, two of them, a domain without a dot, and a
  // domain with an empty part before, after or between its dots.
  for (const char* bad : {"sysop", "@example.org", "a@b", "a@b.", "a@@b.c", "a@.b", "a@b..c"}) {
    EXPECT_FALSE(isValidEmailAddress(bad)) << bad;
  }
}

}  // namespace
}  // namespace norva::setup
