#include "common/db/blocking_calls.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/suspend/blocking.h"
#include "common/suspend/suspend.h"

namespace db {

namespace {

// One call between its thread and its waiter.
struct Pending {
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  // The waiting fiber's wake-up; cleared when the waiter stops waiting, so
  // that a late call never touches a fiber (or its event loop) gone since.
  std::function<void()> wake;
};

// Both waits end when the call is done, at `until`, or at once when
// `watched` is cancelled.
BlockingCalls::Outcome AwaitOnFiber(suspend::Suspender& fiber, Pending& pending,
                                    const context::Context& watched,
                                    BlockingCalls::Clock::time_point until) {
  using Outcome = BlockingCalls::Outcome;
  const auto stop_waiting = [&pending](Outcome outcome) {
    std::lock_guard lock(pending.mu);
    pending.wake = nullptr;
    return pending.done ? Outcome::kDone : outcome;
  };
  const context::CancelWatch watch(watched, fiber.Waker());
  while (true) {
    {
      std::lock_guard lock(pending.mu);
      if (pending.done) return Outcome::kDone;
    }
    if (watched.Err()) return stop_waiting(Outcome::kCanceled);
    if (BlockingCalls::Clock::now() >= until) return stop_waiting(Outcome::kTimedOut);
    fiber.Park(until);
  }
}

BlockingCalls::Outcome AwaitOnThread(const std::shared_ptr<Pending>& pending,
                                     const context::Context& watched,
                                     BlockingCalls::Clock::time_point until) {
  using Outcome = BlockingCalls::Outcome;
  suspend::MayBlock("a wait for a call on a side thread");
  const context::CancelWatch watch(watched, [pending] {
    const std::lock_guard lock(pending->mu);  // not between the waiter's look and its wait
    pending->done_cv.notify_all();
  });
  std::unique_lock lock(pending->mu);
  while (!pending->done) {
    if (watched.Err()) return Outcome::kCanceled;
    if (BlockingCalls::Clock::now() >= until) return Outcome::kTimedOut;
    pending->done_cv.wait_until(lock, until);
  }
  return Outcome::kDone;
}

}  // namespace

BlockingCalls::BlockingCalls(int max_threads)
    : limit_(std::make_shared<Limit>(std::max(1, max_threads))) {}

BlockingCalls::Outcome BlockingCalls::Run(suspend::Suspender* fiber,
                                          const context::Context& watched,
                                          std::function<void()> call,
                                          Clock::time_point until) const {
  if (limit_->running.fetch_add(1, std::memory_order_acq_rel) >= limit_->max) {
    limit_->running.fetch_sub(1, std::memory_order_acq_rel);
    return Outcome::kNoThread;
  }
  auto pending = std::make_shared<Pending>();
  if (fiber != nullptr) pending->wake = fiber->Waker();
  try {
    // Detached: a call stuck on a silent server must hold up neither its
    // caller nor the end of the process.
    std::thread([limit = limit_, pending, call = std::move(call)]() mutable {
      call();
      call = nullptr;  // what the call owned goes before its waiter hears
      {
        std::lock_guard lock(pending->mu);
        pending->done = true;
        // Under the lock: a waiter that stops waiting clears it first.
        if (pending->wake) pending->wake();
        pending->done_cv.notify_all();
      }
      limit->running.fetch_sub(1, std::memory_order_acq_rel);
    }).detach();
  } catch (const std::system_error&) {
    limit_->running.fetch_sub(1, std::memory_order_acq_rel);
    return Outcome::kNoThread;
  }
  return fiber != nullptr ? AwaitOnFiber(*fiber, *pending, watched, until)
                          : AwaitOnThread(pending, watched, until);
}

}  // namespace db
