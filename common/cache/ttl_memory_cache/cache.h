// An in-process table from text keys to shared values, each of which may
// expire; expired entries leave when a read meets them or a sweep finds them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/cache/ttl_memory_cache/config.h"
#include "common/cache/ttl_memory_cache/value.h"

namespace ttl_memory_cache {

struct Item {
  Value value;
  std::optional<Clock::time_point> expired_at;  // absent: never expires
};

class Cache {
 public:
  // Starts the expiry sweep when the config has a cleanup interval.
  explicit Cache(Config config);
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // A given lifetime wins over the default; zero or negative ones store an
  // entry that every later read finds expired.
  void Set(std::string_view key, Value value, std::optional<Duration> lifetime = std::nullopt);
  // The value and true, or an empty value and false when absent or expired.
  std::pair<Value, bool> Get(std::string_view key);
  void Delete(std::string_view key);
  // Removes every entry whose key `doomed` picks: a pass over the whole
  // table, for the rare deletion that is known by its key's form only.
  void DeleteIf(const std::function<bool(std::string_view key)>& doomed);
  // Removes every entry.
  void Clear();

  // Whether an entry stored without a lifetime of its own is found by later
  // reads: false when the default lifetime is zero or less.
  bool KeepsEntries() const { return !expiration_ || *expiration_ > Duration::zero(); }

  // Whether the sweep thread is still running its passes.
  bool SweepRunning() const;

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  using Table = std::unordered_map<std::string, Item, KeyHash, std::equal_to<>>;

  Clock::time_point Now() const;
  void CleanupWorker(std::stop_token stop, Duration interval);
  // Removes what has expired; false when the table was empty.
  bool SweepPass();

  const std::optional<Duration> expiration_;
  const std::optional<Duration> cleanup_interval_;
  const NowFunc now_;

  mutable std::shared_mutex mu_;
  Table items_;

  std::mutex sweep_mu_;
  std::condition_variable_any sweep_wake_;
  std::atomic<bool> sweep_running_ = false;
  // Last member: destroyed first, so the sweep is stopped (its wait cut
  // short) and joined before the table goes.
  std::jthread sweeper_;
};

std::shared_ptr<Cache> NewCache(Config config);

}  // namespace ttl_memory_cache
