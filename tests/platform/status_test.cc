/*
 * Checks the error types of the platform layer: `Error::text` joins a file, an operation and a
 * reason into one message, dropping each missing part together with its separator. `Status` is
 * either ok or holds an `Error`. `Expected<T>` holds either a value or an `Error`, can report its
 * state as a `Status`, and can move out a value that cannot be copied.
 */
#include "platform/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace norva::platform {
namespace {

// Each row gives the three parts and the text expected from them. The file is followed by ": "
// only when more follows, the operation becomes "cannot <op>", and an Error with every part empty
// gives an empty text.
TEST(Status, ErrorTextJoinsThePartsThatAreThere) {
  const struct {
    Error error;
    const char* text;
  } cases[] = {
      {{"/fido/A.BCL", "open", "file not found"}, "/fido/A.BCL: cannot open: file not found"},
      {{"/sys/NORVA.AR", "close", ""}, "/sys/NORVA.AR: cannot close"},
      {{"/sys/NORVA.AR", "", "record 3 cannot be read"}, "/sys/NORVA.AR: record 3 cannot be read"},
      {{"", "read", "Input/output error"}, "cannot read: Input/output error"},
      {{"", "", "bad magic"}, "bad magic"},
      {{"MSGHDR.BBS", "", ""}, "MSGHDR.BBS"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // The expected text is streamed after the check so that a failure names its row.
    EXPECT_EQ(c.error.text(), c.text) << c.text;
  }
}

TEST(Status, OkOrAnError) {
  const Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_TRUE(static_cast<bool>(ok));

  // An Error converts implicitly to a failed Status, and the parts not named in the initializer
  // stay empty.
  const Status failed = Error{.file = "x", .operation = "write", .reason = "No space left"};
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(static_cast<bool>(failed));
  EXPECT_EQ(failed.error().text(), "x: cannot write: No space left");
}

TEST(Status, ExpectedHoldsAValueOrAnError) {
  Expected<std::string> value = std::string("records");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "records");
  EXPECT_EQ(value->size(), 7u);
  value.value() += "!";
  EXPECT_EQ(value.value(), "records!");
  EXPECT_TRUE(value.status().ok());

  const Expected<std::string> failed = Error{.reason = "header cut short"};
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().reason, "header cut short");
  ASSERT_FALSE(failed.status().ok());
  // The Status taken from a failed Expected carries an Error that compares equal to the one the
  // Expected holds.
  EXPECT_EQ(failed.status().error(), failed.error());
}

TEST(Status, ExpectedHandsOverAValueThatCannotBeCopied) {
  Expected<std::unique_ptr<int>> made = std::make_unique<int>(42);
  ASSERT_TRUE(made.ok());
  // Calling value() on the moved Expected hands the unique_ptr over; copying a unique_ptr would
  // not compile.
  const std::unique_ptr<int> taken = std::move(made).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 42);

  const Expected<std::unique_ptr<int>> refused = Error{.operation = "open", .reason = "no tty"};
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "cannot open: no tty");
}

}  // namespace
}  // namespace norva::platform
