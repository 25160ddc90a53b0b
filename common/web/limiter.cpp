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
  State(int max, int64_t window, Config config)
      : max_(max),
        window_(window),
        key_(std::move(config.key)),
        clock_(std::move(config.clock)),
        counts_failure_(std::move(config.counts_failure)),
        refuse_(std::move(config.refuse)) {
    ticks_.store(std::time(nullptr), std::memory_order_relaxed);
    background_ = std::jthread([this](std::stop_token stop) { Background(stop); });
  }

  errors::Status Handle(Ctx& ctx) {
    const std::string key = KeyOf(ctx);
    const int64_t now = Now();
    // Counting failures only, the request is counted once it has failed, so
    // the limit is reached when the failures already made fill it.
    const bool every_request = !counts_failure_;
    Window window = Count(key, now, every_request);
    if (window.remaining < (every_request ? 0 : 1)) return Refuse(ctx, window);
    errors::Status status = ctx.Next();
    if (counts_failure_ && status && counts_failure_(ctx)) window = Count(key, now, true);
    SetHeaders(ctx, window);
    return status;
  }

  // The refusal half of a split limiter that counts failures.
  errors::Status Guard(Ctx& ctx) {
    const Window window = Count(KeyOf(ctx), Now(), false);
    if (window.remaining < 1) return Refuse(ctx, window);
    return ctx.Next();
  }

  // The counting half: after the handler.
  errors::Status CountAfter(Ctx& ctx) {
    const std::string key = KeyOf(ctx);
    errors::Status status = ctx.Next();
    const bool failed = counts_failure_ && status && counts_failure_(ctx);
    SetHeaders(ctx, Count(key, Now(), failed));
    return status;
  }

 private:
  struct Window {
    int remaining = 0;  // the limit less the requests counted
    int64_t reset = 0;  // seconds until the window ends
  };

  std::string KeyOf(Ctx& ctx) const { return key_ ? key_(ctx) : std::string(ctx.IP()); }

  errors::Status Refuse(Ctx& ctx, const Window& window) const {
    ctx.Set("Retry-After", std::to_string(window.reset));
    ctx.Status(429);
    if (refuse_) return refuse_(ctx, window.reset);
    ctx.SendString("Too Many Requests");
    return {};
  }

  void SetHeaders(Ctx& ctx, const Window& window) const {
    ctx.Set("X-RateLimit-Limit", std::to_string(max_));
    ctx.Set("X-RateLimit-Remaining", std::to_string(window.remaining));
    ctx.Set("X-RateLimit-Reset", std::to_string(window.reset));
  }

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
  const std::function<errors::Status(Ctx&, int64_t)> refuse_;
  std::atomic<int64_t> ticks_{0};
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::jthread background_;  // last: stopped and joined before the rest goes
};

std::shared_ptr<State> NewState(Config config) {
  const int max = config.max > 0 ? config.max : 5;
  int64_t window = std::chrono::duration_cast<std::chrono::seconds>(config.expiration).count();
  if (window < 1) window = 60;
  return std::make_shared<State>(max, window, std::move(config));
}

}  // namespace

Handler New(Config config) {
  auto state = NewState(std::move(config));
  return [state](Ctx& ctx) { return state->Handle(ctx); };
}

Split NewSplit(Config config) {
  auto state = NewState(std::move(config));
  return {[state](Ctx& ctx) { return state->Guard(ctx); },
          [state](Ctx& ctx) { return state->CountAfter(ctx); }};
}

}  // namespace web::limiter
