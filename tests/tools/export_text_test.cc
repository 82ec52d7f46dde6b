// The text of an exported message: soft CRs and CRs become line ends, CR LF
// one line end, and control lines are removed or shown with '@'.
#include <gtest/gtest.h>

#include <string>

#include "tools/export_command.h"

namespace norva {
namespace {

TEST(ExportTextTest, LineEndsAndControlLines) {
  const struct {
    std::string stored;
    bool showKludges;
    std::string expected;
  } cases[] = {
      {"one\rtwo\r", false, "one\ntwo\n"},
      {"one\r\ntwo\r\n", false, "one\ntwo\n"},
      {"soft\x8Dline\r", false, "soft\nline\n"},
      {"soft\x8D\nline", false, "soft\nline"},
      {"lf only\nstays\n", false, "lf only\nstays\n"},
      {"\x01MSGID: 2:280/1 5a3c9e01\rHello\r", false, "Hello\n"},
      {"\x01MSGID: 2:280/1 5a3c9e01\rHello\r", true, "@MSGID: 2:280/1 5a3c9e01\nHello\n"},
      {"Hi\r\x01PATH: 280/1\r", false, "Hi\n"},
      {"Hi\r\x01PATH: 280/1", false, "Hi\n"},
      {"Hi\r\x01"
       "FLAGS DIR",
       true, "Hi\n@FLAGS DIR"},
      {"in\x01line\r", false, "in\x01line\n"},
      {"\x01one\r\x01two\rtext", false, "text"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exportText(c.stored, c.showKludges), c.expected) << c.stored;
  }
}

}  // namespace
}  // namespace norva
