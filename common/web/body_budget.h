// The memory of request bodies across all connections: a body takes its room
// before its first byte is read and gives it back when its request is done,
// so many clients that each send a large body cannot hold more than the
// budget. Not part of the public API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace web::detail {

class BodyBudget {
 public:
  // Room taken from the budget, given back when the lease goes.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept { *this = std::move(other); }
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Release(); }
    void Release();

   private:
    friend class BodyBudget;
    Lease(BodyBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}
    BodyBudget* budget_ = nullptr;
    size_t bytes_ = 0;
  };

  // `limit` bytes in all; 0: no limit.
  explicit BodyBudget(size_t limit) : limit_(limit) {}

  // False when `bytes` would not fit even into the empty budget.
  bool CanEverHold(size_t bytes) const { return limit_ == 0 || bytes <= limit_; }
  // The room at once, when it is free and nobody waits before.
  std::optional<Lease> TryTake(size_t bytes);
  // Queues for the room; `granted` runs, on the thread that gave room back,
  // once it is taken for the caller. Returns the ticket for Withdraw.
  uint64_t Wait(size_t bytes, std::function<void()> granted);
  // Leaves the queue: the lease when the room was granted meanwhile. Those
  // behind that fit now are granted their room.
  std::optional<Lease> Withdraw(uint64_t ticket);

 private:
  struct Waiter {
    uint64_t ticket;
    size_t bytes;
    std::function<void()> granted;
  };
  void Give(size_t bytes);
  // Takes room for the waiters at the front that fit; their callbacks, to
  // run once `mutex_` is released.
  std::vector<std::function<void()>> GrantLocked();

  const size_t limit_;
  std::mutex mutex_;
  size_t used_ = 0;
  uint64_t next_ticket_ = 0;
  std::deque<Waiter> waiting_;
  std::unordered_map<uint64_t, size_t> granted_;
};

}  // namespace web::detail
