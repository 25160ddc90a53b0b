// The delivery queue's workers in this instance: threads of their own that
// claim due rows from the table (shared with every other instance), send
// each through the sender of its kind and mark the outcome, while one more
// thread renews this instance's leases. A message is marked only after its
// sender returned, so a crash in between sends it again once the lease
// lapses: at least once, never skipped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/context/context.h"
#include "internal/ports/delivery.h"
#include "internal/services/delivery/backoff.h"

namespace delivery {

struct Options {
  std::uint32_t workers = 2;
  // Kinds are filled in from the senders.
  ClaimLimits limits;
  // How long a worker that found nothing due waits before it looks again
  // (Wake cuts it short).
  std::chrono::milliseconds idle_wait{std::chrono::seconds(5)};
  // How often the leases are renewed; 0: a third of the lease.
  std::chrono::milliseconds renew_every{0};
  Backoff backoff{};
  // Who holds the leases; empty: a random name for this instance.
  std::string owner{};
};

using Senders = std::map<std::string, std::shared_ptr<const Sender>, std::less<>>;

class Service {
 public:
  Service(std::shared_ptr<const Store> store, Senders senders, Options options);
  // Stops every thread; a message being sent is finished first, and one
  // not yet marked is sent again by whoever claims it after its lease.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Looks for due rows now: a producer queued some.
  void Wake();
  const std::string& Owner() const { return options_.owner; }

 private:
  void Work(const std::stop_token& stop, unsigned seed);
  void RenewLeases(const std::stop_token& stop);
  // Sends one claimed row and marks its outcome.
  void Deliver(const models::Delivery& row, std::mt19937_64& random) const;
  // Sleeps up to `wait`, or until Wake or the stop.
  void Sleep(const std::stop_token& stop, std::chrono::milliseconds wait);

  const std::shared_ptr<const Store> store_;
  const Senders senders_;
  Options options_;
  const context::CancelSource cancel_;
  std::mutex mu_;
  std::condition_variable_any woken_;
  std::uint64_t wakes_ = 0;
  std::vector<std::jthread> threads_;  // last: stopped before the rest goes
};

}  // namespace delivery
