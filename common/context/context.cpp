#include "common/context/context.h"

#include <mutex>
#include <utility>

namespace context {

namespace detail {

struct CancelState {
  std::atomic<bool> cancelled{false};
  std::mutex mu;  // guards the rest
  std::uint64_t next_id = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> wakes;
};

}  // namespace detail

CancelSource::CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

void CancelSource::Cancel() const {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> wakes;
  {
    // Set under the lock: a watch made after this sees the flag in Err().
    const std::lock_guard lock(state_->mu);
    if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
    wakes.swap(state_->wakes);
  }
  // Outside the lock: a wake-up may take the waiter's own lock, under which
  // the waiter ends its watch.
  for (const auto& [id, wake] : wakes) wake();
}

struct Context::Node {
  std::shared_ptr<const Node> parent;
  std::optional<std::type_index> key;
  std::any value;
  std::shared_ptr<detail::CancelState> cancel_state;
  std::optional<Clock::time_point> deadline;
};

Context Context::WithEntry(std::type_index key, std::any value) const {
  auto node = std::make_shared<Node>();
  node->parent = node_;
  node->key = key;
  node->value = std::move(value);
  return Context(std::move(node));
}

// The newest match wins, which is how a child's value shadows its parent's. The result points into
// the node, so it is valid only while some context keeps that node alive.
const std::any* Context::Lookup(std::type_index key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key && *n->key == key) return &n->value;
  }
  return nullptr;
}

Context Context::WithCancel(const CancelSource& source) const {
  auto node = std::make_shared<Node>();
  node->parent = node_;
  node->cancel_state = source.state_;
  return Context(std::move(node));
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto node = std::make_shared<Node>();
  node->parent = node_;
  const auto current = Deadline();
  // Storing the minimum lets Deadline() stop at the first deadline it meets: 30 s asked under a
  // parent of 10 s stores 10 s.
  node->deadline = current && *current < deadline ? *current : deadline;
  return Context(std::move(node));
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->deadline) return n->deadline;
  }
  return std::nullopt;
}

bool Context::Cancellable() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->cancel_state) return true;
  }
  return false;
}

std::optional<errors::Error> Context::Err() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->cancel_state && n->cancel_state->cancelled.load(std::memory_order_acquire)) {
      return errors::Error("context canceled").WithKind(kCanceled);
    }
  }
  if (const auto deadline = Deadline(); deadline && Clock::now() >= *deadline) {
    return errors::Error("context deadline exceeded").WithKind(kDeadlineExceeded);
  }
  return std::nullopt;
}

CancelWatch::CancelWatch(const Context& ctx, std::function<void()> wake) {
  for (const Context::Node* n = ctx.node_.get(); n != nullptr; n = n->parent.get()) {
    if (!n->cancel_state) continue;
    detail::CancelState& state = *n->cancel_state;
    const std::lock_guard lock(state.mu);
    if (state.cancelled.load(std::memory_order_relaxed)) continue;
    const std::uint64_t id = state.next_id++;
    state.wakes.emplace_back(id, wake);
    entries_.push_back(Entry{n->cancel_state, id});
  }
}

CancelWatch::~CancelWatch() {
  for (const Entry& entry : entries_) {
    const std::lock_guard lock(entry.state->mu);
    std::erase_if(entry.state->wakes, [&](const auto& wake) { return wake.first == entry.id; });
  }
}

}  // namespace context
