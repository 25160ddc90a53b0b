// The queue of bodies waiting for room in the body budget: a body that
// leaves the queue, however it leaves, lets the ones behind it in.
#include "common/web/body_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/web/app.h"
#include "common/web/test_http.h"

namespace web {
namespace {

using namespace std::chrono_literals;
using detail::BodyBudget;

TEST(BodyBudgetQueueTest, WithdrawingTheFrontGrantsTheWaitersBehindThatFit) {
  BodyBudget budget(10);
  auto held = budget.TryTake(8);
  ASSERT_TRUE(held);
  bool large_granted = false;
  bool small_granted = false;
  const uint64_t large = budget.Wait(8, [&] { large_granted = true; });
  const uint64_t small = budget.Wait(2, [&] { small_granted = true; });
  EXPECT_FALSE(small_granted) << "a small body does not overtake the one before it";

  EXPECT_FALSE(budget.Withdraw(large));
  EXPECT_TRUE(small_granted) << "the room the small body waits for is free";
  EXPECT_FALSE(large_granted);
  EXPECT_TRUE(budget.Withdraw(small));
}

// Names of the requests whose head the server has read, in a thread that
// the test waits on.
class Seen {
 public:
  void Add(std::string name) {
    std::lock_guard lock(mutex_);
    names_.insert(std::move(name));
    changed_.notify_all();
  }
  bool WaitFor(const std::string& name) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return names_.contains(name); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> names_;
};

// A budget of 10 bytes: a request on /hold keeps 8 of them for as long as
// the test likes, so a body of 8 waits at the front of the queue and one of
// 2 waits behind it although its room is free.
class QueueTest : public ::testing::Test {
 protected:
  static constexpr auto kBodyTimeout = 3s;

  void SetUp() override {
    app_ = std::make_unique<App>(Config{.body_timeout = kBodyTimeout,
                                        .body_memory_limit = 10,
                                        .io_threads = 1,
                                        .handler_threads = 2});
    // Runs on the one IO thread just before the body's room is asked for:
    // once a name is seen, that body stands in the queue before the server
    // reads anything else.
    app_->Use(HeadGuard{[this](Ctx& ctx) {
      seen_.Add(std::string(ctx.Get("X-Name")));
      return ctx.Next();
    }});
    app_->Post("/hold", [this](Ctx& ctx) -> errors::Status {
      holding_.set_value();
      released_.wait_for(60s);  // TearDown releases it
      ctx.SendString("held");
      return {};
    });
    app_->Post("/echo", [](Ctx& ctx) -> errors::Status {
      ctx.SendString("got " + std::string(ctx.Body()));
      return {};
    });
    auto port = app_->Start("127.0.0.1:0");
    ASSERT_TRUE(port) << port.error().Message();
    port_ = *port;
    holder_ = std::make_unique<testing::Client>(port_);
    ASSERT_TRUE(holder_->Send(Post("/hold", "holder", 8) + "12345678"));
    ASSERT_EQ(holding_.get_future().wait_for(5s), std::future_status::ready);
  }

  void TearDown() override {
    release_.set_value();
    if (holder_) {
      auto held = holder_->Read();
      EXPECT_TRUE(held && held->body == "held");
    }
    app_->Shutdown();
  }

  static std::string Post(std::string_view path, std::string_view name, size_t length) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nX-Name: " + std::string(name) +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }

  std::unique_ptr<App> app_;
  uint16_t port_ = 0;
  Seen seen_;
  std::promise<void> holding_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::unique_ptr<testing::Client> holder_;
};

TEST_F(QueueTest, SmallBodyBehindOneThatLeavesIsReadAtOnce) {
  enum class Leave { kClientCloses, kClientResets, kTimesOut };
  const struct {
    const char* name;
    Leave leave;
  } cases[] = {{"the front's client closes", Leave::kClientCloses},
               {"the front's client resets", Leave::kClientResets},
               {"the front's deadline passes", Leave::kTimesOut}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string front_name = std::string("front ") + c.name;
    const std::string small_name = std::string("small ") + c.name;
    auto front = std::make_unique<testing::Client>(port_);
    ASSERT_TRUE(front->Send(Post("/echo", front_name, 8) + "abc"));
    ASSERT_TRUE(seen_.WaitFor(front_name));
    const auto front_queued = std::chrono::steady_clock::now();
    // Its own deadline comes well after the front's.
    if (c.leave == Leave::kTimesOut) std::this_thread::sleep_for(kBodyTimeout / 3);

    testing::Client small(port_, 10s);
    ASSERT_TRUE(small.Send(Post("/echo", small_name, 2) + "hi"));
    ASSERT_TRUE(seen_.WaitFor(small_name));
    if (c.leave == Leave::kClientCloses) front.reset();
    if (c.leave == Leave::kClientResets) front->Abort();
    const auto answer = small.Read();
    const auto waited = std::chrono::steady_clock::now() - front_queued;
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_EQ(answer->body, "got hi");
    if (c.leave != Leave::kTimesOut) {
      EXPECT_LT(waited, kBodyTimeout / 2) << "the small body waited out the front's deadline";
    }
  }
}

}  // namespace
}  // namespace web
