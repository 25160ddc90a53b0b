// Calls that block with no time limit of their own (libpq's cancel request,
// a host-name lookup) run on threads of their own, so that their caller
// waits for them no longer than it chooses, and on a fiber lets its thread
// serve others meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "common/context/context.h"

namespace suspend {
class Suspender;
}

namespace db {

class BlockingCalls {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Outcome {
    kDone,      // the call returned
    kTimedOut,  // the time given passed first; the call runs on unobserved
    kCanceled,  // the watched context ended first; the call runs on unobserved
    kNoThread,  // every thread was taken (or none could be made); nothing ran
  };

  // At most `max_threads` calls at once: a server that swallows them all
  // (frozen, or cut off) ties up no more threads than that.
  explicit BlockingCalls(int max_threads);

  // Runs `call` on a thread of its own and waits until it returns, `until`
  // passes or `watched` ends; on `fiber` (when set) the fiber is suspended
  // instead of its thread. A call that was not waited for runs to its end
  // all the same, so it must own everything it uses.
  Outcome Run(suspend::Suspender* fiber, const context::Context& watched,
              std::function<void()> call, Clock::time_point until) const;

  // Calls running now, waited for or not.
  int Running() const { return limit_->running.load(std::memory_order_relaxed); }

 private:
  struct Limit {
    explicit Limit(int max) : max(max) {}
    const int max;
    std::atomic<int> running{0};
  };
  // Shared with the threads, which may outlive this object.
  std::shared_ptr<Limit> limit_;
};

}  // namespace db
