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
        std::function<int64_t()> clock, std::function<bool(const Ctx&)> counts_failure)
      : max_(max),
        window_(window),
        key_(std::move(key)),
        clock_(std::move(clock)),
        counts_failure_(std::move(counts_failure)) {
    ticks_.store(std::time(nullptr), std::memory_order_relaxed);
    background_ = std::jthread([this](std::stop_token stop) { Background(stop); });
  }

  errors::Status Handle(Ctx& ctx) {
    const std::string key = key_ ? key_(ctx) : std::string(ctx.IP());
    const int64_t now = Now();
    // Counting failures only, the request is counted once it has failed, so
    // the limit is reached when the failures already made fill it.
    const bool every_request = !counts_failure_;
    Window window = Count(key, now, every_request);
    if (window.remaining < (every_request ? 0 : 1)) {
      ctx.Set("Retry-After", std::to_string(window.reset));
      ctx.Status(429);
      ctx.SendString("Too Many Requests");
      return {};
    }
    errors::Status status = ctx.Next();
    if (counts_failure_ && counts_failure_(ctx)) window = Count(key, now, true);
    ctx.Set("X-RateLimit-Limit", std::to_string(max_));
    ctx.Set("X-RateLimit-Remaining", std::to_string(window.remaining));
    ctx.Set("X-RateLimit-Reset", std::to_string(window.reset));
    return status;
  }

 private:
  struct Window {
    int remaining = 0;  // the limit less the requests counted
    int64_t reset = 0;  // seconds until the window ends
  };

  // The client's window at `now`, with one more request counted when `add`.
  Window Count(const std::string& key, int64_t now, bool add) {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[key];
    if (entry.window_end == 0 || now >= entry.window_end) {
      entry.count = 0;
      entry.window_end = now + window_;
    }
    if (add) ++entry.count;
    entry.drop_at = now + window_;
    return {max_ - entry.count, entry.window_end - now};
  }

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
  const std::function<bool(const Ctx&)> counts_failure_;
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
  auto state = std::make_shared<State>(max, window, std::move(config.key), std::move(config.clock),
                                       std::move(config.counts_failure));
  return [state](Ctx& ctx) { return state->Handle(ctx); };
}

}  // namespace web::limiter
