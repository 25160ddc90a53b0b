// When a delivery that failed for now is tried again: the wait doubles from
// the first, up to a longest, with jitter so that rows which failed together
// do not all come back together; past the give-up age the row fails for good.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace delivery {

struct Backoff {
  std::chrono::milliseconds first{std::chrono::minutes(1)};
  std::chrono::milliseconds longest{std::chrono::hours(72)};
  // A row queued this long ago is not tried again.
  std::chrono::milliseconds give_up{std::chrono::hours(72)};
  // Up to this fraction of the wait is added at random.
  double jitter = 0.25;
};

// The wait after attempt number `attempts` (1 for the first) failed:
// first * 2^(attempts-1), at most `longest`, plus `unit` (in [0, 1)) times
// the jitter share of it. Nothing when the row, queued `age` ago, would come
// back past the give-up age.
std::optional<std::chrono::milliseconds> NextWait(const Backoff& backoff, std::int32_t attempts,
                                                  std::chrono::milliseconds age, double unit);

}  // namespace delivery
