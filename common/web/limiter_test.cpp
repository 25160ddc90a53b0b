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
  void Build(int max, std::chrono::nanoseconds expiration) {
    app_ = std::make_unique<App>(Config{});
    app_->All("/login",
              limiter::New({.max = max,
                            .expiration = expiration,
                            .key = [](Ctx& ctx) { return std::string(ctx.Get("X-Client")); },
                            .clock = [this] { return now_.load(); }}),
              [](Ctx& ctx) -> errors::Status {
                ctx.SendString("form");
                return {};
              });
  }
  testing::Response Hit(const std::string& method = "GET", const std::string& client = "a") {
    return testing::ParseResponse(app_->Serve(method + " /login HTTP/1.1\r\nHost: t\r\nX-Client: " +
                                              client + "\r\nContent-Length: 0\r\n\r\n"));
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

}  // namespace
}  // namespace web
