#include "common/web/body_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace web::detail {

BodyBudget::Lease& BodyBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void BodyBudget::Lease::Release() {
  if (budget_ != nullptr) std::exchange(budget_, nullptr)->Give(bytes_);
  bytes_ = 0;
}

std::optional<BodyBudget::Lease> BodyBudget::TryTake(size_t bytes) {
  std::lock_guard lock(mutex_);
  if (!waiting_.empty() || (limit_ != 0 && used_ + bytes > limit_)) return std::nullopt;
  used_ += bytes;
  return Lease(this, bytes);
}

uint64_t BodyBudget::Wait(size_t bytes, std::function<void()> granted) {
  std::lock_guard lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  waiting_.push_back({ticket, bytes, std::move(granted)});
  return ticket;
}

std::optional<BodyBudget::Lease> BodyBudget::Withdraw(uint64_t ticket) {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = granted_.find(ticket); it != granted_.end()) {
      const size_t bytes = it->second;
      granted_.erase(it);
      return Lease(this, bytes);
    }
    // The bodies behind may fit now that this one no longer stands before
    // them.
    if (std::erase_if(waiting_, [ticket](const Waiter& waiter) { return waiter.ticket == ticket; }))
      wake = GrantLocked();
  }
  for (auto& granted : wake) granted();
  return std::nullopt;
}

void BodyBudget::Give(size_t bytes) {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
    wake = GrantLocked();
  }
  for (auto& granted : wake) granted();
}

// First come, first served: a large body at the front is not overtaken by
// small ones, which would starve it.
std::vector<std::function<void()>> BodyBudget::GrantLocked() {
  std::vector<std::function<void()>> wake;
  while (!waiting_.empty() && (limit_ == 0 || used_ + waiting_.front().bytes <= limit_)) {
    Waiter& front = waiting_.front();
    used_ += front.bytes;
    granted_.emplace(front.ticket, front.bytes);
    wake.push_back(std::move(front.granted));
    waiting_.pop_front();
  }
  return wake;
}

}  // namespace web::detail
