#include "internal/services/conversion/pool.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace conversion {
namespace {

using namespace std::chrono_literals;

TEST(PoolTest, ConvertsMarkdownAndRefusesASourcePastTheLimitUnconverted) {
  int conversions = 0;
  const Pool pool(Limits{.threads = 1, .max_source_bytes = 8}, [&](std::string_view source) {
    ++conversions;
    return "<p>" + std::string(source) + "</p>";
  });
  EXPECT_EQ(pool.ToHTML("8 bytes!").value_or("failed"), "<p>8 bytes!</p>");
  const auto over = pool.ToHTML("9 bytes!!");
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(errors::Is(over.error(), admin::kErrSourceTooLarge)) << over.error().Message();
  EXPECT_EQ(conversions, 1);

  const Pool real;
  EXPECT_EQ(real.ToHTML("*a*").value_or("failed"), "<p><em>a</em></p>\n");
}

// A converter that holds every conversion until it is let go, and notes the
// threads it ran on.
class HeldConverter {
 public:
  std::string operator()(std::string_view source) {
    std::unique_lock lock(mutex_);
    ++running_;
    threads_.insert(std::this_thread::get_id());
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    --running_;
    return std::string(source);
  }
  // Waits until `n` conversions run at once; false after 10 s.
  bool AwaitRunning(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return running_ == n; });
  }
  void Release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  size_t Threads() {
    const std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  bool released_ = false;
  std::set<std::thread::id> threads_;
};

// However many ask at once, two convert (on the pool's two threads), a
// bounded number wait, and the rest are refused at once as busy.
TEST(PoolTest, TwoConvertAtOnceAFewWaitAndTheRestAreBusy) {
  HeldConverter held;
  const Pool pool(Limits{.threads = 2, .queue = 3},
                  [&held](std::string_view source) { return held(source); });
  std::vector<std::future<errors::Result<std::string>>> asked;
  for (int i = 0; i < 2; ++i) {
    asked.push_back(std::async(std::launch::async, [&pool] { return pool.ToHTML("x"); }));
  }
  ASSERT_TRUE(held.AwaitRunning(2));
  for (int i = 0; i < 3; ++i) {
    asked.push_back(std::async(std::launch::async, [&pool] { return pool.ToHTML("y"); }));
  }
  for (int tries = 0; pool.Queued() < 3 && tries < 1000; ++tries) {
    std::this_thread::sleep_for(10ms);  // the waiters have not all queued yet
  }
  ASSERT_EQ(pool.Queued(), 3u);
  const auto busy = pool.ToHTML("z");
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(errors::Is(busy.error(), admin::kErrConversionBusy)) << busy.error().Message();

  held.Release();
  for (auto& answer : asked) EXPECT_TRUE(answer.get().has_value());
  EXPECT_LE(held.Threads(), 2u) << "every conversion ran on the pool's own threads";
}

}  // namespace
}  // namespace conversion
