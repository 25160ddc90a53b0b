// Request context: cancellation, an optional deadline and typed values.
// A context is an immutable value; deriving one never changes its parent.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <typeindex>

#include "common/errors/errors.h"

namespace context {

inline const errors::Kind kCanceled{"context canceled"};
inline const errors::Kind kDeadlineExceeded{"context deadline exceeded"};

// Cancels every context derived from the one it was made with.
class CancelSource {
 public:
  void Cancel() const { flag_->store(true, std::memory_order_release); }

 private:
  friend class Context;
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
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

  std::shared_ptr<const Node> node_;
};

}  // namespace context
