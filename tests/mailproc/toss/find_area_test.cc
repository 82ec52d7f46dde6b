/*
 * Tests findMessageArea, which reads the AREA line at the start of a message's text and returns an
 * area index, kAreaNetmail or kAreaBad. Along the way it may rewrite the text, print a reason on
 * the console, and record unknown tags in a list of new areas. The fixture's areas include one
 * renamed through a "^" comment, a local area and an inactive area. The newAreas_ list persists
 * across calls within a test, so the tests can check that duplicates are not recorded twice and
 * that the list has an upper limit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/text_lines.h"
#include "mailproc/toss/find_area.h"
#include "tests/support/message_builder.h"
#include "tests/support/table_builder.h"
#include "tests/support/tables_test.h"

namespace norva {
namespace {

class FindAreaTest : public test::TablesTest {
 protected:
  FindAreaTest() {
    AreaRecord renamed = test::makeArea("FIDO.NEW");
    // A comment of "^" and an old tag makes a lookup of FIDO.OLD find FIDO.NEW and rewrite the
    // AREA line to the new tag.
    setFieldText(renamed.comment, "^FIDO.OLD");
    test::TableBuilder()
        .area({.tag = "ECHO.ONE"})
        .area(renamed)
        .area({.tag = "LOCAL.AREA", .options = kAreaActive | kAreaLocal})
        .area({.tag = "SLEEPY", .options = 0})
        .fill(tables());
  }

  // Looks up a message with text; the text afterwards is in text_.
  int find(const std::string& text) {
    auto record = test::messageRecord({.text = text});
    // The origin and AKA 3 are passed so that any unknown tag is recorded along with them.
    const int index = findMessageArea(session(), *record, origin_, 3, newAreas_);
    text_ = std::string(textView(record->text));
    // A console without a terminal writes whole lines, without trailing blanks.
    newLine();
    printed_ = console.take();
    printed_.pop_back();
    return index;
  }

  int indexOf(const char* tag) {
    for (size_t i = 0; i < tables().areas.size(); ++i) {
      if (std::strcmp(tables().areas[i].tag, tag) == 0) return static_cast<int>(i);
    }
    // A value that no area index takes, so a failed search can never pass as a match.
    return -100;
  }

  NodeAddress origin_{2, 250, 7, 0};
  std::vector<BadEchoRecord> newAreas_;
  std::string text_;
  std::string printed_;
};

TEST_F(FindAreaTest, FindsTheAreaByItsTag) {
  struct Case {
    const char* text;
    const char* area;       // nullptr: bad
    const char* textAfter;  // nullptr: unchanged
  };
  // Tags are matched without regard to case. Blanks before the tag and words after it are ignored,
  // and a final carriage return is optional. A leading \x01 is removed from the text. For a
  // renamed tag, the whole first line, junk and "\r\n" included, becomes "AREA:FIDO.NEW\r".
  const Case cases[] = {
      {"AREA:ECHO.ONE\rHello\r", "ECHO.ONE", nullptr},
      {"AREA:echo.one\rHello\r", "ECHO.ONE", nullptr},
      {"AREA:   ECHO.ONE more words\rHello\r", "ECHO.ONE", nullptr},
      {"\x01"
       "AREA:ECHO.ONE\rHello\r",
       "ECHO.ONE", "AREA:ECHO.ONE\rHello\r"},
      {"AREA:ECHO.ONE", "ECHO.ONE", nullptr},
      {"AREA:FIDO.OLD\rHello\r", "FIDO.NEW", "AREA:FIDO.NEW\rHello\r"},
      {"AREA:  fido.old junk\r\nHello\r", "FIDO.NEW", "AREA:FIDO.NEW\rHello\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find(c.text), indexOf(c.area));
    EXPECT_EQ(text_, c.textAfter ? c.textAfter : c.text);
    EXPECT_EQ(printed_, "");
  }
  // Blanks before the tag, up to beyond the first bytes of the text.
  for (size_t blanks : {9, 10, 12, 20, 70}) {
    const std::string text = "AREA:" + std::string(blanks, ' ') + "ECHO.ONE\rHello\r";
    EXPECT_EQ(find(text), indexOf("ECHO.ONE")) << blanks << " blanks";
    EXPECT_EQ(find("\x01" + text), indexOf("ECHO.ONE")) << blanks << " blanks after byte 1";
  }
  EXPECT_TRUE(newAreas_.empty());
}

TEST_F(FindAreaTest, TextWithoutAreaLineIsNetmail) {
  // Only "AREA:" in capitals at the very start (or straight after \x01) marks echomail; a
  // lowercase prefix, a leading blank, a missing colon or an AREA line further down all leave
  // netmail with the text unchanged.
  for (const char* text : {"Hello\r", "", "area:ECHO.ONE\r", " AREA:ECHO.ONE\r",
                           "\x01"
                           "AREA ECHO\r",
                           "Hi\rAREA:ECHO.ONE\r"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(find(text), kAreaNetmail);
    EXPECT_EQ(text_, text);
    EXPECT_EQ(printed_, "");
  }
}

TEST_F(FindAreaTest, BadAreasAreReported) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // An inactive area is reported with the tag spelt as the message wrote it, not as the table
  // holds it.
  const Case cases[] = {
      {"AREA:\rHello\r", "Message has no valid area tag"},
      {"AREA:    \rHello\r", "Message has no valid area tag"},
      {"AREA:LOCAL.AREA\r", "Area is local: LOCAL.AREA"},
      {"AREA:sleepy\r", "Area is not active: sleepy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find(c.text), kAreaBad);
    EXPECT_EQ(printed_, c.printed);
  }
  // Rejected tags of known areas are not recorded as new areas.
  EXPECT_TRUE(newAreas_.empty());
}

TEST_F(FindAreaTest, UnknownTagsAreRecordedOnceEach) {
  EXPECT_EQ(find("AREA:NEW.ECHO\rHi\r"), kAreaBad);
  EXPECT_EQ(printed_, "Unknown area: NEW.ECHO");
  // The same tag in a different case counts as one already recorded, and the entry keeps the
  // spelling seen first.
  EXPECT_EQ(find("AREA:new.echo\rHi\r"), kAreaBad);
  ASSERT_EQ(newAreas_.size(), 1u);
  EXPECT_STREQ(newAreas_[0].tag, "NEW.ECHO");
  EXPECT_EQ(newAreas_[0].origin, origin_);
  EXPECT_EQ(newAreas_[0].aka, 3);

  // A tag of more than 50 characters is cut to 50.
  const std::string longTag(60, 'X');
  EXPECT_EQ(find("AREA:" + longTag + "\r"), kAreaBad);
  ASSERT_EQ(newAreas_.size(), 2u);
  EXPECT_EQ(std::string(newAreas_[1].tag), longTag.substr(0, 50));
  for (size_t blanks : {9, 12, 30}) {
    // Blanks before the tag do not change the cut, so these calls find the 50-character tag that
    // is already recorded and add nothing.
    EXPECT_EQ(find("AREA:" + std::string(blanks, ' ') + longTag + "\r"), kAreaBad);
    EXPECT_EQ(printed_, "Unknown area: " + longTag.substr(0, 50)) << blanks << " blanks";
  }
  ASSERT_EQ(newAreas_.size(), 2u);

  // A full table takes no more.
  while (newAreas_.size() < kMaxBadEchoes) {
    find("AREA:FILL" + std::to_string(newAreas_.size()) + "\r");
  }
  EXPECT_EQ(find("AREA:ONE.TOO.MANY\r"), kAreaBad);
  EXPECT_EQ(newAreas_.size(), static_cast<size_t>(kMaxBadEchoes));
}

}  // namespace
}  // namespace norva
