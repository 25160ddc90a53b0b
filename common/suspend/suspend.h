// How code that waits lets its thread serve others. A server that runs a
// request on a fiber of its event loop puts a Suspender into the request's
// context; a wait that finds it there, on the fiber itself, suspends the
// fiber instead of blocking the thread. Anywhere else the same code blocks
// its thread as before.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/context/context.h"

namespace suspend {

using Clock = std::chrono::steady_clock;

class Suspender {
 public:
  virtual ~Suspender() = default;

  // True only while the fiber's own code runs: the one place its waits may
  // suspend.
  virtual bool Here() const = 0;
  // Suspends until `fd` is readable (writable with `for_write`, an error
  // counts as either) or `until` passes; false when the time passed first.
  virtual bool AwaitSocket(int fd, bool for_write, Clock::time_point until) = 0;
  // A wake-up for Park, callable from any thread, any number of times, even
  // after the fiber ended. It may also end an AwaitSocket early, as if the
  // socket were ready: a context's cancellation is wired to it (see
  // context::CancelWatch), and the waiter then looks at its context again.
  virtual std::function<void()> Waker() = 0;
  // Suspends until a waker was called since the last Park, or `until`
  // passes.
  virtual void Park(Clock::time_point until) = 0;
  // Runs `work` on a thread where blocking is allowed and suspends until it
  // is done.
  virtual void RunElsewhere(const std::function<void()>& work) = 0;
};

// `ctx`'s suspender when the calling code runs on its fiber, else nullptr:
// the caller then blocks its thread.
Suspender* Here(const context::Context& ctx);

// Runs `work` now; on a fiber, on a thread of its own while the fiber waits:
// for work that would hold the fiber's thread too long, such as compressing
// a page that many answers will share.
void Offload(const context::Context& ctx, const std::function<void()>& work);

// `ctx` carrying `suspender`, which the context keeps alive.
context::Context With(const context::Context& ctx, std::shared_ptr<Suspender> suspender);

}  // namespace suspend
