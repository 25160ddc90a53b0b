#include "internal/handlers/public/stale_pages.h"

#include <algorithm>

namespace handler {
namespace {

std::size_t SizeOf(const web::Representation& rendering) {
  std::size_t bytes = rendering.Bytes().size();
  for (const auto coding : {web::Coding::kGzip, web::Coding::kBrotli}) {
    if (const auto* variant = rendering.Find(coding)) bytes += variant->bytes.size();
  }
  return bytes;
}

}  // namespace

StalePages::StalePages(std::optional<Clock::duration> lifetime, std::size_t byte_budget, Now now)
    : lifetime_(lifetime), byte_budget_(byte_budget), now_(std::move(now)) {}

void StalePages::Keep(std::string_view key, std::shared_ptr<const web::Representation> rendering,
                      Clock::time_point built_at) {
  if (!rendering) return;
  std::lock_guard lock(mu_);
  auto it = copies_.find(key);
  if (it != copies_.end() && it->second.rendering == rendering) return;
  const std::size_t bytes = SizeOf(*rendering) + key.size();
  if (bytes > byte_budget_) return;
  if (it == copies_.end()) {
    it = copies_.emplace(std::string(key), Copy{}).first;
  } else {
    bytes_ -= it->second.bytes;
  }
  it->second = Copy{std::move(rendering), built_at, std::nullopt, bytes};
  bytes_ += bytes;
  EvictLocked();
}

void StalePages::Dropped(const std::function<bool(std::string_view key)>& dropped) {
  const auto now = now_();
  std::lock_guard lock(mu_);
  for (auto& [key, copy] : copies_) {
    if (!copy.dropped_at && dropped(key)) copy.dropped_at = now;
  }
}

std::optional<StaleCopy> StalePages::Find(std::string_view key) {
  const auto now = now_();
  std::lock_guard lock(mu_);
  const auto it = copies_.find(key);
  if (it == copies_.end()) return std::nullopt;
  if (const auto end = EndOf(it->second); end && now - *end > kServedFor) {
    bytes_ -= it->second.bytes;
    copies_.erase(it);
    return std::nullopt;
  }
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.built_at);
  return StaleCopy{it->second.rendering, std::max(age, std::chrono::seconds(0))};
}

std::size_t StalePages::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::optional<StalePages::Clock::time_point> StalePages::EndOf(const Copy& copy) const {
  std::optional<Clock::time_point> end = copy.dropped_at;
  if (lifetime_) {
    const auto expired = copy.built_at + *lifetime_;
    if (!end || expired < *end) end = expired;
  }
  return end;
}

// Copies past their day go first, then the oldest built; a pass over every
// copy, run only when the budget is passed.
void StalePages::EvictLocked() {
  if (bytes_ <= byte_budget_) return;
  const auto now = now_();
  std::erase_if(copies_, [&](const auto& entry) {
    const auto end = EndOf(entry.second);
    if (!end || now - *end <= kServedFor) return false;
    bytes_ -= entry.second.bytes;
    return true;
  });
  while (bytes_ > byte_budget_ && !copies_.empty()) {
    const auto oldest = std::min_element(
        copies_.begin(), copies_.end(),
        [](const auto& a, const auto& b) { return a.second.built_at < b.second.built_at; });
    bytes_ -= oldest->second.bytes;
    copies_.erase(oldest);
  }
}

}  // namespace handler
