// Request context: cancellation, an optional deadline and typed values.
// A context is an immutable value; deriving one never changes its parent.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

#include "common/errors/errors.h"

namespace context {

inline const errors::Kind kCanceled{"context canceled"};
inline const errors::Kind kDeadlineExceeded{"context deadline exceeded"};

namespace detail {
struct CancelState;
}

// Cancels every context derived from the one it was made with.
class CancelSource {
 public:
  CancelSource();
  // Also calls the wake-ups of the CancelWatches on those contexts, on the
  // calling thread; later calls do nothing more.
  void Cancel() const;

 private:
  friend class Context;
  friend class CancelWatch;
  std::shared_ptr<detail::CancelState> state_;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The empty root context: never cancelled, no deadline, no values.
  static Context Background() { return Context(); }

  // A child that also carries `value` under the key type `Key`.
  template <class Key>
  Context WithValue(std::any value) const {
    return WithEntry(std::type_index(typeid(Key)), std::move(value));
  }
  // The nearest value stored under `Key`, or nullptr.
  template <class Key>
  const std::any* Value() const {
    return Lookup(std::type_index(typeid(Key)));
  }

  // A child cancelled when `source.Cancel()` is called (or when the parent is).
  Context WithCancel(const CancelSource& source) const;
  // A child whose deadline is the earlier of `deadline` and the parent's.
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const {
    return WithDeadline(Clock::now() + timeout);
  }

  std::optional<Clock::time_point> Deadline() const;
  // Whether a CancelSource can end this context (a deadline alone does not
  // count): waiters that cannot be told must look at Err() now and then.
  bool Cancellable() const;
  // Empty while the context is live; the cancellation or deadline error after.
  std::optional<errors::Error> Err() const;

 private:
  struct Node;
  Context() = default;
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  Context WithEntry(std::type_index key, std::any value) const;
  const std::any* Lookup(std::type_index key) const;

  friend class CancelWatch;
  std::shared_ptr<const Node> node_;
};

// Tells a waiter at once when its context is cancelled, so that it can wait
// for its event alone instead of looking at Err() now and then. While the
// watch lives, a Cancel() of any source of `ctx` calls `wake`, on the
// cancelling thread. A cancellation that came before the watch calls
// nothing: check Err() after making the watch, before waiting. `wake` may
// still run just after the watch is gone, so it must hold what it touches
// (a shared pointer, not a reference into the waiter's frame), and it must
// not block.
class CancelWatch {
 public:
  CancelWatch(const Context& ctx, std::function<void()> wake);
  ~CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  struct Entry {
    std::shared_ptr<detail::CancelState> state;
    std::uint64_t id;
  };
  std::vector<Entry> entries_;
};

}  // namespace context
