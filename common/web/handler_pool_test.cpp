#include "common/web/handler_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "common/web/test_http.h"

namespace web {
namespace {

using namespace std::chrono_literals;

// The pool's own threads: those that are new since `before`.
std::vector<int> NewThreads(const std::vector<std::pair<int, long>>& before) {
  std::vector<int> added;
  for (const auto& [tid, sleeps] : testing::ThreadSleeps()) {
    bool known = false;
    for (const auto& [old_tid, old] : before) known = known || old_tid == tid;
    if (!known) added.push_back(tid);
  }
  return added;
}

TEST(HandlerPoolTest, AnIdlePoolSleepsUntilAJobComes) {
  const auto before_pool = testing::ThreadSleeps();
  HandlerPool pool({.min_threads = 2, .max_threads = 8});
  std::promise<void> first;
  pool.Submit([&] { first.set_value(); });
  ASSERT_EQ(first.get_future().wait_for(5s), std::future_status::ready);
  const std::vector<int> threads = NewThreads(before_pool);
  ASSERT_GE(threads.size(), 3u) << "two workers and the watchdog";

  const auto idle_from = testing::ThreadSleeps();
  std::this_thread::sleep_for(1s);
  // A watchdog that looked every 10 ms would have slept a hundred times; a
  // sanitizer's own thread, started with the pool's, may wake now and then.
  EXPECT_LT(testing::SleepsSince(idle_from, threads), 40);

  std::promise<void> next;
  pool.Submit([&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
}

TEST(HandlerPoolTest, BlockedJobsDoNotStarveANewOne) {
  HandlerPool pool({.min_threads = 2, .max_threads = 64});
  std::latch release(1);
  std::atomic<int> blocked = 0;
  for (int i = 0; i < 10; ++i) {
    pool.Submit([&] {
      ++blocked;
      release.wait();
    });
  }
  std::promise<void> ran;
  pool.Submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready)
      << "a job queued behind ten blocked ones must still run";
  // The ten held jobs and the one that ran each needed a worker. From a base of 2 the count can
  // climb 4, 6, 8, 10 and then 11, when a single job is left waiting.
  EXPECT_GE(pool.Threads(), 11u);
  release.count_down();
}

TEST(HandlerPoolTest, GrowsNoFurtherThanItsCapAndStillRunsEverything) {
  std::atomic<int> done = 0;
  {
    HandlerPool pool({.min_threads = 1, .max_threads = 3});
    std::latch release(1);
    for (int i = 0; i < 20; ++i) {
      pool.Submit([&] {
        release.wait();
        ++done;
      });
    }
    EXPECT_LE(pool.Threads(), 3u);
    release.count_down();
  }  // the destructor finishes the queue
  EXPECT_EQ(done, 20);
}

TEST(HandlerPoolTest, ExtraThreadsLeaveWhenIdle) {
  HandlerPool pool({.min_threads = 1, .max_threads = 16, .idle_timeout = 50ms});
  std::latch started(8);
  std::latch release(1);
  for (int i = 0; i < 8; ++i) {
    pool.Submit([&] {
      started.count_down();
      release.wait();
    });
  }
  // Returns only once all eight jobs are running at the same time, which takes eight workers.
  started.wait();
  EXPECT_GE(pool.Threads(), 8u);
  release.count_down();
  // Polls for about two seconds at most, far beyond the 50 ms idle timeout.
  for (int i = 0; i < 100 && pool.Threads() > 1; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pool.Threads(), 1u);
}

TEST(HandlerPoolTest, BusyButMovingThreadsGetNoCompany) {
  // A generous stall limit keeps a loaded test machine from looking stuck.
  HandlerPool pool({.min_threads = 2, .max_threads = 64, .stall_after = 200ms});
  std::atomic<int> done = 0;
  // Short jobs keep the queue moving: no thread is stuck, so none is added.
  for (int i = 0; i < 2000; ++i) {
    pool.Submit([&] {
      std::this_thread::sleep_for(50us);
      ++done;
    });
  }
  for (int i = 0; i < 500 && done < 2000; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done, 2000);
  // Extra workers would still be here, as the default idle timeout is 30 seconds; the limit of 4
  // leaves room for one burst of two.
  EXPECT_LE(pool.Threads(), 4u);
}

}  // namespace
}  // namespace web
