// The threads that run route handlers. Handlers may block (on a database),
// so the pool grows a thread whenever a job arrives and none is idle, up to
// a cap: requests stuck on a stalled database then cannot starve the ones
// that need no database at all. Threads above the minimum leave when idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace web {

class HandlerPool {
 public:
  using Job = std::move_only_function<void()>;

  HandlerPool(std::size_t min_threads, std::size_t max_threads,
              std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;
  // Finishes the queued jobs, then joins every thread.
  ~HandlerPool();

  void Submit(Job job);
  // Waits until every submitted job has run and no thread is left.
  void Join();

  std::size_t Threads() const;

 private:
  void Run(bool permanent);
  void SpawnLocked(bool permanent);

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable all_gone_;
  std::deque<Job> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace web
