#include "common/web/handler_pool.h"

#include <algorithm>

namespace web {

HandlerPool::HandlerPool(std::size_t min_threads, std::size_t max_threads,
                         std::chrono::milliseconds idle_timeout)
    : max_threads_(std::max<std::size_t>({1, min_threads, max_threads})),
      idle_timeout_(idle_timeout) {
  const std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < std::max<std::size_t>(1, min_threads); ++i) SpawnLocked(true);
}

HandlerPool::~HandlerPool() { Join(); }

void HandlerPool::SpawnLocked(bool permanent) {
  ++threads_;
  std::thread([this, permanent] { Run(permanent); }).detach();
}

void HandlerPool::Submit(Job job) {
  const std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  // Every queued job beyond the idle threads would wait: grow while we may.
  if (jobs_.size() > idle_ && threads_ < max_threads_) SpawnLocked(false);
  wake_.notify_one();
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
      woke = wake_.wait_for(lock, idle_timeout_, has_work);
    }
    --idle_;
    if (jobs_.empty() && (stopping_ || !woke)) break;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  if (--threads_ == 0) all_gone_.notify_all();
}

void HandlerPool::Join() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  wake_.notify_all();
  all_gone_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t HandlerPool::Threads() const {
  const std::lock_guard lock(mu_);
  return threads_;
}

}  // namespace web
