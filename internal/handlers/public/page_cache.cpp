#include "internal/handlers/public/page_cache.h"

#include <list>
#include <variant>

#include "common/suspend/suspend.h"
#include "internal/handlers/public/page_keys.h"
#include "internal/handlers/public/pagination.h"

namespace handler {

// One build under way and those waiting for it. Its outcome is empty when
// the builder gave up (its request went away), so that a waiter builds.
class PageCache::Flight : public std::enable_shared_from_this<Flight> {
 public:
  using Outcome = std::optional<errors::Result<Bindings>>;

  void Finish(Outcome outcome) {
    std::list<std::function<void()>> wakers;
    {
      std::lock_guard lock(mu_);
      outcome_ = std::move(outcome);
      done_ = true;
      wakers.swap(wakers_);
    }
    finished_.notify_all();
    for (const auto& wake : wakers) wake();
  }

  // The outcome once the builder finished; a cancellation of `ctx` or its
  // deadline ends the wait with its error. Woken by the finish or at once by
  // the cancellation, never by looking now and then.
  errors::Result<Outcome> Wait(const context::Context& ctx) {
    std::unique_lock lock(mu_);
    while (!done_) {
      if (auto err = ctx.Err()) return errors::Fail(std::move(*err));
      const auto until = ctx.Deadline().value_or(suspend::Clock::time_point::max());
      if (suspend::Suspender* fiber = suspend::Here(ctx)) {
        const auto ticket = wakers_.insert(wakers_.end(), fiber->Waker());
        const context::CancelWatch watch(ctx, fiber->Waker());
        lock.unlock();
        if (!ctx.Err()) fiber->Park(until);
        lock.lock();
        if (!done_) wakers_.erase(ticket);  // a finish took the whole list
      } else {
        const context::CancelWatch watch(ctx, [flight = weak_from_this()] {
          if (const auto self = flight.lock()) {
            const std::lock_guard relock(self->mu_);  // not between the look and the wait
            self->finished_.notify_all();
          }
        });
        if (!ctx.Err()) finished_.wait_until(lock, until);
      }
    }
    return outcome_;
  }

 private:
  std::mutex mu_;
  std::condition_variable finished_;
  bool done_ = false;
  Outcome outcome_;
  std::list<std::function<void()>> wakers_;
};

PageCache::PageCache(std::shared_ptr<ttl_memory_cache::Cache> cache, bool keep_stale)
    : cache_(std::move(cache)),
      stale_(keep_stale ? std::make_unique<StalePages>(cache_->DefaultExpiration()) : nullptr) {}

std::pair<Bindings, bool> PageCache::Get(std::string_view key) {
  auto [value, found] = cache_->Get(key);
  return {value.As<CachedPage>(), found};
}

void PageCache::Set(std::string_view key, Bindings value,
                    std::optional<std::chrono::nanoseconds> lifetime) {
  cache_->Set(key, std::move(value), lifetime);
}

std::variant<Bindings, std::shared_ptr<PageCache::Flight>> PageCache::JoinOrLead(
    std::string_view key, std::optional<ttl_memory_cache::Claim>& claim) {
  std::lock_guard lock(flights_mu_);
  if (const auto it = flights_.find(key); it != flights_.end()) return it->second;
  // A build that just landed stored its page before it left the table.
  if (Bindings page = Get(key).first) return page;
  auto flight = std::make_shared<Flight>();
  flights_.emplace(std::string(key), flight);
  claim.emplace(cache_->ClaimKey(key));
  return flight;
}

void PageCache::Land(std::string_view key, const std::shared_ptr<Flight>& flight) {
  std::lock_guard lock(flights_mu_);
  // A deletion may have put a newer build in its place.
  if (const auto it = flights_.find(key); it != flights_.end() && it->second == flight) {
    flights_.erase(it);
  }
}

errors::Result<Bindings> PageCache::GetOrBuild(const context::Context& ctx, std::string_view key,
                                               const Builder& build) {
  // A page the cache does not keep is every request's own.
  if (!KeepsPages()) return CacheService::GetOrBuild(ctx, key, build);
  while (true) {
    std::optional<ttl_memory_cache::Claim> claim;
    auto joined = JoinOrLead(key, claim);
    if (auto* page = std::get_if<Bindings>(&joined)) return *page;
    const auto flight = std::get<std::shared_ptr<Flight>>(std::move(joined));
    if (!claim) {
      auto outcome = flight->Wait(ctx);
      if (!outcome) return errors::Fail(std::move(outcome.error()));
      if (*outcome) return **outcome;
      continue;  // its builder gave up: build here
    }
    // Whatever ends the build (an exception, a fiber unwound) ends the wait.
    struct Landing {
      PageCache& cache;
      std::string_view key;
      const std::shared_ptr<Flight>& flight;
      Flight::Outcome outcome;
      ~Landing() {
        cache.Land(key, flight);
        flight->Finish(std::move(outcome));
      }
    } landing{*this, key, flight, std::nullopt};
    auto built = build();
    if (built && *built) cache_->Set(*claim, *built);
    if (built || !ctx.Err()) landing.outcome = built;
    return built;
  }
}

void PageCache::KeepRendering(std::string_view key, const CachedPage& page,
                              std::shared_ptr<const web::Representation> rendering) {
  if (stale_) stale_->Keep(key, std::move(rendering), page.BuiltAt());
}

std::optional<StaleCopy> PageCache::Stale(std::string_view key) {
  if (!stale_) return std::nullopt;
  return stale_->Find(key);
}

// A list's later pages go with its first: they hold the same previews; and
// the pages that show what `key` shows go with it.
void PageCache::Delete(std::string_view key) {
  for (const std::string& listed : DroppedWith(key)) DeleteOne(listed);
  DeleteOne(key);
}

void PageCache::DeleteOne(std::string_view key) {
  const auto doomed = [key](std::string_view other) {
    return other == key || pagination::IsLaterPageKey(other, key);
  };
  cache_->Delete(key);
  cache_->DeleteIf(
      [key](std::string_view other) { return pagination::IsLaterPageKey(other, key); });
  {
    // Builds under way read before the deletion: later misses start anew.
    std::lock_guard lock(flights_mu_);
    std::erase_if(flights_, [&](const auto& entry) { return doomed(entry.first); });
  }
  if (stale_) stale_->Dropped(doomed);
}

void PageCache::Clear() {
  cache_->Clear();
  {
    std::lock_guard lock(flights_mu_);
    flights_.clear();
  }
  if (stale_) stale_->Dropped([](std::string_view) { return true; });
}

Documents PageCache::GetDocuments(std::string_view key) {
  return cache_->Get(key).first.As<CachedDocuments>();
}

ttl_memory_cache::Claim PageCache::ClaimDocuments(std::string_view key) {
  return cache_->ClaimKey(key);
}

void PageCache::SetDocuments(const ttl_memory_cache::Claim& claim, Documents documents) {
  cache_->Set(claim, std::move(documents), std::nullopt);
}

}  // namespace handler
