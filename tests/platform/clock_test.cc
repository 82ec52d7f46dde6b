/*
 * Checks the clock helpers against fixed instants. localTime splits Unix seconds into calendar
 * fields, and fromLocalTime must turn those fields back into the same seconds. This is tested
 * first with TZ unset, where the result is UTC, and then under an explicit zone with summer time.
 * ZoneScope sets TZ for one test and restores the earlier value, or its absence, when it is
 * destroyed.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace norva::platform {
namespace {

// Sets or unsets TZ for one test and puts the old value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    if (zone == nullptr) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", zone, 1);
    }
  }
  ~ZoneScope() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  // Empty when TZ was unset at construction, so the destructor unsets TZ rather than setting it to
  // an empty value.
  std::optional<std::string> saved_;
};

struct Expected {
  int64_t seconds;
  int year, month, day, hour, minute, second, weekday;
};

void expectTime(const Expected& e) {
  LocalTime t = localTime(e.seconds);
  EXPECT_EQ(t.year, e.year) << e.seconds;
  EXPECT_EQ(t.month, e.month) << e.seconds;
  EXPECT_EQ(t.day, e.day) << e.seconds;
  EXPECT_EQ(t.hour, e.hour) << e.seconds;
  EXPECT_EQ(t.minute, e.minute) << e.seconds;
  EXPECT_EQ(t.second, e.second) << e.seconds;
  EXPECT_EQ(t.weekday, e.weekday) << e.seconds;
  // The round trip back to the same seconds is checked for every instant, so the two conversions
  // must agree both ways.
  EXPECT_EQ(fromLocalTime(t), e.seconds);
}

TEST(Clock, WithoutTzLocalTimeIsUniversalTime) {
  // A zone in the C library's own default must not leak in: only TZ counts.
  ZoneScope zone(nullptr);
  for (const Expected& e : {
           // weekday counts from Sunday as 0, since 1 January 1970 was a Thursday (4). The last
           // instant, 4294967295, is 2^32-1, the largest unsigned 32-bit seconds value.
           Expected{0, 1970, 1, 1, 0, 0, 0, 4},
           Expected{951782400, 2000, 2, 29, 0, 0, 0, 2},
           Expected{1700000000, 2023, 11, 14, 22, 13, 20, 2},
           Expected{1719792000, 2024, 7, 1, 0, 0, 0, 1},
           Expected{4294967295, 2106, 2, 7, 6, 28, 15, 0},
       }) {
    expectTime(e);
  }
}

TEST(Clock, WithTzTheCLibraryZoneApplies) {
  ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
  for (const Expected& e : {
           Expected{1700000000, 2023, 11, 14, 23, 13, 20, 2},  // winter: +1
           Expected{1719792000, 2024, 7, 1, 2, 0, 0, 1},       // summer: +2
       }) {
    expectTime(e);
  }
}

TEST(Clock, NowAndMonotonicClock) {
  ZoneScope zone(nullptr);
  uint32_t now = nowSeconds();
  EXPECT_GT(now, 1700000000u);
  LocalTime local = localNow();
  // localNow is read after nowSeconds, so this allows up to two seconds to pass between the two
  // calls.
  EXPECT_LE(fromLocalTime(local) - now, 2);
  int64_t before = monotonicMillis();
  sleepMillis(15);
  // Checks only a lower bound, since a sleep may overrun.
  EXPECT_GE(monotonicMillis() - before, 15);
}

}  // namespace
}  // namespace norva::platform
