/*
 * A context is a pointer to the newest node of a linked chain. Each derivation allocates one node
 * that points at its parent, and the queries walk from that node back to the root. Nodes stay
 * unchanged once a Context wraps them, so siblings share ancestors without a lock; the atomic
 * cancel flag is what changes later.
 */
#include "common/context/context.h"

namespace context {

struct Context::Node {
  std::shared_ptr<const Node> parent;
  std::optional<std::type_index> key;
  std::any value;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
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
  node->cancel_flag = source.flag_;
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
    if (n->cancel_flag) return true;
  }
  return false;
}

// The flags are read before the clock, so a context both cancelled and expired reports kCanceled.
std::optional<errors::Error> Context::Err() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->cancel_flag && n->cancel_flag->load(std::memory_order_acquire)) {
      return errors::Error("context canceled").WithKind(kCanceled);
    }
  }
  if (const auto deadline = Deadline(); deadline && Clock::now() >= *deadline) {
    return errors::Error("context deadline exceeded").WithKind(kDeadlineExceeded);
  }
  return std::nullopt;
}

}  // namespace context
