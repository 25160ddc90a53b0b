#include "internal/services/delivery/backoff.h"

#include <gtest/gtest.h>

namespace delivery {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;

TEST(BackoffTest, TheWaitDoublesFromOneMinuteUpToTheLongestWithJitterOnTop) {
  const Backoff backoff;  // 1 min doubling, at most 3 days, a quarter of jitter
  struct Case {
    std::int32_t attempts;
    double unit;
    milliseconds want;
  };
  const Case cases[] = {
      {1, 0.0, minutes(1)},
      {2, 0.0, minutes(2)},
      {5, 0.0, minutes(16)},
      {1, 0.5, milliseconds(67'500)},  // 1 min + half of the quarter
      {3, 0.999, milliseconds(299'940)},
      {13, 0.0, minutes(4096)},
      {14, 0.0, hours(72)},  // 8192 min would be past the longest
      {1'000'000, 0.0, hours(72)},
      {14, 1.0, hours(90)},  // the jitter comes on top of the longest
  };
  Backoff lenient = backoff;
  lenient.give_up = hours(1000);
  for (const Case& c : cases) {
    EXPECT_EQ(NextWait(lenient, c.attempts, milliseconds(0), c.unit), c.want)
        << c.attempts << " attempts, unit " << c.unit;
  }
}

TEST(BackoffTest, ARowIsGivenUpWhenItsNextAttemptWouldFallPastTheGiveUpAge) {
  const Backoff backoff;
  EXPECT_EQ(NextWait(backoff, 1, hours(71), 0.0), minutes(1));
  EXPECT_EQ(NextWait(backoff, 1, hours(72) - minutes(1), 0.0), minutes(1));
  EXPECT_EQ(NextWait(backoff, 1, hours(72) - minutes(1), 0.5), std::nullopt);
  EXPECT_EQ(NextWait(backoff, 13, hours(4), 0.0), std::nullopt);  // 4096 min is 68 h
  EXPECT_EQ(NextWait(backoff, 12, hours(4), 0.0), minutes(2048));
}

}  // namespace
}  // namespace delivery
