#include "internal/services/schedule/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>

namespace schedule {
namespace {

using namespace std::chrono_literals;

// The times still to come, as the article table would answer: the earliest
// one later than the clock.
class Times final : public ArticleTimes {
 public:
  explicit Times(std::deque<Clock::time_point> times) : times_(std::move(times)) {}
  errors::Result<std::optional<Clock::time_point>> GetNextPublishTime(
      const context::Context&) const override {
    ++reads;
    std::lock_guard lock(mu_);
    for (const Clock::time_point t : times_) {
      if (t > Clock::now()) return t;
    }
    return std::nullopt;
  }
  mutable std::atomic<int> reads{0};

 private:
  mutable std::mutex mu_;
  std::deque<Clock::time_point> times_;
};

class Pages final : public cachesync::Pages {
 public:
  void Delete(std::string_view) override {}
  void Clear() override { ++clears; }
  std::atomic<int> clears{0};
};

TEST(PublicationTimer, DropsThePagesAtEachTimeAndSaysSo) {
  const Clock::time_point first = Clock::now() + 150ms;
  const Clock::time_point second = first + 10min;
  const auto times = std::make_shared<Times>(std::deque{first, second});
  const auto pages = std::make_shared<Pages>();
  std::promise<Clock::time_point> visible;
  Timer timer(times, pages,
              {.scheduling = [] { return true; },
               .became_visible = [&visible](Clock::time_point due) { visible.set_value(due); },
               .settle = 10ms});
  ASSERT_TRUE(timer.Load(context::Context::Background()));
  EXPECT_EQ(timer.Next(), first);
  EXPECT_EQ(pages->clears, 0);

  auto reached = visible.get_future();
  ASSERT_EQ(reached.wait_for(5s), std::future_status::ready) << "the timer never fired";
  EXPECT_EQ(reached.get(), first);
  EXPECT_GE(Clock::now(), first) << "fired before its time";
  EXPECT_GE(pages->clears, 1);
  // Then it waits for the next time to come.
  for (int i = 0; i < 500 && timer.Next() != second; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(timer.Next(), second);
}

TEST(PublicationTimer, RestsWithoutReadingWhileSchedulingIsOff) {
  const auto times = std::make_shared<Times>(std::deque{Clock::now() + 50ms});
  const auto pages = std::make_shared<Pages>();
  std::atomic<bool> scheduling = false;
  Timer timer(times, pages,
              {.scheduling = [&scheduling] { return scheduling.load(); }, .became_visible = {}});
  ASSERT_TRUE(timer.Load(context::Context::Background()));
  EXPECT_EQ(timer.Next(), std::nullopt);
  EXPECT_EQ(times->reads, 0) << "no statement while the site does not schedule";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pages->clears, 0);

  // A notice after the choice changed sets it again.
  scheduling = true;
  const auto later = std::make_shared<Times>(std::deque{Clock::now() + 1h});
  Timer again(later, pages,
              {.scheduling = [&scheduling] { return scheduling.load(); }, .became_visible = {}});
  ASSERT_TRUE(again.Apply("{\"all\":true}"));
  EXPECT_TRUE(again.Next().has_value());
}

}  // namespace
}  // namespace schedule
