#include "common/web/handler_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace web {
namespace {

using namespace std::chrono_literals;

TEST(HandlerPoolTest, BlockedJobsDoNotStarveANewOne) {
  HandlerPool pool(2, 64);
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
  EXPECT_GE(pool.Threads(), 11u);
  release.count_down();
}

TEST(HandlerPoolTest, GrowsNoFurtherThanItsCapAndStillRunsEverything) {
  std::atomic<int> done = 0;
  {
    HandlerPool pool(1, 3);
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
  HandlerPool pool(1, 16, 50ms);
  std::latch started(8);
  std::latch release(1);
  for (int i = 0; i < 8; ++i) {
    pool.Submit([&] {
      started.count_down();
      release.wait();
    });
  }
  started.wait();
  EXPECT_GE(pool.Threads(), 8u);
  release.count_down();
  for (int i = 0; i < 100 && pool.Threads() > 1; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pool.Threads(), 1u);
}

}  // namespace
}  // namespace web
