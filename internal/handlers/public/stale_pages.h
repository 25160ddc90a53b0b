// The last renderings of public pages kept for a day after their cache
// entries were dropped or expired, so that a reader still gets a page while
// the database cannot build it again.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/web/representation.h"
#include "internal/ports/public.h"

namespace handler {

class StalePages {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // How long past its entry's end a copy may still answer.
  static constexpr Clock::duration kServedFor = std::chrono::hours(24);
  // The bytes of every copy together (each rendering with its compressed
  // forms); past it the copies built longest ago go first.
  static constexpr std::size_t kByteBudget = 32 * 1024 * 1024;

  // `lifetime`: the cache's default lifetime of an entry (absent: entries
  // leave only when dropped).
  explicit StalePages(std::optional<Clock::duration> lifetime,
                      std::size_t byte_budget = kByteBudget, Now now = Clock::now);

  // Keeps `rendering` of the page built at `built_at` under `key`.
  void Keep(std::string_view key, std::shared_ptr<const web::Representation> rendering,
            Clock::time_point built_at);
  // The entries under the keys `dropped` picks left the cache now.
  void Dropped(const std::function<bool(std::string_view key)>& dropped);
  // The copy under `key` while its day lasts.
  std::optional<StaleCopy> Find(std::string_view key);

  std::size_t Bytes() const;

 private:
  struct Copy {
    std::shared_ptr<const web::Representation> rendering;
    Clock::time_point built_at;
    std::optional<Clock::time_point> dropped_at;
    std::size_t bytes = 0;
  };
  // When the copy's entry stopped serving: dropped or expired, whichever came
  // first; absent while it may still be live.
  std::optional<Clock::time_point> EndOf(const Copy& copy) const;
  void EvictLocked();

  const std::optional<Clock::duration> lifetime_;
  const std::size_t byte_budget_;
  const Now now_;

  mutable std::mutex mu_;
  std::map<std::string, Copy, std::less<>> copies_;
  std::size_t bytes_ = 0;
};

}  // namespace handler
