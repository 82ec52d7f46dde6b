#include "msgbase/jam_renumber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/le.h"
#include "msgbase/jam_format.h"

namespace norva {
namespace {

// Old numbers 100..105; 102 and 105 were dropped, so 100, 101, 103 and 104
// became 1 to 4.
JamNumberMap mapOfBase() {
  JamNumberMap map;
  map.start(4);
  for (uint32_t kept : {100, 101, 103, 104}) map.add(kept);
  return map;
}

TEST(JamRenumberTest, LastReadNumbersFollowTheKeptMessages) {
  const JamNumberMap map = mapOfBase();
  EXPECT_EQ(map.keptCount(), 4u);
  struct Case {
    uint32_t old;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 0},    // nothing read
      {99, 0},   // before the first message
      {100, 1},  // read messages keep their place
      {101, 2},  //
      {102, 2},  // a dropped one: the message kept before it
      {103, 3},  //
      {104, 4},  //
      {105, 4},  // dropped last one
      {106, 4},  // past the end: the new last message
      {0xFFFFFFFF, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(map.renumber(c.old), c.expected) << c.old;
}

TEST(JamRenumberTest, RecordsAreRenumberedInPlace) {
  const JamNumberMap map = mapOfBase();
  std::vector<uint8_t> bytes(2 * kJamLastReadSize + 5, 0xEE);
  encodeJamLastRead({0x11111111, 7, 102, 104},
                    std::span<uint8_t, kJamLastReadSize>(bytes.data(), kJamLastReadSize));
  encodeJamLastRead(
      {0x22222222, 8, 0, 106},
      std::span<uint8_t, kJamLastReadSize>(bytes.data() + kJamLastReadSize, kJamLastReadSize));
  std::vector<uint8_t> expected = bytes;
  encodeJamLastRead({0x11111111, 7, 2, 4},
                    std::span<uint8_t, kJamLastReadSize>(expected.data(), kJamLastReadSize));
  encodeJamLastRead(
      {0x22222222, 8, 0, 4},
      std::span<uint8_t, kJamLastReadSize>(expected.data() + kJamLastReadSize, kJamLastReadSize));
  map.renumberLastRead(bytes);
  EXPECT_EQ(bytes, expected);  // the 5 bytes of a cut record stay as they were
}

TEST(JamRenumberTest, StartingAgainForgetsTheBaseBefore) {
  JamNumberMap map = mapOfBase();
  map.start(1);
  map.add(2);
  EXPECT_EQ(map.keptCount(), 1u);
  EXPECT_EQ(map.renumber(1), 0u);
  EXPECT_EQ(map.renumber(2), 1u);
  EXPECT_EQ(map.renumber(100), 1u);
}

// Messages found in ".jhr" but not in the index bring their own old
// numbers, which may repeat one that the index gave (an older copy kept
// beside it): a reader of that number has read both.
TEST(JamRenumberTest, RepeatedOldNumbersCountAsRead) {
  JamNumberMap map;
  map.start(3);
  for (uint32_t kept : {5, 5, 9}) map.add(kept);
  struct Case {
    uint32_t old;
    uint32_t expected;
  };
  const Case cases[] = {{0, 0}, {4, 0}, {5, 2}, {8, 2}, {9, 3}, {10, 3}};
  for (const Case& c : cases) EXPECT_EQ(map.renumber(c.old), c.expected) << c.old;
}

}  // namespace
}  // namespace norva
