#include "common/web/handler_pool.h"

#include <algorithm>

namespace web {

HandlerPool::HandlerPool(Options options) : options_(options) {
  const std::lock_guard lock(mu_);
  const std::size_t base = std::max<std::size_t>(1, options_.min_threads);
  for (std::size_t i = 0; i < base; ++i) SpawnLocked(true);
  // The watchdog counts in threads_, which Join waits on, but not in workers_, so neither the cap
  // nor Threads() includes it.
  ++threads_;
  std::thread([this] { Watch(); }).detach();
}

HandlerPool::~HandlerPool() { Join(); }

void HandlerPool::SpawnLocked(bool permanent) {
  ++threads_;
  ++workers_;
  std::thread([this, permanent] { Run(permanent); }).detach();
}

void HandlerPool::Submit(Job job) {
  const std::lock_guard lock(mu_);
  if (jobs_.empty()) last_pickup_ = Clock::now();  // the stall clock starts with the queue
  jobs_.push_back(std::move(job));
  wake_.notify_one();
  if (idle_ == 0) watch_wake_.notify_one();  // nobody may be free to take it
}

void HandlerPool::Run(bool permanent) {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    const auto has_work = [this] { return !jobs_.empty() || stopping_; };
    bool woke = true;
    if (permanent) {
      wake_.wait(lock, has_work);
    } else {
      woke = wake_.wait_for(lock, options_.idle_timeout, has_work);
    }
    --idle_;
    if (jobs_.empty() && (stopping_ || !woke)) break;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    last_pickup_ = Clock::now();
    if (!jobs_.empty() && idle_ == 0) watch_wake_.notify_one();
    lock.unlock();
    job();
    lock.lock();
  }
  --workers_;
  if (--threads_ == 0) all_gone_.notify_all();
}

// Asleep while no job waits or a thread is free to take it; woken when one
// waits with no thread free (Submit, Run), it gives the busy threads
// stall_after from the last pickup before it adds more.
void HandlerPool::Watch() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (jobs_.empty() || idle_ > 0) {
      watch_wake_.wait(lock);
      continue;
    }
    if (const auto stall_at = last_pickup_ + options_.stall_after; Clock::now() < stall_at) {
      watch_wake_.wait_until(lock, stall_at);
      continue;
    }
    // A thread per waiting job, at most the base count per check, so a
    // passing hiccup cannot start hundreds.
    const std::size_t room = options_.max_threads > workers_ ? options_.max_threads - workers_ : 0;
    const std::size_t burst = std::max<std::size_t>(1, options_.min_threads);
    for (std::size_t i = 0; i < std::min({room, jobs_.size(), burst}); ++i) SpawnLocked(false);
    last_pickup_ = Clock::now();
  }
  if (--threads_ == 0) all_gone_.notify_all();
}

void HandlerPool::Join() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  wake_.notify_all();
  watch_wake_.notify_all();
  all_gone_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t HandlerPool::Threads() const {
  const std::lock_guard lock(mu_);
  return workers_;
}

}  // namespace web
