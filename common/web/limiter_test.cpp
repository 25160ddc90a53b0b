// The fixed-window limiter, driven by a fake clock.
#include "common/web/limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/web/app.h"
#include "common/web/test_http.h"

namespace web {
namespace {

class LimiterTest : public ::testing::Test {
 protected:
  // With `failures_only`, only answers of 401 count; the handler answers 401
  // unless the request carries "X-Right: 1".
  void Build(int max, std::chrono::nanoseconds expiration, bool failures_only = false) {
    app_ = std::make_unique<App>(Config{});
    limiter::Config config{.max = max,
                           .expiration = expiration,
                           .key = [](Ctx& ctx) { return std::string(ctx.Get("X-Client")); },
                           .clock = [this] { return now_.load(); }};
    if (failures_only) {
      config.counts_failure = [](const Ctx& ctx) { return ctx.StatusCode() == 401; };
    }
    app_->All("/login", limiter::New(std::move(config)), [](Ctx& ctx) -> errors::Status {
      if (ctx.Get("X-Right") != "1") ctx.Status(401);
      ctx.SendString("form");
      return {};
    });
  }
  testing::Response Hit(const std::string& method = "GET", const std::string& client = "a",
                        bool right = true) {
    return testing::ParseResponse(
        app_->Serve(method + " /login HTTP/1.1\r\nHost: t\r\nX-Client: " + client +
                    "\r\nX-Right: " + (right ? "1" : "0") + "\r\nContent-Length: 0\r\n\r\n"));
  }

  std::atomic<int64_t> now_{1'000'000};
  std::unique_ptr<App> app_;
};

TEST_F(LimiterTest, FourthRequestInTheWindowIsRefused) {
  Build(3, std::chrono::seconds(60));
  for (int i = 0; i < 3; ++i) {
    const auto response = Hit(i == 1 ? "POST" : "GET");  // every method counts
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("X-RateLimit-Limit"), "3");
    EXPECT_EQ(response.Header("X-RateLimit-Remaining"), std::to_string(2 - i));
    EXPECT_EQ(response.Header("X-RateLimit-Reset"), "60");
  }
  now_ += 15;
  auto refused = Hit();
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too Many Requests");
  EXPECT_EQ(refused.Header("Retry-After"), "45");
  EXPECT_FALSE(refused.Header("X-RateLimit-Remaining"));
  EXPECT_EQ(Hit("GET", "b").status, 200);  // another client has its own count

  now_ += 44;  // one second left
  EXPECT_EQ(Hit().Header("Retry-After"), "1");
  now_ += 1;  // the window has ended
  const auto again = Hit();
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.Header("X-RateLimit-Remaining"), "2");
  EXPECT_EQ(again.Header("X-RateLimit-Reset"), "60");
}

TEST_F(LimiterTest, DefaultsForZeroMaxAndShortWindow) {
  Build(0, std::chrono::milliseconds(900));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Hit().status, 200) << i;
  const auto refused = Hit();
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Header("Retry-After"), "60");
}

TEST_F(LimiterTest, FractionOfASecondIsDropped) {
  Build(1, std::chrono::milliseconds(2900));
  EXPECT_EQ(Hit().Header("X-RateLimit-Reset"), "2");
  now_ += 2;
  EXPECT_EQ(Hit().status, 200);
}

// A page that polls with the right credentials is never refused; guesses
// still fill the window, after which even the right credentials wait for it.
TEST_F(LimiterTest, CountingFailuresOnlyLetsRightRequestsThrough) {
  Build(3, std::chrono::seconds(60), /*failures_only=*/true);
  for (int i = 0; i < 10; ++i) {
    const auto polled = Hit();
    ASSERT_EQ(polled.status, 200) << i;
    EXPECT_EQ(polled.Header("X-RateLimit-Remaining"), "3") << i;
  }
  for (int i = 0; i < 3; ++i) {
    const auto guess = Hit("GET", "a", /*right=*/false);
    EXPECT_EQ(guess.status, 401) << i;
    EXPECT_EQ(guess.Header("X-RateLimit-Remaining"), std::to_string(2 - i)) << i;
  }
  now_ += 10;
  const auto refused = Hit();
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Header("Retry-After"), "50");
  EXPECT_EQ(Hit("GET", "b").status, 200);  // another client has its own count
  now_ += 50;
  EXPECT_EQ(Hit().status, 200);
}

}  // namespace
}  // namespace web
