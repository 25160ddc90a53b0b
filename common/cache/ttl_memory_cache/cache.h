// An in-process table from text keys to shared values, each of which may
// expire; expired entries leave when a read meets them or a sweep finds them.
// A value being built can be claimed first, so that a deletion that reaches
// its key meanwhile keeps the older value out of the table.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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

class Cache;

// A key's value about to be read from its source. Taken before the read, it
// lets Set store the value only when no Delete, DeleteIf or Clear reached
// the key since: what was read before a deletion is not stored after it.
// It must not outlive its cache.
class Claim {
 public:
  Claim(Claim&& other) noexcept;
  Claim& operator=(Claim&&) = delete;
  Claim(const Claim&) = delete;
  ~Claim();

 private:
  friend class Cache;
  Claim(Cache* cache, std::string key, std::uint64_t generation)
      : cache_(cache), key_(std::move(key)), generation_(generation) {}

  Cache* cache_;  // null once moved from
  std::string key_;
  std::uint64_t generation_;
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
  // Claims `key` for a value about to be built.
  Claim ClaimKey(std::string_view key);
  // Set for a claimed key: stores and returns true unless the key was
  // deleted or the table cleared since the claim was taken.
  bool Set(const Claim& claim, Value value, std::optional<Duration> lifetime = std::nullopt);
  void Delete(std::string_view key);
  // Removes every entry whose key `doomed` picks: a pass over the whole
  // table, for the rare deletion that is known by its key's form only.
  void DeleteIf(const std::function<bool(std::string_view key)>& doomed);
  // Removes every entry.
  void Clear();

  // Whether an entry stored without a lifetime of its own is found by later
  // reads: false when the default lifetime is zero or less.
  bool KeepsEntries() const { return !expiration_ || *expiration_ > Duration::zero(); }
  // The lifetime of an entry stored without one of its own; absent: never
  // expires.
  std::optional<Duration> DefaultExpiration() const { return expiration_; }

  // Whether the sweep thread is still running its passes.
  bool SweepRunning() const;

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  using Table = std::unordered_map<std::string, Item, KeyHash, std::equal_to<>>;
  // The keys under claim: how often each was deleted since its first live
  // claim, and by how many claims. Only claimed keys are counted, so the
  // table stays as small as the builds under way.
  struct Claims {
    std::uint64_t generation = 0;
    int holders = 0;
  };
  using ClaimTable = std::unordered_map<std::string, Claims, KeyHash, std::equal_to<>>;
  friend class Claim;

  std::optional<Clock::time_point> ExpiryOf(std::optional<Duration> lifetime) const;
  // Stores under the exclusive lock.
  void StoreLocked(std::string_view key, Value value, std::optional<Clock::time_point> expired_at);
  // Makes every claim on `key` stale, under the exclusive lock.
  void Deleted(std::string_view key);
  void Release(const std::string& key);

  Clock::time_point Now() const;
  void CleanupWorker(std::stop_token stop, Duration interval);
  // Removes what has expired; false when the table was empty.
  bool SweepPass();

  const std::optional<Duration> expiration_;
  const std::optional<Duration> cleanup_interval_;
  const NowFunc now_;

  mutable std::shared_mutex mu_;
  Table items_;
  ClaimTable claims_;

  std::mutex sweep_mu_;
  std::condition_variable_any sweep_wake_;
  std::atomic<bool> sweep_running_ = false;
  // Last member: destroyed first, so the sweep is stopped (its wait cut
  // short) and joined before the table goes.
  std::jthread sweeper_;
};

std::shared_ptr<Cache> NewCache(Config config);

}  // namespace ttl_memory_cache
