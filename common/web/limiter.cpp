#include "common/web/limiter.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>

namespace web::limiter {
namespace {

struct Entry {
  int count = 0;
  int64_t window_end = 0;  // 0: no window yet
  int64_t drop_at = 0;
};

class State {
 public:
  State(int max, int64_t window, std::function<std::string(Ctx&)> key,
        std::function<int64_t()> clock)
      : max_(max), window_(window), key_(std::move(key)), clock_(std::move(clock)) {
    ticks_.store(std::time(nullptr), std::memory_order_relaxed);
    background_ = std::jthread([this](std::stop_token stop) { Background(stop); });
  }

  errors::Status Handle(Ctx& ctx) {
    const std::string key = key_ ? key_(ctx) : std::string(ctx.IP());
    const int64_t now = Now();
    int remaining = 0;
    int64_t reset = 0;
    {
      std::lock_guard lock(mutex_);
      Entry& entry = entries_[key];
      if (entry.window_end == 0 || now >= entry.window_end) {
        entry.count = 0;
        entry.window_end = now + window_;
      }
      ++entry.count;
      remaining = max_ - entry.count;
      reset = entry.window_end - now;
      entry.drop_at = now + window_;
    }
    if (remaining < 0) {
      ctx.Set("Retry-After", std::to_string(reset));
      ctx.Status(429);
      ctx.SendString("Too Many Requests");
      return {};
    }
    errors::Status status = ctx.Next();
    ctx.Set("X-RateLimit-Limit", std::to_string(max_));
    ctx.Set("X-RateLimit-Remaining", std::to_string(remaining));
    ctx.Set("X-RateLimit-Reset", std::to_string(reset));
    return status;
  }

 private:
  int64_t Now() const { return clock_ ? clock_() : ticks_.load(std::memory_order_relaxed); }

  // Once a second: advance the clock, then drop entries whose client has
  // been quiet for a whole window.
  void Background(std::stop_token stop) {
    std::mutex sleep_mutex;
    std::condition_variable_any wake;
    std::unique_lock sleep_lock(sleep_mutex);
    while (!wake.wait_for(sleep_lock, stop, std::chrono::seconds(1), [] { return false; }) &&
           !stop.stop_requested()) {
      ticks_.store(std::time(nullptr), std::memory_order_relaxed);
      const int64_t now = Now();
      std::lock_guard lock(mutex_);
      std::erase_if(entries_, [now](const auto& item) { return item.second.drop_at <= now; });
    }
  }

  const int max_;
  const int64_t window_;
  const std::function<std::string(Ctx&)> key_;
  const std::function<int64_t()> clock_;
  std::atomic<int64_t> ticks_{0};
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::jthread background_;  // last: stopped and joined before the rest goes
};

}  // namespace

Handler New(Config config) {
  const int max = config.max > 0 ? config.max : 5;
  int64_t window = std::chrono::duration_cast<std::chrono::seconds>(config.expiration).count();
  if (window < 1) window = 60;
  auto state = std::make_shared<State>(max, window, std::move(config.key), std::move(config.clock));
  return [state](Ctx& ctx) { return state->Handle(ctx); };
}

}  // namespace web::limiter
