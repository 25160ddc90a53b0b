#include "common/cache/ttl_memory_cache/cache.h"

#include <limits>
#include <mutex>
#include <utility>

namespace ttl_memory_cache {
namespace {

// now + lifetime, kept inside the clock's range for very long lifetimes.
Clock::time_point ExpiryAfter(Clock::time_point now, Duration lifetime) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch > Duration::zero() && lifetime > Clock::duration::max() - since_epoch) {
    return Clock::time_point::max();
  }
  if (since_epoch < Duration::zero() && lifetime < Clock::duration::min() - since_epoch) {
    return Clock::time_point::min();
  }
  return now + lifetime;
}

}  // namespace

Cache::Cache(Config config)
    : expiration_(config.expiration),
      cleanup_interval_(config.cleanup_interval),
      now_(config.now ? std::move(config.now) : NowFunc([] { return Clock::now(); })) {
  if (cleanup_interval_) {
    sweep_running_ = true;
    sweeper_ = std::jthread(
        [this](std::stop_token stop, Duration interval) { CleanupWorker(stop, interval); },
        *cleanup_interval_);
  }
}

Clock::time_point Cache::Now() const { return now_(); }

std::optional<Clock::time_point> Cache::ExpiryOf(std::optional<Duration> lifetime) const {
  if (lifetime) return ExpiryAfter(Now(), *lifetime);
  if (expiration_) return ExpiryAfter(Now(), *expiration_);
  return std::nullopt;
}

void Cache::StoreLocked(std::string_view key, Value value,
                        std::optional<Clock::time_point> expired_at) {
  auto it = items_.find(key);
  if (it == items_.end()) {
    items_.emplace(std::string(key), Item{std::move(value), expired_at});
  } else {
    it->second = Item{std::move(value), expired_at};
  }
}

void Cache::Set(std::string_view key, Value value, std::optional<Duration> lifetime) {
  // The moment is worked out before the lock so writers hold it briefly.
  const auto expired_at = ExpiryOf(lifetime);
  std::unique_lock lock(mu_);
  StoreLocked(key, std::move(value), expired_at);
}

Claim Cache::ClaimKey(std::string_view key) {
  std::unique_lock lock(mu_);
  auto it = claims_.find(key);
  if (it == claims_.end()) it = claims_.emplace(std::string(key), Claims{}).first;
  ++it->second.holders;
  return Claim(this, std::string(key), it->second.generation);
}

bool Cache::Set(const Claim& claim, Value value, std::optional<Duration> lifetime) {
  const auto expired_at = ExpiryOf(lifetime);
  std::unique_lock lock(mu_);
  const auto it = claims_.find(claim.key_);
  if (claim.cache_ != this || it == claims_.end() || it->second.generation != claim.generation_) {
    return false;
  }
  StoreLocked(claim.key_, std::move(value), expired_at);
  return true;
}

void Cache::Deleted(std::string_view key) {
  if (const auto it = claims_.find(key); it != claims_.end()) ++it->second.generation;
}

void Cache::Release(const std::string& key) {
  std::unique_lock lock(mu_);
  const auto it = claims_.find(key);
  if (it != claims_.end() && --it->second.holders == 0) claims_.erase(it);
}

Claim::Claim(Claim&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)),
      key_(std::move(other.key_)),
      generation_(other.generation_) {}

Claim::~Claim() {
  if (cache_ != nullptr) cache_->Release(key_);
}

std::pair<Value, bool> Cache::Get(std::string_view key) {
  {
    std::shared_lock lock(mu_);
    const auto it = items_.find(key);
    if (it == items_.end()) return {Value(), false};
    const Item& item = it->second;
    if (!item.expired_at || Now() <= *item.expired_at) return {item.value, true};
  }
  // The shared hold is gone before the exclusive one is asked for; a Set in
  // between may have stored a fresh value, which must stay.
  std::unique_lock lock(mu_);
  const auto it = items_.find(key);
  if (it != items_.end() && it->second.expired_at && Now() > *it->second.expired_at) {
    items_.erase(it);
  }
  return {Value(), false};
}

void Cache::Delete(std::string_view key) {
  std::unique_lock lock(mu_);
  Deleted(key);
  const auto it = items_.find(key);
  if (it != items_.end()) items_.erase(it);
}

void Cache::DeleteIf(const std::function<bool(std::string_view key)>& doomed) {
  std::unique_lock lock(mu_);
  std::erase_if(items_, [&doomed](const auto& item) { return doomed(item.first); });
  for (auto& [key, claims] : claims_) {
    if (doomed(key)) ++claims.generation;
  }
}

void Cache::Clear() {
  Table dropped;
  {
    std::unique_lock lock(mu_);
    dropped.swap(items_);
    for (auto& entry : claims_) ++entry.second.generation;
  }
  // The values are released after the lock, so readers wait only for the swap.
}

bool Cache::SweepRunning() const { return sweep_running_.load(std::memory_order_acquire); }

bool Cache::SweepPass() {
  std::unique_lock lock(mu_);
  if (items_.empty()) return false;
  const auto now = Now();
  std::erase_if(items_, [now](const auto& entry) {
    return entry.second.expired_at && now > *entry.second.expired_at;
  });
  return true;
}

void Cache::CleanupWorker(std::stop_token stop, Duration interval) {
  for (;;) {
    {
      // A fresh wait for each pass; a stop request cuts it short.
      std::unique_lock lock(sweep_mu_);
      sweep_wake_.wait_for(lock, stop, interval, [] { return false; });
      if (stop.stop_requested()) break;
    }
    if (!SweepPass()) break;  // an empty table ends the sweep for good
  }
  sweep_running_.store(false, std::memory_order_release);
}

std::shared_ptr<Cache> NewCache(Config config) {
  return std::make_shared<Cache>(std::move(config));
}

}  // namespace ttl_memory_cache
