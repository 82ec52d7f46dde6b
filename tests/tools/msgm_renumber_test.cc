// The pieces of renumbering that need no directory: which names count, how
// last-read numbers are carried over, and the plan kept while renaming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/msgm_renumber.h"

namespace norva {
namespace {

// Packs each value as a little-endian 16-bit word, so 7 becomes the bytes 07 00, the form the
// last-read data takes in these tests.
std::string words(std::initializer_list<uint16_t> values) {
  std::string bytes;
  for (uint16_t v : values) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  }
  return bytes;
}

// Only decimal names 1..65535 count: leading zeros and a lowercase extension are accepted, while
// 0, 65536, a letter, an empty stem or a missing extension give no number.
TEST(MsgmRenumberTest, NamesThatCount) {
  const struct {
    std::string name;
    std::optional<uint16_t> number;
  } cases[] = {
      {"7.MSG", 7},    {"07.MSG", 7},  {"65535.MSG", 65535}, {"12.msg", 12}, {"0.MSG", {}},
      {"ABC.MSG", {}}, {"5A.MSG", {}}, {"65536.MSG", {}},    {".MSG", {}},   {"5", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(messageFileNumber(c.name), c.number) << c.name;
}

TEST(MsgmRenumberTest, LastReadNumbersFollowTheirMessages) {
  const std::vector<MessageFileNumber> table = {{3, "3.MSG"}, {7, "7.MSG"}, {12, "12.MSG"}};
  // With old numbers 3, 7 and 12 becoming 1, 2 and 3, each pointer goes to the new number of the
  // first message at or above it: 10 to 3 and 0 to 1, while 13 and 65535, past the last message,
  // go to 4.
  EXPECT_EQ(renumberedLastRead(words({7, 12, 10, 0}), table), words({2, 3, 3, 1}));
  EXPECT_EQ(renumberedLastRead(words({13, 3, 65535}), table), words({4, 1, 4}));
  // A trailing odd byte stays as it is.
  EXPECT_EQ(renumberedLastRead(words({7}) + "\x09", table), words({2}) + "\x09");
  EXPECT_EQ(renumberedLastRead("", table), "");
}

TEST(MsgmRenumberTest, ThePlanReadsBackWholeOrNotAtAll) {
  RenumberPlan plan;
  plan.directory = "/sys/net mail/";
  plan.renames = {{"07.MSG", "1.MSG", 7, 1}, {"12 x.MSG", "2.MSG", 12, 2}};
  plan.hasLastRead = true;
  plan.lastRead = words({1, 2, 0});
  const std::string bytes = encodeRenumberPlan(plan);
  const std::optional<RenumberPlan> back = decodeRenumberPlan(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->directory, plan.directory);
  ASSERT_EQ(back->renames.size(), 2u);
  EXPECT_EQ(back->renames[1].from, "12 x.MSG");
  EXPECT_EQ(back->renames[1].to, "2.MSG");
  EXPECT_EQ(back->renames[1].oldNumber, 12);
  EXPECT_EQ(back->renames[1].newNumber, 2);
  EXPECT_EQ(back->lastRead, plan.lastRead);
  // Every proper prefix of the encoding must decode to nothing, so a plan that was cut short is
  // refused rather than partly read.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decodeRenumberPlan(bytes.substr(0, cut)).has_value()) << cut;
  }
  std::string slash = bytes;
  const size_t at = slash.find("R 7 1 ");
  slash.replace(slash.find(' ', at + 6) - 2, 2, "2f");  // a '/' in the old name
  EXPECT_FALSE(decodeRenumberPlan(slash).has_value());
}

}  // namespace
}  // namespace norva
