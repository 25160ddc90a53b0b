// The threads that run route handlers. Handlers may block (on a database),
// so when queued jobs stop being picked up because every thread is stuck,
// a watchdog adds threads, up to a cap: requests stuck on a stalled database
// then cannot starve the ones that need no database at all. Busy but moving
// threads get no company, so CPU-bound load stays on the base threads.
// Threads above the base count leave when idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace web {

class HandlerPool {
 public:
  using Job = std::move_only_function<void()>;
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::size_t min_threads = 8;
    std::size_t max_threads = 256;
    // Queued jobs that nobody picked up for this long mean every thread is
    // stuck: the watchdog then starts more.
    std::chrono::milliseconds stall_after{10};
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
  };

  explicit HandlerPool(Options options);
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
  void Watch();
  void SpawnLocked(bool permanent);

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable watch_wake_;
  std::condition_variable all_gone_;
  std::deque<Job> jobs_;
  Clock::time_point last_pickup_ = Clock::now();
  std::size_t threads_ = 0;  // workers and the watchdog
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace web
