// Construction settings of the TTL memory cache, gathered from option
// functions: a setting whose option is not given stays absent.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace ttl_memory_cache {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;
// Reads the current time; tests replace it to move time by hand.
using NowFunc = std::function<Clock::time_point()>;

struct Config {
  std::optional<Duration> expiration;        // default lifetime of an entry
  std::optional<Duration> cleanup_interval;  // time between sweeps; absent: no sweep
  NowFunc now;                               // empty: the steady clock
};

using Option = std::function<void(Config&)>;

Option WithExpiration(Duration expiration);
Option WithCleanupInterval(Duration interval);
// Replaces the clock that decides expiry (the sweep still waits in real time).
Option WithClock(NowFunc now);

template <class... Options>
Config NewConfig(Options&&... options) {
  Config config;
  (std::invoke(std::forward<Options>(options), config), ...);
  return config;
}

}  // namespace ttl_memory_cache
