#include "internal/services/delivery/backoff.h"

#include <algorithm>

namespace delivery {

std::optional<std::chrono::milliseconds> NextWait(const Backoff& backoff, std::int32_t attempts,
                                                  std::chrono::milliseconds age, double unit) {
  using std::chrono::milliseconds;
  milliseconds wait = backoff.first;
  // Doubling stops at the longest wait, so a large attempt count cannot
  // overflow.
  for (std::int32_t i = 1; i < attempts && wait < backoff.longest; ++i) wait *= 2;
  wait = std::min(wait, backoff.longest);
  const double share = std::clamp(unit, 0.0, 1.0) * backoff.jitter;
  wait += milliseconds(static_cast<milliseconds::rep>(static_cast<double>(wait.count()) * share));
  if (age + wait > backoff.give_up) return std::nullopt;
  return wait;
}

}  // namespace delivery
